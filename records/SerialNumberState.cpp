/*
 * Hands out serial numbers from a small JSON file that holds the next one to give. Opening and
 * peeking only read the file, while taking a number reads it again under the lock and replaces it
 * before handing the number out. All three go through the same read, which applies the first
 * number as a floor and refuses a spent range.
 */
#include "records/SerialNumberState.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

#include "system/StationSystem.h"

bool SerialNumberState::parse(const QByteArray &content, qint64 *next)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue value = document.object().value(QStringLiteral("next"));
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // Exhausted itself is accepted, because that is what the file holds once 4294967295 has been
    // given. A double holds whole numbers of this size exactly, so the floor test reliably turns
    // away fractions such as 12.5.
    if (number < 0 || number > double(Exhausted) || std::floor(number) != number)
        return false;
    *next = qint64(number);
    return true;
}

QByteArray SerialNumberState::format(qint64 next)
{
    return QByteArrayLiteral("{\"next\": ") + QByteArray::number(next) + QByteArrayLiteral("}\n");
}

namespace {

// The system's own text, the same in either language.
RunMessage systemReason(const QString &text)
{
    return RunMessage(text, text);
}

} // namespace

RunMessage SerialNumberState::refusal(const RunMessage &reason) const
{
    return RunMessage(QStringLiteral("The serial-number state file \"%1\" is refused: %2.").arg(m_path, reason.text(true)),
                      QStringLiteral("Файл состояния серийных номеров \"%1\" отвергнут: %2.").arg(m_path, reason.text(false)));
}

bool SerialNumberState::readNext(qint64 *next, RunMessage *error) const
{
    *next = m_first;
    QFile file(m_path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = refusal(systemReason(file.errorString()));
        return false;
    }
    const QByteArray content = file.readAll();
    // Empty: nothing was ever committed to it.
    if (!content.isEmpty() && !parse(content, next)) {
        *error = refusal(RunMessage("it does not hold {\"next\": N}, N from 0 to 4294967296",
                                    "он не содержит {\"next\": N}, N от 0 до 4294967296"));
        return false;
    }
    *next = qMax<qint64>(*next, m_first);
    // Checked after the floor is applied, so a number that passes fits in 32 bits and take() can
    // narrow it without loss.
    if (*next >= Exhausted) {
        *error = refusal(RunMessage("every 32-bit number has been given", "все 32-битные номера уже выданы"));
        return false;
    }
    return true;
}

bool SerialNumberState::open(const QString &path, const QString &lockPath, quint32 first, RunMessage *error)
{
    m_path = path;
    m_lockPath = lockPath;
    m_first = first;
    // The number is dropped, as another station may take it before this one does; only the check
    // matters here.
    qint64 next = 0;
    return readNext(&next, error);
}

QString SerialNumberState::path() const
{
    return m_path;
}

QString SerialNumberState::besideRecord(const QString &recordPath)
{
    return recordPath + QStringLiteral(".serial");
}

bool SerialNumberState::peekNext(const QString &path, quint32 first, qint64 *next, RunMessage *error)
{
    // This temporary state has no lock path, so it can serve readNext() but not take().
    SerialNumberState state;
    state.m_path = path;
    state.m_first = first;
    return state.readNext(next, error);
}

bool SerialNumberState::take(quint32 *number, RunMessage *error)
{
    QFile lock;
    // The lock is on a file other than the state, since the state is replaced at each take and a
    // lock held on the old file would not keep out a station that opens the new one.
    if (!StationSystem::openFile(lock, m_lockPath, QIODevice::ReadOnly) || !StationSystem::lockFile(lock)) {
        *error = refusal(systemReason(lock.errorString()));
        return false;
    }
    qint64 next = 0;
    bool taken = readNext(&next, error);
    QString reason;
    // From a file at 5003 this writes 5004, and 5003 is handed out only if the write succeeds.
    // Reading and writing under one lock keeps two stations from both seeing 5003.
    if (taken && !StationSystem::replaceFile(m_path, format(next + 1), &reason)) {
        *error = refusal(systemReason(reason));
        taken = false;
    }
    StationSystem::unlockFile(lock);
    if (taken)
        *number = quint32(next);
    return taken;
}
