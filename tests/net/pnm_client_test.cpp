// PNM transfers of the client against a PNM server written in Python (pnm_fake_server.py) that
// streams a RealMedia file made by ffmpeg: the recording reads like the source in ffprobe and
// decodes, a recording cut short is continued, the fall-backs when no data comes, and servers
// that lie or close mid-way end the transfer with the right code and in time.
#include "net/pnm_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/pnm_challenge.h"
#include "net/pnm_constants.h"
#include "net/support/servers.h"
#include "net/support/transfer.h"
#include "support/test_support.h"

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
    }
    return s;
}

TEST(PnmChallenge, AnswerFromTheKeyAndTheLastHalfOfTheChallenge) {
    // Expected values computed independently (Python hashlib) from the key table and prefix.
    std::string letters;
    for (int i = 0; i < 64; ++i) letters.push_back(static_cast<char>('a' + i % 26));
    const struct {
        std::string challenge;
        const char* answer;
    } cases[] = {
        {letters, "664b3c0d638520f04745755778df243c"},
        {std::string(64, '\0'), "3447b3cb7d8b353df300b29486e20036"},
        // Only the last 32 bytes count.
        {std::string(32, 'x') + letters.substr(32), "664b3c0d638520f04745755778df243c"},
    };
    for (const auto& tc : cases) EXPECT_EQ(tw::PnmChallengeResponse(tc.challenge), tc.answer);
    const std::string reply = tw::PnmChallengeReply(letters);
    ASSERT_EQ(reply.size(), 35u);
    EXPECT_EQ(reply.substr(0, 3), std::string("\x23\x00\x20", 3));
    EXPECT_EQ(reply.substr(3), "664b3c0d638520f04745755778df243c");
}

std::string RunTool(const std::vector<std::string>& argv) {
    const twtest::RunResult r = twtest::RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << " " << (argv.size() > 1 ? argv.back() : "");
    return r.out;
}

using PnmTransfer = twtest::HeaderRewritingTransfer;

class PnmClient : public ::testing::Test {
protected:
    // One source file and one server for the suite; each connection's path names what the
    // server does ("/<mode>/clip.rm").
    static void SetUpTestSuite() {
        source_ = new twtest::TempDir;
        server_ = new twtest::ChildProcess;
        if (!twtest::HaveProgram("ffmpeg") || !twtest::HaveProgram("python3")) return;
        // Two seconds of video and audio.
        RunTool({"ffmpeg", "-v",    "error", "-y",
                 "-f",     "lavfi", "-i",    "testsrc=size=128x96:rate=10:d=2",
                 "-f",     "lavfi", "-i",    "sine=d=2",
                 "-c:v",   "rv20",  "-b:v",  "200k",
                 "-c:a",   "ac3",   "-b:a",  "64k",
                 "-f",     "rm",    Source()});
        port_ = twtest::FreeLoopbackPort();
        log_ = (source_->path() / "server.log").string();
        const std::string script = std::string(TW_SOURCE_DIR) + "/tests/net/pnm_fake_server.py";
        server_->Start({twtest::FindProgram("python3"), script, "--port", std::to_string(port_),
                        "--source", Source(), "--log", log_, "--table",
                        Hex(tw::kPnmChallengeTable, tw::kPnmChallengeTableSize), "--prefix",
                        Hex(tw::kPnmChallengePrefix, tw::kPnmChallengePrefixSize)},
                       log_ + ".out");
        serverUp_ = twtest::WaitForPort(port_);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete source_;
        source_ = nullptr;
    }

    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "python3"})
            ASSERT_TRUE(twtest::HaveProgram(tool)) << tool << " is needed (scripts/deps/h31.apt)";
        ASSERT_TRUE(serverUp_) << twtest::ReadFileBytes(log_ + ".out");
        tw::ClientSettings().ConnectionRetries = 1;
        logStart_ = WholeLog().size();
        if (sourceProbe_.empty()) sourceProbe_ = Probe(Source());
    }

    static std::string Source() { return (source_->path() / "clip.rm").string(); }
    static std::string WholeLog() {
        return std::filesystem::exists(log_) ? twtest::ReadFileBytes(log_) : std::string();
    }
    // What the server logged during this test.
    std::string ServerLog() const { return WholeLog().substr(logStart_); }
    std::string Url(const std::string& mode) const {
        return "pnm://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/clip.rm";
    }

    std::string Save(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_.path() / name).string();
        twtest::WriteFileBytes(path, bytes);
        return path;
    }
    // Packets per stream as ffprobe counts them.
    static std::string Probe(const std::string& path) {
        return RunTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                        "stream=codec_type,nb_read_packets", "-of", "csv=p=0", path});
    }
    // What ffmpeg says while it decodes the whole file (nothing when it decodes cleanly).
    std::string DecodeErrors(const std::string& path) {
        return RunTool({"sh", "-c", "ffmpeg -v error -i \"$0\" -f null - 2>&1", path});
    }

    static twtest::TempDir* source_;
    static twtest::ChildProcess* server_;
    static int port_;
    static std::string log_;
    static bool serverUp_;
    static std::string sourceProbe_;
    twtest::SettingsScope settings_;
    twtest::TempDir dir_;
    std::size_t logStart_ = 0;
};

