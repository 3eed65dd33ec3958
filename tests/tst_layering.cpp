// The direction of the code: a folder includes its own headers and those of the folders it may
// use, down from the front ends to the link, never the other way. The table below is that
// direction; each folder's CMakeLists.txt links its library to exactly these folders' libraries,
// and this test holds both the sources and the CMakeLists.txt files to it. app/ (the entry points
// and their command lines), bench/ and tests/ may include any folder and are not rows.
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

const QString Root = QStringLiteral(VELKORA_SOURCE_DIR);

struct Layer
{
    const char *folder;
    QStringList uses;
};

// Each folder and the folders it may include.
const QVector<Layer> &layers()
{
    static const QVector<Layer> table = {
        {"base", {}},
        {"target", {}},
        {"hex", {"target"}},
        {"serial", {"target"}},
        {"system", {"serial"}},
        {"config", {"base"}},
        {"programmer", {"base", "hex", "serial", "target"}},
        {"reader", {"hex", "programmer", "target"}},
        {"records", {"base", "hex", "system", "target"}},
        {"report", {"records"}},
        {"station", {"base", "config", "hex", "programmer", "records", "serial", "system", "target"}},
        {"view", {"base", "programmer", "station"}},
        {"console", {"base", "programmer", "station", "system", "view"}},
        {"gui", {"base", "programmer", "records", "report", "station", "system", "target", "view"}},
        {"board", {"serial", "target"}},
        {"web", {"base", "records"}},
    };
    return table;
}

struct Include
{
    QString file;    // from the top of the sources
    int line;
    QString header;  // as written: "folder/Class.h"
    QString folder;
};

// Every #include "folder/..." in the folder's headers and sources.
QVector<Include> includesOf(const QString &folder)
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"(([A-Za-z0-9_]+)/[^\"]+)\""));
    QVector<Include> found;
    QDirIterator files(Root + QLatin1Char('/') + folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qWarning("cannot read %s", qPrintable(path));
            continue;
        }
        const QString name = path.mid(Root.size() + 1);
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = include.match(lines.at(i));
            if (match.hasMatch())
                found.append({name, i + 1, match.captured(1), match.captured(2)});
        }
    }
    return found;
}

// A CMakeLists.txt without its comments.
QString cmakeText(const QString &folder)
{
    QFile file(Root + QLatin1Char('/') + folder + QStringLiteral("/CMakeLists.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    static const QRegularExpression comment(QStringLiteral("#[^\\n]*"));
    return QString::fromUtf8(file.readAll()).remove(comment);
}

// The libraries a CMakeLists.txt adds.
QStringList librariesOf(const QString &cmake)
{
    static const QRegularExpression library(QStringLiteral("\\b(?:velkora_add_library|add_library)\\s*\\(\\s*([A-Za-z0-9_]+)"));
    QStringList names;
    auto match = library.globalMatch(cmake);
    while (match.hasNext())
        names << match.next().captured(1);
    return names;
}

} // namespace

class tst_Layering : public QObject
{
    Q_OBJECT

private slots:
    void includes_data();
    void includes();
    void linkedAsIncluded_data();
    void linkedAsIncluded();
};

void tst_Layering::includes_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("uses");
    for (const Layer &layer : layers())
        QTest::newRow(layer.folder) << QString::fromLatin1(layer.folder) << layer.uses;
}

void tst_Layering::includes()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, uses);

    const QVector<Include> found = includesOf(folder);
    QVERIFY2(!found.isEmpty(), qPrintable(folder + QStringLiteral("/ has no include of a folder: is it still there?")));
    QStringList broken;
    for (const Include &include : found) {
        if (include.folder == folder || uses.contains(include.folder))
            continue;
        broken << QStringLiteral("%1:%2: #include \"%3\": %4/ may include %5, not %6/")
                      .arg(include.file)
                      .arg(include.line)
                      .arg(include.header, folder,
                           uses.isEmpty() ? QStringLiteral("no other folder") : uses.join(QStringLiteral("/, ")) + QLatin1Char('/'),
                           include.folder);
    }
    QVERIFY2(broken.isEmpty(), qPrintable(QLatin1Char('\n') + broken.join(QLatin1Char('\n'))));
}

void tst_Layering::linkedAsIncluded_data()
{
    includes_data();
}

// The folder's CMakeLists.txt links its libraries to the libraries of the folders the table gives
// it, and to no other folder's.
void tst_Layering::linkedAsIncluded()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, uses);

    // Which folder each library belongs to, over every folder that has one.
    QHash<QString, QString> folderOfLibrary;
    QStringList folders;
    for (const Layer &layer : layers())
        folders << QString::fromLatin1(layer.folder);
    folders << QStringLiteral("app");
    for (const QString &other : folders) {
        for (const QString &library : librariesOf(cmakeText(other)))
            folderOfLibrary.insert(library, other);
    }

    const QString cmake = cmakeText(folder);
    const QStringList own = librariesOf(cmake);
    QVERIFY2(!own.isEmpty(), qPrintable(folder + QStringLiteral("/CMakeLists.txt adds no library")));

    QSet<QString> expected(uses.begin(), uses.end());
    QSet<QString> linked;
    static const QRegularExpression links(QStringLiteral("\\btarget_link_libraries\\s*\\(\\s*([A-Za-z0-9_]+)([^)]*)\\)"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z0-9_]+"));
    auto match = links.globalMatch(cmake);
    while (match.hasNext()) {
        const QRegularExpressionMatch call = match.next();
        if (!own.contains(call.captured(1)))
            continue;
        auto names = word.globalMatch(call.captured(2));
        while (names.hasNext()) {
            const QString name = names.next().captured(0);
            const QString other = folderOfLibrary.value(name);
            if (!other.isEmpty() && other != folder)
                linked.insert(other);
        }
    }
    QStringList linkedList = linked.values();
    QStringList expectedList = expected.values();
    linkedList.sort();
    expectedList.sort();
    // As text, so that a failure names the folders.
    QCOMPARE(linkedList.join(QStringLiteral(", ")), expectedList.join(QStringLiteral(", ")));
}

QTEST_APPLESS_MAIN(tst_Layering)

#include "tst_layering.moc"
