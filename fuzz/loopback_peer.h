// Shared set-up of the fuzz targets that drive a whole client against a loopback peer: the
// application object the client's message loop needs, one listening socket on 127.0.0.1 that
// every input's connection reaches, one turn of the event loop, and the input's reply cut into
// the pieces the peer sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzzpeer {

struct Listener {
    int fd = -1;
    int port = 0;
};

// Makes the application object (named `name`) and the listening socket; aborts when no port can
// be had, since no input could then be run.
inline Listener SetUpLoopbackPeer(const char* name) {
    static int argc = 1;
    static std::string program = name;
    static char* argv[] = {program.data(), nullptr};
    static QCoreApplication app(argc, argv);
    Listener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.fd, 16) != 0) {
        std::abort();
    }
    socklen_t len = sizeof a;
    ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
    l.port = ntohs(a.sin_port);
    return l;
}

inline void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// The pieces the reply is sent in: `step` bytes each, or with a step of 0 cut at every
// "\x00\xff" pair (which is dropped).
inline std::vector<std::string> Pieces(const std::string& reply, unsigned step) {
    std::vector<std::string> out;
    if (step == 0) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t cut = reply.find(std::string("\x00\xff", 2), from);
            if (cut == std::string::npos) break;
            out.push_back(reply.substr(from, cut - from));
            from = cut + 2;
        }
        out.push_back(reply.substr(from));
        return out;
    }
    for (std::size_t i = 0; i < reply.size(); i += step) out.push_back(reply.substr(i, step));
    return out;
}

}  // namespace fuzzpeer
