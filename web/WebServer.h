#ifndef WEBSERVER_H
#define WEBSERVER_H

#include <QByteArray>
#include <QScopedPointer>
#include <QString>

#include "web/ServeSettings.h"

// The line's live page and its API over HTTP (cpp-httplib; HTTPS with a certificate and key): the
// page and its script and style (compiled in), /api/v1/summary, /runs, /stations, /shift and the
// change events (/api/v1/events, server-sent). Requests are served by a pool of Threads threads,
// each request's reads and writes bounded by IoTimeoutS, its line, headers and body by the
// library's limits; the events hold at most EventClients of those threads at once. The record is
// only read (RecordDesk), its changes seen by a ChangeWatcher. A listener beyond the loopback
// needs TLS and a token (Authorization: Bearer, or the cookie the page's ?token= sets). The
// object is made and started on one thread (the command's); the server runs on its own.
class WebServer
{
public:
    explicit WebServer(const ServeSettings &settings);
    ~WebServer();

    // Checks the settings, reads the token, binds and starts serving; false with one line.
    bool start(QString *error);
    // The address as a client reaches it: "http://127.0.0.1:8080/".
    QString url() const;
    void stop();

    // Whether an address is the loopback's (127.0.0.0/8, ::1, localhost).
    static bool isLoopback(const QString &address);
    // The two texts are equal, compared in a time that depends on their lengths only.
    static bool sameSecret(const QByteArray &a, const QByteArray &b);
    // The page's language: ?lang= when it is en or ru, else the first of Accept-Language's that is.
    static QString language(const QString &lang, const QString &acceptLanguage);
    // Whether a request target's percent signs each lead two hexadecimal digits and what they
    // decode to is UTF-8.
    static bool wellEncoded(const QByteArray &target);

    static constexpr int Threads = 64;
    static constexpr int EventClients = 32;
    static constexpr int IoTimeoutS = 5;
    // A request's line and headers must have come within this of the connection taken (or of the
    // answer before on the same connection), else 408.
    static constexpr qint64 RequestTimeoutMs = 10000;
    static constexpr int EventKeepAliveMs = 15000;

private:
    struct Private;
    QScopedPointer<Private> d;
};

#endif // WEBSERVER_H
