#include "gui/ScanInput.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "view/StationTexts.h"

ScanInput::ScanInput(QWidget *parent)
    : QWidget(parent),
      m_prompt(new QLabel(this)),
      m_edit(new QLineEdit(this))
{
    setObjectName(QStringLiteral("scanInput"));
    m_edit->setObjectName(QStringLiteral("scanLine"));
    QFont large = m_edit->font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    m_edit->setFont(large);
    m_prompt->setFont(large);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_prompt);
    layout->addWidget(m_edit, 1);
    connect(m_edit, &QLineEdit::returnPressed, this, [this]() {
        const QString text = m_edit->text();
        m_edit->clear();
        if (!text.trimmed().isEmpty())
            emit scanned(text);
    });
    setEnglish(false);
    hide();
    qApp->installEventFilter(this);
}

ScanInput::~ScanInput()
{
    qApp->removeEventFilter(this);
}

void ScanInput::setTaking(bool taking)
{
    if (taking == m_taking)
        return;
    m_taking = taking;
    setVisible(taking);
    m_edit->clear();
    if (taking)
        m_edit->setFocus(Qt::OtherFocusReason);
}

bool ScanInput::isTaking() const
{
    return m_taking;
}

void ScanInput::setEnglish(bool english)
{
    m_prompt->setText(StationTexts::scanPrompt(english));
}

bool ScanInput::eventFilter(QObject *watched, QEvent *event)
{
    // The line's own keys, and those it passes on to its parents (it leaves Enter to them), are its.
    if (!m_taking || m_forwarding || event->type() != QEvent::KeyPress || watched == m_edit
        || QApplication::focusWidget() == m_edit)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Keys of this window only, not of a dialog over it, and not those a text field takes itself.
    if (!widget || widget->window() != window() || QApplication::activeModalWidget()
        || qobject_cast<QLineEdit *>(widget) || qobject_cast<QAbstractSpinBox *>(widget)
        || qobject_cast<QTextEdit *>(widget) || qobject_cast<QPlainTextEdit *>(widget)
        || qobject_cast<QComboBox *>(widget))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter && (key->text().isEmpty() || !key->text().at(0).isPrint()))
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    m_edit->setFocus(Qt::OtherFocusReason);
    QKeyEvent forwarded(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), ushort(key->count()));
    m_forwarding = true;
    QCoreApplication::sendEvent(m_edit, &forwarded);
    m_forwarding = false;
    return true;
}
