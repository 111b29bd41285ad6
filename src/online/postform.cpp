/*
 * Posts URL-encoded forms through libcurl and returns the reply as text. PostForm sets up one easy
 * handle with headers, limits and two callbacks, then perform drives it through a multi handle in
 * steps of at most 100 ms. Between steps it checks the process-wide abort flag, the calling
 * thread's cancel flag and its own deadline. onWrite and onHeader fill a Transfer with the capped
 * body and the Content-Type, and DecodeReplyBody turns them into text. PostSecureThenPlain calls
 * PostForm once over https and, after a Failure, once over http.
 */
#include "postform.h"

#include "platform/failure.h"

#include <QMutex>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

// Set by abortAll and never cleared, so every post from then on fails at once as well.
std::atomic<bool> g_abortAll{false};

// setCaBundle and caBundle both take this mutex, so a post reads a whole path even while another
// thread sets one.
QMutex g_caMutex;
QByteArray g_caBundle;

// Returns a copy taken under the lock, so the path a transfer uses stays unchanged even if
// setCaBundle runs during it.
QByteArray caBundle()
{
    QMutexLocker lock(&g_caMutex);
    return g_caBundle;
}

// call_once runs the libcurl global init once per process, even when the first posts start on
// several threads together.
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

// Works on UTF-8 bytes. For example, "a b=é" becomes "a+b%3D%C3%A9": the space becomes "+", "="
// becomes %3D, and é is the two bytes C3 A9.
void encodeInto(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text.toUtf8()) {
        if (keptAsIs(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            // The cast matters because char may be signed: without it, 0xC3 would be negative, and
            // b >> 4 would not give the index 12 ('C').
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
}

using SteadyClock = std::chrono::steady_clock;

// Filled by the callbacks during one post. tooLarge tells PostForm that onWrite stopped the
// transfer.
struct Transfer {
    QByteArray body;
    QByteArray contentType;
    bool tooLarge = false;
};

// Each thread sees only the flag it set. The pointer is not owned here.
thread_local const std::atomic<bool>* t_cancelFlag = nullptr;

bool cancelled()
{
    return g_abortAll.load(std::memory_order_acquire) ||
           (t_cancelFlag && t_cancelFlag->load(std::memory_order_acquire));
}

// Checks the size before appending. For example, with 1,048,000 bytes held and a 1,000-byte chunk,
// 1,049,000 > 1,048,576, so it returns 0, which libcurl treats as a write error. A body of exactly
// kMaxReplyBytes is accepted.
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

// The test is case-insensitive. mid(13) skips the 13 characters of "content-type:", and trimmed
// drops the CRLF. A later Content-Type line replaces an earlier one.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const QByteArray line(data, qsizetype(size * count));
    if (line.toLower().startsWith("content-type:"))
        t->contentType = line.mid(13).trimmed();
    return size * count;
}

// These deleters let unique_ptr free the libcurl handles on every exit, including a throw.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

// For example, a Content-Type of text/html; charset="ISO-8859-1" yields ISO-8859-1. The last
// charset parameter wins, and its case is kept from the original text.
QString DecodeReplyBody(const QByteArray& body, const QByteArray& contentType)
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

// For example, with the lines "a=1", "=x", "b", "k=v=w": the secure rules give "a=1&k=v%3Dw". The
// plain rules give "a=1&=x&b&k=v%3Dw". Only the first "=" splits a line.
QByteArray EncodeFormFields(const QStringList& fields, bool secureRules)
{
    QByteArray out;
    bool first = true;
    for (const QString& line : fields) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (secureRules && eq <= 0)
            continue;
        // first is cleared only after the skip test, so a dropped line leaves no stray "&".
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
void abortAll()
{
    g_abortAll.store(true, std::memory_order_release);
}

void setThreadCancelFlag(const std::atomic<bool>* flag)
{
    t_cancelFlag = flag;
}

// Stored in the local 8-bit encoding, because libcurl takes the file name as a char string.
void setCaBundle(const QString& path)
{
    QMutexLocker lock(&g_caMutex);
    g_caBundle = path.toLocal8Bit();
}
} // namespace PostFormControl

namespace {

// Runs the transfer in small steps so that a cancellation is seen within a
// tenth of a second. The whole call, connect and reply together, ends when its
// time is up: a server that sends a byte now and then must not hold the caller
// beyond it. Returns the transfer's result.
CURLcode perform(CURL* c, int timeoutMs, QString& ownMessage)
{
    // The deadline uses the steady clock, so a change of wall-clock time does not shorten or
    // stretch it.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi)
        throw Failure(QStringLiteral("Could not create the HTTP client"));
    // Detach is declared after multi, so it is destroyed first. This takes the caller's easy
    // handle out of the multi handle on every return or throw, before curl_multi_cleanup runs.
    curl_multi_add_handle(multi.get(), c);
    struct Detach {
        CURLM* m;
        CURL* c;
        ~Detach() { curl_multi_remove_handle(m, c); }
    } detach{multi.get(), c};

    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK)
            throw Failure(QString::fromUtf8(curl_multi_strerror(mc)));
        if (running == 0)
            break;
        // Checked only while the transfer still runs. A transfer that has just finished is
        // reported as finished.
        if (cancelled()) {
            ownMessage = QStringLiteral("The request was cancelled");
            return CURLE_ABORTED_BY_CALLBACK;
        }
        const auto now = SteadyClock::now();
        if (now >= deadline) {
            ownMessage = QStringLiteral("Operation timed out after %1 milliseconds").arg(timeoutMs);
            return CURLE_OPERATION_TIMEDOUT;
        }
        // For example, 250 ms left waits 100 ms. 0.4 ms left truncates to 0 and is clamped to 1,
        // so the poll still waits instead of returning at once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        curl_multi_poll(multi.get(), nullptr, 0, int(std::clamp<std::int64_t>(left, 1, 100)), nullptr);
    }
    int left = 0;
    // The result of c comes from its DONE message. If there is none, the transfer counts as
    // successful.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c)
            return msg->data.result;
    return CURLE_OK;
}

} // namespace

