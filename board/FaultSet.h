#ifndef FAULTSET_H
#define FAULTSET_H

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// The faults that the virtual board plays, as chosen with --fault NAME[:ARG].
// A fault may be given more than once (e.g. two blocks with a bad checksum).
class FaultSet
{
public:
    enum Fault {
        NoPrompt,
        StrayByte,
        IgnoreRate,
        BadLoadAck,
        BadLoadDone,
        RamReadback,
        BadRunAck,
        BadIdentity,
        BadEraseEcho,
        BadEraseAddress,
        BadEraseWord,
        BadAddressAck,
        BadChecksum,
        BadFlashByte,
        SilentFrom,
        PortGone,
        TrailingByte,
        HoldOutput,
        BadPrompt,
        ReadLate,
        Noise,
        SpoiledAddressAck,
        RefuseAddress,
        FaultCount
    };

    // Adds one "name", "name:argument" or, for a fault that lasts a while or sends a number of bytes,
    // "name:argument:second"; false with a message when it is not a known fault or an argument is
    // missing, unexpected or out of range.
    bool add(const QString &entry, QString *error);
    bool has(Fault fault) const;
    // True when the fault was given with this argument.
    bool hits(Fault fault, qint64 argument) const;
    // The smallest argument given for the fault, or -1 when it was not given.
    qint64 smallestArgument(Fault fault) const;
    // How long (ms) the fault lasts where it was given with this argument, or -1.
    qint64 durationMs(Fault fault, qint64 argument) const;
    // The second number given with this argument (a duration, a byte count), or -1.
    qint64 secondArgument(Fault fault, qint64 argument) const;
    QStringList entries() const;

    // The wrong acknowledgement a faulty board sends: the right letter in the other case.
    static char wrongAck(char ack);
    static QString name(Fault fault);
    static bool takesArgument(Fault fault);
    // True for a fault given as name:argument:second (a duration in ms, or a count).
    static bool takesDuration(Fault fault);
    // One line per fault for --help.
    static QString helpText();

private:
    QMap<int, QVector<qint64>> m_faults;
    QMap<int, QMap<qint64, qint64>> m_durations;
    QStringList m_entries;
};

#endif // FAULTSET_H
