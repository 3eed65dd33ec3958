#ifndef SERIALNUMBERSTATE_H
#define SERIALNUMBERSTATE_H

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// The next serial number to give, kept in a small file beside the record (FILE.serial, one JSON
// object: {"next": N}). A number is taken by writing the one after it first: to a temporary file
// in the same folder, flushed to disk, renamed over the state. So a number is never given twice,
// whatever ends the process, and one whose run failed is spent. Stations sharing the file take
// turns (an exclusive lock on it). Numbers never go below the first one given on the command line.
class SerialNumberState
{
public:
    // Checks the file when it exists: false, with the refusal in *error (one line, English or
    // Russian), when it does not parse or no number is left. No file, or an empty one, starts at first.
    bool open(const QString &path, quint32 first, bool english, QString *error);
    QString path() const;

    // The number for the next board, committed to disk before it is returned. Thread-safe.
    bool take(quint32 *number, QString *error);

    // The file's content and its meaning: false when it does not parse; *next is 2^32 when every
    // number has been given.
    static bool parse(const QByteArray &content, qint64 *next);
    static QByteArray format(qint64 next);

    static constexpr qint64 Exhausted = qint64(1) << 32;

private:
    QString refusal(const QString &reason) const;
    QString unparsable() const;
    QString exhausted() const;

    QString m_path;
    quint32 m_first = 0;
    bool m_english = false;
    QMutex m_mutex;
};

#endif // SERIALNUMBERSTATE_H
