#include "gui/PortTile.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/FittingLabel.h"
#include "view/StationTexts.h"

namespace {

constexpr int FlashStepMs = 250;
// Two lines of a long state word, where nothing else needs the room below it.
constexpr double TwoLineShare = 0.30;

} // namespace

PortTile::PortTile(const QString &location, QWidget *parent)
    : QFrame(parent), m_location(location), m_name(location)
{
    setObjectName(QStringLiteral("tile"));
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setAutoFillBackground(true);

    using Mode = FittingLabel::Mode;
    // A by-id name is long and its end tells the ports apart: its beginning goes first.
    m_nameLabel = new FittingLabel("name", Mode::ElideLeft, this);
    m_adapterLabel = new FittingLabel("adapter", Mode::ElideRight, this);
    m_boardLabel = new FittingLabel("board", Mode::ElideRight, this);
    m_boardLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_stateLabel = new FittingLabel("state", Mode::ElideRight, this);
    m_elapsedLabel = new FittingLabel("elapsed", Mode::ElideRight, this);
    m_elapsedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_stepLabel = new FittingLabel("step", Mode::ElideRight, this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(true);
    // Keeps its place when hidden, so that the tile's lines do not jump.
    QSizePolicy keep = m_progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keep);
    m_errorLabel = new FittingLabel("error", Mode::Wrap, this);
    m_countsLabel = new FittingLabel("counts", Mode::ElideRight, this);
    m_previousLabel = new FittingLabel("previous", Mode::ElideRight, this);
    m_previousLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_stateLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_flash = new QTimer(this);
    m_flash->setInterval(FlashStepMs);
    connect(m_flash, &QTimer::timeout, this, &PortTile::flashStep);

    // The state has the tile's width to itself: the elapsed time goes beside the name.
    auto *top = new QHBoxLayout;
    top->addWidget(m_nameLabel, 3);
    top->addWidget(m_elapsedLabel, 1);
    auto *serials = new QHBoxLayout;
    serials->addWidget(m_adapterLabel, 1);
    serials->addWidget(m_boardLabel, 1);
    auto *slot = new QHBoxLayout;
    slot->addWidget(m_countsLabel, 3);
    slot->addWidget(m_previousLabel, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(serials);
    layout->addWidget(m_stateLabel);
    layout->addWidget(m_stepLabel);
    layout->addWidget(m_progress);
    layout->addWidget(m_errorLabel, 1);
    layout->addLayout(slot);
}

QString PortTile::location() const
{
    return m_location;
}

PortRow::Phase PortTile::phase() const
{
    return m_phase;
}

RunResult PortTile::result() const
{
    return m_result;
}

bool PortTile::endedWith(RunResult result) const
{
    return m_phase == PortRow::Phase::Ended && m_result == result;
}

int PortTile::renders() const
{
    return m_renders;
}

bool PortTile::marked() const
{
    return m_marked;
}

QColor PortTile::colour(PortRow::Phase phase)
{
    switch (phase) {
    case PortRow::Phase::Waiting:
    case PortRow::Phase::NumberWaiting: return QColor(0xd0, 0xd0, 0xd0);
    case PortRow::Phase::LabelWaiting: return QColor(0xf4, 0xe4, 0x9c);
    case PortRow::Phase::Running: return QColor(0x9c, 0xc8, 0xf4);
    case PortRow::Phase::Ended: break;
    }
    return QColor();
}

QColor PortTile::colour(RunResult result)
{
    switch (result) {
    case RunResult::Passed: return QColor(0x8f, 0xdc, 0x8f);
    case RunResult::Failed: return QColor(0xf2, 0x8b, 0x82);
    case RunResult::PortHeld: return QColor(0xff, 0xc8, 0x4a);
    case RunResult::Interrupted: return QColor(0xf2, 0x8b, 0x82);
    }
    return QColor();
}

QColor PortTile::colour(const PortRow &row)
{
    return row.hasEnded() ? colour(row.result) : colour(row.phase);
}

QColor PortTile::textColour()
{
    return QColor(0, 0, 0);
}

QColor PortTile::markColour()
{
    // Dark enough for 4.5:1 on the failed tile's red, the lightest tile's contrast is higher.
    return QColor(0x70, 0x00, 0x00);
}

QColor PortTile::flashColour()
{
    return QColor(0xff, 0xe4, 0xe0);
}

void PortTile::setBell(bool on)
{
    m_bell = on;
}

bool PortTile::flashing() const
{
    return m_flashSteps > 0;
}

void PortTile::setBackground(const QColor &colour)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colour);
    colours.setColor(QPalette::WindowText, textColour());
    setPalette(colours);
}

