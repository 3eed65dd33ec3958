/*
 * Runs a private Xvfb for a test and takes pictures of its screen with ImageMagick's tools.
 * start() has to succeed first: it learns the display number through a pipe and stores it, and
 * screenshot() hands it to its child process as DISPLAY. screenshotShowing() repeats screenshot()
 * until the picture is usable, and the destructor ends the server.
 */
#include "support/XServer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include <poll.h>
#include <unistd.h>

XServer::~XServer()
{
    // terminate() comes first so that the server can remove its lock file and socket; kill()
    // follows only after ten seconds without an exit.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
}

bool XServer::start(const QString &screen)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    m_process.setProgram(QStringLiteral("Xvfb"));
    m_process.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                            QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child inherits the pipe's write end. The parent's copy is closed right after, or read()
    // would never see the end of file if the server died.
    m_process.start();
    ::close(fds[1]);
    bool started = m_process.waitForStarted(10000);
    // The server writes its display number and a line feed once it takes connections.
    QByteArray number;
    while (started) {
        struct pollfd wait {fds[0], POLLIN, 0};
        if (::poll(&wait, 1, 20000) <= 0)
            break;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    // Empty after a failed launch, 20 silent seconds or an early exit. The bytes '1', '2' and a
    // line feed give ":12".
    if (number.isEmpty())
        return false;
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    return true;
}

QString XServer::display() const
{
    return m_display;
}

bool XServer::screenshot(const QString &path, int timeoutMs) const
{
    QProcess import;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    import.setProcessEnvironment(environment);
    import.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    if (!import.waitForFinished(timeoutMs)) {
        import.kill();
        import.waitForFinished(5000);
        return false;
    }
    // After a crash the exit code means nothing, so the exit status is tested as well.
    return import.exitStatus() == QProcess::NormalExit && import.exitCode() == 0 && QFileInfo(path).size() > 0;
}

bool XServer::screenshotShowing(const QString &path, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    QByteArray previous;
    for (;;) {
        if (screenshot(path)) {
            // The number of colours, and a digest of the pixels alone (the file holds its time too).
            QProcess identify;
            identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%k %#"), path});
            const QByteArray seen = identify.waitForFinished(20000) && identify.exitCode() == 0
                                        ? identify.readAllStandardOutput().trimmed()
                                        : QByteArray();
            // The colour count leads: "57 ab12" gives 57. A failed identify leaves an empty text,
            // which counts as 0 and cannot pass even when it equals the previous one.
            if (seen.split(' ').value(0).toInt() > 1 && seen == previous)
                return true;
            previous = seen;
        }
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(200);
    }
}
