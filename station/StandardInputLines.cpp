#include "station/StandardInputLines.h"

#include <QMetaObject>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

// What the reading thread shares with this object: the receiver, cleared when it is gone.
struct StandardInputLines::Link
{
    std::mutex mutex;
    StandardInputLines *receiver = nullptr;
};

StandardInputLines::StandardInputLines(QObject *parent)
    : QObject(parent),
      m_link(std::make_shared<Link>())
{
    m_link->receiver = this;
}

StandardInputLines::~StandardInputLines()
{
    const std::lock_guard<std::mutex> lock(m_link->mutex);
    m_link->receiver = nullptr;
}

void StandardInputLines::start()
{
    if (m_started)
        return;
    m_started = true;
    const std::shared_ptr<Link> link = m_link;
    // Posts to the receiver while it is known to be there; the signal is emitted on its thread.
    const auto tell = [link](const QByteArray &line, bool end) {
        const std::lock_guard<std::mutex> lock(link->mutex);
        StandardInputLines *receiver = link->receiver;
        if (!receiver)
            return false;
        QMetaObject::invokeMethod(
            receiver,
            [receiver, line, end] {
                if (end)
                    emit receiver->ended();
                else
                    emit receiver->lineRead(QString::fromLocal8Bit(line));
            },
            Qt::QueuedConnection);
        return true;
    };
    std::thread([tell] {
        QByteArray line;
        for (;;) {
            const int c = std::fgetc(stdin);
            if (c == EOF) {
                if (!line.isEmpty() && !tell(line, false))
                    return;
                tell(QByteArray(), true);
                return;
            }
            if (c != '\n') {
                line.append(char(c));
                continue;
            }
            if (line.endsWith('\r'))
                line.chop(1);
            if (!tell(line, false))
                return;
            line.clear();
        }
    }).detach();
}
