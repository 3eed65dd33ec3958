/*
 * Collects counters while the board serves a host and renders them at the end as text or JSON.
 * Byte counts are kept per line rate in a small list searched by baud; counting adds a missing
 * rate, while the getters only look. Both renderings walk the same lists, so rates and output
 * holds appear in the order they were first recorded. The command log appears in full only in the
 * JSON; the text gives just its length.
 */
#include "board/BoardReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

void BoardReport::addCommand(const QString &name)
{
    m_commandLog.append(name);
}

void BoardReport::touchRate(int baud)
{
    // Called for its side effect alone: the entry is created with zero counts if the rate is new.
    entry(baud);
}

void BoardReport::countHostToBoard(int baud, qint64 bytes)
{
    entry(baud).hostToBoard += bytes;
}

void BoardReport::countBoardToHost(int baud, qint64 bytes)
{
    entry(baud).boardToHost += bytes;
}

void BoardReport::countLost(qint64 bytes)
{
    m_lostBytes += bytes;
}

qint64 BoardReport::lostBytes() const
{
    return m_lostBytes;
}

void BoardReport::countReadsHeld(int reads)
{
    // Keeps a running maximum: 3, 8, then 2 leaves 8.
    m_mostReadsHeld = qMax(m_mostReadsHeld, reads);
}

int BoardReport::mostReadsHeld() const
{
    return m_mostReadsHeld;
}

int BoardReport::commands() const
{
    // Derived from the log, so the count and the logged names cannot disagree.
    return m_commandLog.size();
}

QStringList BoardReport::commandLog() const
{
    return m_commandLog;
}

qint64 BoardReport::hostToBoard(int baud) const
{
    // Uses find, not entry, so that asking about an unused rate gives 0 without adding a row to
    // the report.
    const RateCount *count = find(baud);
    return count ? count->hostToBoard : 0;
}

qint64 BoardReport::boardToHost(int baud) const
{
    const RateCount *count = find(baud);
    return count ? count->boardToHost : 0;
}

// The reference points into m_rates, and a later append may move the elements. Use it at once, as
// the counting methods do, and do not keep it across another call.
BoardReport::RateCount &BoardReport::entry(int baud)
{
    for (RateCount &count : m_rates) {
        if (count.baud == baud)
            return count;
    }
    RateCount count;
    count.baud = baud;
    m_rates.append(count);
    return m_rates.last();
}

const BoardReport::RateCount *BoardReport::find(int baud) const
{
    for (const RateCount &count : m_rates) {
        if (count.baud == baud)
            return &count;
    }
    // Null means the rate was not recorded; callers must test for it.
    return nullptr;
}

void BoardReport::addOutputHold(qint64 beforeCommand, qint64 ms)
{
    m_outputHolds.append({beforeCommand, ms});
}

// The key names are an interface: the bench looks up commands, rates, baud, hostToBoard and
// boardToHost by name, and a renamed key would read there as zero or empty, without an error.
QJsonObject BoardReport::toJson() const
{
    QJsonArray rates;
    for (const RateCount &count : m_rates) {
        QJsonObject rate;
        rate.insert(QStringLiteral("baud"), count.baud);
        // JSON numbers are handled as doubles, which hold whole byte counts exactly up to 2^53.
        rate.insert(QStringLiteral("hostToBoard"), double(count.hostToBoard));
        rate.insert(QStringLiteral("boardToHost"), double(count.boardToHost));
        rates.append(rate);
    }
    QJsonObject report;
    report.insert(QStringLiteral("commands"), commands());
    report.insert(QStringLiteral("rates"), rates);
    report.insert(QStringLiteral("lostBytes"), double(m_lostBytes));
    report.insert(QStringLiteral("mostReadsHeld"), m_mostReadsHeld);
    report.insert(QStringLiteral("commandLog"), QJsonArray::fromStringList(m_commandLog));
    QJsonArray holds;
    for (const OutputHold &hold : m_outputHolds) {
        QJsonObject entry;
        entry.insert(QStringLiteral("beforeCommand"), double(hold.beforeCommand));
        entry.insert(QStringLiteral("ms"), double(hold.ms));
        holds.append(entry);
    }
    // Inserted even when no hold occurred, so a reader finds an empty array instead of a missing
    // key.
    report.insert(QStringLiteral("outputHolds"), holds);
    return report;
}

QString BoardReport::toText() const
{
    QString text = QStringLiteral("velkora-board: %1 commands served\n").arg(commands());
    for (const RateCount &count : m_rates) {
        text += QStringLiteral("velkora-board: at %1 baud: %2 bytes host to board, %3 bytes board to host\n")
                    .arg(count.baud)
                    .arg(count.hostToBoard)
                    .arg(count.boardToHost);
    }
    text += QStringLiteral("velkora-board: %1 received bytes lost to a full receiver\n").arg(m_lostBytes);
    text += QStringLiteral("velkora-board: at most %1 read command(s) held unanswered at once\n").arg(m_mostReadsHeld);
    for (const OutputHold &hold : m_outputHolds) {
        text += QStringLiteral("velkora-board: the host's output held %1 ms before command %2\n")
                    .arg(hold.ms)
                    .arg(hold.beforeCommand);
    }
    return text;
}

bool BoardReport::writeJson(const QString &fileName, QString *error) const
{
    QSaveFile file(fileName);
    const QByteArray json = QJsonDocument(toJson()).toJson();
    // The steps run in order and stop at the first failure. Only commit puts the file in place, so
    // a reader of the report does not meet a half-written one.
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
        *error = QStringLiteral("cannot write report %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}
