#ifndef BENCHBOARD_H
#define BENCHBOARD_H

#include <QProcess>
#include <QString>

// A virtual board with its link in a folder, plugged in once the link is there; ended (SIGTERM,
// then SIGKILL) when the object goes. The benchmarks' boards for a station to find.
class BenchBoard
{
public:
    BenchBoard(const QString &executable, const QString &link, bool paced);
    ~BenchBoard();
    BenchBoard(const BenchBoard &) = delete;
    BenchBoard &operator=(const BenchBoard &) = delete;

    QString port() const;

private:
    QString m_link;
    QProcess m_process;
};

#endif // BENCHBOARD_H
