/*
 * Serves the page and a read-only JSON API from a cpp-httplib server on its own thread, with a
 * pool of workers. start() checks the settings, loads the token, tries the record once, installs
 * the routes and binds, then starts the watcher and the listening thread. A request first passes
 * the pre-routing handler, which refuses late, malformed or unauthorised ones, before page(),
 * answer() or events() fills the response. An open event stream keeps its worker until the client
 * goes or the watcher stops, which is why stopping has an order.
 */
#include "web/WebServer.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

#include <httplib.h>

#include "web/ApiQuery.h"
#include "web/ChangeWatcher.h"
#include "web/RecordDesk.h"

namespace {

const char *const TokenCookie = "velkora_token";
// Nothing from elsewhere, no inline script or style, no frames.
const char *const SecurityPolicy = "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
                                   "form-action 'self'";

std::string text(const QString &value)
{
    return value.toStdString();
}

QString qtext(const std::string &value)
{
    return QString::fromStdString(value);
}

void sendError(httplib::Response &res, int status, const QString &message)
{
    QJsonObject json;
    json.insert(QStringLiteral("error"), message);
    res.status = status;
    res.set_content(QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString() + "\n", "application/json");
}

QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/web/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The prefix includes the equals sign, so a cookie named velkora_token2 does not match
// velkora_token. The first match wins; none gives a null string, which authorized() takes as no
// cookie.
QString cookieValue(const std::string &header, const char *name)
{
    for (const QString &part : qtext(header).split(QLatin1Char(';'))) {
        const QString item = part.trimmed();
        const QString prefix = QLatin1String(name) + QLatin1Char('=');
        if (item.startsWith(prefix))
            return item.mid(prefix.size());
    }
    return QString();
}

// When the thread serving a connection began waiting for its present request: when it took the
// connection, then after each answer. Each of the pool's threads has its own.
thread_local qint64 requestWaitSince = 0;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The library's thread pool, each connection's wait for its request timed.
class TimedPool : public httplib::TaskQueue
{
public:
    explicit TimedPool(size_t threads) : m_pool(threads) {}
    void enqueue(std::function<void()> work) override
    {
        // The stamp is set inside the job because requestWaitSince is thread-local: set in
        // enqueue() itself, it would land on the accepting thread. Time spent queued for a free
        // worker therefore does not count towards RequestTimeoutMs.
        m_pool.enqueue([work] {
            requestWaitSince = nowMs();
            work();
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    httplib::ThreadPool m_pool;
};

} // namespace

struct WebServer::Private
{
    explicit Private(const ServeSettings &settings) : settings(settings), desk(settings.record), watcher(&desk) {}

    bool authorized(const httplib::Request &req) const;
    void routes();
    void answer(RecordDesk::Question question, int defaultWindowHours, const httplib::Request &req,
                httplib::Response &res);
    void events(const httplib::Request &req, httplib::Response &res);
    void page(const httplib::Request &req, httplib::Response &res);

    // Members are built in this order and destroyed in reverse. The watcher is given a pointer to
    // desk, so desk must stay declared before it.
    ServeSettings settings;
    RecordDesk desk;
    ChangeWatcher watcher;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    QByteArray token;
    int port = 0;
    bool tls = false;
    std::atomic<int> eventClients {0};
};

bool WebServer::Private::authorized(const httplib::Request &req) const
{
    // Without a token everyone is let in; start() accepts that only on a loopback address.
    if (token.isEmpty())
        return true;
    const QString authorization = qtext(req.get_header_value("Authorization"));
    if (authorization.startsWith(QLatin1String("Bearer ")) && sameSecret(authorization.mid(7).trimmed().toUtf8(), token))
        return true;
    const QString cookie = cookieValue(req.get_header_value("Cookie"), TokenCookie);
    return !cookie.isEmpty() && sameSecret(cookie.toUtf8(), token);
}

void WebServer::Private::answer(RecordDesk::Question question, int defaultWindowHours, const httplib::Request &req,
                                httplib::Response &res)
{
    // A parameter given twice keeps its last value, since insert() replaces the earlier one.
    QMap<QString, QString> parameters;
    for (const auto &entry : req.params)
        parameters.insert(qtext(entry.first), qtext(entry.second));
    ApiQuery query;
    QString error;
    if (!ApiQuery::parse(parameters, &query, &error, defaultWindowHours)) {
        sendError(res, 400, error);
        return;
    }
    QByteArray json;
    switch (desk.answer(question, query, &json, &error)) {
    case RecordDesk::Status::Done:
        res.set_header("Cache-Control", "no-store");
        res.set_content(json.toStdString(), "application/json");
        return;
    case RecordDesk::Status::Busy:
        res.set_header("Retry-After", "2");
        sendError(res, 503, error);
        return;
    case RecordDesk::Status::Failed:
        sendError(res, 502, error);
        return;
    }
}

void WebServer::Private::events(const httplib::Request &, httplib::Response &res)
{
    // Counting and reading are one atomic step, so two clients arriving together cannot both take
    // the last place. The 33rd has its count undone and gets a 503, which leaves 32 of the 64
    // workers for ordinary requests. For an accepted stream the release callback at the end lowers
    // the count.
    if (++eventClients > EventClients) {
        --eventClients;
        res.set_header("Retry-After", "5");
        sendError(res, 503, QStringLiteral("too many event streams"));
        return;
    }
    // Shared because the provider outlives this call: the library keeps it in a std::function and
    // calls it again for each chunk, and each call must see the last generation sent.
    auto seen = std::make_shared<quint64>(0);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [this, seen](size_t, httplib::DataSink &sink) {
        if (watcher.stopped())
            return false;
        std::string chunk;
        if (*seen == 0) {
            // At once, so that a client knows it is listening; then on each change.
            *seen = watcher.generation();
            chunk = "retry: 1000\nevent: hello\ndata: " + std::to_string(*seen) + "\n\n";
        } else {
            // Holds the worker until a change or until 15 seconds pass. On a timeout a line
            // starting with a colon goes out; event-stream clients ignore it, but the write lets a
            // closed connection be noticed and its place freed.
            const quint64 now = watcher.waitForChange(*seen, EventKeepAliveMs);
            // stop() may have come during the wait; returning false ends the stream and frees the
            // worker that the server's shutdown waits for.
            if (watcher.stopped())
                return false;
            if (now != *seen) {
                *seen = now;
                chunk = "event: change\ndata: " + std::to_string(now) + "\n\n";
            } else {
                chunk = ": still here\n\n";
            }
        }
        return sink.is_writable() && sink.write(chunk.data(), chunk.size());
    }, [this](bool) { --eventClients; });
}

void WebServer::Private::page(const httplib::Request &req, httplib::Response &res)
{
    // This branch compares the token itself, as the pre-routing handler lets / with ?token=
    // through. When the server has no token, any value given here is answered with 401.
    if (req.has_param("token")) {
        // The page's address with the token once: kept as a cookie the browser sends back.
        if (!sameSecret(QByteArray::fromStdString(req.get_param_value("token")), token) || token.isEmpty()) {
            sendError(res, 401, QStringLiteral("wrong token"));
            return;
        }
        res.set_header("Set-Cookie", std::string(TokenCookie) + "=" + token.toStdString()
                                         + "; Path=/; HttpOnly; Secure; SameSite=Strict");
        // 303 makes the browser load / afresh, so the token leaves the address bar and the cookie
        // carries it from then on.
        res.set_redirect("/", 303);
        return;
    }
    const QString lang = language(qtext(req.get_param_value("lang")), qtext(req.get_header_value("Accept-Language")));
    QByteArray html = resource(QStringLiteral("index.html"));
    // index.html must hold this tag exactly as written, or the replacement silently does nothing.
    // lang goes in unescaped, which relies on language() returning only en or ru.
    html.replace("<html lang=\"en\">", "<html lang=\"" + lang.toUtf8() + "\">");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Vary", "Accept-Language");
    res.set_content(html.toStdString(), "text/html; charset=utf-8");
}

void WebServer::Private::routes()
{
    httplib::Server &s = *server;
    s.set_read_timeout(IoTimeoutS, 0);
    s.set_write_timeout(IoTimeoutS, 0);
    s.set_keep_alive_timeout(IoTimeoutS);
    s.set_keep_alive_max_count(100);
    s.set_payload_max_length(64 * 1024);
    // Small answers go out at once, not after the peer's delayed acknowledgement.
    s.set_tcp_nodelay(true);
    s.new_task_queue = [] { return new TimedPool(Threads); };
    // The next request's wait begins once an answer has gone.
    s.set_logger([](const httplib::Request &, const httplib::Response &) { requestWaitSince = nowMs(); });

    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        // A request that came a byte at a time over more than the bound is not served.
        if (nowMs() - requestWaitSince > RequestTimeoutMs) {
            res.set_header("Connection", "close");
            sendError(res, 408, QStringLiteral("the request took too long to arrive"));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!wellEncoded(QByteArray::fromStdString(req.target))) {
            sendError(res, 400, QStringLiteral("bad percent-encoding"));
            return httplib::Server::HandlerResponse::Handled;
        }
        const QString path = qtext(req.path);
        // Matches a whole segment of one or two dots, or a backslash anywhere: /a/../b is refused,
        // /a..b is not. The path is already decoded here, so /%2e%2e/ is caught as well.
        static const QRegularExpression parent(QStringLiteral("(^|/)\\.\\.?(/|$)|\\\\"));
        if (!path.startsWith(QLatin1Char('/')) || parent.match(path).hasMatch() || path.contains(QChar(0))) {
            sendError(res, 400, QStringLiteral("bad path"));
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            sendError(res, 405, QStringLiteral("only GET"));
            return httplib::Server::HandlerResponse::Handled;
        }
        // A first visit from a browser has neither the header nor the cookie yet, so this one form
        // goes on to page() unauthorised.
        const bool tokenOnce = req.path == "/" && req.has_param("token");
        if (!tokenOnce && !authorized(req)) {
            res.set_header("WWW-Authenticate", "Bearer");
            sendError(res, 401, QStringLiteral("a token is needed"));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Runs for refusals and errors too, just before the headers are written, so no handler has to
    // set these itself.
    s.set_post_routing_handler([this](const httplib::Request &, httplib::Response &res) {
        res.set_header("Content-Security-Policy", SecurityPolicy);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
        if (tls)
            res.set_header("Strict-Transport-Security", "max-age=31536000");
    });
    // Called for statuses from 400 up. Answers from sendError() already have a body and are kept;
    // an error the library made itself, such as an unknown path, becomes JSON with the text HTTP
    // 404.
    s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            sendError(res, res.status, QStringLiteral("HTTP %1").arg(res.status));
    });

