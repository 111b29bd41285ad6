// A local stand-in for the maker's web service: answers the update check and
// the feedback form as the real service does, and prints every field it
// receives. Plain HTTP always; HTTPS too when given a certificate and key.
//
//   stampreel-service [--port N] [--version 2.3] [--url ADDRESS]
//                     [--url-length N] [--important TEXT]
//                     [--important-file FILE] [--refuse]
//                     [--feedback-answer TEXT] [--hold-ms N] [--trickle-ms N]
//                     [--cert FILE --key FILE [--https-port N]]
//
// A port of 0, or no --https-port, takes any free port; the first lines of the
// output say which ports are listening. For trying the program against a
// service that misbehaves:
//   --url-length N     pads the download address with "a" to N characters
//   --important-file   the important text, taken from a file as it is (it may
//                      be far longer than a command line allows)
//   --trickle-ms N     sends every answer one byte each N ms, padded with
//                      blanks at its end to at least 40 bytes
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Options {
    int port = 8080;
    int httpsPort = 0;
    std::string cert, key;
    std::string version = "2.3";
    std::string url = "http://127.0.0.1/download/stampreel-setup.zip";
    std::string important;
    std::string feedbackAnswer = "OK";
    bool refuse = false;
    int holdMs = 0;
    int trickleMs = 0;
    int urlLength = 0;
};

std::mutex g_print;
std::atomic<bool> g_stopping{false};

void usage()
{
    std::cerr << "usage: stampreel-service [--port N] [--version TEXT] [--url ADDRESS] "
                 "[--url-length N]\n"
                 "                         [--important TEXT] [--important-file FILE] [--refuse]\n"
                 "                         [--feedback-answer TEXT] [--hold-ms N] [--trickle-ms N]\n"
                 "                         [--cert FILE --key FILE [--https-port N]]\n";
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--refuse") {
            o.refuse = true;
            continue;
        }
        if (a == "--help" || !(v = next()))
            return false;
        if (a == "--port")
            o.port = std::atoi(v);
        else if (a == "--https-port")
            o.httpsPort = std::atoi(v);
        else if (a == "--cert")
            o.cert = v;
        else if (a == "--key")
            o.key = v;
        else if (a == "--version")
            o.version = v;
        else if (a == "--url")
            o.url = v;
        else if (a == "--url-length")
            o.urlLength = std::atoi(v);
        else if (a == "--important")
            o.important = v;
        else if (a == "--important-file") {
            std::ifstream in(v, std::ios::binary);
            if (!in)
                return false;
            o.important.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (a == "--feedback-answer")
            o.feedbackAnswer = v;
        else if (a == "--hold-ms")
            o.holdMs = std::atoi(v);
        else if (a == "--trickle-ms")
            o.trickleMs = std::atoi(v);
        else
            return false;
    }
    if (o.urlLength > 0 && size_t(o.urlLength) > o.url.size())
        o.url.resize(size_t(o.urlLength), 'a');
    return true;
}

// One line per field, in the order they came, so a tester sees exactly what
// the program sent.
void print(const char* scheme, const httplib::Request& req)
{
    std::lock_guard lock(g_print);
    std::printf("%s %s from %s\n", scheme, req.path.c_str(), req.remote_addr.c_str());
    std::string body = req.body;
    size_t start = 0;
    while (start <= body.size()) {
        const size_t end = body.find('&', start);
        const std::string field =
            body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t eq = field.find('=');
        const std::string name = httplib::detail::decode_url(field.substr(0, eq), true);
        const std::string value =
            eq == std::string::npos ? "" : httplib::detail::decode_url(field.substr(eq + 1), true);
        std::printf("  %s = %s\n", name.c_str(), value.c_str());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::fflush(stdout);
}

void hold(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The answer at once, or byte by byte when trickling.
void answer(httplib::Response& res, const Options& o, std::string body)
{
    if (o.trickleMs <= 0) {
        res.set_content(body, "text/plain; charset=utf-8");
        return;
    }
    if (body.size() < 40)
        body.resize(40, ' ');
    const auto shared = std::make_shared<const std::string>(std::move(body));
    const int pause = o.trickleMs;
    res.set_content_provider(shared->size(), "text/plain; charset=utf-8",
                             [shared, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                 hold(pause);
                                 return !g_stopping && sink.write(shared->data() + offset, 1);
                             });
}

void serve(httplib::Server& server, const Options& o, const char* scheme)
{
    server.Post("/php/check2.php", [&o, scheme](const httplib::Request& req, httplib::Response& res) {
        print(scheme, req);
        hold(o.holdMs);
        if (o.refuse) {
            answer(res, o, "ERROR: refused by the stand-in service\r\n");
            return;
        }
        answer(res, o,
               "<version>" + o.version + "</version>\r\n<url>" + o.url + "</url>\r\n\r\n\r\n\r\n<important>" +
                   o.important + "</important>\r\n");
    });
    server.Post("/php/feedback.php", [&o, scheme](const httplib::Request& req, httplib::Response& res) {
        print(scheme, req);
        hold(o.holdMs);
        answer(res, o, o.feedbackAnswer + "\r\n");
    });
}

httplib::Server* g_servers[2] = {nullptr, nullptr};

void onSignal(int)
{
    g_stopping = true;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    httplib::Server http;
    serve(http, o, "http");
    const int port = o.port == 0 ? http.bind_to_any_port("127.0.0.1")
                                 : (http.bind_to_port("127.0.0.1", o.port) ? o.port : -1);
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", o.port);
        return 1;
    }
    g_servers[0] = &http;
    std::unique_ptr<httplib::SSLServer> https;
    int securePort = 0;
    if (o.httpsPort > 0 || !o.cert.empty()) {
        https = std::make_unique<httplib::SSLServer>(o.cert.c_str(), o.key.c_str());
        if (!https->is_valid()) {
            std::fprintf(stderr, "cannot use the certificate %s and key %s\n", o.cert.c_str(), o.key.c_str());
            return 1;
        }
        serve(*https, o, "https");
        // Without a port of its own the secure side takes any free one and
        // says which below.
        securePort = o.httpsPort == 0 ? https->bind_to_any_port("127.0.0.1")
                                      : (https->bind_to_port("127.0.0.1", o.httpsPort) ? o.httpsPort : -1);
        if (securePort <= 0) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", o.httpsPort);
            return 1;
        }
        g_servers[1] = https.get();
    }
    std::printf("listening on http://127.0.0.1:%d\n", port);
    if (securePort > 0)
        std::printf("listening on https://127.0.0.1:%d\n", securePort);
    std::fflush(stdout);

    std::thread plain([&] { http.listen_after_bind(); });
    std::thread secure;
    if (https)
        secure = std::thread([&] { https->listen_after_bind(); });
    while (!g_stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    http.stop();
    if (https)
        https->stop();
    plain.join();
    if (secure.joinable())
        secure.join();
    return 0;
}
