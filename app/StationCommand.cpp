#include "app/StationCommand.h"

#include <QCoreApplication>
#include <QDebug>
#include <QScopedPointer>

#include "console/ConsoleListener.h"
#include "console/ConsoleOutput.h"
#include "programmer/Programmer.h"
#include "station/PortScanner.h"
#include "station/Station.h"
#include "station/StationSetup.h"
#include "app/StationArgumentParser.h"
#include "system/StationSystem.h"
#include "console/StationView.h"
#include "system/StopRequests.h"
#include "view/StationBoard.h"

namespace {

void printError(const QString &line)
{
    ConsoleOutput::writeError(line + QLatin1Char('\n'));
}

// One port a line: name, system location, USB vendor and product id, serial number, description,
// separated by tabs; "-" for what is not known.
QString listLine(const PortEntry &port)
{
    const auto field = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    const auto identifier = [](quint16 value, bool known) {
        return known ? QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')) : QStringLiteral("-");
    };
    const bool usb = port.vendorIdentifier != 0 || port.productIdentifier != 0;
    return QStringList {field(port.portName), field(port.systemLocation), identifier(port.vendorIdentifier, usb),
                        identifier(port.productIdentifier, usb), field(port.serialNumber), field(port.description)}
        .join(QLatin1Char('\t'));
}

} // namespace

int StationCommand::run(const QStringList &arguments)
{
    StationArgumentParser parser;
    StationSettings settings;
    QString refusal;
    // Help, version and command-line syntax errors end the process inside parse.
    if (!parser.parse(arguments, &settings, &refusal)) {
        printError(refusal);
        return 1;
    }
    ProgrammerSettings &programmer = settings.programmer;
    const bool english = programmer.english;

    if (settings.list) {
        for (const PortEntry &port : PortScanner(settings.portPatterns).scan())
            ConsoleOutput::writeOut(listLine(port) + QLatin1Char('\n'));
        return 0;
    }

    // The programmer's own checks, with its messages, before any board is touched.
    StationSetup setup;
    const StationSetup::Outcome outcome = setup.open(settings);
    for (const RunMessage &notice : setup.notices())
        printError(notice.text(english));
    switch (outcome) {
    case StationSetup::Outcome::Ready:
        break;
    case StationSetup::Outcome::InputsRefused: {
        // The programmer itself reports the files and the rate, and refuses to run.
        ConsoleListener console(english);
        Programmer refused(setup.settings().programmer, &console);
        refused.run();
        return 1;
    }
    case StationSetup::Outcome::Refused:
        printError(setup.refusal().text(english));
        return 1;
    }

    StopRequests stopRequests;
    if (!stopRequests.install()) {
        printError(QStringLiteral("Cannot handle SIGINT and SIGTERM."));
        return 1;
    }
    StationBoard board;
    StationView view(&board, english, StationSystem::outputIsTerminal(),
                     [](const QString &text) { ConsoleOutput::writeOut(text); });
    QScopedPointer<Station> station(setup.createStation());
    station->addListener(&board);
    QObject::connect(&stopRequests, &StopRequests::stopRequested, station.data(), &Station::stop);
    QObject::connect(&stopRequests, &StopRequests::interruptRequested, station.data(), &Station::interrupt);
    QObject::connect(station.data(), &Station::interruptDone, &stopRequests, &StopRequests::endAsInterrupted);
    QObject::connect(station.data(), &Station::finished, QCoreApplication::instance(), &QCoreApplication::exit,
                     Qt::QueuedConnection);
    station->start();
    return QCoreApplication::exec();
}
