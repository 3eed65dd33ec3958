/*
 * Carries the window's settings between QSettings and a WindowSettings value. load() begins with a
 * default value and overlays what the store has; save() writes the fields back under the same
 * keys, leaving some of them out under conditions of their own. A key left out keeps its earlier
 * value in the store, and the next load() returns that one.
 */
#include "gui/WindowSettings.h"

#include <QLocale>
#include <QSettings>
#include <QStringList>

#include "records/RecordTarget.h"

namespace {

// A slash in a key, as in serial/enabled, makes a QSettings group.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

bool WindowSettings::desktopEnglish()
{
    // The languages the desktop shows its texts in (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), first first.
    const QStringList languages = QLocale::system().uiLanguages();
    // An empty list counts as English; otherwise only the first, most preferred language decides,
    // so "ru-RU" in second place still gives English.
    return languages.isEmpty() || !languages.first().startsWith(QLatin1String("ru"));
}

WindowSettings WindowSettings::load(const QSettings &store)
{
    WindowSettings kept;
    StationSettings &station = kept.station;
    ProgrammerSettings &programmer = station.programmer;
    programmer.bootloaderPath = store.value(key(LoaderKey)).toString();
    programmer.programPath = store.value(key(ProgramKey)).toString();
    programmer.options = store.value(key(SwitchesKey), 0).toUInt();
    programmer.speedMultiplier = store.value(key(SpeedKey), 0).toInt();
    station.portPatterns = store.value(key(PortsKey)).toStringList();
    // The fallback is the default that StationSettings itself set, so it is not repeated here.
    station.recordPath = store.value(key(RecordKey), station.recordPath).toString();
    station.serialNumbers = store.value(key(SerialEnabledKey), false).toBool();
    // The fallback serves only an absent key: a stored value that is no number converts to 0, not
    // to DefaultSerialAddress.
    station.serialAddress = store.value(key(SerialAddressKey), DefaultSerialAddress).toUInt();
    station.serialFirst = store.value(key(SerialFirstKey), DefaultSerialFirst).toUInt();
    station.serialOverwrite = store.value(key(SerialOverwriteKey), false).toBool();
    station.serialSeries = store.value(key(SerialSeriesKey), station.serialSeries).toString();
    // An absent key must leave the optional as StationSettings made it; reading it with toBool()
    // would turn "not chosen" into a definite false.
    if (store.contains(key(SkipErasedKey)))
        station.skipErasedBlocks = store.value(key(SkipErasedKey)).toBool();
    kept.jobPath = store.value(key(JobKey)).toString();
    kept.english = store.value(key(EnglishKey), desktopEnglish()).toBool();
    // The fallbacks for the bell and the panes repeat the members' initializers in the header, so
    // a changed default has to be changed in both.
    kept.bell = store.value(key(BellKey), true).toBool();
    kept.logShown = store.value(key(LogKey), false).toBool();
    kept.settingsShown = store.value(key(SettingsPaneKey), true).toBool();
    kept.geometry = store.value(key(GeometryKey)).toByteArray();
    return kept;
}

void WindowSettings::save(QSettings &store) const
{
    store.setValue(key(LoaderKey), station.programmer.bootloaderPath);
    store.setValue(key(ProgramKey), station.programmer.programPath);
    store.setValue(key(SwitchesKey), station.programmer.options);
    store.setValue(key(SpeedKey), station.programmer.speedMultiplier);
    store.setValue(key(PortsKey), station.portPatterns);
    // A refused record (a password in its URL among the reasons) is never written to the disk.
    if (RunMessage refusal; RecordTarget().parse(station.recordPath, &refusal))
        store.setValue(key(RecordKey), station.recordPath);
    store.setValue(key(SerialEnabledKey), station.serialNumbers);
    // load() leaves serialKept at true, so whoever fills the settings from fields without a number
    // must clear it before save(), or the stored address and first number are overwritten.
    if (serialKept) {
        store.setValue(key(SerialAddressKey), station.serialAddress);
        store.setValue(key(SerialFirstKey), station.serialFirst);
    }
    store.setValue(key(SerialOverwriteKey), station.serialOverwrite);
    store.setValue(key(SerialSeriesKey), station.serialSeries);
    if (station.skipErasedBlocks.has_value())
        store.setValue(key(SkipErasedKey), *station.skipErasedBlocks);
    store.setValue(key(JobKey), jobPath);
    store.setValue(key(EnglishKey), english);
    store.setValue(key(BellKey), bell);
    store.setValue(key(LogKey), logShown);
    store.setValue(key(SettingsPaneKey), settingsShown);
    store.setValue(key(GeometryKey), geometry);
}
