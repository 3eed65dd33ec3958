#ifndef RECORDSTORE_H
#define RECORDSTORE_H

#include <QString>
#include <QVector>
#include <QtGlobal>

#include "base/RunMessage.h"
#include "records/ProvisioningRow.h"

class RecordedRun;

// Where the station keeps its runs and takes its boards' serial numbers: a JSON Lines file beside a
// FILE.serial state, or a database. Every run handed to store() is kept before it returns: committed
// to the database, or, while the database cannot be reached, appended to a spool on the disk that
// retry() sends on once it answers again. A serial number is committed before it is given, so a
// number is never given twice whatever ends the process; a number whose run failed is spent.
// What goes wrong is told in both languages: the front end picks one when it draws. A store is used
// on one thread, the one that opens it (the station's record thread), never the one that draws.
class RecordStore
{
public:
    enum class Take {
        Taken,   // *number is the board's
        Waiting, // no number now (the database cannot be reached); retry() and ask again
        Refused  // no number will come (numbering is broken or exhausted)
    };

    virtual ~RecordStore() = default;

    // Opens the record (and the serial numbers, when they are taken): false with one line naming
    // the record and the reason.
    virtual bool open(RunMessage *error) = 0;
    // A line about something put right at open (for the error output), or empty.
    virtual RunMessage openNotice() const;
    // Keeps the run; false with one line when it could not be kept at all.
    virtual bool store(const RecordedRun &run, RunMessage *error) = 0;
    // The next board's number; *error says why there is none. started: the run it is for, as it
    // begins (its run_id, station and port): a database keeps it with the number, in the same
    // transaction, so that a number is never spent without a trace.
    virtual Take takeSerialNumber(quint32 *number, RunMessage *error, const RecordedRun &started) = 0;
    // A number for no run in particular.
    Take takeSerialNumber(quint32 *number, RunMessage *error);
    // Runs kept on the disk that the record has not got yet.
    virtual int waitingCount() const;
    // Sends what waits, oldest first, and reconnects when needed: true when the record answers and
    // nothing waits.
    virtual bool retry();
    // Whether the station may write the record, found by writing (a transaction rolled back, a file
    // opened for appending), not by the files' modes, which mislead a station run as root; and
    // whether the runs that wait for it could be kept. After open; false with one line.
    virtual bool checkWritable(RunMessage *error);
    // Lines to show since the last call (a waiting run the record refused, set aside), oldest first.
    virtual QVector<RunMessage> takeNotices();
    // Runs the record refused in this session, set aside where notices said.
    virtual int setAsideCount() const;
    // Where runs wait (the spool's path), or empty when none ever waits, and the record's name
    // that their lines carry there.
    virtual QString waitingPlace() const;
    virtual QString waitingRecord() const;
    // The number the series gives next, as the record holds it (other stations may share it), or
    // -1 when not known.
    virtual qint64 nextSerialNumber();
    // Whether a board labelled label passed under the job of that SHA-256 (the re-work check before
    // a labelled board's run); true with *found, false with one line when the record cannot be
    // read. A store that cannot tell finds none.
    virtual bool findPassedLabel(const QString &label, const QString &jobSha256, bool *found, RunMessage *error);
    // The record as the user named it.
    virtual QString name() const = 0;

    // Each number taken also takes a row of the provisioning list name, in the same transaction
    // (before open; a store that holds no list refuses at open). The row given with the last
    // number taken (empty when none).
    virtual void useList(const QString &name);
    virtual ProvisioningRow takenRow() const;
    // The line's last number (before open): a database keeps it with the series for every station.
    virtual void setLastNumber(qint64 last);
};

#endif // RECORDSTORE_H
