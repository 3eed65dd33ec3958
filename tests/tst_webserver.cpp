// velkora-records serve, the real executable on a real record: the API's answers against the
// summary command's on JSON Lines, SQLite and PostgreSQL, the change events, TLS and the token, the
// refusal to listen beyond the loopback without them, hostile requests while a normal client is
// served, and the page in headless Chromium (its numbers read from its DOM, and its screenshots).
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/RecordTarget.h"
#include "records/RecordedRun.h"
#include "records/SqlRecordStore.h"
#include "support/CommandRun.h"
#include "support/PostgresServer.h"
#include "support/TestFixture.h"

namespace {

// The watcher checks its listener every 2 s and looks at the newest run every 5 s.
constexpr int ChangeWatcherHeldMs = 6000;

// The source folder is a string literal set at build time and joined to the path by the compiler,
// so the fixture is found whatever folder the test is started from.
const QString Fixture = QStringLiteral(VELKORA_SOURCE_DIR "/tests/records/runs.jsonl");

// A default Reply stands for every failure in request(): no connection, no TLS handshake, no end
// of the headers, or a first line that is no HTTP status line. Tests compare status with 0 to
// prove that nothing was answered.
struct Reply
{
    int status = 0; // 0: no answer
    // As sent, the status line included and the closing blank line left out; the case is kept,
    // since tlsAndToken() compares a Set-Cookie line exactly.
    QByteArray headers;
    // With the chunk sizes taken out when the answer came chunked, so it can go to the JSON parser
    // as it is.
    QByteArray body;
};

// One request over a connection of its own, read to its close (Connection: close).
Reply request(int port, const QByteArray &raw, bool tls = false, int timeoutMs = 20000)
{
    // Held by the base class, so that writing, reading and the close are the same code for plain
    // and TLS connections.
    std::unique_ptr<QTcpSocket> socket;
    if (tls) {
        auto ssl = std::make_unique<QSslSocket>();
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone); // the test's own self-signed certificate
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(port));
        // This one wait covers the TCP connection and the handshake after it; a failure of either
        // gives the empty Reply.
        if (!ssl->waitForEncrypted(timeoutMs))
            return Reply();
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (!socket->waitForConnected(timeoutMs))
            return Reply();
    }
    socket->write(raw);
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    // The end of the answer is the server's close, not a counted length, so the request must ask
    // for Connection: close. On a connection kept open the loop would last the whole timeoutMs and
    // then parse what had come.
    while (socket->state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
        socket->waitForReadyRead(200);
        bytes += socket->readAll();
    }
    // Takes what was still buffered when the last wait saw the connection close.
    bytes += socket->readAll();
    Reply reply;
    const int end = bytes.indexOf("\r\n\r\n");
    // Twenty bytes are enough: "HTTP/1.1 200" is twelve. Latin-1 maps any byte to a character, so
    // a binary answer simply does not match.
    const QRegularExpressionMatch status = QRegularExpression(QStringLiteral("^HTTP/1\\.[01] (\\d{3})")).match(QString::fromLatin1(bytes.left(20)));
    if (end < 0 || !status.hasMatch())
        return reply;
    reply.status = status.captured(1).toInt();
    reply.headers = bytes.left(end);
    reply.body = bytes.mid(end + 4);
    // Header names have no fixed case, so the search is made in a lowered copy.
    if (reply.headers.toLower().contains("transfer-encoding: chunked")) {
        QByteArray body;
        int at = 0;
        for (;;) {
            // With "5\r\nhello\r\n0\r\n\r\n": line is 1 and size 5, five bytes are taken from 3,
            // and at becomes 1 + 2 + 5 + 2 = 10, where the "0" stands and ends the loop. No
            // further line end, or a size that is no hexadecimal number, counts as 0 and ends it
            // too.
            const int line = reply.body.indexOf("\r\n", at);
            const int size = line < 0 ? 0 : reply.body.mid(at, line - at).toInt(nullptr, 16);
            if (size <= 0)
                break;
            body += reply.body.mid(line + 2, size);
            at = line + 2 + size + 2;
        }
        reply.body = body;
    }
    return reply;
}

// Each line in headers must bring its own \r\n, because the blank line that ends the request is
// added straight after them.
Reply get(int port, const QByteArray &target, const QByteArray &headers = QByteArray(), bool tls = false)
{
    return request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n", tls);
}

using Result = CommandRun;

// Gives the exit code and both outputs of a command that ends by itself. For serve that is the
// case where it refuses to start; a server meant to listen is run by the Server class.
Result records(const QStringList &arguments)
{
    return CommandRun::run(QStringLiteral(VELKORA_RECORDS_EXE), arguments);
}