void PortTile::flashStep()
{
    if (--m_flashSteps <= 0) {
        m_flashSteps = 0;
        m_flash->stop();
        setBackground(m_phase == PortRow::Phase::Ended ? colour(m_result) : colour(m_phase));
        return;
    }
    setBackground(m_flashSteps % 2 ? flashColour() : colour(RunResult::Failed));
}

void PortTile::render(const PortRow &row, bool english, bool stationActive)
{
    ++m_renders;
    if (m_renders == 1 || m_phase != row.phase || (row.hasEnded() && m_result != row.result)) {
        // A run seen going that has just failed: the tile flashes, the bell rings once.
        const bool failedNow = m_renders > 1 && m_phase != PortRow::Phase::Ended && row.endedWith(RunResult::Failed);
        m_phase = row.phase;
        m_result = row.result;
        m_flashSteps = 0;
        m_flash->stop();
        setBackground(colour(row));
        if (failedNow) {
            m_flashSteps = FlashMs / FlashStepMs;
            m_flash->start();
            if (m_bell)
                QApplication::beep();
        }
    }

    m_name = row.name;
    // The whole name is the label's tool tip, whether it fits or not.
    m_nameLabel->setFixedToolTip(m_name);
    m_nameLabel->setFullText(m_name);
    QString adapter = row.adapterSerial.isEmpty() ? QStringLiteral("-") : row.adapterSerial;
    if (!row.present)
        adapter += QString::fromUtf8(english ? "  unplugged" : "  отключён");
    m_adapterLabel->setFullText(adapter);
    // The board's number and its label, as far as it has them.
    QStringList board;
    if (row.boardNumber >= 0)
        board << QStringLiteral("#") + QString::number(row.boardNumber);
    if (!row.label.isEmpty())
        board << row.label;
    m_boardLabel->setFullText(board.join(QStringLiteral("  ")));

    m_stateLabel->setFullText(StationTexts::placeState(row, stationActive, english));

    // Whole seconds while the run goes on: the tile's text then changes once a second, not ten times.
    if (row.isRunning())
        m_elapsedLabel->setFullText(StationTexts::wholeSeconds(row.elapsedMs(), english));
    else if (row.hasEnded() && row.result != RunResult::PortHeld)
        m_elapsedLabel->setFullText(StationTexts::elapsed(row.elapsedMs(), english));
    else
        m_elapsedLabel->setFullText(QString());
    // An empty label gives its room to its neighbour ("waiting for Start" in full).
    m_elapsedLabel->setVisible(!m_elapsedLabel->fullText().isEmpty() && !m_dropped.contains(m_nameLabel));

    QString step;
    if (row.isRunning())
        step = row.stepLine.text(english);
    else if (row.endedWith(RunResult::Failed) || row.endedWith(RunResult::Interrupted))
        step = runStepLabel(row.step, english);
    else if (row.phase == PortRow::Phase::Waiting && !stationActive && row.present)
        // A board plugged in while the station is stopped is not programmed until Start.
        step = QString::fromUtf8(english ? "plugged in, the station is stopped: F5 starts"
                                         : "подключена, станция остановлена: F5 — старт");
    m_stepLabel->setFullText(step);

    const bool progress = row.isRunning() && !row.stepFinished && row.percent >= 0;
    // While the run goes on the bar keeps its place, so that the lines do not jump; once it has
    // ended, its place goes to the error's lines.
    if (m_progress->sizePolicy().retainSizeWhenHidden() != row.isRunning()) {
        QSizePolicy keep = m_progress->sizePolicy();
        keep.setRetainSizeWhenHidden(row.isRunning());
        m_progress->setSizePolicy(keep);
    }
    m_progressWanted = progress;
    m_progress->setVisible(progress && !m_dropped.contains(m_progress));
    m_progress->setValue(progress ? row.percent : 0);

    QString error = StationTexts::joined(row.error, english, QLatin1Char('\n'));
    if (error.isEmpty() && !row.portMessage.isEmpty() && !row.endedWith(RunResult::Passed))
        error = row.portMessage.text(english);
    m_errorLabel->setFullText(error);

    // The slot's counts since Start, once it has any; marked in red where its failures stand out.
    const bool counted = row.slotPassed + row.slotFailed > 0;
    QString counts = counted ? StationTexts::slotCounts(row, english) : QString();
    if (row.standsOut != m_marked) {
        m_marked = row.standsOut;
        m_countsLabel->setStyleSheet(m_marked ? QStringLiteral("color: %1; font-weight: bold;").arg(markColour().name())
                                              : QString());
    }
    if (m_marked)
        counts = QString(QChar(0x26A0)) + QLatin1Char(' ') + counts;
    m_countsLabel->setFixedToolTip(m_marked ? StationTexts::standsOutReason(row, english) : QString());
    m_countsLabel->setFullText(counts);
    m_previousLabel->setFullText(row.hasPrevious && row.phase == PortRow::Phase::Waiting
                                     ? StationTexts::previousResult(row.previous, english)
                                     : QString());
    m_previousLabel->setVisible(!m_previousLabel->fullText().isEmpty() && !m_dropped.contains(m_countsLabel));
    layOut();
}

