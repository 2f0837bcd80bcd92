// Whole transfers through real clients against peers on loopback: python3-httpbin for
// redirects, status codes, basic authentication, gzip and Content-Disposition; a small Python
// peer for Content-Length lies and pages cut before "</html>". The WARC output is read back
// record by record with the npm warcio package, and a redirect stub is opened in headless
// Chromium.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/completion.h"
#include "engine/credentials_queue.h"
#include "engine/redirect_stub.h"
#include "engine/reply_common.h"
#include "engine/warc.h"
#include "foundation/file_util.h"
#include "queue_support.h"
#include "store/download_store.h"

extern char** environ;

using namespace tw;
using namespace h18test;
namespace fs = std::filesystem;

namespace {

int FreePort() {
    int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int Port = 0;
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0) {
        socklen_t L = sizeof A;
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L);
        Port = ntohs(A.sin_port);
    }
    ::close(Fd);
    return Port;
}

bool PortOpen(int Port, int TimeoutMs) {
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < Until) {
        int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        A.sin_port = htons(std::uint16_t(Port));
        const bool Ok = ::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
        ::close(Fd);
        if (Ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}

class Child {
public:
    bool Start(const std::vector<std::string>& Args, const std::string& LogFile) {
        std::vector<char*> A;
        for (const auto& S : Args) A.push_back(const_cast<char*>(S.c_str()));
        A.push_back(nullptr);
        posix_spawn_file_actions_t Fa;
        posix_spawn_file_actions_init(&Fa);
        posix_spawn_file_actions_addopen(&Fa, 1, LogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&Fa, 1, 2);
        const int R = posix_spawn(&Pid, A[0], &Fa, nullptr, A.data(), environ);
        posix_spawn_file_actions_destroy(&Fa);
        if (R != 0) Pid = -1;
        return Pid > 0;
    }
    ~Child() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            int St = 0;
            ::waitpid(Pid, &St, 0);
        }
    }

private:
    pid_t Pid = -1;
};

// Content-Length lies, pages cut before "</html>", and content codings sent unasked, in
// pieces split at awkward points (inside the zlib header, inside a chunk size).
const char* kRawPeer = R"PY(
import socket, sys, threading, time, zlib
port = int(sys.argv[1])
PAGE = b"<html><head><title>packed page</title></head><body>" + b"<a href=next.htm>next</a> " * 200 + b"</body></html>"
def packed(data, bits):
    c = zlib.compressobj(9, zlib.DEFLATED, bits)
    return c.compress(data) + c.flush()
BOMB = b"\0" * (20 << 20)
CODED = {b"/zlib": (b"deflate", packed(PAGE, 15)), b"/raw": (b"deflate", packed(PAGE, -15)),
         b"/gzip": (b"gzip", packed(PAGE, 31)), b"/bomb-gzip": (b"gzip", packed(BOMB, 31)),
         b"/bomb-zlib": (b"deflate", packed(BOMB, 15)), b"/bomb-raw": (b"deflate", packed(BOMB, -15))}
def pieces(c, data):
    # 1, 1, 3, 7, 13 bytes, then the rest: each a segment of its own.
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for n in (1, 1, 3, 7, 13):
        c.sendall(data[:n]); data = data[n:]
        time.sleep(0.02)
    c.sendall(data)
def coded(c, path):
    chunked = path.endswith(b"-chunked.htm")
    name = path.rsplit(b"-chunked", 1)[0] if chunked else path.rsplit(b".", 1)[0]
    coding, body = CODED[name]
    kind = b"text/html" if path.endswith(b".htm") else b"application/octet-stream"
    head = b"HTTP/1.1 200 OK\r\nContent-Type: " + kind + b"\r\nContent-Encoding: " + coding + b"\r\n"
    if chunked:
        c.sendall(head + b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
        out = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 5]), body[i:i + 5]) for i in range(0, len(body), 5))
        pieces(c, out + b"0\r\n\r\n")
    else:
        c.sendall(head + b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body))
        pieces(c, body)
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port)); s.listen(16)
def serve(c):
    data = b""
    while b"\r\n\r\n" not in data:
        d = c.recv(4096)
        if not d: break
        data += d
    path = data.split(b" ")[1] if b" " in data else b"/"
    if path.startswith(b"/lie"):
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + b"x" * 50)
    elif path.startswith(b"/cut"):
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<html><body>" + b"y" * 3000)
    elif path.rsplit(b"-chunked", 1)[0].rsplit(b".", 1)[0] in CODED:
        coded(c, path)
    elif path.startswith(b"/more"):
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<html><body>" + b"z" * 300000 + b"</body></html>")
    else:
        c.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

