#include "config/ConfigurationFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace {

const char *const FileName = "velkora/velkora-programmer.conf";
const char *const ReadAheadSection = "link";
const char *const ReadAheadName = "read_ahead";
const char *const SkipErasedSection = "load";
const char *const SkipErasedName = "skip_erased_blocks";

#ifdef Q_OS_WIN
// The user's roaming application data (%APPDATA%), then the machine's (%PROGRAMDATA%). Qt names
// both only as the first two AppDataLocation folders, with the organisation's and the application's
// names appended (its generic locations give the local %LOCALAPPDATA% in their place): those names
// are cut off again, so that every tool of the family reads the same file.
QStringList windowsFolders()
{
    QString names;
    for (const QString &name : {QCoreApplication::organizationName(), QCoreApplication::applicationName()}) {
        if (!name.isEmpty())
            names += QLatin1Char('/') + name;
    }
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation).mid(0, 2);
    for (QString &folder : folders) {
        if (folder.endsWith(names))
            folder.chop(names.size());
    }
    return folders;
}
#else
// Base folders from the environment (a list for XDG_CONFIG_DIRS): only absolute paths count, as
// the XDG rules say; none gives the fallback.
QStringList baseFolders(const char *variable, bool list, const QString &fallback)
{
    QStringList folders;
    const QString value = qEnvironmentVariable(variable);
    const QStringList entries = list ? value.split(QLatin1Char(':'), Qt::SkipEmptyParts) : QStringList {value};
    for (const QString &folder : entries) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    if (folders.isEmpty())
        folders.append(fallback);
    return folders;
}
#endif

// The value as the file holds it; QSettings splits a value with commas into a list.
QString valueText(const QVariant &value)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

bool ConfigurationFile::findValue(const char *section, const char *name, QString *path, QString *text)
{
    const QString key = QStringLiteral("%1/%2").arg(QLatin1String(section), QLatin1String(name));
    for (const QString &candidate : searchPaths()) {
        if (!QFileInfo(candidate).isFile())
            continue;
        QSettings file(candidate, QSettings::IniFormat);
        if (!file.contains(key))
            continue;
        *path = candidate;
        *text = valueText(file.value(key));
        return true;
    }
    return false;
}

bool ConfigurationFile::refuse(const char *section, const char *name, const QString &path, const QString &text,
                               Rule rule)
{
    m_refusedFile = path;
    m_refusedKey = QStringLiteral("[%1] %2").arg(QLatin1String(section), QLatin1String(name));
    m_refusedValue = text;
    m_refusedRule = rule;
    return false;
}

bool ConfigurationFile::read()
{
    QString path;
    QString text;
    if (findValue(ReadAheadSection, ReadAheadName, &path, &text)) {
        // Decimal digits only: no sign, no other base, no unit.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
        const int value = digits.match(text.trimmed()).hasMatch() ? text.trimmed().toInt() : 0;
        if (value < MinimumReadAhead || value > MaximumReadAhead)
            return refuse(ReadAheadSection, ReadAheadName, path, text, Rule::ReadAhead);
        m_readAhead = value;
    }
    if (findValue(SkipErasedSection, SkipErasedName, &path, &text)) {
        // The two words only: a typo must not switch the wire's traffic silently.
        const QString word = text.trimmed();
        if (word != QLatin1String("true") && word != QLatin1String("false"))
            return refuse(SkipErasedSection, SkipErasedName, path, text, Rule::Boolean);
        m_skipErasedBlocks = word == QLatin1String("true");
    }
    return true;
}

int ConfigurationFile::readAhead() const
{
    return m_readAhead;
}

bool ConfigurationFile::skipErasedBlocks() const
{
    return m_skipErasedBlocks;
}

QString ConfigurationFile::refusedFile() const
{
    return m_refusedFile;
}

QString ConfigurationFile::refusedKey() const
{
    return m_refusedKey;
}

QString ConfigurationFile::refusedValue() const
{
    return m_refusedValue;
}

QStringList ConfigurationFile::searchPaths()
{
#ifdef Q_OS_WIN
    const QStringList folders = windowsFolders();
#else
    QStringList folders = baseFolders("XDG_CONFIG_HOME", false, QDir::homePath() + QStringLiteral("/.config"));
    folders += baseFolders("XDG_CONFIG_DIRS", true, QStringLiteral("/etc/xdg"));
#endif
    QStringList paths;
    for (const QString &folder : folders)
        paths.append(QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(FileName)));
    return paths;
}

RunMessage ConfigurationFile::refusal() const
{
    // One console message: the file and the value quoted, the key and the rule bare.
    const QByteArray key = refusedKey().toUtf8();
    RunMessage line("Wrong value in the configuration file", "Некорректное значение в файле настроек");
    line.value(refusedFile()).append(":", ":").append(key.constData(), key.constData()).append("=", "=").value(refusedValue());
    if (m_refusedRule == Rule::Boolean) {
        line.append("(allowed: true or false).", "(допустимо: true или false).");
    } else {
        const QByteArray english = QStringLiteral("(allowed: an integer from %1 to %2).")
                                       .arg(MinimumReadAhead)
                                       .arg(MaximumReadAhead)
                                       .toUtf8();
        const QByteArray russian = QStringLiteral("(допустимо: целое число от %1 до %2).")
                                       .arg(MinimumReadAhead)
                                       .arg(MaximumReadAhead)
                                       .toUtf8();
        line.append(english.constData(), russian.constData());
    }
    return line;
}
