#ifndef RECORDEDRUN_H
#define RECORDEDRUN_H

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

// One run as a record holds it, whichever kind the record is (a JSON Lines file or a database):
// the fields of the station's JSON line, read back. Numbers a run may lack are -1.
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
    QString bootloaderPath;
    QString bootloaderSha256;
    QString programPath;
    QString programSha256;
    QStringList switches;
    int speed = 0;
    int baud = 0;
    QString result; // passed, failed, port-held, interrupted
    QString failureStep;
    QString failureMessage;
    QJsonArray failureValues;
    qint64 blocksWritten = -1;
    QVector<Step> steps;
    // The line the run was read from, when it came from a JSON Lines file: written back as it is.
    QJsonObject line;

    bool passed() const;
    // From start to end, in milliseconds.
    qint64 durationMs() const;

    // A station's JSON line as an object. False with the reason when a field a run cannot do
    // without (start, end, host, result) is missing or wrong. A line without "run_id" (written
    // before runs had one) gets the id derivedRunId makes.
    static bool fromJson(const QJsonObject &json, RecordedRun *run, QString *error);
    // The run as the station writes it, "run_id" included.
    QJsonObject toJson() const;

    // The id of a run recorded without one: a name-based UUID (version 5) of the host, the port,
    // the start and the end, so that importing the same line twice gives the same id.
    static QString derivedRunId(const QString &host, const QString &portName, const QString &start,
                                const QString &end);
    // The record's time text: UTC with milliseconds, as the station writes it.
    static QString timeText(const QDateTime &time);
    // "0x10c4" as the record writes a USB identifier; -1 for a text that is not one.
    static int identifierValue(const QString &text);
    static QString identifierText(int identifier);
};

#endif // RECORDEDRUN_H
