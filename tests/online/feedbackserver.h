#pragma once

// A stand-in for the maker's feedback endpoint on 127.0.0.1: plain HTTP or
// HTTPS, recording every form it receives and answering with a set reply.

#include "platform/failure.h"
#include "support/localservers.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace FeedbackTest {

using Fields = QList<QPair<QString, QString>>;

struct Received {
    QString path;
    QString contentType;
    QByteArray body;
    Fields fields; // in wire order, decoded
};

// Form decoding: "+" is a space, %XX a byte, the bytes UTF-8.
inline QString decodeForm(const QByteArray& part)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < part.size()) {
            bytes += char(QByteArray::fromHex(part.mid(i + 1, 2)).at(0));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return QString::fromUtf8(bytes);
}

// The fields as they came, in their order (the server's own parsing keeps
// only a map).
inline Fields parseForm(const QByteArray& body)
{
    Fields fields;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            fields.append({decodeForm(pair), QString()});
        else
            fields.append({decodeForm(pair.left(eq)), decodeForm(pair.mid(eq + 1))});
    }
    return fields;
}

class FeedbackServer {
public:
    // Plain HTTP unless certificates are given. port 0: any free port. When
    // the port cannot be taken, ok() is false.
    explicit FeedbackServer(const Testing::Certificates* tls = nullptr, int port = 0)
    {
        std::unique_ptr<httplib::Server> server;
        if (tls)
            server = std::make_unique<httplib::SSLServer>(tls->certFile.toUtf8().constData(),
                                                          tls->keyFile.toUtf8().constData());
        else
            server = std::make_unique<httplib::Server>();
        server->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Received r;
            r.path = QString::fromStdString(req.path);
            r.contentType = QString::fromStdString(req.get_header_value("Content-Type"));
            r.body = QByteArray::fromStdString(req.body);
            r.fields = parseForm(r.body);
            {
                std::lock_guard lock(m_mutex);
                m_received.append(r);
            }
            // Holds the answer back, in small steps so that stopping stays quick.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_delayMs);
            while (!m_stopping && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard lock(m_mutex);
            res.set_content(m_reply.toStdString(), "text/plain; charset=utf-8");
        });
        try {
            m_running = std::make_unique<Testing::RunningServer>(std::move(server), port);
        } catch (const Failure&) {
            m_running.reset();
        }
    }

    ~FeedbackServer()
    {
        m_stopping = true;
        m_running.reset(); // stops the server before the handler's state goes
    }

    bool ok() const { return m_running != nullptr; }
    int port() const { return m_running ? m_running->port() : -1; }
    QString host() const { return m_running ? m_running->hostAndPort() : QString(); }

    void setReply(const QString& reply)
    {
        std::lock_guard lock(m_mutex);
        m_reply = reply;
    }
    void setDelayMs(int ms) { m_delayMs = ms; }

    QList<Received> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    std::atomic<int> m_delayMs{0};
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    QString m_reply = QStringLiteral("OK");
    QList<Received> m_received;
    std::unique_ptr<Testing::RunningServer> m_running;
};

} // namespace FeedbackTest
