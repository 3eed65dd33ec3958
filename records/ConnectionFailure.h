#ifndef CONNECTIONFAILURE_H
#define CONNECTIONFAILURE_H

#include <QString>

#include "base/RunMessage.h"

// Why a PostgreSQL connection failed, in the words of the people on the line: the server's
// certificate could not be verified, the server does not offer TLS, the host name does not match
// its certificate, the CA file is missing, the password was refused or not found. libpq's own line
// follows in parentheses for whoever sets up the server; a failure of another kind is libpq's line
// alone.
class ConnectionFailure
{
public:
    // libpqText: the driver's message in one line (RecordConnection::errorText).
    static RunMessage explained(const QString &libpqText);
};

#endif // CONNECTIONFAILURE_H
