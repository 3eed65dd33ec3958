#ifndef STATIONRECORD_H
#define STATIONRECORD_H

#include <QObject>
#include <QString>

#include "base/RunMessage.h"
#include "records/RecordStore.h"
#include "records/RecordedRun.h"

// The station's record as the station's rules use it: numbers taken, runs kept, what waits sent
// again, each asked at once and answered later by a signal on the main thread, so that the thread
// that draws and takes Stop never waits for a disk or a database. The seam to RecordService, so
// that the station's rules can be driven without a database. Owned by the main thread.
class StationRecord : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~StationRecord() override;

    virtual QString name() const = 0;
    // Where runs wait (the spool's path), or empty when none ever waits.
    virtual QString waitingPlace() const = 0;

    // Answered by numberTaken. started: the run the number is for, as it begins.
    virtual void takeNumber(const RecordedRun &started) = 0;
    // Answered by stored, once the record has it or has kept it aside.
    virtual void store(const RecordedRun &run) = 0;
    // Sends what waits and reconnects when needed; answered by retried.
    virtual void retry() = 0;
    // Answered by nextNumber.
    virtual void readNextNumber() = 0;
    // Asks the disk afresh which runs wait there (answered by changed()), for notRecorded().
    virtual void recount() = 0;

    // Whether a board labelled label passed under the job of that SHA-256; answered by labelFound.
    // A record that cannot tell answers at once that it found none.
    virtual void findPassedLabel(const QString &label, const QString &jobSha256);

    // Runs kept aside and not in the record yet, as last told; runs set aside in this session.
    virtual int waiting() const = 0;
    virtual int setAside() const = 0;
    // Runs handed to store() and not answered yet.
    virtual int storing() const = 0;
    // At the end: the runs not in the record, those waiting and those not answered yet, each once.
    virtual int notRecorded() const = 0;
    // Waits, no longer than timeoutMs, until what was asked before is done, and tells the answers
    // before it returns (without the event loop): false when the time ran out.
    virtual bool waitForAnswers(int timeoutMs) = 0;

signals:
    void numberTaken(RecordStore::Take take, quint32 number, const RunMessage &error);
    // kept: in the record, or kept aside on the disk; false with the line why it is in neither.
    void stored(const QString &runId, bool kept, const RunMessage &error);
    void retried(bool answered);
    // error: the record could not be read (the label is then refused, to be scanned again).
    void labelFound(const QString &label, bool found, const RunMessage &error);
    void nextNumber(qint64 next);
    // A line of the record's own (a run refused and set aside).
    void notice(const RunMessage &line);
    // waiting(), setAside() or notRecorded() changed.
    void changed();
    // The provisioning list's row given with the number told next by numberTaken (just before it).
    void rowTaken(const ProvisioningRow &row);
};

#endif // STATIONRECORD_H
