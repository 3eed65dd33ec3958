/*
 * Ties a board process to an object's lifetime: the constructor starts it and blocks until its
 * link exists, and the destructor waits for its end.
 */
#include "BenchBoard.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

BenchBoard::BenchBoard(const QString &executable, const QString &link, bool paced)
    : m_link(link)
{
    QStringList arguments {QStringLiteral("--link"), link};
    if (paced)
        arguments << QStringLiteral("--pace");
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(executable, arguments);
    m_process.waitForStarted(10000);
    // Plugged in once its link is there.
    QElapsedTimer waited;
    waited.start();
    // Gives up after 10 seconds and still returns, so a constructed object does not prove that the
    // link exists.
    while (!QFileInfo::exists(link) && waited.elapsed() < 10000)
        QThread::msleep(5);
}

BenchBoard::~BenchBoard()
{
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString BenchBoard::port() const
{
    return m_link;
}
