/*
 * Reads a range of flash through the RAM loader and saves it to a file. run() checks the loader
 * and opens the output, lets Programmer work up to the identification, then hands both to
 * readFlash(), which reads over the same link and commits the file. A failure in readFlash()
 * closes the port through fail(); after a success run() closes it. Only the listener's pointer is
 * kept, so the listener must outlive the run.
 */
#include "reader/FlashReadRun.h"

#include "reader/FlashImageFile.h"
#include "programmer/FlashReader.h"
#include "programmer/Programmer.h"
#include "programmer/RunInputs.h"
#include "programmer/RunListener.h"
#include "target/RamLoaderProtocol.h"

namespace {

constexpr int ReadSize = RamLoaderProtocol::ReadSize;
// Progress goes by 256 bytes, as the verification's does.
constexpr int ReadsPerUnit = RamLoaderProtocol::BlockSize / ReadSize;

// Shared by the refusal before the port is opened and by a failed commit after the read, so both
// show the same line.
RunMessage outputRefused(const QString &path)
{
    return RunMessage("Cannot write the output file: ", "Невозможно записать выходной файл: ").value(path);
}

} // namespace

FlashReadRun::FlashReadRun(const ReadSettings &givenSettings, RunListener *givenListener)
    : settings(givenSettings)
    , listener(givenListener)
{
}

bool FlashReadRun::run()
{
    // Every problem found before the port is reported, each on its line.
    RunInputs inputs;
    bool valid = inputs.readLoader(settings.run, *listener);
    FlashImageFile output(settings.outputPath,
                          settings.format == ReadSettings::Binary ? FlashImageFile::Binary : FlashImageFile::Hex);
    if (!output.open()) {
        RunError error;
        error.lines.append(outputRefused(settings.outputPath));
        listener->stepFailed(RunStep::Arguments, error);
        valid = false;
    }
    if (!valid)
        return false;

    Programmer programmer(settings.run, inputs, listener);
    if (!programmer.runUntilIdentified())
        return false;
    if (!readFlash(programmer, output))
        return false;
    programmer.closePort();
    return true;
}

bool FlashReadRun::readFlash(Programmer &programmer, FlashImageFile &output)
{
    listener->stepStarted(RunStep::ReadFlash, RunMessage("Started reading the flash.", "Начал чтение flash-памяти."));

    // Both divisions round up. Were ReadSize 8, a length of 20 would take (20 + 7) / 8 = 3 reads,
    // or 24 bytes, and the 4 surplus bytes are cut off below.
    const int reads = int((settings.length + ReadSize - 1) / ReadSize);
    const int units = (reads + ReadsPerUnit - 1) / ReadsPerUnit;
    const RunMessage progress("Progress: ", "Прогресс чтения: ");
    FlashReader reader(&programmer.link(), settings.run.readAhead);
    // Progress is reported at full units and at the last read, so a partial last unit still brings
    // it to the total. With 32 reads a unit and 70 reads, the reports come at 32, 64 and 70, as 1,
    // 2 and 3 of 3. The lambda refers to locals, so it must not be called after this function
    // returns.
    reader.setProgress([&](int readsDone) {
        if (readsDone % ReadsPerUnit == 0 || readsDone == reads)
            listener->stepProgress(RunStep::ReadFlash, (readsDone + ReadsPerUnit - 1) / ReadsPerUnit, units, progress);
    });
    const FlashReader::Result result = reader.read(settings.start, reads);
    if (result != FlashReader::Completed) {
        // The first byte that did not come, or the address the loader would not take.
        quint32 address = reader.addressOf(reader.failedRead());
        // A reply that came in part moves the address past the bytes received: 3 bytes of a read
        // at 0x1000 give 0x1003. Other failures keep the read's first address.
        if (result == FlashReader::ReadFailed)
            address += quint32(reader.failedReply().size());
        return fail(programmer, RunMessage("Error when reading the flash at the address ",
                                           "Ошибка чтения flash-памяти по адресу ")
                                    .value(QStringLiteral("0x") + QString::number(address, 16))
                                    .append("!", "!"));
    }

    QByteArray bytes = reader.data().left(int(settings.length));
    // Trailing 0xFF bytes are kept when a part or the whole window was asked for explicitly, so
    // trimming applies only to the default read.
    if (!settings.part && !settings.all)
        bytes = withoutTrailingErased(bytes);
    if (!output.commit(settings.start, bytes))
        return fail(programmer, outputRefused(settings.outputPath));

    // Success is announced only once the file is in place. The number shown is the count of flash
    // bytes after trimming, not the size of the HEX text.
    listener->stepFinished(RunStep::ReadFlash, RunMessage("Finished reading the flash:", "Завершил чтение flash-памяти:")
                                                   .value(bytes.size())
                                                   .append("bytes written to", "байт записано в")
                                                   .value(settings.outputPath)
                                                   .attach(".", "."));
    return true;
}

bool FlashReadRun::fail(Programmer &programmer, const RunMessage &line)
{
    RunError error;
    error.lines.append(line);
    listener->stepFailed(RunStep::ReadFlash, error);
    programmer.closePort();
    return false;
}

QByteArray FlashReadRun::withoutTrailingErased(const QByteArray &bytes)
{
    int end = bytes.size();
    // Only the tail is cut: 12 FF 34 FF FF keeps 12 FF 34, and input of nothing but FF gives an
    // empty array. The cast matters where char is signed, since the byte would otherwise compare
    // as -1.
    while (end > 0 && quint8(bytes.at(end - 1)) == 0xFF)
        --end;
    return bytes.left(end);
}
