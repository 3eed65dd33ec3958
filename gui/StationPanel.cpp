#include "gui/StationPanel.h"

#include <QLabel>
#include <QVBoxLayout>

#include "gui/PortTile.h"
#include "gui/TileGrid.h"
#include "view/StationBoard.h"
#include "view/StationTexts.h"

StationPanel::StationPanel(StationBoard *board, QWidget *parent)
    : QWidget(parent), m_board(board)
{
    setObjectName(QStringLiteral("stationPanel"));
    m_grid = new TileGrid(this);
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("totals"));
    QFont large = m_totals->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    large.setBold(true);
    m_totals->setFont(large);
    m_record = new QLabel(this);
    m_record->setObjectName(QStringLiteral("record"));
    m_record->setTextFormat(Qt::PlainText);
    // In a narrow window these lines wrap: they never widen the window past the screen's.
    for (QLabel *line : {m_totals, m_record}) {
        line->setWordWrap(true);
        line->setMinimumWidth(1);
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("stationMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    // White on near black: far above 4.5:1, and unlike any tile's colour.
    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setWordWrap(true);
    m_banner->setMinimumWidth(1);
    m_banner->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_banner->setStyleSheet(QStringLiteral("background: #202020; color: #ffffff; font-weight: bold; padding: 4px;"));
    m_banner->hide();
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("noTiles"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setMinimumWidth(1);
    m_empty->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont emptyFont = m_empty->font();
    emptyFont.setPointSizeF(emptyFont.pointSizeF() * 1.4);
    m_empty->setFont(emptyFont);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_banner);
    layout->addWidget(m_empty);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_totals);
    layout->addWidget(m_record);
    layout->addWidget(m_message);

    // The tiles are the board's rows, in its order.
    connect(board, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { rowsAdded(first, last); });
    connect(board, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { rowsLeaving(first, last); });
    connect(board, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) { rowsChanged(from.row(), to.row()); });
    connect(board, &StationBoard::updated, this, &StationPanel::drawTexts);
    if (!m_board->rows().isEmpty()) {
        rowsAdded(0, m_board->rows().size() - 1);
        rowsChanged(0, m_board->rows().size() - 1);
    }
    drawTexts();
    drawEmpty();
}

void StationPanel::setEnglish(bool english)
{
    m_english = english;
    if (!m_board->rows().isEmpty())
        rowsChanged(0, m_board->rows().size() - 1);
    drawTexts();
    drawEmpty();
}

void StationPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Large, yet leaving the tiles most of the height.
    QFont bannerFont = m_banner->font();
    bannerFont.setBold(true);
    bannerFont.setPixelSize(qBound(12, height() / 16, 48));
    m_banner->setFont(bannerFont);
}

void StationPanel::setBanner(const QString &text, bool whileActive)
{
    m_banner->setText(text);
    m_bannerWhileActive = whileActive;
    drawTexts();
}

QString StationPanel::bannerText() const
{
    return m_banner->isVisibleTo(this) ? m_banner->text() : QString();
}

void StationPanel::setWatchedPorts(const QStringList &patterns)
{
    m_watched = patterns;
    drawEmpty();
}

QString StationPanel::emptyText() const
{
    return m_empty->isVisibleTo(this) ? m_empty->text() : QString();
}

void StationPanel::setBell(bool on)
{
    m_bell = on;
    for (PortTile *tile : m_grid->tiles())
        tile->setBell(on);
}

void StationPanel::drawEmpty()
{
    const auto text = [this](const char *en, const char *ru) { return QString::fromUtf8(m_english ? en : ru); };
    const QString watched = m_watched.isEmpty()
        ? text("every port with USB product identifier 0xEA60", "все порты с идентификатором продукта USB 0xEA60")
        : m_watched.join(QStringLiteral(", "));
    m_empty->setText(text("Watching %1: no board is seen. Plug a board in, or check Ports in the settings.",
                          "Отслеживаются %1: ни одной платы не видно. Подключите плату или проверьте Порты в настройках.")
                         .arg(watched));
    m_empty->setVisible(m_grid->tiles().isEmpty());
}

void StationPanel::setRecordPlace(const QString &place)
{
    m_recordPlace = place;
    drawTexts();
}

TileGrid *StationPanel::grid() const
{
    return m_grid;
}

PortTile *StationPanel::tile(const QString &location) const
{
    return m_grid->tile(location);
}

QString StationPanel::totalsText() const
{
    return m_totals->text();
}

QString StationPanel::recordText() const
{
    return m_record->text();
}

QString StationPanel::messageText() const
{
    return m_message->text();
}

void StationPanel::flush()
{
    m_board->flush();
}

void StationPanel::rowsAdded(int first, int last)
{
    // Drawn at the board's next update.
    for (int i = first; i <= last; ++i)
        m_grid->insert(i, m_board->rows().at(i).location)->setBell(m_bell);
    m_grid->setSlotCount(m_board->jigSlots().size());
    drawEmpty();
}

void StationPanel::rowsLeaving(int first, int last)
{
    for (int i = last; i >= first; --i)
        m_grid->remove(m_board->rows().at(i).location);
    // The rows are still the board's: the count after they go.
    m_empty->setVisible(m_grid->tiles().isEmpty());
}

void StationPanel::rowsChanged(int first, int last)
{
    const QVector<PortTile *> &tiles = m_grid->tiles();
    for (int i = first; i <= last && i < tiles.size(); ++i)
        tiles.at(i)->render(m_board->rows().at(i), m_english, m_board->isStationActive());
}

void StationPanel::drawTexts()
{
    const auto text = [this](const char *en, const char *ru) { return QString::fromUtf8(m_english ? en : ru); };
    m_totals->setText(StationTexts::yieldLine(*m_board).text(m_english));

    QString record = m_recordPlace.isEmpty() ? QString() : text("Record: %1", "Журнал: %1").arg(m_recordPlace);
    if (m_board->recordsWaiting() > 0)
        record += text("   Waiting to be recorded: %1", "   Ждут записи в журнал: %1").arg(m_board->recordsWaiting());
    m_record->setText(record);

    QStringList lines;
    if (!m_board->lastMessage().isEmpty())
        lines << m_board->lastMessage().text(m_english);
    if (!m_board->notice().isEmpty())
        lines << m_board->notice().text(m_english);
    if (m_board->stopping() == StationBoard::Stopping::NoNewBoards)
        lines << text("Stopping: no new boards; the running ones finish.",
                      "Остановка: новые платы не берутся; текущие завершаются.");
    else if (m_board->stopping() == StationBoard::Stopping::Interrupting)
        lines << text("Interrupting the running boards.", "Прерываю текущие платы.");
    m_message->setText(lines.join(QLatin1Char('\n')));
    m_banner->setVisible(!m_banner->text().isEmpty() && (m_bannerWhileActive || !m_board->isStationActive()));
}
