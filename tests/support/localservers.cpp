#include "localservers.h"

#include "platform/failure.h"

#include <QDir>
#include <QProcess>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Testing {

namespace {

void runOpenssl(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // A timeout after 60 s, a crash and a nonzero exit all throw, and the merged output goes into
    // the message.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw Failure(QStringLiteral("openssl %1 failed: %2")
                          .arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll())));
}

void makeAuthority(const QString& folder, const QString& name)
{
    // -nodes leaves the key unencrypted, so it loads without a passphrase; the critical CA and
    // keyCertSign extensions let this certificate sign others.
    runOpenssl(folder, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                        name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".pem"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=Test authority ") + name, QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

int boundPort(int fd)
{
    sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The port the kernel chose when bound to port 0, turned from network byte order.
    return ntohs(addr.sin_port);
}

int listeningSocket(int backlog)
{
    // SOCK_CLOEXEC keeps the socket out of programs the test starts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // A backlog of 0 skips listen, so the socket is only bound; when socket() fails,
    // short-circuiting skips bind.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (backlog > 0 && ::listen(fd, backlog) != 0))
        throw Failure(QStringLiteral("Could not open a test socket"));
    return fd;
}

} // namespace

Certificates makeCertificates(const QString& folder)
{
    makeAuthority(folder, QStringLiteral("ca"));
    makeAuthority(folder, QStringLiteral("stranger"));
    runOpenssl(folder, {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
                        QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=127.0.0.1")});
    QFile ext(QDir(folder).filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly))
        throw Failure(QStringLiteral("Could not write server.ext"));
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
              "extendedKeyUsage=serverAuth\n");
    ext.close();
    // -CAcreateserial writes a serial-number file for "ca" into the same folder.
    runOpenssl(folder, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                        QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
    const QDir dir(folder);
    // In the order of Certificates' fields: authority, server certificate, server key, stranger.
    return {dir.filePath(QStringLiteral("ca.pem")), dir.filePath(QStringLiteral("server.pem")),
            dir.filePath(QStringLiteral("server.key")), dir.filePath(QStringLiteral("stranger.pem"))};
}

RunningServer::RunningServer(std::unique_ptr<httplib::Server> server, int port) : m_server(std::move(server))
{
    if (!m_server->is_valid())
        throw Failure(QStringLiteral("The test server could not be set up"));
    // The chosen port comes back from the bind; a fixed port that cannot be bound becomes -1, so
    // both cases fail the check below.
    if (port == 0)
        m_port = m_server->bind_to_any_port("127.0.0.1");
    else
        m_port = m_server->bind_to_port("127.0.0.1", port) ? port : -1;
    if (m_port <= 0)
        throw Failure(QStringLiteral("The test server could not bind"));
    // listen_after_bind blocks on that thread; polling every 5 ms until is_running means the
    // constructor returns only once requests can be served.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        QThread::msleep(5);
}

RunningServer::~RunningServer()
{
    // stop must come first: it makes listen_after_bind return, without which join would wait
    // forever.
    m_server->stop();
    m_thread.join();
}

QString RunningServer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

// m_fd is declared before m_port, so it is set first. The kernel queues up to 16 connections that
// are never accepted: clients connect, then hear nothing.
SilentServer::SilentServer() : m_fd(listeningSocket(16)), m_port(boundPort(m_fd)) {}

SilentServer::~SilentServer()
{
    ::close(m_fd);
}

int closedPort()
{
    // Bound without listening, then closed, so a connection to the port shortly after is refused.
    const int fd = listeningSocket(0);
    const int port = boundPort(fd);
    ::close(fd);
    return port;
}

} // namespace Testing
