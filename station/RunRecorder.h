#ifndef RUNRECORDER_H
#define RUNRECORDER_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <QVector>

#include "base/RunStep.h"
#include "programmer/PortEntry.h"
#include "programmer/RunError.h"
#include "records/RecordedRun.h"
#include "station/RunEvent.h"
#include "station/RunResult.h"

// Follows one run's events and makes the run the record keeps (a RecordedRun): when it started and
// ended (UTC, milliseconds), where (the station's host and version, the port and its adapter),
// what (the HEX files' SHA-256, the switches and the rate), each step with its start offset,
// duration and result, the overall result, for a failure the failing step with its English message
// and values, and the serial number given to the board, and when the load ran the blocks it wrote.
// Each run has an identifier of its own (run_id, a UUID), by which a database keeps a run that is
// sent twice only once.
class RunRecorder
{
public:
    // What every run of one station shares.
    struct Station
    {
        QString host;
        QString version;
        QString bootloaderPath;
        QString programPath;
        QByteArray bootloaderSha256; // hexadecimal
        QByteArray programSha256;
        quint32 options = 0;
        int speedMultiplier = 0;
        quint32 serialAddress = 0;
        QString jobName;     // the job file's, when the station runs one
        QByteArray jobSha256;
        QString operatorName; // who runs the station, when asked
        QString osUser;       // the operating system's user the station runs as
    };

    RunRecorder(const Station &station, const PortEntry &port);

    // startUtc: when the run began; offsets below are milliseconds from then.
    void start(const QDateTime &startUtc);
    void setBoardNumber(quint32 number);
    // The board's label as scanned (empty: none asked).
    void setLabel(const QString &label);
    // The job's data fields' values written into the board, kept in its record.
    void setData(const QJsonObject &values);
    // One event of the run: a step's start, progress (the load's give the blocks written), end or
    // failure; the port's own lines are not recorded.
    void follow(const RunEvent &event);
    // A failure of the station's own before the board was touched (no serial number to give).
    void refused(const RunMessage &message);
    // The end: passed when every step passed; an open step ends as interrupted when interrupted.
    void finish(RunResult result, const QDateTime &endUtc, qint64 atMs);

    RunResult result() const;
    bool hasStarted() const;
    // Lower case, without braces.
    QString runId() const;
    // The step under way or the failing one; Connect before the first.
    RunStep currentStep() const;
    // The failure's lines, or none.
    QVector<RunMessage> failureLines() const;
    // The run failed because another process holds the port.
    bool portHeld() const;

    // The run as the record keeps it.
    RecordedRun run() const;

    static const char *resultName(RunResult result);

private:
    struct Step
    {
        RunStep step = RunStep::Connect;
        qint64 startMs = 0;
        qint64 durationMs = -1; // -1 while under way
        QString result;         // "passed", "failed", "interrupted"
    };
    void stepStarted(RunStep step, qint64 atMs);
    void stepProgress(RunStep step, int done);
    void stepFinished(RunStep step, qint64 atMs);
    void stepFailed(RunStep step, const RunError &error, qint64 atMs);
    Step *openStep();
    // The implicit connect step: from the start to the first step that reports itself.
    void closeConnect(qint64 atMs, const char *result);

    Station m_station;
    PortEntry m_port;
    QUuid m_runId = QUuid::createUuid();
    QDateTime m_start;
    QDateTime m_end;
    QVector<Step> m_steps;
    bool m_connectOpen = false;
    bool m_started = false;
    RunResult m_result = RunResult::Failed;
    RunStep m_failedStep = RunStep::Connect;
    QVector<RunMessage> m_failureLines;
    bool m_portHeld = false;
    int m_blocksWritten = -1; // -1: no load
    bool m_hasBoardNumber = false;
    quint32 m_boardNumber = 0;
    QString m_label;
    QJsonObject m_data;
};

#endif // RUNRECORDER_H
