#ifndef STATIONJOB_H
#define STATIONJOB_H

#include <QByteArray>
#include <QString>

#include "base/RunMessage.h"
#include "station/StationSettings.h"

// A job: everything the station programs a product with, in one JSON file that an engineer saves
// from the window or writes by hand, so that an operator starts the station with it and changes
// nothing. It holds the loader and the program (paths relative to the job file when they lie in its
// folder, and each file's SHA-256, which pins them), the steps, the speed, the ports, the record,
// the serial numbers, skip erased blocks, and the product's name and free text. Read into the
// station's settings with settings.job filled; written atomically with the files' digests as they
// are on the disk then.
class StationJob
{
public:
    static constexpr int Version = 1;
    // The suffix the window offers: NAME.velkora-job.
    static constexpr const char *Suffix = "velkora-job";

    // The job file at path as the station's settings (the language, --once and --list left as in
    // *settings). False, with the one line that names the file and what is wrong, for a file that
    // cannot be read, is not JSON (a truncated one), has an unknown version or a wrong field.
    static bool read(const QString &path, StationSettings *settings, RunMessage *refusal);
    // settings as a job at path (settings.job.name and .product: the product's name and text),
    // with the loader's and the program's digests taken now. False with the reason when a file
    // cannot be read or the job cannot be written; the file is then left as it was.
    static bool write(const QString &path, const StationSettings &settings, RunMessage *refusal);

    // The job's pins on the files as they are now (StationFiles::checkPins): empty when the loader
    // and the program hash to the job's digests; else the line naming the file and both digests'
    // first 12 hexadecimal digits.
    static RunMessage checkFiles(const StationSettings &settings);
};

#endif // STATIONJOB_H
