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
    // A picture of a screen that shows something (more than one colour: a window drawn on the empty
    // screen) and has settled (the same pixels as the picture 200 ms before), taken again every
    // 200 ms until then; false when none is within timeoutMs.
    bool screenshotShowing(const QString &path, int timeoutMs) const;

private:
    QProcess m_process;
    QString m_display;
};

#endif // XSERVER_H
