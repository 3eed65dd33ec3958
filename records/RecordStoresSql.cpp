// The build with Qt SQL: a JSON Lines file or a database (SQLite, PostgreSQL).

#include "records/RecordStores.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QStandardPaths>

#include "records/JsonLinesRecordStore.h"
#include "records/RecordDatabaseReader.h"
#include "records/RecordIdentity.h"
#include "records/RecordSchema.h"
#include "records/RecordWrites.h"
#include "records/RecordSummaryQuery.h"
#include "records/RecordTarget.h"
#include "records/SerialSeriesReader.h"
#include "records/SqlRecordStore.h"

namespace {

// A database record opened for a question, read only, work done on it, and closed again. A
// reader never creates, migrates or locks the record for writing: a record of an older schema is
// read as it is.
bool withDatabase(const RecordTarget &target, const std::function<bool(QSqlDatabase &, QString *)> &work,
                  QString *error)
{
    if (target.kind() == RecordTarget::Kind::Sqlite) {
        // Opening would make a new, empty database: a question about a file that is not there is
        // a mistake to report.
        QFile file(target.path());
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(target.path(), file.errorString());
            return false;
        }
    }
    const QString connection = QStringLiteral("velkora-records-read");
    bool done = false;
    {
        QString reason;
        RunMessage refusal;
        int version = 0;
        if (RecordSchema::openReader(target, connection, &version, &refusal)) {
            QSqlDatabase database = QSqlDatabase::database(connection, false);
            done = work(database, &reason);
            database.close();
        } else {
            reason = refusal.text(true);
        }
        if (!done)
            *error = QStringLiteral("%1: %2").arg(target.text(), reason);
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}

} // namespace

bool RecordStores::keepsDatabases()
{
    return true;
}

std::unique_ptr<RecordStore> RecordStores::create(const RecordTarget &target, bool serialNumbers, quint32 first,
                                                  const QString &series)
{
    if (target.isDatabase()) {
        auto store = std::make_unique<SqlRecordStore>(target, spoolPath(target), first, series);
        const QString earlier = RecordIdentity::earlier(target);
        if (target.kind() == RecordTarget::Kind::Postgresql && !earlier.isEmpty())
            store->takeOverSpool(spoolPathOf(target, earlier), earlier);
        return store;
    }
    return std::make_unique<JsonLinesRecordStore>(target.path(), serialNumbers, first);
}

QString RecordStores::spoolPath(const RecordTarget &target)
{
    if (target.kind() == RecordTarget::Kind::Sqlite)
        return target.path() + QStringLiteral(".spool.jsonl");
    return spoolPathOf(target, SqlRecordStore::identity(target));
}

QString RecordStores::spoolPathOf(const RecordTarget &target, const QString &identity)
{
#ifdef Q_OS_WIN
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#else
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString folder = state + QStringLiteral("/velkora-station");
#endif
    // A missing folder shows when the station checks that it may write the spool.
    QDir().mkpath(folder);
    const QByteArray key = QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    // The database's name, for the eye, and the key that tells it apart.
    QString readable = target.database();
    readable.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    return QDir(folder).filePath(QStringLiteral("spool-%1-%2.jsonl").arg(readable.left(40), QString::fromLatin1(key)));
}

bool RecordStores::readDatabase(const RecordTarget &target, const RecordQuery &query, QVector<RecordedRun> *runs,
                                QString *error)
{
    return withDatabase(target, [&](QSqlDatabase &database, QString *reason) {
        return RecordDatabaseReader::read(database, query, runs, reason);
    }, error);
}

bool RecordStores::forEachInDatabase(const RecordTarget &target, const RecordQuery &query, bool newestFirst,
                                     const std::function<bool(const RecordedRun &)> &visit,
                                     const std::function<bool(const RecordedRun &)> &measure, QString *error)
{
    return withDatabase(target, [&](QSqlDatabase &database, QString *reason) {
        return (!measure || RecordDatabaseReader::forEach(database, query, newestFirst, false, measure, reason))
               && RecordDatabaseReader::forEach(database, query, newestFirst, true, visit, reason);
    }, error);
}

bool RecordStores::summarizeDatabase(const RecordTarget &target, const RecordQuery &query,
                                     RecordSummary::Grouping grouping, QVector<RecordSummary::Group> *groups,
                                     QString *error)
{
    return withDatabase(target, [&](QSqlDatabase &database, QString *reason) {
        return RecordSummaryQuery::summarize(database, query, grouping, groups, reason);
    }, error);
}

bool RecordStores::readSeries(const RecordTarget &target, const QString &name, QVector<SerialSeries> *series,
                              QString *error)
{
    return withDatabase(target, [&](QSqlDatabase &database, QString *reason) {
        return SerialSeriesReader::read(database, name, series, reason);
    }, error);
}

bool RecordStores::importRuns(const RecordTarget &target, const QVector<QVector<RecordedRun>> &sources,
                              const QString &series, const std::function<void(int source, int added)> &added,
                              QString *error)
{
    const QString connection = QStringLiteral("velkora-records-import");
    bool done = false;
    {
        // velkora-records speaks English.
        RunMessage reason;
        if (RecordSchema::open(target, connection, &reason)) {
            QSqlDatabase database = QSqlDatabase::database(connection, false);
            done = true;
            for (int i = 0; done && i < sources.size(); ++i) {
                // Each run is one transaction: an import cut short is finished by running it again.
                int count = 0;
                QMap<QString, qint64> highest; // each series' highest number brought in
                QMap<QString, RecordedRun> bringing; // and the run that brought it
                QMap<QString, QSet<qint64>> numbers; // every number brought into each
                for (RecordedRun run : sources.at(i)) {
                    // A JSON Lines record's numbers (no series: its FILE.serial's) go on, in the
                    // database, in the series named, or else in the one a station takes by default.
                    if (run.boardSerial >= 0 && run.series.isEmpty())
                        run.series = series;
                    bool inserted = false;
                    if (!RecordWrites::insertRun(database, run, &inserted, &reason)) {
                        done = false;
                        break;
                    }
                    count += inserted ? 1 : 0;
                    const QString counted = run.series.isEmpty() ? QStringLiteral("default") : run.series;
                    if (run.boardSerial >= 0)
                        numbers[counted].insert(run.boardSerial);
                    if (run.boardSerial > highest.value(counted, -1)) {
                        highest[counted] = run.boardSerial;
                        bringing[counted] = run;
                    }
                }
                // The series go on past the numbers brought in, never back.
                for (auto it = highest.cbegin(); done && it != highest.cend(); ++it)
                    done = RecordWrites::advanceSeries(database, it.key(), it.value(), &reason, &bringing[it.key()],
                                                       numbers.value(it.key()));
                if (done)
                    added(i, count);
            }
            database.close();
        }
        if (!done)
            *error = QStringLiteral("%1: %2").arg(target.text(), reason.text(true));
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}
