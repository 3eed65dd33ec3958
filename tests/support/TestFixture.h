#ifndef TESTFIXTURE_H
#define TESTFIXTURE_H

#include <QByteArray>
#include <QStringList>
#include <QString>

// Data and files the end-to-end tests make for the programmer.
class TestFixture
{
public:
    // Deterministic bytes without 0xFF, so every byte counts as used.
    static QByteArray pattern(int size, int seed);
    // Writes bytes to path as they are (replacing the file); false when any is not written.
    static bool writeFile(const QString &path, const QByteArray &bytes);
    // A UTF-8 text file's lines, without the empty one after the last line feed; empty when unreadable.
    static QStringList readLines(const QString &path);
};

#endif // TESTFIXTURE_H
