/*
 * Turns a request's decoded parameters into a checked filter, tests runs against it and renders it
 * as a cache key. Parsing fills a local object and copies it out after the last check, so a
 * refused request leaves the caller's object untouched. Time bounds, port, result and the like go
 * into the nested record query, while station and job stay beside it, and a run has to satisfy
 * both halves. A filter added here must also enter the key, because queries with equal keys share
 * one kept answer.
 */
#include "web/ApiQuery.h"

#include <QRegularExpression>

namespace {

// A name outside this list is refused, so a misspelled filter gives an error and not a wider
// answer. "lang" is accepted, but parse takes nothing from it.
const QStringList Known {QStringLiteral("since"), QStringLiteral("until"), QStringLiteral("port"),
                         QStringLiteral("program"), QStringLiteral("result"), QStringLiteral("board-serial"),
                         QStringLiteral("adapter"), QStringLiteral("series"), QStringLiteral("station"),
                         QStringLiteral("job"), QStringLiteral("by"), QStringLiteral("limit"), QStringLiteral("lang")};

} // namespace

bool ApiQuery::parse(const QMap<QString, QString> &parameters, ApiQuery *api, QString *error, int defaultWindowHours)
{
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        if (!Known.contains(it.key())) {
            *error = QStringLiteral("unknown parameter \"%1\"").arg(it.key());
            return false;
        }
    }
    ApiQuery parsed;
    RecordQuery &query = parsed.query;
    for (const QString &name : {QStringLiteral("since"), QStringLiteral("until")}) {
        const QString text = parameters.value(name);
        // An empty value counts as not given, here and for the other parameters.
        if (text.isEmpty())
            continue;
        if (!RecordQuery::parseTime(text, name == QLatin1String("since") ? &query.since : &query.until)) {
            *error = QStringLiteral("wrong %1 time \"%2\" (2026-12-16 or 2026-12-16T08:00:00Z)").arg(name, text);
            return false;
        }
    }
    // The window ends at until when that is given: until 20:00 with 8 hours gives since 12:00.
    // With neither bound it ends now, and recentHours records this because since then differs from
    // one request to the next.
    if (!query.since.isValid() && defaultWindowHours > 0) {
        query.since = (query.until.isValid() ? query.until : QDateTime::currentDateTimeUtc()).addSecs(-3600 * defaultWindowHours);
        if (!query.until.isValid())
            parsed.recentHours = defaultWindowHours;
    }
    // Equal bounds are refused too; with one bound missing there is nothing to compare.
    if (query.since.isValid() && query.until.isValid() && query.since >= query.until) {
        *error = QStringLiteral("since must come before until");
        return false;
    }
    query.portName = parameters.value(QStringLiteral("port"));
    query.adapterSerial = parameters.value(QStringLiteral("adapter"));
    query.series = parameters.value(QStringLiteral("series"));
    query.result = parameters.value(QStringLiteral("result"));
    if (!query.result.isEmpty() && !RecordQuery::resultNames().contains(query.result)) {
        *error = QStringLiteral("wrong result \"%1\"").arg(query.result);
        return false;
    }
    const QString program = parameters.value(QStringLiteral("program"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{1,64}$"));
    if (!program.isEmpty() && !hex.match(program).hasMatch()) {
        *error = QStringLiteral("wrong program digits \"%1\"").arg(program);
        return false;
    }
    // Lower case makes "AB12" and "ab12" the same filter and the same key.
    query.programPrefix = program.toLower();
    const QString serial = parameters.value(QStringLiteral("board-serial"));
    if (!serial.isEmpty()) {
        bool ok = false;
        // "0x1F" is read as hexadecimal 31 and "31" as decimal 31. Hexadecimal digits without the
        // prefix fail the decimal reading, and a value above 4294967295 is refused below.
        const qint64 number = serial.startsWith(QLatin1String("0x")) ? serial.mid(2).toLongLong(&ok, 16)
                                                                     : serial.toLongLong(&ok, 10);
        if (!ok || number < 0 || number > 0xFFFFFFFFLL) {
            *error = QStringLiteral("wrong board-serial \"%1\"").arg(serial);
            return false;
        }
        query.boardSerial = number;
    }
    parsed.station = parameters.value(QStringLiteral("station"));
    parsed.job = parameters.value(QStringLiteral("job"));
    const QString by = parameters.value(QStringLiteral("by"));
    if (!by.isEmpty() && !RecordSummary::parseGrouping(by, &parsed.grouping)) {
        *error = QStringLiteral("wrong by \"%1\" (station, program, day or port)").arg(by);
        return false;
    }
    const QString limit = parameters.value(QStringLiteral("limit"));
    if (!limit.isEmpty()) {
        bool ok = false;
        parsed.limit = limit.toInt(&ok);
        // A text that is no number sets ok to false; 0 and 1001 are numbers but fall outside the
        // range.
        if (!ok || parsed.limit < 1 || parsed.limit > MaxLimit) {
            *error = QStringLiteral("wrong limit \"%1\" (1 to %2)").arg(limit, QString::number(MaxLimit));
            return false;
        }
    }
    *api = parsed;
    return true;
}

bool ApiQuery::matches(const RecordedRun &run) const
{
    // An empty station or job lets every run through; a set one must equal the run's field
    // exactly, case included.
    return (station.isEmpty() || run.host == station) && (job.isEmpty() || run.jobName == job) && query.matches(run);
}

QString ApiQuery::key() const
{
    // The last hours up to now are one question whatever the moment: kept like any answer.
    const QString since = recentHours > 0 ? QStringLiteral("last %1 h").arg(recentHours) : RecordedRun::timeText(query.since);
    // The control character between the fields keeps neighbours apart: port "a" with adapter "b"
    // cannot read the same as port "ab" with no adapter.
    return QStringList {since, RecordedRun::timeText(query.until), query.portName,
                        query.adapterSerial, query.series, query.result, query.programPrefix,
                        QString::number(query.boardSerial), station, job, QString::number(int(grouping)),
                        QString::number(limit)}
        .join(QChar(0x1f));
}
