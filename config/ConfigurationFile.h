#ifndef CONFIGURATIONFILE_H
#define CONFIGURATIONFILE_H

#include <QString>
#include <QStringList>

#include "base/RunMessage.h"

// The programmer's settings that belong to the machine rather than to one run, read with QSettings
// (INI) from velkora/velkora-programmer.conf: the user's file first, then the system-wide ones.
// On Linux and macOS those are under $XDG_CONFIG_HOME (default ~/.config), then $XDG_CONFIG_DIRS
// (default /etc/xdg); on Windows under %APPDATA%, then %PROGRAMDATA%, where Windows programs keep
// theirs. The first file that sets a key gives its value. No file, or no key, leaves the default.
class ConfigurationFile
{
public:
    static constexpr int DefaultReadAhead = 1;
    static constexpr int MinimumReadAhead = 1;
    static constexpr int MaximumReadAhead = 16;

    // Reads every setting; false when a value is refused (refusedFile, refusedKey, refusedValue tell which).
    bool read();

    // Read commands kept in flight by the program verification ([link] read_ahead).
    int readAhead() const;
    // After a full erase, the load and the verification skip the blocks that hold only 0xFF
    // ([load] skip_erased_blocks: true or false).
    bool skipErasedBlocks() const;

    // The line that reports the refused value, as the tools print it.
    RunMessage refusal() const;

    QString refusedFile() const;
    QString refusedKey() const; // the key's name as the file writes it, with its section: "[link] read_ahead"
    QString refusedValue() const;

    // The files looked at, in order.
    static QStringList searchPaths();

private:
    enum class Rule { ReadAhead, Boolean };

    // The first file that sets section/name, with its value as the file holds it; false when none does.
    static bool findValue(const char *section, const char *name, QString *path, QString *text);
    bool refuse(const char *section, const char *name, const QString &path, const QString &text, Rule rule);

    int m_readAhead = DefaultReadAhead;
    bool m_skipErasedBlocks = false;
    Rule m_refusedRule = Rule::ReadAhead;
    QString m_refusedFile;
    QString m_refusedKey;
    QString m_refusedValue;
};

#endif // CONFIGURATIONFILE_H
