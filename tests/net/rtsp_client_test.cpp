// RTSP transfers of the client against a fake RealNetworks, Windows Media and MP3 server
// written in Python (rtsp_fake_server.py): the recordings read like their sources in ffprobe
// and decode, the server's requests are answered, replies that are not successes end the
// transfer with them, a silent server is left and the recording goes on from its stream
// position, closed ports end the transfer after each usual port was tried once, and SOCKS and
// CONNECT proxies carry the session (or refuse it) instead of being passed by.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/support/servers.h"
#include "net/support/transfer.h"
#include "support/test_support.h"

namespace {

std::string RunTool(const std::vector<std::string>& argv) {
    const twtest::RunResult r = twtest::RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << " " << (argv.size() > 1 ? argv.back() : "");
    return r.out;
}

using RtspTransfer = twtest::HeaderRewritingTransfer;

// Sends the transfer through the loopback proxy of the given kind, as the user "tarn".
void ThroughProxy(RtspTransfer& t, tw::TProxyKind kind, int port, const char* password) {
    t.client.ProxyKind = kind;
    t.client.ProxyHost = "127.0.0.1";
    t.client.ProxyPort = port;
    t.client.ProxyUser = "tarn";
    t.client.ProxyPassword = password;
}

class RtspClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        source_ = new twtest::TempDir;
        if (!twtest::HaveProgram("ffmpeg")) return;
        const std::string dir = source_->str();
        RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=128x96:rate=10:d=2", "-f",
                 "lavfi", "-i", "sine=d=2", "-c:v", "rv20", "-b:v", "200k", "-c:a", "ac3", "-b:a", "64k", "-f",
                 "rm", dir + "/clip.rm"});
        RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=128x96:rate=10:d=2", "-f",
                 "lavfi", "-i", "sine=d=2", "-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "64k", "-f", "asf",
                 dir + "/clip.asf"});
        RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=3", "-c:a", "libmp3lame", "-b:a",
                 "64k", dir + "/clip.mp3"});
    }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
        delete source_;
        source_ = nullptr;
        sourceProbes_.clear();
    }

    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "python3"})
            ASSERT_TRUE(twtest::HaveProgram(tool)) << tool << " is needed (scripts/deps/h31.apt)";
        tw::ClientSettings().ConnectionRetries = 1;
    }

    static std::string Source(const std::string& name) { return (source_->path() / name).string(); }

    // Sets the suite's fake server up as a server of `kind` (started on first use; later
    // configurations go to the running server), with a log of its own.
    void StartServer(const std::string& kind, const std::string& mode = "",
                     const std::vector<std::string>& extra = {}) {
        log_ = (dir_.path() / ("server-" + std::to_string(++configurations_) + ".log")).string();
        const std::string source = kind == "real" ? "clip.rm" : kind == "wms" ? "clip.asf" : "clip.mp3";
        std::vector<std::string> options = {"--kind", kind, "--source", Source(source), "--log", log_,
                                            "--mode", mode};
        options.insert(options.end(), extra.begin(), extra.end());
        if (fake_ && fake_->Running() && Configure(options)) {
            port_ = fakePort_;
            return;
        }
        delete fake_;
        fake_ = new twtest::ChildProcess;
        fakePort_ = twtest::FreeLoopbackPort();
        fakeOut_ = source_->str() + "/fake-" + std::to_string(fakePort_) + ".out";
        const std::string script = std::string(TW_SOURCE_DIR) + "/tests/net/rtsp_fake_server.py";
        std::vector<std::string> argv = {twtest::FindProgram("python3"), script, "--port",
                                         std::to_string(fakePort_)};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(fake_->Start(argv, fakeOut_));
        ASSERT_TRUE(twtest::WaitForPort(fakePort_)) << twtest::ReadFileBytes(fakeOut_);
        port_ = fakePort_;
    }
    // Sends the fake server its next configuration; false when it did not take it.
    bool Configure(const std::vector<std::string>& options) {
        std::string line = "CONFIGURE [";
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (i > 0) line += ",";
            line += "\"";
            for (char ch : options[i]) {
                if (ch == '"' || ch == '\\') line += '\\';
                line += ch;
            }
            line += "\"";
        }
        line += "]\n";
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(fakePort_));
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        std::string answer;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(s, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            char buffer[256];
            for (;;) {
                pollfd p{s, POLLIN, 0};
                if (::poll(&p, 1, 10000) <= 0) break;
                const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                answer.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(s);
        EXPECT_EQ(answer, "OK\n") << twtest::ReadFileBytes(fakeOut_);
        return answer == "OK\n";
    }
    std::string ServerLog() const {
        return std::filesystem::exists(log_) ? twtest::ReadFileBytes(log_) : std::string();
    }
    std::string Url(const std::string& name) const {
        return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    std::string Save(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_.path() / name).string();
        twtest::WriteFileBytes(path, bytes);
        return path;
    }
    std::string Probe(const std::string& path) {
        return RunTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                        "stream=codec_type,nb_read_packets", "-of", "csv=p=0", path});
    }
    // The probe of a source file, made once for the suite.
    std::string SourceProbe(const std::string& name) {
        auto [at, added] = sourceProbes_.try_emplace(name);
        if (added) at->second = Probe(Source(name));
        return at->second;
    }
    std::string DecodeErrors(const std::string& path) {
        return RunTool({"sh", "-c", "ffmpeg -v error -i \"$0\" -f null - 2>&1", path});
    }

    static twtest::TempDir* source_;
    static inline std::map<std::string, std::string> sourceProbes_;
    // The suite's fake server, set up anew by each StartServer.
    static twtest::ChildProcess* fake_;
    static int fakePort_;
    static std::string fakeOut_;
    int configurations_ = 0;
    twtest::SettingsScope settings_;
    twtest::TempDir dir_;
    twtest::ChildProcess server_;
    int port_ = 0;
    std::string log_;
};

