/*
 * Keeps finished runs by appending them as lines to one file, and draws serial numbers from a
 * separate state. open comes first: it opens the file and, where numbers are taken, the state.
 * Looking up a passed label does not use the appending file object but scans the path again with a
 * reader of its own.
 */
#include "records/JsonLinesRecordStore.h"

#include "records/JsonLinesReader.h"
#include "records/RecordQuery.h"
#include "records/RecordedRun.h"

JsonLinesRecordStore::JsonLinesRecordStore(const QString &path, bool serialNumbers, quint32 first)
    : m_path(path), m_serialNumbers(serialNumbers), m_first(first)
{
}

bool JsonLinesRecordStore::open(RunMessage *error)
{
    QString reason;
    if (!m_file.open(m_path, &reason)) {
        // The reason is the system's own text.
        *error = RunMessage(QStringLiteral("Cannot open the record file \"%1\" for appending: %2.").arg(m_path, reason),
                            QStringLiteral("Не удаётся открыть файл журнала \"%1\" для дописывания: %2.").arg(m_path, reason));
        return false;
    }
    // Without serial numbers the state is not opened and the file alone decides; with them,
    // m_state.open also fills *error on failure.
    return !m_serialNumbers || m_state.open(SerialNumberState::besideRecord(m_path), m_path, m_first, error);
}

RunMessage JsonLinesRecordStore::openNotice() const
{
    if (m_file.tornBytes() == 0)
        return RunMessage();
    return RunMessage(QStringLiteral("The record file \"%1\" ended in an incomplete line (%2 bytes, left by an "
                                     "interrupted write); it was moved to \"%3\".")
                          .arg(m_path)
                          .arg(m_file.tornBytes())
                          .arg(m_file.tornPath()),
                      QStringLiteral("Файл журнала \"%1\" кончался неполной строкой (%2 байт, остаток прерванной "
                                     "записи); она перенесена в \"%3\".")
                          .arg(m_path)
                          .arg(m_file.tornBytes())
                          .arg(m_file.tornPath()));
}

bool JsonLinesRecordStore::store(const RecordedRun &run, RunMessage *error)
{
    QString reason;
    if (m_file.append(run.toLine(), &reason))
        return true;
    *error = RunMessage(QStringLiteral("Cannot write the record file \"%1\": %2.").arg(m_path, reason),
                        QStringLiteral("Не удаётся записать файл журнала \"%1\": %2.").arg(m_path, reason));
    return false;
}

// The file keeps the finished runs only: the number is kept in FILE.serial, committed before it is given.
RecordStore::Take JsonLinesRecordStore::takeSerialNumber(quint32 *number, RunMessage *error, const RecordedRun &)
{
    return m_state.take(number, error) ? Take::Taken : Take::Refused;
}

QString JsonLinesRecordStore::name() const
{
    return m_path;
}

// Scans from the first line and stops at the first match. No match is a success with *found false;
// false is returned only when the record cannot be read.
bool JsonLinesRecordStore::findPassedLabel(const QString &label, const QString &jobSha256, bool *found, RunMessage *error)
{
    *found = false;
    RecordQuery query;
    query.label = label;
    query.result = QStringLiteral("passed");
    JsonLinesReader reader(m_path);
    QString reason;
    if (!reader.open(&reason)) {
        *error = RunMessage(QStringLiteral("The record cannot be read: %1").arg(reason),
                            QStringLiteral("Журнал не читается: %1").arg(reason));
        return false;
    }
    // No line starts at -1, so the first failure is passed over even at offset 0.
    qint64 failedAt = -1;
    for (;;) {
        RecordedRun run;
        switch (reader.next(&run, &reason)) {
        case JsonLinesReader::End:
            return true;
        case JsonLinesReader::Run:
            // The query covers label and result; the job's hash is compared apart from it, so the
            // same label passed under another job does not count.
            if (query.matches(run) && run.jobSha256 == jobSha256) {
                *found = true;
                return true;
            }
            break;
        case JsonLinesReader::Failed:
            // A line that is not a run is passed over; a file that cannot be read stays where it was.
            if (reader.lineOffset() == failedAt) {
                *error = RunMessage(QStringLiteral("The record cannot be read: %1").arg(reason),
                                    QStringLiteral("Журнал не читается: %1").arg(reason));
                return false;
            }
            failedAt = reader.lineOffset();
            break;
        }
    }
}
