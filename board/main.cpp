/*
 * Reads the command line into a BoardOptions, range-checks the numeric options, and hands the
 * result to a VirtualBoard that does the serving. Control runs straight down main: parse, check,
 * set the board up, print the terminal's path, then block in run() until the board is done. A bad
 * value, a refused fault or a failed setup ends the program with exit code 1 and a message on
 * stderr, before the path has been printed. A script can therefore take the path on stdout as the
 * sign that setup succeeded. The limits below feed the help text, the checks and the error
 * messages alike, so these cannot drift apart.
 */
#include "board/BoardOptions.h"
#include "board/LinePacer.h"
#include "board/VirtualBoard.h"
#include "Version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// In microseconds, so ten seconds. This limit and the three after it are inclusive: 10000000 is
// accepted, 10000001 is refused.
constexpr qint64 MaximumLatencyUs = 10000000; // a held reply still comes within the host's patience
// An int, unlike its neighbours, because the --rx-fifo value is parsed with toInt() and printed
// with %d.
constexpr int MaximumRxFifo = 65536;
// In milliseconds: ten minutes.
constexpr qint64 MaximumHoldMs = 600000;
// In milliseconds: one minute.
constexpr qint64 MaximumEraseMs = 60000;

// Builds the text --help shows above the option list. The fault list is appended last because the
// text ends with its heading, and the help of --fault points to "the list above". The sizes,
// addresses and rates in it are typed by hand, so a change to the board's behaviour needs a
// matching edit here. They also have to agree with one another: flash starts at 0x08000000 and 128
// KiB is 0x20000, which gives the 0x08020000 in the answer to 'E', the first address past the
// flash.
QString description()
{
    // The adjacent literals join into one at compile time, which QStringLiteral requires; the
    // fault help comes from a call, so it has to be added with + at run time.
    return QStringLiteral(
               "A virtual Velkora board: plays the chip's ROM boot loader and the RAM loader on a pseudo-terminal,\n"
               "so that velkora-programmer can be run and tested without hardware.\n"
               "\n"
               "It prints the path of the terminal to open (e.g. /dev/pts/5) as the first line on stdout and serves\n"
               "until SIGINT/SIGTERM, or with --once until the programmer closes the port. Without --once, the\n"
               "programmer closing the port resets the board (ROM boot loader at 9600 baud; flash and RAM kept).\n"
               "On ending it writes --dump and --report and prints the report on stderr. Exit code 0; 1 when the\n"
               "command line or the --flash file is wrong, or the dump or the report cannot be written.\n"
               "\n"
               "ROM boot loader (line at 9600 baud, 8N1, fields least significant byte first):\n"
               "  zero bytes      answered once with the prompt 0D 0A 3E; later zeros are ignored\n"
               "  'B' rate        switches the line to that rate (1200 to 4000000 baud); no answer\n"
               "  CR              answered with the prompt\n"
               "  'L' addr count  answers 'L', takes exactly count bytes into RAM, answers 'K'\n"
               "  'Y' addr count  answers 'Y', the count RAM bytes, 'K'\n"
               "  'R' addr        answers 'R' and starts the RAM loader (no code is executed)\n"
               "  Addresses and counts outside RAM (32 KiB at 0x20000000) are refused without an answer.\n"
               "RAM loader (keeps the line rate; current flash address starts at 0x08000000):\n"
               "  'I'             answers the 12 bytes \"1986BOOTUART\"\n"
               "  'E'             erases the whole flash to 0xFF, answers 'E', 0x08020000, 0xFFFFFFFF (at once,\n"
               "                  or after --erase-ms as a real chip does)\n"
               "  'A' addr        answers 0x08 and sets the current address (refused outside flash)\n"
               "  'P' 256 bytes   programs them as NOR flash does (new = old AND data), answers their sum\n"
               "                  modulo 256; the address moves on by 256\n"
               "  'V'             answers the 8 bytes at the current address; the address moves on by 8\n"
               "  'R'             answers 'R' and starts the user program: later bytes are ignored\n"
               "Unknown command bytes and refused frames are logged on stderr with their offset in the stream.\n"
               "\n"
               "Line rate: the board reads the rate the programmer set on its side of the terminal (termios2,\n"
               "custom rates included). Bytes crossing while the two sides are at different rates arrive garbled,\n"
               "as on a real line. Bytes count at the rate they were sent with, however late the board reads them:\n"
               "the host switches only after its rate command, so that command (and the rest of a zero burst\n"
               "before it) counts at the host's old rate, everything else at the rate the host's side has now.\n"
               "A pseudo-terminal has no wire: a host's flush discards what has not reached the board yet, which\n"
               "on a loaded machine can be a command written milliseconds before. The board raises its\n"
               "scheduling priority (nice -10) when it is allowed to, so that it reads promptly.\n"
               "Memory: flash 128 KiB at 0x08000000 (initially all 0xFF, or --flash), RAM 32 KiB at 0x20000000.\n"
               "Receiver: with --rx-fifo N the board's receiver holds at most N bytes while the board is busy\n"
               "sending a reply (with --pace: until the reply's last byte has left the board; --latency is the\n"
               "adapter's and does not count); a byte arriving when N are waiting is lost, as in a UART overrun.\n"
               "Lost bytes count in the line's bytes but are never served. Without --rx-fifo nothing is lost.\n"
               "Report: at the end, commands served, the bytes that crossed the line each way at each rate, the\n"
               "received bytes lost and the most read commands ('V') the board held unanswered at once (the one it\n"
               "answered and those received behind it), on stderr, and with --report as JSON: {\"commands\": N,\n"
               "\"rates\": [{\"baud\", \"hostToBoard\", \"boardToHost\"}...], \"lostBytes\": N, \"mostReadsHeld\": N,\n"
               "\"commandLog\": [\"sync\", \"B\", \"CR\", \"L\", \"Y\",\n"
               "\"R\", \"I\", \"E\", \"A\", \"P\", \"V\", \"RUN\"...], \"outputHolds\": [{\"beforeCommand\", \"ms\"}...]}\n"
               "(one entry per command taken, in order; the answered zero bursts once as \"sync\"; each time the\n"
               "host's output was held, by --hold-output or the hold-output fault).\n"
               "\n"
               "Faults (--fault NAME[:ARG[:MS|N]], repeatable, several per run):\n")
        + FaultSet::helpText();
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before the parser runs, since process() takes the arguments from it. Its event
    // loop is never started here: board.run() does the waiting, so code that relies on queued
    // signals or Qt timers would not be served by this main.
    QCoreApplication app(argc, argv);
    // Name and version are set before parsing because --version prints them and then exits inside
    // process().
    QCoreApplication::setApplicationName(QStringLiteral("velkora-board"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION_TEXT));

    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    parser.addHelpOption();
    parser.addVersionOption();
    // The last argument, the value's name, is what makes an option take a value; --once and --pace
    // leave it out and are plain switches. No option is given a default value in the parser, so an
    // absent one has to be detected with isSet().
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("Also make a symbolic link <path> to the terminal (removed at the end)."),
                                  QStringLiteral("path"));
    const QCommandLineOption once(QStringLiteral("once"), QStringLiteral("End when the programmer closes the port."));
    // Ten bit times are the start bit, eight data bits and the stop bit of 8N1. At 9600 baud that
    // is about 1.04 ms a byte, so the three-byte prompt takes about 3.1 ms.
    const QCommandLineOption pace(QStringLiteral("pace"),
                                  QStringLiteral("Take 10 bit times per byte received and sent, at the board's rate, "
                                                 "as a real wire does: each reply reaches the host when its last "
                                                 "byte would have arrived."));
    // The packet size is taken from LinePacer, so the help follows the value declared there. The
    // two arg() calls fill %1 and then %2, so their order matters.
    const QCommandLineOption latency(QStringLiteral("latency"),
                                     QStringLiteral("Hold replies <us> microseconds as a USB serial adapter does (about "
                                                    "1000 for most, 16000 for an FTDI chip at its default latency "
                                                    "timer): reply bytes wait in its buffer until a full USB packet (%1 "
                                                    "bytes) has gathered, and no reply longer than that after its last "
                                                    "byte. With --pace on top of the wire time, without it from when "
                                                    "the command was read (0 to %2).")
                                         .arg(LinePacer::AdapterPacketBytes)
                                         .arg(MaximumLatencyUs),
                                     QStringLiteral("us"));
    const QCommandLineOption rxFifo(QStringLiteral("rx-fifo"),
                                    QStringLiteral("A receiver that holds at most <n> bytes while the board sends a "
                                                   "reply; more are lost, as in a UART overrun (1 to %1; default: "
                                                   "no limit).")
                                        .arg(MaximumRxFifo),
                                    QStringLiteral("n"));
    const QCommandLineOption eraseMs(QStringLiteral("erase-ms"),
                                     QStringLiteral("Answer the flash erase <ms> milliseconds after taking it, as a real "
                                                    "chip takes seconds for it (0 to %1; default 0, at once); SIGUSR1 "
                                                    "ends the wait at once.")
                                         .arg(MaximumEraseMs),
                                     QStringLiteral("ms"));
    const QCommandLineOption holdOutput(QStringLiteral("hold-output"),
                                        QStringLiteral("Keep the host's output stopped from the start until the "
                                                       "programmer has opened the port, and <ms> milliseconds more, "
                                                       "as a board still in reset or a flow-controlled line does; the "
                                                       "host's writes wait meanwhile (0 to %1).")
                                            .arg(MaximumHoldMs),
                                        QStringLiteral("ms"));
    const QCommandLineOption flash(QStringLiteral("flash"),
                                   QStringLiteral("Initial flash content, raw binary of at most 128 KiB (the rest 0xFF)."),
                                   QStringLiteral("file"));
    const QCommandLineOption dump(QStringLiteral("dump"),
                                  QStringLiteral("Write the flash (raw, 128 KiB) to <file> at the end."),
                                  QStringLiteral("file"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("Write the report as JSON to <file> at the end."),
                                    QStringLiteral("file"));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("Play fault <name[:arg]> (see the list above); repeatable."),
                                   QStringLiteral("name[:arg]"));
    // An option missing from this list would be rejected as unknown, so a new one must be added
    // here as well as read below.
    parser.addOptions({link, once, pace, latency, rxFifo, eraseMs, holdOutput, flash, dump, report, fault});
    // Does not return for --help or --version (exit code 0), nor for an unknown option or a
    // missing value (message and exit code 1). Below this line the syntax is known to be good, but
    // the values are still unchecked text.
    parser.process(app);

    // The parser accepts stray words without complaint. Refusing them catches slips such as "once"
    // typed for "--once", which would otherwise run with the switch silently off.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "velkora-board: unexpected argument %s\n", qPrintable(parser.positionalArguments().first()));
        return 1;
    }
    BoardOptions options;
    // value() gives an empty string for an option that was not given, so for the paths here and
    // below, absent and given as empty look the same.
    options.linkPath = parser.value(link);
    options.once = parser.isSet(once);
    options.pace = parser.isSet(pace);
    // The guard keeps the default from BoardOptions when the option is absent. Without it, the
    // empty text would fail to parse and a run without --latency would be refused.
    if (parser.isSet(latency)) {
        bool ok = false;
        const QString text = parser.value(latency);
        options.latencyUs = text.toLongLong(&ok);
        // ok has to be tested as well as the range, because a failed conversion returns 0, which
        // is in range. "16ms" gives 0 with ok false and is refused; "16000" passes as 16 ms. A
        // number too large for the type clears ok too.
        if (!ok || options.latencyUs < 0 || options.latencyUs > MaximumLatencyUs) {
            // Prints the text as typed, since the parsed number is 0 after a failed conversion.
            // The cast matches %lld.
            std::fprintf(stderr, "velkora-board: bad --latency value \"%s\" (0 to %lld microseconds)\n",
                         qPrintable(text), static_cast<long long>(MaximumLatencyUs));
            return 1;
        }
    }
    if (parser.isSet(rxFifo)) {
        bool ok = false;
        const QString text = parser.value(rxFifo);
        options.rxFifo = text.toInt(&ok);
        // Zero is refused here, unlike for the other numeric options: a receiver without a limit
        // is had by leaving the option out.
        if (!ok || options.rxFifo < 1 || options.rxFifo > MaximumRxFifo) {
            std::fprintf(stderr, "velkora-board: bad --rx-fifo value \"%s\" (1 to %d bytes)\n", qPrintable(text),
                         MaximumRxFifo);
            return 1;
        }
    }
    if (parser.isSet(eraseMs)) {
        bool ok = false;
        const QString text = parser.value(eraseMs);
        options.eraseMs = text.toLongLong(&ok);
        if (!ok || options.eraseMs < 0 || options.eraseMs > MaximumEraseMs) {
            std::fprintf(stderr, "velkora-board: bad --erase-ms value \"%s\" (0 to %lld milliseconds)\n",
                         qPrintable(text), static_cast<long long>(MaximumEraseMs));
            return 1;
        }
    }
    // Zero is a real setting: the output is still held until the port is opened, just with no time
    // added. It therefore differs from leaving the option out, and the test must stay on isSet()
    // rather than on the number.
    if (parser.isSet(holdOutput)) {
        bool ok = false;
        const QString text = parser.value(holdOutput);
        options.holdOutputMs = text.toLongLong(&ok);
        if (!ok || options.holdOutputMs < 0 || options.holdOutputMs > MaximumHoldMs) {
            std::fprintf(stderr, "velkora-board: bad --hold-output value \"%s\" (0 to %lld milliseconds)\n",
                         qPrintable(text), static_cast<long long>(MaximumHoldMs));
            return 1;
        }
    }
    options.flashFile = parser.value(flash);
    options.dumpFile = parser.value(dump);
    options.reportFile = parser.value(report);
    // values() returns every occurrence in command-line order, where value() would give the last
    // one only. Faults add up in options.faults, and the first one refused ends the program with
    // the reason add() supplied.
    for (const QString &entry : parser.values(fault)) {
        QString error;
        if (!options.faults.add(entry, &error)) {
            std::fprintf(stderr, "velkora-board: %s\n", qPrintable(error));
            return 1;
        }
    }

    // Built once the options are complete. It is declared after app, so it is destroyed first, and
    // leaving main by return rather than exit() is what lets its destructor run, on the failure
    // path below too.
    VirtualBoard board(options);
    QString error;
    // Has to come before portPath() and run(), because it opens the pseudo-terminal they depend
    // on.
    if (!board.setUp(&error)) {
        std::fprintf(stderr, "velkora-board: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(board.portPath()));
    // Stdout is block-buffered when it goes to a pipe or file. Without the flush the path would
    // stay in the buffer while run() blocks, and a script waiting for it before opening the
    // terminal would wait forever.
    std::fflush(stdout);
    return board.run();
}
