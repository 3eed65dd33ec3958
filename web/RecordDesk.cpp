/*
 * Answers questions about the record as compact JSON, reading it for one caller at a time and
 * keeping recent answers. A request looks among the kept answers, waits for the reading mutex,
 * looks again and then reads through the function for its question. The kept answers have a mutex
 * of their own, so finding one does not wait for a read in progress. The newest run's fingerprint
 * takes its turn on the same reading mutex but is not kept.
 */
#include "web/RecordDesk.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

#include "records/RecordSummaryJson.h"
#include "web/ShiftFigures.h"
#include "web/StationStates.h"

RecordDesk::RecordDesk(const QString &record) : m_record(record)
{
}

bool RecordDesk::kept(const QString &key, quint64 generation, QByteArray *json)
{
    QMutexLocker keeping(&m_keeping);
    const auto it = m_kept.constFind(key);
    // The generation drops answers made before a known change. The age limit covers what the
    // generation cannot: a change not noticed yet, or a window that moves with the clock.
    if (it == m_kept.cend() || it->generation != generation
        || QDateTime::currentMSecsSinceEpoch() - it->madeMs >= KeepMs)
        return false;
    *json = it->json;
    return true;
}

RecordDesk::Status RecordDesk::answer(Question question, const ApiQuery &query, QByteArray *json, QString *error)
{
    // The question's number comes first, since a summary and a list of runs with the same filters
    // have equal query keys.
    const QString key = QString::number(int(question)) + QLatin1Char(':') + query.key();
    // Read before the record is. If a change arrives during the read, the answer is stored under
    // the older number and the next request reads afresh.
    const quint64 generation = m_generation;
    if (kept(key, generation, json))
        return Status::Done;
    const Compute compute = [&](QJsonObject *out, QString *why) {
        switch (question) {
        case Question::Summary: return summary(query, out, why);
        case Question::Runs: return runs(query, out, why);
        case Question::Stations: return stations(out, why);
        case Question::Shift: return shift(query, out, why);
        }
        return false;
    };
    if (!m_reading.tryLock(WaitMs)) {
        *error = QStringLiteral("the record is busy");
        return Status::Busy;
    }
    // Those that waited for the same answer take the one just made.
    if (kept(key, generation, json)) {
        m_reading.unlock();
        return Status::Done;
    }
    // Taken before the read, so the time the read itself takes counts towards the answer's age.
    const qint64 made = QDateTime::currentMSecsSinceEpoch();
    QJsonObject object;
    const bool done = compute(&object, error);
    // Released before the JSON text is built, so the next reader need not wait for that.
    m_reading.unlock();
    // A failure is not kept; the next request tries the record again.
    if (!done)
        return Status::Failed;
    *json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QMutexLocker keeping(&m_keeping);
    // Queries with differing times or filters would otherwise pile up. The whole table is dropped
    // at once, so it holds at most 65 answers.
    if (m_kept.size() > 64)
        m_kept.clear();
    m_kept.insert(key, {generation, made, *json});
    return Status::Done;
}

RecordDesk::Status RecordDesk::newestRun(QString *fingerprint, QString *error)
{
    QJsonObject json;
    const Status status = locked([this](QJsonObject *out, QString *why) {
        QString text;
        const bool read = RecordReader::forEach(m_record, RecordQuery(), RecordReader::Order::NewestFirst,
                                                [&text](const RecordedRun &run) {
            // The id stands first because the watcher cuts the text at its first space. Result and
            // end are included so that a run whose outcome is filled in later counts as a change.
            text = run.runId + QLatin1Char(' ') + run.result + QLatin1Char(' ') + RecordedRun::timeText(run.endedAt);
            // Stops after the first run, which is the newest. With no run the text stays empty and
            // the status is still Done.
            return false;
        }, why);
        out->insert(QStringLiteral("newest"), text);
        return read;
    }, &json, error);
    *fingerprint = json.value(QStringLiteral("newest")).toString();
    return status;
}

RecordDesk::Status RecordDesk::locked(const Compute &compute, QJsonObject *json, QString *error)
{
    if (!m_reading.tryLock(WaitMs)) {
        *error = QStringLiteral("the record is busy");
        return Status::Busy;
    }
    const bool done = compute(json, error);
    m_reading.unlock();
    return done ? Status::Done : Status::Failed;
}

bool RecordDesk::summary(const ApiQuery &query, QJsonObject *json, QString *error) const
{
    QVector<RecordSummary::Group> groups;
    if (query.filtersRuns()) {
        // Station and job are a run's own fields: counted here as a JSON Lines record is.
        RecordSummary counted(query.grouping);
        if (!RecordReader::forEach(m_record, query.query, RecordReader::Order::OldestFirst, [&](const RecordedRun &run) {
                // The reader already got the record query's filters; this adds station and job.
                if (query.matches(run))
                    counted.add(run);
                return true;
            }, error))
            return false;
        groups = counted.groups();
    } else if (!RecordReader::summarize(m_record, query.query, query.grouping, &groups, error)) {
        return false;
    }
    *json = RecordSummaryJson::toJson(RecordSummary(query.grouping, groups));
    return true;
}

bool RecordDesk::runs(const ApiQuery &query, QJsonObject *json, QString *error) const
{
    QJsonArray runs;
    if (!RecordReader::forEach(m_record, query.query, RecordReader::Order::NewestFirst, [&](const RecordedRun &run) {
            if (query.matches(run))
                runs.append(run.toJson());
            // The limit counts matching runs, not runs read: with a limit of 2 the second match
            // stops the reading, however many others were passed over before it.
            return runs.size() < query.limit;
        }, error))
        return false;
    json->insert(QStringLiteral("runs"), runs);
    return true;
}

bool RecordDesk::stations(QJsonObject *json, QString *error) const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    RecordQuery recent;
    recent.since = now.addDays(-StationDays);
    StationStates states(now);
    int read = 0;
    if (!RecordReader::forEach(m_record, recent, RecordReader::Order::NewestFirst, [&](const RecordedRun &run) {
            states.add(run);
            // Reading goes from the newest run back, so when the cap is reached it is the oldest
            // runs of the period that are left out.
            return ++read < StationRuns;
        }, error))
        return false;
    *json = states.toJson();
    return true;
}

bool RecordDesk::shift(const ApiQuery &query, QJsonObject *json, QString *error) const
{
    // The report sets its own groupings, so a grouping in the request does not change its
    // contents.
    ApiQuery byPort = query;
    byPort.grouping = RecordSummary::ByPort;
    QJsonObject overall;
    QJsonObject ports;
    ApiQuery all = query;
    all.grouping = RecordSummary::None;
    if (!summary(all, &overall, error) || !summary(byPort, &ports, error))
        return false;
    // The hourly figures need an end, so an open query ends now; a missing since is passed on as
    // it is.
    ShiftFigures report(query.query.since, query.query.until.isValid() ? query.query.until : QDateTime::currentDateTimeUtc());
    // Oldest first matters here: the report drops failures from the front of its list to keep the
    // latest ones.
    if (!RecordReader::forEach(m_record, query.query, RecordReader::Order::OldestFirst, [&](const RecordedRun &run) {
            if (query.matches(run))
                report.add(run);
            return true;
        }, error))
        return false;
    *json = report.toJson(overall, ports);
    return true;
}
