#ifndef FLASHIMAGEFILE_H
#define FLASHIMAGEFILE_H

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// The file velkora-read writes: flash bytes as Intel HEX (data and extended linear address
// records, 16 bytes a record, the end record) or as raw bytes. Written whole or not at all: the
// bytes go to a temporary file in the same folder, synced and renamed into place on commit; a file
// that is never committed leaves the path as it was.
class FlashImageFile
{
public:
    enum Format { Hex, Binary };

    FlashImageFile(const QString &path, Format format);

    // Makes the temporary file: false when the folder or an existing file there cannot be written.
    // Done before any port is opened, so that a run never reads for nothing.
    bool open();
    // Writes the bytes, read from address on, and renames the file into place.
    bool commit(quint32 address, const QByteArray &bytes);
    QString path() const;
    QString errorString() const;

    // The file's contents for these bytes.
    static QByteArray contents(Format format, quint32 address, const QByteArray &bytes);

private:
    Format m_format;
    QSaveFile m_file;
};

#endif // FLASHIMAGEFILE_H
