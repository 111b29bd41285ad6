#include "postform.h"

#include "platform/failure.h"

#include <QMutex>
#include <QStringDecoder>
#include <atomic>
#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

std::atomic<bool> g_abortAll{false};

QMutex g_caMutex;
QByteArray g_caBundle;

QByteArray caBundle()
{
    QMutexLocker lock(&g_caMutex);
    return g_caBundle;
}

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool keptAsIs(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '*';
}

void encodeInto(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text.toUtf8()) {
        if (keptAsIs(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
}

struct Transfer {
    QByteArray body;
    QByteArray contentType;
    bool tooLarge = false;
    bool idleTimedOut = false;
    long timeoutMs = 0;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastDown = 0, lastUp = 0;
};

size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->body.size() + qint64(n) > PostFormControl::kMaxReplyBytes) {
        t->tooLarge = true;
        return 0; // makes the transfer fail
    }
    t->body.append(data, qsizetype(n));
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const QByteArray line(data, qsizetype(size * count));
    if (line.toLower().startsWith("content-type:"))
        t->contentType = line.mid(13).trimmed();
    return size * count;
}

// Ends a transfer that has gone quiet for longer than the time-out, and every
// transfer once the program asks all posts to stop.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    if (g_abortAll.load(std::memory_order_acquire))
        return 1;
    auto* t = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (dlnow != t->lastDown || ulnow != t->lastUp) {
        t->lastDown = dlnow;
        t->lastUp = ulnow;
        t->lastActivity = now;
        return 0;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->lastActivity);
    if (idle.count() > t->timeoutMs) {
        t->idleTimedOut = true;
        return 1;
    }
    return 0;
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    QByteArray charset;
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset="))
            charset = p.mid(8).trimmed().replace('"', "");
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

QByteArray EncodeFormFields(const QStringList& fields, bool secureRules)
{
    QByteArray out;
    bool first = true;
    for (const QString& line : fields) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (secureRules && eq <= 0)
            continue;
        if (!first)
            out += '&';
        first = false;
        if (eq < 0) {
            encodeInto(out, line);
        } else {
            encodeInto(out, line.left(eq));
            out += '=';
            encodeInto(out, line.mid(eq + 1));
        }
    }
    return out;
}

namespace PostFormControl {
void abortAll() { g_abortAll.store(true, std::memory_order_release); }

void setCaBundle(const QString& path)
{
    QMutexLocker lock(&g_caMutex);
    g_caBundle = path.toLocal8Bit();
}
} // namespace PostFormControl

QString PostForm(const QString& address, const QStringList& fields, int timeoutMs)
{
    globalInit();
    const bool secure = address.toLower().startsWith(QStringLiteral("https://"));
    if (g_abortAll.load(std::memory_order_acquire))
        throw Failure(QStringLiteral("The request was cancelled"));

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw Failure(QStringLiteral("Could not create the HTTP client"));

    const QByteArray url = address.toUtf8();
    const QByteArray body = EncodeFormFields(fields, secure);
    const QByteArray ca = caBundle();
    Transfer transfer;
    transfer.timeoutMs = timeoutMs;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&](const char* h) { headers.reset(curl_slist_append(headers.release(), h)); };
    if (secure) {
        addHeader("Content-Type: application/x-www-form-urlencoded; charset=utf-8");
        addHeader("Connection: close");
    } else {
        addHeader("Content-Type: application/x-www-form-urlencoded");
    }
    addHeader("Expect:"); // no 100-continue round trip for a small form

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Stampreel");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    if (!secure)
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        QString message;
        if (transfer.tooLarge)
            message = QStringLiteral("The reply is larger than %1 bytes").arg(PostFormControl::kMaxReplyBytes);
        else if (transfer.idleTimedOut)
            message = QStringLiteral("Operation timed out after %1 milliseconds without a reply").arg(timeoutMs);
        else if (g_abortAll.load(std::memory_order_acquire))
            message = QStringLiteral("The request was cancelled");
        else if (errorBuffer[0] != '\0')
            message = QString::fromUtf8(errorBuffer).trimmed();
        else
            message = QString::fromUtf8(curl_easy_strerror(rc));
        throw Failure(message);
    }
    return decodeBody(transfer.body, transfer.contentType);
}
