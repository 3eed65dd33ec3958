#include "board/FaultSet.h"

#include "target/RamLoaderProtocol.h"

#include <algorithm>

namespace {

struct FaultInfo {
    const char *name;
    bool argument;
    qint64 minimum;
    qint64 maximum;
    const char *help;
};

constexpr qint64 Unbounded = Q_INT64_C(0x7FFFFFFFFFFF);

const FaultInfo faultInfo[FaultSet::FaultCount] = {
    {"no-prompt", false, 0, 0, "never answers the zero bursts"},
    {"stray-byte", false, 0, 0, "sends one stray byte (0x55) before the prompt"},
    {"ignore-rate", false, 0, 0, "takes the 'B' command but stays at its rate"},
    {"bad-load-ack", false, 0, 0, "answers the 'L' command with a wrong byte instead of 'L'"},
    {"bad-load-done", false, 0, 0, "answers the end of the RAM upload with a wrong byte instead of 'K'"},
    {"ram-readback", true, 0, Unbounded,
     "ram-readback:K  the RAM read-back of 8-byte block K (0-based, counted over the 'Y' commands) "
     "carries a wrong byte"},
    {"bad-run-ack", false, 0, 0, "answers the ROM 'R' with a wrong byte"},
    {"bad-identity", false, 0, 0, "answers 'I' with a wrong identity (last byte lower case)"},
    {"bad-erase-echo", false, 0, 0, "wrong echo byte in the erase report"},
    {"bad-erase-address", false, 0, 0, "wrong address in the erase report"},
    {"bad-erase-word", false, 0, 0, "wrong word in the erase report"},
    {"bad-address-ack", false, 0, 0, "answers 'A' with 0x00"},
    {"bad-checksum", true, 0, Unbounded,
     "bad-checksum:K  wrong checksum for block K (0-based, counted over the 'P' frames)"},
    {"bad-flash-byte", true, 0, RamLoaderProtocol::FlashSize - 1,
     "bad-flash-byte:X  flash offset X (decimal or 0x hex) reads back wrong (bits flipped) through 'V'"},
    {"silent-from", true, 1, Unbounded,
     "silent-from:N  from the N-th command on (1-based, counting every command served of both "
     "peers, the sync included) it answers nothing"},
    {"port-gone", true, 1, Unbounded,
     "port-gone:N  closes its side of the pseudo-terminal after N bytes received (every byte "
     "counts, sync zeros included)"},
};

bool parseNumber(const QString &text, qint64 *value)
{
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        *value = text.mid(2).toLongLong(&ok, 16);
    else
        *value = text.toLongLong(&ok, 10);
    return ok && !text.startsWith(QLatin1Char('+')) && !text.startsWith(QLatin1Char('-'));
}

} // namespace

bool FaultSet::add(const QString &spec, QString *error)
{
    const int colon = spec.indexOf(QLatin1Char(':'));
    const QString faultName = colon < 0 ? spec : spec.left(colon);
    for (int i = 0; i < FaultCount; ++i) {
        const FaultInfo &info = faultInfo[i];
        if (faultName != QLatin1String(info.name))
            continue;
        qint64 argument = 0;
        if (info.argument) {
            if (colon < 0) {
                *error = QStringLiteral("fault %1 needs an argument").arg(faultName);
                return false;
            }
            if (!parseNumber(spec.mid(colon + 1), &argument) || argument < info.minimum
                || argument > info.maximum) {
                *error = QStringLiteral("fault %1: bad argument \"%2\" (%3 to %4)")
                             .arg(faultName, spec.mid(colon + 1))
                             .arg(info.minimum)
                             .arg(info.maximum);
                return false;
            }
        } else if (colon >= 0) {
            *error = QStringLiteral("fault %1 takes no argument").arg(faultName);
            return false;
        }
        m_faults[i].append(argument);
        m_specs.append(spec);
        return true;
    }
    *error = QStringLiteral("unknown fault \"%1\"").arg(faultName);
    return false;
}

bool FaultSet::has(Fault fault) const
{
    return m_faults.contains(fault);
}

bool FaultSet::hits(Fault fault, qint64 argument) const
{
    return m_faults.value(fault).contains(argument);
}

qint64 FaultSet::smallestArgument(Fault fault) const
{
    const QVector<qint64> arguments = m_faults.value(fault);
    if (arguments.isEmpty())
        return -1;
    return *std::min_element(arguments.cbegin(), arguments.cend());
}

QStringList FaultSet::specs() const
{
    return m_specs;
}

QString FaultSet::name(Fault fault)
{
    return QLatin1String(faultInfo[fault].name);
}

bool FaultSet::takesArgument(Fault fault)
{
    return faultInfo[fault].argument;
}

QString FaultSet::helpText()
{
    QString text;
    for (const FaultInfo &info : faultInfo) {
        const QString line = QString::fromLatin1(info.help);
        text += QStringLiteral("  ") + (info.argument ? line : QString::fromLatin1(info.name) + QStringLiteral("  ") + line)
            + QLatin1Char('\n');
    }
    return text;
}
