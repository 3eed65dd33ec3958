#ifndef BOARDREPORT_H
#define BOARDREPORT_H

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

// What the board served: the commands in order and the bytes that crossed the line
// each way at each line rate, as text for stderr and as JSON for --report.
class BoardReport
{
public:
    void addCommand(const QString &name);
    // Makes sure the rate has an entry (in order of first use), even with no bytes yet.
    void touchRate(int baud);
    void countHostToBoard(int baud, qint64 bytes);
    void countBoardToHost(int baud, qint64 bytes);
    // Received bytes the board's receiver had no room for (they still crossed the line).
    void countLost(qint64 bytes);
    // The host's output was held for ms before the board read command beforeCommand (1-based).
    void addOutputHold(qint64 beforeCommand, qint64 ms);
    // Read commands that had reached the board unanswered when it answered one of them (that one
    // included); the report keeps the most.
    void countReadsHeld(int reads);

    int commands() const;
    QStringList commandLog() const;
    qint64 hostToBoard(int baud) const;
    qint64 boardToHost(int baud) const;
    qint64 lostBytes() const;
    int mostReadsHeld() const;

    QJsonObject toJson() const;
    QString toText() const;
    bool writeJson(const QString &fileName, QString *error) const;

private:
    struct RateCount {
        int baud = 0;
        qint64 hostToBoard = 0;
        qint64 boardToHost = 0;
    };
    RateCount &entry(int baud);
    const RateCount *find(int baud) const;

    struct OutputHold {
        qint64 beforeCommand = 0;
        qint64 ms = 0;
    };
    QStringList m_commandLog;
    QVector<OutputHold> m_outputHolds;
    QVector<RateCount> m_rates;
    qint64 m_lostBytes = 0;
    int m_mostReadsHeld = 0;
};

#endif // BOARDREPORT_H