class Live : public QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        SetClientDriver(nullptr);  // real clients
        MakeManager(2);
        Manager->OnFileSaved = [this](TGetRec& R, std::int64_t Size) {
            Saved.emplace_back(R.FName, Size);
            SavedUrls.push_back(R.URL);
        };
        UpdateOptions(
            [this](ProgramOptions& O) { O.TempDirectory = Internal(Temp.path()) + "\\"; });
        SetReplyHooks({});
        InstallRecordReplyHandlers();
        HttpbinPort = FreePort();
        RawPort = FreePort();
        twtest::WriteFileBytes(Temp.path() / "raw.py", kRawPeer);
        Started =
            Httpbin.Start(
                {"/usr/bin/python3", "-m", "httpbin.core", "--port", std::to_string(HttpbinPort)},
                (Temp.path() / "httpbin.log").string()) &&
            Raw.Start(
                {"/usr/bin/python3", (Temp.path() / "raw.py").string(), std::to_string(RawPort)},
                (Temp.path() / "raw.log").string()) &&
            PortOpen(HttpbinPort, 15000) && PortOpen(RawPort, 15000);
        Project->URL = Base(HttpbinPort) + "/";
        Project->Lev = 9;
        Project->Running = true;
        for (auto& G : Project->FT) G = TFTRec{};
        // The run goes on between the fetches of one test (its end would close the WARC file).
        Project->IncQueued();
    }
    void TearDown() override {
        AskPassword().OnAsk = nullptr;
        AskPassword().DropProject(nullptr);
        if (Project->WarcHandle != InvalidHandle) {
            CloseFile(Project->WarcHandle);
            Project->WarcHandle = InvalidHandle;
        }
        SetRecordReplyHandlers({});
        QueueFixture::TearDown();
    }
    static std::string Base(int Port) { return "http://127.0.0.1:" + std::to_string(Port); }

    // Fetches Url as a found link of the server's own start page and waits until the project
    // has nothing queued or waiting.
    void Fetch(const std::string& Url, int Retries = 1) {
        TGetRec* R = NewRec(Url);
        R->Referer = Project->URL;
        R->Lev = 5;
        R->Img = true;
        R->Retries = Retries;
        TQueue* Q = Manager->GetProjectQueue(*Project);
        Q->Enqueue(R, false, false, false);
        Manager->StartDownloads(false);
        const bool Idle = twtest::PumpUntil(
            [&] {
                AskPassword().AskNext();
                return Project->QueuedCount.load() == 1 && Project->ParsePendingCount.load() == 0 &&
                       AskPassword().WaitingCount() == 0;
            },
            20000);
        EXPECT_TRUE(Idle) << Url;
        FlushStore(5000);
        twtest::PumpFor(30);
    }
    // The stored file of the last saved record whose URL or name holds Part.
    std::string SavedBody(const std::string& Part) {
        for (std::size_t I = Saved.size(); I-- > 0;)
            if (SavedUrls[I].find(Part) != std::string::npos ||
                Saved[I].first.find(Part) != std::string::npos)
                return LoadFileToStr(Saved[I].first);
        return {};
    }
    std::vector<std::string> SavedUrls;

    twtest::TempDir Temp;
    Child Httpbin, Raw;
    int HttpbinPort = 0, RawPort = 0;
    bool Started = false;
    std::vector<std::pair<std::string, std::int64_t>> Saved;
};

