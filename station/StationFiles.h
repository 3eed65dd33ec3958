#ifndef STATIONFILES_H
#define STATIONFILES_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include "base/RunMessage.h"
#include "programmer/RunInputs.h"
#include "station/StationSettings.h"

// The loader and the program read from the disk once, whole. The job's pins, the images the boards
// are programmed with and the digests the record carries all come from these same bytes, so a file
// replaced while the station starts can neither pass the pins with other bytes than it programs nor
// give the record another program's digest. Also the one place a file's SHA-256 is taken. A value
// without a parent: made and read on any thread (the settings check runs on a worker).
class StationFiles
{
public:
    // Nothing read: both files unread.
    StationFiles() = default;

    // Reads the settings' loader and program now. An empty path, or one that cannot be opened or
    // read to its end, is kept as unread.
    static StationFiles read(const ProgrammerSettings &settings);

    // The SHA-256 of bytes, lower-case hexadecimal, as jobs and records write it.
    static QByteArray sha256(const QByteArray &bytes);

    QString loaderPath() const;
    QString programPath() const;
    // The bytes read, each nullopt for a file not read.
    const RunInputs::FileBytes &bytes() const;
    // The digests of the bytes read; of nothing for a file not read.
    QByteArray loaderSha256() const;
    QByteArray programSha256() const;

    // The job's pins on the bytes read: empty when the loader and the program hash to the job's
    // digests; else the line naming the file and both digests' first 12 hexadecimal digits, or the
    // file that could not be read; job.path names the job in the line.
    RunMessage checkPins(const StationSettings::Job &job) const;

    // The programmer's checks and images from the bytes read (RunInputs::read with the settings'
    // rate): false with the programmer's own lines in *errors, as it reports them for the files.
    bool readInputs(const ProgrammerSettings &settings, RunInputs *inputs, QVector<RunMessage> *errors) const;

    // Each field's own refusal from the same checks, empty when the field is taken: the loader's
    // (its image read and fitting RAM), the program's (its image read) and the rate's.
    RunMessage loaderRefusal(const ProgrammerSettings &settings, RunInputs *inputs) const;
    RunMessage programRefusal(const ProgrammerSettings &settings, RunInputs *inputs) const;
    static RunMessage speedRefusal(const ProgrammerSettings &settings);

private:
    struct File
    {
        QString path;
        bool regular = false; // a readable regular file when it was read
    };

    File m_loader;
    File m_program;
    RunInputs::FileBytes m_bytes;
};

#endif // STATIONFILES_H
