#ifndef STATIONSETUP_H
#define STATIONSETUP_H

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

#include "programmer/RunInputs.h"
#include "base/RunMessage.h"
#include "station/RunRecorder.h"
#include "station/StationFiles.h"
#include "station/StationSettings.h"

class RecordStore;
class Station;

// What a station needs before it touches a board, checked and opened in the order the terminal
// station and the window share: the configuration file, the programmer's files and rate (with the
// programmer's own messages), the serial number's place in the image, the record (a JSON Lines file
// with its FILE.serial, or a database that must answer now) and the serial numbers. Holds them for
// the station it makes, and outlives it. Each file is read once (StationFiles), before anything
// else is opened.
class StationSetup
{
public:
    enum class Outcome {
        Ready,
        // The programmer refuses its files or its rate: inputErrors() holds its lines.
        InputsRefused,
        // Anything else: refusal() holds the one line to show.
        Refused,
    };

    StationSetup();
    ~StationSetup();
    StationSetup(const StationSetup &) = delete;
    StationSetup &operator=(const StationSetup &) = delete;

    Outcome open(const StationSettings &settings);
    // The same over the loader and the program as files read them (StationFiles::read of the
    // settings' paths): what the pins pass, the boards get and the record names is those bytes,
    // whatever the disk holds by now.
    Outcome open(const StationSettings &settings, const StationFiles &files);

    // Each line in both languages: the front end shows the one it speaks.
    RunMessage refusal() const;
    // The programmer's own error lines for the files and the rate, as it reports them.
    QVector<RunMessage> inputErrors() const;
    // Lines to show without stopping (a torn last line of the record moved aside).
    QVector<RunMessage> notices() const;

    const StationSettings &settings() const;
    const RunInputs &inputs() const;
    const RunRecorder::Station &recordStation() const;
    QString recordPlace() const;

    // After Ready, once: the station over what was opened (the caller owns it; the record goes
    // with it).
    Station *createStation(QObject *parent = nullptr);

private:
    StationSettings m_settings;
    RunInputs m_inputs;
    RunRecorder::Station m_recordStation;
    std::unique_ptr<RecordStore> m_store;
    RunMessage m_refusal;
    QVector<RunMessage> m_inputErrors;
    QVector<RunMessage> m_notices;
};

#endif // STATIONSETUP_H