TEST_F(Live, RedirectsAreFollowedAndStubsLeftAtTheOldNames) {
    ASSERT_TRUE(Started) << twtest::ReadFileBytes(Temp.path() / "httpbin.log");
    Fetch(Base(HttpbinPort) + "/redirect/3");
    EXPECT_EQ(Project->S200, 1);
    EXPECT_NE(SavedBody("get").find("\"url\""), std::string::npos);
    Fetch(Base(HttpbinPort) + "/relative-redirect/2");
    EXPECT_EQ(Project->S200, 1);  // it ends at the page stored before, not fetched again
    // The first name now forwards to the stored page.
    int Stubs = 0;
    for (const auto& [Name, Size] : Saved)
        if (LoadFileToStr(Name).find("<TITLE>302 File moved</TITLE>") != std::string::npos) ++Stubs;
    EXPECT_GE(Stubs, 2);
    EXPECT_EQ(Project->ParsePendingCount.load(), 0);
}

// A redirect to an address the run has taken already (here: found as a link and stored) is
// not fetched a second time; its stub leads to the stored page. The answer to a POST is
// fetched all the same (a login's redirect may give another page than before).
TEST_F(Live, ARedirectToAnAddressTheRunHasIsNotFetchedAgain) {
    ASSERT_TRUE(Started);
    const std::string Target = Base(HttpbinPort) + "/get";
    Project->MarkUrlSeen(Target);
    Fetch(Target);
    ASSERT_EQ(Project->S200, 1);
    const std::string Redirect = Base(HttpbinPort) + "/redirect-to?url=" + PercentEncode(Target);
    Fetch(Redirect);
    EXPECT_EQ(Project->S200, 1);
    // Saved now: the page and the stub that leads to it.
    ASSERT_EQ(Saved.size(), 2u);
    EXPECT_NE(LoadFileToStr(Saved[1].first).find("302 File moved"), std::string::npos);
    EXPECT_NE(LoadFileToStr(Saved[1].first).find("get"), std::string::npos)
        << LoadFileToStr(Saved[1].first);
    EXPECT_EQ(Project->ParsePendingCount.load(), 0);

    TGetRec* R = NewRec(Redirect);
    R->PostData = "a=1";
    R->Referer = Project->URL;
    R->Img = true;
    Manager->GetProjectQueue(*Project)->Enqueue(R, false, false, false);
    Manager->StartDownloads(false);
    EXPECT_TRUE(twtest::PumpUntil(
        [&] {
            return Project->S200 == 2 && Project->QueuedCount.load() == 1 &&
                   Project->ParsePendingCount.load() == 0;
        },
        20000));
    FlushStore(5000);
}

TEST_F(Live, StatusCodes) {
    ASSERT_TRUE(Started);
    Fetch(Base(HttpbinPort) + "/status/404");
    EXPECT_EQ(Project->S400, 1);
    Project->IgnoreErrors = false;
    Fetch(Base(HttpbinPort) + "/status/503", 3);
    EXPECT_EQ(Project->S400, 2);
    EXPECT_EQ(Project->S200, 0);
}

TEST_F(Live, BasicAuthAnsweredThroughTheCredentialsQueue) {
    ASSERT_TRUE(Started);
    Project->pswMethod = 1;
    Fetch(Base(HttpbinPort) + "/basic-auth/user/passwd");  // headless: declined
    EXPECT_EQ(Project->S400, 1);
    int Asked = 0;
    AskPassword().OnAsk = [&](TGetRec&, std::string& Answer, const std::string& Realm) {
        ++Asked;
        EXPECT_EQ(Realm, "Fake Realm");
        Answer = "user:passwd";
    };
    Fetch(Base(HttpbinPort) + "/basic-auth/user/passwd");
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(Project->S200, 1);
    EXPECT_NE(SavedBody("passwd").find("\"authenticated\":true"), std::string::npos);
}

TEST_F(Live, GzipBodyIsStoredUnpacked) {
    ASSERT_TRUE(Started);
    Fetch(Base(HttpbinPort) + "/gzip");
    EXPECT_EQ(Project->S200, 1);
    EXPECT_NE(SavedBody("gzip").find("\"gzipped\":true"), std::string::npos);
}

