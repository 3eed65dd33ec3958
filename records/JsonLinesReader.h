#ifndef JSONLINESREADER_H
#define JSONLINESREADER_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include "records/RecordedRun.h"

// A JSON Lines record read one line at a time, however large the file: an empty line is skipped,
// and so is a last line without its line feed (a station may be writing it). A line's place is
// kept, so that a run can be read again from it.
class JsonLinesReader
{
public:
    enum Next { Run, End, Failed };

    explicit JsonLinesReader(const QString &path);

    // False with "PATH: reason".
    bool open(QString *error);
    // The next run, the end, or a failure with "PATH line N: reason" (or "PATH: reason" when the
    // file cannot be read).
    Next next(RecordedRun *run, QString *error);
    // Where the line next gave starts in the file, and its length.
    qint64 lineOffset() const { return m_lineOffset; }
    qint64 lineLength() const { return m_lineLength; }
    // The run of the line at offset, as next gave it.
    bool readAt(qint64 offset, qint64 length, RecordedRun *run, QString *error);

    // One line (without its line feed); false with "not a run: reason". A line without a "run_id"
    // (written before runs had one) gets the id RecordedRun::derivedRunId makes.
    static bool parseLine(const QByteArray &line, RecordedRun *run, QString *reason);

private:
    QString m_path;
    QFile m_file;
    int m_lineNumber = 0;
    qint64 m_offset = 0;
    qint64 m_lineOffset = 0;
    qint64 m_lineLength = 0;
};

#endif // JSONLINESREADER_H