twtest::TempDir* RtspClient::source_ = nullptr;
twtest::ChildProcess* RtspClient::fake_ = nullptr;
int RtspClient::fakePort_ = 0;
std::string RtspClient::fakeOut_;

TEST_F(RtspClient, RealNetworksRecordingReadsLikeTheSource) {
    for (const char* mode : {"", "garbage,notice"}) {
        SCOPED_TRACE(mode);
        StartServer("real", mode);
        RtspTransfer t;
        ASSERT_TRUE(t.Fetch(Url("clip.rm"), 20000)) << t.AllLog() << ServerLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << ServerLog();
        EXPECT_EQ(t.headers, 1);
        EXPECT_EQ(t.client.Status(), 200);
        EXPECT_EQ(t.writes, 1);
        EXPECT_TRUE(t.Logged("Download complete.", tw::LOG_END)) << t.AllLog();
        // The recording's times for the connections list: the clip recorded whole.
        const tw::THTTPClient::TStreamTimes Times = t.client.StreamTimes();
        EXPECT_GT(Times.DurationMs, 0);
        EXPECT_GT(Times.ElapsedMs, 0);
        EXPECT_NEAR(double(Times.ElapsedMs), double(Times.DurationMs), 3000.0);
        EXPECT_FALSE(Times.Live);
        const std::string log = ServerLog();
        EXPECT_NE(log.find("RealChallenge2: "), std::string::npos);
        EXPECT_NE(log.find("Subscribe: stream=0;rule=1,stream=1;rule=1"), std::string::npos) << log;
        if (std::string(mode) == "garbage,notice") {
            EXPECT_TRUE(t.Logged("RTSP/1.0 451 Parameter Not Understood", tw::LOG_DIALOGUE)) << t.AllLog();
            EXPECT_TRUE(t.Logged("CSeq: 7", tw::LOG_DIALOGUE));
        }
        const std::string path = Save(std::string("real") + mode + ".rm", t.data);
        EXPECT_EQ(Probe(path), SourceProbe("clip.rm"));
        EXPECT_EQ(DecodeErrors(path), "");
        EXPECT_FALSE(t.client.IsBusy());
    }
}

// The connection numbers of the requests in the fake server's log, one a request, in order,
// and whether it logged the end of connection `number`.
std::vector<int> RequestConnections(const std::string& log, const std::string& method) {
    std::vector<int> out;
    std::size_t at = 0;
    while ((at = log.find("{\"connection\": ", at)) != std::string::npos) {
        const int number = std::atoi(log.c_str() + at + 15);
        const std::size_t text = log.find("\"text\": \"", at);
        at += 15;
        if (text != std::string::npos && log.compare(text + 9, method.size(), method) == 0) out.push_back(number);
    }
    return out;
}
bool ConnectionClosed(const std::string& log, int number) {
    return log.find("{\"connection\": " + std::to_string(number) + ", \"text\": \"connection closed\"}") !=
           std::string::npos;
}

