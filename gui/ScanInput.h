#ifndef SCANINPUT_H
#define SCANINPUT_H

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

// Where a board's label comes in: a barcode or QR reader that types like a keyboard and ends each
// label with Enter (a keyboard wedge), or the operator's own typing. While it takes labels, keys
// typed in its window outside a text field come here too, so that a scan is not lost when the
// focus is on a button or a tile. Owned by the main thread.
class ScanInput : public QWidget
{
    Q_OBJECT
public:
    explicit ScanInput(QWidget *parent = nullptr);
    ~ScanInput() override;

    // Shown and taking keys, or hidden.
    void setTaking(bool taking);
    bool isTaking() const;
    void setEnglish(bool english);

signals:
    // A line ended with Enter, as typed (not empty).
    void scanned(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_prompt;
    QLineEdit *m_edit;
    bool m_taking = false;
    bool m_forwarding = false;
};

#endif // SCANINPUT_H
