/*
 * Runs the update check: it builds the request fields from a CheckEnvironment, posts them to the
 * maker's service, reads the line-based answer and records the results in an UpdateState and its
 * SettingsStore. RunUpdateCheck ties the pure helpers together and is the only writer of the state
 * until it publishes CheckerDone. SystemCheckEnvironment supplies the real answers; it raises the
 * important message on the user-interface thread and blocks the check until the box closes or stop
 * is called. TChecker runs RunUpdateCheck inside a NetworkJob whose cancel path calls the
 * environment's stop.
 */
#include "check.h"

#include "messages.h"
#include "networkjob.h"
#include "platform/desktop.h"
#include "platform/failure.h"
#include "postform.h"
#include "service.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSysInfo>
#include <condition_variable>
#include <typeinfo>

// ---- pieces of the check ----

QString AppSpecificMachineId(const QByteArray& machineId, const QByteArray& appId)
{
    // The hash's message is appId and its key is machineId; only the first 16 of the digest's 32
    // bytes are kept.
    QByteArray id = QMessageAuthenticationCode::hash(appId, machineId, QCryptographicHash::Sha256).left(16);
    // Version 4, variant 1: the form of a random GUID.
    id[6] = char((quint8(id[6]) & 0x0F) | 0x40);
    // The top two bits of byte 8 become 10.
    id[8] = char((quint8(id[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(id.toHex());
    // 32 hex digits, grouped 8-4-4-4-12.
    return hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) +
           QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20);
}

QByteArray StampreelAppId()
{
    return QByteArray::fromHex("f89b26c0d2ab7667184d71a4da29761a");
}

QByteArray ReadMachineId(const QStringList& files)
{
    for (const QString& name : files) {
        QFile file(name);
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("The machine ID in %1 cannot be read").arg(name));
        // At most 64 bytes are read, trimmed so that a trailing newline does not fail the 32-digit
        // test.
        const QByteArray text = file.read(64).trimmed();
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
        if (!hex32.match(QString::fromLatin1(text)).hasMatch())
            throw Failure(QStringLiteral("%1 holds no machine ID").arg(name));
        // Only the first existing file counts: a malformed one throws instead of falling back to
        // the next.
        return QByteArray::fromHex(text);
    }
    return QByteArray();
}

QString ShownImportant(const QString& text)
{
    if (text.size() <= kMaxImportantLength)
        return text;
    qsizetype cut = kMaxImportantLength;
    // Never half a character beyond 16 bits.
    if (text[cut - 1].isHighSurrogate())
        --cut;
    // With a surrogate pair at units 1999 and 2000, cut becomes 1999 and the result is 1999 units
    // plus "...".
    return text.left(cut) + QStringLiteral("...");
}

QString DescribeOs(const QString& productName, const QString& kernelVersion, bool is64Bit)
{
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = numbers.match(kernelVersion);
    // A missing part becomes "0": kernel "6.5.0-14-generic" gives Version 6.5, Build 0; "6" gives
    // 6.0, Build 0; text with no leading digits gives 0.0, Build 0.
    const auto part = [&](int i) {
        const QString s = m.captured(i);
        return s.isEmpty() ? QStringLiteral("0") : s;
    };
    // The five arguments are substituted in one pass, so a "%" in the product name is not taken as
    // a placeholder.
    return QStringLiteral("%1 (Version %2.%3, Build %4, %5)")
        .arg(productName, part(1), part(2), part(3),
             is64Bit ? QStringLiteral("64-bit Edition") : QStringLiteral("32-bit Edition"));
}

QStringList SplitAnswerLines(const QString& text)
{
    // Not with a regular expression: it matches nothing at all in text that
    // is not valid UTF-16, which a reply in a UTF-16 charset can be (half a
    // character anywhere), and every line of the answer would be lost.
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        // Example: "a\r\nb\n\nc" gives "a", "b", "" and "c", while empty text gives no lines.
        lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // A final line break ends the last line rather than starting an empty one.
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

UpdateAnswer ReadUpdateAnswer(const QString& body)
{
    const QStringList lines = SplitAnswerLines(body);
    UpdateAnswer answer;
    // Lines three to five are never read.
    if (lines.size() > 0)
        answer.version = ExtractTag(lines[0], QStringLiteral("version"));
    if (lines.size() > 1)
        answer.url = UsableAddress(ExtractTag(lines[1], QStringLiteral("url")));
    if (lines.size() > 5)
        answer.important = ExtractTag(lines[5], QStringLiteral("important"));
    return answer;
}

bool VersionQualifies(const QString& current, const QString& installed)
{
    // An unchanged version never qualifies, whatever its form.
    if (current == installed)
        return false;
    QString digits = current;
    digits.remove(QLatin1Char('.'));
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    // "1.2.3" becomes "123" and passes; "1.2b", an empty version or a lone sign do not.
    if (!whole.match(digits).hasMatch())
        return false;
    bool ok = false;
    digits.toInt(&ok);
    // toInt also fails on overflow, so "99999999999" does not qualify.
    return ok;
}

QStringList UpdateRequestFields(CheckEnvironment& env, const QString& appCaption, const QString& appVersion,
                                const QString& machineId)
{
    QStringList fields = {QStringLiteral("cmd=check"), QStringLiteral("appname=") + appCaption,
                          QStringLiteral("version=") + appVersion,
                          QStringLiteral("os=") + env.osDescription()};
    try {
        // A locale failure drops only this field, and the rest are still sent.
        fields += QStringLiteral("local=") + env.localeName();
    } catch (const Failure&) {
        ErrorLog::add(QStringLiteral("Error: LocaleName2 problem!"));
    }
    // Sent even when the ID is empty, as a bare "guid=".
    fields += QStringLiteral("guid=") + machineId;
    return fields;
}

// ---- the check ----

void RunUpdateCheck(CheckEnvironment& env, UpdateState& st, const QString& appCaption,
                    const QString& appVersion)
{
    // Cleared first, so the window does not take a previous run's results as this one's.
    st.CheckerDone.store(false, std::memory_order_relaxed);
    ErrorLog::clear();

    QString guid;
    try {
        guid = env.machineId();
    } catch (const Failure&) {
        ErrorLog::add(QStringLiteral("Error: GUID generate problem!"));
    }

    try {
        st.store = env.openSettings();
    } catch (const Failure&) {
        ErrorLog::add(QStringLiteral("Error: Registry open problem!"));
    }
    // Without a file, reads give their defaults and writes go nowhere.
    SettingsStore none;
    // The local store lives only for this call, and st.store stays empty in that case.
    SettingsStore& store = st.store ? *st.store : none;

    const QString lastCheck = store.lastUpdateCheck();
    const int lastCount = store.lastUpdateCheckCount();
    // Written before the skip test below, so it is stored even when no request is made.
    store.setInstalledVersion(appVersion);
    st.CurrentURL = store.currentUrl();
    st.ShowUpdate = store.showUpdate();

    const QString today = env.todayText();
    // Skipped when updates are off or five checks were already made today; the menu is still
    // enabled.
    if (st.ShowUpdate == 0 || (lastCheck == today && lastCount >= 5)) {
        st.UpdateMenuEnabled = true;
        st.CheckerDone.store(true, std::memory_order_release);
        return;
    }

    try {
        const QStringList fields = UpdateRequestFields(env, appCaption, appVersion, guid);
        const QString host = env.serviceHost();
        const SecureThenPlainReply reply = PostSecureThenPlain(
            [&](const QString& scheme) { return MakerService::updateEndpoint(scheme, host); }, fields, 10000,
            [](const QString& scheme, const QString& message) {
                // Each failed attempt is logged under the scheme it used.
                ErrorLog::add((scheme == QStringLiteral("https://") ? QStringLiteral("HTTPS Response:\r")
                                                                    : QStringLiteral("HTTP Response:\r")) +
                              message);
            });
        // An answer over plain HTTP wipes what went before, the secure
        // attempt's failure included.
        if (reply.overPlain)
            ErrorLog::clear();
        const QString& answer = reply.body;
        const UpdateAnswer said = reply.answered ? ReadUpdateAnswer(answer) : UpdateAnswer();
        if (answer.startsWith(QStringLiteral("ERROR")))
            ErrorLog::add(QStringLiteral("INVALIDSERVERRESPONSE"));

        // Any entry still in the log keeps every result below from being stored. That includes the
        // GUID, settings or locale errors above, unless a plain-HTTP answer cleared them, and the
        // entry an "ERROR" answer adds.
        if (!ErrorLog::hasError()) {
            // Example: a third check today, after two, gives 3; the first check on a new day gives
            // 1.
            const int count = lastCheck == today ? lastCount + 1 : 1;
            // The count is written only if the date was.
            if (store.setLastUpdateCheck(today))
                store.setLastUpdateCheckCount(count);
            if (said.version) {
                st.CurrentVersion = *said.version;
                store.setCurrentVersion(st.CurrentVersion);
            }
            if (said.url) {
                st.CurrentURL = *said.url;
                store.setCurrentUrl(st.CurrentURL);
            }
            st.UpdateMenuEnabled = true;
            if (!IsBlankText(said.important))
                env.showImportant(TranslateText(QStringLiteral("IMPORTANT")), ShownImportant(said.important));
            // Only ShowUpdate 1 gives the notice, though other non-zero values still check. With
            // lastCount 4 today, count is 5 and the result is false.
            st.NewVersionAvailable = VersionQualifies(st.CurrentVersion, appVersion) && st.ShowUpdate == 1 &&
                                     (lastCheck != today || count < 5);
        }
    } catch (const Failure& e) {
        ErrorLog::add(QStringLiteral("Failure Error:\r") + e.message());
    } catch (const std::exception& e) {
        ErrorLog::add(QStringLiteral("Exception Error:\r") + QString::fromLocal8Bit(e.what()));
    }
    // Also reached after either catch; only exceptions of other types skip it.
    st.CheckerDone.store(true, std::memory_order_release);
}

UpdateState& UpdateCheckState()
{
    // A function-local static, built once on the first call even when two threads call at once.
    static UpdateState state;
    return state;
}

// ---- the system's answers ----

std::shared_ptr<SettingsStore> SystemCheckEnvironment::openSettings()
{
    return std::make_shared<SettingsStore>(SettingsStore::defaultFile());
}

QString SystemCheckEnvironment::todayText()
{
    // The date is compared as text, so a change of the short date format makes the next check
    // count as a new day.
    return QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
}

QString SystemCheckEnvironment::serviceHost()
{
    return MakerService::host();
}

QString SystemCheckEnvironment::osDescription()
{
    // Any architecture name containing "64", such as x86_64 or arm64, counts as 64-bit.
    return DescribeOs(QSysInfo::prettyProductName(), QSysInfo::kernelVersion(),
                      QSysInfo::currentCpuArchitecture().contains(QLatin1String("64")));
}

QString SystemCheckEnvironment::localeName()
{
    const QLocale locale;
    // The C locale, or one with no territory, gives "xx"; otherwise "en_US" becomes "en-US".
    if (locale.language() == QLocale::C || locale.territory() == QLocale::AnyTerritory)
        return QStringLiteral("xx");
    return locale.name().replace(QLatin1Char('_'), QLatin1Char('-'));
}

QString SystemCheckEnvironment::machineId()
{
    // The raw machine ID must never leave the machine.
    const QByteArray machine =
        ReadMachineId({QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")});
    // No ID file gives an empty value, while a read or format failure propagates as Failure.
    return machine.isEmpty() ? QString() : AppSpecificMachineId(machine, StampreelAppId());
}

// Shared by the check thread, the queued request and m_waiter. The request sets closed after the
// box, and stop sets stopped.
struct SystemCheckEnvironment::Waiter {
    std::mutex mutex;
    std::condition_variable wake;
    bool closed = false;
    bool stopped = false;
};

void SystemCheckEnvironment::showImportant(const QString& caption, const QString& text)
{
    // The box belongs to the user-interface thread; the check waits for it
    // unless the program is ending. The request may outlive this object when
    // the program ends, so it holds only what it shares with the wait.
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(m_mutex);
        // stop holds m_mutex too, so testing the flag and publishing m_waiter under it means
        // either stop sees this waiter or this call sees the flag. A stop cannot fall between them
        // and leave the wait below without a wakeup.
        if (stopRequested.load(std::memory_order_acquire))
            return;
        m_waiter = waiter;
    }
    Desktop* desktop = &m_desktop;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [waiter, desktop, caption, text] {
            // A stop that came before the request ran skips the box entirely.
            bool stopped = false;
            {
                std::lock_guard lock(waiter->mutex);
                stopped = waiter->stopped;
            }
            if (!stopped)
                // No parent: the desktop puts it over the window in use.
                desktop->messageBox(nullptr, caption, text, Desktop::Icon::Warning, Desktop::Buttons::Ok);
            {
                std::lock_guard lock(waiter->mutex);
                // Set under the waiter's mutex, so the predicate below cannot miss it between its
                // test and its sleep.
                waiter->closed = true;
            }
            waiter->wake.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(waiter->mutex);
    // Returns only after the box closed or stop ran, and the predicate also absorbs spurious
    // wakeups.
    waiter->wake.wait(lock, [&] { return waiter->closed || waiter->stopped; });
}

void SystemCheckEnvironment::stop()
{
    std::lock_guard lock(m_mutex);
    // Locks are taken m_mutex first, then the waiter's mutex, and no path takes them the other way
    // round.
    CheckEnvironment::stop();
    if (m_waiter) {
        {
            std::lock_guard inner(m_waiter->mutex);
            m_waiter->stopped = true;
        }
        m_waiter->wake.notify_all();
    }
}

// ---- the thread ----

TChecker::TChecker(std::shared_ptr<CheckEnvironment> env, UpdateState& state, QString appCaption,
                   QString appVersion)
    : m_env(std::move(env)), m_state(state), m_appCaption(std::move(appCaption)),
      m_appVersion(std::move(appVersion))
{
    // A raw pointer is enough, because m_env keeps the environment alive for the life of the
    // TChecker.
    CheckEnvironment* environment = m_env.get();
    // m_job is the last member, so it is built after, and destroyed before, everything Execute
    // reads.
    m_job = std::make_unique<NetworkJob>([this] { Execute(); }, [environment] { environment->stop(); });
}

TChecker::~TChecker() = default;

void TChecker::Execute()
{
    try {
        RunUpdateCheck(*m_env, m_state, m_appCaption, m_appVersion);
    } catch (...) {
        // What escapes the check ends the thread without CheckerDone; the
        // window then simply keeps waiting.
    }
}
