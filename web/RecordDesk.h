#ifndef RECORDDESK_H
#define RECORDDESK_H

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>

#include "records/RecordReader.h"
#include "web/ApiQuery.h"

// The record's answers to the web server's requests: the summary (RecordReader::summarize, the
// code path of `velkora-records summary`), the runs, the stations' states and the shift's report,
// each as JSON text. The record is only read (a database read only, through the record's own
// readers). One read at a time: the readers open their connection on the thread that asks and
// close it there, as Qt SQL wants, so requests from the server's threads take turns, each waiting
// at most WaitMs. An answer is kept until the record changes (generation) or for KeepMs. Any
// thread.
class RecordDesk
{
public:
    enum class Status { Done, Busy, Failed };
    enum class Question { Summary, Runs, Stations, Shift };

    explicit RecordDesk(const QString &record);

    // The answer's JSON text; Busy when the record stayed taken for WaitMs, Failed with the line.
    Status answer(Question question, const ApiQuery &query, QByteArray *json, QString *error);
    // The record's change count: each change the watcher sees makes the kept answers stale.
    void setGeneration(quint64 generation) { m_generation = generation; }

    // For the change watcher of a server database: the newest run's id, result and end as one
    // text (empty for no run), in the same turns as the answers.
    Status newestRun(QString *fingerprint, QString *error);

    const QString &record() const { return m_record; }

    static constexpr int WaitMs = 10000;
    static constexpr qint64 KeepMs = 5000;
    // How far back the stations' cards look, and at most how many runs they read.
    static constexpr int StationDays = 7;
    static constexpr int StationRuns = 5000;

private:
    using Compute = std::function<bool(QJsonObject *, QString *)>;
    Status locked(const Compute &compute, QJsonObject *json, QString *error);
    // The answer kept for key, made at generation less than KeepMs ago.
    bool kept(const QString &key, quint64 generation, QByteArray *json);
    bool summary(const ApiQuery &query, QJsonObject *json, QString *error) const;
    bool runs(const ApiQuery &query, QJsonObject *json, QString *error) const;
    bool stations(QJsonObject *json, QString *error) const;
    bool shift(const ApiQuery &query, QJsonObject *json, QString *error) const;

    struct Kept
    {
        quint64 generation;
        qint64 madeMs;
        QByteArray json;
    };

    QString m_record;
    QMutex m_reading;
    QMutex m_keeping;
    QHash<QString, Kept> m_kept;
    std::atomic<quint64> m_generation {0};
};

#endif // RECORDDESK_H
