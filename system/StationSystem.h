#ifndef STATIONSYSTEM_H
#define STATIONSYSTEM_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QIODevice>

class QFile;
class QFileDevice;

// What the station needs of the system beyond Qt, for the files a user keeps and for the console:
// data flushed to the disk, an exclusive hold on a file shared by several stations, a file replaced
// whole, and the terminal. One implementation per platform (POSIX, Windows), chosen at build time.
class StationSystem
{
public:
    // Opens file at path (creating it when mode writes) so that the calls below can use it.
    static bool openFile(QFile &file, const QString &path, QIODevice::OpenMode mode);
    // Flushes what was written to the open file down to the disk (fsync).
    static bool syncFile(QFileDevice &file);
    // Flushes a folder's entries (a file made or renamed there survives a power cut).
    static void syncFolder(const QString &folder);
    // Blocks until this process holds the open file exclusively (other stations wait); unlockFile
    // lets them in. Where the system has no such lock, both do nothing and lockFile succeeds.
    static bool lockFile(QFileDevice &file);
    static void unlockFile(QFileDevice &file);
    // Whether the open file is still the one that path names (not one renamed away meanwhile).
    static bool isFileAt(QFileDevice &file, const QString &path);
    // The file whose lock guards a file that is replaced or removed while others share it: the file
    // itself where an open file can be renamed over or removed (POSIX), a file of its own beside it
    // where it cannot (Windows: PATH.lock), held while the file is opened, replaced or removed.
    static QString lockPathFor(const QString &path);
    // Gives path the content whole or not at all: a temporary file in the same folder, flushed to
    // the disk, renamed over path, the folder flushed. False with the system's reason.
    static bool replaceFile(const QString &path, const QByteArray &content, QString *error);

    // What tells one device entry at path from another made there later under the same name (a link
    // or a device node made again when a board is plugged in again); empty when it cannot be told.
    static QByteArray entryIdentity(const QString &path);

    // Windows: the COM ports the system knows by name (the DOS device names COM1, COM2, ...), which
    // include ports that the list of serial ports misses; and whether the port of one such name is
    // there now (known by name, or it answers an open that asks for no access, or it is in use).
    // Elsewhere: none.
    static QStringList comPortNames();
    static bool comPortPresent(const QString &name);

    // The folder of the settings every user of the machine shares and only an administrator
    // writes: /etc/velkora (POSIX), %ProgramData%\Velkora (Windows).
    static QString machineSettingsFolder();
    // A line typed on standard input without being shown (a password), its line end removed; where
    // the input is no terminal, the line as it comes. False at the input's end with nothing read.
    static bool readHiddenLine(QString *line);

    // Whether standard output is a terminal that takes cursor movements (on Windows they are
    // switched on here; a console that refuses them counts as no terminal).
    static bool outputIsTerminal();
    // The terminal's width in columns (80 when it cannot be told).
    static int terminalColumns();

    // The operating system's user this process runs as (its login name), or empty when it cannot
    // be told.
    static QString userName();
};

#endif // STATIONSYSTEM_H