// The server as its own process; ended (SIGTERM, then killed) with the object.
class Server
{
public:
    ~Server()
    {
        // A test may have ended the server itself, as frozenServerLetsItStop() does; then there is
        // nothing to signal.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                // The second wait collects the killed process before m_process is destroyed.
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    // Started and listening: its port, or 0 with what it printed.
    int start(const QStringList &arguments, QByteArray *printed)
    {
        m_process.start(QStringLiteral(VELKORA_RECORDS_EXE), QStringList {QStringLiteral("serve")} + arguments);
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        const QRegularExpression url(QStringLiteral("on https?://[^ ]+:(\\d+)/\n"));
        while (timer.elapsed() < 60000) {
            m_process.waitForReadyRead(200);
            // Gathered over the reads, since the line may arrive in pieces.
            out += m_process.readAllStandardOutput();
            const QRegularExpressionMatch match = url.match(QString::fromUtf8(out));
            if (match.hasMatch())
                return match.captured(1).toInt();
            // Looked at after the match, so a refusal ends the wait at once instead of after 60 s.
            // *printed is written on this failing way out, not when a port is returned.
            if (m_process.state() == QProcess::NotRunning)
                break;
        }
        *printed = out + m_process.readAllStandardError();
        return 0;
    }
    // For a test that sends the signal itself and looks at how the process ended.
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

// The fixture's runs moved to end a few minutes ago, in their order, so that they fall in the
// page's shift and its stations' cards.
QByteArray recentFixture()
{
    // An unreadable fixture gives empty bytes, the same as one without a usable run.
    QFile file(Fixture);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QVector<RecordedRun> runs;
    QDateTime newest;
    for (const QByteArray &line : file.readAll().split('\n')) {
        RecordedRun run;
        QString error;
        // Blank lines and lines that do not parse are left out, so the result may have fewer lines
        // than the file.
        if (line.trimmed().isEmpty() || !RecordedRun::fromLine(line, &run, &error))
            continue;
        runs.append(run);
        // Found by comparing, so the fixture need not be sorted by time.
        if (!newest.isValid() || run.endedAt > newest)
            newest = run.endedAt;
    }
    // One shift for all the runs, which makes the newest end 20 minutes ago: if it ended at 10:00
    // and it is now 14:00, it moves to 13:40 and a run that ended at 09:55 moves to 13:35. The
    // runs the tests add later, seconds old, are thus newer than every run from here.
    const qint64 shift = newest.msecsTo(QDateTime::currentDateTimeUtc().addSecs(-20 * 60));
    QByteArray bytes;
    for (RecordedRun &run : runs) {
        // Start and end move by the same amount, so durations, and the medians drawn from them,
        // stay as recorded.
        run.startedAt = run.startedAt.addMSecs(shift);
        run.endedAt = run.endedAt.addMSecs(shift);
        bytes += run.toLine() + '\n';
    }
    return bytes;
}

// The summary command's groups as the API gives them.
QJsonArray summaryLines(const QByteArray &out)
{
    // The command prints one JSON object a line; their order is kept, because the tests compare
    // the array with the API's "groups" element by element.
    QJsonArray groups;
    for (const QByteArray &line : out.split('\n')) {
        // Splitting leaves an empty piece after the last line end.
        if (!line.isEmpty())
            groups.append(QJsonDocument::fromJson(line).object());
    }
    return groups;
}

// The path of the first of the two names found in PATH, or an empty string, on which the browser
// tests skip.
QString chromium()
{
    for (const QString &name : {QStringLiteral("chromium"), QStringLiteral("chromium-browser")}) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

// Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe: JSON messages ended
// by a NUL, read on its fd 3, written on its fd 4, here two named pipes): one page, evaluated.
class Browser
{
public:
    ~Browser()
    {
        // Each end is tested by itself, as open() may have given up with one pipe open, or none.
        if (m_in >= 0)
            ::close(m_in);
        if (m_out >= 0)
            ::close(m_out);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    bool open(const QString &browser, const QString &url)
    {
        // The POSIX calls take bytes in the file system's encoding, not a QString.
        const QByteArray in = QFile::encodeName(m_dir.filePath(QStringLiteral("in")));
        const QByteArray out = QFile::encodeName(m_dir.filePath(QStringLiteral("out")));
        if (::mkfifo(in.constData(), 0600) != 0 || ::mkfifo(out.constData(), 0600) != 0)
            return false;
        // A profile of its own keeps this browser apart from one already running, to which
        // Chromium would otherwise hand the address and exit.
        QStringList arguments {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update", "--disable-sync",
                               "--user-data-dir=" + m_dir.filePath(QStringLiteral("profile")), "--remote-debugging-pipe"};
        // Chromium refuses to start as root with its sandbox on.
        if (geteuid() == 0)
            arguments << QStringLiteral("--no-sandbox");
        // The shell opens the two pipes as fds 3 and 4 and then becomes the browser by exec, so
        // m_process is the browser itself and kill() reaches it. With sh -c the first word after
        // the script is $0, here the browser's path, and the rest are "$@", passed on without
        // being split again.
        m_process.start(QStringLiteral("sh"), QStringList {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" 3<\"%1\" 4>\"%2\"")
                                                               .arg(QString::fromLocal8Bit(in), QString::fromLocal8Bit(out)), browser} + arguments);
        // The reading end opens at once; the writing end once the browser's side is open.
        m_out = ::open(out.constData(), O_RDONLY | O_NONBLOCK);
        QElapsedTimer timer;
        timer.start();
        // Opening a named pipe for writing with O_NONBLOCK fails until someone has it open for
        // reading, hence the retries; a plain open would hang for good if the shell never started.
        // The flag is taken off afterwards, so that the write in call() waits for room instead of
        // stopping short.
        while ((m_in = ::open(in.constData(), O_WRONLY | O_NONBLOCK)) < 0 && timer.elapsed() < 30000)
            QTest::qWait(50);
        if (m_in < 0 || m_out < 0)
            return false;
        ::fcntl(m_in, F_SETFL, ::fcntl(m_in, F_GETFL) & ~O_NONBLOCK);
        QJsonObject target;
        // Sent without a session, as it is addressed to the browser and not to a page.
        if (!call(QStringLiteral("Target.createTarget"), QJsonObject {{"url", url}}, &target))
            return false;
        QJsonObject attached;
        // With flatten, messages to the page travel on the same pipe and are told apart by a
        // sessionId beside the id, which is where call() puts it.
        if (!call(QStringLiteral("Target.attachToTarget"),
                  QJsonObject {{"targetId", target.value(QStringLiteral("targetId"))}, {"flatten", true}}, &attached))
            return false;
        // An answer without the id leaves this empty, and open() then fails.
        m_session = attached.value(QStringLiteral("sessionId")).toString();
        return !m_session.isEmpty();
    }
    // The expression's value in the page (a string or a number), or an invalid variant.
    QVariant evaluate(const QString &expression)
    {
        // returnByValue asks for the value itself instead of a handle to an object in the page.
        QJsonObject result;
        if (!call(QStringLiteral("Runtime.evaluate"), QJsonObject {{"expression", expression}, {"returnByValue", true}},
                  &result, m_session))
            return QVariant();
        // The protocol's result holds a "result" object that holds "value". A key absent at any
        // step gives an undefined value and so an invalid variant, which toInt() reads as 0 and
        // toString() as empty.
        return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value")).toVariant();
    }

private:
    // Sends one command and waits up to 30 s for the answer with its id. Events and other answers
    // read meanwhile are dropped. *result is also written when the browser answers with an error,
    // though the return is then false.
    bool call(const QString &method, const QJsonObject &params, QJsonObject *result, const QString &session = QString())
    {
        // Ids begin at 1, because an event has no id and toInt() gives 0 for it, which must not
        // match.
        const int id = ++m_id;
        QJsonObject message {{"id", id}, {"method", method}, {"params", params}};
        if (!session.isEmpty())
            message.insert(QStringLiteral("sessionId"), session);
        const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
        // A short write counts as failure, since the browser would be left waiting for the NUL.
        if (::write(m_in, bytes.constData(), size_t(bytes.size())) != bytes.size())
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            int end;
            // One read may bring several messages, or a part of one. Whole messages are taken off
            // the front; the rest stays in m_pending until more comes.
            while ((end = m_pending.indexOf('\0')) >= 0) {
                const QJsonObject reply = QJsonDocument::fromJson(m_pending.left(end)).object();
                m_pending.remove(0, end + 1);
                if (reply.value(QStringLiteral("id")).toInt() == id) {
                    *result = reply.value(QStringLiteral("result")).toObject();
                    return !reply.contains(QStringLiteral("error"));
                }
            }
            pollfd ready {m_out, POLLIN, 0};
            // Waits in steps of 200 ms, so that the 30 s limit is seen even when the browser stays
            // silent.
            if (::poll(&ready, 1, 200) > 0) {
                char buffer[65536];
                const ssize_t got = ::read(m_out, buffer, sizeof buffer);
                // End of file and a read with nothing to give add nothing; the time limit then
                // ends the loop.
                if (got > 0)
                    m_pending.append(buffer, int(got));
            }
        }
        return false;
    }

    // Holds the two pipes and the browser's profile. Declared before m_process, so it is
    // destroyed, and its folder removed, after it.
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_in = -1;
    int m_out = -1;
    int m_id = 0;
    QString m_session;
    // Kept between calls: the bytes after the last NUL belong to a message still coming.
    QByteArray m_pending;
};


// An event stream's client: the events as they come.
class EventClient
{
public:
    // Unlike request(), this one does not ask for the connection to be closed. The hello shows
    // that the stream is running before a test records anything.
    bool open(int port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (!m_socket.waitForConnected(10000))
            return false;
        m_socket.write("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return waitFor("event: hello", 10000);
    }
    // The next event named, within timeoutMs.
    bool waitFor(const QByteArray &event, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            m_stream += m_socket.readAll();
            const int at = m_stream.indexOf(event);
            if (at >= 0) {
                // Removes everything up to and including the name, so the next call needs a later
                // event: after "event: hello" is found in "event: hello\n\nevent: change\n", the
                // change is still there to find.
                m_stream.remove(0, at + event.size());
                return true;
            }
            // Also drives the socket, as no event loop runs while this loop does.
            m_socket.waitForReadyRead(50);
        }
        return false;
    }
    // Forgets what has come so far, so that a change told for an earlier run is not taken for the
    // next one's. The wait of 0 ms picks up what already lies at the socket.
    void clear()
    {
        m_socket.waitForReadyRead(0);
        m_stream.clear();
        m_socket.readAll();
    }

private:
    QTcpSocket m_socket;
    QByteArray m_stream;
};

// The pids of the record's backends that LISTEN (their last statement), asked as the superuser.
QVector<qint64> listeners(const PostgresServer &postgres)
{
    // Stays empty when the connection or the query fails; the callers that poll then simply ask
    // again.
    QVector<qint64> pids;
    {
        // A named connection in a block of its own: the database and query objects must be gone
        // before removeDatabase(), or Qt warns that the connection is still in use.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("listeners"));
        // libpq takes a host that begins with a slash as the folder of a Unix socket.
        database.setHostName(postgres.socketFolder());
        database.setPort(postgres.port());
        database.setUserName(postgres.user());
        database.setDatabaseName(postgres.database());
        if (database.open()) {
            QSqlQuery query(database);
            // pg_stat_activity shows a session's last statement, so a connection that did LISTEN
            // and then waits is found by it, while one that went on to another statement is not.
            if (query.exec(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE query LIKE 'LISTEN%' AND pid <> pg_backend_pid()"))) {
                while (query.next())
                    pids << query.value(0).toLongLong();
            }
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("listeners"));
    return pids;
}

} // namespace

// The records are made once in initTestCase() and shared by the tests, which run in the order
// declared below. Some tests add runs to them, so a count is compared with one taken just before
// and not with a fixed number.
class tst_WebServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void apiAnswersAsSummary_data();
    void apiAnswersAsSummary();
    void changeReachesEvents_data();
    void changeReachesEvents();
    void serverCommitsPushed();
    void frozenServerLetsItStop();
    void refusesBeyondLoopback_data();
    void refusesBeyondLoopback();
    void tlsAndToken();
    void hostileRequests_data();
    void hostileRequests();
    void pageInBrowser();
    void pageShowsNewRun();

private:
    QString record(const QString &kind);

    QTemporaryDir m_folder;
    PostgresServer m_postgres;
    // Why the server could not be made; record() prints it when a test asks for the record.
    QString m_postgresError;
    QString m_jsonl;
    // From the kind to the target as the command line takes it. Without a server there is no
    // "postgresql" key, and the tests for it skip.
    QMap<QString, QString> m_records;
};

void tst_WebServer::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_jsonl = m_folder.filePath(QStringLiteral("line.jsonl"));
    QVERIFY(TestFixture::writeFile(m_jsonl, recentFixture()));
    m_records.insert(QStringLiteral("jsonl"), m_jsonl);
    const QString sqlite = QStringLiteral("sqlite:") + m_folder.filePath(QStringLiteral("line.sqlite"));
    // All three records come from the same lines, so one set of rows can be asked of each.
    const Result imported = records({QStringLiteral("import"), m_jsonl, QStringLiteral("--into"), sqlite});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    m_records.insert(QStringLiteral("sqlite"), sqlite);
    // The server is optional, but once it runs, a failed import into it fails the whole test
    // program instead of skipping.
    if (!PostgresServer::binaryFolder().isEmpty() && m_postgres.create(&m_postgresError)) {
        const Result toServer = records({QStringLiteral("import"), m_jsonl, QStringLiteral("--into"), m_postgres.socketUrl()});
        QVERIFY2(toServer.exitCode == 0, toServer.err.constData());
        m_records.insert(QStringLiteral("postgresql"), m_postgres.socketUrl());
    }
}

QString tst_WebServer::record(const QString &kind)
{
    // An unknown kind gives a warning and, from QMap::value(), an empty string, which the callers
    // turn into a skip.
    if (!m_records.contains(kind))
        qWarning("no %s record: %s", qPrintable(kind), qPrintable(m_postgresError));
    return m_records.value(kind);
}

void tst_WebServer::apiAnswersAsSummary_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("parameters");
    QTest::addColumn<QStringList>("options"); // the same filters on the command line
    // Three kinds by four filters, twelve rows. Each row states a filter twice, as the API's query
    // and as the command's options, and the two must mean the same.
    for (const char *kind : {"jsonl", "sqlite", "postgresql"}) {
        QTest::newRow(QByteArray(kind) + " all") << kind << QByteArray() << QStringList();
        QTest::newRow(QByteArray(kind) + " by station") << kind << QByteArray("by=station") << QStringList {"--by", "station"};
        QTest::newRow(QByteArray(kind) + " by port, failed") << kind << QByteArray("by=port&result=failed")
                                                              << QStringList {"--by", "port", "--result", "failed"};
        QTest::newRow(QByteArray(kind) + " one port") << kind << QByteArray("port=ttyUSB0") << QStringList {"--port", "ttyUSB0"};
    }
}

