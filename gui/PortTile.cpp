#include "gui/PortTile.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include "gui/FittingLabel.h"
#include "view/StationTexts.h"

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

    auto *serials = new QHBoxLayout;
    serials->addWidget(m_adapterLabel, 1);
    serials->addWidget(m_boardLabel, 1);
    auto *state = new QHBoxLayout;
    state->addWidget(m_stateLabel, 2);
    state->addWidget(m_elapsedLabel, 1);
    auto *slot = new QHBoxLayout;
    slot->addWidget(m_countsLabel, 3);
    slot->addWidget(m_previousLabel, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_nameLabel);
    layout->addLayout(serials);
    layout->addLayout(state);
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

void PortTile::render(const PortRow &row, bool english, bool stationActive)
{
    ++m_renders;
    if (m_renders == 1 || m_phase != row.phase || (row.hasEnded() && m_result != row.result)) {
        m_phase = row.phase;
        m_result = row.result;
        QPalette colours = palette();
        colours.setColor(QPalette::Window, colour(row));
        colours.setColor(QPalette::WindowText, Qt::black);
        setPalette(colours);
    }

    m_name = row.name;
    // The whole name is the label's tool tip, whether it fits or not.
    m_nameLabel->setFixedToolTip(m_name);
    m_nameLabel->setFullText(m_name);
    QString adapter = row.adapterSerial.isEmpty() ? QStringLiteral("-") : row.adapterSerial;
    if (!row.present)
        adapter += QString::fromUtf8(english ? "  unplugged" : "  отключён");
    m_adapterLabel->setFullText(adapter);
    m_boardLabel->setFullText(row.boardNumber >= 0 ? QStringLiteral("#") + QString::number(row.boardNumber) : QString());
    m_boardLabel->setVisible(row.boardNumber >= 0);

    m_stateLabel->setFullText(StationTexts::placeState(row, stationActive, english));

    // Whole seconds while the run goes on: the tile's text then changes once a second, not ten times.
    if (row.isRunning())
        m_elapsedLabel->setFullText(StationTexts::wholeSeconds(row.elapsedMs(), english));
    else if (row.hasEnded() && row.result != RunResult::PortHeld)
        m_elapsedLabel->setFullText(StationTexts::elapsed(row.elapsedMs(), english));
    else
        m_elapsedLabel->setFullText(QString());
    // An empty label gives its room to its neighbour ("waiting for Start" in full).
    m_elapsedLabel->setVisible(!m_elapsedLabel->fullText().isEmpty());

    QString step;
    if (row.isRunning())
        step = row.stepLine.text(english);
    else if (row.endedWith(RunResult::Failed) || row.endedWith(RunResult::Interrupted))
        step = runStepLabel(row.step, english);
    m_stepLabel->setFullText(step);

    const bool progress = row.isRunning() && !row.stepFinished && row.percent >= 0;
    // While the run goes on the bar keeps its place, so that the lines do not jump; once it has
    // ended, its place goes to the error's lines.
    if (m_progress->sizePolicy().retainSizeWhenHidden() != row.isRunning()) {
        QSizePolicy keep = m_progress->sizePolicy();
        keep.setRetainSizeWhenHidden(row.isRunning());
        m_progress->setSizePolicy(keep);
    }
    m_progress->setVisible(progress);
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
        m_countsLabel->setStyleSheet(m_marked ? QStringLiteral("color: #b00000; font-weight: bold;") : QString());
    }
    if (m_marked)
        counts = QString(QChar(0x26A0)) + QLatin1Char(' ') + counts;
    m_countsLabel->setFixedToolTip(m_marked ? StationTexts::standsOutReason(row, english) : QString());
    m_countsLabel->setFullText(counts);
    m_previousLabel->setFullText(row.hasPrevious && row.phase == PortRow::Phase::Waiting
                                     ? StationTexts::previousResult(row.previous, english)
                                     : QString());
    m_previousLabel->setVisible(!m_previousLabel->fullText().isEmpty());
}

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
    QFont small = base;
    small.setPixelSize(qMax(7, pixels * 4 / 5));
    m_countsLabel->setFont(small);
    m_previousLabel->setFont(small);
    QFont large = base;
    large.setPixelSize(pixels * 5 / 4);
    large.setBold(true);
    m_nameLabel->setFont(large);
    large.setPixelSize(pixels * 6 / 5);
    m_stateLabel->setFont(large);
    layout()->setContentsMargins(pixels / 2, pixels / 3, pixels / 2, pixels / 3);
    layout()->setSpacing(qMax(1, pixels / 5));
}
