// A raw HTTP client for the server tests: sends exact bytes (in pieces when asked) from a thread
// of its own while the test's main thread runs its event loop (the server builds some pages on
// the main thread), and reads the answer to the end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/strsearch.h"
#include "support/test_support.h"

namespace tw::web::test {

struct THttpReply {
    std::string Raw;
    int Status = 0;
    std::map<std::string, std::string> Headers;  // names lower-cased
    std::string Body;
    bool Has(const std::string& Name) const { return Headers.count(Name) > 0; }
    std::string Get(const std::string& Name) const {
        auto It = Headers.find(Name);
        return It == Headers.end() ? std::string() : It->second;
    }
};

inline THttpReply ParseReply(std::string Raw) {
    THttpReply R;
    R.Raw = std::move(Raw);
    const std::size_t End = R.Raw.find("\r\n\r\n");
    const std::string Head = R.Raw.substr(0, End);
    if (End != std::string::npos) R.Body = R.Raw.substr(End + 4);
    if (Head.size() > 12) R.Status = std::atoi(Head.c_str() + 9);
    std::size_t From = Head.find("\r\n");
    while (From != std::string::npos) {
        From += 2;
        const std::size_t E = Head.find("\r\n", From);
        const std::string Line = Head.substr(From, E == std::string::npos ? std::string::npos : E - From);
        const std::size_t Colon = Line.find(':');
        if (Colon != std::string::npos)
            R.Headers[LowerAscii(Line.substr(0, Colon))] = std::string(TrimBlanks(Line.substr(Colon + 1)));
        From = E;
    }
    return R;
}

// Sends Raw to the server on loopback (IPv6 ::1 with V6) in pieces cut at Cuts, pausing a little
// between them, and answers everything the server sent until it closed.
inline std::string ExchangeRaw(int Port, const std::string& Raw, std::vector<std::size_t> Cuts = {},
                               bool V6 = false) {
    std::string Answer;
    std::atomic<bool> Done{false};
    std::thread Client([&] {
        const int S = ::socket(V6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        bool Ok = false;
        if (V6) {
            sockaddr_in6 A{};
            A.sin6_family = AF_INET6;
            A.sin6_port = htons(std::uint16_t(Port));
            A.sin6_addr = in6addr_loopback;
            Ok = ::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
        } else {
            sockaddr_in A{};
            A.sin_family = AF_INET;
            A.sin_port = htons(std::uint16_t(Port));
            A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            Ok = ::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
        }
        if (Ok) {
            Cuts.push_back(Raw.size());
            std::size_t From = 0;
            for (std::size_t Cut : Cuts) {
                if (Cut > From) ::send(S, Raw.data() + From, Cut - From, MSG_NOSIGNAL);
                From = Cut;
                if (Cut < Raw.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::shutdown(S, SHUT_WR);  // all is sent: a head that did not end stays unanswered
            char Buf[65536];
            for (;;) {
                const ssize_t N = ::recv(S, Buf, sizeof Buf, 0);
                if (N <= 0) break;
                Answer.append(Buf, std::size_t(N));
            }
        }
        ::close(S);
        Done = true;
    });
    twtest::PumpUntil([&] { return Done.load(); }, 60000);
    Client.join();
    return Answer;
}

inline THttpReply Exchange(int Port, const std::string& Raw, std::vector<std::size_t> Cuts = {}) {
    return ParseReply(ExchangeRaw(Port, Raw, std::move(Cuts)));
}

// A GET (or another method) with the given Host and extra header lines.
inline THttpReply Request(int Port, const std::string& Method, const std::string& Target,
                          const std::string& Host, const std::string& Lines = {},
                          const std::string& Body = {}) {
    std::string Raw = Method + " " + Target + " HTTP/1.1\r\nHost: " + Host + "\r\n" + Lines;
    if (!Body.empty() || Method == "POST") Raw += "Content-Length: " + std::to_string(Body.size()) + "\r\n";
    Raw += "\r\n" + Body;
    return Exchange(Port, Raw);
}

}  // namespace tw::web::test
