/*
 * Prints one report per file named on the command line, in the order given, and folds the verdicts
 * into a single exit code. The options must be declared before the command line is processed, and
 * the file list can be read only after that. Each file gets its own HexFileReport, which supplies
 * both the printed text and the verdict.
 */
#include <QCommandLineParser>
#include <QCoreApplication>

#include "console/ConsoleOutput.h"
#include "hex/HexFileReport.h"
#include "Version.h"

// velkora-hexinfo: explains Intel HEX files as velkora-programmer reads them.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velkora-hexinfo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKORA_VERSION_TEXT));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Explains Intel HEX files with the reader velkora-programmer uses.\n"
        "\n"
        "For each file: whether it fits the flash window (0x08000000-0x0801FFFF, the user program)\n"
        "or the RAM window (0x20000000-0x20007FFF, the loader), the records read, the start offset,\n"
        "the used length and its blocks, and the wire time of the file's share of a run with every\n"
        "step at each --speed (the loader's and the program's shares add up to the whole run).\n"
        "For a refused file: the line, the column where there is one, and the reason.\n"
        "\n"
        "Exit code 0 when velkora-programmer takes every file, 1 otherwise."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Intel HEX file to explain."),
                                 QStringLiteral("FILE..."));
    ConsoleOutput::processCommandLine(parser, app.arguments());

    const QStringList files = parser.positionalArguments();
    // The parser does not insist on a positional argument, so without this check an empty list
    // would skip the loop and return 0.
    if (files.isEmpty()) {
        ConsoleOutput::writeError(QStringLiteral("velkora-hexinfo: no file given (see --help)\n"));
        return 1;
    }
    // Only ever changes from 0 to 1: a refused file followed by an accepted one still gives 1, and
    // the later file is still reported.
    int exitCode = 0;
    for (int i = 0; i < files.size(); ++i) {
        const HexFileReport report(files.at(i));
        // Separates reports without a leading or trailing blank line: three files get two.
        if (i > 0)
            ConsoleOutput::writeOut(QStringLiteral("\n"));
        ConsoleOutput::writeOut(report.text());
        if (!report.accepted())
            exitCode = 1;
    }
    return exitCode;
}
