#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velkora programmer"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.1"));
    return 0;
}