    s.Get("/", [this](const httplib::Request &req, httplib::Response &res) { page(req, res); });
    s.Get("/page.js", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(resource(QStringLiteral("page.js")).toStdString(), "text/javascript; charset=utf-8");
    });
    s.Get("/page.css", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(resource(QStringLiteral("page.css")).toStdString(), "text/css; charset=utf-8");
    });
    s.Get("/api/v1/summary", [this](const httplib::Request &req, httplib::Response &res) {
        answer(RecordDesk::Question::Summary, 0, req, res);
    });
    s.Get("/api/v1/runs", [this](const httplib::Request &req, httplib::Response &res) {
        answer(RecordDesk::Question::Runs, 0, req, res);
    });
    s.Get("/api/v1/stations", [this](const httplib::Request &req, httplib::Response &res) {
        answer(RecordDesk::Question::Stations, 0, req, res);
    });
    s.Get("/api/v1/shift", [this](const httplib::Request &req, httplib::Response &res) {
        answer(RecordDesk::Question::Shift, 12, req, res);
    });
    s.Get("/api/v1/events", [this](const httplib::Request &req, httplib::Response &res) { events(req, res); });
}

WebServer::WebServer(const ServeSettings &settings) : d(new Private(settings))
{
    // Registers the compiled-in files that resource() reads; linked in from a static library, they
    // would not register themselves.
    Q_INIT_RESOURCE(web);
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(QString *error)
{
    const ServeSettings &settings = d->settings;
    // One path alone already counts as secured, so the next check refuses it instead of falling
    // back to plain HTTP.
    const bool secured = !settings.certificatePath.isEmpty() || !settings.keyPath.isEmpty();
    if (secured && (settings.certificatePath.isEmpty() || settings.keyPath.isEmpty())) {
        *error = QStringLiteral("serve: --cert and --key go together");
        return false;
    }
    if (!isLoopback(settings.address) && (!secured || settings.tokenPath.isEmpty())) {
        *error = QStringLiteral("serve: listening on %1 needs --cert FILE --key FILE and --token-file FILE "
                                "(only 127.0.0.1 goes without)").arg(settings.address);
        return false;
    }
    if (!settings.tokenPath.isEmpty()) {
        QFile file(settings.tokenPath);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("serve: %1: %2").arg(settings.tokenPath, file.errorString());
            return false;
        }
        // Trimmed so that a line end in the file is not part of the token: 16 characters and a
        // newline are read as 17 bytes and pass as 16. At most 4096 bytes are read.
        d->token = file.read(4096).trimmed();
        if (d->token.size() < 16) {
            *error = QStringLiteral("serve: %1: the token must be 16 characters at least").arg(settings.tokenPath);
            return false;
        }
    }
    if (secured) {
        // Opened only to name the file that cannot be read; is_valid() tells no more than that the
        // pair does not work.
        for (const QString &path : {settings.certificatePath, settings.keyPath}) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("serve: %1: %2").arg(path, file.errorString());
                return false;
            }
        }
        auto server = std::make_unique<httplib::SSLServer>(settings.certificatePath.toLocal8Bit().constData(),
                                                           settings.keyPath.toLocal8Bit().constData());
        if (!server->is_valid()) {
            *error = QStringLiteral("serve: %1 and %2 are not a certificate and its key (PEM)")
                         .arg(settings.certificatePath, settings.keyPath);
            return false;
        }
        d->server = std::move(server);
        d->tls = true;
    } else {
        d->server = std::make_unique<httplib::Server>();
    }
    // The record must answer before the server opens.
    QByteArray probe;
    if (d->desk.answer(RecordDesk::Question::Stations, ApiQuery(), &probe, error) != RecordDesk::Status::Done)
        return false;
    d->routes();
    const std::string host = text(settings.address);
    // Port 0 lets the system choose, and the number it chose is kept for url(). Binding happens
    // here, not on the server's thread, so that a port in use is reported to the caller.
    if (settings.port == 0) {
        d->port = d->server->bind_to_any_port(host);
    } else {
        d->port = d->server->bind_to_port(host, settings.port) ? settings.port : -1;
    }
    if (d->port <= 0) {
        *error = QStringLiteral("serve: cannot listen on %1:%2").arg(settings.address, QString::number(settings.port));
        return false;
    }
    d->watcher.start();
    d->thread = std::thread([this] { d->server->listen_after_bind(); });
    return true;
}

