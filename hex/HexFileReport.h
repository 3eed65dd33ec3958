#ifndef HEXFILEREPORT_H
#define HEXFILEREPORT_H

#include <QString>

class HEXParser;

// Explains one Intel HEX file with the reader the programmer uses: which memory window takes
// it and the measures the programming steps work with, with the wire time of its share of a
// run at each speed; or, for a refused file, where and why it is refused.
class HexFileReport
{
public:
    explicit HexFileReport(const QString &path);

    // True when the programmer takes the file in the role of its window (a flash file as the
    // user program, a RAM file as the loader).
    bool accepted() const;
    // The report: lines ending in '\n', the first naming the file.
    QString text() const;

private:
    void describeFlash(const HEXParser &image);
    void describeRam(const HEXParser &image);
    void describeRefusal(const HEXParser &flash, const HEXParser &ram);
    void describeCommon(const HEXParser &image, quint32 windowBase);

    static QString refusalText(const HEXParser &image, const QString &windowName);

    QString m_path;
    bool m_accepted = false;
    QString m_text;
};

#endif // HEXFILEREPORT_H
