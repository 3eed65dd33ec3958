#ifndef STANDARDINPUTLINES_H
#define STANDARDINPUTLINES_H

#include <QObject>
#include <QString>

#include <memory>

// Standard input a line at a time (the terminal station's labels, typed by a reader that ends
// each with Enter, or piped), read on a thread of its own so that the station's thread never waits
// for it: each line and the end come as signals on the thread that made this object. The reading
// thread, blocked in its read, is left to the end of the process; once this object is gone it
// tells nothing. Owned by the main thread.
class StandardInputLines : public QObject
{
    Q_OBJECT
public:
    explicit StandardInputLines(QObject *parent = nullptr);
    ~StandardInputLines() override;

    // Begins reading; once only.
    void start();

signals:
    // A line without its line end (a "\r" before it is taken off too).
    void lineRead(const QString &line);
    // Standard input ended (or cannot be read): no line follows.
    void ended();

private:
    struct Link;
    std::shared_ptr<Link> m_link;
    bool m_started = false;
};

#endif // STANDARDINPUTLINES_H