TEST_F(Live, ContentDispositionNameStaysInTheDownloadFolder) {
    ASSERT_TRUE(Started);
    const fs::path Outer = Download.path().parent_path();
    std::set<std::string> Before;
    for (const auto& E : fs::directory_iterator(Outer)) Before.insert(E.path().string());
    for (const char* Name : {"..%2F..%2Fevil1.txt", "%2e%2e%2fevil2.txt", "good.txt"})
        Fetch(Base(HttpbinPort) +
              "/response-headers?Content-Disposition=attachment%3B%20filename%3D" + Name);
    for (const auto& E : fs::directory_iterator(Outer))
        EXPECT_TRUE(Before.count(E.path().string())) << E.path();
    EXPECT_TRUE(fs::exists(Download.path() / "good.txt"));
    EXPECT_TRUE(fs::exists(Download.path() / "evil1.txt"));
}

TEST_F(Live, LengthLiesAndCutPages) {
    ASSERT_TRUE(Started);
    Fetch(Base(RawPort) + "/lie.bin", 2);
    EXPECT_EQ(Project->S200, 0);
    EXPECT_EQ(Project->SErr, 1);
    Fetch(Base(RawPort) + "/cut.htm", 3);  // the same cut twice: accepted
    EXPECT_EQ(Project->S200, 1);
    Fetch(Base(RawPort) + "/more.htm");  // more than the memory body: a receive file
    EXPECT_EQ(Project->S200, 2);
    EXPECT_EQ(SavedBody("more").size(), 300000u + 26u);
    EXPECT_TRUE(fs::is_empty(Temp.path()) || !fs::exists(Temp.path() / "htt"));
}

// A content coding the program did not ask for (it asks for gzip only) is decoded as browsers
// do: zlib-wrapped or raw "deflate" as well as gzip, framed by a length or by chunks, the
// bytes arriving in small pieces.
TEST_F(Live, ContentCodingsSentUnaskedAreStoredDecoded) {
    ASSERT_TRUE(Started) << twtest::ReadFileBytes(Temp.path() / "raw.log");
    const std::string Page = "<html><head><title>packed page</title></head><body>";
    int Stored = 0;
    for (const char* Path : {"/zlib.htm", "/raw.htm", "/gzip.htm", "/zlib-chunked.htm",
                             "/raw-chunked.htm"}) {
        SCOPED_TRACE(Path);
        Fetch(Base(RawPort) + Path);
        EXPECT_EQ(Project->S200, ++Stored);
        const std::string Body = SavedBody(Path + 1);
        EXPECT_EQ(Body.substr(0, Page.size()), Page);
        EXPECT_EQ(Body.size(), Page.size() + 26u * 200 + 14);
    }
}

// A body that unpacks beyond the cap ends the same way whatever its coding: no file of the
// cap's size or more, the same counts as for gzip.
TEST_F(Live, DeflateBombEndsAsAGzipBombDoes) {
    ASSERT_TRUE(Started) << twtest::ReadFileBytes(Temp.path() / "raw.log");
    Project->LimBTSize = true;
    Project->LimTSize = 1024;  // unpacked at most 1 MB
    struct Counts {
        std::int32_t Ok, Err;
        std::size_t Saved;
        bool operator==(const Counts&) const = default;
    };
    std::vector<Counts> Ends;
    for (const char* Path : {"/bomb-gzip.bin", "/bomb-zlib.bin", "/bomb-raw.bin"}) {
        SCOPED_TRACE(Path);
        const Counts Before{Project->S200, Project->SErr, Saved.size()};
        Fetch(Base(RawPort) + Path);
        Ends.push_back({Project->S200 - Before.Ok, Project->SErr - Before.Err,
                        Saved.size() - Before.Saved});
        for (const auto& E : fs::recursive_directory_iterator(Download.path()))
            if (E.is_regular_file()) EXPECT_LT(E.file_size(), 1u << 20) << E.path();
    }
    EXPECT_EQ(Ends[1], Ends[0]);
    EXPECT_EQ(Ends[2], Ends[0]);
}

