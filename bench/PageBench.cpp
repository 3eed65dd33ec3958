// velkora-records serve measured as a line would load it (figures, not tests): on a generated
// record of --runs runs (1,000,000 unless given; made by velkora-record-bench --build-record, its
// year ending now) in SQLite and in PostgreSQL (a temporary cluster of the bench's own), wrk holds
// --connections connections (100) on /api/v1/summary and on /api/v1/shift for --seconds (30) over
// the loopback: requests per second and the latency's median and 99th percentile (wrk --latency).
// The server's resident memory (VmRSS) is read after its first answers and after the load. Then a
// client listening to /api/v1/events times --commits runs (50) committed one after another, each
// from the commit's return to its event: median and longest.
// Usage: velkora-page-bench [--runs N] [--seconds N] [--connections N] [--commits N] [--only sqlite|postgresql]
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>

#include "records/RecordConnection.h"
#include "records/RecordTarget.h"
#include "records/RecordWrites.h"
#include "records/RecordedRun.h"
#include "support/PostgresServer.h"

namespace {

QTextStream out(stdout);

// The value is the argument right after the first occurrence of the name. Index 0 is the program's
// own path and is never taken for an option; a name that is missing or stands last gives the
// fallback.
int optionValue(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    return at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

// An option left out gives an empty string, which main takes as no restriction: without --only
// both databases are measured.
QString optionText(const QStringList &args, const QString &name)
{
    const int at = args.indexOf(name);
    return at > 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

// A process's resident memory in MB, from /proc.
double residentMb(qint64 pid)
{
    // The folder is there only while the process lives, so a server that has ended gives -1 and
    // not a figure. Files in /proc report a size of 0, hence the reading of the whole text at once
    // before it is split.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel gives kilobytes: from "VmRSS:   20480 kB" the first six characters go, the
        // trimmed rest splits into 20480 and kB, and 20480 / 1024 is 20 MB.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The figures stay text with the unit wrk printed, as they go straight into a table's cells. A
// question mark stands for a line that was not found in the report.
struct Load
{
    QString rate;
    QString median;
    QString p99;
    QString errors;
};

// Runs wrk to its end, then picks each figure out of its printed report by pattern. It blocks for
// the whole load, so the caller can read the server's memory right after it returns.
Load runWrk(int port, const QByteArray &target, int connections, int seconds)
{
    QProcess wrk;
    wrk.start(QStringLiteral("wrk"), {QStringLiteral("-t4"), QStringLiteral("-c%1").arg(connections),
                                      QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--timeout"), QStringLiteral("10s"),
                                      QStringLiteral("--latency"),
                                      QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromLatin1(target))});
    Load load;
    // The limit is a minute beyond the load itself: 30 s of load gives (30 + 60) * 1000 = 90000
    // ms. Past it wrk is killed and waited for, so that it does not go on loading the server
    // during the next measurement; the row then carries the message in place of a rate.
    if (!wrk.waitForFinished((seconds + 60) * 1000)) {
        wrk.kill();
        wrk.waitForFinished(5000);
        load.rate = QStringLiteral("wrk did not end");
        return load;
    }
    const QString text = QString::fromUtf8(wrk.readAllStandardOutput());
    // The multiline option lets ^ and $ match at each line of the report, not only at the ends of
    // the whole text. Without it the anchored patterns would not find lines in the middle.
    const auto find = [&text](const QString &pattern) {
        const QRegularExpressionMatch match = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text);
        return match.hasMatch() ? match.captured(1) : QStringLiteral("?");
    };
    load.rate = find(QStringLiteral("^Requests/sec:\\s+([0-9.]+)"));
    load.median = find(QStringLiteral("^\\s+50%\\s+(\\S+)"));
    load.p99 = find(QStringLiteral("^\\s+99%\\s+(\\S+)"));
    // wrk prints this line and the socket errors only when there were some, so here a question
    // mark means none: it becomes 0 for the statuses and nothing for the sockets.
    const QString non2xx = find(QStringLiteral("Non-2xx or 3xx responses:\\s+(\\d+)"));
    const QString socketErrors = find(QStringLiteral("Socket errors:(.*)$"));
    load.errors = (non2xx == QLatin1String("?") ? QStringLiteral("0") : non2xx) + QStringLiteral(" non-2xx")
                  + (socketErrors == QLatin1String("?") ? QString() : QStringLiteral(";") + socketErrors);
    return load;
}

// The server as its own process, listening on a free port of the loopback.
bool startServer(QProcess *server, const QString &program, const QString &record, int *port)
{
    // Only standard output is scanned for the address. The server's complaints go straight to the
    // bench's own standard error, where they can be seen while it starts.
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system choose a free port, so the real one is known only from the line the
    // server prints.
    server->start(program, {QStringLiteral("serve"), record, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QElapsedTimer timer;
    timer.start();
    QByteArray printed;
    // The pattern asks for the slash and line end after the digits. Output can arrive in pieces,
    // and without them a port cut short, 40 of 40123, would be taken for the whole number.
    const QRegularExpression url(QStringLiteral("on http://[^ ]+:(\\d+)/\n"));
    // Ends after ten minutes or as soon as the process is gone, whichever is first. The wait of
    // 200 ms inside lets both conditions be looked at again while the server prints nothing.
    while (timer.elapsed() < 600000 && server->state() != QProcess::NotRunning) {
        server->waitForReadyRead(200);
        printed += server->readAllStandardOutput();
        const QRegularExpressionMatch match = url.match(QString::fromUtf8(printed));
        if (match.hasMatch()) {
            *port = match.captured(1).toInt();
            return true;
        }
    }
    out << "the server did not start: " << printed << "\n";
    return false;
}

// One GET, read to its close; its status.
int get(int port, const QByteArray &target)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(10000))
        return 0;
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    // The request asks the server to close the connection, so the end of the answer is the change
    // of state and no length has to be parsed.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 600000) {
        socket.waitForReadyRead(1000);
        reply += socket.readAll();
    }
    // Bytes that came together with the close may still be in the socket's buffer after the loop.
    reply += socket.readAll();
    // In "HTTP/1.1 200 OK" the status is the three characters from index 9. No connection or no
    // proper status line gives 0.
    return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : 0;
}

// N runs committed as a station commits them, each timed from the commit's return to the event
// that tells it; the gaps between them random (up to a second), so that a poll's phase is not
// always the same.
bool timeCommits(int port, const QString &record, int commits, double *medianMs, double *longestMs, QString *error)
{
    QTcpSocket events;
    events.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!events.waitForConnected(10000)) {
        *error = QStringLiteral("no event stream");
        return false;
    }
    events.write("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray stream;
    // Reads until the text turns up and drops the stream up to its end, keeping what came after it
    // for the next call. The bytes gather in stream, so an event split over two reads is still
    // found. The short wait of 5 ms only bounds a quiet turn; arriving data ends it sooner.
    const auto waitFor = [&](const QByteArray &event, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            stream += events.readAll();
            const int at = stream.indexOf(event);
            if (at >= 0) {
                stream.remove(0, at + event.size());
                return true;
            }
            events.waitForReadyRead(5);
        }
        return false;
    };
    if (!waitFor("event: hello", 10000)) {
        *error = QStringLiteral("no hello");
        return false;
    }
    RecordTarget target;
    RunMessage reason;
    // The name takes the record's scheme, so a record starting with "sqlite:" gets commits-sqlite.
    // Qt keeps connections by name for the whole process, and the two kinds are timed in one
    // process.
    const QString name = QStringLiteral("commits-") + record.section(QLatin1Char(':'), 0, 0);
    if (!target.parse(record, &reason) || !RecordConnection::connectTarget(target, name, false, &reason)) {
        *error = reason.text(true);
        return false;
    }
    QSqlDatabase database = QSqlDatabase::database(name, false);
    QVector<double> times;
    for (int i = 0; i < commits; ++i) {
        QThread::msleep(QRandomGenerator::global()->bounded(1000));
        // Whatever arrived during the pause is read and thrown away, so that an event left from an
        // earlier change is not matched as this commit's.
        events.waitForReadyRead(0);
        stream += events.readAll();
        stream.clear();
        RecordedRun run;
        // The time in milliseconds, in hexadecimal, fills the last group of the identifier:
        // 1,700,000,000,000 is 18bcfe56800, eleven digits, padded to the twelve the group needs.
        run.runId = QStringLiteral("9e0b6f1a-3c2d-4e5f-8a7b-%1").arg(QDateTime::currentMSecsSinceEpoch(), 12, 16, QLatin1Char('0'));
        run.host = QStringLiteral("line-1");
        run.version = QStringLiteral("bench");
        run.portName = QStringLiteral("ttyUSB0");
        run.result = QStringLiteral("passed");
        run.startedAt = QDateTime::currentDateTimeUtc().addSecs(-20);
        run.endedAt = QDateTime::currentDateTimeUtc();
        bool inserted = false;
        if (!RecordWrites::insertRun(database, run, &inserted, &reason)) {
            *error = reason.text(true);
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        if (!waitFor("event: change", 30000)) {
            *error = QStringLiteral("no event within 30 s");
            return false;
        }
        times << double(timer.nsecsElapsed()) / 1e6;
    }
    database.close();
    // Sorted, the middle element is the median and the last the longest. With 50 times the index
    // is 25, the upper of the two middle values; they are not averaged.
    std::sort(times.begin(), times.end());
    *medianMs = times.at(times.size() / 2);
    *longestMs = times.last();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = optionValue(args, QStringLiteral("--runs"), 1000000);
    const int seconds = optionValue(args, QStringLiteral("--seconds"), 30);
    const int connections = optionValue(args, QStringLiteral("--connections"), 100);
    const int commits = optionValue(args, QStringLiteral("--commits"), 50);
    const QString only = optionText(args, QStringLiteral("--only"));
    const QString records = QStringLiteral(VELKORA_RECORDS_EXE);
    const QString recordBench = QStringLiteral(VELKORA_RECORD_BENCH_EXE);

    QTemporaryDir dir;
    PostgresServer postgres;
    QStringList kinds;
    if (only.isEmpty() || only == QLatin1String("sqlite"))
        kinds << QStringLiteral("SQLite");
    if (only.isEmpty() || only == QLatin1String("postgresql"))
        kinds << QStringLiteral("PostgreSQL");
    out << QStringLiteral("velkora-records serve, %1 runs; wrk -t4 -c%2 -d%3s --latency over the loopback; %4 commits timed\n")
               .arg(runs).arg(connections).arg(seconds).arg(commits);
    out << "| record | endpoint | requests/s | median | 99th percentile | errors | VmRSS before, after |\n|---|---|---|---|---|---|---|\n";
    // The record's builder writes to the same standard output through forwarded channels, so the
    // heading must leave this buffer before the child starts or the lines would come out of order.
    out.flush();
    // These rows belong to the second table and are kept until both databases are done; printed at
    // once they would break up the first one.
    QStringList latencyRows;
    for (const QString &kind : kinds) {
        QString record;
        if (kind == QLatin1String("SQLite")) {
            record = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("year.sqlite"));
        } else {
            QString error;
            // The cluster is made only when PostgreSQL's turn comes, so a run with --only sqlite
            // needs no PostgreSQL installed.
            if (!postgres.create(&error)) {
                out << "no PostgreSQL server: " << error << "\n";
                continue;
            }
            record = postgres.socketUrl();
        }
        QElapsedTimer timer;
        timer.start();
        QProcess build;
        build.setProcessChannelMode(QProcess::ForwardedChannels);
        build.start(recordBench, {QStringLiteral("--build-record"), record, QStringLiteral("--runs"), QString::number(runs)});
        // Up to three hours, 3 * 3600 * 1000 = 10,800,000 ms. The builder returns 1 when the
        // record could not be made, and this kind is then left out while the other still runs.
        if (!build.waitForFinished(3 * 3600 * 1000) || build.exitCode() != 0) {
            out << "the " << kind << " record was not built\n";
            continue;
        }
        out.flush();

        QProcess server;
        int port = 0;
        if (!startServer(&server, records, record, &port))
            continue;
        // The first answers made (the server keeps each until the record changes or for 5 s).
        const int status = get(port, "/api/v1/summary") + get(port, "/api/v1/shift");
        const double before = residentMb(server.processId());
        for (const QByteArray &target : {QByteArray("/api/v1/summary"), QByteArray("/api/v1/shift")}) {
            const Load load = runWrk(port, target, connections, seconds);
            const double after = residentMb(server.processId());
            out << QStringLiteral("| %1 | `%2` | %3 | %4 | %5 | %6 | %7 MB, %8 MB |\n")
                       .arg(kind, QString::fromLatin1(target), load.rate, load.median, load.p99, load.errors)
                       .arg(before, 0, 'f', 0).arg(after, 0, 'f', 0);
            out.flush();
        }
        if (status != 200 + 200)
            out << "(the first answers were not both 200)\n";
        double median = 0;
        double longest = 0;
        QString error;
        // Commits come after the load, so wrk has asked a record that was not changing. A failure
        // here takes a row of its own with the reason and leaves the load's figures as printed.
        if (timeCommits(port, record, commits, &median, &longest, &error))
            latencyRows << QStringLiteral("| %1 | %2 | %3 ms | %4 ms | %5 MB |").arg(kind).arg(commits).arg(median, 0, 'f', 1)
                               .arg(longest, 0, 'f', 1).arg(residentMb(server.processId()), 0, 'f', 0);
        else
            latencyRows << QStringLiteral("| %1 | %2 | %3 | | |").arg(kind).arg(commits).arg(error);
        // The server is asked to end first and killed only after 15 s. It is gone before the next
        // kind starts, so the two servers do not share the machine during a measurement.
        server.terminate();
        if (!server.waitForFinished(15000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }
    out << "\n| record | commits | commit to event, median | longest | VmRSS at the end |\n|---|---|---|---|---|\n";
    for (const QString &row : latencyRows)
        out << row << "\n";
    return 0;
}
