// The user's settings file as the program reads it: any INI text, each value
// taken only in the form it is stored in, the download address unscrambled;
// and what is read is written back and read again unchanged.
#include "fuzzcheck.h"

#include "platform/failure.h"
#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace {

struct Values {
    QString lastUpdateCheck;
    int lastUpdateCheckCount;
    QString installedVersion;
    QString currentVersion;
    QString currentUrl;
    int showUpdate;

    explicit Values(const SettingsStore& store)
        : lastUpdateCheck(store.lastUpdateCheck()), lastUpdateCheckCount(store.lastUpdateCheckCount()),
          installedVersion(store.installedVersion()), currentVersion(store.currentVersion()),
          currentUrl(store.currentUrl()), showUpdate(store.showUpdate())
    {
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);

    // The stored form of the address, read from any text.
    const QString unscrambled = UnscrambleText(QString::fromUtf8(input));
    FUZZ_CHECK(UnscrambleText(ScrambleText(unscrambled)) == unscrambled);
    const QString text = QString::fromUtf8(input);
    FUZZ_CHECK(UnscrambleText(ScrambleText(text)) == text);
    FUZZ_CHECK(UsableAddress(text).isEmpty() || UsableAddress(text) == text);

    // In memory where the system offers it: every write is synced to the disk.
    static QTemporaryDir folder(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                    ? QStringLiteral("/dev/shm/stampreel-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/stampreel-fuzz-XXXXXX"));
    FUZZ_CHECK(folder.isValid());
    // A new name each time: Qt keeps settings files it has read, and would
    // answer from a stale copy of a file rewritten within the same second.
    static quint64 serial = 0;
    const QString path = folder.filePath(QStringLiteral("settings-%1.ini").arg(++serial));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(input) == input.size());
    }
    // Qt drops half a character when it writes a value back, and a text that
    // held one (only a hand-written escape such as \xd800 makes one) may then
    // read as a number: such files are read, but not compared after writing.
    bool halfCharacters = false;
    {
        QSettings raw(path, QSettings::IniFormat);
        raw.beginGroup(QStringLiteral("Settings"));
        for (const QString& key : raw.childKeys())
            halfCharacters = halfCharacters || HasLoneSurrogate(raw.value(key).toString());
    }
    try {
        SettingsStore store(path);
        const Values read(store);
        FUZZ_CHECK(read.currentUrl.size() <= kMaxAddressLength);

        // Written back, each value reads as it was.
        store.setLastUpdateCheck(read.lastUpdateCheck);
        store.setLastUpdateCheckCount(read.lastUpdateCheckCount);
        store.setInstalledVersion(read.installedVersion);
        store.setCurrentVersion(read.currentVersion);
        store.setCurrentUrl(read.currentUrl);
        // Read from a copy of the file, so that the text written is parsed.
        const QString copy = path + QStringLiteral(".copy");
        FUZZ_CHECK(QFile::copy(path, copy));
        const SettingsStore reopened(copy);
        const Values again(reopened);
        if (!halfCharacters) {
            FUZZ_CHECK(again.lastUpdateCheck == read.lastUpdateCheck);
            FUZZ_CHECK(again.lastUpdateCheckCount == read.lastUpdateCheckCount);
            FUZZ_CHECK(again.installedVersion == read.installedVersion);
            FUZZ_CHECK(again.currentVersion == read.currentVersion);
            FUZZ_CHECK(again.currentUrl == read.currentUrl);
            FUZZ_CHECK(again.showUpdate == read.showUpdate);
        }
    } catch (const Failure&) {
        // A file Qt cannot read: the check goes on without settings.
    }
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".copy"));
    return 0;
}
