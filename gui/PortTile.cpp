/*
 * Keeps what is known of one port and its run, and draws it as a framed, coloured tile. The event
 * methods only store values; render() turns them into texts, colour and progress, so several
 * events between two draws cost one redraw. The state decides what is shown: the running clock and
 * the step's line during a run, the final time and the errors after it. The name is also redrawn
 * by a resize or a new text size, because its shortened form depends on the width and the font.
 */
#include "gui/PortTile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "console/StationView.h"

namespace {

QLabel *label(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Left to itself, QLabel guesses the format, and a message holding something like <b> would be
    // drawn as markup.
    label->setTextFormat(Qt::PlainText);
    // A long name or message must not widen the tile past its cell.
    label->setMinimumWidth(1);
    // The layout then ignores the text's own width and shares the row out by the stretch factors
    // alone.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// Whole seconds while the run goes on: the tile's text then changes once a second, not ten times.
QString runningTime(qint64 ms, bool english)
{
    // The division drops the remainder: 2999 ms is still "2 s".
    return QString::number(ms / 1000) + (english ? QStringLiteral(" s") : QStringLiteral(" с"));
}

} // namespace

// The location stands in for the name until setPort() brings one. The labels get their texts from
// render(), not here.
PortTile::PortTile(const QString &location, QWidget *parent)
    : QFrame(parent), m_location(location), m_name(location)
{
    setObjectName(QStringLiteral("tile"));
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    // A child widget does not paint its palette's Window colour by itself; without this the
    // state's colour set in render() would not show.
    setAutoFillBackground(true);

    m_nameLabel = label("name", this);
    m_adapterLabel = label("adapter", this);
    m_boardLabel = label("board", this);
    m_boardLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_stateLabel = label("state", this);
    m_elapsedLabel = label("elapsed", this);
    m_elapsedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_stepLabel = label("step", this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(true);
    // Keeps its place when hidden, so that the tile's lines do not jump.
    QSizePolicy keep = m_progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keep);
    m_errorLabel = label("error", this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A long wrapped error must not make the tile taller: it gets the height left over and is cut
    // at the bottom, its first line staying in view.
    m_errorLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    auto *serials = new QHBoxLayout;
    serials->addWidget(m_adapterLabel, 1);
    serials->addWidget(m_boardLabel, 1);
    auto *state = new QHBoxLayout;
    state->addWidget(m_stateLabel, 2);
    state->addWidget(m_elapsedLabel, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_nameLabel);
    layout->addLayout(serials);
    layout->addLayout(state);
    layout->addWidget(m_stepLabel);
    layout->addWidget(m_progress);
    layout->addWidget(m_errorLabel, 1);
}

QString PortTile::location() const
{
    return m_location;
}

PortTile::State PortTile::state() const
{
    return m_state;
}

bool PortTile::isPresent() const
{
    return m_present;
}

bool PortTile::isRunning() const
{
    return m_state == State::Running;
}

int PortTile::renders() const
{
    return m_renders;
}

void PortTile::setPort(const QString &name, const QString &adapterSerial)
{
    m_name = name;
    m_adapterSerial = adapterSerial;
}

// Unplugging keeps the last result on the tile. A call with true outside a run clears that result,
// even if the port was present already; during a run only the flag changes.
void PortTile::setPresent(bool present)
{
    m_present = present;
    if (present && m_state != State::Running) {
        // Plugged in again: a new board, waiting for its run.
        m_state = State::Waiting;
        m_line = RunMessage();
        m_portMessage = RunMessage();
        m_error.clear();
        m_percent = -1;
        m_boardNumber = -1;
        m_elapsedMs = 0;
    }
}

// Starts the clock that render() reads while the state is Running. A negative board number leaves
// the board's label empty.
void PortTile::runStarted(qint64 boardNumber)
{
    m_state = State::Running;
    m_boardNumber = boardNumber;
    m_line = RunMessage();
    m_portMessage = RunMessage();
    m_error.clear();
    m_percent = -1;
    m_started.start();
}

void PortTile::stepLine(const RunMessage &line)
{
    m_line = line;
    // The last step's percentage must not stand beside the new step's line; the bar stays hidden
    // until stepProgress() is called.
    m_percent = -1;
}

void PortTile::stepProgress(int percent)
{
    m_percent = percent;
}

void PortTile::portMessage(const RunMessage &line)
{
    m_portMessage = line;
}

// The port's message is kept, so a run that ended without error lines, Held for instance, can
// still show it.
void PortTile::runEnded(State state, RunStep step, const QVector<RunMessage> &error, qint64 elapsedMs)
{
    m_state = state;
    m_step = step;
    m_error = error;
    m_elapsedMs = elapsedMs;
    m_percent = -1;
}

QColor PortTile::colour(State state)
{
    switch (state) {
    case State::Waiting: return QColor(0xd0, 0xd0, 0xd0);
    case State::Running: return QColor(0x9c, 0xc8, 0xf4);
    case State::Passed: return QColor(0x8f, 0xdc, 0x8f);
    case State::Failed: return QColor(0xf2, 0x8b, 0x82);
    case State::Held: return QColor(0xff, 0xc8, 0x4a);
    // The same red as Failed; only the state's words tell the two apart.
    case State::Interrupted: return QColor(0xf2, 0x8b, 0x82);
    }
    return QColor();
}

QString PortTile::stateText(State state, bool english)
{
    const auto text = [english](const char *en, const char *ru) { return QString::fromUtf8(english ? en : ru); };
    switch (state) {
    case State::Waiting: return text("waiting", "ожидает");
    case State::Running: return text("running", "идёт");
    case State::Passed: return text("passed", "успешно");
    case State::Failed: return text("FAILED", "ОШИБКА");
    case State::Held: return text("held by another process", "занят другим процессом");
    case State::Interrupted: return text("INTERRUPTED", "ПРЕРВАНО");
    }
    return QString();
}

void PortTile::render(bool english)
{
    ++m_renders;
    // Both states start as Waiting, so the comparison alone would leave the first draw without its
    // colour. Later the palette is set only when the state changes.
    if (m_renders == 1 || m_drawnState != m_state) {
        m_drawnState = m_state;
        QPalette colours = palette();
        colours.setColor(QPalette::Window, colour(m_state));
        colours.setColor(QPalette::WindowText, Qt::black);
        setPalette(colours);
    }

    drawName();
    QString adapter = m_adapterSerial.isEmpty() ? QStringLiteral("-") : m_adapterSerial;
    if (!m_present)
        adapter += QString::fromUtf8(english ? "  unplugged" : "  отключён");
    m_adapterLabel->setText(adapter);
    m_boardLabel->setText(m_boardNumber >= 0 ? QStringLiteral("#") + QString::number(m_boardNumber) : QString());

    m_stateLabel->setText(stateText(m_state, english));

    // Held has ended too, but shows no time.
    const bool ended = m_state != State::Waiting && m_state != State::Running;
    if (m_state == State::Running)
        m_elapsedLabel->setText(runningTime(m_started.elapsed(), english));
    else if (ended && m_state != State::Held)
        m_elapsedLabel->setText(StationView::elapsedText(m_elapsedMs, english));
    else
        m_elapsedLabel->setText(QString());

    QString step;
    if (m_state == State::Running)
        step = m_line.text(english);
    else if (m_state == State::Failed || m_state == State::Interrupted)
        step = runStepLabel(m_step, english);
    m_stepLabel->setText(step);

    m_progress->setVisible(m_state == State::Running && m_percent >= 0);
    // QProgressBar ignores a value outside its range, so -1 would leave the old percentage in the
    // bar.
    m_progress->setValue(qMax(0, m_percent));

    QStringList error;
    for (const RunMessage &line : m_error)
        error << line.text(english);
    // The run's own errors come first; the port's message fills the place only when there are none
    // and the board has not passed.
    if (error.isEmpty() && !m_portMessage.isEmpty() && m_state != State::Passed)
        error << m_portMessage.text(english);
    m_errorLabel->setText(error.join(QLatin1Char('\n')));
}

// Sizes derive from one number by integer division: 15 gives a name of 18, a state of 20, margins
// of 7 and 5 and a spacing of 3.
void PortTile::setTextSize(int pixels)
{
    if (pixels == m_textSize)
        return;
    m_textSize = pixels;
    QFont base = font();
    base.setPixelSize(pixels);
    for (QWidget *child : {static_cast<QWidget *>(m_adapterLabel), static_cast<QWidget *>(m_boardLabel),
                           static_cast<QWidget *>(m_elapsedLabel), static_cast<QWidget *>(m_stepLabel),
                           static_cast<QWidget *>(m_progress), static_cast<QWidget *>(m_errorLabel)})
        child->setFont(base);
    QFont large = base;
    large.setPixelSize(pixels * 5 / 4);
    large.setBold(true);
    m_nameLabel->setFont(large);
    large.setPixelSize(pixels * 4 / 3);
    m_stateLabel->setFont(large);
    layout()->setContentsMargins(pixels / 2, pixels / 3, pixels / 2, pixels / 3);
    layout()->setSpacing(qMax(1, pixels / 5));
    // The name was shortened with the old font's metrics and has to be measured again.
    drawName();
}

void PortTile::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    drawName();
}

void PortTile::drawName()
{
    // A by-id name is long and its end tells the ports apart: its beginning goes first. The whole name
    // is the label's tool tip.
    const int width = contentsRect().width() - layout()->contentsMargins().left() - layout()->contentsMargins().right();
    m_nameLabel->setToolTip(m_name);
    // Before the tile has a real size the width can be zero or less. At 200 pixels, with a frame
    // of 1 and side margins of 7, the name gets 184.
    m_nameLabel->setText(m_nameLabel->fontMetrics().elidedText(m_name, Qt::ElideLeft, qMax(1, width)));
}
