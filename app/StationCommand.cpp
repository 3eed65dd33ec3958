#include "app/StationCommand.h"

#include <QCoreApplication>
#include <QDebug>
#include <QScopedPointer>

#include "console/ConsoleListener.h"
#include "console/ConsoleOutput.h"
#include "programmer/Programmer.h"
#include "station/PortScanner.h"
#include "station/StandardInputLines.h"
#include "station/Station.h"
#include "station/StationSetup.h"
#include "app/StationArgumentParser.h"
#include "system/StationSystem.h"
#include "console/StationView.h"
#include "system/StopRequests.h"
#include "view/StationBoard.h"
#include "view/StationTexts.h"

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
    // Four hexadecimal digits, zero-filled: 0x43 prints as 0043.
    const auto identifier = [](quint16 value, bool known) {
        return known ? QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')) : QStringLiteral("-");
    };
    // Only a port with both identifiers zero counts as not USB; if just one is zero, it prints as
    // 0000.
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

    // Taken from the start: a record that takes long to open is no reason to ignore Ctrl+C.
    StopRequests stopRequests;
    if (!stopRequests.install()) {
        printError(QStringLiteral("Cannot handle SIGINT and SIGTERM."));
        return 1;
    }
    StationBoard board;
    QScopedPointer<StationView> view;
    QScopedPointer<Station> station;
    // The programmer's own checks, with its messages, before any board is touched; the files and
    // the record are opened off this thread.
    StationSetup setup;
    // Labels, and the operator when the job asks for one and --operator gave none, come as lines
    // on standard input: the first line the operator, then a label a line, in the order the
    // boards are plugged. Lines that come before the station is ready wait for it.
    StandardInputLines input;
    bool askOperator = settings.operatorRequired && settings.operatorName.isEmpty();
    bool inputEnded = false;
    QStringList early;
    QObject::connect(&input, &StandardInputLines::lineRead, &setup, [&](const QString &line) {
        if (askOperator) {
            if (line.trimmed().isEmpty())
                return;
            askOperator = false;
            settings.operatorName = line.trimmed();
            setup.open(settings);
            return;
        }
        if (station)
            station->giveLabel(line);
        else
            early << line;
    });
    QObject::connect(&input, &StandardInputLines::ended, &setup, [&]() {
        inputEnded = true;
        if (askOperator) {
            printError(english ? QStringLiteral("The job asks who runs the station: give --operator NAME or a first line on standard input.")
                               : QStringLiteral("Задание спрашивает, кто работает на станции: укажите --operator ИМЯ или первую строку на стандартном вводе."));
            QCoreApplication::exit(1);
            return;
        }
        if (station)
            station->endLabels();
    });
    const auto stopWhileOpening = [&setup, &settings, &askOperator]() {
        // Still waiting for the operator's line: nothing is open yet.
        if (askOperator) {
            QCoreApplication::exit(1);
            return;
        }
        if (!setup.isOpening())
            return;
        setup.cancel();
        QCoreApplication::exit(settings.once ? 1 : 0);
    };
    QObject::connect(&stopRequests, &StopRequests::stopRequested, &setup, stopWhileOpening);
    QObject::connect(&stopRequests, &StopRequests::interruptRequested, &setup, stopWhileOpening);
    QObject::connect(&setup, &StationSetup::opened, &setup, [&](StationSetup::Outcome outcome) {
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
            QCoreApplication::exit(1);
            return;
        }
        case StationSetup::Outcome::Refused:
            printError(setup.refusal().text(english));
            QCoreApplication::exit(1);
            return;
        }
        view.reset(new StationView(&board, english, StationSystem::outputIsTerminal(),
                                   [](const QString &text) { ConsoleOutput::writeOut(text); }));
        // The job at the top, then the shift's places and its clock.
        view->printHeader(StationTexts::jobLines(setup.settings()));
        view->printNotice(setup.eraseHint());
        board.setSlots(setup.settings().jigSlots);
        board.setNotice(setup.eraseHint());
        board.stationStarted();
        station.reset(setup.createStation());
        station->addListener(&board);
        QObject::connect(&stopRequests, &StopRequests::stopRequested, station.data(), &Station::stop);
        QObject::connect(&stopRequests, &StopRequests::interruptRequested, station.data(), &Station::interrupt);
        // The summary below the boards, before the process ends either way.
        const auto summary = [&board, &view]() {
            board.stationEnded();
            board.flush();
            view->printSummary();
        };
        QObject::connect(station.data(), &Station::interruptDone, &stopRequests, summary);
        QObject::connect(station.data(), &Station::interruptDone, &stopRequests, &StopRequests::endAsInterrupted);
        QObject::connect(
            station.data(), &Station::finished, QCoreApplication::instance(),
            [summary](int exitCode) {
                summary();
                QCoreApplication::exit(exitCode);
            },
            Qt::QueuedConnection);
        station->start();
        for (const QString &line : qAsConst(early))
            station->giveLabel(line);
        early.clear();
        if (inputEnded)
            station->endLabels();
    });
    if (settings.labelAsked || askOperator)
        input.start();
    if (askOperator)
        ConsoleOutput::writeError(english ? QStringLiteral("Who runs the station? Scan your badge or type your name:\n")
                                          : QStringLiteral("Кто работает на станции? Отсканируйте пропуск или введите имя:\n"));
    else
        setup.open(settings);
    return QCoreApplication::exec();
}