void PortTile::setTextSize(int pixels)
{
    m_textSize = pixels;
}

void PortTile::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    layOut();
}

void PortTile::layOut()
{
    const QSize size = this->size();
    const QString state = m_stateLabel->fullText();
    // What the room is shared for: the state, and which of the lines below have text.
    const QString shown = state + QLatin1Char('|') + QString::number(int(m_phase))
        + (m_stepLabel->fullText().isEmpty() ? QLatin1Char('-') : QLatin1Char('s'))
        + (m_errorLabel->fullText().isEmpty() ? QLatin1Char('-') : QLatin1Char('e'))
        + (m_boardLabel->fullText().isEmpty() ? QLatin1Char('-') : QLatin1Char('b'));
    if (size.height() < 8 || (size == m_laidOutSize && shown == m_laidOutState))
        return;
    m_laidOutSize = size;
    m_laidOutState = shown;
    const int height = size.height();
    const int margin = qMax(2, height / 40);
    const int spacing = qMax(1, height / 100);
    const int width = qMax(1, size.width() - 2 * margin - 2 * lineWidth());

    // The state: as large as its width allows up to nearly half the height, never below its share.
    QFont large = font();
    large.setBold(true);
    large.setStretch(QFont::AnyStretch);
    large.setPixelSize(100);
    const QFontMetricsF reference(large);
    double fitting = 100.0 * width / qMax(1.0, reference.horizontalAdvance(state) * 1.05);
    // The smallest type whose ink (as this word draws it) is still a quarter of the tile's height.
    const double ink = qMax(0.3, reference.tightBoundingRect(state.isEmpty() ? QStringLiteral("X") : state).height() / 100.0);
    const double least = qMax(height * 0.29 / ink, height * 0.22);
    int lines = 1;
    double statePixels = qBound(least, fitting, qMax(least, height * 0.45));
    if (fitting < least) {
        // Long words wrap over two lines; the lines below give way where they must.
        double longest = 0;
        const QStringList words = state.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int split = 1; split < words.size(); ++split) {
            const double first = reference.horizontalAdvance(words.mid(0, split).join(QLatin1Char(' ')));
            const double second = reference.horizontalAdvance(words.mid(split).join(QLatin1Char(' ')));
            if (longest == 0 || qMax(first, second) < longest)
                longest = qMax(first, second);
        }
        const double twoLines = longest > 0 ? qMin(height * TwoLineShare, 100.0 * width / (longest * 1.05)) : 0;
        if (twoLines >= least * 0.9) {
            lines = 2;
            statePixels = twoLines;
        } else if (!state.contains(QLatin1Char(' '))) {
            // One word is never cut: condensed where the face has it, and smaller only if it must.
            QFont narrow = large;
            narrow.setStretch(QFont::Condensed);
            const double narrowFitting
                = 100.0 * width / qMax(1.0, QFontMetricsF(narrow).horizontalAdvance(state) * 1.05);
            if (narrowFitting > fitting) {
                large = narrow;
                fitting = narrowFitting;
            }
            statePixels = qMin(least, fitting);
        }
    }
    if (lines == 1 && fitting < statePixels) {
        // Elided: the part shown may lose its tallest letters; its own ink decides the size.
        for (int again = 0; again < 4; ++again) {
            QFont trial = large;
            trial.setPixelSize(qMax(8, int(statePixels)));
            const QFontMetricsF metrics(trial);
            const QString shown = metrics.elidedText(state, Qt::ElideRight, width);
            const double shownInk = metrics.tightBoundingRect(shown).height();
            if (shownInk >= height * 0.26 || shownInk <= 0)
                break;
            statePixels *= height * 0.27 / shownInk;
        }
    }
    large.setPixelSize(qMax(8, int(statePixels)));
    m_stateLabel->setFont(large);
    m_stateLabel->setMode(lines == 2 ? FittingLabel::Mode::WrapWhole : FittingLabel::Mode::ElideRight);
    m_stateLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QFontMetrics stateMetrics(large);
    m_stateLabel->setFixedHeight(lines * stateMetrics.lineSpacing());

    // The other lines share what is left. Where that makes them too small to read, the least
    // needed give their room, in this order: the adapter's (the name holds the port), the error's,
    // the step's, the progress bar, the counts', the name's.
    const bool running = m_phase == PortRow::Phase::Running;
    QVector<QWidget *> wanted {m_nameLabel, m_countsLabel};
    if (running)
        wanted << m_progress;
    wanted << m_stepLabel;
    if (!m_errorLabel->fullText().isEmpty())
        wanted << m_errorLabel;
    wanted << m_adapterLabel;
    const int rest = height - 2 * margin - m_stateLabel->height() - 2 * lineWidth();
    const auto sizeFor = [&](int rows) { return int((rest - rows * spacing) / rows / 1.3); };
    while (wanted.size() > 1 && sizeFor(wanted.size()) < 7)
        wanted.removeLast();
    int small = qBound(6, qMin(sizeFor(wanted.size()), size.width() / 22), 200);
    m_dropped.clear();
    for (QWidget *line : {static_cast<QWidget *>(m_nameLabel), static_cast<QWidget *>(m_countsLabel),
                          static_cast<QWidget *>(m_progress), static_cast<QWidget *>(m_stepLabel),
                          static_cast<QWidget *>(m_errorLabel), static_cast<QWidget *>(m_adapterLabel)}) {
        const bool kept = wanted.contains(line) || (line == m_progress && !running);
        if (!kept)
            m_dropped << line;
    }
    m_nameLabel->setVisible(!m_dropped.contains(m_nameLabel));
    m_elapsedLabel->setVisible(!m_dropped.contains(m_nameLabel) && !m_elapsedLabel->fullText().isEmpty());
    m_countsLabel->setVisible(!m_dropped.contains(m_countsLabel));
    m_previousLabel->setVisible(!m_dropped.contains(m_countsLabel) && !m_previousLabel->fullText().isEmpty());
    m_progress->setVisible(m_progressWanted && !m_dropped.contains(m_progress));
    m_stepLabel->setVisible(!m_dropped.contains(m_stepLabel));
    m_errorLabel->setVisible(!m_dropped.contains(m_errorLabel));
    m_adapterLabel->setVisible(!m_dropped.contains(m_adapterLabel));
    m_boardLabel->setVisible(!m_dropped.contains(m_adapterLabel) && !m_boardLabel->fullText().isEmpty());
    QFont base = font();
    base.setBold(false);
    base.setPixelSize(small);
    for (QWidget *child : {static_cast<QWidget *>(m_adapterLabel), static_cast<QWidget *>(m_boardLabel),
                           static_cast<QWidget *>(m_elapsedLabel), static_cast<QWidget *>(m_stepLabel),
                           static_cast<QWidget *>(m_progress), static_cast<QWidget *>(m_errorLabel),
                           static_cast<QWidget *>(m_countsLabel), static_cast<QWidget *>(m_previousLabel)})
        child->setFont(base);
    m_progress->setFixedHeight(QFontMetrics(base).height());
    QFont name = base;
    name.setBold(true);
    m_nameLabel->setFont(name);
    layout()->setContentsMargins(margin, margin, margin, margin);
    layout()->setSpacing(spacing);
}
