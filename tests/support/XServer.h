#ifndef XSERVER_H
#define XSERVER_H

#include <QProcess>
#include <QString>

// An X server of a test's own (Xvfb), on the display number the server picks (-displayfd), so that
// tests running at once never meet. Ended with the object.
class XServer
{
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Returns once the server takes connections; false when it does not start.
    bool start(const QString &screen = QStringLiteral("1280x800x24"));
    // ":N"
    QString display() const;
    // The whole screen as a picture (ImageMagick's import); false when it could not be taken.
    bool screenshot(const QString &path, int timeoutMs = 20000) const;

private:
    QProcess m_process;
    QString m_display;
};

#endif // XSERVER_H
