#include "app/ConsoleOutput.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace {

QLoggingCategory::CategoryFilter previousFilter = nullptr;
bool installed = false;

// The message alone: no pattern, no type prefix, no source location.
void writeMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QByteArray line = message.toUtf8();
    line.append('\n');
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

// Rules from the environment and from qtlogging.ini are applied after rules set through the API, so
// the only way to keep the program's own messages on is to override the result for "default".
void keepDefaultCategoryEnabled(QLoggingCategory *category)
{
    // Null only during the update pass inside installFilter itself; the other categories keep the
    // state the rules already gave them then.
    if (previousFilter)
        previousFilter(category);
    if (qstrcmp(category->categoryName(), "default") == 0) {
        category->setEnabled(QtDebugMsg, true);
        category->setEnabled(QtInfoMsg, true);
        category->setEnabled(QtWarningMsg, true);
        category->setEnabled(QtCriticalMsg, true);
    }
}

} // namespace

void ConsoleOutput::install()
{
    // Installing twice would make the filter call itself.
    if (installed)
        return;
    installed = true;
    qInstallMessageHandler(writeMessage);
    previousFilter = QLoggingCategory::installFilter(keepDefaultCategoryEnabled);
}