void tst_WebServer::apiAnswersAsSummary()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, parameters);
    QFETCH(QStringList, options);
    const QString rec = record(kind);
    // initTestCase() fails unless it has filled in jsonl and sqlite, so PostgreSQL is the kind
    // that can be empty here.
    if (rec.isEmpty())
        QSKIP("no PostgreSQL server here");
    Server server;
    QByteArray printed;
    const int port = server.start({rec, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}, &printed);
    QVERIFY2(port > 0, printed.constData());

    const Reply reply = get(port, "/api/v1/summary" + (parameters.isEmpty() ? QByteArray() : "?" + parameters));
    QCOMPARE(reply.status, 200);
    const Result summary = records(QStringList {QStringLiteral("summary"), rec, QStringLiteral("--json")} + options);
    QCOMPARE(summary.exitCode, 0);
    const QJsonArray expected = summaryLines(summary.out);
    // Two empty arrays would compare equal and prove nothing.
    QVERIFY(!expected.isEmpty());
    // Compares the order of the groups and every field in them, not the counts alone.
    QCOMPARE(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("groups")).toArray(), expected);

    // The runs as find gives them, newest first.
    QByteArray filters = parameters;
    // Grouping belongs to the summary and is no filter on runs: "by=port&result=failed" becomes
    // "result=failed", and "by=station" becomes empty.
    filters.replace("by=station", "").replace("by=port&", "");
    const Reply runs = get(port, "/api/v1/runs?limit=1000" + (filters.isEmpty() ? QByteArray() : "&" + filters));
    QCOMPARE(runs.status, 200);
    QStringList findOptions = options;
    const int by = findOptions.indexOf(QStringLiteral("--by"));
    // Takes out --by and the word after it: {--by, port, --result, failed} leaves {--result,
    // failed}, which matches the filters left above.
    if (by >= 0)
        findOptions.erase(findOptions.begin() + by, findOptions.begin() + by + 2);
    const Result found = records(QStringList {QStringLiteral("find"), rec, QStringLiteral("--json")} + findOptions);
    QJsonArray foundRuns;
    for (const QByteArray &line : found.out.split('\n')) {
        if (!line.isEmpty())
            foundRuns.append(QJsonDocument::fromJson(line).object());
    }
    QCOMPARE(QJsonDocument::fromJson(runs.body).object().value(QStringLiteral("runs")).toArray(), foundRuns);

    // Both stations have their card, with their slots.
    const QJsonArray stations = QJsonDocument::fromJson(get(port, "/api/v1/stations").body).object()
                                    .value(QStringLiteral("stations")).toArray();
    // Asked without the row's filter, so the two stations are expected for every row.
    QCOMPARE(stations.size(), 2);
    QCOMPARE(stations.at(0).toObject().value(QStringLiteral("host")).toString(), QStringLiteral("line-1"));
    QVERIFY(!stations.at(0).toObject().value(QStringLiteral("slots")).toArray().isEmpty());
}

