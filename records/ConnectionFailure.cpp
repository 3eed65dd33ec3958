#include "records/ConnectionFailure.h"

namespace {

struct Failure
{
    const char *marks[2]; // libpq's words (either one)
    const char *english;
    const char *russian;
};

// libpq's messages (PostgreSQL 15) in the order they are tested: a message names one failure.
const Failure Failures[] = {
    {{"certificate verify failed", nullptr},
     "the server's certificate could not be verified with the CA file (sslrootcert)",
     "сертификат сервера не удалось проверить по файлу удостоверяющего центра (sslrootcert)"},
    {{"does not support SSL", nullptr},
     "the server does not offer TLS, which sslmode requires",
     "сервер не предлагает TLS, а sslmode его требует"},
    {{"does not match host name", "could not get server's host name from server certificate"},
     "the host name does not match the server's certificate",
     "имя сервера не совпадает с его сертификатом"},
    {{"root certificate file", nullptr},
     "the CA file (sslrootcert) cannot be read",
     "не удаётся прочитать файл удостоверяющего центра (sslrootcert)"},
    {{"password authentication failed", nullptr},
     "the server refused the password (PGPASSWORD or the password file)",
     "сервер отверг пароль (PGPASSWORD или файл паролей)"},
    {{"no password supplied", nullptr},
     "no password was found for the user (PGPASSWORD or the password file)",
     "пароль пользователя не найден (PGPASSWORD или файл паролей)"},
};

} // namespace

RunMessage ConnectionFailure::explained(const QString &libpqText)
{
    const QString libpqPart = QStringLiteral(" (") + libpqText + QLatin1Char(')');
    for (const Failure &failure : Failures) {
        for (const char *mark : failure.marks) {
            if (mark && libpqText.contains(QLatin1String(mark)))
                return RunMessage(QString::fromUtf8(failure.english) + libpqPart,
                                  QString::fromUtf8(failure.russian) + libpqPart);
        }
    }
    return RunMessage(libpqText, libpqText);
}
