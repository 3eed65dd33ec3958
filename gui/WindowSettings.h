#ifndef WINDOWSETTINGS_H
#define WINDOWSETTINGS_H

#include <QByteArray>

#include "station/StationSettings.h"

class QSettings;

// What the window keeps for the next session (QSettings, in the application's own place): the
// station's settings as the panel holds them, the language (the desktop's until one is chosen), the
// bell, the panes and the window's geometry.
// The keys are the ones the window has always written, so an earlier session's settings come back.
class WindowSettings
{
public:
    static constexpr const char *LoaderKey = "loader";
    static constexpr const char *ProgramKey = "program";
    static constexpr const char *SwitchesKey = "switches"; // the programmer's step options, as bits
    static constexpr const char *SpeedKey = "speed";
    static constexpr const char *PortsKey = "ports";
    static constexpr const char *RecordKey = "record";
    static constexpr const char *SerialEnabledKey = "serial/enabled";
    static constexpr const char *SerialAddressKey = "serial/address";
    static constexpr const char *SerialFirstKey = "serial/first";
    static constexpr const char *SerialOverwriteKey = "serial/overwrite";
    static constexpr const char *SerialSeriesKey = "serial/series";
    static constexpr const char *SkipErasedKey = "skipErasedBlocks"; // absent: as the configuration file says
    static constexpr const char *JobKey = "job"; // the job the operator had open, reopened
    static constexpr const char *EnglishKey = "english";
    static constexpr const char *LogKey = "log";
    static constexpr const char *SettingsPaneKey = "settingsPane";
    static constexpr const char *GeometryKey = "geometry";
    static constexpr const char *BellKey = "bell";

    // The serial number's place and first number before any session chose them.
    static constexpr quint32 DefaultSerialAddress = 0x0801FFFC;
    static constexpr quint32 DefaultSerialFirst = 1;

    // The desktop's language (QLocale::system()): English unless it is Russian.
    static bool desktopEnglish();

    // Every key the store lacks keeps its default (the language: the desktop's).
    static WindowSettings load(const QSettings &store);
    void save(QSettings &store) const;

    // serialAddress and serialFirst hold the serial fields even while serial numbers are off.
    StationSettings station;
    // False when the serial fields hold no number: the store keeps the address and number it had.
    bool serialKept = true;
    QString jobPath; // empty: no job open
    bool english = desktopEnglish();
    bool bell = true; // the desktop's bell when a board fails
    bool logShown = false;
    bool settingsShown = true;
    QByteArray geometry; // QWidget::saveGeometry(); empty: none kept
};

#endif // WINDOWSETTINGS_H
