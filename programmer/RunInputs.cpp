#include "programmer/RunInputs.h"

#include "programmer/RunListener.h"
#include "target/LineRate.h"

RunInputs::RunInputs(const RunInputs &other)
{
    ramImage.copyImageFrom(other.ramImage);
    flashImage.copyImageFrom(other.flashImage);
}

RunInputs &RunInputs::operator=(const RunInputs &other)
{
    ramImage.copyImageFrom(other.ramImage);
    flashImage.copyImageFrom(other.flashImage);
    return *this;
}

namespace {

bool readImage(HEXParser &parser, const std::optional<QByteArray> *bytes)
{
    if (!bytes)
        return parser.readFile();
    return bytes->has_value() && parser.readBytes(**bytes);
}

} // namespace

bool RunInputs::read(const ProgrammerSettings &settings, RunListener &listener)
{
    return read(settings, listener, true, nullptr);
}

bool RunInputs::readLoader(const ProgrammerSettings &settings, RunListener &listener)
{
    return read(settings, listener, false, nullptr);
}

bool RunInputs::read(const ProgrammerSettings &settings, const FileBytes &bytes, RunListener &listener)
{
    return read(settings, listener, true, &bytes);
}

RunMessage RunInputs::readLoaderImage(const ProgrammerSettings &settings, const FileBytes &bytes)
{
    return readLoaderImage(settings, &bytes.loader);
}

RunMessage RunInputs::readProgramImage(const ProgrammerSettings &settings, const FileBytes &bytes)
{
    return readProgramImage(settings, &bytes.program);
}

RunMessage RunInputs::readLoaderImage(const ProgrammerSettings &settings, const std::optional<QByteArray> *bytes)
{
    ramImage.setFileName(settings.bootloaderPath);
    if (!readImage(ramImage, bytes)) {
        return RunMessage("An error occured while reading the bootloader: ", "Ошибка чтения файла загрузчика: ")
            .value(settings.bootloaderPath);
    }
    if (ramImage.usedLength() <= 0 || ramImage.startOffset() >= ramImage.capacity()) {
        // Nothing to upload: the load command would name bytes past the RAM window.
        return RunMessage("The bootloader holds no data: ", "Загрузчик не содержит данных: ")
            .value(settings.bootloaderPath);
    }
    if (qint64(ramImage.startOffset()) + ramImage.usedLength() > ramImage.capacity()) {
        // The span rounded up to 8 bytes would make the ROM boot loader write past the end of RAM.
        return RunMessage("The bootloader does not fit in RAM: ", "Загрузчик не помещается в ОЗУ: ")
            .value(settings.bootloaderPath);
    }
    return RunMessage();
}

RunMessage RunInputs::readProgramImage(const ProgrammerSettings &settings, const std::optional<QByteArray> *bytes)
{
    flashImage.setFileName(settings.programPath);
    if (!readImage(flashImage, bytes)) {
        return RunMessage("An error occured while reading the user-program: ", "Ошибка чтения файла программы: ")
            .value(settings.programPath);
    }
    return RunMessage();
}

RunMessage RunInputs::speedRefusal(const ProgrammerSettings &settings)
{
    if (LineRate::isValidSpeedMultiplier(settings.speedMultiplier))
        return RunMessage();
    return RunMessage("Wrong speed multiplier value: ", "Некорректное значение умножителя частоты обмена: ")
        .value(qint64(settings.speedMultiplier));
}

bool RunInputs::read(const ProgrammerSettings &settings, RunListener &listener, bool withProgram,
                     const FileBytes *bytes)
{
    bool valid = true;
    const auto refuse = [&listener, &valid](const RunMessage &line) {
        if (line.isEmpty())
            return;
        RunError error;
        error.lines.append(line);
        listener.stepFailed(RunStep::Arguments, error);
        valid = false;
    };

    refuse(readLoaderImage(settings, bytes ? &bytes->loader : nullptr));
    if (withProgram)
        refuse(readProgramImage(settings, bytes ? &bytes->program : nullptr));
    else
        flashImage.setFileName(settings.programPath);
    refuse(speedRefusal(settings));
    return valid;
}