void tst_WebServer::changeReachesEvents_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("jsonl") << "jsonl";
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

// A run recorded while a client listens to the events reaches it within 2 s, and the summary then
// counts it.
void tst_WebServer::changeReachesEvents()
{
    QFETCH(QString, kind);
    const QString rec = record(kind);
    if (rec.isEmpty())
        QSKIP("no PostgreSQL server here");
    Server server;
    QByteArray printed;
    const int port = server.start({rec, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}, &printed);
    QVERIFY2(port > 0, printed.constData());
    // The last group is read as the total. It is taken before the stream opens, since earlier
    // tests may have added runs.
    const int before = QJsonDocument::fromJson(get(port, "/api/v1/summary").body).object().value(QStringLiteral("groups"))
                           .toArray().last().toObject().value(QStringLiteral("runs")).toInt();

    QTcpSocket events;
    events.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QVERIFY(events.waitForConnected(10000));
    events.write("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray stream;
    // The expression runs again on each try and adds to stream, so a name split between two reads
    // is still found. The macro runs the event loop meanwhile, which lets the socket receive.
    QTRY_VERIFY_WITH_TIMEOUT((stream += events.readAll()).contains("event: hello"), 10000);

    // One more run, as a station records it (a line appended, or a database's import).
    RecordedRun run;
    QString error;
    QFile fixture(m_jsonl);
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QVERIFY(RecordedRun::fromLine(fixture.readLine().trimmed(), &run, &error));
    // The last group of the id comes from the kind, filled with zeros to at least twelve
    // hexadecimal digits, so the rows do not share an id.
    run.runId = QStringLiteral("0b7e1c3a-5f00-4d2e-9a61-%1").arg(qHash(kind), 12, 16, QLatin1Char('0'));
    // Ten seconds ago to five seconds ago, which makes it newer than the shifted fixture.
    run.startedAt = QDateTime::currentDateTimeUtc().addSecs(-10);
    run.endedAt = run.startedAt.addSecs(5);
    const QString extra = m_folder.filePath(kind + QStringLiteral("-extra.jsonl"));
    QVERIFY(TestFixture::writeFile(extra, run.toLine() + '\n'));
    QElapsedTimer timer;
    if (kind == QLatin1String("jsonl")) {
        QFile file(m_jsonl);
        QVERIFY(file.open(QIODevice::Append));
        // Started before the write, because the buffered line may reach the file only at the
        // close.
        timer.start();
        QVERIFY(file.write(run.toLine() + '\n') > 0);
        file.close();
    } else {
        const Result imported = records({QStringLiteral("import"), extra, QStringLiteral("--into"), rec});
        // Started once the import has ended, so that starting a process and connecting are not
        // counted against the 2 s.
        timer.start();
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
    }
    // Loses no event of this run: what came during the write or the import has not been read yet
    // and still lies in the socket.
    stream.clear();
    // Waits 10 s although 2 s is the bound, so a late change is reported with its time instead of
    // as a plain timeout.
    QTRY_VERIFY_WITH_TIMEOUT((stream += events.readAll()).contains("event: change"), 10000);
    QVERIFY2(timer.elapsed() <= 2000, qPrintable(QStringLiteral("the change came after %1 ms").arg(timer.elapsed())));
    const int after = QJsonDocument::fromJson(get(port, "/api/v1/summary").body).object().value(QStringLiteral("groups"))
                          .toArray().last().toObject().value(QStringLiteral("runs")).toInt();
    // Exactly one more: a run counted twice would fail as well.
    QCOMPARE(after, before + 1);
}

// A PostgreSQL record's commits come by NOTIFY: a run the station's store commits reaches an event
// client within 2 s. With the listener's connection cut, the slow look still tells the next run and
// the listener comes back; a run written without a notification (a station of an older version)
// is told by the slow look too.
void tst_WebServer::serverCommitsPushed()
{
    const QString rec = record(QStringLiteral("postgresql"));
    if (rec.isEmpty())
        QSKIP("no PostgreSQL server here");
    Server server;
    QByteArray printed;
    const int port = server.start({rec, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}, &printed);
    QVERIFY2(port > 0, printed.constData());
    // Without this wait the first run could be stored before the server listens, and be told by
    // the slow look instead. It also shows that no listener of an earlier test's server is left.
    QTRY_VERIFY_WITH_TIMEOUT(listeners(m_postgres).size() == 1, 15000);
    EventClient events;
    QVERIFY(events.open(port));

    RecordTarget target;
    RunMessage reason;
    QVERIFY(target.parse(rec, &reason));
    // The test plays the station here: the store runs in this process and writes straight to the
    // database the server watches.
    SqlRecordStore store(target, m_folder.filePath(QStringLiteral("pushed.spool")), 1, QStringLiteral("default"));
    QVERIFY2(store.open(&reason), qPrintable(reason.text(true)));
    RecordedRun run;
    QString error;
    QVERIFY(RecordedRun::fromLine(recentFixture().split('\n').first(), &run, &error));
    int stored = 0;
    const auto storeOne = [&] {
        // A new id each time, since the same run object is reused: the first ends in 000000000001,
        // the next in 000000000002.
        run.runId = QStringLiteral("7a3e0c55-1d2b-4e8f-9c40-%1").arg(++stored, 12, 10, QLatin1Char('0'));
        run.startedAt = QDateTime::currentDateTimeUtc().addSecs(-3);
        run.endedAt = QDateTime::currentDateTimeUtc();
        return store.store(run, &reason);
    };

    // Three in a row, so that listening is shown to go on after a notification has been taken.
    for (int i = 0; i < 3; ++i) {
        // Before the store, never after it, or the event waited for could be thrown away.
        events.clear();
        QElapsedTimer timer;
        QVERIFY2(storeOne(), qPrintable(reason.text(true)));
        // Measures from the commit to the event, without the time the store itself takes.
        timer.start();
        QVERIFY(events.waitFor("event: change", 10000));
        QVERIFY2(timer.elapsed() <= 2000, qPrintable(QStringLiteral("the change came after %1 ms").arg(timer.elapsed())));
    }

    // The listener's backend ended: the run after it still comes, and the listener is back.
    const QVector<qint64> before = listeners(m_postgres);
    // The pid is needed twice: to end that backend, and to tell the new listener from it.
    QCOMPARE(before.size(), 1);
    QVERIFY(m_postgres.execute(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(before.first())));
    events.clear();
    QVERIFY2(storeOne(), qPrintable(reason.text(true)));
    // No 2 s bound here, because the slow look, every 5 s, may be the one that tells this run.
    QVERIFY(events.waitFor("event: change", 15000));
    // One listener under another pid means a new connection, not the old backend still shown.
    QTRY_VERIFY_WITH_TIMEOUT(listeners(m_postgres).size() == 1 && listeners(m_postgres) != before, 20000);
    events.clear();
    QElapsedTimer again;
    QVERIFY2(storeOne(), qPrintable(reason.text(true)));
    again.start();
    QVERIFY(events.waitFor("event: change", 10000));
    // The bound is back: within 2 s points to the notification, as a look every 5 s would mostly
    // be later.
    QVERIFY2(again.elapsed() <= 2000, qPrintable(QStringLiteral("after the new listener: %1 ms").arg(again.elapsed())));

    // A row that announces nothing.
    events.clear();
    // Plain SQL goes around the store and so around its notification. The run ends at now(), which
    // makes it the newest, the one the slow look sees.
    QVERIFY(m_postgres.execute(QStringLiteral(
        "INSERT INTO runs (run_id, station_host, station_version, started_at, ended_at, result) "
        "VALUES ('7a3e0c55-1d2b-4e8f-9c40-old000000001', 'line-1', '0.9', now() - interval '2 seconds', now(), 'passed')")));
    QVERIFY(events.waitFor("event: change", 15000));
    // Runs come newest first, so limit=1 must give the row just inserted.
    const QJsonObject all = QJsonDocument::fromJson(get(port, "/api/v1/runs?limit=1").body).object();
    QCOMPARE(all.value(QStringLiteral("runs")).toArray().first().toObject().value(QStringLiteral("run_id")).toString(),
             QStringLiteral("7a3e0c55-1d2b-4e8f-9c40-old000000001"));
}

// A server frozen while the page listens holds neither the listener nor the server's end: SIGTERM
// ends it within a few seconds, cleanly.
void tst_WebServer::frozenServerLetsItStop()
{
    const QString rec = record(QStringLiteral("postgresql"));
    if (rec.isEmpty())
        QSKIP("no PostgreSQL server here");
    Server server;
    QByteArray printed;
    const int port = server.start({rec, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}, &printed);
    QVERIFY2(port > 0, printed.constData());
    // The listener must be connected before the freeze, or there would be no held connection to
    // test.
    QTRY_VERIFY_WITH_TIMEOUT(listeners(m_postgres).size() == 1, 15000);
    EventClient events;
    QVERIFY(events.open(port));
    QString error;
    QVERIFY2(m_postgres.freeze(&error), qPrintable(error));
    // Long enough for the listener's check and the slow look to be held by it.
    QTest::qWait(ChangeWatcherHeldMs);
    QElapsedTimer timer;
    timer.start();
    server.process().terminate();
    // Waits well past the 5 s allowed, so that a slow end is reported with its time.
    const bool ended = server.process().waitForFinished(15000);
    const qint64 took = timer.elapsed();
    // Before the checks, because a failed QVERIFY returns from the function and would leave the
    // database frozen for the tests after it.
    m_postgres.thaw();
    QVERIFY(ended);
    QVERIFY2(took <= 5000, qPrintable(QStringLiteral("it ended after %1 ms").arg(took)));
    // Nor does its end close the connection under the thread held (a crash at the exit).
    const QByteArray printedAtEnd = server.process().readAllStandardError();
    QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
    // In a build with AddressSanitizer a memory error on the way out is printed to standard error,
    // so the text is searched besides the exit code.
    QVERIFY2(server.process().exitCode() == 0 && !printedAtEnd.contains("AddressSanitizer"), printedAtEnd.constData());
}

void tst_WebServer::refusesBeyondLoopback_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("line");
    // The same line is expected whichever part is absent. It is compared whole, so a change of its
    // wording in the program must be made here too.
    const QByteArray beyond = "velkora-records: serve: listening on 0.0.0.0 needs --cert FILE --key FILE and --token-file FILE "
                              "(only 127.0.0.1 goes without)\n";
    QTest::newRow("nothing") << QStringList {"--listen", "0.0.0.0:0"} << beyond;
    // Nothing here creates cert.pem, key.pem or token in the working folder: the refusal has to
    // come from the options alone, before the files are read.
    QTest::newRow("no token") << QStringList {"--listen", "0.0.0.0:0", "--cert", "cert.pem", "--key", "key.pem"} << beyond;
    QTest::newRow("no TLS") << QStringList {"--listen", "0.0.0.0:0", "--token-file", "token"} << beyond;
    // Without --listen, so the pair is checked even where no certificate is required.
    QTest::newRow("cert without key") << QStringList {"--cert", "cert.pem"}
                                      << QByteArray("velkora-records: serve: --cert and --key go together\n");
    QTest::newRow("wrong listen") << QStringList {"--listen", "8080"}
                                  << QByteArray("velkora-records: wrong --listen \"8080\" (ADDRESS:PORT, as 127.0.0.1:8080 or [::1]:8080)\n");
}

