/*
 * Implements SettingsStore over a QSettings INI file opened in the "Settings" group, so every key
 * below is read and written in that section. Each accessor goes through readText, readInt or
 * write. These give empty reads and failed writes for a store that has no file. The download
 * address passes through UsableAddress and then ScrambleText on the way in, and through
 * UnscrambleText and then UsableAddress on the way out.
 */
#include "settings.h"

#include "failure.h"

#include <QRegularExpression>
#include <QSettings>

namespace {

// Our own key; stored addresses from elsewhere simply do not read back.
constexpr quint16 kScrambleKey = 0xB5C3;

// The next running key depends on the scrambled byte, not the plain one, so ScrambleText and
// UnscrambleText step through the same sequence. Only the low 16 bits of the result are kept.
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

const QString kGroup = QStringLiteral("Settings");

const QString kLastUpdateCheck = QStringLiteral("LastUpdateCheck");
const QString kLastUpdateCheckCount = QStringLiteral("LastUpdateCheckCount");
const QString kInstalledVersion = QStringLiteral("InstalledVersion");
const QString kCurrentVersion = QStringLiteral("CurrentVersion");
const QString kCurrentURL = QStringLiteral("CurrentURL");
const QString kShowUpdate = QStringLiteral("ShowUpdate");
const QString kKeepTracks = QStringLiteral("KeepTracks");
const QString kQuality = QStringLiteral("Quality");
const QString kHigh = QStringLiteral("High");

} // namespace

SettingsStore::SettingsStore(const QString& iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
    if (m_settings->status() != QSettings::NoError)
        throw Failure(QStringLiteral("The settings file %1 cannot be read").arg(iniFile));
    // Entering the group here makes every key name below relative to the "Settings" section.
    m_settings->beginGroup(kGroup);
}

// Leaves m_settings null, which readText and write check before any access.
SettingsStore::SettingsStore() = default;

SettingsStore::~SettingsStore() = default;

// A temporary QSettings is built only to ask which user-scope INI path it would use; nothing is
// read or written.
QString SettingsStore::defaultFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("ZOMTRIX"),
                     QStringLiteral("Stampreel"))
        .fileName();
}

// ---- the values ----

QString SettingsStore::lastUpdateCheck() const
{
    return readText(kLastUpdateCheck);
}

bool SettingsStore::setLastUpdateCheck(const QString& dateText)
{
    return write(kLastUpdateCheck, dateText);
}

int SettingsStore::lastUpdateCheckCount() const
{
    return readInt(kLastUpdateCheckCount, 0);
}

bool SettingsStore::setLastUpdateCheckCount(int count)
{
    return write(kLastUpdateCheckCount, QString::number(count));
}

QString SettingsStore::installedVersion() const
{
    return readText(kInstalledVersion);
}

bool SettingsStore::setInstalledVersion(const QString& version)
{
    return write(kInstalledVersion, version);
}

QString SettingsStore::currentVersion() const
{
    return readText(kCurrentVersion);
}

bool SettingsStore::setCurrentVersion(const QString& version)
{
    return write(kCurrentVersion, version);
}

QString SettingsStore::currentUrl() const
{
    const QString stored = readText(kCurrentURL);
    // An empty stored value skips unscrambling; a decoded address over the length limit also reads
    // as empty.
    return stored.isEmpty() ? QString() : UsableAddress(UnscrambleText(stored));
}

bool SettingsStore::setCurrentUrl(const QString& address)
{
    // An over-long address becomes empty first, and scrambling empty text gives empty text, so the
    // key is written but blank.
    return write(kCurrentURL, ScrambleText(UsableAddress(address)));
}

int SettingsStore::showUpdate() const
{
    return readInt(kShowUpdate, 1);
}

bool SettingsStore::setShowUpdate(bool show)
{
    return write(kShowUpdate, show ? QStringLiteral("1") : QStringLiteral("0"));
}

bool SettingsStore::keepTracks() const
{
    return readInt(kKeepTracks, 0) != 0;
}

bool SettingsStore::setKeepTracks(bool keep)
{
    return write(kKeepTracks, keep ? QStringLiteral("1") : QStringLiteral("0"));
}

bool SettingsStore::highQuality() const
{
    // The match is exact and case-sensitive: "high" reads as default quality.
    return readText(kQuality) == kHigh;
}

bool SettingsStore::setHighQuality(bool high)
{
    return write(kQuality, high ? kHigh : QStringLiteral("Default"));
}

// ---- stored text ----

QString SettingsStore::readText(const QString& name) const
{
    if (!m_settings)
        return QString();
    // A value that is not text (a list, say) counts as missing.
    const QVariant v = m_settings->value(name);
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return QString();
    return v.toString();
}

int SettingsStore::readInt(const QString& name, int fallback) const
{
    // Only an optional sign followed by digits is accepted, so " 5" or "5x" gives the fallback.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = readText(name);
    if (!whole.match(text).hasMatch())
        return fallback;
    bool ok = false;
    // Too many digits for an int still fail here: "99999999999" gives the fallback.
    const int value = text.toInt(&ok);
    return ok ? value : fallback;
}

bool SettingsStore::write(const QString& name, const QString& value)
{
    if (!m_settings)
        return false;
    m_settings->setValue(name, value);
    // Syncing at once means status() reports whether this value reached the file.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

// ---- the address ----

QString UsableAddress(const QString& address)
{
    // Length counts UTF-16 units: an address of 2048 is kept, one of 2049 becomes empty.
    return address.size() > kMaxAddressLength ? QString() : address;
}

QString ScrambleText(const QString& text)
{
    // Every scramble starts from the same key, so one address always gives the same stored text.
    quint16 state = kScrambleKey;
    QString out;
    // Works on UTF-8 bytes, so the output has two hex digits per byte: a three-byte character
    // takes six.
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
        // One non-hex character anywhere discards the whole result.
        if (high < 0 || low < 0)
            return QString();
        const auto scrambled = quint8(high * 16 + low);
        // The same key byte as in ScrambleText undoes the XOR, since both sides advance the key
        // from the scrambled byte.
        bytes += char(scrambled ^ (state >> 8));
        state = nextState(state, scrambled);
    }
    return QString::fromUtf8(bytes);
}
