#ifndef RECORDEDRUN_H
#define RECORDEDRUN_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

// One run as the record keeps it, whichever kind the record is (a JSON Lines file, a spool line, a
// database row): the station builds it from the run's events, the stores keep it, velkora-records
// reads it back. Its JSON form (the station's line) is written and read here only: the keys, the
// UTC time text, the USB identifiers' and the serial address's texts. Numbers a run may lack are -1.
class RecordedRun
{
public:
    struct Step
    {
        QString step;
        qint64 startMs = 0;
        qint64 durationMs = 0;
        QString result;
    };

    QString runId; // lower case, without braces
    QDateTime startedAt; // UTC
    QDateTime endedAt;
    QString host;
    QString version;
    QString portName;
    QString portLocation;
    int usbVendorId = -1;
    int usbProductId = -1;
    QString adapterSerial;
    qint64 boardSerial = -1;
    qint64 serialAddress = -1;
    QString series; // a database's: the series the board's number came from; empty otherwise
    QString bootloaderPath;
    QString bootloaderSha256;
    QString programPath;
    QString programSha256;
    QStringList switches;
    // The job file the station ran, when it ran one: its name and its own SHA-256. A run without
    // a job writes no "job" key.
    QString jobName;
    QString jobSha256;
    // The board's label as scanned (empty: none asked), who ran the station (a badge or name given
    // at the start of the shift; empty: none asked) and the operating system's user.
    QString label;
    QString operatorName;
    QString osUser;
    qint64 speed = 0;
    qint64 baud = 0;
    // passed, failed, port-held, interrupted; read back from a database, unfinished: a run whose
    // number was taken and whose end never came (the station ended on the way), without an end.
    QString result;
    QString failureStep;
    QString failureMessage;
    QJsonArray failureValues;
    qint64 blocksWritten = -1;
    QVector<Step> steps;
    // The job's data fields written into the board, by name (a line without them has no "data").
    QJsonObject data;

    bool passed() const;
    bool unfinished() const;
    // Stopped before its end: by the operator, by the station's end ("interrupted"), or never
    // ended ("unfinished"). Such a run says nothing of the board.
    bool interrupted() const;
    // From start to end, in milliseconds.
    qint64 durationMs() const;

    // A station's JSON line as an object, field by field, so that toJson gives the line back. False
    // with the reason when a field a run cannot do without (start, end, host, result) is missing or
    // wrong. A line without a "run_id" (written before runs had one) leaves runId empty.
    static bool fromJson(const QJsonObject &json, RecordedRun *run, QString *error);
    // The same for a line of the record (without its line feed): "not JSON (...)" or "not a JSON
    // object" besides.
    static bool fromLine(const QByteArray &line, RecordedRun *run, QString *error);
    // The run as the station writes it: "run_id" included when the run has one.
    QJsonObject toJson() const;
    // The compact JSON text of toJson, without a line feed: the record's line.
    QByteArray toLine() const;

    // The "run_id" a line gives, as the text it is, or empty (not JSON, not a run's line).
    static QString lineRunId(const QByteArray &line);
    // The id of a line recorded without one: a name-based UUID (version 5) of its host, its port's
    // name and its start and end texts, so that importing the same line twice gives the same id.
    static QString derivedRunId(const QByteArray &line);
    // The record's time text: UTC with milliseconds, as the station writes it.
    static QString timeText(const QDateTime &time);
    // "0x10c4" as the record writes a USB identifier; -1 for a text that is not one.
    static int identifierValue(const QString &text);
    static QString identifierText(int identifier);
    // "0x0801FFFC" as the record writes a flash address.
    static QString addressText(quint32 address);
};

#endif // RECORDEDRUN_H
