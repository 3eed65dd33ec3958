/*
 * Puts flash bytes at the output path through a QSaveFile: open() has to succeed first, then
 * commit() builds the contents in memory, as raw bytes or Intel HEX text, and writes them in one
 * call.
 */
#include "reader/FlashImageFile.h"

#include "hex/IntelHexWriter.h"

FlashImageFile::FlashImageFile(const QString &path, Format format)
    : m_format(format)
    , m_file(path)
{
}

bool FlashImageFile::open()
{
    // An empty name would make the temporary file in the working folder, with nothing to rename it to.
    if (m_file.fileName().isEmpty())
        return false;
    return m_file.open(QIODevice::WriteOnly);
}

bool FlashImageFile::commit(quint32 address, const QByteArray &bytes)
{
    const QByteArray text = contents(m_format, address, bytes);
    // A short write counts as a failure too, so a truncated image is cancelled instead of being
    // renamed into place.
    if (!m_file.isOpen() || m_file.write(text) != text.size()) {
        m_file.cancelWriting();
        return false;
    }
    return m_file.commit();
}

QString FlashImageFile::path() const
{
    return m_file.fileName();
}

QString FlashImageFile::errorString() const
{
    return m_file.errorString();
}

QByteArray FlashImageFile::contents(Format format, quint32 address, const QByteArray &bytes)
{
    return format == Binary ? bytes : IntelHexWriter::image(address, bytes);
}
