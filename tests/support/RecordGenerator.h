#ifndef RECORDGENERATOR_H
#define RECORDGENERATOR_H

#include <QByteArray>
#include <QDateTime>

// A line's record made up, the same for the same shape: runs spread over a period on stations
// and their ports (starts in order but for a little jitter, some started at the same moment), a
// share of them failing at a step spread over the steps, a few held or interrupted, and a
// program that changes its file name halfway. Each run is one JSON line as the station writes it;
// a shape may also ask for unfinished runs (numbered, without an end or steps, as a database's
// export gives a run whose station ended on the way) and numbers with their series (a database's,
// "product-N" after the program); and boards' labels (a label run again now and then, some runs
// without one), two jobs and an operator per station and day.
class RecordGenerator
{
public:
    struct Shape
    {
        int runs = 1000;
        int stations = 4;
        int ports = 16;
        int steps = 10;
        int failuresPerThousand = 50;
        int unfinishedPerThousand = 0;
        bool withSeries = false;
        bool withLabels = false;
        QDateTime from = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        qint64 periodMs = qint64(365) * 24 * 3600 * 1000;
        quint64 seed = 1;
    };

    explicit RecordGenerator(const Shape &shape);

    // Run index (0 to runs - 1) as one line, with its line feed.
    QByteArray line(int index) const;

private:
    Shape m_shape;
};

#endif // RECORDGENERATOR_H
