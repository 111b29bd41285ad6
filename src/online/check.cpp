#include "check.h"

#include "messages.h"
#include "platform/desktop.h"
#include "platform/failure.h"
#include "postform.h"
#include "service.h"

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QWidget>
#include <condition_variable>
#include <typeinfo>

namespace {

// Our own key; stored addresses from elsewhere simply do not read back.
constexpr quint16 kScrambleKey = 0xB5C3;

quint16 nextState(quint16 state, quint8 scrambled)
{
    return quint16((95777u - 76046u * (quint32(state) + scrambled)) & 0xFFFFu);
}

// The value of one ASCII hexadecimal digit in either case, -1 for anything
// else: blanks, signs and look-alikes from elsewhere in Unicode included.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// Blank is nothing but spaces and control characters.
bool isBlank(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

const QString kGroup = QStringLiteral("Settings");

} // namespace

// ---- SettingsStore ----

SettingsStore::SettingsStore(const QString& iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
    if (m_settings->status() != QSettings::NoError)
        throw Failure(QStringLiteral("The settings file %1 cannot be read").arg(iniFile));
    m_settings->beginGroup(kGroup);
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::defaultFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("ZOMTRIX"),
                     QStringLiteral("Stampreel"))
        .fileName();
}

QString SettingsStore::readText(const QString& name, const QString& fallback) const
{
    const QVariant v = m_settings->value(name);
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return fallback;
    return v.toString();
}

int SettingsStore::readInt(const QString& name, int fallback) const
{
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = readText(name);
    if (!whole.match(text).hasMatch())
        return fallback;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : fallback;
}

