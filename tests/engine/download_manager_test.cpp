// Hand-off to aria2 over its JSON-RPC interface on loopback: the manager is started when none
// answers, handed-off files arrive from a local server with their referrer and credentials (in
// aria2's own fields), quick hand-offs are sent in call order, and a missing manager ends the
// thread so that a later hand-off starts a new one.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/download_manager.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "store/engine_globals.h"
#include "support/test_support.h"

namespace h25test {
namespace {

using namespace tw;

std::string Internal(const std::filesystem::path& P) {
    std::string S = P.string();
    for (char& C : S)
        if (C == '/') C = '\\';
    return S;
}

int FreePort() {
    const int S = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
    socklen_t L = sizeof A;
    ::getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
    ::close(S);
    return ntohs(A.sin_port);
}

// A small HTTP server on loopback: answers every GET with a body naming its path and keeps the
// request heads.
class TinyServer {
public:
    TinyServer() {
        Listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int One = 1;
        ::setsockopt(Listen_, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Listen_, reinterpret_cast<sockaddr*>(&A), sizeof A);
        socklen_t L = sizeof A;
        ::getsockname(Listen_, reinterpret_cast<sockaddr*>(&A), &L);
        Port = ntohs(A.sin_port);
        ::listen(Listen_, 16);
        Thread_ = std::thread([this] { Run(); });
    }
    ~TinyServer() {
        Stop_ = true;
        ::shutdown(Listen_, SHUT_RDWR);
        ::close(Listen_);
        Thread_.join();
    }
    std::vector<std::string> Heads() {
        std::lock_guard<std::mutex> G(M_);
        return Heads_;
    }
    int Port = 0;

private:
    void Run() {
        while (!Stop_) {
            const int C = ::accept(Listen_, nullptr, nullptr);
            if (C < 0) return;
            timeval Tv{5, 0};
            ::setsockopt(C, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
            std::string Head;
            char Buf[4096];
            while (Head.find("\r\n\r\n") == std::string::npos && Head.size() < 65536) {
                const ssize_t N = ::recv(C, Buf, sizeof Buf, 0);
                if (N <= 0) break;
                Head.append(Buf, std::size_t(N));
            }
            {
                std::lock_guard<std::mutex> G(M_);
                Heads_.push_back(Head);
            }
            const std::size_t Sp = Head.find(' ');
            const std::string Path =
                Sp == std::string::npos ? "" : Head.substr(Sp + 1, Head.find(' ', Sp + 1) - Sp - 1);
            const std::string Body = "body of " + Path;
            const std::string Reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                      std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
            ::send(C, Reply.data(), Reply.size(), MSG_NOSIGNAL);
            ::close(C);
        }
    }
    int Listen_ = -1;
    std::atomic<bool> Stop_{false};
    std::thread Thread_;
    std::mutex M_;
    std::vector<std::string> Heads_;
};

class HandOffFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        SetDataDir(Data.str());
    }
    void TearDown() override {
        SetHandOffObserver(nullptr);
        twtest::PumpUntil([] { return !DownloadManagerThreadRunning(); }, 20000);
        ResetEngineGlobals();
    }
    twtest::TempDir Data, Out;
};

TEST_F(HandOffFixture, FilesArriveThroughAria2InCallOrder) {
    if (!twtest::HaveProgram("aria2c")) FAIL() << "aria2c is missing (package aria2)";
    TinyServer Server;
    TDownloadManagerConfig C;
    C.Port = FreePort();
    C.StopWithThisProcess = true;
    SetDownloadManagerConfig(C);
    std::mutex M;
    std::vector<std::string> Sent;
    SetHandOffObserver([&](const THandOff& R, bool Ok) {
        std::lock_guard<std::mutex> G(M);
        Sent.push_back(R.Url + (Ok ? "" : " (failed)"));
    });
    const std::string Base = "http://127.0.0.1:" + std::to_string(Server.Port);
    THandOff A;
    A.Url = Base + "/one.bin";
    A.Referer = "http://referer.example/page.htm";
    A.Path = Internal(Out.path() / "sub" / "one.bin");
    THandOff B;
    B.Url = Base + "/two.bin";
    B.Referer = "http://referer.example/other.htm";
    B.Path = Internal(Out.path() / "two.bin");
    B.User = "alice";
    B.Password = "s3cret";
    ASSERT_TRUE(HandOffToDownloadManager(A));
    ASSERT_TRUE(HandOffToDownloadManager(B));
    EXPECT_FALSE(HandOffToDownloadManager(Base + "/post", "", Internal(Out.path() / "p"), 1, "a=1"));
    const bool Arrived = twtest::PumpUntil(
        [&] {
            return LoadFileToStr(Internal(Out.path() / "sub" / "one.bin")) == "body of /one.bin" &&
                   LoadFileToStr(Internal(Out.path() / "two.bin")) == "body of /two.bin";
        },
        30000);
    std::string Reply;
    CallDownloadManager("aria2.forceShutdown", "", Reply);
    ASSERT_TRUE(Arrived);
    {
        std::lock_guard<std::mutex> G(M);
        EXPECT_EQ(Sent, (std::vector<std::string>{A.Url, B.Url}));
    }
    std::string HeadA, HeadB;
    for (const std::string& H : Server.Heads()) {
        if (H.find("GET /one.bin") == 0) HeadA = H;
        if (H.find("GET /two.bin") == 0) HeadB = H;
    }
    EXPECT_NE(HeadA.find("Referer: http://referer.example/page.htm"), std::string::npos) << HeadA;
    EXPECT_NE(HeadB.find("Authorization: Basic " + Base64Encode("alice:s3cret")), std::string::npos)
        << HeadB;
    EXPECT_EQ(HeadB.find("alice@"), std::string::npos);
}

TEST_F(HandOffFixture, AMissingManagerEndsTheThreadAndALaterHandOffStartsAgain) {
    TDownloadManagerConfig C;
    C.Program = Internal(Data.path() / "no-such-manager");
    C.Port = FreePort();
    C.StartAttempts = 3;
    SetDownloadManagerConfig(C);
    int Calls = 0;
    SetHandOffObserver([&](const THandOff&, bool) { ++Calls; });
    ASSERT_TRUE(HandOffToDownloadManager("http://127.0.0.1:9/x", "", Internal(Out.path() / "x"), 1, ""));
    EXPECT_TRUE(twtest::PumpUntil([] { return !DownloadManagerThreadRunning(); }, 10000));
    ASSERT_TRUE(HandOffToDownloadManager("http://127.0.0.1:9/y", "", Internal(Out.path() / "y"), 1, ""));
    EXPECT_TRUE(twtest::PumpUntil([] { return !DownloadManagerThreadRunning(); }, 10000));
    EXPECT_EQ(Calls, 0);
}

}  // namespace
}  // namespace h25test
