// The user's and the developer's pages (README.md and docs/*.md) never send their reader nowhere:
// every relative link and every repository path they name exists. The rules, kept simple:
// - A Markdown link or image outside code, [text](target): a target with a scheme (https:, mailto:)
//   is not looked at; any other is a path relative to the page that must exist inside the
//   repository. Its #anchor (on a Markdown page, or alone for the page itself) must be one of that
//   page's headings as GitHub names them: lower case, punctuation dropped, spaces as hyphens, a
//   repeated heading numbered -1, -2, ...
// - Code, inline or in a block (fenced, or indented by four spaces): every word that looks like a
//   repository path, relative to the repository's top: letters, digits and . _ - + * with at least
//   one '/', the first character a letter or a digit, once quotes, brackets and trailing
//   punctuation are taken off and a leading "./" is dropped. So absolute paths (/dev/..., /etc/...),
//   the home (~/...), variables ($WINEPREFIX/..., %APPDATA%\...), placeholders (<build>/...),
//   options, URLs and paths beside the repository (../shared/...) are not looked at. Build outputs
//   (build/... and build-*/...) are not in the repository and are not looked at either. A '*'
//   matches within the last part; a trailing '/' names a folder.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString Root = QStringLiteral(VELKORA_SOURCE_DIR);

int lineAt(const QString &text, int offset)
{
    return text.leftRef(offset).count(QLatin1Char('\n')) + 1;
}

// The page's text with its code blocks blanked out (line numbers kept), and the code blocks'
// lines by line number.
struct SplitPage
{
    QString prose;
    QMap<int, QString> codeLines;
};

SplitPage splitCode(const QString &text)
{
    SplitPage page;
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList prose;
    bool fenced = false;
    bool indented = false;
    bool previousBlank = true;
    static const QRegularExpression fence(QStringLiteral("^ {0,3}(```|~~~)"));
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const bool blank = line.trimmed().isEmpty();
        bool code = false;
        if (fence.match(line).hasMatch()) {
            fenced = !fenced;
            code = true;
        } else if (fenced) {
            code = true;
        } else if (line.startsWith(QLatin1String("    ")) || line.startsWith(QLatin1Char('\t'))) {
            // An indented block starts after a blank line and goes on through its own blank lines.
            indented = indented || previousBlank;
            code = indented;
        } else if (!blank) {
            indented = false;
        }
        if (code)
            page.codeLines.insert(i + 1, line);
        prose << (code ? QString() : line);
        previousBlank = blank;
    }
    page.prose = prose.join(QLatin1Char('\n'));
    return page;
}

// GitHub's anchors for a page's headings.
QSet<QString> anchors(const QString &text)
{
    QSet<QString> names;
    QMap<QString, int> seen;
    static const QRegularExpression heading(QStringLiteral("^#{1,6}\\s+(.+?)\\s*#*\\s*$"),
                                            QRegularExpression::MultilineOption);
    auto match = heading.globalMatch(splitCode(text).prose);
    while (match.hasNext()) {
        QString slug;
        for (const QChar c : match.next().captured(1).toLower()) {
            if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-'))
                slug += c;
            else if (c == QLatin1Char(' '))
                slug += QLatin1Char('-');
        }
        const int count = seen.value(slug);
        seen.insert(slug, count + 1);
        names.insert(count == 0 ? slug : QStringLiteral("%1-%2").arg(slug).arg(count));
    }
    return names;
}

bool insideRepository(const QString &path)
{
    const QString relative = QDir(Root).relativeFilePath(path);
    return !relative.startsWith(QLatin1String("..")) && !QDir::isAbsolutePath(relative);
}

