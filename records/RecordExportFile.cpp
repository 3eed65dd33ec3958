/*
 * Streams an export through one QSaveFile: open, then any number of writes, then commit.
 */
#include "records/RecordExportFile.h"

RecordExportFile::RecordExportFile(const QString &path) : m_path(path), m_file(path)
{
}

bool RecordExportFile::failed(QString *error)
{
    *error = QStringLiteral("cannot write %1: %2").arg(m_path, m_file.errorString());
    // Once cancelled, a later commit fails too, so an export with a lost write never replaces the
    // file at path.
    m_file.cancelWriting();
    return false;
}

bool RecordExportFile::open(QString *error)
{
    return m_file.open(QIODevice::WriteOnly) || failed(error);
}

bool RecordExportFile::write(const QByteArray &bytes, QString *error)
{
    return m_file.write(bytes) == bytes.size() || failed(error);
}

bool RecordExportFile::commit(QString *error)
{
    return m_file.commit() || failed(error);
}