TEST_F(Live, WarcRecordsReadBackWithWarcio) {
    ASSERT_TRUE(Started);
    const fs::path Warcio = fs::path(TW_SOURCE_DIR) / ".deps/node/node_modules/warcio";
    ASSERT_TRUE(fs::exists(Warcio)) << "npm warcio is missing (scripts/install-deps.sh)";
    const std::string WarcFile = Internal(Temp.path()) + "\\out.warc";
    Project->WarcHandle = CreateNewFile(WarcFile);
    ASSERT_NE(Project->WarcHandle, InvalidHandle);
    Fetch(Base(HttpbinPort) + "/gzip");
    Fetch(Base(HttpbinPort) + "/get");
    Fetch(Base(HttpbinPort) + "/status/404");  // writes nothing
    CloseFile(Project->WarcHandle);
    Project->WarcHandle = InvalidHandle;
    const std::string Script = R"JS(
const { WARCParser } = require(process.argv[2]);
const fs = require('fs');
(async () => {
  const parser = new WARCParser(fs.createReadStream(process.argv[3]), {parseHttp: false});
  let prevId = null, out = [];
  for await (const r of parser) {
    const h = r.warcHeaders;
    const block = await r.readFully(false);
    const len = parseInt(h.headers.get('Content-Length'));
    let line = r.warcType + ' ' + h.protocol + ' ' + (len === block.length ? 'len-ok' : 'len-bad');
    if (r.warcType === 'request')
      line += ' ' + (h.headers.get('WARC-Concurrent-To') === prevId ? 'concurrent-ok' : 'concurrent-bad');
    if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(h.headers.get('WARC-Date'))) line += ' date-bad';
    prevId = h.headers.get('WARC-Record-ID');
    if (!/^<urn:uuid:[0-9a-f-]{36}>$/.test(prevId)) line += ' id-bad';
    out.push(line);
  }
  console.log(out.join('\n'));
})().catch(e => { console.log('error ' + e); process.exit(1); });
)JS";
    twtest::WriteFileBytes(Temp.path() / "read.js", Script);
    const auto R = twtest::RunProgram({"node", (Temp.path() / "read.js").string(),
                                       (Warcio / "dist/index.cjs").string(),
                                       (Temp.path() / "out.warc").string()});
    EXPECT_EQ(R.out,
              "response WARC/0.17 len-ok\nrequest WARC/0.17 len-ok concurrent-ok\n"
              "response WARC/0.17 len-ok\nrequest WARC/0.17 len-ok concurrent-ok\n");
    // The gzip reply is kept compressed, with its content-encoding line.
    const std::string Raw = LoadFileToStr(WarcFile);

    EXPECT_NE(Raw.find("Content-Encoding: gzip"), std::string::npos);
    EXPECT_EQ(Raw.find("Authorization: Basic"), std::string::npos);
}

TEST_F(Live, WarcWriteFailureIsReportedOnceAndWritingStops) {
    ASSERT_TRUE(Started);
    std::vector<std::string> Messages;
    Manager->OnLog = [&](THTTPClient*, const std::string& Text, int, int) {
        Messages.push_back(Text);
    };
    // A read-only handle: every write fails.
    const std::string WarcFile = Internal(Temp.path()) + "\\ro.warc";
    SaveStrToFile(WarcFile, "");
    Project->WarcHandle = OpenFileRead(WarcFile);
    Project->WARCFile = WarcFile;
    Fetch(Base(HttpbinPort) + "/get");
    Fetch(Base(HttpbinPort) + "/uuid");
    int Reports = 0;
    for (const auto& M : Messages) Reports += M.find("could not be written") != std::string::npos;
    EXPECT_EQ(Reports, 1);
    EXPECT_TRUE(WarcWritingStopped(*Project));
    EXPECT_EQ(Project->S200, 2);  // the downloads themselves go on
    ResetWarcFailure(*Project);
}

TEST(WarcFormat, DateAndIds) {
    EXPECT_EQ(FormatWarcDate(EncodeDateTime(2024, 2, 29, 23, 5, 9)), "2024-02-29T23:05:09Z");
    const std::string A = NewWarcRecordId(), B = NewWarcRecordId();
    EXPECT_NE(A, B);
    EXPECT_EQ(A.size(), std::string("<urn:uuid:>").size() + 36);
    EXPECT_EQ(WarcRequestHead("http://x/", "D", "<c>", "<i>", 7),
              "WARC/0.17\r\nWARC-Type: request\r\nWARC-Target-URI: http://x/\r\nWARC-Date: D\r\n"
              "WARC-Concurrent-To: <c>\r\nWARC-Record-ID: <i>\r\nContent-Type: application/http; "
              "msgtype=request\r\nContent-Length: 7\r\n\r\n");
}

