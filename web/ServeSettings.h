#ifndef SERVESETTINGS_H
#define SERVESETTINGS_H

#include <QString>

// What `velkora-records serve` is given: the record it reads and where and how it listens. A
// listener beyond the loopback needs all three of the certificate, its key and the token file.
struct ServeSettings
{
    QString record;
    QString address = QStringLiteral("127.0.0.1");
    int port = 8080; // 0: any free port (the line printed names it)
    QString certificatePath;
    QString keyPath;
    QString tokenPath;
};

#endif // SERVESETTINGS_H