TEST_F(RtspClient, NextRecordingOfTheSameServerTakesTheKeptConnection) {
    StartServer("real", "keep");
    RtspTransfer t;
    t.client.KeepOpenTime = 30;
    ASSERT_TRUE(t.Fetch(Url("clip.rm"), 20000)) << t.AllLog() << ServerLog();
    ASSERT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
    EXPECT_FALSE(t.client.IsBusy());
    t.doneCodes.clear();
    t.log.clear();
    t.data.clear();
    ASSERT_TRUE(t.Fetch(Url("clip.rm"), 20000)) << t.AllLog() << ServerLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << ServerLog();
    EXPECT_FALSE(t.Logged("Connecting to host")) << t.AllLog();
    EXPECT_TRUE(t.Logged("Download complete.", tw::LOG_END)) << t.AllLog();
    const std::string log = ServerLog();
    const std::vector<int> options = RequestConnections(log, "OPTIONS ");
    ASSERT_EQ(options.size(), 2u) << log;
    EXPECT_EQ(options[1], options[0]) << log;
    EXPECT_EQ(RequestConnections(log, "PLAY "), options) << log;
    EXPECT_FALSE(ConnectionClosed(log, options[0])) << log;
    EXPECT_EQ(Probe(Save("second.rm", t.data)), SourceProbe("clip.rm"));
}

TEST_F(RtspClient, KeptConnectionEndsWhenIdleForAnotherServerOrClosed) {
    enum class Ending { Idle, OtherHost, ServerCloses };
    const struct {
        const char* name;
        int keepSeconds;
        Ending ending;
    } cases[] = {
        {"idle for the keep-open time", 1, Ending::Idle},
        {"another host set", 30, Ending::OtherHost},
        {"closed by the server", 30, Ending::ServerCloses},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartServer("real", c.ending == Ending::ServerCloses ? "close-after-end" : "keep");
        RtspTransfer t;
        t.client.KeepOpenTime = c.keepSeconds;
        ASSERT_TRUE(t.Fetch(Url("clip.rm"), 20000)) << t.AllLog() << ServerLog();
        ASSERT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
        twtest::PumpFor(200);
        // The number of the recording's connection (a server just started counted the test's
        // probe of its port first).
        const std::vector<int> first = RequestConnections(ServerLog(), "OPTIONS ");
        ASSERT_EQ(first.size(), 1u) << ServerLog();
        const int number = first[0];
        if (c.ending != Ending::ServerCloses) {
            EXPECT_FALSE(ConnectionClosed(ServerLog(), number)) << ServerLog();
            if (c.ending == Ending::OtherHost) {
                t.client.SetURL("rtsp://localhost:" + std::to_string(port_) + "/clip.rm");
            }
            EXPECT_TRUE(twtest::RunEventsUntil([&] { return ConnectionClosed(ServerLog(), number); }, 5000))
                << ServerLog();
        }
        if (c.ending == Ending::Idle) continue;
        // The next recording connects anew.
        t.doneCodes.clear();
        t.log.clear();
        ASSERT_TRUE(t.client.Start(false));
        ASSERT_TRUE(t.Wait(20000)) << t.AllLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
        EXPECT_TRUE(t.Logged("Connecting to host")) << t.AllLog();
        EXPECT_EQ(RequestConnections(ServerLog(), "OPTIONS "), (std::vector<int>{number, number + 1}))
            << ServerLog();
    }
}

TEST_F(RtspClient, WindowsMediaRecordingReadsLikeTheSource) {
    for (const char* mode : {"", "garbage,notice"}) {
        SCOPED_TRACE(mode);
        StartServer("wms", mode);
        RtspTransfer t;
        ASSERT_TRUE(t.Fetch(Url("clip.wmv"), 20000)) << t.AllLog() << ServerLog();
        // The server closes the connection after the last packet.
        EXPECT_EQ(t.Done(), tw::TDoneCode::Closed) << t.AllLog() << ServerLog();
        EXPECT_EQ(t.headers, 1);
        EXPECT_NE(t.client.HeaderText().find("Content-Type: video/x-ms-wmv"), std::string::npos)
            << t.client.HeaderText();
        const std::string log = ServerLog();
        EXPECT_NE(log.find("GET_PARAMETER"), std::string::npos);
        EXPECT_NE(log.find("interleaved=2-3"), std::string::npos);
        // The recording ends with a Simple Index Object.
        const std::string indexGuid("\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB", 16);
        EXPECT_NE(t.data.rfind(indexGuid), std::string::npos);
        EXPECT_TRUE(t.Logged("Adding MMS index.", tw::LOG_PROGRESS));
        const std::string path = Save(std::string("wms") + mode + ".asf", t.data);
        EXPECT_EQ(Probe(path), SourceProbe("clip.asf"));
        EXPECT_EQ(DecodeErrors(path), "");
    }
}

