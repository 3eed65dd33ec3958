/*
 * Answers questions about a record, whichever way it is stored. The record's name is first parsed
 * into a target, whose kind decides the path: JSON Lines files are read here through
 * JsonLinesReader, and databases are handed to RecordStores. For files, eachRun drives both the
 * ordered visit and the summary, one run at a time. The functions share no state, so each call
 * opens the record anew.
 */
#include "records/RecordReader.h"

#include <QFile>

#include <algorithm>
#include <functional>
#include <vector>

#include "records/JsonLinesReader.h"
#include "records/RecordStores.h"
#include "records/RecordTarget.h"

namespace {

// The record named, or false with the refusal in English (velkora-records speaks English).
bool parseTarget(const QString &record, RecordTarget *target, QString *error)
{
    // The refusal comes as a message that can be rendered in more than one language; true selects
    // the English text.
    RunMessage refusal;
    if (target->parse(record, &refusal))
        return true;
    *error = refusal.text(true);
    return false;
}

// Where a matching line is, and what orders it.
struct LinePlace
{
    qint64 startMs;
    qint64 offset;
    qint64 length;
};

// Each run of the open file, in the file's order, until visit returns false.
bool eachRun(JsonLinesReader &reader, const std::function<bool(const RecordedRun &)> &visit, QString *error)
{
    RecordedRun run;
    for (;;) {
        const JsonLinesReader::Next next = reader.next(&run, error);
        if (next == JsonLinesReader::Failed)
            return false;
        if (next == JsonLinesReader::End || !visit(run))
            return true;
    }
}

// Works in two passes. The first reads the whole file, notes where the matches are and lets
// measure see them; the second fetches them again in sorted order for visit. A line that cannot be
// read in the first pass therefore fails the call before visit has seen anything.
bool forEachLine(const QString &path, const RecordQuery &query, RecordReader::Order order,
                 const RecordReader::Visit &visit, const RecordReader::Visit &measure, QString *error)
{
    JsonLinesReader reader(path);
    if (!reader.open(error))
        return false;
    std::vector<LinePlace> places;
    bool measured = true;
    const bool read = eachRun(reader, [&](const RecordedRun &run) {
        if (!query.matches(run))
            return true;
        // Offset and length belong to the line just read, so they must be taken before the reader
        // moves on.
        places.push_back({run.startedAt.toMSecsSinceEpoch(), reader.lineOffset(), reader.lineLength()});
        measured = !measure || measure(run);
        return measured;
    }, error);
    // When measure stopped the first pass, read is still true: the call ends as a success without
    // any visit.
    if (!read || !measured)
        return read;
    // By start, in the file's order for the same start; newest first is that order reversed.
    std::stable_sort(places.begin(), places.end(), [](const LinePlace &a, const LinePlace &b) { return a.startMs < b.startMs; });
    // Reversing after a stable ascending sort also turns runs of one moment around: A and B at
    // 08:00 and C at 09:00, in file order, come out as C, B, A.
    if (order == RecordReader::Order::NewestFirst)
        std::reverse(places.begin(), places.end());
    RecordedRun run;
    for (const LinePlace &place : places) {
        // Only places noted in the first pass are read, so a line appended in the meantime is not
        // visited.
        if (!reader.readAt(place.offset, place.length, &run, error))
            return false;
        // A visitor that stops is no error, so *error is not set here.
        if (!visit(run))
            return true;
    }
    return true;
}

} // namespace

bool RecordReader::read(const QString &record, const RecordQuery &query, QVector<RecordedRun> *runs, QString *error)
{
    RecordTarget target;
    if (!parseTarget(record, &target, error))
        return false;
    if (target.kind() == RecordTarget::Kind::JsonLines)
        return readJsonLines(target.path(), runs, error);
    return RecordStores::readDatabase(target, query, runs, error);
}

bool RecordReader::forEach(const QString &record, const RecordQuery &query, Order order, const Visit &visit,
                           QString *error, const Visit &measure)
{
    RecordTarget target;
    if (!parseTarget(record, &target, error))
        return false;
    if (target.kind() == RecordTarget::Kind::JsonLines)
        return forEachLine(target.path(), query, order, visit, measure, error);
    return RecordStores::forEachInDatabase(target, query, order == Order::NewestFirst, visit, measure, error);
}

// For a file, *groups is assigned only after the whole of it was read; a failure halfway leaves
// the caller's groups as they were.
bool RecordReader::summarize(const QString &record, const RecordQuery &query, RecordSummary::Grouping grouping,
                             QVector<RecordSummary::Group> *groups, QString *error)
{
    RecordTarget target;
    if (!parseTarget(record, &target, error))
        return false;
    if (target.kind() == RecordTarget::Kind::JsonLines) {
        JsonLinesReader reader(target.path());
        if (!reader.open(error))
            return false;
        RecordSummary summary(grouping);
        const bool read = eachRun(reader, [&](const RecordedRun &run) {
            if (query.matches(run))
                summary.add(run);
            return true;
        }, error);
        if (read)
            *groups = summary.groups();
        return read;
    }
    return RecordStores::summarizeDatabase(target, query, grouping, groups, error);
}

// Runs are collected in a local list first, so *runs is replaced on success and untouched on
// failure.
bool RecordReader::readJsonLines(const QString &path, QVector<RecordedRun> *runs, QString *error)
{
    JsonLinesReader reader(path);
    if (!reader.open(error))
        return false;
    QVector<RecordedRun> read;
    if (!eachRun(reader, [&read](const RecordedRun &run) {
            read.append(run);
            return true;
        }, error))
        return false;
    *runs = read;
    return true;
}

// Like readJsonLines, it changes *runs only when all complete lines were parsed.
bool RecordReader::parseJsonLines(const QByteArray &bytes, QVector<RecordedRun> *runs, QString *error)
{
    QVector<RecordedRun> read;
    int lineNumber = 0;
    int from = 0;
    while (from < bytes.size()) {
        const int end = bytes.indexOf('\n', from);
        ++lineNumber;
        if (end < 0)
            break; // still being written
        // Trimming also removes a carriage return before the line feed.
        const QByteArray line = bytes.mid(from, end - from).trimmed();
        // Must come before the check for an empty line, or its continue would find the same line
        // for ever.
        from = end + 1;
        if (line.isEmpty())
            continue;
        QString reason;
        RecordedRun run;
        if (!JsonLinesReader::parseLine(line, &run, &reason)) {
            *error = QStringLiteral("line %1: %2").arg(QString::number(lineNumber), reason);
            return false;
        }
        read.append(run);
    }
    *runs = read;
    return true;
}