void tst_WebServer::refusesBeyondLoopback()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, line);
    // A serve that refuses ends by itself, which is why it can be run like any other command.
    const Result refused = records(QStringList {QStringLiteral("serve"), m_jsonl} + arguments);
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err, line);
    // Nothing on standard output means that no address was announced either.
    QCOMPARE(refused.out, QByteArray());
}

// HTTPS with a self-signed certificate and a token: without the token, or with another, 401;
// with it (a header, or the cookie the page's address sets), the answer. Plain HTTP gets none.
void tst_WebServer::tlsAndToken()
{
    const QString cert = m_folder.filePath(QStringLiteral("cert.pem"));
    const QString key = m_folder.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // -nodes leaves the key without a passphrase, for which the server would have nobody to ask.
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                              "/CN=127.0.0.1", "-keyout", key, "-out", cert});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    const QByteArray token = "line-1-token-0123456789abcdef";
    const QString tokenFile = m_folder.filePath(QStringLiteral("token"));
    // The file ends with a line end and the requests send the token without it, so the 200 below
    // also shows that the line end is not part of the token.
    QVERIFY(TestFixture::writeFile(tokenFile, token + '\n'));

    Server server;
    QByteArray printed;
    const int port = server.start({m_jsonl, "--listen", "127.0.0.1:0", "--cert", cert, "--key", key, "--token-file", tokenFile},
                                  &printed);
    QVERIFY2(port > 0, printed.constData());
    QCOMPARE(get(port, "/api/v1/summary", QByteArray(), true).status, 401);
    // The same length with the last character changed, "...abcdeX" for "...abcdef": a comparison
    // of the length or of the beginning alone would let it through.
    QCOMPARE(get(port, "/api/v1/summary", "Authorization: Bearer " + token.left(token.size() - 1) + "X\r\n", true).status, 401);
    QCOMPARE(get(port, "/api/v1/summary", "Authorization: Bearer " + token + "\r\n", true).status, 200);
    QCOMPARE(get(port, "/", QByteArray(), true).status, 401);
    const Reply once = get(port, "/?token=" + token, QByteArray(), true);
    // The address with the token is answered by a redirect and not by the page; from then on the
    // cookie carries the token.
    QCOMPARE(once.status, 303);
    // HttpOnly hides the cookie from scripts, Secure keeps it off plain HTTP, and SameSite=Strict
    // keeps it out of requests that other sites start.
    QVERIFY(once.headers.contains("Set-Cookie: velkora_token=" + token + "; Path=/; HttpOnly; Secure; SameSite=Strict"));
    QCOMPARE(get(port, "/api/v1/stations", "Cookie: velkora_token=" + token + "\r\n", true).status, 200);
    // Plain text sent to a TLS port: no HTTP status line comes back, and request() reports 0.
    QCOMPARE(get(port, "/api/v1/summary", "Authorization: Bearer " + token + "\r\n").status, 0);

    // With all three it listens beyond the loopback.
    Server open;
    const int openPort = open.start({m_jsonl, "--listen", "0.0.0.0:0", "--cert", cert, "--key", key, "--token-file", tokenFile},
                                    &printed);
    QVERIFY2(openPort > 0, printed.constData());
    QCOMPARE(get(openPort, "/api/v1/summary", "Authorization: Bearer " + token + "\r\n", true).status, 200);
}