QString PostForm(const QString& address, const QStringList& fields, int timeoutMs)
{
    globalInit();
    // The scheme test is case-insensitive. It picks the encoding rules, the headers and whether an
    // HTTP error status fails the post.
    const bool secure = address.toLower().startsWith(QStringLiteral("https://"));
    if (cancelled())
        throw Failure(QStringLiteral("The request was cancelled"));

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw Failure(QStringLiteral("Could not create the HTTP client"));

    // body and errorBuffer must stay alive until perform returns, because CURLOPT_POSTFIELDS and
    // CURLOPT_ERRORBUFFER keep pointers rather than copies.
    const QByteArray url = address.toUtf8();
    const QByteArray body = EncodeFormFields(fields, secure);
    const QByteArray ca = caBundle();
    Transfer transfer;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // curl_slist_append returns the list's head, which may be the same pointer as before. Calling
    // release before reset stops unique_ptr from freeing that same list. On a null return, the old
    // list stays owned by headers.
    auto addHeader = [&](const char* h) {
        curl_slist* grown = curl_slist_append(headers.get(), h);
        if (!grown)
            throw Failure(QStringLiteral("Out of memory"));
        headers.release();
        headers.reset(grown);
    };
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
    // Redirects are not followed. A 3xx reply returns its own body.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Tells libcurl not to use signals, which matters because posts may run on threads other than
    // the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A cancelled post must not wait for a slow name lookup to finish.
    curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
    // This covers only the connect phase. perform's deadline bounds the whole call.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
    // This rejects a reply whose announced length is too large. onWrite catches a reply that sends
    // no length.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(PostFormControl::kMaxReplyBytes));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    // Only over plain HTTP does a status of 400 or above throw. Over https, an error page's body
    // is returned.
    if (!secure)
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // An empty path leaves libcurl's default certificate store in use.
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());

    QString ownMessage;
    const CURLcode rc = perform(c, timeoutMs, ownMessage);
    if (rc != CURLE_OK) {
        QString message;
        // The size message comes first, because a stop by onWrite would otherwise show only as a
        // write error. Next come cancel or time-out, then libcurl's detailed message, then the
        // generic text.
        if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
            message =
                QStringLiteral("The reply is larger than %1 bytes").arg(PostFormControl::kMaxReplyBytes);
        else if (!ownMessage.isEmpty())
            message = ownMessage;
        else if (errorBuffer[0] != '\0')
            message = QString::fromUtf8(errorBuffer).trimmed();
        else
            message = QString::fromUtf8(curl_easy_strerror(rc));
        throw Failure(message);
    }
    return DecodeReplyBody(transfer.body, transfer.contentType);
}

SecureThenPlainReply
PostSecureThenPlain(const std::function<QString(const QString& scheme)>& endpoint, const QStringList& fields,
                    int timeoutMs,
                    const std::function<void(const QString& scheme, const QString& message)>& onFailure)
{
    SecureThenPlainReply reply;
    for (const QString& scheme : {QStringLiteral("https://"), QStringLiteral("http://")}) {
        try {
            reply.body = PostForm(endpoint(scheme), fields, timeoutMs);
            reply.answered = true;
            // overPlain is true only when the http attempt answered after the https attempt
            // failed.
            reply.overPlain = scheme == QStringLiteral("http://");
            return reply;
        } catch (const Failure& e) {
            // Any failure of the secure post, be it connection, time-out or
            // certificate, earns the one plain attempt.
            if (onFailure)
                onFailure(scheme, e.message());
        }
    }
    // Reached only when both attempts failed: answered stays false and body stays empty.
    return reply;
}