QString WebServer::url() const
{
    // An IPv6 address needs brackets to keep its colons apart from the one before the port: ::1
    // becomes [::1].
    const QString host = d->settings.address.contains(QLatin1Char(':')) ? QLatin1Char('[') + d->settings.address + QLatin1Char(']')
                                                                        : d->settings.address;
    return QStringLiteral("%1://%2:%3/").arg(d->tls ? QStringLiteral("https") : QStringLiteral("http"), host,
                                              QString::number(d->port));
}

void WebServer::stop()
{
    // The watcher goes first: event streams end once it is stopped, and the server's thread
    // returns only after its pool has joined the workers. The checks below allow for a start()
    // that failed early and for a second call, as when the destructor follows an explicit stop().
    d->watcher.stop();
    if (d->server)
        d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
}

bool WebServer::isLoopback(const QString &address)
{
    static const QRegularExpression v4(QStringLiteral("^127\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = v4.match(address);
    if (match.hasMatch()) {
        for (int i = 1; i <= 3; ++i) {
            if (match.captured(i).toInt() > 255)
                return false;
        }
        return true;
    }
    return address == QLatin1String("::1") || address == QLatin1String("localhost");
}

bool WebServer::sameSecret(const QByteArray &a, const QByteArray &b)
{
    // Every byte of the longer one is looked at whatever the others hold.
    const int size = qMax(a.size(), b.size());
    // The lengths go in first because the shorter text is padded with zeros below: without them, a
    // text and the same text plus a zero byte would compare equal. For lengths 1 and 2 this starts
    // at 3.
    unsigned difference = unsigned(a.size() ^ b.size());
    for (int i = 0; i < size; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a.at(i)) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b.at(i)) : 0;
        difference |= unsigned(x ^ y);
    }
    // Two empty texts do not count as equal, so an unset token is not matched by an empty one.
    return difference == 0 && size > 0;
}

