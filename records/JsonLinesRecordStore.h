#ifndef JSONLINESRECORDSTORE_H
#define JSONLINESRECORDSTORE_H

#include "records/RecordStore.h"
#include "records/RecordFile.h"
#include "records/SerialNumberState.h"

// The record as a JSON Lines file (RecordFile), its serial numbers in FILE.serial beside it
// (SerialNumberState). Nothing ever waits: a line is on the disk or the write failed.
class JsonLinesRecordStore : public RecordStore
{
public:
    // serialNumbers: numbers are taken, from first on.
    JsonLinesRecordStore(const QString &path, bool serialNumbers, quint32 first);

    bool open(RunMessage *error) override;
    RunMessage openNotice() const override;
    bool store(const RecordedRun &run, RunMessage *error) override;
    using RecordStore::takeSerialNumber;
    Take takeSerialNumber(quint32 *number, RunMessage *error, const RecordedRun &started) override;
    bool findPassedLabel(const QString &label, const QString &jobSha256, bool *found, RunMessage *error) override;
    QString name() const override;

private:
    QString m_path;
    bool m_serialNumbers;
    quint32 m_first;
    RecordFile m_file;
    SerialNumberState m_state;
};

#endif // JSONLINESRECORDSTORE_H
