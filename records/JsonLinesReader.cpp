/*
 * Turns a file into runs one line at a time, noting where each non-blank complete line lies so
 * that the run can be fetched again by its place. open must succeed before next or readAt. Both
 * move the one file position: after readAt, next goes on just behind the bytes read again. Both
 * parse through parseLine.
 */
#include "records/JsonLinesReader.h"

JsonLinesReader::JsonLinesReader(const QString &path) : m_path(path), m_file(path)
{
}

bool JsonLinesReader::open(QString *error)
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(m_path, m_file.errorString());
        return false;
    }
    return true;
}

bool JsonLinesReader::parseLine(const QByteArray &line, RecordedRun *run, QString *reason)
{
    QString why;
    if (!RecordedRun::fromLine(line, run, &why)) {
        *reason = QStringLiteral("not a run: ") + why;
        return false;
    }
    // next and readAt both hand over trimmed bytes, so the id is derived from the same input on
    // either path.
    if (run->runId.isEmpty())
        run->runId = RecordedRun::derivedRunId(line);
    return true;
}

JsonLinesReader::Next JsonLinesReader::next(RecordedRun *run, QString *error)
{
    for (;;) {
        const qint64 start = m_offset;
        const QByteArray bytes = m_file.readLine();
        // A blank line still holds its line feed, so no bytes at all means the end or a read
        // error.
        if (bytes.isEmpty()) {
            if (m_file.error() != QFileDevice::NoError) {
                *error = QStringLiteral("%1: %2").arg(m_path, m_file.errorString());
                return Failed;
            }
            return End;
        }
        m_offset += bytes.size();
        ++m_lineNumber;
        if (!bytes.endsWith('\n'))
            return End; // still being written
        const QByteArray line = bytes.trimmed();
        if (line.isEmpty())
            continue;
        m_lineOffset = start;
        // The place covers the untrimmed line: 120 bytes with the line feed give 119. A carriage
        // return stays counted, and readAt trims it off.
        m_lineLength = bytes.size() - 1;
        QString reason;
        if (!parseLine(line, run, &reason)) {
            *error = QStringLiteral("%1 line %2: %3").arg(m_path, QString::number(m_lineNumber), reason);
            return Failed;
        }
        return Run;
    }
}

bool JsonLinesReader::readAt(qint64 offset, qint64 length, RecordedRun *run, QString *error)
{
    if (!m_file.seek(offset)) {
        *error = QStringLiteral("%1: %2").arg(m_path, m_file.errorString());
        return false;
    }
    const QByteArray bytes = m_file.read(length);
    QString reason;
    if (bytes.size() != length) {
        *error = QStringLiteral("%1: %2").arg(m_path, m_file.errorString());
        return false;
    }
    if (!parseLine(bytes.trimmed(), run, &reason)) {
        *error = QStringLiteral("%1: %2").arg(m_path, reason); // changed since it was read
        return false;
    }
    m_offset = m_file.pos();
    return true;
}
