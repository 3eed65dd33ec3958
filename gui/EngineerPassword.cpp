/*
 * Keeps a password as one line of an INI file and checks typed ones against it. make() draws a
 * salt and derives a key, write() stores both through encoded(), and read() parses that line back
 * into an object for matches() to test. A line that cannot be used gives an object whose isSet()
 * is false, and matches() then refuses whatever is typed.
 */
#include "gui/EngineerPassword.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>

#include "system/StationSystem.h"

namespace {

const QString Key = QStringLiteral("engineer/password");
const QString Scheme = QStringLiteral("pbkdf2-sha256");

} // namespace

QString EngineerPassword::path()
{
    const QString given = qEnvironmentVariable(EnvironmentVariable);
    if (!given.isEmpty())
        return given;
    return QDir(StationSystem::machineSettingsFolder()).filePath(QStringLiteral("station-gui.conf"));
}

EngineerPassword EngineerPassword::read(const QString &path)
{
    EngineerPassword password;
    const QSettings store(path, QSettings::IniFormat);
    // A missing value is an empty string, which splits into one part and so fails the count below.
    // Base64 has no $, so the salt and key cannot add parts.
    const QStringList parts = store.value(Key).toString().split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != Scheme)
        return password;
    bool number = false;
    const int iterations = parts.at(1).toInt(&number);
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    const QByteArray key = QByteArray::fromBase64(parts.at(3).toLatin1());
    // matches() reads KeyBytes bytes of the key by index, so a key of another length must not get
    // through.
    if (!number || iterations < 1 || salt.isEmpty() || key.size() != KeyBytes)
        return password;
    password.m_iterations = iterations;
    password.m_salt = salt;
    password.m_key = key;
    return password;
}

EngineerPassword EngineerPassword::make(const QString &password, int iterations)
{
    EngineerPassword made;
    made.m_iterations = iterations;
    made.m_salt.resize(SaltBytes);
    QRandomGenerator::system()->generate(made.m_salt.begin(), made.m_salt.end());
    made.m_key = pbkdf2(password.toUtf8(), made.m_salt, iterations, KeyBytes);
    return made;
}

bool EngineerPassword::write(const QString &path, QString *error) const
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("the folder %1 cannot be made").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // As QSettings reads it; the file holds nothing else the window keeps.
    const QByteArray content = "[engineer]\npassword=" + encoded().toLatin1() + "\n";
    return StationSystem::replaceFile(path, content, error);
}

QByteArray EngineerPassword::pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations, int keyBytes)
{
    QByteArray key;
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    // Each block gives 32 bytes and is numbered from 1, high byte first: 32 bytes wanted take one
    // block, 40 take two, cut from 64 by left().
    for (quint32 block = 1; key.size() < keyBytes; ++block) {
        QByteArray number(4, '\0');
        number[0] = char(block >> 24);
        number[1] = char(block >> 16);
        number[2] = char(block >> 8);
        number[3] = char(block);
        mac.reset();
        mac.addData(salt);
        mac.addData(number);
        QByteArray u = mac.result();
        QByteArray t = u;
        // The first round is done above, hence the start at 1; each further one hashes the last
        // result under the same password, which reset() keeps.
        for (int i = 1; i < iterations; ++i) {
            mac.reset();
            mac.addData(u);
            u = mac.result();
            for (int j = 0; j < t.size(); ++j)
                t[j] = char(t.at(j) ^ u.at(j));
        }
        key += t;
    }
    return key.left(keyBytes);
}

bool EngineerPassword::isSet() const
{
    return m_iterations > 0;
}

bool EngineerPassword::matches(const QString &password) const
{
    if (!isSet())
        return false;
    // The stored count is used, not Iterations, so a line written with another count still
    // matches.
    const QByteArray typed = pbkdf2(password.toUtf8(), m_salt, m_iterations, KeyBytes);
    char difference = 0;
    for (int i = 0; i < KeyBytes; ++i)
        difference |= char(typed.at(i) ^ m_key.at(i));
    return difference == 0;
}

QString EngineerPassword::encoded() const
{
    // With the default sizes the salt takes 24 characters and the key 44. An unset password gives
    // a count of 0, which read() turns back into an unset one.
    return QStringList {Scheme, QString::number(m_iterations), QString::fromLatin1(m_salt.toBase64()),
                        QString::fromLatin1(m_key.toBase64())}
        .join(QLatin1Char('$'));
}