// Whether path (absolute) exists: a '*' in its last part matches any text there; a trailing '/'
// asks for a folder.
bool exists(const QString &path)
{
    const bool folder = path.endsWith(QLatin1Char('/'));
    const QFileInfo info(folder ? path.chopped(1) : path);
    if (!info.fileName().contains(QLatin1Char('*')))
        return folder ? info.isDir() : info.exists();
    return !QDir(info.path()).entryList({info.fileName()}, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

// A word of code, as a repository path relative to the top; empty when it does not look like one.
QString repositoryPath(QString word)
{
    static const QString openings = QStringLiteral("\"'([{");
    static const QString endings = QStringLiteral("\"')]},;:.");
    while (!word.isEmpty() && openings.contains(word.front()))
        word.remove(0, 1);
    while (!word.isEmpty() && endings.contains(word.back()))
        word.chop(1);
    if (word.startsWith(QLatin1String("./")))
        word.remove(0, 2);
    static const QRegularExpression path(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.+*-]*(/[A-Za-z0-9_.+*-]+)+/?$"));
    if (!path.match(word).hasMatch())
        return QString();
    const QString first = word.section(QLatin1Char('/'), 0, 0);
    if (first == QLatin1String("build") || first.startsWith(QLatin1String("build-")))
        return QString();
    return word;
}

// The references in one page (its path relative to the repository) that lead nowhere, as
// "line: reference (reason)".
QStringList brokenReferences(const QString &pagePath, const QString &text)
{
    QStringList broken;
    const QDir pageFolder = QFileInfo(QDir(Root).filePath(pagePath)).dir();
    const SplitPage page = splitCode(text);

    // Inline code spans; the prose without them is where links are looked for.
    QString prose = page.prose;
    QMap<int, QString> code = page.codeLines;
    static const QRegularExpression span(QStringLiteral("(`+)([^`]+?)\\1"));
    auto spans = span.globalMatch(page.prose);
    while (spans.hasNext()) {
        const QRegularExpressionMatch match = spans.next();
        const int line = lineAt(page.prose, match.capturedStart());
        code[line] += QLatin1Char(' ') + QString(match.captured(2)).replace(QLatin1Char('\n'), QLatin1Char(' '));
        for (int i = match.capturedStart(); i < match.capturedEnd(); ++i) {
            if (prose.at(i) != QLatin1Char('\n'))
                prose[i] = QLatin1Char(' ');
        }
    }

    for (auto it = code.constBegin(); it != code.constEnd(); ++it) {
        for (const QString &word : it.value().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            const QString path = repositoryPath(word);
            if (!path.isEmpty() && !exists(QDir(Root).filePath(path)))
                broken << QStringLiteral("%1: %2 (no such file)").arg(it.key()).arg(path);
        }
    }

    static const QRegularExpression link(QStringLiteral("!?\\[[^\\]]*\\]\\(\\s*([^)\\s]+)(?:\\s+\"[^\"]*\")?\\s*\\)"));
    auto links = link.globalMatch(prose);
    while (links.hasNext()) {
        const QRegularExpressionMatch match = links.next();
        const QString target = match.captured(1);
        const int line = lineAt(prose, match.capturedStart());
        static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
        if (scheme.match(target).hasMatch())
            continue;
        const QString file = target.section(QLatin1Char('#'), 0, 0);
        const QString anchor = target.contains(QLatin1Char('#')) ? target.section(QLatin1Char('#'), 1) : QString();
        const QString path = file.isEmpty() ? QDir(Root).filePath(pagePath)
            : file.startsWith(QLatin1Char('/')) ? QDir(Root).filePath(file.mid(1))
                                                : pageFolder.filePath(file);
        if (!insideRepository(QDir::cleanPath(path))) {
            broken << QStringLiteral("%1: %2 (outside the repository)").arg(line).arg(target);
            continue;
        }
        if (!exists(path)) {
            broken << QStringLiteral("%1: %2 (no such file)").arg(line).arg(target);
            continue;
        }
        if (anchor.isEmpty() || !path.endsWith(QLatin1String(".md")))
            continue;
        QFile linked(path);
        if (!linked.open(QIODevice::ReadOnly) || !anchors(QString::fromUtf8(linked.readAll())).contains(anchor))
            broken << QStringLiteral("%1: %2 (no such heading)").arg(line).arg(target);
    }
    return broken;
}

} // namespace

class tst_Documentation : public QObject
{
    Q_OBJECT
private slots:
    void brokenReferences_data();
    void brokenReferences();
    void pagesLeadSomewhere_data();
    void pagesLeadSomewhere();
};

void tst_Documentation::brokenReferences_data()
{
    QTest::addColumn<QString>("text"); // as if it were README.md
    QTest::addColumn<QStringList>("broken");
    QTest::newRow("links and paths that exist")
        << "See [the benchmark](docs/development.md#the-benchmark), [tests](tests/) and\n"
           "[the top](#velkora-programmer); run `scripts/test.sh` or\n\n    scripts/demo.sh\n"
        << QStringList();
    QTest::newRow("a file that does not exist") << "[gone](docs/gone.md)" << QStringList {"1: docs/gone.md (no such file)"};
    QTest::newRow("a heading that does not exist")
        << "One\n[gone](docs/development.md#no-such-heading)"
        << QStringList {"2: docs/development.md#no-such-heading (no such heading)"};
    QTest::newRow("a link that leaves the repository")
        << "[up](../../etc/passwd)" << QStringList {"1: ../../etc/passwd (outside the repository)"};
    QTest::newRow("a web link") << "[web](https://example.org/gone.md#x)" << QStringList();
    QTest::newRow("a path in inline code")
        << "Run\n`scripts/gone.sh`, then `cmake --build\nbuild && tests/gone/`"
        << QStringList {"2: scripts/gone.sh (no such file)", "2: tests/gone/ (no such file)"};
    QTest::newRow("a path in a fenced block")
        << "Text\n```\n$ ./scripts/gone.sh --fast \"examples/gone.hex\"\n```\n"
        << QStringList {"3: scripts/gone.sh (no such file)", "3: examples/gone.hex (no such file)"};
    QTest::newRow("a path in an indented block")
        << "Text\n\n    VELKORA_LONG=1 build-sanitize/tests/tst_gone\n    bench/gone.cpp\n"
        << QStringList {"4: bench/gone.cpp (no such file)"};
    QTest::newRow("a folder and a file pattern")
        << "`docs/*.md`, `tests/support/`, `tests/tst_uart.cpp/`, `docs/*.gone`"
        << QStringList {"1: tests/tst_uart.cpp/ (no such file)", "1: docs/*.gone (no such file)"};
    QTest::newRow("paths that are not the repository's")
        << "`build/bench/velkora-bench`, `build-windows/x.zip`, `/dev/ttyUSB0`, `~/.config/velkora/x.conf`,\n"
           "`$WINEPREFIX/dosdevices/com5`, `%APPDATA%\\velkora\\x.conf`, `<build>/windows`,\n"
           "`../shared/deps/qt.tar.xz`, `https://example.org/a/b`, `-DVELKORA_PLATFORM=auto|qt`, `tst_<class>.cpp`"
        << QStringList();
    QTest::newRow("a link in code is not a link") << "`[x](gone.md)`\n\n    [y](gone.md)\n" << QStringList();
}

void tst_Documentation::brokenReferences()
{
    QFETCH(QString, text);
    QFETCH(QStringList, broken);
    QCOMPARE(::brokenReferences(QStringLiteral("README.md"), text), broken);
}

void tst_Documentation::pagesLeadSomewhere_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("README.md") << QStringLiteral("README.md");
    const QStringList pages = QDir(Root + QStringLiteral("/docs")).entryList({QStringLiteral("*.md")}, QDir::Files);
    for (const QString &page : pages)
        QTest::newRow(qPrintable(QStringLiteral("docs/") + page)) << QStringLiteral("docs/") + page;
}

void tst_Documentation::pagesLeadSomewhere()
{
    QFETCH(QString, page);
    QFile file(QDir(Root).filePath(page));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(page));
    const QStringList broken = ::brokenReferences(page, QString::fromUtf8(file.readAll()));
    QVERIFY2(broken.isEmpty(), qPrintable(page + QStringLiteral(":\n  ") + broken.join(QStringLiteral("\n  "))));
}

QTEST_GUILESS_MAIN(tst_Documentation)
#include "tst_documentation.moc"