void tst_WebServer::hostileRequests_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("perByteMs"); // > 0: sent a byte at a time
    QTest::addColumn<int>("status");    // 0: closed without an answer
    // This and the huge header do not ask for a close; the test stops reading at the end of the
    // answer's headers.
    QTest::newRow("100 KB request line") << "GET /" + QByteArray(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n" << 0 << 414;
    QTest::newRow("bad percent-encoding") << QByteArray("GET /api/v1/runs?port=%zz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 0 << 400;
    // The escapes are well formed, unlike %zz above, but the bytes 0xFF 0xFE are not valid UTF-8:
    // a check of its own.
    QTest::newRow("encoding that is not UTF-8") << QByteArray("GET /api/v1/runs?port=%ff%fe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 0 << 400;
    QTest::newRow("traversal") << QByteArray("GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 0 << 400;
    // %2e is a dot, so this is the path above once decoded; it must be looked at after decoding. A
    // plain unknown path, in the next row, gives 404 instead.
    QTest::newRow("encoded traversal") << QByteArray("GET /%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 0 << 400;
    QTest::newRow("unknown path") << QByteArray("GET /etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 0 << 404;
    QTest::newRow("a write") << QByteArray("POST /api/v1/runs HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}") << 0 << 405;
    QTest::newRow("wrong filter") << QByteArray("GET /api/v1/summary?result=maybe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 0 << 400;
    // Too long in a header gives 400, where too long in the request line gives 414.
    QTest::newRow("huge header") << "GET / HTTP/1.1\r\nHost: x\r\nX-A: " + QByteArray(64 * 1024, 'b') + "\r\n\r\n" << 0 << 400;
    // A byte a second for 8 s, then silence: dropped when its read waits longer than the bound.
    QTest::newRow("slow client gone silent") << QByteArray("GET /api/v1/su") << 1000 << 0;
    // A byte a second to its end, over more than the 10 s a request may take.
    QTest::newRow("slow client") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 1000 << 408;
}

// Each hostile request gets its status while a normal client is served at once.
void tst_WebServer::hostileRequests()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, perByteMs);
    QFETCH(int, status);
    // One server for all the rows, started by the first: each later row then also shows that the
    // server survived the requests before it. It is deleted with the test object.
    static Server *server = nullptr;
    static int port = 0;
    if (!server) {
        server = new Server;
        QByteArray printed;
        port = server->start({m_jsonl, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}, &printed);
        connect(this, &QObject::destroyed, [] { delete server; });
    }
    // If the start failed, port stays 0 and every later row fails here as well.
    QVERIFY(port > 0);

    QTcpSocket hostile;
    hostile.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QVERIFY(hostile.waitForConnected(10000));
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    if (perByteMs > 0) {
        for (const char c : raw) {
            hostile.write(&c, 1);
            // Sends the byte now; otherwise the bytes could gather in the buffer and leave
            // together.
            hostile.waitForBytesWritten(1000);
            // Meanwhile a normal client is answered.
            QElapsedTimer served;
            served.start();
            QCOMPARE(get(port, "/api/v1/summary").status, 200);
            QVERIFY(served.elapsed() < 5000);
            // What is left of the second after the normal request, or nothing if that took longer.
            QTest::qWait(qMax(0, perByteMs - int(served.elapsed())));
            // For the client that goes silent: stops after about 8 s, with the request line
            // unfinished, and leaves the connection open for the server to drop.
            if (status == 0 && timer.elapsed() >= 8 * perByteMs)
                break;
        }
    } else {
        hostile.write(raw);
        QCOMPARE(get(port, "/api/v1/summary").status, 200);
    }
    // An expected status is complete at the blank line, and the server may keep the connection.
    // For status 0 the close itself is what is waited for, up to 30 s from the start.
    while (hostile.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 30000) {
        hostile.waitForReadyRead(200);
        answer += hostile.readAll();
        if (status != 0 && answer.contains("\r\n\r\n"))
            break;
    }
    answer += hostile.readAll();
    if (status == 0) {
        QCOMPARE(hostile.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(answer, QByteArray());
    } else {
        // The space after the number ends it. The answer is in HTTP/1.1 even to the slow client's
        // HTTP/1.0 request.
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "), answer.left(200).constData());
    }
    // And once more after the hostile connection has been dealt with.
    QCOMPARE(get(port, "/api/v1/summary").status, 200);
}

// The page in headless Chromium: its numbers (read from its DOM) are the summary's, in English and
// in Russian, and its screenshots at a wall screen's and a phone's width are kept.
void tst_WebServer::pageInBrowser()
{
    const QString browser = chromium();
    if (browser.isEmpty())
        QSKIP("chromium is not installed");
    Server server;
    QByteArray printed;
    const int port = server.start({m_jsonl, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}, &printed);
    QVERIFY2(port > 0, printed.constData());
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    // Shared by the runs below, which come one after another, never two at a time.
    QTemporaryDir profile;
    const auto run = [&](const QStringList &extra) {
        // The virtual time budget lets the page's scripts and timers run before the DOM is printed
        // or the picture taken; without it the figures might not be filled in yet.
        QStringList arguments {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update", "--disable-sync",
                               "--user-data-dir=" + profile.path(), "--virtual-time-budget=1000"};
        if (geteuid() == 0)
            arguments << QStringLiteral("--no-sandbox");
        QProcess process;
        process.start(browser, arguments + extra);
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        // The DOM for --dump-dom. After a timeout it is what was printed until then, and the
        // checks on it fail.
        return process.readAllStandardOutput();
    };
    // The page shows the current shift, so the expected figures come from the shift's summary,
    // whose last group is read as its total.
    const QJsonObject all = QJsonDocument::fromJson(get(port, "/api/v1/shift").body).object().value(QStringLiteral("summary"))
                                .toObject().value(QStringLiteral("groups")).toArray().last().toObject();
    // A shift without runs would let a page full of zeros pass.
    QVERIFY(all.value(QStringLiteral("runs")).toInt() > 0);
    for (const QString &lang : {QStringLiteral("en"), QStringLiteral("ru")}) {
        const QString dom = QString::fromUtf8(run({"--dump-dom", url + "?lang=" + lang}));
        QVERIFY2(dom.contains(QStringLiteral("<html lang=\"%1\">").arg(lang)), qPrintable(dom.left(300)));
        for (const char *figure : {"runs", "passed", "failed", "median", "p95"}) {
            // Two figures have another name in the JSON than in the page's ids: "median" is read
            // from medianMs and "p95" from p95Ms.
            const QString key = QLatin1String(figure) == QLatin1String("median") ? QStringLiteral("medianMs")
                              : QLatin1String(figure) == QLatin1String("p95")    ? QStringLiteral("p95Ms")
                                                                                 : QLatin1String(figure);
            // With 42 runs this looks for id="fig-runs" data-value="42". The attribute holds the
            // plain number, so the same text is expected in both languages.
            const QString expected = QStringLiteral("id=\"fig-%1\" data-value=\"%2\"").arg(QLatin1String(figure))
                                         .arg(all.value(key).toVariant().toLongLong());
            QVERIFY2(dom.contains(expected), qPrintable(expected));
        }
        QVERIFY(dom.contains(QStringLiteral("data-host=\"line-1\"")));
        QVERIFY(dom.contains(QStringLiteral("data-host=\"line-2\"")));
        // The heading shows that the words are translated, not just the lang attribute.
        QVERIFY(dom.contains(lang == QLatin1String("ru") ? QStringLiteral("Отказы по шагам") : QStringLiteral("Failures by step")));
        // The failures by step, most first.
        const QJsonObject steps = all.value(QStringLiteral("failuresByStep")).toObject();
        // The highest count of any step, looked for below as the value of a row. With no failures
        // it stays 0.
        int most = 0;
        for (const QString &step : steps.keys())
            most = qMax(most, steps.value(step).toInt());
        QVERIFY(dom.contains(QStringLiteral("class=\"row\" data-key=\"")));
        QVERIFY(dom.indexOf(QStringLiteral("data-value=\"%1\"><span class=\"label\">").arg(most)) >= 0);
    }
    // Set VELKORA_SHOTS to keep the pictures; otherwise they go into the test's temporary folder
    // and are removed with it.
    const QString shots = qEnvironmentVariable("VELKORA_SHOTS", m_folder.path());
    QDir().mkpath(shots);
    for (const auto &size : {std::make_pair(QStringLiteral("1920,1080"), QStringLiteral("page-1920x1080.png")),
                             std::make_pair(QStringLiteral("390,1600"), QStringLiteral("page-phone.png"))}) {
        const QString path = QDir(shots).filePath(size.second);
        // A picture from an earlier run must not pass for this one's.
        QFile::remove(path);
        run({"--screenshot=" + path, "--window-size=" + size.first, "--hide-scrollbars", url});
        // A file that was not written has size 0, and a blank picture would be small; the bound is
        // in bytes.
        QVERIFY2(QFileInfo(path).size() > 10000, qPrintable(path));
    }
}

// A page open in the browser: a run a station records shows on it within 2 s, without a reload.
void tst_WebServer::pageShowsNewRun()
{
    const QString browser = chromium();
    if (browser.isEmpty())
        QSKIP("chromium is not installed");
    // A record of its own, so the count on the page changes by this test's run and by no other.
    const QString record = m_folder.filePath(QStringLiteral("live.jsonl"));
    QVERIFY(TestFixture::writeFile(record, recentFixture()));
    Server server;
    QByteArray printed;
    const int port = server.start({record, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}, &printed);
    QVERIFY2(port > 0, printed.constData());
    Browser page;
    QVERIFY(page.open(browser, QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    // Gives an empty string while the figure is not in the page yet, which toInt() turns into 0.
    const QString runs = QStringLiteral("document.getElementById('fig-runs') ? document.getElementById('fig-runs').getAttribute('data-value') : ''");
    // Waits until the page says it is live; a run recorded earlier could be part of its first load
    // and prove nothing about updates.
    QTRY_COMPARE_WITH_TIMEOUT(page.evaluate(QStringLiteral("document.getElementById('live').getAttribute('data-state')")).toString(),
                              QStringLiteral("live"), 30000);
    const int before = page.evaluate(runs).toInt();
    QVERIFY(before > 0);
    // A mark on the window object, which a reload would wipe out; it is looked for again at the
    // end.
    page.evaluate(QStringLiteral("window.notReloaded = true"));

    RecordedRun run;
    QString error;
    QVERIFY(RecordedRun::fromLine(recentFixture().split('\n').first(), &run, &error));
    run.runId = QStringLiteral("5d1c2a9e-7b11-4c3f-8e20-00000000aaaa");
    run.startedAt = QDateTime::currentDateTimeUtc().addSecs(-5);
    run.endedAt = run.startedAt.addSecs(3);
    QFile file(record);
    QVERIFY(file.open(QIODevice::Append));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(file.write(run.toLine() + '\n') > 0);
    file.close();
    // Each try is a round trip to the browser, and that time counts within the 2 s as well. The 10
    // s limit is there so that a late figure is reported with its delay.
    QTRY_COMPARE_WITH_TIMEOUT(page.evaluate(runs).toInt(), before + 1, 10000);
    QVERIFY2(timer.elapsed() <= 2000, qPrintable(QStringLiteral("on the page after %1 ms").arg(timer.elapsed())));
    QCOMPARE(page.evaluate(QStringLiteral("window.notReloaded === true")).toBool(), true);
}

// Runs on a QCoreApplication, so no display is needed; its event loop serves the sockets during
// the QTRY waits.
QTEST_GUILESS_MAIN(tst_WebServer)

#include "tst_webserver.moc"
