#ifndef ENGINEERPASSWORD_H
#define ENGINEERPASSWORD_H

#include <QByteArray>
#include <QString>

// The line engineer's password, which unlocks a job in operator mode: kept on the machine for every
// user (StationSystem::machineSettingsFolder(), the file only an administrator writes; the
// environment variable VELKORA_MACHINE_SETTINGS names another file), never the password itself but
// a salted PBKDF2-HMAC-SHA256 key of it, as "pbkdf2-sha256$ITERATIONS$SALT$KEY" (base64). A value
// without a parent: made and used on any thread.
class EngineerPassword
{
public:
    static constexpr int Iterations = 120000;
    static constexpr int SaltBytes = 16;
    static constexpr int KeyBytes = 32;
    static constexpr const char *EnvironmentVariable = "VELKORA_MACHINE_SETTINGS";

    // The machine's settings file.
    static QString path();
    // As that file holds it now (none when it cannot be read or holds none).
    static EngineerPassword read(const QString &path = EngineerPassword::path());
    // A new salt and key for password.
    static EngineerPassword make(const QString &password, int iterations = Iterations);
    // Writes this whole or not at all, to path, readable by every user; false with the reason.
    bool write(const QString &path, QString *error) const;

    // PBKDF2 (RFC 8018) with HMAC-SHA256: keyBytes of key from the password and the salt.
    static QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations, int keyBytes);

    bool isSet() const;
    // The password typed matches (compared in constant time).
    bool matches(const QString &password) const;
    // The line the file holds.
    QString encoded() const;

private:
    int m_iterations = 0;
    QByteArray m_salt;
    QByteArray m_key;
};

#endif // ENGINEERPASSWORD_H
