#ifndef SERIALNUMBERSTATE_H
#define SERIALNUMBERSTATE_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "base/RunMessage.h"

// The next serial number to give, kept in a small file beside the record (FILE.serial, one JSON
// object: {"next": N}). A number is taken by writing the one after it first, whole (a temporary
// file flushed to the disk and renamed over the state), so a number is never given twice whatever
// ends the process, and one whose run failed is spent. Stations that share the record share its
// numbers: they take turns by an exclusive lock on the record file. Numbers never go below the first
// one given on the command line.
class SerialNumberState
{
public:
    static constexpr qint64 Exhausted = qint64(1) << 32;

    // Checks the file when it exists: false, with the refusal in *error (one line), when it does
    // not parse or no number is left. No file, or an empty one, starts at first. lockPath: the
    // file whose lock the stations sharing the state take turns by.
    bool open(const QString &path, const QString &lockPath, quint32 first, RunMessage *error);
    QString path() const;
    // The state of the JSON Lines record at recordPath: FILE.serial beside it.
    static QString besideRecord(const QString &recordPath);

    // The number take() would give now from the state at path, read once as it reads it but
    // without the lock (for a front end to show): false, with open's refusal, when the state does
    // not parse or no number is left (*next then Exhausted or more).
    static bool peekNext(const QString &path, quint32 first, qint64 *next, RunMessage *error);

    // The number for the next board, committed to the disk before it is returned.
    bool take(quint32 *number, RunMessage *error);

    // The file's content and its meaning: false when it does not parse; *next is Exhausted when
    // every number has been given.
    static bool parse(const QByteArray &content, qint64 *next);
    static QByteArray format(qint64 next);

private:
    // The number the state gives next, from the file as it is now.
    bool readNext(qint64 *next, RunMessage *error) const;
    RunMessage refusal(const RunMessage &reason) const;

    QString m_path;
    QString m_lockPath;
    quint32 m_first = 0;
};

#endif // SERIALNUMBERSTATE_H
