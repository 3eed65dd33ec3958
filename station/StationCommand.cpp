/*
 * Runs the station from the command line and returns the process's exit code. After the arguments
 * are parsed, the configuration, the input files, the serial number's place in the image, the
 * record file and the number state are checked in turn, and the first that fails prints its reason
 * and ends with 1. What passes is handed to a Station, whose signals and those of StopRequests are
 * connected before start. The event loop then runs until the station gives an exit code or is
 * interrupted.
 */
#include "station/StationCommand.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QSysInfo>

#include "app/ConfigurationFile.h"
#include "app/ConsoleListener.h"
#include "app/ConsoleOutput.h"
#include "programmer/Programmer.h"
#include "programmer/RunInputs.h"
#include "station/PortScanner.h"
#include "station/RecordFile.h"
#include "station/RunRecord.h"
#include "station/SerialNumberPatch.h"
#include "station/SerialNumberState.h"
#include "station/Station.h"
#include "station/StationArgumentParser.h"
#include "serial/StationSystem.h"
#include "station/StationView.h"
#include "serial/StopRequests.h"

namespace {

void printError(const QString &line)
{
    ConsoleOutput::writeError(line + QLatin1Char('\n'));
}

// The file is streamed into the hash. One that cannot be opened gives the digest of no data, still
// 64 hex digits, so the result alone does not show the failure.
QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result().toHex();
}

// One port a line: name, system location, USB vendor and product id, serial number, description,
// separated by tabs; "-" for what is not known.
QString listLine(const PortEntry &port)
{
    // A dash in place of empty text keeps six columns in the line, so a reader can split it by
    // tabs.
    const auto field = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    // Four hex digits with leading zeros: 1027 becomes 0403.
    const auto identifier = [](quint16 value, bool known) {
        return known ? QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')) : QStringLiteral("-");
    };
    // One identifier other than zero is enough for both to be printed: vendor 1027 with product 0
    // gives 0403 and 0000, while two zeros give two dashes.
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
    // A reference, so the configuration values set below end up in the settings the station gets.
    ProgrammerSettings &programmer = settings.programmer;
    const bool english = programmer.english;

    // Answered before the configuration and the files are read, so ports can be listed without
    // them.
    if (settings.list) {
        for (const PortEntry &port : PortScanner(settings.portPatterns).scan())
            ConsoleOutput::writeOut(listLine(port) + QLatin1Char('\n'));
        return 0;
    }

    // The programmer's own checks, with its messages, before any board is touched.
    ConfigurationFile configuration;
    if (!configuration.read()) {
        printError(configuration.refusalText(english));
        return 1;
    }
    programmer.readAhead = configuration.readAhead();
    programmer.skipErasedBlocks = configuration.skipErasedBlocks();
    RunInputs inputs;
    RunListener quiet;
    if (!inputs.read(programmer, quiet)) {
        // The programmer itself reports the files and the rate, and refuses to run.
        ConsoleListener console(english);
        Programmer refused(programmer, &console);
        // The result is not looked at; the command ends with 1 in either case.
        refused.run();
        return 1;
    }
    if (settings.serialNumbers
        && !SerialNumberPatch::checkImage(inputs.flashImage, settings.serialAddress, settings.serialOverwrite, english,
                                          &refusal)) {
        printError(refusal);
        return 1;
    }

    RecordFile record;
    QString reason;
    if (!record.open(settings.recordPath, &reason)) {
        printError((english ? QStringLiteral("Cannot open the record file \"%1\" for appending: %2.")
                            : QStringLiteral("Не удаётся открыть файл журнала \"%1\" для дописывания: %2."))
                       .arg(settings.recordPath, reason));
        return 1;
    }
    // The torn line is reported but does not end the command, since the record is open for further
    // runs.
    if (record.tornBytes() > 0) {
        printError((english ? QStringLiteral("The record file \"%1\" ended in an incomplete line (%2 bytes, left by an "
                                             "interrupted write); it was moved to \"%3\".")
                            : QStringLiteral("Файл журнала \"%1\" кончался неполной строкой (%2 байт, остаток прерванной "
                                             "записи); она перенесена в \"%3\"."))
                       .arg(settings.recordPath)
                       .arg(record.tornBytes())
                       .arg(record.tornPath()));
    }
    // The state lies beside the record: velkora-station.jsonl gets velkora-station.jsonl.serial.
    SerialNumberState serialNumbers;
    if (settings.serialNumbers
        && !serialNumbers.open(settings.recordPath + QStringLiteral(".serial"), settings.recordPath, settings.serialFirst,
                               english, &refusal)) {
        printError(refusal);
        return 1;
    }

    RunRecord::Station recordStation;
    recordStation.host = QSysInfo::machineHostName();
    recordStation.version = QCoreApplication::applicationVersion();
    recordStation.bootloaderPath = programmer.bootloaderPath;
    recordStation.programPath = programmer.programPath;
    recordStation.bootloaderSha256 = fileSha256(programmer.bootloaderPath);
    recordStation.programSha256 = fileSha256(programmer.programPath);
    recordStation.options = programmer.options;
    recordStation.speedMultiplier = programmer.speedMultiplier;
    recordStation.serialAddress = settings.serialAddress;

    StopRequests stopRequests;
    if (!stopRequests.install()) {
        printError(QStringLiteral("Cannot handle SIGINT and SIGTERM."));
        return 1;
    }
    StationView view(english, StationSystem::outputIsTerminal(), [](const QString &text) { ConsoleOutput::writeOut(text); });
    Station station(settings, inputs, recordStation, &record, settings.serialNumbers ? &serialNumbers : nullptr, &view);
    QObject::connect(&stopRequests, &StopRequests::stopRequested, &station, &Station::stop);
    QObject::connect(&stopRequests, &StopRequests::interruptRequested, &station, &Station::interrupt);
    QObject::connect(&station, &Station::interruptDone, &stopRequests, &StopRequests::endAsInterrupted);
    // Queued because start can already emit finished, for instance with --once and no port.
    // QCoreApplication::exit has no effect before exec runs, so a direct call would be lost and
    // the process would stay; the queued one is delivered by the loop.
    QObject::connect(&station, &Station::finished, QCoreApplication::instance(), &QCoreApplication::exit,
                     Qt::QueuedConnection);
    station.start();
    return QCoreApplication::exec();
}