// The reply header a response record keeps for a body stored without its transfer coding.
TEST(WarcFormat, ReplyHeaderMatchesTheStoredBody) {
    struct Case {
        const char* name;
        const char* header;
        std::uint64_t body;
        const char* expected;  // nullptr: unchanged
    };
    const Case Cases[] = {
        {"chunked: the coding goes, the length of the body comes",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/html\r\n\r\n", 9,
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\n"},
        {"a length beside the coding is replaced",
         "HTTP/1.1 200 OK\r\ncontent-length: 99\r\ntransfer-encoding: gzip, chunked\r\nX: 1\r\n\r\n", 0,
         "HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 0\r\n\r\n"},
        {"a folded coding line goes whole",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\nA: b\r\n\r\n", 3,
         "HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 3\r\n\r\n"},
        {"bare line feeds stay bare",
         "HTTP/1.0 200 OK\nTransfer-Encoding: chunked\n\n", 4,
         "HTTP/1.0 200 OK\nContent-Length: 4\n\n"},
        {"a content coding stays: the body is kept compressed",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n", 20, nullptr},
        {"a body shorter than announced gets its own length",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 50,
         "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n"},
        {"a body ended by the close has no length to mend", "HTTP/1.0 200 OK\r\nA: b\r\n\r\n", 7,
         nullptr},
        {"no header at all", "", 5, nullptr},
        {"a header cut short keeps its lines whole",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX: 1", 2,
         "HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 2\r\n\r\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.name);
        EXPECT_EQ(WarcReplyHeader(C.header, C.body), C.expected ? C.expected : C.header);
    }
    // An address that is not known is left out rather than written as 0.0.0.0.
    EXPECT_EQ(WarcResponseHead("u", "d", 0, "<i>", 1).find("WARC-IP-Address"), std::string::npos);
    std::uint32_t Ip = 0;
    std::memcpy(&Ip, "\x0a\x00\x00\x07", 4);
    EXPECT_NE(WarcResponseHead("u", "d", Ip, "<i>", 1).find("WARC-IP-Address: 10.0.0.7\r\n"),
              std::string::npos);
}

TEST(RedirectStubInBrowser, ChromiumLandsOnTheTarget) {
    const std::string Browser = fs::exists("/usr/bin/chromium") ? "/usr/bin/chromium" : "";
    ASSERT_FALSE(Browser.empty()) << "chromium is missing";
    twtest::TempDir D;
    fs::create_directories(D.path() / "site" / "a" / "b");
    fs::create_directories(D.path() / "site" / "c");
    twtest::WriteFileBytes(D.path() / "site" / "c" / "new.htm",
                           "<html><head><title>Landed here</title></head><body>ok</body></html>");
    const std::string From = Internal(D.path() / "site" / "a" / "b" / "old.htm");
    const std::string To = Internal(D.path() / "site" / "c" / "new.htm");
    twtest::WriteFileBytes(D.path() / "site" / "a" / "b" / "old.htm",
                           MovedStubText(MovedStubLink(From, To, false, "")));
    // The page script reports where the browser ended up after the refresh.
    const auto R =
        twtest::RunProgram({"timeout", "60", Browser, "--headless", "--no-sandbox", "--log-level=3",
                            "--disable-logging", "--disable-gpu", "--allow-file-access-from-files",
                            "--virtual-time-budget=5000", "--dump-dom",
                            "file://" + (D.path() / "site" / "a" / "b" / "old.htm").string()});
    EXPECT_NE(R.out.find("Landed here"), std::string::npos) << R.out;
}

// The case-blind search that decides whether a body is a whole page: a table of the cases that
// matter, then every text of up to seven characters over a small alphabet against a plain
// model (both cases of a letter, a first character that repeats, matches at both ends).
TEST(ContainsCI, AnswersAsAPlainCaseBlindSearch) {
    const struct {
        const char* s;
        const char* sub;
        bool found;
    } cases[] = {
        {"<HTML><BODY>x</BODY></HTML>", "</html", true},
        {"</Html", "</html", true},
        {"</htm", "</html", false},
        {"", "", true},
        {"abc", "", true},
        {"", "a", false},
        {"aaab", "aab", true},
        {"AaAb", "aab", true},
        {"HhHhx", "hx", true},
        {"HhHh", "hx", false},
        {"x</body", "</body", true},
        {"ntlm", "NTLM", true},
    };
    for (const auto& c : cases) EXPECT_EQ(tw::ContainsCI(c.s, c.sub), c.found) << c.s << " / " << c.sub;

    const auto Model = [](std::string_view S, std::string_view Sub) {
        const auto Low = [](char C) { return (C >= 'A' && C <= 'Z') ? char(C + 32) : C; };
        for (std::size_t i = 0; i + Sub.size() <= S.size(); ++i) {
            std::size_t k = 0;
            while (k < Sub.size() && Low(S[i + k]) == Low(Sub[k])) ++k;
            if (k == Sub.size()) return true;
        }
        return false;
    };
    const std::string Alphabet = "aA<b";
    std::vector<std::string> Texts = {""};
    for (std::size_t at = 0; at < Texts.size(); ++at)
        if (Texts[at].size() < 7)
            for (char C : Alphabet) Texts.push_back(Texts[at] + C);
    for (const std::string Sub : {"a", "A", "aa", "aA<", "<b", "ab", "aab", "<"})
        for (const std::string& S : Texts)
            ASSERT_EQ(tw::ContainsCI(S, Sub), Model(S, Sub)) << S << " / " << Sub;
}

// A header field is found by its whole name in any letter case, on the first line that has
// it; a longer name that begins with it is another field.
TEST(HeaderField, TheWholeNameInAnyCase) {
    const std::string Header =
        "HTTP/1.1 200 OK\r\n"
        "Content-Type-Options: nosniff\r\n"
        "CONTENT-TYPE:  text/html \r\n"
        "content-type: text/plain\r\n"
        "X-Date\r\n"
        "last-Modified:Tue, 15 Dec 2026 10:00:00 GMT\n"
        "Content-Encodin: gzip\r\n"
        "Etag: \"a\"";
    struct Case {
        const char* name;
        const char* value;
    } Cases[] = {
        {"content-type", "text/html"},
        {"Content-Type", "text/html"},
        {"CONTENT-TYPE-OPTIONS", "nosniff"},
        {"last-modified", "Tue, 15 Dec 2026 10:00:00 GMT"},
        {"content-encoding", ""},
        {"content-encodin", "gzip"},
        {"etag", "\"a\""},
        {"x-date", ""},
        {"content", ""},
        {"content-type-options-more", ""},
    };
    for (const Case& C : Cases) EXPECT_EQ(tw::HeaderField(Header, C.name), C.value) << C.name;
}

// Each line is judged by its own bytes: a name never runs on into the next line, a line cut
// short by the end of the header has no field of a longer name, a value ends at its line end
// (CR or not), and a line that begins with its colon has the empty name.
TEST(HeaderField, EachLineOnItsOwn) {
    struct Case {
        const char* header;
        const char* name;
        const char* value;
    } Cases[] = {
        {"HTTP/1.1 200 OK\r\nA\nB: x\r\n", "a\nb", ""},
        {"HTTP/1.1 200 OK\r\nA\nB: x\r\n", "b", "x"},
        {"HTTP/1.1 200 OK\r\nEtag", "etag", ""},
        {"HTTP/1.1 200 OK\r\nEtag:", "etag", ""},
        {"HTTP/1.1 200 OK\r\nEtag:\r", "etag", ""},
        {"HTTP/1.1 200 OK\r\nEtag: \"a\"", "etag", "\"a\""},
        {"HTTP/1.1 200 OK\r\nEtag: a\r\r\nEtag: b\r\n", "etag", "a"},
        {"HTTP/1.1 200 OK\r\nX: 1\r\n: empty\r\n", "", "empty"},
        {"HTTP/1.1 200 OK\r\nX-Y: 1\r\nx:y: 2\r\n", "x:y", "2"},
        {"Etag: first\r\nEtag: second\r\n", "etag", "first"},
        {"HTTP/1.1 200 OK\r\n\r\n", "http/1.1 200 ok", ""},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(tw::HeaderField(C.header, C.name), C.value) << C.header << " / " << C.name;
}

}  // namespace
