#include "station/StationFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "programmer/RunListener.h"

namespace {

// Keeps the programmer's refusal of its files and rate.
class InputErrors : public RunListener
{
public:
    void stepFailed(RunStep, const RunError &error) override { lines += error.lines; }
    QVector<RunMessage> lines;
};

std::optional<QByteArray> readWhole(const QString &path)
{
    // No name is no file; QFile would also print a warning of its own for it.
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace

StationFiles StationFiles::read(const ProgrammerSettings &settings)
{
    StationFiles files;
    const auto take = [](const QString &path, File *file, std::optional<QByteArray> *bytes) {
        file->path = path;
        const QFileInfo info(path);
        file->regular = !path.isEmpty() && info.isFile() && info.isReadable();
        *bytes = readWhole(path);
    };
    take(settings.bootloaderPath, &files.m_loader, &files.m_bytes.loader);
    take(settings.programPath, &files.m_program, &files.m_bytes.program);
    return files;
}

QByteArray StationFiles::sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QString StationFiles::loaderPath() const
{
    return m_loader.path;
}

QString StationFiles::programPath() const
{
    return m_program.path;
}

const RunInputs::FileBytes &StationFiles::bytes() const
{
    return m_bytes;
}

QByteArray StationFiles::loaderSha256() const
{
    return sha256(m_bytes.loader.value_or(QByteArray()));
}

QByteArray StationFiles::programSha256() const
{
    return sha256(m_bytes.program.value_or(QByteArray()));
}

RunMessage StationFiles::checkPins(const StationSettings::Job &job) const
{
    const QString jobName = QDir::toNativeSeparators(job.path);
    const struct {
        const char *english;
        const char *russian;
        const File &file;
        const std::optional<QByteArray> &bytes;
        QByteArray expected;
    } files[] = {{"loader", "Загрузчик", m_loader, m_bytes.loader, job.bootloaderSha256},
                 {"program", "Программа", m_program, m_bytes.program, job.programSha256}};
    for (const auto &file : files) {
        const QString name = QDir::toNativeSeparators(file.file.path);
        if (!file.file.regular || !file.bytes) {
            return RunMessage(QStringLiteral("The %1 %2 of the job %3 cannot be read.")
                                  .arg(QString::fromLatin1(file.english), name, jobName),
                              QStringLiteral("%1 %2 задания %3 не читается.")
                                  .arg(QString::fromUtf8(file.russian), name, jobName));
        }
        const QByteArray actual = sha256(*file.bytes);
        if (actual != file.expected) {
            const QString has = QString::fromLatin1(actual.left(12));
            const QString wanted = QString::fromLatin1(file.expected.left(12));
            return RunMessage(QStringLiteral("The %1 %2 has SHA-256 %3, the job %4 expects %5.")
                                  .arg(QString::fromLatin1(file.english), name, has, jobName, wanted),
                              QStringLiteral("%1 %2 имеет SHA-256 %3, задание %4 ожидает %5.")
                                  .arg(QString::fromUtf8(file.russian), name, has, jobName, wanted));
        }
    }
    return RunMessage();
}

bool StationFiles::readInputs(const ProgrammerSettings &settings, RunInputs *inputs, QVector<RunMessage> *errors) const
{
    InputErrors lines;
    const bool valid = inputs->read(settings, m_bytes, lines);
    *errors = lines.lines;
    return valid;
}

RunMessage StationFiles::loaderRefusal(const ProgrammerSettings &settings, RunInputs *inputs) const
{
    return inputs->readLoaderImage(settings, m_bytes);
}

RunMessage StationFiles::programRefusal(const ProgrammerSettings &settings, RunInputs *inputs) const
{
    return inputs->readProgramImage(settings, m_bytes);
}

RunMessage StationFiles::speedRefusal(const ProgrammerSettings &settings)
{
    return RunInputs::speedRefusal(settings);
}
