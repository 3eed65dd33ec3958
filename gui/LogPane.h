#ifndef LOGPANE_H
#define LOGPANE_H

#include <QHash>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "station/StationListener.h"

class StationView;

// The station's lines with their time and port, as the terminal station writes them into a log:
// the terminal's view in its log mode, writing into this pane. One of the station's listeners; at
// most MaximumLines lines are kept. Lines are added to the pane in batches, at most
// AppendsPerSecond times a second and only while it is shown (the last MaximumLines wait meanwhile).
class LogPane : public QPlainTextEdit, public StationListener
{
    Q_OBJECT
public:
    static constexpr int MaximumLines = 2000;
    static constexpr int AppendsPerSecond = 10;

    explicit LogPane(QWidget *parent = nullptr);
    ~LogPane() override;

    // The lines from here on in that language.
    void setEnglish(bool english);

    void portAppeared(const PortEntry &port) override;
    void portGone(const QString &location) override;
    void runStarted(const QString &location, qint64 boardNumber) override;
    void stepStarted(const QString &location, RunStep step, const RunMessage &line) override;
    void stepProgress(const QString &location, RunStep step, int percent, const RunMessage &label) override;
    void stepFinished(const QString &location, RunStep step, const RunMessage &line) override;
    void portMessage(const QString &location, const RunMessage &line) override;
    void runEnded(const QString &location, Result result, RunStep step, const QVector<RunMessage> &error,
                  qint64 elapsedMs) override;
    void stopping(bool interrupting) override;
    void message(const RunMessage &line) override;

    // The lines waiting are added now.
    void flushLines();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void write(const QString &text);

    std::unique_ptr<StationView> m_view;
    QHash<QString, PortEntry> m_ports; // present, so that a new view knows their names
    bool m_quiet = false;
    QStringList m_pending;
    QTimer m_append;
};

#endif // LOGPANE_H
