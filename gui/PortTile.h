#ifndef PORTTILE_H
#define PORTTILE_H

#include <QElapsedTimer>
#include <QFrame>
#include <QString>
#include <QVector>

#include "programmer/RunMessage.h"
#include "programmer/RunStep.h"

class QLabel;
class QProgressBar;

// One port's tile in the station's window: the port, the adapter's and the board's serial numbers,
// the programmer's line of the step, the progress of the load and the verifications, the elapsed
// time and the state, in words and in colour. It keeps the events' texts in both languages and
// draws them only when render() is called, so its owner decides how often it is redrawn.
class PortTile : public QFrame
{
    Q_OBJECT
public:
    enum class State { Waiting, Running, Passed, Failed, Held, Interrupted };

    explicit PortTile(const QString &location, QWidget *parent = nullptr);

    QString location() const;
    State state() const;
    bool isPresent() const;
    bool isRunning() const;
    // How many times the tile has been drawn (the benchmark's redraw rate).
    int renders() const;

    // The events; nothing is drawn until render().
    void setPort(const QString &name, const QString &adapterSerial);
    void setPresent(bool present);
    void runStarted(qint64 boardNumber);
    void stepLine(const RunMessage &line);
    void stepProgress(int percent);
    void portMessage(const RunMessage &line);
    void runEnded(State state, RunStep step, const QVector<RunMessage> &error, qint64 elapsedMs);

    void render(bool english);
    // Text size in pixels; the name and the state are drawn larger.
    void setTextSize(int pixels);

    static QColor colour(State state);
    static QString stateText(State state, bool english);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void drawName();

    QString m_location;
    QString m_name;
    QString m_adapterSerial;
    qint64 m_boardNumber = -1;
    bool m_present = true;
    State m_state = State::Waiting;
    State m_drawnState = State::Waiting;
    RunStep m_step = RunStep::Connect;
    RunMessage m_line;
    RunMessage m_portMessage;
    QVector<RunMessage> m_error;
    int m_percent = -1;
    QElapsedTimer m_started;
    qint64 m_elapsedMs = 0;
    int m_renders = 0;
    int m_textSize = 0;

    QLabel *m_nameLabel;
    QLabel *m_adapterLabel;
    QLabel *m_boardLabel;
    QLabel *m_stateLabel;
    QLabel *m_elapsedLabel;
    QLabel *m_stepLabel;
    QProgressBar *m_progress;
    QLabel *m_errorLabel;
};

#endif // PORTTILE_H
