#pragma once

// Real HTTP and HTTPS servers on 127.0.0.1 for tests, with certificates the
// test makes itself.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <QString>
#include <memory>
#include <thread>

namespace Testing {

// A certificate authority and a server certificate for 127.0.0.1 signed by
// it, plus a second authority that signed nothing we serve.
struct Certificates {
    QString caFile;
    QString certFile;
    QString keyFile;
    QString strangerCaFile;
};

// Makes the files in the folder with the openssl command; throws Failure
// when that does not work.
Certificates makeCertificates(const QString& folder);

// Runs a server on its own thread on 127.0.0.1 until destroyed: on the given
// port, or on a free one when it is 0. Throws Failure when it cannot listen.
class RunningServer {
public:
    explicit RunningServer(std::unique_ptr<httplib::Server> server, int port = 0);
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    int port() const { return m_port; }
    QString hostAndPort() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

// A listening socket on 127.0.0.1 that takes connections and never answers.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port of 127.0.0.1 on which nothing listens (a moment ago).
int closedPort();

} // namespace Testing
