/*
 * Turns runs into JSON Lines or CSV bytes and writes finished bytes to a file. contents is header
 * followed by line for each run, so an export built a run at a time from those two has the same
 * bytes as one built whole. In CSV, header and line each list the columns by hand, and the two
 * lists must agree in number and order.
 */
#include "records/RecordExport.h"

#include <QJsonDocument>
#include <QSaveFile>
#include <QStringList>

namespace {

// Negative stands for unknown and leaves the cell empty; 0 is a value and is written.
QString numberOrEmpty(qint64 value)
{
    return value >= 0 ? QString::number(value) : QString();
}

} // namespace

// Quotes a field only when it holds a comma, a quote or a line break, doubling the quotes inside:
// 5" disk, new becomes "5"" disk, new", while plain text passes unchanged.
QString RecordExport::csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray RecordExport::contents(const QVector<RecordedRun> &runs, Format format)
{
    // Without runs, CSV is still its header line and JSON Lines is empty.
    QByteArray bytes = header(format);
    for (const RecordedRun &run : runs)
        bytes += line(run, format);
    return bytes;
}

QByteArray RecordExport::header(Format format)
{
    if (format == JsonLines)
        return QByteArray();
    // Thirty names, each at the position of its value in line's row; a column added, moved or
    // removed here needs the same change there.
    const QStringList header {
        QStringLiteral("run_id"), QStringLiteral("station_host"), QStringLiteral("station_version"),
        QStringLiteral("port_name"), QStringLiteral("port_location"), QStringLiteral("usb_vendor_id"),
        QStringLiteral("usb_product_id"), QStringLiteral("adapter_serial"), QStringLiteral("board_serial"),
        QStringLiteral("serial_address"), QStringLiteral("bootloader_path"), QStringLiteral("bootloader_sha256"),
        QStringLiteral("program_path"), QStringLiteral("program_sha256"), QStringLiteral("switches"),
        QStringLiteral("speed"), QStringLiteral("baud"), QStringLiteral("started_at"), QStringLiteral("ended_at"),
        QStringLiteral("result"), QStringLiteral("failure_step"), QStringLiteral("failure_message"),
        QStringLiteral("failure_values"), QStringLiteral("blocks_written"), QStringLiteral("steps"),
        QStringLiteral("job_name"), QStringLiteral("job_sha256"),
        QStringLiteral("label"), QStringLiteral("operator"), QStringLiteral("user")};
    return header.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

QByteArray RecordExport::line(const RecordedRun &run, Format format)
{
    if (format == JsonLines)
        return run.toLine() + '\n';
    QStringList steps;
    // The four texts go in through one arg call, which replaces all markers in a single pass, so a
    // percent sign in a step's name isn't taken for a marker. A start of 120 and a duration of 850
    // read 120+850.
    for (const RecordedRun::Step &step : run.steps)
        steps << QStringLiteral("%1 %2+%3 %4").arg(step.step, QString::number(step.startMs), QString::number(step.durationMs), step.result);
    // Unknown USB identifiers and addresses are tested before they are formatted: cast to quint32,
    // an address of -1 would read as 4294967295. failure_values is empty for a passed run, but []
    // for another run that recorded no values.
    const QStringList row {
        run.runId, run.host, run.version, run.portName, run.portLocation,
        run.usbVendorId >= 0 ? RecordedRun::identifierText(run.usbVendorId) : QString(),
        run.usbProductId >= 0 ? RecordedRun::identifierText(run.usbProductId) : QString(),
        run.adapterSerial, numberOrEmpty(run.boardSerial),
        run.serialAddress >= 0 ? RecordedRun::addressText(quint32(run.serialAddress)) : QString(),
        run.bootloaderPath, run.bootloaderSha256, run.programPath, run.programSha256,
        run.switches.join(QLatin1Char(' ')), QString::number(run.speed), QString::number(run.baud),
        RecordedRun::timeText(run.startedAt), RecordedRun::timeText(run.endedAt), run.result,
        run.failureStep, run.failureMessage,
        run.passed() ? QString() : QString::fromUtf8(QJsonDocument(run.failureValues).toJson(QJsonDocument::Compact)),
        numberOrEmpty(run.blocksWritten), steps.join(QStringLiteral("; ")), run.jobName, run.jobSha256,
        run.label, run.operatorName, run.osUser};
    QStringList fields;
    // Quoting comes last, on the finished cell, so that commas within the steps or the JSON of
    // failure_values don't split it into columns.
    for (const QString &field : row)
        fields << csvField(field);
    return fields.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

bool RecordExport::write(const QString &path, const QByteArray &contents, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // commit runs only when the whole array was accepted; a short write goes straight to the
    // failure branch, and path keeps its earlier file.
    if (file.write(contents) != contents.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

// Matches exactly, in lower case; for any other text format is left as it was.
bool RecordExport::parseFormat(const QString &text, Format *format)
{
    if (text == QLatin1String("csv"))
        *format = Csv;
    else if (text == QLatin1String("jsonl"))
        *format = JsonLines;
    else
        return false;
    return true;
}
