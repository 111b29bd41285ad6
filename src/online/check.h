#pragma once

#include "platform/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class Desktop;
class NetworkJob;

// What the update check needs from its surroundings. The program's own
// answers come from the system; tests give theirs.
class CheckEnvironment {
public:
    virtual ~CheckEnvironment() = default;

    // Throws Failure when the settings cannot be opened.
    virtual std::shared_ptr<SettingsStore> openSettings() = 0;
    // Today's date as the user writes it in short form; compared as text.
    virtual QString todayText() = 0;
    // "host" or "host:port" of the maker's service.
    virtual QString serviceHost() = 0;
    virtual QString osDescription() = 0;
    // Language-region name such as en-US, "xx" when the locale has none;
    // throws Failure when the name cannot be built at all.
    virtual QString localeName() = 0;
    // The "guid=" value (the system's: AppSpecificMachineId). Empty when the
    // machine has no ID; throws Failure when reading it fails.
    virtual QString machineId() = 0;
    // Shows the service's important message and returns when it was closed
    // (or when the check is being stopped).
    virtual void showImportant(const QString& caption, const QString& text) = 0;

    // Asks the check to end at once: a wait for the message box ends (the
    // job that runs the check cancels its posts).
    virtual void stop() { stopRequested.store(true, std::memory_order_release); }
    std::atomic<bool> stopRequested{false};
};

// The system's answers: QSettings in the user's config folder, the machine
// identifier, the locale, the kernel, the date; the message box is raised on
// the user-interface thread through the desktop.
class SystemCheckEnvironment : public CheckEnvironment {
public:
    explicit SystemCheckEnvironment(Desktop& desktop) : m_desktop(desktop) {}
    std::shared_ptr<SettingsStore> openSettings() override;
    QString todayText() override;
    QString serviceHost() override;
    QString osDescription() override;
    QString localeName() override;
    QString machineId() override;
    void showImportant(const QString& caption, const QString& text) override;
    void stop() override;

private:
    struct Waiter;
    Desktop& m_desktop;
    std::mutex m_mutex;
    std::shared_ptr<Waiter> m_waiter;
};

// The identifier the request's "guid=" field carries: derived from the
// machine's ID for this program alone (HMAC-SHA256 keyed with the machine ID
// over our application ID, cut to 128 bits, marked as a version-4 GUID), so
// that it is stable for the machine but matches neither the machine ID nor
// what any other program derives from it. Both IDs are 16 raw bytes; the
// result is written in lower case with dashes.
QString AppSpecificMachineId(const QByteArray& machineId, const QByteArray& appId);
// Our application ID, 16 raw bytes. Changing it changes every user's identifier.
QByteArray StampreelAppId();
// The machine ID (16 raw bytes) from the first of the files that exists;
// empty when none does. Throws Failure when that file cannot be read or does
// not hold 32 hexadecimal digits.
QByteArray ReadMachineId(const QStringList& files);

// The important message as the box shows it: at most kMaxImportantLength
// characters of it, followed by "..." when it was cut.
inline constexpr qsizetype kMaxImportantLength = 2000;
QString ShownImportant(const QString& text);

// The operating-system line of the request: name, then " (Version " major "."
// minor ", Build " patch ", " edition ")".
QString DescribeOs(const QString& productName, const QString& kernelVersion, bool is64Bit);

// The results of the update check, shared by its thread and the user-interface
// thread. The check writes every other member before it publishes
// CheckerDone (release); the window reads them only after seeing it (acquire).
struct UpdateState {
    int CheckerStarted = 0; // user-interface thread only
    std::atomic<bool> CheckerDone{false};
    bool UpdateMenuEnabled = false;
    bool NewVersionAvailable = false;
    int ShowUpdate = 0;
    QString CurrentVersion;
    QString CurrentURL;
    // Kept open for the rest of the run; the menu item writes through it.
    std::shared_ptr<SettingsStore> store;
};

// The process's one update check.
UpdateState& UpdateCheckState();

// The whole check, on the calling thread; ends by publishing CheckerDone.
void RunUpdateCheck(CheckEnvironment& env, UpdateState& state, const QString& appCaption,
                    const QString& appVersion);

// The six request lines, in wire order (the locale line is left out when it
// cannot be built).
QStringList UpdateRequestFields(CheckEnvironment& env, const QString& appCaption, const QString& appVersion,
                                const QString& machineId);

// Lines of an answer, broken at CR, LF or CRLF; a final line break ends the
// last line rather than starting an empty one.
QStringList SplitAnswerLines(const QString& text);

// What an accepted answer says, line by line: the version on its first line,
// the download address on its second (UsableAddress applied), the important
// message on its sixth, each inside its tag. A line that is missing leaves
// its value absent, so that what the previous answer said is kept; a line
// that is there but not tagged gives the empty text.
struct UpdateAnswer {
    std::optional<QString> version;
    std::optional<QString> url;
    QString important;
};
UpdateAnswer ReadUpdateAnswer(const QString& body);

// Whether an answer's version asks for the notice: different from ours, and a
// whole number once the dots are removed.
bool VersionQualifies(const QString& current, const QString& installed);

// The update check's thread. It starts at once; destroying it stops the check
// (cancelling a request under way and a wait for the message box) and waits
// for the thread, which then ends within a fraction of a second.
class TChecker {
public:
    TChecker(std::shared_ptr<CheckEnvironment> env, UpdateState& state, QString appCaption,
             QString appVersion);
    ~TChecker();
    TChecker(const TChecker&) = delete;
    TChecker& operator=(const TChecker&) = delete;

private:
    void Execute();

    std::shared_ptr<CheckEnvironment> m_env;
    UpdateState& m_state;
    QString m_appCaption;
    QString m_appVersion;
    std::unique_ptr<NetworkJob> m_job;
};