TEST_F(RtspClient, ServerEndsTheSessionWithANotice) {
    StartServer("wms", "notice-end");
    RtspTransfer t;
    ASSERT_TRUE(t.Fetch(Url("clip.wmv"), 20000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Closed) << t.AllLog() << ServerLog();
    // The server's request was answered before the session ended.
    EXPECT_TRUE(t.Logged("RTSP/1.0 451 Parameter Not Understood", tw::LOG_DIALOGUE)) << t.AllLog();
    EXPECT_GT(t.data.size(), 1000u);
}

TEST_F(RtspClient, OwnerEndsTheConnection) {
    // Disconnect: what arrived is finished as if the server had closed (the index is added).
    StartServer("wms", "", {"--pace", "0.02"});
    RtspTransfer t;
    t.onData = [&t](tw::THTTPClient* c, bool&) {
        if (t.blocks == 20) c->Disconnect();
    };
    ASSERT_TRUE(t.Fetch(Url("clip.wmv"), 20000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Closed) << t.AllLog();
    EXPECT_EQ(t.doneCodes.size(), 1u);
    EXPECT_TRUE(t.Logged("Adding MMS index.", tw::LOG_PROGRESS)) << t.AllLog();
    EXPECT_EQ(DecodeErrors(Save("disconnected.asf", t.data)), "");
}

TEST_F(RtspClient, RepliesThatEndTheTransfer) {
    const struct {
        const char* kind;
        const char* mode;
        tw::TDoneCode done;
        int status;
        const char* text;
    } cases[] = {
        {"real", "redirect", tw::TDoneCode::Complete, 302, "Read Transaction complete. Status: "},
        {"real", "describe-404", tw::TDoneCode::Complete, 404,
         "Read Transaction complete. Status: 404 Not Found."},
        {"real", "no-streams", tw::TDoneCode::NoConnection, -1, "No streams found."},
        {"real", "setup-refuse", tw::TDoneCode::NoConnection, -1, "Stream SETUP error."},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.mode);
        StartServer(tc.kind, tc.mode);
        RtspTransfer t;
        ASSERT_TRUE(t.Fetch(Url("clip.rm"), 20000)) << t.AllLog();
        EXPECT_EQ(t.Done(), tc.done) << t.AllLog() << ServerLog();
        if (tc.status >= 0) EXPECT_EQ(t.client.Status(), tc.status);
        EXPECT_TRUE(t.Logged(tc.text)) << t.AllLog();
        EXPECT_EQ(t.doneCodes.size(), 1u);
    }
}

TEST_F(RtspClient, DescribeRetriedAfterAServerError) {
    StartServer("real", "describe-503");
    RtspTransfer t;
    ASSERT_TRUE(t.Fetch(Url("clip.rm"), 20000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << ServerLog();
    const std::string log = ServerLog();
    const std::size_t first = log.find("DESCRIBE"), second = log.find("DESCRIBE", first + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_NE(log.substr(first, second - first).find("Require: com.real.retain-entity-for-setup"),
              std::string::npos);
    EXPECT_EQ(log.substr(second).find("Require:"), std::string::npos);
}

TEST_F(RtspClient, Rn5Authorization) {
    StartServer("real", "rn5", {"--user", "joe", "--password", "s3cret"});
    RtspTransfer t;
    ASSERT_TRUE(t.Fetch("rtsp://joe:s3cret@127.0.0.1:" + std::to_string(port_) + "/clip.rm", 20000))
        << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << ServerLog();
    EXPECT_NE(ServerLog().find("Authorization: RN5 username=\\\"joe\\\""), std::string::npos) << ServerLog();
    // The password never reaches the log.
    for (const auto& l : t.log) EXPECT_EQ(l.text.find("s3cret"), std::string::npos) << l.text;
}

TEST_F(RtspClient, SilentServerIsLeftAndTheRecordingGoesOn) {
    tw::ClientSettings().ConnectionRetries = 3;
    StartServer("real", "silent-first", {"--pace", "0.01"});
    RtspTransfer t;
    t.client.TimeOut = 1500;
    t.client.SetURL(Url("clip.rm"));
    t.client.ResumeAllowed = true;
    ASSERT_TRUE(t.client.Start(false));
    ASSERT_TRUE(t.Wait(30000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << ServerLog();
    EXPECT_TRUE(t.Logged("Retrying")) << t.AllLog();
    const std::string log = ServerLog();
    // The second PLAY starts where the recording stopped.
    const std::size_t first = log.find("PLAY ");
    ASSERT_NE(first, std::string::npos) << log;
    const std::size_t play = log.find("PLAY ", first + 1);
    ASSERT_NE(play, std::string::npos) << log;
    EXPECT_EQ(log.find("Range: npt=0-", play), std::string::npos) << log.substr(play, 300);
    EXPECT_EQ(t.headers, 1);  // the recording goes on: no second header
    const std::string path = Save("resumed.rm", t.data);
    EXPECT_EQ(DecodeErrors(path), "");
    EXPECT_EQ(Probe(path), SourceProbe("clip.rm"));
}

TEST_F(RtspClient, SilentServerWithoutRetriesEndsTheStream) {
    // Without retries left, a stream that has run for more than 30 seconds of stream time is
    // finished as if the server had closed.
    tw::ClientSettings().ConnectionRetries = 1;
    StartServer("real", "silent-first", {"--stamp-jump", "40000"});
    RtspTransfer t;
    t.client.TimeOut = 1500;
    ASSERT_TRUE(t.Fetch(Url("clip.rm"), 20000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Closed) << t.AllLog();
    EXPECT_TRUE(t.Logged("Stream timeout happened.")) << t.AllLog();
    EXPECT_EQ(t.writes, 1);  // the header is brought up to date
    EXPECT_EQ(DecodeErrors(Save("timeout.rm", t.data)), "");
}

TEST_F(RtspClient, RecordingCutShortIsContinued) {
    StartServer("real", "cut", {"--cut", "40"});
    RtspTransfer first;
    ASSERT_TRUE(first.Fetch(Url("clip.rm"), 20000)) << first.AllLog();
    EXPECT_EQ(first.Done(), tw::TDoneCode::Closed) << first.AllLog() << ServerLog();
    const std::string cut = Save("cut.rm", first.data);
    EXPECT_EQ(DecodeErrors(cut), "");
    EXPECT_NE(Probe(cut), SourceProbe("clip.rm"));

    RtspTransfer second;
    int asked = 0;
    second.client.OnGetLocalFile = [&](tw::THTTPClient*, std::string& name) {
        ++asked;
        name = cut;
    };
    ASSERT_TRUE(second.Fetch(Url("clip.rm"), 20000)) << second.AllLog();
    EXPECT_EQ(second.Done(), tw::TDoneCode::Complete) << second.AllLog() << ServerLog();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(second.Logged("Continuing the recording of")) << second.AllLog();
    const std::string whole = Save("continued.rm", second.data);
    EXPECT_EQ(Probe(whole), SourceProbe("clip.rm"));
    EXPECT_EQ(DecodeErrors(whole), "");
    // (The clip is shorter than the 2 seconds that make the PLAY range start later: the server
    // sends it whole and the packets recorded before are left out.)

    // A file that is not a recording of this stream starts a fresh one.
    RtspTransfer fresh;
    const std::string other = Save("other.rm", "not a RealMedia file");
    fresh.client.OnGetLocalFile = [&](tw::THTTPClient*, std::string& name) { name = other; };
    ASSERT_TRUE(fresh.Fetch(Url("clip.rm"), 20000));
    EXPECT_EQ(fresh.Done(), tw::TDoneCode::Complete) << fresh.AllLog();
    EXPECT_FALSE(fresh.Logged("Continuing the recording of"));
    EXPECT_EQ(Probe(Save("fresh.rm", fresh.data)), SourceProbe("clip.rm"));
}

TEST_F(RtspClient, ThroughTheTunnelOfAnHttpProxy) {
    // The proxy's tunnel answers 503 for ports 80 and 8080; 7070 works.
    StartServer("real", "", {"--tunnel", "--tunnel-fail", "80,8080"});
    RtspTransfer t;
    t.client.ProxyKind = tw::PROXY_HTTP;
    t.client.ProxyHost = "127.0.0.1";
    t.client.ProxyPort = port_;
    ASSERT_TRUE(t.Fetch("rtsp://stream.example/clip.rm", 20000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << ServerLog();
    const std::string log = ServerLog();
    const std::size_t first = log.find("GET http://stream.example:80/SmpDsBhgRl632609c2-b457-11d6-8c75-00c0df030e23?1=");
    const std::size_t second = log.find("GET http://stream.example:8080/");
    const std::size_t third = log.find("GET http://stream.example:7070/");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    ASSERT_NE(third, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(log.find("X-Actual-URL: rtsp://stream.example/clip.rm"), std::string::npos);
    EXPECT_NE(log.find("POST http://stream.example:7070/SmpDsBhgRl HTTP/1.0"), std::string::npos);
    EXPECT_NE(log.find("guid 632609c2-b457-11d6-8c75-00c0df030e23"), std::string::npos);
    EXPECT_NE(log.find("OPTIONS rtsp://stream.example:554 RTSP/1.0"), std::string::npos) << log;
    EXPECT_EQ(Probe(Save("tunnel.rm", t.data)), SourceProbe("clip.rm"));

    // Every tunnel port refused: the last refusal ends the transfer as the reply.
    StartServer("real", "", {"--tunnel", "--tunnel-fail", "80,8080,7070,554"});
    RtspTransfer refused;
    refused.client.ProxyKind = tw::PROXY_HTTP;
    refused.client.ProxyHost = "127.0.0.1";
    refused.client.ProxyPort = port_;
    ASSERT_TRUE(refused.Fetch("rtsp://stream.example/clip.rm", 20000)) << refused.AllLog();
    EXPECT_EQ(refused.Done(), tw::TDoneCode::Complete) << refused.AllLog();
    EXPECT_EQ(refused.client.Status(), 503);
    int gets = 0;
    for (std::size_t at = 0; (at = ServerLog().find("GET http://", at)) != std::string::npos; ++at) ++gets;
    EXPECT_EQ(gets, 4);
}

// Relays a proxied connection to 127.0.0.1:port until either side closes.
void RelayTo(int fd, int port) {
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(up);
        return;
    }
    char buffer[16384];
    for (int idle = 0; idle < 100;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
        if (::poll(fds, 2, 100) <= 0) {
            ++idle;
            continue;
        }
        idle = 0;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                closed = true;
        }
        if (closed) break;
    }
    ::close(up);
}

TEST_F(RtspClient, ThroughSocksAndConnectProxies) {
    for (const char* tool : {"tinyproxy", "microsocks"})
        ASSERT_FALSE(twtest::FindProgram(tool).empty()) << tool << " is needed";
    StartServer("real");
    twtest::TinyproxyServer http("tarn", "s3cret", port_);
    ASSERT_TRUE(http.Start());
    twtest::Socks5Server socks("tarn", "s3cret");
    ASSERT_TRUE(socks.Start());
    // A SOCKS 4 proxy that grants the first connection and refuses the second.
    std::vector<std::string> socks4Requests;
    twtest::ScriptedPeer socks4([&](twtest::PeerConnection& c, int index) {
        const std::string request = c.ReadSome(12, 5000);
        socks4Requests.push_back(request);
        if (request.size() < 8) return;
        if (index > 0) {
            c.Send(std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
            return;
        }
        c.Send(std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8));
        RelayTo(c.fd(), (static_cast<unsigned char>(request[2]) << 8) | static_cast<unsigned char>(request[3]));
    });
    const struct {
        const char* name;
        tw::TProxyKind kind;
        int port;
    } cases[] = {{"socks 4", tw::PROXY_SOCKS4, socks4.Port()},
                 {"socks 5", tw::PROXY_SOCKS5, socks.Port()},
                 {"http connect", tw::PROXY_HTTP_CONNECT, http.Port()},
                 {"http proxy for other protocols", tw::PROXY_HTTP_OTHER, http.Port()}};
    int connects = 0;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        RtspTransfer t;
        ThroughProxy(t, tc.kind, tc.port, "s3cret");
        ASSERT_TRUE(t.Fetch(Url("clip.rm"), 20000)) << t.AllLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << ServerLog();
        EXPECT_TRUE(t.Logged("Connecting to Proxy server (127.0.0.1:" + std::to_string(tc.port) + ")"))
            << t.AllLog();
        EXPECT_TRUE(t.Logged("Proxy server connected.")) << t.AllLog();
        EXPECT_EQ(Probe(Save("proxied.rm", t.data)), SourceProbe("clip.rm"));
        if (tc.kind == tw::PROXY_HTTP_CONNECT || tc.kind == tw::PROXY_HTTP_OTHER) ++connects;
    }
    ASSERT_EQ(socks4Requests.size(), 1u);
    // SOCKS 4: the server's port and address, then the user id.
    EXPECT_EQ(socks4Requests[0], std::string("\x04\x01", 2) + static_cast<char>(port_ >> 8) +
                                     static_cast<char>(port_ & 0xFF) + std::string("\x7f\x00\x00\x01SSL\x00", 8));
    std::size_t seen = 0;
    for (std::size_t at = 0; (at = http.Log().find("CONNECT", at)) != std::string::npos; at += 7) ++seen;
    EXPECT_GE(seen, static_cast<std::size_t>(connects)) << http.Log();

    // Refusals end the transfer with the proxy's status; nothing goes to the server directly.
    StartServer("real");
    const struct {
        const char* name;
        tw::TProxyKind kind;
        int port;
        const char* password;
        int status;
    } refusals[] = {{"socks 4 refused", tw::PROXY_SOCKS4, socks4.Port(), "s3cret", 500},
                    {"socks 5 wrong password", tw::PROXY_SOCKS5, socks.Port(), "wrong", 407},
                    {"http connect wrong password", tw::PROXY_HTTP_CONNECT, http.Port(), "wrong", 500}};
    for (const auto& tc : refusals) {
        SCOPED_TRACE(tc.name);
        RtspTransfer t;
        ThroughProxy(t, tc.kind, tc.port, tc.password);
        ASSERT_TRUE(t.Fetch(Url("clip.rm"), 20000)) << t.AllLog();
        EXPECT_EQ(t.doneCodes, std::vector<tw::TDoneCode>{tw::TDoneCode::Complete}) << t.AllLog();
        EXPECT_EQ(t.client.Status(), tc.status) << t.AllLog();
        EXPECT_TRUE(t.data.empty());
    }
    EXPECT_EQ(ServerLog().find("OPTIONS"), std::string::npos) << ServerLog();
    // A stream only the stream library records cannot go through the proxy: it ends.
    StartServer("mp3");
    RtspTransfer mp3;
    mp3.client.ProxyKind = tw::PROXY_SOCKS5;
    mp3.client.ProxyHost = "127.0.0.1";
    mp3.client.ProxyPort = socks.Port();
    mp3.client.ProxyUser = "tarn";
    mp3.client.ProxyPassword = "s3cret";
    ASSERT_TRUE(mp3.Fetch(Url("clip.mp3"), 20000)) << mp3.AllLog();
    EXPECT_EQ(mp3.Done(), tw::TDoneCode::NoConnection) << mp3.AllLog();
    EXPECT_TRUE(mp3.Logged("can not be recorded through the proxy server")) << mp3.AllLog();
    EXPECT_FALSE(mp3.Logged("Stream library: recording")) << mp3.AllLog();
    EXPECT_TRUE(mp3.data.empty());
}

TEST_F(RtspClient, Mp3StreamRecordedByTheStreamLibrary) {
    StartServer("mp3");
    RtspTransfer t;
    ASSERT_TRUE(t.Fetch(Url("clip.mp3"), 30000)) << t.AllLog() << ServerLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Closed) << t.AllLog() << ServerLog();
    EXPECT_TRUE(t.Logged("Stream library: recording", tw::LOG_DIALOGUE)) << t.AllLog();
    const std::string path = Save("library.mp3", t.data);
    EXPECT_EQ(RunTool({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", path}),
              "mp3\n");
    EXPECT_EQ(DecodeErrors(path), "");
    EXPECT_GT(t.data.size(), 10000u);
    // The library told the time it recorded, for the connections list.
    const tw::THTTPClient::TStreamTimes Times = t.client.StreamTimes();
    EXPECT_GT(Times.ElapsedMs, 1000) << Times.DurationMs;
    if (Times.DurationMs > 0) {
        EXPECT_NEAR(double(Times.ElapsedMs), double(Times.DurationMs), 3000.0);
    } else {
        EXPECT_EQ(Times.DurationMs, -1);
    }
}

TEST_F(RtspClient, StoppingTheOwnerEndsTheLibraryRecording) {
    StartServer("mp3", "", {"--pace", "0.05"});
    RtspTransfer t;
    t.onData = [](tw::THTTPClient* c, bool&) { c->Abort(); };
    ASSERT_TRUE(t.Fetch(Url("clip.mp3"), 30000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Aborted) << t.AllLog();
    EXPECT_EQ(t.doneCodes.size(), 1u);
    twtest::PumpFor(300);
    EXPECT_EQ(t.doneCodes.size(), 1u);
}

bool PortClosed(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool closed = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(s);
    return closed;
}

TEST_F(RtspClient, ClosedPortsAreEachTriedOnce) {
    for (int port : {554, 8080, 80}) ASSERT_TRUE(PortClosed(port)) << "port " << port << " must be free here";
    RtspTransfer t;
    ASSERT_TRUE(t.Fetch("rtsp://127.0.0.1/x.rm", 20000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::NoConnection) << t.AllLog();
    int attempts = 0;
    for (const auto& l : t.log) attempts += l.text.find("Connecting to host") != std::string::npos;
    EXPECT_EQ(attempts, 3) << t.AllLog();
    EXPECT_EQ(t.client.Port(), 80);
    EXPECT_TRUE(t.Logged("Connection to host 127.0.0.1 failed.")) << t.AllLog();
}

TEST_F(RtspClient, ClosedConnectionBeforeAReplyFallsBackToHttp) {
    // A peer that closes at once: the URL is fetched over HTTP on port 80 (closed here too).
    ASSERT_TRUE(PortClosed(80));
    twtest::ScriptedPeer closer([](twtest::PeerConnection& c, int) { c.ReadSome(4096, 2000); });
    RtspTransfer t;
    ASSERT_TRUE(t.Fetch("rtsp://127.0.0.1:" + std::to_string(closer.Port()) + "/x.rm", 20000)) << t.AllLog();
    EXPECT_EQ(t.client.Protocol(), tw::PROTO_HTTP);
    EXPECT_EQ(t.client.Port(), 80);
    EXPECT_EQ(t.Done(), tw::TDoneCode::NoConnection) << t.AllLog();
}

}  // namespace

namespace {

// The port the GStreamer server printed on its "ready" line, or 0 if it ended or said nothing
// within the time.
int GstServerPort(twtest::ChildProcess& server, const std::string& log) {
    for (int waited = 0; waited < 30000 && !server.Exited(); waited += 20) {
        const std::string text = std::filesystem::exists(log) ? twtest::ReadFileBytes(log) : std::string();
        const std::size_t ready = text.find("ready ");
        const std::size_t end = ready == std::string::npos ? ready : text.find('\n', ready);
        if (end != std::string::npos) return std::atoi(text.c_str() + ready + 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// The GStreamer RTSP server (rtsp_gst_server.py, the system's Python with its GObject
// bindings) is a server of neither kind: it refuses the RealNetworks "Require:" of DESCRIBE
// (retried without it) and the RealNetworks transport of SETUP (the transfer ends there).
TEST_F(RtspClient, SessionWithTheGStreamerServer) {
    const std::string python = "/usr/bin/python3";
    ASSERT_TRUE(std::filesystem::exists(python));
    ASSERT_EQ(twtest::RunProgram({python, "-c", "import gi; gi.require_version('GstRtspServer', '1.0')"}).exitCode, 0)
        << "python3-gi and gir1.2-gst-rtsp-server-1.0 are needed (scripts/deps/h31.apt)";
    // The server is a peer this program does not control: should it end in the middle of the
    // session (its log is shown then), the session is run again with a new one.
    std::unique_ptr<RtspTransfer> session;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        log_ = (dir_.path() / ("gst-" + std::to_string(attempt) + ".log")).string();
        server_.Stop();
        ASSERT_TRUE(server_.Start({python, std::string(TW_SOURCE_DIR) + "/tests/net/rtsp_gst_server.py"}, log_));
        port_ = GstServerPort(server_, log_);
        ASSERT_NE(port_, 0) << server_.EndStatus() << "\n" << ServerLog();
        session = std::make_unique<RtspTransfer>();
        ASSERT_TRUE(session->Fetch(Url("tone"), 20000)) << session->AllLog();
        if (!server_.Exited()) break;
        std::fprintf(stderr, "the GStreamer server ended during the session (%s):\n%s\n", server_.EndStatus().c_str(),
                     ServerLog().c_str());
        ASSERT_LT(attempt, 3) << "the GStreamer server ended in every session";
    }
    RtspTransfer& t = *session;
    EXPECT_EQ(t.Done(), tw::TDoneCode::NoConnection) << t.AllLog();
    EXPECT_TRUE(t.Logged("Stream SETUP error.")) << t.AllLog() << ServerLog();
    std::string dialogue;
    for (const auto& l : t.log)
        if (l.code == tw::LOG_DIALOGUE) dialogue += l.text + "\n";
    const std::size_t refused = dialogue.find("RTSP/1.0 551");
    ASSERT_NE(refused, std::string::npos) << dialogue;
    const std::size_t again = dialogue.find("DESCRIBE ", refused);
    ASSERT_NE(again, std::string::npos) << dialogue;
    const std::size_t sdp = dialogue.find("Content-Type: application/sdp", again);
    ASSERT_NE(sdp, std::string::npos) << dialogue;
    EXPECT_EQ(dialogue.substr(again, sdp - again).find("Require:"), std::string::npos) << dialogue;
    const std::size_t setup = dialogue.find("SETUP rtsp://127.0.0.1:" + std::to_string(port_) + "/tone/stream=0");
    ASSERT_NE(setup, std::string::npos) << dialogue;
    EXPECT_NE(dialogue.find("RTSP/1.0 461", setup), std::string::npos) << dialogue;
}

}  // namespace
