#include "gui/StationHelp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

const char *const GuideName = "station-gui.md";

} // namespace

QStringList StationHelp::guideFolders()
{
    const QString executable = QCoreApplication::applicationDirPath();
    QStringList folders;
    // The package's (share/doc/velkora-programmer/docs beside bin/), the Windows download's, the build's.
    folders << QDir(executable).filePath(QStringLiteral("../share/doc/velkora-programmer/docs"));
    folders << QStringLiteral(VELKORA_INSTALLED_DOCS);
    folders << QDir(executable).filePath(QStringLiteral("docs"));
    folders << QStringLiteral(VELKORA_SOURCE_DOCS);
    for (QString &folder : folders)
        folder = QDir::cleanPath(folder);
    folders.removeDuplicates();
    return folders;
}

QString StationHelp::guidePath()
{
    for (const QString &folder : guideFolders()) {
        const QFileInfo guide(QDir(folder).filePath(QString::fromLatin1(GuideName)));
        if (guide.isFile())
            return guide.absoluteFilePath();
    }
    return QString();
}

QString StationHelp::aboutText(bool english)
{
    const QString version = QCoreApplication::applicationVersion();
    const QString guide = guidePath();
    const QString where = guide.isEmpty()
        ? QString::fromUtf8(english ? "The guide is not installed here; it is looked for in %1."
                                    : "Руководство здесь не установлено; его ищут в %1.")
              .arg(QDir::toNativeSeparators(guideFolders().join(QStringLiteral(", "))))
        : QString::fromUtf8(english ? "The guide: %1" : "Руководство: %1").arg(QDir::toNativeSeparators(guide));
    return QString::fromUtf8(english ? "Velkora station %1\nProgramming every plugged Velkora board at once, with a record of each run.\n%2"
                                     : "Станция Velkora %1\nПрограммирует все подключённые платы Velkora сразу и записывает каждый запуск в журнал.\n%2")
        .arg(version.isEmpty() ? QStringLiteral("-") : version, where);
}
