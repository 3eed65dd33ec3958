#include "gui/PortTile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "view/StationTexts.h"

namespace {

QLabel *label(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    // A long name or message must not widen the tile past its cell.
    label->setMinimumWidth(1);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

PortTile::PortTile(const QString &location, QWidget *parent)
    : QFrame(parent), m_location(location), m_name(location)
{
    setObjectName(QStringLiteral("tile"));
    setFrameShape(QFrame::Box);
    setLineWidth(1);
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

PortRow::State PortTile::state() const
{
    return m_state;
}

int PortTile::renders() const
{
    return m_renders;
}

QColor PortTile::colour(PortRow::State state)
{
    switch (state) {
    case PortRow::State::Waiting: return QColor(0xd0, 0xd0, 0xd0);
    case PortRow::State::Running: return QColor(0x9c, 0xc8, 0xf4);
    case PortRow::State::Passed: return QColor(0x8f, 0xdc, 0x8f);
    case PortRow::State::Failed: return QColor(0xf2, 0x8b, 0x82);
    case PortRow::State::Held: return QColor(0xff, 0xc8, 0x4a);
    case PortRow::State::Interrupted: return QColor(0xf2, 0x8b, 0x82);
    }
    return QColor();
}

void PortTile::render(const PortRow &row, bool english)
{
    ++m_renders;
    if (m_renders == 1 || m_state != row.state) {
        m_state = row.state;
        QPalette colours = palette();
        colours.setColor(QPalette::Window, colour(m_state));
        colours.setColor(QPalette::WindowText, Qt::black);
        setPalette(colours);
    }

    m_name = row.name;
    drawName();
    QString adapter = row.adapterSerial.isEmpty() ? QStringLiteral("-") : row.adapterSerial;
    if (!row.present)
        adapter += QString::fromUtf8(english ? "  unplugged" : "  отключён");
    m_adapterLabel->setText(adapter);
    m_boardLabel->setText(row.boardNumber >= 0 ? QStringLiteral("#") + QString::number(row.boardNumber) : QString());

    m_stateLabel->setText(StationTexts::stateName(row.state, english));

    // Whole seconds while the run goes on: the tile's text then changes once a second, not ten times.
    if (row.isRunning())
        m_elapsedLabel->setText(StationTexts::wholeSeconds(row.elapsedMs(), english));
    else if (row.hasEnded() && row.state != PortRow::State::Held)
        m_elapsedLabel->setText(StationTexts::elapsed(row.elapsedMs(), english));
    else
        m_elapsedLabel->setText(QString());

    QString step;
    if (row.isRunning())
        step = row.stepLine.text(english);
    else if (row.state == PortRow::State::Failed || row.state == PortRow::State::Interrupted)
        step = runStepLabel(row.step, english);
    m_stepLabel->setText(step);

    const bool progress = row.isRunning() && !row.stepFinished && row.percent >= 0;
    m_progress->setVisible(progress);
    m_progress->setValue(progress ? row.percent : 0);

    QString error = StationTexts::joined(row.error, english, QLatin1Char('\n'));
    if (error.isEmpty() && !row.portMessage.isEmpty() && row.state != PortRow::State::Passed)
        error = row.portMessage.text(english);
    m_errorLabel->setText(error);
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
    QFont large = base;
    large.setPixelSize(pixels * 5 / 4);
    large.setBold(true);
    m_nameLabel->setFont(large);
    large.setPixelSize(pixels * 4 / 3);
    m_stateLabel->setFont(large);
    layout()->setContentsMargins(pixels / 2, pixels / 3, pixels / 2, pixels / 3);
    layout()->setSpacing(qMax(1, pixels / 5));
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
    m_nameLabel->setText(m_nameLabel->fontMetrics().elidedText(m_name, Qt::ElideLeft, qMax(1, width)));
}