twtest::ChildProcess* PnmClient::server_ = nullptr;
int PnmClient::port_ = 0;
std::string PnmClient::log_;
bool PnmClient::serverUp_ = false;
std::string PnmClient::sourceProbe_;
twtest::TempDir* PnmClient::source_ = nullptr;

TEST_F(PnmClient, RecordingReadsLikeTheSource) {
    for (const char* mode : {"normal", "bytewise", "junk"}) {
        SCOPED_TRACE(mode);
        PnmTransfer t;
        ASSERT_TRUE(t.Fetch(Url(mode), 20000)) << t.AllLog() << ServerLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << ServerLog();
        EXPECT_EQ(t.headers, 1);
        EXPECT_EQ(t.client.Status(), 200);
        EXPECT_EQ(t.client.HeaderText(),
                  "HTTP/1.0 200 OK\r\nContent-type: video/x-pn-realvideo\r\n\r\n");
        EXPECT_TRUE(t.Logged("GET /" + std::string(mode) + "/clip.rm HTTP/1.0", tw::LOG_DIALOGUE));
        EXPECT_TRUE(t.Logged("Download complete.", tw::LOG_END));
        EXPECT_EQ(t.writes, 1);
        // The recording's times for the connections list: the clip recorded whole.
        const tw::THTTPClient::TStreamTimes Times = t.client.StreamTimes();
        EXPECT_GT(Times.DurationMs, 0);
        EXPECT_GT(Times.ElapsedMs, 0);
        EXPECT_NEAR(double(Times.ElapsedMs), double(Times.DurationMs), 3000.0);
        EXPECT_FALSE(Times.Live);
        const std::string log = ServerLog();
        EXPECT_NE(log.find("hello variant=1 path=" + std::string(mode) + "/clip.rm tail=y"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("answer-ok\nbegin\n"), std::string::npos) << log;
        const std::string path = Save(std::string(mode) + ".rm", t.data);
        EXPECT_EQ(Probe(path), sourceProbe_);
        EXPECT_EQ(DecodeErrors(path), "");
        EXPECT_FALSE(t.client.IsBusy());
    }
}

TEST_F(PnmClient, RecordingCutShortIsContinued) {
    // The first session ends after 30 packets (the server closes); the second continues its file.
    PnmTransfer first;
    ASSERT_TRUE(first.Fetch(Url("cut30"), 20000)) << first.AllLog();
    EXPECT_EQ(first.Done(), tw::TDoneCode::Closed) << first.AllLog() << ServerLog();
    EXPECT_TRUE(first.Logged("Download complete. Status: 200 OK.", tw::LOG_END)) << first.AllLog();
    const std::string cut = Save("cut.rm", first.data);
    EXPECT_EQ(DecodeErrors(cut), "");
    const std::string cutProbe = Probe(cut);
    EXPECT_NE(cutProbe, sourceProbe_);

    PnmTransfer second;
    int asked = 0;
    second.client.OnGetLocalFile = [&](tw::THTTPClient*, std::string& name) {
        ++asked;
        name = cut;
    };
    ASSERT_TRUE(second.Fetch(Url("normal"), 20000)) << second.AllLog();
    EXPECT_EQ(second.Done(), tw::TDoneCode::Complete) << second.AllLog() << ServerLog();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(second.Logged("Continuing the recording of")) << second.AllLog();
    const std::string whole = Save("continued.rm", second.data);
    EXPECT_EQ(Probe(whole), sourceProbe_);
    EXPECT_EQ(DecodeErrors(whole), "");
    // The old packets come first, as they were.
    const std::string old = twtest::ReadFileBytes(cut);
    const std::size_t headerSize = second.data.find("DATA") + 18;
    ASSERT_EQ(headerSize, old.find("DATA") + 18);
    EXPECT_EQ(second.data.substr(headerSize, 2000), old.substr(headerSize, 2000));

    // A file that is not a recording of this stream starts a fresh one.
    PnmTransfer fresh;
    const std::string other = Save("other.rm", "not a RealMedia file");
    fresh.client.OnGetLocalFile = [&](tw::THTTPClient*, std::string& name) { name = other; };
    ASSERT_TRUE(fresh.Fetch(Url("normal"), 20000));
    EXPECT_EQ(fresh.Done(), tw::TDoneCode::Complete) << fresh.AllLog();
    EXPECT_FALSE(fresh.Logged("Continuing the recording of"));
    EXPECT_EQ(Probe(Save("fresh.rm", fresh.data)), sourceProbe_);

    // A recording too large to take over is left alone: the transfer ends instead.
    const std::string large = Save("large.rm", "");
    std::filesystem::resize_file(large, tw::kPnmMaxContinuedFile + 1);  // sparse
    PnmTransfer refused;
    refused.client.OnGetLocalFile = [&](tw::THTTPClient*, std::string& name) { name = large; };
    ASSERT_TRUE(refused.Fetch(Url("normal"), 20000));
    EXPECT_EQ(refused.Done(), tw::TDoneCode::Failed) << refused.AllLog();
    EXPECT_TRUE(refused.Logged("is too large to continue.", tw::LOG_END)) << refused.AllLog();
    EXPECT_TRUE(refused.data.empty());
    EXPECT_EQ(std::filesystem::file_size(large), tw::kPnmMaxContinuedFile + 1);
}

TEST_F(PnmClient, BadServersEndInTime) {
    const struct {
        const char* mode;
        tw::TDoneCode done;
        int status;     // after the transfer
        int headers;    // OnHeader calls
        bool recorded;  // a RealMedia file with its header came
    } cases[] = {
        {"close-mid-header", tw::TDoneCode::Closed, 0, 0, false},
        {"lying-chunk", tw::TDoneCode::Closed, 0, 0, false},
        {"short-chunk", tw::TDoneCode::Closed, 400, 1, false},
        {"not-pnm", tw::TDoneCode::Closed, 400, 1, false},
        {"lying-packet", tw::TDoneCode::Closed, 200, 1, true},
        {"cut", tw::TDoneCode::Closed, 200, 1, true},
        {"mute", tw::TDoneCode::Timeout, 0, 0, false},
        {"stall", tw::TDoneCode::Timeout, 200, 1, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.mode);
        PnmTransfer t;
        t.client.TimeOut = 1000;
        ASSERT_TRUE(t.Fetch(Url(tc.mode), 15000)) << t.AllLog() << ServerLog();
        ASSERT_EQ(t.doneCodes.size(), 1u);
        EXPECT_EQ(t.Done(), tc.done) << t.AllLog() << ServerLog();
        EXPECT_EQ(t.client.Status(), tc.status) << t.AllLog();
        EXPECT_EQ(t.headers, tc.headers);
        if (tc.status == 400)
            EXPECT_TRUE(t.Logged("PNM protocol error.", tw::LOG_END)) << t.AllLog();
        EXPECT_EQ(t.data.rfind(".RMF", 0) == 0, tc.recorded) << t.data.size();
        if (tc.recorded) {
            // The recording was made whole: its header counts what came, its index follows.
            const std::string path = Save(std::string(tc.mode) + ".rm", t.data);
            EXPECT_EQ(DecodeErrors(path), "");
            EXPECT_EQ(t.writes, 1);
            EXPECT_NE(t.data.find("INDX"), std::string::npos);
        }
        EXPECT_FALSE(t.client.IsBusy());
    }
}

TEST_F(PnmClient, NoDataAfterTheBeginByteTriesTheOtherHello) {
    PnmTransfer t;
    t.client.TimeOut = 700;  // also the wait for data after the begin byte
    ASSERT_TRUE(t.Fetch(Url("silent-first"), 20000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << ServerLog();
    EXPECT_EQ(t.headers, 2);  // the second attempt's header starts the file again
    const std::string log = ServerLog();
    const std::size_t first = log.find("hello variant=1");
    const std::size_t second = log.find("hello variant=2");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_EQ(Probe(Save("second.rm", t.data)), sourceProbe_);
}

TEST_F(PnmClient, NoDataWithEitherHelloTriesRtsp) {
    PnmTransfer t;
    t.client.TimeOut = 700;
    t.client.SetURL(Url("silent"));
    ASSERT_TRUE(t.client.Start(false));
    // The RTSP attempt goes to the same (not the default) port; whatever it makes of the PNM
    // server, the test ends it once it has started.
    const std::string rtsp = "rtsp://127.0.0.1:" + std::to_string(port_) + "/silent/clip.rm";
    ASSERT_TRUE(twtest::RunEventsUntil(
        [&] { return !t.doneCodes.empty() || t.client.Protocol() == tw::PROTO_RTSP; }, 20000))
        << t.AllLog();
    EXPECT_TRUE(t.Logged("No data from the PNM server; trying " + rtsp + ".")) << t.AllLog();
    const std::string log = ServerLog();
    EXPECT_NE(log.find("hello variant=1"), std::string::npos) << log;
    EXPECT_NE(log.find("hello variant=2"), std::string::npos) << log;
    EXPECT_EQ(log.find("hello variant=2", log.find("hello variant=2") + 1), std::string::npos)
        << log;
    if (t.doneCodes.empty()) t.client.Abort();
    EXPECT_TRUE(twtest::RunEventsUntil([&] { return !t.doneCodes.empty(); }, 20000));
    EXPECT_EQ(t.doneCodes.size(), 1u);
}

TEST_F(PnmClient, ThroughProxies) {
    // An HTTP proxy carries the stream through a CONNECT tunnel; SOCKS 5 as for any protocol.
    for (const char* tool : {"tinyproxy", "microsocks"})
        ASSERT_FALSE(twtest::FindProgram(tool).empty()) << tool << " is needed";
    twtest::TinyproxyServer http("tarn", "s3cret", port_);
    ASSERT_TRUE(http.Start());
    twtest::Socks5Server socks("tarn", "s3cret");
    ASSERT_TRUE(socks.Start());
    const struct {
        tw::TProxyKind kind;
        int port;
    } cases[] = {{tw::PROXY_HTTP, http.Port()},
                 {tw::PROXY_HTTP_OTHER, http.Port()},
                 {tw::PROXY_SOCKS5, socks.Port()}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.kind);
        PnmTransfer t;
        t.client.ProxyKind = tc.kind;
        t.client.ProxyHost = "127.0.0.1";
        t.client.ProxyPort = tc.port;
        t.client.ProxyUser = "tarn";
        t.client.ProxyPassword = "s3cret";
        ASSERT_TRUE(t.Fetch(Url("normal"), 20000)) << t.AllLog();
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << http.Log();
        EXPECT_EQ(Probe(Save("proxied.rm", t.data)), sourceProbe_);
    }
}

TEST_F(PnmClient, RefusedConnectionEndsWithNoConnection) {
    PnmTransfer t;
    const int port = twtest::FreeLoopbackPort();
    ASSERT_TRUE(t.Fetch("pnm://127.0.0.1:" + std::to_string(port) + "/x.rm", 10000)) << t.AllLog();
    EXPECT_EQ(t.Done(), tw::TDoneCode::NoConnection) << t.AllLog();
    EXPECT_EQ(t.headers, 0);
}

}  // namespace

#include "net/realmedia.h"

namespace {

std::string Be16(std::size_t v) {
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// A small two-stream PNM stream: greeting, framed header chunks, challenge, packets, end mark.
struct SmallStream {
    std::string bytes;
    std::size_t headerEnd = 0;  // where the DATA chunk ends (the header is complete)
};
SmallStream MakeSmallStream() {
    tw::RmRecording rec;
    rec.streams.emplace_back(0);
    rec.streams.back().name = "audio";
    rec.streams.back().mimeType = "audio/x-pn-realaudio";
    rec.streams.emplace_back(1);
    rec.streams.back().name = "video";
    rec.streams.back().mimeType = "video/x-pn-realvideo";
    tw::BuildRmHeader(rec);
    SmallStream s;
    s.bytes = std::string("PNA\x00\x0a\x00\x14\x00\x02", 9);
    for (std::size_t at = 0; at < rec.header.size();) {
        const std::size_t size =
            (std::size_t(std::uint8_t(rec.header[at + 6])) << 8) | std::uint8_t(rec.header[at + 7]);
        s.bytes += Be16(size) + rec.header.substr(at, size);
        at += size;
    }
    s.headerEnd = s.bytes.size();
    s.bytes += std::string("L\0\0\0\0#\0\x40", 8) + std::string(64, 'k');
    for (int i = 0; i < 4; ++i) {
        const std::string body = "payload" + std::to_string(i);
        const std::size_t l = 12 + body.size();
        s.bytes += "Z" + Be16(l) + Be16(l) + Be16(i) + Be16(0) + Be16(0) + Be16(100 * i);
        s.bytes.push_back(static_cast<char>(i % 2));
        s.bytes.push_back(i == 0 ? 2 : 0);
        s.bytes += body;
    }
    s.bytes += "E";
    return s;
}

// A server that closes after any prefix of its stream: every transfer ends once, with the
// code the prefix calls for, and what came after the header is a whole recording.
TEST(PnmClientCut, ServerClosingAfterEveryPrefixEndsOnce) {
    twtest::SettingsScope settings;
    tw::ClientSettings().ConnectionRetries = 1;
    const SmallStream s = MakeSmallStream();
    std::size_t cut = 0;
    twtest::ScriptedPeer peer([&](twtest::PeerConnection& c, int) {
        std::string hello;
        while (hello.size() < 384 + 2 + 3 + 1) {
            const std::string more = c.ReadSome(1024, 2000);
            if (more.empty()) return;
            hello += more;
        }
        c.Send(s.bytes.substr(0, cut));
    });
    for (cut = 0; cut <= s.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        twtest::RecordingTransfer t;
        t.client.TimeOut = 5000;
        ASSERT_TRUE(t.Fetch("pnm://127.0.0.1:" + std::to_string(peer.Port()) + "/a.rm", 10000))
            << t.AllLog();
        twtest::PumpFor(1);
        ASSERT_EQ(t.doneCodes.size(), 1u) << t.AllLog();
        EXPECT_FALSE(t.client.IsBusy());
        if (cut == s.bytes.size()) {
            EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
        } else {
            EXPECT_EQ(t.Done(), tw::TDoneCode::Closed) << t.AllLog();
        }
        const bool header = cut >= s.headerEnd;
        EXPECT_EQ(t.headers, header ? 1 : 0) << t.AllLog();
        if (header) {
            EXPECT_EQ(t.data.rfind(".RMF", 0), 0u);
            EXPECT_NE(t.data.find("INDX"), std::string::npos);
        }
    }
}

}  // namespace
