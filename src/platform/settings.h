#pragma once

#include <QString>
#include <memory>

class QSettings;

// The program's per-user settings, section "Settings": an INI file in the
// user's config folder, every value kept as text. Each stored value has one
// pair of accessors here, which know its key, its default, the form it is
// stored in and what is accepted when it is read back; nothing else in the
// program names a key.
class SettingsStore {
public:
    // Opens (and on the first write creates) the file; throws Failure when it
    // cannot be used.
    explicit SettingsStore(const QString& iniFile);
    // A store with no file behind it: every read gives its default and every
    // write goes nowhere. Stands in when the file cannot be opened.
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The user's own settings file of this program.
    static QString defaultFile();

    // Each setter says whether the value reached the file.

    // "LastUpdateCheck": the day of the last accepted update answer, as the
    // user writes dates in short form; compared as text. Empty when none.
    QString lastUpdateCheck() const;
    bool setLastUpdateCheck(const QString& dateText);

    // "LastUpdateCheckCount": the accepted answers of that day. 0 when
    // missing or not a whole number.
    int lastUpdateCheckCount() const;
    bool setLastUpdateCheckCount(int count);

    // "InstalledVersion": the version that last ran the check.
    QString installedVersion() const;
    bool setInstalledVersion(const QString& version);

    // "CurrentVersion": the version the service named last. Empty when none.
    QString currentVersion() const;
    bool setCurrentVersion(const QString& version);

    // "CurrentURL": the download address the service named last, stored
    // scrambled (ScrambleText). Empty when none, when the stored text is not
    // hexadecimal, and when the address is not usable (UsableAddress); an
    // address that is not usable is stored as the empty text.
    QString currentUrl() const;
    bool setCurrentUrl(const QString& address);

    // "ShowUpdate": whether the update notice may be shown, "1" or "0" as the
    // menu item writes it. 1 when missing or not a whole number; other
    // numbers are given back as they are.
    int showUpdate() const;
    bool setShowUpdate(bool show);

    // "KeepTracks": whether every track of a video goes into its output,
    // "1" or "0" as the menu item writes it. Off when missing, when 0 and
    // when not a whole number.
    bool keepTracks() const;
    bool setKeepTracks(bool keep);

    // "Quality": "High" or "Default" as the menu writes it. Default (the
    // encoder's own settings) when missing or anything else.
    bool highQuality() const;
    bool setHighQuality(bool high);

private:
    QString readText(const QString& name) const;
    int readInt(const QString& name, int fallback) const;
    bool write(const QString& name, const QString& value);

    std::unique_ptr<QSettings> m_settings;
};

// A download address longer than this is neither used nor stored: no browser
// takes it, and the settings file would grow by twice its length.
inline constexpr qsizetype kMaxAddressLength = 2048;
// The address itself, or the empty text (no known address) when it is too long.
QString UsableAddress(const QString& address);

// The stored form of the download address: UTF-8 bytes run through a 16-bit
// running key, written as upper-case hexadecimal; and back. Text that is not
// hexadecimal unscrambles to the empty text.
QString ScrambleText(const QString& text);
QString UnscrambleText(const QString& stored);
