#pragma once

// A stand-in for the maker's feedback endpoint on 127.0.0.1: plain HTTP or
// HTTPS, recording every form it receives and answering with a set reply.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace FeedbackTest {

using Fields = QList<QPair<QString, QString>>;

struct Received {
    QString path;
    QString contentType;
    QByteArray body;
    Fields fields; // in wire order, decoded
};

// Form decoding: "+" is a space, %XX a byte, the bytes UTF-8.
inline QString decodeForm(const QByteArray& part) {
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

inline Fields parseForm(const QByteArray& body) {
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

// A test authority and a certificate for 127.0.0.1 signed by it, made with
// the openssl command in the given folder.
struct Certificates {
    QString caFile, certFile, keyFile;

    static bool run(const QString& folder, const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning("openssl %s: %s", qPrintable(args.join(' ')), p.readAll().constData());
            return false;
        }
        return true;
    }

    static Certificates make(const QString& folder) {
        const QStringList ec{
            QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        QFile ext(folder + QStringLiteral("/ext.cnf"));
        if (ext.open(QIODevice::WriteOnly))
            ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        ext.close();
        const bool ok =
            run(folder, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                            QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
                                        "-subj", "/CN=Feedback Test Authority"}) &&
            run(folder, QStringList{QStringLiteral("req")} + ec +
                            QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                        "/CN=127.0.0.1"}) &&
            run(folder,
                {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "ext.cnf"});
        if (!ok)
            return {};
        return {folder + QStringLiteral("/ca.crt"), folder + QStringLiteral("/server.crt"),
                folder + QStringLiteral("/server.key")};
    }
};

// A port on 127.0.0.1 on which nothing listens (just released).
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

class FeedbackServer {
public:
    // Plain HTTP unless certificates are given. port 0: any free port.
    explicit FeedbackServer(const Certificates* tls = nullptr, int port = 0) {
        if (tls)
            m_server = std::make_unique<httplib::SSLServer>(tls->certFile.toUtf8().constData(),
                                                            tls->keyFile.toUtf8().constData());
        else
            m_server = std::make_unique<httplib::Server>();
        m_server->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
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
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(m_delayMs);
            while (!m_stopping && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard lock(m_mutex);
            res.set_content(m_reply.toStdString(), "text/plain; charset=utf-8");
        });
        if (port == 0) {
            m_port = m_server->bind_to_any_port("127.0.0.1");
        } else if (m_server->bind_to_port("127.0.0.1", port)) {
            m_port = port;
        }
        if (m_port > 0) {
            m_thread = std::thread([this] { m_server->listen_after_bind(); });
            while (!m_server->is_running())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~FeedbackServer() {
        m_stopping = true;
        m_server->stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    void setReply(const QString& reply) {
        std::lock_guard lock(m_mutex);
        m_reply = reply;
    }
    void setDelayMs(int ms) { m_delayMs = ms; }

    QList<Received> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = -1;
    std::atomic<int> m_delayMs{0};
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    QString m_reply = QStringLiteral("OK");
    QList<Received> m_received;
};

} // namespace FeedbackTest