bool SettingsStore::write(const QString& name, const QString& value)
{
    m_settings->setValue(name, value);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

// ---- pieces of the check ----

QString AppSpecificMachineId(const QByteArray& machineId, const QByteArray& appId)
{
    QByteArray id = QMessageAuthenticationCode::hash(appId, machineId, QCryptographicHash::Sha256).left(16);
    // Version 4, variant 1: the form of a random GUID.
    id[6] = char((quint8(id[6]) & 0x0F) | 0x40);
    id[8] = char((quint8(id[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(id.toHex());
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
        const QByteArray text = file.read(64).trimmed();
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
        if (!hex32.match(QString::fromLatin1(text)).hasMatch())
            throw Failure(QStringLiteral("%1 holds no machine ID").arg(name));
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
    return text.left(cut) + QStringLiteral("...");
}

QString UsableAddress(const QString& address)
{
    return address.size() > kMaxAddressLength ? QString() : address;
}

QString DescribeOs(const QString& productName, const QString& kernelVersion, bool is64Bit)
{
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = numbers.match(kernelVersion);
    const auto part = [&](int i) {
        const QString s = m.captured(i);
        return s.isEmpty() ? QStringLiteral("0") : s;
    };
    return QStringLiteral("%1 (Version %2.%3, Build %4, %5)")
        .arg(productName, part(1), part(2), part(3),
             is64Bit ? QStringLiteral("64-bit Edition") : QStringLiteral("32-bit Edition"));
}

QStringList SplitAnswerLines(const QString& text)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

QString ScrambleText(const QString& text)
{
    quint16 state = kScrambleKey;
    QString out;
    for (const char c : text.toUtf8()) {
        const auto scrambled = quint8(quint8(c) ^ (state >> 8));
        out += QStringLiteral("%1").arg(scrambled, 2, 16, QLatin1Char('0')).toUpper();
        state = nextState(state, scrambled);
    }
    return out;
}

QString UnscrambleText(const QString& hex)
{
    QByteArray bytes;
    quint16 state = kScrambleKey;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return QString();
        const auto scrambled = quint8(high * 16 + low);
        bytes += char(scrambled ^ (state >> 8));
        state = nextState(state, scrambled);
    }
    return QString::fromUtf8(bytes);
}

bool VersionQualifies(const QString& current, const QString& installed)
{
    if (current == installed)
        return false;
    QString digits = current;
    digits.remove(QLatin1Char('.'));
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(digits).hasMatch())
        return false;
    bool ok = false;
    digits.toInt(&ok);
    return ok;
}

QStringList UpdateRequestFields(CheckEnvironment& env, const QString& appCaption, const QString& appVersion,
                                const QString& machineId)
{
    QStringList fields = {QStringLiteral("cmd=check"), QStringLiteral("appname=") + appCaption,
                          QStringLiteral("version=") + appVersion,
                          QStringLiteral("os=") + env.osDescription()};
    try {
        fields += QStringLiteral("local=") + env.localeName();
    } catch (const Failure&) {
        ErrorLog::add(QStringLiteral("Error: LocaleName2 problem!"));
    }
    fields += QStringLiteral("guid=") + machineId;
    return fields;
}

// ---- the check ----

void RunUpdateCheck(CheckEnvironment& env, UpdateState& st, const QString& appCaption,
                    const QString& appVersion)
{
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
    // Without a store, reads give their defaults and writes go nowhere.
    SettingsStore* store = st.store.get();
    const auto readText = [&](const QString& name) { return store ? store->readText(name) : QString(); };
    const auto readInt = [&](const QString& name, int fallback) {
        return store ? store->readInt(name, fallback) : fallback;
    };
    const auto write = [&](const QString& name, const QString& value) {
        return store && store->write(name, value);
    };

    const QString lastCheck = readText(QStringLiteral("LastUpdateCheck"));
    const int lastCount = readInt(QStringLiteral("LastUpdateCheckCount"), 0);
    write(QStringLiteral("InstalledVersion"), appVersion);
    const QString storedUrl = readText(QStringLiteral("CurrentURL"));
    if (!storedUrl.isEmpty())
        st.CurrentURL = UsableAddress(UnscrambleText(storedUrl));
    st.ShowUpdate = readInt(QStringLiteral("ShowUpdate"), 1);

    const QString today = env.todayText();
    if (st.ShowUpdate == 0 || (lastCheck == today && lastCount >= 5)) {
        st.UpdateMenuEnabled = true;
        st.CheckerDone.store(true, std::memory_order_release);
        return;
    }

    try {
        const QStringList fields = UpdateRequestFields(env, appCaption, appVersion, guid);
        const QString host = env.serviceHost();
        QString answer;
        bool answered = false;
        try {
            answer = PostForm(MakerService::updateEndpoint(QStringLiteral("https://"), host), fields, 10000);
            answered = true;
        } catch (const Failure& e) {
            ErrorLog::add(QStringLiteral("HTTPS Response:\r") + e.message());
            try {
                answer =
                    PostForm(MakerService::updateEndpoint(QStringLiteral("http://"), host), fields, 10000);
                answered = true;
                ErrorLog::clear();
            } catch (const Failure& e2) {
                ErrorLog::add(QStringLiteral("HTTP Response:\r") + e2.message());
            }
        }
        const QStringList lines = answered ? SplitAnswerLines(answer) : QStringList();
        if (answer.startsWith(QStringLiteral("ERROR")))
            ErrorLog::add(QStringLiteral("INVALIDSERVERRESPONSE"));

        if (!ErrorLog::hasError()) {
            const int count = lastCheck == today ? lastCount + 1 : 1;
            if (write(QStringLiteral("LastUpdateCheck"), today))
                write(QStringLiteral("LastUpdateCheckCount"), QString::number(count));
            if (lines.size() > 0) {
                st.CurrentVersion = ExtractTag(lines[0], QStringLiteral("version"));
                write(QStringLiteral("CurrentVersion"), st.CurrentVersion);
            }
            if (lines.size() > 1) {
                st.CurrentURL = UsableAddress(ExtractTag(lines[1], QStringLiteral("url")));
                write(QStringLiteral("CurrentURL"), ScrambleText(st.CurrentURL));
            }
            const QString important =
                lines.size() > 5 ? ExtractTag(lines[5], QStringLiteral("important")) : QString();
            st.UpdateMenuEnabled = true;
            if (!isBlank(important))
                env.showImportant(TranslateText(QStringLiteral("IMPORTANT")), ShownImportant(important));
            st.NewVersionAvailable = VersionQualifies(st.CurrentVersion, appVersion) && st.ShowUpdate == 1 &&
                                     (lastCheck != today || count < 5);
        }
    } catch (const Failure& e) {
        ErrorLog::add(QStringLiteral("Failure Error:\r") + e.message());
    } catch (const std::exception& e) {
        ErrorLog::add(QStringLiteral("Exception Error:\r") + QString::fromLocal8Bit(e.what()));
    }
    st.CheckerDone.store(true, std::memory_order_release);
}

UpdateState& UpdateCheckState()
{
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
    return QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
}

QString SystemCheckEnvironment::serviceHost()
{
    return MakerService::host();
}

QString SystemCheckEnvironment::osDescription()
{
    return DescribeOs(QSysInfo::prettyProductName(), QSysInfo::kernelVersion(),
                      QSysInfo::currentCpuArchitecture().contains(QLatin1String("64")));
}

QString SystemCheckEnvironment::localeName()
{
    const QLocale locale;
    if (locale.language() == QLocale::C || locale.territory() == QLocale::AnyTerritory)
        return QStringLiteral("xx");
    return locale.name().replace(QLatin1Char('_'), QLatin1Char('-'));
}

QString SystemCheckEnvironment::machineId()
{
    // The raw machine ID must never leave the machine.
    const QByteArray machine =
        ReadMachineId({QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")});
    return machine.isEmpty() ? QString() : AppSpecificMachineId(machine, StampreelAppId());
}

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
        if (stopRequested.load(std::memory_order_acquire))
            return;
        m_waiter = waiter;
    }
    Desktop* desktop = &m_desktop;
    QMetaObject::invokeMethod(
        qApp,
        [waiter, desktop, caption, text] {
            bool stopped = false;
            {
                std::lock_guard lock(waiter->mutex);
                stopped = waiter->stopped;
            }
            if (!stopped)
                desktop->messageBox(QApplication::activeWindow(), caption, text, Desktop::Icon::Warning,
                                    Desktop::Buttons::Ok);
            {
                std::lock_guard lock(waiter->mutex);
                waiter->closed = true;
            }
            waiter->wake.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(waiter->mutex);
    waiter->wake.wait(lock, [&] { return waiter->closed || waiter->stopped; });
}

void SystemCheckEnvironment::stop()
{
    std::lock_guard lock(m_mutex);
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
    m_thread = std::thread([this] { Execute(); });
}

TChecker::~TChecker()
{
    m_env->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void TChecker::Execute()
{
    PostFormControl::setThreadCancelFlag(&m_env->stopRequested);
    try {
        RunUpdateCheck(*m_env, m_state, m_appCaption, m_appVersion);
    } catch (...) {
        // What escapes the check ends the thread without CheckerDone; the
        // window then simply keeps waiting.
    }
    PostFormControl::setThreadCancelFlag(nullptr);
}
