#include "app/ListCommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include "console/ConsoleOutput.h"
#include "records/ProvisioningLists.h"
#include "records/RecordTarget.h"

namespace {

const QString IntoName = QStringLiteral("into");
const QString ListName = QStringLiteral("list");

int refuse(const QStringList &lines)
{
    for (const QString &line : lines)
        ConsoleOutput::writeError(QCoreApplication::applicationName() + QStringLiteral(": ") + line + QLatin1Char('\n'));
    return 1;
}

bool target(const QString &text, RecordTarget *record, QString *error)
{
    RunMessage refusal;
    if (record->parse(text, &refusal))
        return true;
    *error = refusal.text(true);
    return false;
}

} // namespace

bool ListCommand::isListCommand(const QStringList &arguments)
{
    // "list import" or "list status": anything else is the other commands' to refuse.
    QStringList operands;
    for (int i = 1; i < arguments.size() && operands.size() < 2; ++i) {
        if (!arguments.at(i).startsWith(QLatin1Char('-')))
            operands << arguments.at(i);
    }
    return operands.value(0) == QLatin1String("list")
        && (operands.value(1) == QLatin1String("import") || operands.value(1) == QLatin1String("status"));
}

int ListCommand::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A record database's provisioning lists.\n"
        "\n"
        "  list import FILE.csv --into RECORD --list NAME  the file's rows into the list, all or none\n"
        "  list status RECORD [--list NAME]                rows left, given and voided\n"
        "\n"
        "FILE.csv: a header, then a row per board; the first column is the row's identifier, each other\n"
        "a field named by its header: text, or hexadecimal bytes when the name ends in :hex; secret\n"
        "(never printed or recorded, only its SHA-256) when it starts with * or secret:."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("list"), QStringLiteral("list"));
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("import or status"));
    parser.addOption(QCommandLineOption(IntoName, QStringLiteral("import: the database <record>."), QStringLiteral("record")));
    parser.addOption(QCommandLineOption(ListName, QStringLiteral("The list <name>."), QStringLiteral("name")));
    ConsoleOutput::processCommandLine(parser, arguments);

    const QStringList operands = parser.positionalArguments().mid(1);
    const QString action = operands.value(0);
    if (action == QLatin1String("import")) {
        if (operands.size() != 2)
            return refuse({QStringLiteral("list import: give one FILE.csv")});
        if (parser.value(IntoName).isEmpty() || parser.value(ListName).isEmpty())
            return refuse({QStringLiteral("list import: --into RECORD and --list NAME are needed")});
        RecordTarget record;
        QString error;
        if (!target(parser.value(IntoName), &record, &error))
            return refuse({error});
        int imported = 0;
        QStringList errors;
        if (!ProvisioningLists::importFile(record, parser.value(ListName), operands.at(1), &imported, &errors)) {
            errors << QStringLiteral("list import: nothing of %1 was imported").arg(operands.at(1));
            return refuse(errors);
        }
        ConsoleOutput::writeOut(QStringLiteral("Imported %1 rows into the list \"%2\" of %3.\n")
                                    .arg(imported)
                                    .arg(parser.value(ListName), record.text()));
        return 0;
    }
    if (action == QLatin1String("status")) {
        if (operands.size() != 2)
            return refuse({QStringLiteral("list status: give one RECORD")});
        if (parser.isSet(IntoName))
            return refuse({QStringLiteral("list status does not take --into")});
        RecordTarget record;
        QString error;
        if (!target(operands.at(1), &record, &error))
            return refuse({error});
        QVector<ProvisioningLists::Counts> counts;
        if (!ProvisioningLists::counts(record, parser.value(ListName), &counts, &error))
            return refuse({error});
        if (counts.isEmpty() && parser.isSet(ListName))
            return refuse({QStringLiteral("%1: no list \"%2\"").arg(record.text(), parser.value(ListName))});
        int width = 4;
        for (const ProvisioningLists::Counts &c : counts)
            width = qMax(width, c.list.size());
        QString out = QStringLiteral("%1  %2  %3  %4\n")
                          .arg(QStringLiteral("list"), -width)
                          .arg(QStringLiteral("left"), 8)
                          .arg(QStringLiteral("given"), 8)
                          .arg(QStringLiteral("voided"), 8);
        for (const ProvisioningLists::Counts &c : counts)
            out += QStringLiteral("%1  %2  %3  %4\n").arg(c.list, -width).arg(c.left, 8).arg(c.given, 8).arg(c.voided, 8);
        ConsoleOutput::writeOut(out);
        return 0;
    }
    return refuse({QStringLiteral("list: import or status (see list --help)")});
}
