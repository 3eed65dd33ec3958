/*
 * Makes up a station's run record one JSON line at a time, each computed from the shape and the
 * index alone, so lines can be asked for in any order and come out the same. line() seeds a small
 * pseudo-random state from the two, draws station, port, outcome, steps and times from it in turn,
 * and joins the text by hand. Only the shape is kept between calls.
 */
#include "support/RecordGenerator.h"

#include <QString>

#include <cstdio>

namespace {

// splitmix64: a good spread from a counter, so that any run can be made alone.
quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

const char *const StepNames[] = {"connect", "synchronize", "set-exchange-rate", "load-bootloader", "identify-bootloader",
                                 "erase", "load", "verify", "write-serial", "run"};

QByteArray timeText(const QDateTime &time)
{
    // The Z is plain text in the pattern, so the time has to be turned into UTC first for the mark
    // to hold.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toLatin1();
}

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

} // namespace

RecordGenerator::RecordGenerator(const Shape &shape) : m_shape(shape)
{
}

QByteArray RecordGenerator::line(int index) const
{
    // The factor is 2^32 + 1, which keeps small seeds in separate ranges: run 0 starts from
    // 4294967297 with seed 1 and from 8589934594 with seed 2, further apart than an int index
    // reaches.
    quint64 state = mix(m_shape.seed * 0x100000001ULL + quint64(index));
    // All draws share one sequence: adding, dropping or moving one changes the values drawn after
    // it in the line. A bound of 0 gives the whole 64 bits.
    const auto next = [&state](quint64 bound) {
        state = mix(state);
        return bound ? state % bound : state;
    };
    const int station = int(next(quint64(m_shape.stations)));
    const int port = int(next(quint64(m_shape.ports)));
    // In order of index, a few seconds of jitter either way; every 50th run starts with the one before.
    const qint64 slot = m_shape.periodMs / qMax(1, m_shape.runs);
    const int base = index % 50 == 49 ? index - 1 : index;
    const qint64 jitter = index % 50 == 49 ? 0 : qint64(mix(m_shape.seed + quint64(base)) % 6000) - 3000;
    // Jitter runs from -3000 to 2999 ms; a negative one on run 0 would fall before the period, so
    // the offset stops at 0.
    const QDateTime start = m_shape.from.addMSecs(qMax<qint64>(0, base * slot + jitter));

    const quint64 fate = next(1000);
    QByteArray result = "passed";
    int failedStep = -1;
    // With 50 failures and 20 unfinished per thousand, 0 to 49 fail, 978 to 997 are unfinished,
    // 998 is held, 999 is interrupted and the rest pass. Failures are tested first, so they win
    // where the ranges meet.
    if (fate < quint64(m_shape.failuresPerThousand)) {
        result = "failed";
        failedStep = int(next(quint64(m_shape.steps)));
    } else if (fate == 998) {
        result = "port-held";
    } else if (fate == 999) {
        result = "interrupted";
        failedStep = int(next(quint64(m_shape.steps)));
    } else if (fate < 998 && fate + quint64(m_shape.unfinishedPerThousand) >= 998) {
        result = "unfinished";
    }
    const bool unfinished = result == "unfinished";
    const int program = int(next(3));
    const bool newer = index >= m_shape.runs / 2;

    QByteArray steps;
    qint64 at = 0;
    // The step a run stopped at is listed too: failedStep 3 gives four entries.
    const int stepCount = result == "port-held" || unfinished ? 0 : failedStep >= 0 ? failedStep + 1 : m_shape.steps;
    for (int i = 0; i < stepCount; ++i) {
        const qint64 duration = 50 + qint64(next(900));
        if (i > 0)
            steps += ',';
        steps += "{\"step\":\"" + QByteArray(StepNames[i % 10]) + (i >= 10 ? number(i / 10) : QByteArray()) + "\",\"startMs\":"
                 + number(at) + ",\"durationMs\":" + number(duration) + ",\"result\":\""
                 + (i == failedStep && result == "failed" ? "failed" : "passed") + "\"}";
        at += duration;
    }
    const QDateTime end = start.addMSecs(at + qint64(next(200)));

    char id[37];
    // 32 hex digits and four hyphens make 36 characters, plus the terminator. The masks and bounds
    // keep each field to its width.
    std::snprintf(id, sizeof id, "%08x-%04x-4%03x-8%03x-%012llx", unsigned(next(0) & 0xffffffffu), unsigned(next(0x10000)),
                  unsigned(next(0x1000)), unsigned(next(0x1000)), static_cast<unsigned long long>(next(0) & 0xffffffffffffULL));
    const QByteArray host = "line-" + number(station + 1);
    const QByteArray portName = "ttyUSB" + number(port);
    // The quote before "host" closes whichever time came last: the end, or the start when an
    // unfinished run has no end.
    QByteArray line = "{\"run_id\":\"" + QByteArray(id) + "\",\"start\":\"" + timeText(start)
                      + (unfinished ? QByteArray() : "\",\"end\":\"" + timeText(end)) + "\",\"host\":\"" + host + "\",\"version\":\"1.1.1\",\"port\":{\"name\":\"" + portName
                      + "\",\"location\":\"/dev/" + portName + "\",\"vendorId\":\"0x10c4\",\"productId\":\"0xea60\""
                      + ",\"serialNumber\":\"A" + number(station * 100 + port) + "\"},"
                      + "\"bootloader\":{\"path\":\"/srv/line/loader.hex\",\"sha256\":\"" + QByteArray(64, 'c') + "\"},"
                      + "\"program\":{\"path\":\"/srv/line/firmware-" + number(program) + (newer ? "-new" : "-old")
                      + ".hex\",\"sha256\":\"" + QByteArray(12, "3b8"[program]) + QByteArray(52, '4') + "\"},"
                      + "\"switches\":[\"erase\",\"load\",\"verify_program\",\"run\"],\"speed\":8,\"baud\":115200,"
                      + "\"steps\":[" + steps + "],\"result\":\"" + result + "\"";
    if (result != "passed" && !unfinished) {
        // One failure in a hundred lacks its step: it counts as "unknown".
        const QByteArray step = failedStep >= 0 && next(100) != 0 ? QByteArray(StepNames[failedStep % 10]) : QByteArray();
        line += ",\"failure\":{" + (step.isEmpty() ? QByteArray() : "\"step\":\"" + step + "\",")
                + "\"message\":\"Error\",\"values\":[]}";
    }
    if (result == "passed" || unfinished || next(2) == 0) {
        line += ",\"board\":{\"serialNumber\":" + number(index + 1) + ",\"address\":\"0x0801FFFC\""
                + (m_shape.withSeries ? ",\"series\":\"product-" + number(program) + "\"" : QByteArray()) + "}";
    }
    if (m_shape.withLabels) {
        // Drawn apart from the rest, so that a shape without labels gives the same lines.
        const quint64 board = mix(m_shape.seed * 31 + quint64(index) * 7 + 5);
        // With 1000 runs there are 750 numbers to draw from, so labels repeat; about a tenth of
        // the runs get none. qMax keeps the divisor from being 0 for a single run.
        if (board % 10 != 0)
            line += ",\"label\":\"B-" + number(qint64(board % quint64(qMax(1, m_shape.runs * 3 / 4)))) + "\"";
        line += ",\"job\":{\"name\":\"job-" + QByteArray(1, "ab"[program % 2]) + "\",\"sha256\":\"" + QByteArray(64, 'e') + "\"}";
        line += ",\"operator\":\"op-" + number(station) + "-" + number(start.date().day() % 3) + "\",\"user\":\"line\"";
    }
    line += "}\n";
    return line;
}
