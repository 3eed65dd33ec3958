#ifndef FITTINGLABEL_H
#define FITTINGLABEL_H

#include <QLabel>
#include <QString>

// A label whose text always fits it, whatever its size and font: one line elided with an ellipsis
// (at the end, or at the start where the end tells things apart, as a port's name), or several
// lines wrapped at words, as many as its height holds, the last one elided. Never a glyph cut in
// half. The whole text is its fullText() and, when some of it is left out, its tool tip. While it
// is not shown it has no size of its own to fit, and holds the whole text.
class FittingLabel : public QLabel
{
    Q_OBJECT
public:
    // Wrap: lines broken here, each ending where it was broken. WrapWhole: where every word fits,
    // the text as it is, wrapped by the label itself (its text() stays the whole text); otherwise
    // as Wrap.
    enum class Mode { ElideRight, ElideLeft, Wrap, WrapWhole };

    explicit FittingLabel(const char *name, Mode mode, QWidget *parent = nullptr);

    // The mode may change with the room the owner gives (one line, or wrapped over two).
    void setMode(Mode mode);
    Mode mode() const;
    void setFullText(const QString &text);
    QString fullText() const;
    // The tool tip shown whatever is left out (empty: the full text when something is left out).
    void setFixedToolTip(const QString &tip);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fit();
    QString wrapped(int width, int height, bool *cut = nullptr) const;

    Mode m_mode;
    QString m_full;
    QString m_tip;
};

#endif // FITTINGLABEL_H
