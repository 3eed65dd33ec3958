#ifndef STATIONSETUP_H
#define STATIONSETUP_H

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

#include "programmer/RunInputs.h"
#include "base/RunMessage.h"
#include "station/RunRecorder.h"
#include "station/StationFiles.h"
#include "station/StationSettings.h"

class OffThreadJob;
class RecordService;
class RecordStore;
class Station;

// What a station needs before it touches a board, checked and opened in the order the terminal
// station and the window share: the configuration file, the programmer's files and rate (with the
// programmer's own messages), the serial number's place in the image, the record (a JSON Lines file
// with its FILE.serial, or a database that must answer now) and the serial numbers. Holds them for
// the station it makes, and outlives it. Each file is read once (StationFiles), before anything
// else is opened.
//
// Owned by the thread that draws and takes Stop (the main thread). open() returns at once: the
// files and the record are opened off that thread, which never waits for a disk or a database, and
// opened() answers there. cancel() (or destroying the setup) lets an open under way go: what it
// opens is closed on its own thread when it ends, and no answer comes.
class StationSetup : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Ready,
        // The programmer refuses its files or its rate: inputErrors() holds its lines.
        InputsRefused,
        // Anything else: refusal() holds the one line to show.
        Refused,
    };

    explicit StationSetup(QObject *parent = nullptr);
    ~StationSetup() override;
    StationSetup(const StationSetup &) = delete;
    StationSetup &operator=(const StationSetup &) = delete;

    // Once per setup; answered by opened().
    void open(const StationSettings &settings);
    // The same over the loader and the program as files read them (StationFiles::read of the
    // settings' paths): what the pins pass, the boards get and the record names is those bytes,
    // whatever the disk holds by now.
    void open(const StationSettings &settings, const StationFiles &files);
    // An open under way is let go; opened() does not come.
    void cancel();
    bool isOpening() const;
    // The answer as opened() gave it.
    Outcome outcome() const;

    // Each line in both languages: the front end shows the one it speaks.
    RunMessage refusal() const;
    // The programmer's own error lines for the files and the rate, as it reports them.
    QVector<RunMessage> inputErrors() const;
    // Lines to show without stopping (a torn last line of the record moved aside).
    QVector<RunMessage> notices() const;
    // How long each board takes with its serial number past a large erased span, and what skipping
    // erased blocks saves (EraseTimeHint); empty: nothing to say.
    RunMessage eraseHint() const;

    const StationSettings &settings() const;
    const RunInputs &inputs() const;
    const RunRecorder::Station &recordStation() const;
    QString recordPlace() const;

    // After Ready, once: the station over what was opened (the caller owns it; the record goes
    // with it).
    Station *createStation(QObject *parent = nullptr);

signals:
    void opened(StationSetup::Outcome outcome);

private:
    struct Opening;
    void begin(const StationSettings &settings, const std::optional<StationFiles> &files);
    // The checks and the record, in their order; runs off the main thread.
    static Outcome openNow(Opening &opening, const StationFiles &files);
    // On this thread: the files' answer, then the record's.
    void filesRead(const std::shared_ptr<Opening> &opening);
    void recordOpened(bool ready, const RunMessage &refusal, const RunMessage &notice);
    void answer(Outcome outcome);

    std::shared_ptr<Opening> m_opening; // the open under way, until it answers
    std::shared_ptr<OffThreadJob> m_job; // its files and checks, while they are read
    Outcome m_outcome = Outcome::Refused;
    StationSettings m_settings;
    RunInputs m_inputs;
    RunRecorder::Station m_recordStation;
    std::unique_ptr<RecordService> m_record; // opening its store, then ready for the station
    RunMessage m_refusal;
    QVector<RunMessage> m_inputErrors;
    QVector<RunMessage> m_notices;
    RunMessage m_eraseHint;
};

#endif // STATIONSETUP_H
