// Windows Media streams recorded by the client: MMS over TCP against a small server written
// from the protocol's layouts (itself checked with ffmpeg's mmst client), MMS over HTTP
// against VLC's mmsh output and against scripted peers. Recordings are checked with ffmpeg
// and ffprobe.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "net/asf_stream.h"
#include "net/http_client.h"
#include "net/support/servers.h"
#include "net/support/transfer.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using twtest::RecordingTransfer;

std::string Program(const std::string& name) {
    std::string path = twtest::FindProgram(name);
    EXPECT_FALSE(path.empty()) << name << " is missing (scripts/deps/h31.apt)";
    return path;
}

// Output of a command line with its error output (paths come from the test's own folders).
twtest::RunResult Shell(const std::string& line) {
    return twtest::RunProgram({"/bin/sh", "-c", line + " 2>&1"});
}

// A two-second Windows Media clip, made at test time.
fs::path MakeClip(const fs::path& dir, const std::string& name) {
    const fs::path out = dir / name;
    twtest::RunResult r =
        twtest::RunProgram({Program("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=duration=2:size=160x120", "-f", "lavfi", "-i",
                            "sine=duration=2", "-c:v", "wmv2", "-c:a", "wmav2", out.string()});
    EXPECT_EQ(r.exitCode, 0);
    return out;
}

// ffmpeg decodes the whole file without a word of complaint.
void ExpectDecodes(const fs::path& file) {
    twtest::RunResult r =
        Shell("'" + Program("ffmpeg") + "' -v error -i '" + file.string() + "' -f null -");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

// ffprobe reads the Simple Index Object when it seeks: it logs each entry it uses.
bool ProbeShowsIndex(const fs::path& file) {
    twtest::RunResult r = Shell("'" + Program("ffprobe") +
                                "' -v debug -read_intervals 1%+0.2 "
                                "-show_packets '" +
                                file.string() + "'");
    return r.out.find("pktnum:") != std::string::npos;
}

std::uint32_t U32At(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The MMS-over-TCP server of tests/net/streams, serving one file; the first folder of the
// path names what it does.
class MmsTcpServer {
public:
    explicit MmsTcpServer(const fs::path& file, int port = 0,
                          const std::string& address = "127.0.0.1")
        : address_(address) {
        port_ = port ? port : twtest::FreeLoopbackPort();
        log_ = dir_.path() / "server.log";
        proc_.Start({Program("python3"),
                     std::string(TW_SOURCE_DIR) + "/tests/net/streams/mms_tcp_server.py",
                     std::to_string(port_), file.string(), address},
                    log_.string());
        EXPECT_TRUE(WaitForListener()) << Log();
    }
    // Waits until the server accepts on its address and port.
    bool WaitForListener() {
        for (int i = 0; i < 1000; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port_));
            ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
            const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
            if (ok) return true;
            ::usleep(20000);
        }
        return false;
    }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "mmst://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string Log() const { return twtest::ReadFileBytes(log_); }

private:
    std::string address_;
    twtest::TempDir dir_;
    fs::path log_;
    int port_ = 0;
    twtest::ChildProcess proc_;
};

struct AsfLayout {
    std::size_t headerSize = 0;  // header object and the data object's own header
    std::size_t packetSize = 0;
    std::size_t packets = 0;
};

AsfLayout LayoutOf(const std::string& file) {
    AsfLayout l;
    std::uint64_t headerObject = U32At(file, 16);
    l.headerSize = headerObject + 50;
    const std::size_t props =
        file.find(std::string(reinterpret_cast<const char*>(tw::kAsfFilePropertiesGuid), 16));
    l.packetSize = U32At(file, props + 92);
    const std::uint64_t dataSize = U32At(file, headerObject + 16);
    l.packets = (dataSize - 50) / l.packetSize;
    return l;
}

// The Simple Index Object that ends a recording: its entry count, -1 when there is none.
long IndexEntriesAtEnd(const std::string& data) {
    const std::size_t at =
        data.rfind(std::string(reinterpret_cast<const char*>(tw::kAsfSimpleIndexGuid), 16));
    if (at == std::string::npos || data.size() - at < tw::kAsfSimpleIndexHeaderSize) return -1;
    const std::uint32_t entries = U32At(data, at + 52);
    if (U32At(data, at + 16) != data.size() - at ||
        data.size() - at != tw::kAsfSimpleIndexHeaderSize + 6u * entries) {
        return -1;
    }
    return entries;
}

// A listener on a given loopback address and port that closes every connection at once.
class ClosingListener {
public:
    explicit ClosingListener(int port, const std::string& address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        if (ok_) {
            thread_ = std::thread([this] {
                for (;;) {
                    int c = ::accept(fd_, nullptr, nullptr);
                    if (c < 0) return;
                    ::close(c);
                }
            });
        }
    }
    ~ClosingListener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    bool Ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
};

class MmsTcpTest : public ::testing::Test {
protected:
    // One clip and one server for the whole suite.
    static void SetUpTestSuite() {
        clipDir_ = new twtest::TempDir;
        clip_ = MakeClip(clipDir_->path(), "clip.asf");
        server_ = new MmsTcpServer(clip_);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete clipDir_;
        clipDir_ = nullptr;
    }
    void SetUp() override {
        source_ = twtest::ReadFileBytes(clip_);
        layout_ = LayoutOf(source_);
        transfer_.client.TimeOut = 10000;
    }
    // The source file up to the end of its data packets.
    std::string SourceStream() const {
        return source_.substr(0, layout_.headerSize + layout_.packets * layout_.packetSize);
    }
    fs::path Save(const std::string& name) {
        const fs::path p = dir_.path() / name;
        twtest::WriteFileBytes(p, transfer_.data);
        return p;
    }

    static inline twtest::TempDir* clipDir_ = nullptr;
    static inline MmsTcpServer* server_ = nullptr;
    static inline fs::path clip_;
    twtest::TempDir dir_;
    std::string source_;
    AsfLayout layout_;
    RecordingTransfer transfer_;
};

TEST_F(MmsTcpTest, TheFakeServerIsReadByFfmpegsClient) {
    // ffmpeg's client takes the end-of-stream command for an error: it reads every frame first.
    twtest::RunResult r = Shell("timeout 20 '" + Program("ffmpeg") + "' -v error -i '" +
                                server_->Url("/ok/clip.asf") + "' -frames:v 50 -f null -");
    EXPECT_EQ(r.exitCode, 0) << r.out << server_->Log();
    EXPECT_EQ(r.out, "");
}

TEST_F(MmsTcpTest, RecordsAPlayableFileWithItsIndex) {
    ASSERT_TRUE(transfer_.Fetch(server_->Url("/ok/clip.asf"))) << transfer_.AllLog();
    EXPECT_EQ(transfer_.Done(), tw::TDoneCode::Complete) << transfer_.AllLog();
    EXPECT_TRUE(transfer_.Logged("Download complete.", 2));
    EXPECT_TRUE(transfer_.Logged("GET /ok/clip.asf HTTP/1.0", 3));
    EXPECT_TRUE(transfer_.Logged("Adding MMS index.", 1));
    EXPECT_TRUE(transfer_.Logged(" seconds of ", 1));
    EXPECT_EQ(transfer_.headers, 1);
    // The recording's times for the connections list: the clip's two seconds, recorded whole.
    const tw::THTTPClient::TStreamTimes Times = transfer_.client.StreamTimes();
    EXPECT_NEAR(double(Times.DurationMs), 2000.0, 600.0);
    EXPECT_NEAR(double(Times.ElapsedMs), double(Times.DurationMs), 1500.0);
    EXPECT_FALSE(Times.Live);
    EXPECT_EQ(transfer_.client.Status(), 200);
    EXPECT_NE(transfer_.client.HeaderText().find("Content-type: video/x-ms-asf\r\n"),
              std::string::npos);
    // The server's file as it was, then the index the client built.
    ASSERT_GT(transfer_.data.size(), SourceStream().size());
    EXPECT_EQ(transfer_.data.substr(0, SourceStream().size()), SourceStream());
    const std::string index = transfer_.data.substr(SourceStream().size());
    ASSERT_GE(index.size(), tw::kAsfSimpleIndexHeaderSize);
    EXPECT_EQ(std::memcmp(index.data(), tw::kAsfSimpleIndexGuid, 16), 0);
    EXPECT_EQ(U32At(index, 48), layout_.packets);
    EXPECT_EQ(index.size(), tw::kAsfSimpleIndexHeaderSize + 6 * U32At(index, 52));
    const fs::path rec = Save("rec.asf");
    ExpectDecodes(rec);
    EXPECT_TRUE(ProbeShowsIndex(rec));
}

TEST_F(MmsTcpTest, ShortPacketsArePaddedToTheFixedSize) {
    ASSERT_TRUE(transfer_.Fetch(server_->Url("/trim/clip.asf")));
    EXPECT_EQ(transfer_.Done(), tw::TDoneCode::Complete) << transfer_.AllLog();
    EXPECT_EQ(transfer_.data.substr(0, SourceStream().size()), SourceStream());
}

TEST_F(MmsTcpTest, HeaderInSeveralPacketsAndAPingOnTheWay) {
    for (const char* variant : {"split", "ping"}) {
        SCOPED_TRACE(variant);
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        ASSERT_TRUE(t.Fetch(server_->Url("/" + std::string(variant) + "/clip.asf")));
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog() << server_->Log();
        EXPECT_EQ(t.data.substr(0, SourceStream().size()), SourceStream());
        if (std::string(variant) == "ping") {
            EXPECT_NE(server_->Log().find("pong"), std::string::npos);
        }
    }
}

TEST_F(MmsTcpTest, ServerCloseEndsWithTheIndexAndCodeOne) {
    ASSERT_TRUE(transfer_.Fetch(server_->Url("/noend/movie.wmv")));
    EXPECT_EQ(transfer_.Done(), tw::TDoneCode::Closed) << transfer_.AllLog();
    EXPECT_TRUE(transfer_.Logged("Download complete. Status: 200 OK.", 2));
    EXPECT_NE(transfer_.client.HeaderText().find("Content-type: video/x-ms-wmv\r\n"),
              std::string::npos);
    // A ".wmv" path: an index of one entry, packet 0, whatever packets came.
    ASSERT_EQ(transfer_.data.size(), SourceStream().size() + 56 + 6);
    const std::string index = transfer_.data.substr(SourceStream().size());
    EXPECT_EQ(U32At(index, 52), 1u);
    EXPECT_EQ(U32At(index, 56), 0u);
    ExpectDecodes(Save("rec.wmv"));
}

TEST_F(MmsTcpTest, RefusalsBecomeRepliesWithTheirStatus) {
    struct Case {
        const char* variant;
        int status;
        const char* report;
    } cases[] = {
        {"nofile", 404, "Read Transaction complete. Status: 404 Not Found."},
        {"password", 401, "Read Transaction complete. Status: 401 Unauthorized."},
        {"funneldrop", 500, "Read Transaction complete. Status: 500 Server/Gateway error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        ASSERT_TRUE(t.Fetch(server_->Url("/" + std::string(c.variant) + "/clip.asf")));
        EXPECT_EQ(t.Done(), tw::TDoneCode::Complete) << t.AllLog();
        EXPECT_EQ(t.client.Status(), c.status);
        EXPECT_EQ(t.headers, 1);
        EXPECT_TRUE(t.Logged(c.report, 2)) << t.AllLog();
        EXPECT_TRUE(t.data.empty());
    }
}

TEST_F(MmsTcpTest, CloseBeforeAnyByteOnAnotherPortFinishes) {
    const int port = twtest::FreeLoopbackPort();
    ClosingListener closer(port);
    ASSERT_TRUE(closer.Ok());
    ASSERT_TRUE(transfer_.Fetch("mmst://127.0.0.1:" + std::to_string(port) + "/clip.asf"));

    EXPECT_EQ(transfer_.Done(), tw::TDoneCode::Closed) << transfer_.AllLog();
    EXPECT_EQ(transfer_.client.Protocol(), tw::PROTO_MMST);
    // Nothing came: a failure, not a finished download (the close of a socket with unread
    // bytes may come as a reset).
    EXPECT_TRUE(transfer_.Logged(" before its reply.", 2))
        << transfer_.AllLog();
    EXPECT_FALSE(transfer_.Logged("Download complete")) << transfer_.AllLog();
    EXPECT_EQ(transfer_.headers, 0);
    EXPECT_TRUE(transfer_.data.empty());

    // The same over HTTP on a port of its own: no fall-back applies, and it is a failure too.
    RecordingTransfer overHttp;
    overHttp.client.TimeOut = 10000;
    ASSERT_TRUE(overHttp.Fetch("mms://127.0.0.1:" + std::to_string(port) + "/clip.asf"));
    EXPECT_EQ(overHttp.doneCodes, std::vector<tw::TDoneCode>{tw::TDoneCode::Closed})
        << overHttp.AllLog();
    EXPECT_TRUE(overHttp.Logged(" before its reply.", 2)) << overHttp.AllLog();
    EXPECT_FALSE(overHttp.Logged("Download complete")) << overHttp.AllLog();
    EXPECT_EQ(overHttp.headers, 0);
}

TEST_F(MmsTcpTest, CloseBeforeAnyByteOnItsOwnPortTriesRtsp) {
    // A loopback address of this test's own, where the fixed port is free.
    const std::string host = "127.0.32." + std::to_string(2 + ::getpid() % 250);
    ClosingListener closer(1755, host);
    ASSERT_TRUE(closer.Ok()) << "port 1755 is taken";
    transfer_.client.TimeOut = 3000;
    ASSERT_TRUE(transfer_.Fetch("mmst://" + host + "/clip.asf", 30000)) << transfer_.AllLog();
    EXPECT_EQ(transfer_.client.Protocol(), tw::PROTO_RTSP) << transfer_.AllLog();
    EXPECT_EQ(transfer_.Done(), tw::TDoneCode::NoConnection) << transfer_.AllLog();
    EXPECT_EQ(transfer_.doneCodes.size(), 1u);
}

// Server streams that break the protocol, sent by a scripted peer once the client's first
// command has come.
std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string ServerCommand(std::uint8_t id, std::size_t bodySize = 8, std::uint32_t at92 = 0) {
    std::string m(48 + bodySize, '\0');
    std::memcpy(m.data(), Le32(1).data(), 4);
    std::memcpy(m.data() + 4, Le32(0xB00BFACE).data(), 4);
    std::memcpy(m.data() + 8, Le32(static_cast<std::uint32_t>(m.size() - 16)).data(), 4);
    std::memcpy(m.data() + 12, "MMS ", 4);
    m[36] = static_cast<char>(id);
    if (m.size() >= 96) std::memcpy(m.data() + 92, Le32(at92).data(), 4);
    return m;
}

std::string ServerPacket(std::uint8_t kind, const std::string& payload) {
    const auto total = static_cast<std::uint16_t>(payload.size() + 8);
    return Le32(0) + std::string(1, static_cast<char>(kind)) + std::string(1, '\x0C') +
           std::string{static_cast<char>(total & 0xFF), static_cast<char>(total >> 8)} + payload;
}

// An ASF header whose File Properties Object names the given packet sizes.
std::string HeaderWithPacketSizes(std::uint32_t minSize, std::uint32_t maxSize) {
    std::string p(120, '\0');
    std::memcpy(p.data() + 10, tw::kAsfFilePropertiesGuid, 16);
    std::memcpy(p.data() + 10 + 92, Le32(minSize).data(), 4);
    std::memcpy(p.data() + 10 + 96, Le32(maxSize).data(), 4);
    return p;
}

TEST(MmsTcpBroken, StreamsThatBreakTheProtocolEndCleanly) {
    const std::string opening = ServerCommand(0x01) + ServerCommand(0x15) + ServerCommand(0x02) +
                                ServerCommand(0x06, 56, 1) + ServerCommand(0x11);
    // A data packet whose send time field reads 0.
    const std::string data(100, 'd');
    struct Case {
        const char* name;
        std::string stream;
        tw::TDoneCode done;
        std::size_t written;
    } cases[] = {
        // The header is not handed on, nor anything after it; the close ends the transfer.
        {"unusable packet sizes",
         opening + ServerPacket(2, HeaderWithPacketSizes(70000, 80000)) + ServerCommand(0x05) +
             ServerPacket(4, data),
         tw::TDoneCode::Closed, 0},
        {"usable header, short packet padded",
         opening + ServerPacket(2, HeaderWithPacketSizes(300, 300)) + ServerCommand(0x05) +
             ServerPacket(4, data) + ServerCommand(0x1E),
         tw::TDoneCode::Complete, 120 + 300},
        {"command longer than the receive buffer",
         opening + ServerCommand(0x05).substr(0, 8) + Le32(0x7FFFFFF0) + "MMS " +
             std::string(32, '\0'),
         tw::TDoneCode::Failed, 0},
        {"packet shorter than its own header",
         opening + Le32(0) + std::string("\x04\x0C\x02\x00", 4), tw::TDoneCode::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        twtest::ScriptedPeer peer([&](twtest::PeerConnection& conn, int) {
            conn.ReadSome(176, 5000);
            conn.Send(c.stream);
            conn.WaitForClose(500);
        });
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        ASSERT_TRUE(t.Fetch("mmst://127.0.0.1:" + std::to_string(peer.Port()) + "/a.asf"));
        EXPECT_EQ(t.Done(), c.done) << t.AllLog();
        EXPECT_EQ(t.doneCodes.size(), 1u);
        EXPECT_EQ(t.data.size(), c.written) << t.AllLog();
    }
}

TEST(MmsTcpBroken, CloseBeforeTheReplyIsAFailure) {
    // Servers that close before "playing started": whatever came of the dialogue, no reply
    // header reached the owner and the transfer did not complete.
    struct Case {
        const char* name;
        std::string stream;
    } cases[] = {
        {"nothing sent", ""},
        {"part of the dialogue", ServerCommand(0x01) + ServerCommand(0x15)},
        {"the header before the start", ServerCommand(0x01) + ServerCommand(0x15) +
                                            ServerCommand(0x02) + ServerCommand(0x06, 56, 1) +
                                            ServerCommand(0x11) +
                                            ServerPacket(2, HeaderWithPacketSizes(300, 300))},
        {"half a command", ServerCommand(0x01).substr(0, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string first;
        twtest::ScriptedPeer peer([&](twtest::PeerConnection& conn, int) {
            first = conn.ReadSome(176, 5000);
            if (!c.stream.empty()) conn.Send(c.stream);
        });
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        ASSERT_TRUE(t.Fetch("mmst://127.0.0.1:" + std::to_string(peer.Port()) + "/a.asf"));
        EXPECT_EQ(t.doneCodes, std::vector<tw::TDoneCode>{tw::TDoneCode::Closed}) << t.AllLog();
        // (A close with the client's answers unread may come as a reset.)
        EXPECT_TRUE(t.Logged(" before its reply.", 2)) << t.AllLog();
        EXPECT_FALSE(t.Logged("Download complete")) << t.AllLog();
        EXPECT_FALSE(t.Logged("Adding MMS index.")) << t.AllLog();
        // The connect command goes out at once.
        EXPECT_EQ(first.size(), 176u);
        EXPECT_EQ(t.headers, 0);
        EXPECT_TRUE(t.data.empty());
        EXPECT_FALSE(t.client.IsBusy());
    }
}

// ---- MMS over HTTP ----------------------------------------------------------------------------

// An HTTP server on address:80 that answers every request with one reply and closes; with an
// empty reply it stays silent until the client goes.
class FixedReplyServer {
public:
    FixedReplyServer(const std::string& address, std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        if (!ok_) return;
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                char buffer[4096];
                // Counted once read: with silence the client may be recording over TCP long
                // before it closes this connection.
                if (::recv(c, buffer, sizeof buffer, 0) > 0) ++requests_;
                if (reply_.empty()) {
                    while (::recv(c, buffer, sizeof buffer, 0) > 0) {
                    }
                }
                ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~FixedReplyServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    bool Ok() const { return ok_; }
    // The requests read so far, after waiting up to a few seconds for the first one: the server
    // thread may not have been scheduled yet when the client gave up on a silent reply.
    int Requests() const {
        for (int i = 0; i < 500 && requests_ == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return requests_;
    }

private:
    std::string reply_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

TEST(MmsFallback, RefusedOnPort80TheStreamIsRecordedOverTcp) {
    // A loopback address of this test's own, where the fixed ports are free.
    const std::string host = "127.0.33." + std::to_string(2 + ::getpid() % 250);
    twtest::TempDir dir;
    const fs::path clip = MakeClip(dir.path(), "clip.asf");
    MmsTcpServer tcp(clip, 1755, host);
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {
        {"404", "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n"},
        {"403 then close",
         "HTTP/1.0 403 Forbidden\r\nContent-Type: application/octet-stream\r\n\r\n"},
        {"silence until the time-out", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedReplyServer http(host, c.reply);
        ASSERT_TRUE(http.Ok()) << "the test binds port 80 (run it as root)";
        RecordingTransfer t;
        t.client.TimeOut = c.reply.empty() ? 1000 : 10000;
        ASSERT_TRUE(t.Fetch("mms://" + host + "/ok/clip.asf")) << t.AllLog();
        EXPECT_EQ(http.Requests(), 1);
        EXPECT_EQ(t.client.Protocol(), tw::PROTO_MMST);
        EXPECT_EQ(t.client.Port(), 1755);
        EXPECT_EQ(t.doneCodes, std::vector<tw::TDoneCode>{tw::TDoneCode::Complete}) << t.AllLog();
        EXPECT_TRUE(t.Logged("GET /ok/clip.asf HTTP/1.0", 3));
        EXPECT_GT(t.data.size(), 10000u);
    }
}

// The MMS-over-HTTP server of tests/net/streams, serving one file on demand; the first folder
// of the path names what it does. Its log holds every request it read.
class MmsHttpServer {
public:
    explicit MmsHttpServer(const fs::path& file) {
        port_ = twtest::FreeLoopbackPort();
        log_ = dir_.path() / "server.log";
        proc_.Start({Program("python3"),
                     std::string(TW_SOURCE_DIR) + "/tests/net/streams/mms_http_server.py",
                     std::to_string(port_), file.string()},
                    log_.string());
        EXPECT_TRUE(twtest::WaitForPort(port_, 20000)) << Log();
    }
    std::string Url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string Log() const { return twtest::ReadFileBytes(log_); }

private:
    twtest::TempDir dir_;
    fs::path log_;
    int port_ = 0;
    twtest::ChildProcess proc_;
};

class MmsHttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        clipDir_ = new twtest::TempDir;
        clip_ = MakeClip(clipDir_->path(), "clip.asf");
        server_ = new MmsHttpServer(clip_);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete clipDir_;
        clipDir_ = nullptr;
    }
    void SetUp() override {
        source_ = twtest::ReadFileBytes(clip_);
        layout_ = LayoutOf(source_);
        transfer_.client.TimeOut = 10000;
    }
    std::string SourceStream() const {
        return source_.substr(0, layout_.headerSize + layout_.packets * layout_.packetSize);
    }
    // The play request the server read last for a path.
    std::string PlayRequestFor(const std::string& path) const {
        const std::string log = server_->Log();
        const std::size_t at = log.rfind("GET " + path + " ");
        if (at == std::string::npos) return {};
        return log.substr(at, log.find("\n\n", at) - at);
    }

    static inline twtest::TempDir* clipDir_ = nullptr;
    static inline fs::path clip_;
    static inline MmsHttpServer* server_ = nullptr;
    twtest::TempDir dir_;
    std::string source_;
    AsfLayout layout_;
    RecordingTransfer transfer_;
};

TEST_F(MmsHttpTest, TheFakeServerIsReadByFfmpegsClient) {
    // ffmpeg's client reports the end chunk as an error: it reads every frame first.
    twtest::RunResult r = Shell("timeout 20 '" + Program("ffmpeg") + "' -v error -i '" +
                                server_->Url("mmsh", "/ok/clip.asf") + "' -frames:v 50 -f null -");
    EXPECT_EQ(r.exitCode, 0) << r.out << server_->Log();
    EXPECT_EQ(r.out, "");
}

TEST_F(MmsHttpTest, OnDemandStreamEndsWithItsEndChunk) {
    ASSERT_TRUE(transfer_.Fetch(server_->Url("mms", "/ok/clip.asf"))) << transfer_.AllLog();
    EXPECT_EQ(transfer_.Done(), tw::TDoneCode::Complete) << transfer_.AllLog();
    EXPECT_TRUE(transfer_.Logged("Download complete.", 2));
    EXPECT_EQ(transfer_.headers, 1);
    EXPECT_NE(transfer_.client.HeaderText().find("Content-Type: video/x-ms-asf\r\n"),
              std::string::npos)
        << transfer_.client.HeaderText();
    // The packets come without their padding and are written padded; no index on this path.
    EXPECT_EQ(transfer_.data, SourceStream());
    const std::string play = PlayRequestFor("/ok/clip.asf");
    EXPECT_NE(play.find("Pragma: no-cache,rate=1.000000,stream-time=0,"
                        "stream-offset=4294967295:4294967295,request-context=1,max-duration=0\n"),
              std::string::npos)
        << play;
    EXPECT_NE(play.find("Pragma: client-id=3735928559\n"), std::string::npos) << play;
    EXPECT_NE(play.find("User-Agent: NSPlayer/11.0.5721.5145\n"), std::string::npos) << play;
    const fs::path rec = dir_.path() / "rec.asf";
    twtest::WriteFileBytes(rec, transfer_.data);
    ExpectDecodes(rec);
}

TEST_F(MmsHttpTest, StartTimeOfThePathGoesIntoThePlayRequest) {
    ASSERT_TRUE(transfer_.Fetch(server_->Url("mms", "/ok/clip.wmv?start=1:30")));
    EXPECT_EQ(transfer_.Done(), tw::TDoneCode::Complete) << transfer_.AllLog();
    EXPECT_NE(transfer_.client.HeaderText().find("Content-Type: video/x-ms-wmv\r\n"),
              std::string::npos);
    const std::string play = PlayRequestFor("/ok/clip.wmv?start=1:30");
    EXPECT_NE(play.find(",stream-time=90000,"), std::string::npos) << play;
}

TEST_F(MmsHttpTest, CloseWithoutEndChunkAppendsTheIndex) {
    ASSERT_TRUE(transfer_.Fetch(server_->Url("mms", "/noend/clip.asf")));
    EXPECT_EQ(transfer_.Done(), tw::TDoneCode::Closed) << transfer_.AllLog();
    EXPECT_TRUE(transfer_.Logged("Download complete. Status: 200 OK.", 2))
        << transfer_.AllLog() << "server:\n"
        << server_->Log();
    // The stream's bytes are compared without printing them: a failure shows the sizes.
    ASSERT_TRUE(transfer_.data.compare(0, SourceStream().size(), SourceStream()) == 0)
        << transfer_.data.size() << " bytes received, the stream has " << SourceStream().size();
    EXPECT_GT(IndexEntriesAtEnd(transfer_.data), 0);
    const fs::path rec = dir_.path() / "rec.asf";
    twtest::WriteFileBytes(rec, transfer_.data);
    ExpectDecodes(rec);
    EXPECT_TRUE(ProbeShowsIndex(rec));
}

TEST_F(MmsHttpTest, HeaderInTwoChunksAndAnUnusableHeader) {
    struct Case {
        const char* path;
        tw::TDoneCode done;
        bool written;
    } cases[] = {
        {"/splithead/clip.asf", tw::TDoneCode::Complete, true},
        // Neither the header nor anything after it is written; the close ends the transfer.
        {"/badsizes/clip.asf", tw::TDoneCode::Closed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        ASSERT_TRUE(t.Fetch(server_->Url("mms", c.path)));
        EXPECT_EQ(t.Done(), c.done) << t.AllLog();
        EXPECT_EQ(t.doneCodes.size(), 1u);
        if (c.written) {
            EXPECT_EQ(t.data, SourceStream());
        } else {
            EXPECT_EQ(t.data, "");
        }
        // The play request is made in both cases.
        EXPECT_NE(PlayRequestFor(c.path).find("xPlayStrm=1"), std::string::npos);
    }
}

TEST_F(MmsHttpTest, SilenceNearTheEndFinishesTheRecording) {
    struct Case {
        const char* path;
        tw::TDoneCode done;
        bool index;
    } cases[] = {
        {"/hang/clip.asf", tw::TDoneCode::Closed,
         true},  // every packet came: finished with the index
        {"/stall/clip.asf", tw::TDoneCode::Timeout,
         false},  // far from the end: an ordinary time-out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingTransfer t;
        t.client.TimeOut = 1500;
        ASSERT_TRUE(t.Fetch(server_->Url("mms", c.path)));
        EXPECT_EQ(t.Done(), c.done) << t.AllLog();
        EXPECT_EQ(t.doneCodes.size(), 1u);
        EXPECT_EQ(IndexEntriesAtEnd(t.data) > 0, c.index);
    }
}

TEST_F(MmsHttpTest, BroadcastPlayRequestHasNoStreamPosition) {
    ASSERT_TRUE(transfer_.Fetch(server_->Url("mms", "/live/channel")));
    EXPECT_EQ(transfer_.Done(), tw::TDoneCode::Complete) << transfer_.AllLog();
    EXPECT_NE(transfer_.client.HeaderText().find("Content-Type: audio/x-ms-wma\r\n"),
              std::string::npos);
    const std::string play = PlayRequestFor("/live/channel");
    EXPECT_NE(play.find("Pragma: no-cache,rate=1.000000,request-context=1\n"), std::string::npos)
        << play;
    EXPECT_EQ(play.find("stream-time"), std::string::npos);
    EXPECT_EQ(play.find("max-duration"), std::string::npos);
}

TEST_F(MmsHttpTest, OtherRepliesAreOrdinaryBodies) {
    struct Case {
        const char* path;
        std::string body;
        tw::TProtocolKind protocol;
    } cases[] = {
        {"/notwm/page", "<html>not a stream</html>", tw::PROTO_HTTP},
        {"/plain/clip.asf", source_, tw::PROTO_HTTP},
        {"/asx/list",
         "<ASX version=\"3.0\"><Entry><Ref href=\"mms://127.0.0.1/x.wmv\"/></Entry></ASX>",
         tw::PROTO_MMS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingTransfer t;
        t.client.TimeOut = 10000;
        ASSERT_TRUE(t.Fetch(server_->Url("mms", c.path)));
        EXPECT_TRUE(t.data == c.body) << t.data.size() << " " << t.AllLog();
        EXPECT_EQ(t.client.Protocol(), c.protocol);
        EXPECT_EQ(t.doneCodes.size(), 1u);
    }
}

TEST(MmsHttp, RecordsVlcsMmshOutput) {
    twtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path clip = MakeClip(dir.path(), "clip.wmv");
    ::chmod(clip.c_str(), 0644);
    const int port = twtest::FreeLoopbackPort();
    std::vector<std::string> argv;
    const std::string vlc = Program("cvlc");
    if (::geteuid() == 0) {
        // VLC refuses to run as root.
        argv = {Program("setpriv"), "--reuid=nobody", "--regid=nogroup",
                "--clear-groups",   Program("env"),   "HOME=" + dir.str()};
    } else {
        argv = {Program("env"), "HOME=" + dir.str()};
    }
    for (const std::string& a :
         {vlc, std::string("-I"), std::string("dummy"), clip.string(), std::string("--sout"),
          "#std{access=mmsh,mux=asfh,dst=127.0.0.1:" + std::to_string(port) + "/}",
          std::string("--sout-keep"), std::string("vlc://quit")}) {
        argv.push_back(a);
    }
    twtest::ChildProcess vlcProcess;
    ASSERT_TRUE(vlcProcess.Start(argv, (dir.path() / "vlc.log").string()));
    ASSERT_TRUE(twtest::WaitForPort(port)) << twtest::ReadFileBytes(dir.path() / "vlc.log");

    RecordingTransfer t;
    t.client.TimeOut = 5000;
    ASSERT_TRUE(t.Fetch("mms://127.0.0.1:" + std::to_string(port) + "/", 30000)) << t.AllLog();
    EXPECT_TRUE(t.Done() == tw::TDoneCode::Complete || t.Done() == tw::TDoneCode::Closed)
        << t.AllLog();
    EXPECT_EQ(t.headers, 1);
    EXPECT_EQ(t.client.Status(), 200);
    // A broadcast without an extension in its path is named as audio.
    EXPECT_NE(t.client.HeaderText().find("audio/x-ms-wma"), std::string::npos)
        << t.client.HeaderText();
    ASSERT_GT(t.data.size(), 10000u) << t.AllLog();
    const fs::path rec = dir.path() / "rec.asf";
    twtest::WriteFileBytes(rec, t.data);
    ExpectDecodes(rec);
    // VLC's header marks the stream a broadcast with an empty data object: ffmpeg then looks
    // for no index at all, so the index is checked here as it lies at the end.
    EXPECT_GT(IndexEntriesAtEnd(t.data), 0) << t.AllLog();
}

}  // namespace