QString WebServer::language(const QString &lang, const QString &acceptLanguage)
{
    const QStringList known {QStringLiteral("en"), QStringLiteral("ru")};
    if (known.contains(lang))
        return lang;
    // In the order given; weights are rarely other than falling.
    for (const QString &part : acceptLanguage.split(QLatin1Char(','))) {
        // Takes ru-RU;q=0.9 to ru: the weight is cut off first, then the region.
        const QString code = part.section(QLatin1Char(';'), 0, 0).trimmed().section(QLatin1Char('-'), 0, 0).toLower();
        if (known.contains(code))
            return code;
    }
    return known.first();
}

bool WebServer::wellEncoded(const QByteArray &target)
{
    QByteArray decoded;
    for (int i = 0; i < target.size(); ++i) {
        const char c = target.at(i);
        if (c != '%') {
            decoded += c == '+' ? ' ' : c;
            continue;
        }
        // Both digits must lie within the target: in /%4 the sign is at 1 and the size is 3, so 1
        // + 2 >= 3 refuses it before at() could read past the end.
        if (i + 2 >= target.size() || !isxdigit(static_cast<unsigned char>(target.at(i + 1)))
            || !isxdigit(static_cast<unsigned char>(target.at(i + 2))))
            return false;
        decoded += char(target.mid(i + 1, 2).toInt(nullptr, 16));
        i += 2;
    }
    if (decoded.contains('\0'))
        return false;
    // fromUtf8() puts U+FFFD in place of bytes that are not UTF-8, so the way back gives different
    // bytes: a lone FF returns as EF BF BD and the target is refused.
    return QString::fromUtf8(decoded).toUtf8() == decoded;
}
