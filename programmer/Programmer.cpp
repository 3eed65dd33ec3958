/*
 * Drives one programming run over a serial link as a chain of steps, each returning false to stop
 * the chain. The steps up to runBootloader speak the ROM loader's protocol, the later ones that of
 * the loader just uploaded, so their order is fixed. An exchange usually clears the receive
 * buffer, sends a command, waits for a number of reply bytes and then judges them by position from
 * the buffer's start. The steps share the open port, the two images copied at construction and the
 * listener. Loading and verifying take their spans from the same block list, so what is skipped in
 * one is skipped in the other.
 */
#include "programmer/Programmer.h"

#include "programmer/PortEntry.h"
#include "programmer/PortSelector.h"
#include "programmer/ProgrammerOptionsEnum.h"
#include "programmer/FlashReader.h"
#include "target/LineRate.h"
#include "target/RamLoaderProtocol.h"
#include "target/RomBootloaderProtocol.h"

#include <algorithm>

namespace {

// Lower case and without padding: 255 gives "0xff", 5 gives "0x5".
QString hexText(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

} // namespace

// The listener is settled in the initialiser list because reading the files in the body already
// reports to it; a null one is replaced by the object's own quiet listener, so later code uses the
// pointer without a check. A failed read does not stop construction: the result is kept in valid,
// and runUntilIdentified refuses to start on it.
Programmer::Programmer(const ProgrammerSettings &givenSettings, RunListener *givenListener, QObject *parent)
    : QObject(parent),
      bootloaderIdentity(QString::fromLatin1(RamLoaderProtocol::identity())),
      valid(false),
      settings(givenSettings),
      listener(givenListener ? givenListener : &quiet)
{
    RunInputs inputs;
    valid = inputs.read(givenSettings, *listener);
    ramImage.copyImageFrom(inputs.ramImage);
    flashImage.copyImageFrom(inputs.flashImage);
    connectLink();
}

// Sets valid without looking at the inputs: the caller vouches that they were read successfully.
// The images are copied, so the inputs need not outlive this call.
Programmer::Programmer(const ProgrammerSettings &givenSettings, const RunInputs &inputs,
                       RunListener *givenListener, QObject *parent)
    : QObject(parent),
      bootloaderIdentity(QString::fromLatin1(RamLoaderProtocol::identity())),
      valid(true),
      settings(givenSettings),
      listener(givenListener ? givenListener : &quiet)
{
    ramImage.copyImageFrom(inputs.ramImage);
    flashImage.copyImageFrom(inputs.flashImage);
    connectLink();
}

Programmer::~Programmer() = default;

void Programmer::connectLink()
{
    // Passing this as the context object ends the connection with this object, so the lambda
    // cannot run on a destroyed one. One port error makes two listener lines: the key behind its
    // prefix, then the text alone.
    connect(&uart, &UART::portErrorReported, this, [this](const QString &errorKey, const QString &errorText) {
        listener->portMessage(RunMessage("Serial error: ", "Serial error: ").value(errorKey));
        listener->portMessage(RunMessage().value(errorText));
    });
}

// Each option's test stands before its step, so a step that is not selected counts as passed. The
// order matters: erasing after loading would wipe the program, and once the program is started the
// loader is no longer there to verify it. A false return needs no close here, since the failing
// step has dealt with the port.
bool Programmer::run()
{
    if (!runUntilIdentified())
        return false;

    const quint32 options = settings.options;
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

// Takes the link from closed to a loader that has proved its identity. The bootloader check uses
// the ROM loader's read command, so it has to come after the upload and before runBootloader hands
// control over.
bool Programmer::runUntilIdentified()
{
    // Reported straight to the listener and not through fail(), because no port has been opened at
    // this point.
    if (!valid) {
        RunError error;
        error.lines.append(RunMessage("Program started with invalid arguments! Exit.",
                                      "Программа запущена с некорректными аргументами! Завершение работы."));
        listener->stepFailed(RunStep::Arguments, error);
        return false;
    }

    const quint32 options = settings.options;
    if (!connectPort())
        return false;
    if (!synchronize())
        return false;
    // A multiplier of 0 keeps the rate at which synchronization succeeded; the step and its
    // messages are left out altogether.
    if (settings.speedMultiplier != 0 && !setExchangeRate())
        return false;
    if (!loadBootloader())
        return false;
    if ((options & ProgrammerOptionsEnum::VerifyBootloader) && !verifyBootloader())
        return false;
    if (!runBootloader())
        return false;
    return identifyBootloader();
}

UART &Programmer::link()
{
    return uart;
}

void Programmer::closePort()
{
    uart.closePort();
}

void Programmer::started(RunStep step, const RunMessage &line)
{
    listener->stepStarted(step, line);
}

void Programmer::finished(RunStep step, const RunMessage &line)
{
    listener->stepFinished(step, line);
}

bool Programmer::fail(RunStep step, const RunMessage &line)
{
    RunError error;
    error.lines.append(line);
    return fail(step, error);
}

// The listener hears of the error before the port is closed. Steps that have an open port end with
// "return fail(...)", which keeps the close and the false result together.
bool Programmer::fail(RunStep step, const RunError &error)
{
    listener->stepFailed(step, error);
    uart.closePort();
    return false;
}

int Programmer::exchangeRate() const
{
    return LineRate::exchangeRate(settings.speedMultiplier);
}

// Looks only at the first PromptLength positions of the receive buffer, so a stray byte in front
// of the prompt makes it fail. It does not wait: the bytes must have been waited for before the
// call.
bool Programmer::promptReceived() const
{
    QByteArray received;
    for (int i = 0; i < RomBootloaderProtocol::PromptLength; ++i) {
        const int byte = uart.byteAt(i);
        // A missing byte is a negative number; cast to char, -1 would turn into 0xFF and pass for
        // received data.
        if (byte < 0)
            return false;
        received.append(char(byte));
    }
    return RomBootloaderProtocol::isPrompt(received);
}

bool Programmer::connectPort()
{
    // With an empty settings.portName the choice goes by the board's USB product identifier; a
    // given name that matches nothing does not fall back to it.
    const PortEntry chosen = PortSelector::choose(PortSelector::availablePorts(), settings.portName);
    // No port is open on either failure: nothing to close.
    RunError error;
    const RunMessage notDetected("Error! COM port was not detected!", "Ошибка! COM порт не был обнаружен!");
    if (chosen.portName.isEmpty()) {
        error.lines.append(notDetected);
        listener->stepFailed(RunStep::Connect, error);
        return false;
    }
    // The device is opened by its system location, while messages name it by portName, the form
    // the user knows.
    if (!uart.openPort(chosen.systemLocation)) {
        // A name that opens a device no list shows (a COM port on Windows) and finds none reads as a
        // port that is not there, as everywhere else.
        if (uart.openFoundNoDevice())
            error.lines.append(notDetected);
        else
            error.lines.append(RunMessage("An error occured when opening the serial port ", "Ошибка открытия порта ")
                                       .value(chosen.portName)
                                       .append("!", "!"));
        // Tells the listener whether the open was refused because the port is held, apart from the
        // message text, so that it need not read the wording.
        error.portHeld = uart.openRefusedAsHeld();
        listener->stepFailed(RunStep::Connect, error);
        return false;
    }
    return true;
}

// Sends up to SyncAttempts bursts and stops at the first one after which the prompt is in the
// buffer. A refused burst leaves the loop with prompted still false, so both ways of failing end
// in the same error.
bool Programmer::synchronize()
{
    started(RunStep::Synchronize, RunMessage("Started synchronization.", "Начал синхронизацию."));
    uart.clearReceive();
    bool prompted = false;
    for (int burst = 0; burst < RomBootloaderProtocol::SyncAttempts && !prompted; ++burst) {
        // A port that cannot take a burst within its bound sends nothing more: the step fails.
        if (!uart.sendSyncBurst())
            break;
        prompted = promptReceived();
    }
    if (!prompted)
        return fail(RunStep::Synchronize, RunMessage("Synchronization error! Restart the controller.",
                                                     "Ошибка синхронизации! Перезагрузите контроллер."));
    finished(RunStep::Synchronize, RunMessage("Finished synchronization.", "Завершил синхронизацию."));
    uart.clearReceive();
    return true;
}

// Changes the rate on both sides in a fixed order: the command goes out at the old rate, then the
// port switches, then a prompt is requested at the new rate. The prompt read back is the proof
// that both sides agree; switching the port first would send the command at a rate the chip is not
// yet using.
bool Programmer::setExchangeRate()
{
    const int rate = exchangeRate();
    // Builds the start, error and end lines alike, so the three differ only in their opening words
    // and name the same rate.
    const auto rateLine = [rate](const char *english, const char *russian) {
        return RunMessage(english, russian).value(rate).append(" baud rate!", " бод!");
    };
    started(RunStep::SetExchangeRate, rateLine("Started setting the exchange rate ", "Начал установку скорости обмена "));

    commandBuffer = RomBootloaderProtocol::baudRateCommand(quint32(rate));
    uart.clearReceive();
    // Returns once the command has had its wire time at the old rate, so the switch does not cut it.
    uart.sendAndWait(commandBuffer, 0);
    uart.setBaudRate(rate);

    commandBuffer = QByteArray(1, RomBootloaderProtocol::PromptRequest);
    // Bytes that came in around the switch would otherwise stand before the prompt and shift it
    // out of the positions promptReceived reads.
    uart.clearReceive();
    uart.sendAndWait(commandBuffer, RomBootloaderProtocol::PromptLength);
    if (!promptReceived())
        return fail(RunStep::SetExchangeRate, rateLine("Exchange rate setting error ", "Ошибка установки скорости обмена "));
    finished(RunStep::SetExchangeRate, rateLine("Finished setting the exchange rate ", "Закончил установку скорости обмена "));
    return true;
}

// The upload is confirmed twice: the load command is echoed before any data is sent, and AckDone
// must come after the data. Without the first check the image would be sent to a chip that is not
// expecting it.
bool Programmer::loadBootloader()
{
    started(RunStep::LoadBootloader, RunMessage("Started bootloader download.", "Начал загрузку бутлодера."));

    // Announces the same used range that usedData() supplies below; the two have to agree in
    // length, or the chip would wait for more bytes or take surplus ones as commands.
    commandBuffer = RomBootloaderProtocol::loadCommand(quint32(ramImage.startOffset()),
                                                       quint32(ramImage.usedLength()));
    uart.clearReceive();
    uart.sendAndWait(commandBuffer, 1);
    if (uart.byteAt(0) != RomBootloaderProtocol::CmdLoad)
        return fail(RunStep::LoadBootloader, RunMessage("Bootloader error at the beginning!", "Ошибка загрузки бутлодера в начале!"));

    uart.clearReceive();
    uart.sendAndWait(ramImage.usedData(), 1);
    if (uart.byteAt(0) != RomBootloaderProtocol::AckDone)
        return fail(RunStep::LoadBootloader, RunMessage("Bootloader error at the end!", "Ошибка загрузки бутлодера в конце!"));

    uart.clearReceive();
    finished(RunStep::LoadBootloader, RunMessage("Finished downloading the bootloader.", "Завершил загрузку бутлодера."));
    return true;
}

// Reads the uploaded image back block by block and compares it with the copy held here, stopping
// at the first block that differs.
bool Programmer::verifyBootloader()
{
    started(RunStep::VerifyBootloader, RunMessage("Started the bootloader verification.", "Начал верификацию бутлодера."));

    const QByteArray &image = ramImage.imageBuffer();
    const int start = ramImage.startOffset();
    const int blockSize = RomBootloaderProtocol::ReadBlockSize;
    const int blocks = ramImage.usedLength() / blockSize;
    for (int k = 0; k < blocks; ++k) {
        // The offset serves both as the address in the read command and as the index into the
        // image buffer, which is therefore indexed from offset 0 and not from the start of the
        // used range.
        const int offset = start + blockSize * k;
        commandBuffer = RomBootloaderProtocol::readCommand(quint32(offset), quint32(blockSize));
        uart.clearReceive();
        uart.sendAndWait(commandBuffer, RomBootloaderProtocol::ReadReplyLength);

        // A reply is the echoed command, blockSize data bytes, then AckDone. Checking the last
        // position as well catches a reply that was cut short.
        bool matches = uart.byteAt(0) == RomBootloaderProtocol::CmdRead
                && uart.byteAt(RomBootloaderProtocol::ReadReplyLength - 1) == RomBootloaderProtocol::AckDone;
        // Data byte j sits at position 1 + j, behind the echo. The quint8 cast is needed because
        // char may be signed: 0x80 would become -128 and never equal the received 128. A bad frame
        // skips the loop, as matches is already false.
        for (int j = 0; matches && j < blockSize; ++j)
            matches = uart.byteAt(1 + j) == quint8(image.at(offset + j));
        if (!matches)
            return fail(RunStep::VerifyBootloader, RunMessage("Bootloader verification error!", "Ошибка верификации бутлодера!"));
    }

    uart.clearReceive();
    finished(RunStep::VerifyBootloader, RunMessage("Completed bootloader verification.", "Завершил верификацию бутлодера."));
    return true;
}

bool Programmer::runBootloader()
{
    started(RunStep::RunBootloader, RunMessage("Began running bootloader.", "Начал запуск бутлодера."));

    // Uses the start offset given to the upload, so what is started is the image just loaded.
    commandBuffer = RomBootloaderProtocol::runCommand(quint32(ramImage.startOffset()));
    uart.clearReceive();
    uart.sendAndWait(commandBuffer, 1);
    if (uart.byteAt(0) != RomBootloaderProtocol::CmdRun)
        return fail(RunStep::RunBootloader, RunMessage("Bootloader Startup Error!", "Ошибка запуска бутлодера!"));

    uart.clearReceive();
    finished(RunStep::RunBootloader, RunMessage("Completed the bootloader run.", "Завершил запуск бутлодера."));
    return true;
}

// This is the first exchange in the RAM loader's protocol. The echo in runBootloader shows only
// that the run command was taken; the identity shows that the uploaded code is running and
// answering.
bool Programmer::identifyBootloader()
{
    started(RunStep::IdentifyBootloader, RunMessage("Started identifying the bootloader.", "Начал идентификацию загрузчика."));

    commandBuffer = QByteArray(1, RamLoaderProtocol::CmdIdentify);
    uart.clearReceive();
    uart.sendAndWait(commandBuffer, RamLoaderProtocol::IdentityLength);
    for (int i = 0; i < RamLoaderProtocol::IdentityLength; ++i) {
        // The identity was converted from Latin-1, so each character holds one byte value from 0
        // to 255. A byte that did not arrive is negative and cannot match.
        if (uart.byteAt(i) != bootloaderIdentity.at(i).unicode())
            return fail(RunStep::IdentifyBootloader, RunMessage("An error when identifying the bootloader!", "Ошибка идентификации загрузчика!"));
    }

    finished(RunStep::IdentifyBootloader, RunMessage("Completed the bootloader identification.", "Завершил идентификацию загрузчика."));
    return true;
}

bool Programmer::eraseMemory()
{
    started(RunStep::EraseMemory, RunMessage("Started a complete memory cleanup.", "Начал полную очистку памяти."));

    commandBuffer = QByteArray(1, RamLoaderProtocol::CmdErase);
    uart.clearReceive();
    // The wait carries EraseAllowanceMs because erasing the whole flash takes far longer than an
    // ordinary reply.
    uart.sendAndWait(commandBuffer, RamLoaderProtocol::EraseReportLength, UART::EraseAllowanceMs);

    // Byte by byte against echo, end-of-flash address and erased word: a position
    // that did not arrive (-1) can never add up to a passing field.
    const QByteArray expected = RamLoaderProtocol::expectedEraseReport();
    for (int i = 0; i < expected.size(); ++i) {
        if (uart.byteAt(i) != quint8(expected.at(i)))
            return fail(RunStep::EraseMemory, RunMessage("Memory Clear Error!", "Ошибка очистки памяти!"));
    }

    finished(RunStep::EraseMemory, RunMessage("Completed a full memory cleanup.", "Завершил полную очистку памяти."));
    return true;
}

// Gathers the blocks to transfer into runs of neighbours, since each run costs its own address
// command. An image made up of erased blocks only gives an empty list, and load and verification
// then finish without sending anything.
QVector<Programmer::BlockRun> Programmer::blockRuns() const
{
    const int blockSize = RamLoaderProtocol::BlockSize;
    const int blocks = flashImage.usedLength() / blockSize;
    // Skipping depends on this run's own erase: without it, a block that is 0xFF in the image may
    // still hold old data in the flash, and leaving it out would neither overwrite nor detect
    // that.
    if (!settings.skipErasedBlocks || !(settings.options & ProgrammerOptionsEnum::Erase))
        return {BlockRun {0, blocks}};

    const QByteArray &image = flashImage.imageBuffer();
    QVector<BlockRun> runs;
    for (int k = 0; k < blocks; ++k) {
        const char *data = image.constData() + k * blockSize;
        const bool erased = std::all_of(data, data + blockSize, [](char byte) { return quint8(byte) == 0xFF; });
        if (erased)
            continue;
        // A block extends the last run only when it follows directly. With six blocks of which 2
        // and 3 are erased: block 0 opens {0, 1}, block 1 makes it {0, 2}, block 4 does not equal
        // 0 + 2 and opens {4, 1}, block 5 makes that {4, 2}.
        if (!runs.isEmpty() && runs.last().first + runs.last().count == k)
            ++runs.last().count;
        else
            runs.append(BlockRun {k, 1});
    }
    return runs;
}

// Sends the program one block at a time, each confirmed before the next goes out, so the first
// refused or unanswered block ends the step.
bool Programmer::loadProgram()
{
    started(RunStep::LoadProgram, RunMessage("Started loading the main program.", "Начал загрузку основной программы."));
    const RunMessage failure("Error loading the main program!", "Ошибка загрузки основной программы!");

    const QByteArray &image = flashImage.imageBuffer();
    const int blockSize = RamLoaderProtocol::BlockSize;
    const QVector<BlockRun> runs = blockRuns();
    // The progress total counts only the blocks to be sent, so it reaches the end even when erased
    // blocks are skipped.
    int blocks = 0;
    for (const BlockRun &run : runs)
        blocks += run.count;
    const RunMessage progress("Progress: ", "Прогресс загрузки: ");
    int done = 0;
    for (const BlockRun &run : runs) {
        // The loader moves its address on by a block with each block: only a gap needs a new one.
        commandBuffer = RamLoaderProtocol::addressCommand(RamLoaderProtocol::FlashBase + quint32(run.first * blockSize));
        uart.clearReceive();
        uart.sendAndWait(commandBuffer, 1);
        if (uart.byteAt(0) != RamLoaderProtocol::AddressAck)
            return fail(RunStep::LoadProgram, failure);

        for (int k = run.first; k < run.first + run.count; ++k) {
            const QByteArray data = image.mid(k * blockSize, blockSize);
            const QByteArray frame = RamLoaderProtocol::blockFrame(data);
            const int checksum = RamLoaderProtocol::blockChecksum(data);
            uart.clearReceive();
            uart.sendAndWait(frame, 1);
            // The loader answers a block with one byte that must equal the checksum worked out
            // here from the same data; a lost or damaged block shows up as a different byte or
            // none.
            if (uart.byteAt(0) != checksum)
                return fail(RunStep::LoadProgram, failure);
            listener->stepProgress(RunStep::LoadProgram, ++done, blocks, progress);
        }
    }

    finished(RunStep::LoadProgram, RunMessage("Finished loading the main program.", "Завершил загрузку основной программы."));
    return true;
}

// Leaves the exchanges to FlashReader and supplies what it lacks: the expected bytes through the
// reply check, and the translation from a read's number within a span to its place in the image.
bool Programmer::verifyProgram()
{
    started(RunStep::VerifyProgram, RunMessage("Started verifying the main program.", "Начал проверку основной программы."));

    const QByteArray &image = flashImage.imageBuffer();
    const int readSize = RamLoaderProtocol::ReadSize;
    // With 256-byte blocks and 8-byte reads this is 32.
    const int readsPerBlock = RamLoaderProtocol::BlockSize / readSize;
    const QVector<BlockRun> runs = blockRuns();
    int blocks = 0;
    for (const BlockRun &run : runs)
        blocks += run.count;
    const RunMessage progress("Progress: ", "Прогресс проверки: ");
    // Reads are counted from the flash's start (firstRead: the span's first) and from the step's
    // start (readsBefore: those of the spans before).
    int firstRead = 0;
    int readsBefore = 0;
    FlashReader reader(&uart, settings.readAhead);
    // firstRead is captured by reference because one check serves all spans and the value changes
    // between them. For a span from block 4, firstRead is 128, and read 3 is compared with the
    // image from byte (128 + 3) * 8 = 1048. fromRawData wraps those bytes without copying, and a
    // short reply fails on its size.
    reader.setReplyCheck([&image, &firstRead, readSize](int read, const QByteArray &reply) {
        return reply == QByteArray::fromRawData(image.constData() + (firstRead + read) * readSize, readSize);
    });
    // The reader reports single reads, the listener wants blocks: only each 32nd read passes, so
    // 64 reads done are reported as block 2. Spans consist of whole blocks, which keeps
    // readsBefore a multiple of 32.
    reader.setProgress([&](int readsDone) {
        const int done = readsBefore + readsDone;
        if (done % readsPerBlock == 0)
            listener->stepProgress(RunStep::VerifyProgram, done / readsPerBlock, blocks, progress);
    });
    for (const BlockRun &run : runs) {
        // Must be set before read() is called, as the reply check uses it during the call.
        firstRead = run.first * readsPerBlock;
        const int reads = run.count * readsPerBlock;
        switch (reader.read(RamLoaderProtocol::FlashBase + quint32(firstRead * readSize), reads)) {
        case FlashReader::Completed:
            break;
        case FlashReader::AddressRefused:
            return fail(RunStep::VerifyProgram, RunMessage("Error when checking the main program!", "Ошибка при проверке основной программы!"));
        case FlashReader::ReadFailed:
            // failedRead() counts from the span's start; adding firstRead gives the number from
            // the flash's start that reportDifference expects.
            return reportDifference(firstRead + reader.failedRead(), reader.failedReply());
        }
        readsBefore += reads;
    }

    finished(RunStep::VerifyProgram, RunMessage("Completed verifying the main program.", "Завершил проверку основной программы."));
    return true;
}

// Expects a reply that was rejected or came short; read counts from the flash's start, not from a
// span.
bool Programmer::reportDifference(int read, const QByteArray &reply)
{
    const QByteArray &image = flashImage.imageBuffer();
    const int readSize = RamLoaderProtocol::ReadSize;
    // The first position that differs; a reply cut short differs where its bytes are missing.
    int j = 0;
    // Stopping at readSize - 1 keeps j inside the read: if the first seven bytes match, the eighth
    // is the one that differs. A reply of five matching bytes stops at j = 5, the first missing
    // position.
    while (j < readSize - 1 && j < reply.size() && reply.at(j) == image.at(read * readSize + j))
        ++j;
    // Read 131 with j = 5 gives 131 * 8 + 5 = 1053, reported as FlashBase + 0x41d.
    const int offset = read * readSize + j;
    const quint8 written = quint8(image.at(offset));
    RunError error;
    error.lines.append(RunMessage("Error when checking the main program!", "Ошибка при проверке основной программы!"));
    RunMessage difference("Address:", "Адрес:");
    difference.value(hexText(RamLoaderProtocol::FlashBase + quint32(offset)))
            .append(". Written:", ". Записано:")
            .value(hexText(written))
            .append(". Read:", ". Прочитано:");
    // A position that never arrived is shown as a word, never as a made-up byte.
    if (j >= reply.size())
        difference.value("nothing", "ничего");
    else
        difference.value(hexText(quint8(reply.at(j))));
    difference.append(".", ".");
    error.lines.append(difference);
    return fail(RunStep::VerifyProgram, error);
}

// Relies on the step before it leaving its last reply in the receive buffer: the identity, the
// erase report, a block's checksum or the last verification read. Clearing the buffer at the end
// of one of those steps would leave this wait without its byte when the loader starts the program
// silently.
bool Programmer::runProgram()
{
    started(RunStep::RunProgram, RunMessage("Started running the main program.", "Начал запуск основной программы."));

    // Loaders differ in whether they answer the start, so no answer is required: the receive buffer
    // is kept, the wait for one byte is met by what it holds, and the start counts as accepted once
    // the command has been written and has had its wire time. Only a failed write rejects it.
    const QByteArray command(1, RamLoaderProtocol::CmdRun);
    if (!uart.sendAndWait(command, 1))
        return fail(RunStep::RunProgram, RunMessage("Error when starting the main program!", "Ошибка при запуске основной программы!"));

    finished(RunStep::RunProgram, RunMessage("Finished running the main program.", "Завершил запуск основной программы."));
    return true;
}
