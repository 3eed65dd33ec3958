#ifndef RECORDFILE_H
#define RECORDFILE_H

#include <QByteArray>
#include <QFile>
#include <QString>

// The station's record: one JSON object per line, appended. Each line is written whole with one
// write and flushed to disk (fsync) before append returns, so a power cut loses at most the runs
// that were still going on. A last line left incomplete by a crash in the middle of a write is moved
// to FILE.torn when the file is opened: it is never appended to, and the file stays readable line
// by line. Stations sharing one file take turns (an exclusive lock around each write).
class RecordFile
{
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // Opens (creating) the file for appending, after moving a torn last line aside. False, with the
    // reason in *error (the system's text), when the file cannot be opened for appending.
    bool open(const QString &path, QString *error);
    bool isOpen() const;
    QString path() const;
    // The torn line moved aside at open: its bytes (0 when there was none), and where it went.
    qint64 tornBytes() const;
    QString tornPath() const;

    // Appends line (without its line feed) and a line feed, flushed to disk. False with the reason.
    bool append(const QByteArray &line, QString *error);

private:
    bool moveTornLineAside(QString *error);

    QFile m_file;
    qint64 m_tornBytes = 0;
};

#endif // RECORDFILE_H
