/*
 * Fills the loader and program images from their files and checks them, together with the speed
 * multiplier, before a run. Both public readers end in one private routine and differ only in
 * whether the flash image is read. Problems go to the listener as they are found, and the returned
 * flag tells the caller whether to go on.
 */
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

bool RunInputs::read(const ProgrammerSettings &settings, RunListener &listener)
{
    return read(settings, listener, true);
}

bool RunInputs::readLoader(const ProgrammerSettings &settings, RunListener &listener)
{
    return read(settings, listener, false);
}

bool RunInputs::read(const ProgrammerSettings &settings, RunListener &listener, bool withProgram)
{
    bool valid = true;
    // Reporting does not end the reading: one call can report a bad loader, an unreadable program
    // and a wrong multiplier, one failure each.
    const auto refuse = [&listener, &valid](const RunMessage &line) {
        RunError error;
        error.lines.append(line);
        listener.stepFailed(RunStep::Arguments, error);
        valid = false;
    };

    ramImage.setFileName(settings.bootloaderPath);
    // The order of these tests matters: offset and length describe the file only after a
    // successful read, and the chain gives at most one message for the loader. The last test adds
    // in 64 bits, so a large offset plus length cannot wrap around and pass.
    if (!ramImage.readFile()) {
        refuse(RunMessage("An error occured while reading the bootloader: ", "Ошибка чтения файла загрузчика: ")
                       .value(settings.bootloaderPath));
    } else if (ramImage.usedLength() <= 0 || ramImage.startOffset() >= ramImage.capacity()) {
        // Nothing to upload: the load command would name bytes past the RAM window.
        refuse(RunMessage("The bootloader holds no data: ", "Загрузчик не содержит данных: ")
                       .value(settings.bootloaderPath));
    } else if (qint64(ramImage.startOffset()) + ramImage.usedLength() > ramImage.capacity()) {
        // The span rounded up to 8 bytes would make the ROM boot loader write past the end of RAM.
        refuse(RunMessage("The bootloader does not fit in RAM: ", "Загрузчик не помещается в ОЗУ: ")
                       .value(settings.bootloaderPath));
    }

    flashImage.setFileName(settings.programPath);
    // withProgram is tested first, so a read-back does not call readFile() here and an absent
    // program file cannot fail it.
    if (withProgram && !flashImage.readFile()) {
        refuse(RunMessage("An error occured while reading the user-program: ", "Ошибка чтения файла программы: ")
                       .value(settings.programPath));
    }

    if (!LineRate::isValidSpeedMultiplier(settings.speedMultiplier)) {
        refuse(RunMessage("Wrong speed multiplier value: ", "Некорректное значение умножителя частоты обмена: ")
                       .value(qint64(settings.speedMultiplier)));
    }
    return valid;
}
