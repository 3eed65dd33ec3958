#include "programmer/Programmer.h"

#include <QDebug>

#include "programmer/PortEntry.h"
#include "programmer/PortSelector.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "programmer/FlashReader.h"
#include "target/LineRate.h"
#include "target/RamLoaderProtocol.h"
#include "target/RomBootloaderProtocol.h"

namespace {

QString hexText(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

} // namespace

Programmer::Programmer(const ProgrammerSettings &givenSettings, QObject *parent)
    : QObject(parent),
      bootloaderIdentity(QString::fromLatin1(RamLoaderProtocol::identity())),
      valid(false)
{
    valid = true;
    const bool english = givenSettings.english;
    auto say = [english](const char *en, const char *ru) { return english ? en : ru; };

    ramImage.setFileName(givenSettings.bootloaderPath);
    if (!ramImage.readFile()) {
        qDebug() << say("An error occured while reading the bootloader: ",
                        "Ошибка чтения файла загрузчика: ")
                 << givenSettings.bootloaderPath;
        valid = false;
    } else if (ramImage.usedLength() <= 0 || ramImage.startOffset() >= ramImage.capacity()) {
        // Nothing to upload: the load command would name bytes past the RAM window.
        qDebug() << say("The bootloader holds no data: ", "Загрузчик не содержит данных: ")
                 << givenSettings.bootloaderPath;
        valid = false;
    } else if (qint64(ramImage.startOffset()) + ramImage.usedLength() > ramImage.capacity()) {
        // The span rounded up to 8 bytes would make the ROM boot loader write past the end of RAM.
        qDebug() << say("The bootloader does not fit in RAM: ", "Загрузчик не помещается в ОЗУ: ")
                 << givenSettings.bootloaderPath;
        valid = false;
    }

    flashImage.setFileName(givenSettings.programPath);
    if (!flashImage.readFile()) {
        qDebug() << say("An error occured while reading the user-program: ",
                        "Ошибка чтения файла программы: ")
                 << givenSettings.programPath;
        valid = false;
    }

    if (!LineRate::isValidSpeedMultiplier(givenSettings.speedMultiplier)) {
        qDebug() << say("Wrong speed multiplier value: ",
                        "Некорректное значение умножителя частоты обмена: ")
                 << int(givenSettings.speedMultiplier);
        valid = false;
    }

    settings = givenSettings;
}

bool Programmer::run()
{
    if (!valid) {
        qDebug() << text("Program started with invalid arguments! Exit.",
                         "Программа запущена с некорректными аргументами! Завершение работы.");
        return false;
    }

    const quint32 options = settings.options;
    if (!connectPort())
        return false;
    if (!synchronize())
        return false;
    if (settings.speedMultiplier != 0 && !setExchangeRate())
        return false;
    if (!loadBootloader())
        return false;
    if ((options & ProgrammerOptionsEnum::VerifyBootloader) && !verifyBootloader())
        return false;
    if (!runBootloader())
        return false;
    if (!identifyBootloader())
        return false;
    if ((options & ProgrammerOptionsEnum::Erase) && !eraseMemory())
        return false;
    if ((options & ProgrammerOptionsEnum::Load) && !loadProgram())
        return false;
    if ((options & ProgrammerOptionsEnum::VerifyProgram) && !verifyProgram())
        return false;
    if ((options & ProgrammerOptionsEnum::Run) && !runProgram())
        return false;

    uart.closePort();
    return true;
}

const char *Programmer::text(const char *english, const char *russian) const
{
    return settings.english ? english : russian;
}

bool Programmer::fail(const char *english, const char *russian)
{
    qDebug() << text(english, russian);
    uart.closePort();
    return false;
}

void Programmer::reportProgress(int done, int total, int &lastPrinted, const char *english,
                                const char *russian) const
{
    const int percent = int(double(done) / double(total) * 100.0);
    if (percent != lastPrinted && percent % 10 == 0) {
        qDebug() << text(english, russian) << percent << "%.";
        lastPrinted = percent;
    }
}

int Programmer::exchangeRate() const
{
    return LineRate::exchangeRate(settings.speedMultiplier);
}

bool Programmer::promptReceived() const
{
    const QByteArray prompt = RomBootloaderProtocol::prompt();
    for (int i = 0; i < prompt.size(); ++i) {
        if (uart.byteAt(i) != quint8(prompt.at(i)))
            return false;
    }
    return true;
}

bool Programmer::connectPort()
{
    const PortEntry chosen = PortSelector::choose(PortSelector::availablePorts(), settings.portName);
    if (chosen.portName.isEmpty()) {
        qDebug() << text("Error! COM port was not detected!", "Ошибка! COM порт не был обнаружен!");
        return false;
    }
    if (!uart.openPort(chosen.systemLocation)) {
        qDebug() << text("An error occured when opening the serial port ", "Ошибка открытия порта ")
                 << chosen.portName << "!";
        return false;
    }
    return true;
}

bool Programmer::synchronize()
{
    qDebug() << text("Started synchronization.", "Начал синхронизацию.");
    uart.clearReceive();
    bool prompted = false;
    for (int burst = 0; burst < RomBootloaderProtocol::SyncAttempts && !prompted; ++burst) {
        // A port that cannot take a burst within its bound sends nothing more: the step fails.
        if (!uart.sendSyncBurst())
            break;
        prompted = promptReceived();
    }
    if (!prompted)
        return fail("Synchronization error! Restart the controller.",
                    "Ошибка синхронизации! Перезагрузите контроллер.");
    qDebug() << text("Finished synchronization.", "Завершил синхронизацию.");
    uart.clearReceive();
    return true;
}

bool Programmer::setExchangeRate()
{
    const int rate = exchangeRate();
    qDebug() << text("Started setting the exchange rate ", "Начал установку скорости обмена ") << rate
             << text(" baud rate!", " бод!");

    commandBuffer = RomBootloaderProtocol::baudRateCommand(quint32(rate));
    uart.clearReceive();
    // Returns once the command has had its wire time at the old rate, so the switch does not cut it.
    uart.sendAndWait(commandBuffer, 0);
    uart.setBaudRate(rate);

    commandBuffer = QByteArray(1, RomBootloaderProtocol::PromptRequest);
    uart.clearReceive();
    uart.sendAndWait(commandBuffer, RomBootloaderProtocol::PromptLength);
    if (!promptReceived()) {
        qDebug() << text("Exchange rate setting error ", "Ошибка установки скорости обмена ") << rate
                 << text(" baud rate!", " бод!");
        uart.closePort();
        return false;
    }
    qDebug() << text("Finished setting the exchange rate ", "Закончил установку скорости обмена ") << rate
             << text(" baud rate!", " бод!");
    return true;
}

bool Programmer::loadBootloader()
{
    qDebug() << text("Started bootloader download.", "Начал загрузку бутлодера.");

    commandBuffer = RomBootloaderProtocol::loadCommand(quint32(ramImage.startOffset()),
                                                       quint32(ramImage.usedLength()));
    uart.clearReceive();
    uart.sendAndWait(commandBuffer, 1);
    if (uart.byteAt(0) != RomBootloaderProtocol::CmdLoad)
        return fail("Bootloader error at the beginning!", "Ошибка загрузки бутлодера в начале!");

    uart.clearReceive();
    uart.sendAndWait(ramImage.usedData(), 1);
    if (uart.byteAt(0) != RomBootloaderProtocol::AckDone)
        return fail("Bootloader error at the end!", "Ошибка загрузки бутлодера в конце!");

    uart.clearReceive();
    qDebug() << text("Finished downloading the bootloader.", "Завершил загрузку бутлодера.");
    return true;
}

bool Programmer::verifyBootloader()
{
    qDebug() << text("Started the bootloader verification.", "Начал верификацию бутлодера.");

    const QByteArray &image = ramImage.imageBuffer();
    const int start = ramImage.startOffset();
    const int blockSize = RomBootloaderProtocol::ReadBlockSize;
    const int blocks = ramImage.usedLength() / blockSize;
    for (int k = 0; k < blocks; ++k) {
        const int offset = start + blockSize * k;
        commandBuffer = RomBootloaderProtocol::readCommand(quint32(offset), quint32(blockSize));
        uart.clearReceive();
        uart.sendAndWait(commandBuffer, RomBootloaderProtocol::ReadReplyLength);

        bool matches = uart.byteAt(0) == RomBootloaderProtocol::CmdRead
                && uart.byteAt(RomBootloaderProtocol::ReadReplyLength - 1) == RomBootloaderProtocol::AckDone;
        for (int j = 0; matches && j < blockSize; ++j)
            matches = uart.byteAt(1 + j) == quint8(image.at(offset + j));
        if (!matches)
            return fail("Bootloader verification error!", "Ошибка верификации бутлодера!");
    }

    uart.clearReceive();
    qDebug() << text("Completed bootloader verification.", "Завершил верификацию бутлодера.");
    return true;
}

bool Programmer::runBootloader()
{
    qDebug() << text("Began running bootloader.", "Начал запуск бутлодера.");

    commandBuffer = RomBootloaderProtocol::runCommand(quint32(ramImage.startOffset()));
    uart.clearReceive();
    uart.sendAndWait(commandBuffer, 1);
    if (uart.byteAt(0) != RomBootloaderProtocol::CmdRun)
        return fail("Bootloader Startup Error!", "Ошибка запуска бутлодера!");

    uart.clearReceive();
    qDebug() << text("Completed the bootloader run.", "Завершил запуск бутлодера.");
    return true;
}

bool Programmer::identifyBootloader()
{
    qDebug() << text("Started identifying the bootloader.", "Начал идентификацию загрузчика.");

    commandBuffer = QByteArray(1, RamLoaderProtocol::CmdIdentify);
    uart.clearReceive();
    uart.sendAndWait(commandBuffer, RamLoaderProtocol::IdentityLength);
    for (int i = 0; i < RamLoaderProtocol::IdentityLength; ++i) {
        if (uart.byteAt(i) != bootloaderIdentity.at(i).unicode())
            return fail("An error when identifying the bootloader!", "Ошибка идентификации загрузчика!");
    }

    qDebug() << text("Completed the bootloader identification.", "Завершил идентификацию загрузчика.");
    return true;
}

bool Programmer::eraseMemory()
{
    qDebug() << text("Started a complete memory cleanup.", "Начал полную очистку памяти.");

    commandBuffer = QByteArray(1, RamLoaderProtocol::CmdErase);
    uart.clearReceive();
    uart.sendAndWait(commandBuffer, RamLoaderProtocol::EraseReportLength, UART::EraseAllowanceMs);

    // Byte by byte against echo, end-of-flash address and erased word: a position
    // that did not arrive (-1) can never add up to a passing field.
    const QByteArray expected = RamLoaderProtocol::expectedEraseReport();
    for (int i = 0; i < expected.size(); ++i) {
        if (uart.byteAt(i) != quint8(expected.at(i)))
            return fail("Memory Clear Error!", "Ошибка очистки памяти!");
    }

    qDebug() << text("Completed a full memory cleanup.", "Завершил полную очистку памяти.");
    return true;
}

bool Programmer::loadProgram()
{
    qDebug() << text("Started loading the main program.", "Начал загрузку основной программы.");

    commandBuffer = RamLoaderProtocol::addressCommand(RamLoaderProtocol::FlashBase);
    uart.clearReceive();
    uart.sendAndWait(commandBuffer, 1);
    if (uart.byteAt(0) != RamLoaderProtocol::AddressAck)
        return fail("Error loading the main program!", "Ошибка загрузки основной программы!");

    const QByteArray &image = flashImage.imageBuffer();
    const int blockSize = RamLoaderProtocol::BlockSize;
    const int blocks = flashImage.usedLength() / blockSize;
    int lastPrinted = 0;
    for (int k = 0; k < blocks; ++k) {
        const QByteArray data = image.mid(k * blockSize, blockSize);
        const QByteArray frame = RamLoaderProtocol::blockFrame(data);
        const int checksum = RamLoaderProtocol::blockChecksum(data);
        uart.clearReceive();
        uart.sendAndWait(frame, 1);
        if (uart.byteAt(0) != checksum)
            return fail("Error loading the main program!", "Ошибка загрузки основной программы!");
        reportProgress(k + 1, blocks, lastPrinted, "Progress: ", "Прогресс загрузки: ");
    }

    qDebug() << text("Finished loading the main program.", "Завершил загрузку основной программы.");
    return true;
}

bool Programmer::verifyProgram()
{
    qDebug() << text("Started verifying the main program.", "Начал проверку основной программы.");

    const QByteArray &image = flashImage.imageBuffer();
    const int readSize = RamLoaderProtocol::ReadSize;
    const int readsPerBlock = RamLoaderProtocol::BlockSize / readSize;
    const int blocks = flashImage.usedLength() / RamLoaderProtocol::BlockSize;
    int lastPrinted = 0;
    FlashReader reader(&uart, settings.readAhead);
    reader.setReplyCheck([&image, readSize](int read, const QByteArray &reply) {
        return reply == QByteArray::fromRawData(image.constData() + read * readSize, readSize);
    });
    reader.setProgress([&](int readsDone) {
        if (readsDone % readsPerBlock == 0)
            reportProgress(readsDone / readsPerBlock, blocks, lastPrinted, "Progress: ", "Прогресс проверки: ");
    });
    switch (reader.read(RamLoaderProtocol::FlashBase, blocks * readsPerBlock)) {
    case FlashReader::Completed:
        break;
    case FlashReader::AddressRefused:
        return fail("Error when checking the main program!", "Ошибка при проверке основной программы!");
    case FlashReader::ReadFailed:
        return reportDifference(reader.failedRead(), reader.failedReply());
    }

    qDebug() << text("Completed verifying the main program.", "Завершил проверку основной программы.");
    return true;
}

bool Programmer::reportDifference(int read, const QByteArray &reply)
{
    const QByteArray &image = flashImage.imageBuffer();
    const int readSize = RamLoaderProtocol::ReadSize;
    // The first position that differs; a reply cut short differs where its bytes are missing.
    int j = 0;
    while (j < readSize - 1 && j < reply.size() && reply.at(j) == image.at(read * readSize + j))
        ++j;
    const int offset = read * readSize + j;
    const quint8 written = quint8(image.at(offset));
    qDebug() << text("Error when checking the main program!", "Ошибка при проверке основной программы!");
    // A position that never arrived is shown as a word, never as a made-up byte.
    const QString readText = j >= reply.size() ? QString::fromUtf8(text("nothing", "ничего"))
                                               : hexText(quint8(reply.at(j)));
    qDebug() << text("Address:", "Адрес:") << hexText(RamLoaderProtocol::FlashBase + quint32(offset))
             << text(". Written:", ". Записано:") << hexText(written) << text(". Read:", ". Прочитано:")
             << readText << ".";
    uart.closePort();
    return false;
}

bool Programmer::runProgram()
{
    qDebug() << text("Started running the main program.", "Начал запуск основной программы.");

    // Loaders differ in whether they answer the start, so no answer is required: the receive buffer
    // is kept, the wait for one byte is met by what it holds, and the start counts as accepted once
    // the command has been written and has had its wire time. Only a failed write rejects it.
    const QByteArray command(1, RamLoaderProtocol::CmdRun);
    if (!uart.sendAndWait(command, 1))
        return fail("Error when starting the main program!", "Ошибка при запуске основной программы!");

    qDebug() << text("Finished running the main program.", "Завершил запуск основной программы.");
    return true;
}
