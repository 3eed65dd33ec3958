// Feeds arbitrary bytes to both windows' readFile through a file, the reader's own path, and checks
// what a successful read promises about the image and its measures. Any broken promise aborts, so the
// fuzzer and the corpus replay both report it as a crash.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "hex/HEXParser.h"
#include "hex/HEXRAMParser.h"
#include "hex/HexFlashParser.h"

namespace {

void require(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "hex reader promise broken: %s\n", what);
    std::abort();
}

// One file for the whole process, rewritten for every input; in memory (/dev/shm) where there is one,
// so millions of inputs cost no disk writes.
const QString &inputPath()
{
    static const QString path = [] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        const QDir dir = shm.isDir() && shm.isWritable() ? QDir(shm.filePath()) : QDir::temp();
        return dir.filePath(QStringLiteral("velkora-hexfuzz-%1.hex").arg(qint64(::getpid())));
    }();
    return path;
}

bool writeInput(const uint8_t *data, size_t size)
{
    const QByteArray name = QFile::encodeName(inputPath());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written <= 0)
            break;
        done += size_t(written);
    }
    ::close(fd);
    return done == size;
}

// One comparison per span: a byte loop over the 128 KiB window would cost more than the read itself.
bool allErased(const QByteArray &image, int from, int to)
{
    static const QByteArray erased(HexFlashParser::WindowSize, '\xFF');
    if (from >= to)
        return true;
    return std::memcmp(image.constData() + from, erased.constData(), size_t(to - from)) == 0;
}

// What every read that returned true must leave, whatever the window's used-length rule.
void checkCommon(const HEXParser &parser)
{
    const QByteArray &image = parser.imageBuffer();
    const int capacity = parser.capacity();
    const int start = parser.startOffset();
    require(image.size() == capacity, "the image keeps its capacity");
    require(start >= 0 && start <= capacity, "start offset inside the window");
    require(allErased(image, 0, start), "nothing used before the start offset");
    require(start == capacity || quint8(image.at(start)) != 0xFF, "the start offset is a used byte");
}

void checkFlash(const HexFlashParser &flash)
{
    checkCommon(flash);
    const QByteArray &image = flash.imageBuffer();
    const int used = flash.usedLength();
    require(used >= 0 && used <= flash.capacity() && used % 256 == 0, "flash used length in whole blocks");
    require(allErased(image, used, flash.capacity()), "nothing used past the flash used length");
    if (used == 0)
        require(flash.startOffset() == flash.capacity(), "an empty flash image starts at its end");
    else
        require(!allErased(image, used - 256, used), "the last flash block holds a used byte");
}

void checkRam(const HEXRAMParser &ram)
{
    checkCommon(ram);
    const QByteArray &image = ram.imageBuffer();
    const int start = ram.startOffset();
    const int used = ram.usedLength();
    if (start == ram.capacity()) {
        require(used <= 0, "an empty RAM image has no used length");
        require(ram.usedData().isEmpty(), "an empty RAM image gives no data");
        return;
    }
    require(used > 0 && used % 8 == 0, "RAM used length in whole 8-byte blocks");
    require(start + used <= ram.capacity() + 7, "RAM used length ends within a block of the window's end");
    const int end = qMin(start + used, ram.capacity());
    require(allErased(image, end, ram.capacity()), "nothing used past the RAM used span");
    require(!allErased(image, qMax(start, end - 8), end), "the last RAM block holds a used byte");
    require(ram.usedData() == image.mid(start, end - start), "usedData is the used span, cut at the window");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeInput(data, size))
        return 0;

    // One object per window for the whole run, as the programmer reads each once: a fresh 128 KiB
    // image per input would cost more than the read. Every read starts from an erased image and zero
    // bases, and the checks look only at what a successful read sets, so no input depends on another.
    static HexFlashParser flash;
    static HEXRAMParser ram;

    flash.setFileName(inputPath());
    if (flash.readFile())
        checkFlash(flash);

    ram.setFileName(inputPath());
    if (ram.readFile())
        checkRam(ram);
    return 0;
}
