#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

// Posts form fields ("name=value" lines, in wire order) to an address and
// returns the reply body. "https://" in any capitalisation takes the secure
// transport; everything else goes over plain HTTP. The one time-out, in
// milliseconds, bounds the whole call: connecting, sending and the reply
// however slowly it arrives.
// Throws Failure with the client's message when the request cannot be
// completed; plain HTTP also throws on an error status (4xx, 5xx).
QString PostForm(const QString& address, const QStringList& fields, int timeoutMs);

// The maker's endpoints are asked over HTTPS and, when that fails, once more
// over plain HTTP.
struct SecureThenPlainReply {
    bool answered = false;  // one of the two posts completed
    bool overPlain = false; // the plain one, after the secure one failed
    QString body;           // its reply; empty when neither completed
};

// Posts the fields to endpoint("https://") and, when that throws Failure,
// once more to endpoint("http://"). Each failed attempt is reported to
// onFailure (its scheme, the failure's message) as it happens; neither
// failure is thrown.
SecureThenPlainReply
PostSecureThenPlain(const std::function<QString(const QString& scheme)>& endpoint, const QStringList& fields,
                    int timeoutMs,
                    const std::function<void(const QString& scheme, const QString& message)>& onFailure = {});

// A reply body as text: in the charset its Content-Type names, when Qt knows
// that charset, else as UTF-8 (invalid bytes read as U+FFFD).
QString DecodeReplyBody(const QByteArray& body, const QByteArray& contentType);

namespace PostFormControl {
// The largest reply body accepted; a larger one fails the post.
inline constexpr qint64 kMaxReplyBytes = 1 << 20;

// Aborts every post under way and every later one, at once: used when the
// program ends so that nothing waits for a time-out.
void abortAll();

// Posts made on the calling thread from now on end at once when the flag
// becomes true (nullptr: none). The flag must outlive those posts.
void setThreadCancelFlag(const std::atomic<bool>* flag);

// Certificates are checked against the system's store, or against this file
// of trusted certificates when one is set (tests use their own authority).
void setCaBundle(const QString& path);
} // namespace PostFormControl

// The form encoding of the fields: UTF-8 bytes, space as "+", letters, digits
// and "-._*" kept, every other byte as %XX. secureRules drops lines without
// "=" or with an empty name; otherwise such a line is sent encoded whole.
QByteArray EncodeFormFields(const QStringList& fields, bool secureRules);
