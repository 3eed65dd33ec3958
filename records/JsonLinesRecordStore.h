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
    JsonLinesRecordStore(const QString &path, bool serialNumbers, quint32 first, bool english);

    bool open(QString *error) override;
    QString openNotice() const override;
    bool store(const RecordedRun &run, QString *error) override;
    Take takeSerialNumber(quint32 *number, QString *error) override;
    QString name() const override;

private:
    QString m_path;
    bool m_serialNumbers;
    quint32 m_first;
    bool m_english;
    RecordFile m_file;
    SerialNumberState m_state;
};

#endif // JSONLINESRECORDSTORE_H
