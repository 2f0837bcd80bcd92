// The program's fetch command, run as a separate process against nginx and scripted peers:
// the exit code, the bytes of the output file (or that an older file stayed untouched) and the
// requests the server saw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "foundation/settings_store.h"
#include "net/support/servers.h"
#include "platform/registry.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using twtest::PeerConnection;
using twtest::ScriptedPeer;

// The program built beside this test executable.
std::string ProgramPath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    fs::path program = self.parent_path().parent_path() / "src" / "ui" / "main" / "tarnwell";
    return fs::exists(program) ? program.string() : std::string();
}

struct FetchRun {
    int exitCode;
    std::string err;
};

// One place to run the program in: its own settings (time-out, connection retries) and an
// output folder.
class FetchPlace {
public:
    explicit FetchPlace(int timeoutMs = 3000, int retries = 1) {
        fs::create_directories(Home() / "settings");
        fs::create_directories(Out());
        auto db = tw::RegistryDatabase::Open(Home() / "settings" / "registry.db");
        tw::TRegistryE store(db);
        store.SetRootKey(tw::RegRoot::CurrentUser);
        store.OpenKey(tw::kSettingsKey, true);
        store.WriteInteger("TimeOut", timeoutMs);
        store.WriteInteger("ConnRetries", retries);
    }
    fs::path Home() const { return dir_.path() / "home"; }
    fs::path Out() const { return dir_.path() / "out"; }
    std::string OutFile(const std::string& name = "f.bin") const { return (Out() / name).string(); }

    // Starts the program; its standard error goes to a file.
    // `tag` names the file that takes its standard error, so that several runs of one place
    // may go on at once.
    pid_t Spawn(const std::vector<std::string>& args, int tag = 0) {
        std::vector<std::string> env = {"TARNWELL_HOME=" + Home().string(),
                                        "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "TARNWELL_HOME=", 14) != 0) env.emplace_back(*e);
        }
        std::vector<std::string> argv = {ProgramPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, ErrFile(tag).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }
    // Waits for the program (killing it after timeoutMs) and reads what it said.
    FetchRun Wait(pid_t pid, int tag = 0, int timeoutMs = 20000) {
        FetchRun r{-1, {}};
        if (pid < 0) return r;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                r.err = "(killed: the program did not end)\n";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.exitCode = 128 + WTERMSIG(status);
        r.err += fs::exists(ErrFile(tag)) ? twtest::ReadFileBytes(ErrFile(tag)) : std::string();
        return r;
    }
    FetchRun Run(const std::vector<std::string>& args) { return Wait(Spawn(args)); }
    // Runs every argument list, a few at once; the results in the same order.
    std::vector<FetchRun> RunAll(const std::vector<std::vector<std::string>>& all,
                                 std::size_t parallel = 4) {
        std::vector<FetchRun> results;
        for (std::size_t first = 0; first < all.size(); first += parallel) {
            const std::size_t last = std::min(all.size(), first + parallel);
            std::vector<pid_t> pids;
            for (std::size_t i = first; i < last; ++i) {
                pids.push_back(Spawn(all[i], static_cast<int>(i)));
            }
            for (std::size_t i = first; i < last; ++i) {
                results.push_back(Wait(pids[i - first], static_cast<int>(i)));
            }
        }
        return results;
    }

    // The names in the output folder (a temporary file left behind would show here).
    std::vector<std::string> OutputNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Out())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string ErrFile(int tag) const {
        return (dir_.path() / ("stderr" + std::to_string(tag) + ".txt")).string();
    }
    twtest::TempDir dir_;
};

std::string Pattern(std::size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string Gzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The first line of a request.
std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

class FetchCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ProgramPath().empty()) << "the tarnwell program is not built";
    }
};

// ---- Against nginx ------------------------------------------------------------------------------

class FetchFromNginx : public FetchCommand {
protected:
    void SetUp() override {
        FetchCommand::SetUp();
        ASSERT_FALSE(twtest::FindProgram("nginx").empty()) << "nginx is not installed";
        body_ = Pattern(700000, 9);
        twtest::WriteFileBytes(nginx_.Root() / "file.bin", body_);
        fs::create_directories(nginx_.Root() / "dir");
        twtest::WriteFileBytes(nginx_.Root() / "dir" / "index.html", "<html>index</html>");
        ASSERT_TRUE(nginx_.Start());
    }
    twtest::NginxServer nginx_;
    std::string body_;
};

TEST_F(FetchFromNginx, SavesTheBodyAndFollowsRedirects) {
    FetchPlace place;
    std::string target = place.OutFile("saved.bin");
    FetchRun r = place.Run({"fetch", nginx_.Url("/file.bin"), target});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(twtest::ReadFileBytes(target) == body_);
    EXPECT_NE(r.err.find("Saved 700000 bytes"), std::string::npos) << r.err;

    // nginx redirects a folder without its slash.
    std::string page = place.OutFile("index.html");
    r = place.Run({"fetch", "--quiet", nginx_.Url("/dir"), page});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(twtest::ReadFileBytes(page), "<html>index</html>");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(place.OutputNames(), (std::vector<std::string>{"index.html", "saved.bin"}));
}

TEST_F(FetchFromNginx, ClearErrorsAndExitCodes) {
    FetchPlace place;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"fetch", nginx_.Url("/missing"), place.OutFile("m")}, 3, "404 Not Found"},
        {{"fetch", "http://127.0.0.1:" + std::to_string(twtest::FreeLoopbackPort()) + "/",
          place.OutFile("r")},
         4,
         "failed: refused"},
        {{"fetch", "rtsp://127.0.0.1:1/s", place.OutFile("s")}, 4, "failed"},
        {{"fetch", "whois://example.com/", place.OutFile("w")}, 7, "not supported"},
        {{"fetch", "javascript:alert(1)", place.OutFile("j")}, 7, "unsupported URL"},
        {{"fetch", nginx_.Url("/file.bin"), place.OutFile("no/such/folder/x")}, 6,
         "cannot write"},
        {{"fetch", nginx_.Url("/file.bin"), place.Out().string()}, 6, "cannot write"},
        {{"fetch", "http://127.0.0.1:0/", place.OutFile("p")}, 7, "bad port \"0\""},
        {{"fetch", "http://127.0.0.1:65536/", place.OutFile("p")}, 7, "bad port \"65536\""},
        {{"fetch", "http://127.0.0.1:8o/", place.OutFile("p")}, 7, "bad port \"8o\""},
        {{"fetch", "http:///x", place.OutFile("p")}, 7, "empty host"},
        {{"fetch", nginx_.Url("/file.bin")}, 2, "the output file is missing"},
        {{"fetch"}, 2, "the URL is missing"},
        {{"fetch", "--quiett", nginx_.Url("/file.bin"), place.OutFile("q")}, 2,
         "unknown option \"--quiett\""},
        {{"fetch", nginx_.Url("/file.bin"), place.OutFile("q"), "extra"}, 2,
         "unexpected argument \"extra\""},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
    };
    std::vector<std::vector<std::string>> all;
    for (const auto& c : cases) all.push_back(c.args);
    std::vector<FetchRun> runs = place.RunAll(all);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const FetchRun& r = runs[i];
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << "\n" << r.err;
        if (c.exitCode == 2) EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(place.OutputNames().empty()) << "no file for a fetch that failed";
    FetchRun v = place.Run({"--version"});
    EXPECT_EQ(v.exitCode, 0);
}

// ---- Against scripted peers ---------------------------------------------------------------------

// One connection's part of a script: the bytes to send, then what the peer does.
struct Answer {
    std::string bytes;
    enum class End { Close, KeepOpen, Reset } end = End::Close;
};

// A peer that answers its n-th connection with answers[n] (the last one again after that).
ScriptedPeer::Script AnsweringScript(std::vector<Answer> answers) {
    return [answers](PeerConnection& c, int index) {
        if (c.ReadRequest().empty()) return;
        const Answer& a = answers[std::min<std::size_t>(index, answers.size() - 1)];
        c.Send(a.bytes);
        if (a.end == Answer::End::KeepOpen) c.WaitForClose(8000);
        if (a.end == Answer::End::Reset) c.ResetOnClose();
    };
}

ScriptedPeer AnsweringPeer(std::vector<Answer> answers, bool ipv6 = false) {
    return ScriptedPeer(
        [answers](PeerConnection& c, int index) {
        if (c.ReadRequest().empty()) return;
        const Answer& a = answers[std::min<std::size_t>(index, answers.size() - 1)];
        c.Send(a.bytes);
        if (a.end == Answer::End::KeepOpen) c.WaitForClose(8000);
        if (a.end == Answer::End::Reset) c.ResetOnClose();
        },
        ipv6);
}

std::string Chunked(const std::string& payload, std::size_t piece) {
    std::string out;
    for (std::size_t i = 0; i < payload.size(); i += piece) {
        std::string part = payload.substr(i, piece);
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// One row of the raw-peer tables.
struct PeerCase {
    const char* name;
    std::vector<Answer> answers;
    int exitCode;
    // The output file afterwards: the new body, or (none) the old file left untouched.
    std::optional<std::string> expect;
    int requests;
    const char* message = "";
    int retries = 1;
    // The path of the fetched address, and the request line it must become.
    const char* path = "/f#frag";
    const char* requestLine = "GET /f HTTP/1.1";
};

// Runs each row against its peer, with an older file at the target.
// How many fetches run at once.
constexpr std::size_t kParallelFetches = 4;

void RunPeerCases(const std::vector<PeerCase>& cases) {
    const std::string old = "the file from before";
    struct Running {
        std::unique_ptr<ScriptedPeer> peer;
        std::unique_ptr<FetchPlace> place;
        pid_t pid = -1;
    };
    std::vector<Running> running(cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        // A few at a time: start them, then check them in order.
        if (k % kParallelFetches == 0) {
            for (std::size_t j = k; j < std::min(cases.size(), k + kParallelFetches); ++j) {
                Running& run = running[j];
                run.peer = std::make_unique<ScriptedPeer>(AnsweringScript(cases[j].answers));
                run.place = std::make_unique<FetchPlace>(3000, cases[j].retries);
                twtest::WriteFileBytes(run.place->OutFile(), old);
                run.pid = run.place->Spawn({"fetch",
                                            "http://127.0.0.1:" +
                                                std::to_string(run.peer->Port()) +
                                                cases[j].path,
                                            run.place->OutFile()});
            }
        }
        const PeerCase& c = cases[k];
        ScriptedPeer& peer = *running[k].peer;
        FetchPlace& place = *running[k].place;
        const std::string target = place.OutFile();
        FetchRun r = place.Wait(running[k].pid);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.err;
        const std::string now = twtest::ReadFileBytes(target);
        if (c.expect) {
            EXPECT_TRUE(now == *c.expect) << c.name << ": " << now.size() << " bytes";
        } else {
            EXPECT_EQ(now, old) << c.name << ": the old file must stay";
        }
        EXPECT_EQ(place.OutputNames(), std::vector<std::string>{"f.bin"}) << c.name;
        auto requests = peer.Requests();
        EXPECT_EQ(static_cast<int>(requests.size()), c.requests) << c.name << "\n" << r.err;
        // The fragment never travels.
        if (!requests.empty()) EXPECT_EQ(RequestLine(requests[0]), c.requestLine) << c.name;
        if (*c.message) EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n"
                                                                              << r.err;
        if (c.exitCode == 0) {
            EXPECT_NE(r.err.find("Saved "), std::string::npos) << c.name << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err.find("Saved "), std::string::npos) << c.name << "\n" << r.err;
            EXPECT_EQ(r.err.find("Download complete"), std::string::npos) << c.name;
        }
        if (c.requests >= 2 && std::string(c.name).rfind("resumed", 0) == 0) {
            EXPECT_NE(requests[1].find("Range: bytes=2000-\r\n"), std::string::npos);
        }
        running[k] = Running{};
    }
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";
using End = Answer::End;

TEST_F(FetchCommand, RawPeerFraming) {
    const std::string ok = kOk;
    RunPeerCases({
        {"length, kept open", {{ok + "Content-Length: 5\r\n\r\nhello", End::KeepOpen}}, 0, "hello",
         1},
        {"close-delimited", {{"HTTP/1.0 200 OK\r\n\r\nuntil close"}}, 0, "until close", 1},
        {"chunked wins over Content-Length",
         {{ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
           End::KeepOpen}},
         0, "hello", 1},
        {"trailer after the last chunk, kept open",
         {{ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n",
           End::KeepOpen}},
         0, "hello", 1},
        {"gzip, chunked decoded in order",
         {{ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + Chunked(Gzip("zipped text"), 7),
           End::KeepOpen}},
         0, "zipped text", 1},
        {"interim 100 and 103 skipped",
         {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok +
               "Content-Length: 2\r\n\r\nok",
           End::KeepOpen}},
         0, "ok", 1},
        {"204 has no body whatever follows",
         {{"HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\ngarbage!!", End::KeepOpen}}, 0, "",
         1},
        {"304 has no body whatever follows",
         {{"HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\nbody", End::KeepOpen}}, 3,
         std::nullopt, 1, "304 Not Modified"},
        {"same length twice", {{ok + "Content-Length: 5, 5\r\n\r\nhello", End::KeepOpen}}, 0,
         "hello", 1},
        {"conflicting lengths",
         {{ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", End::KeepOpen}}, 5,
         std::nullopt, 1, "Conflicting Content-Length"},
        {"length list with different values",
         {{ok + "Content-Length: 5, 6\r\n\r\nhello!", End::KeepOpen}}, 5, std::nullopt, 1,
         "Conflicting Content-Length"},
        {"0x5 is no chunk size",
         {{ok + "Transfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n", End::KeepOpen}}, 5,
         std::nullopt, 1, "Bad chunk size line"},
        {"bad chunk in the middle",
         {{ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n", End::KeepOpen}}, 5,
         std::nullopt, 1, "Bad chunk size line"},
        {"chunked body cut by the close", {{ok + "Transfer-Encoding: chunked\r\n\r\n9\r\nhel"}}, 5,
         std::nullopt, 1},
        {"body cut by the close", {{ok + "Content-Length: 10\r\n\r\nhel"}}, 5, std::nullopt, 1,
         "after 3 of 10 bytes"},
        {"body cut by a reset", {{"HTTP/1.0 200 OK\r\n\r\nhel", End::Reset}}, 5, std::nullopt, 1,
         "reset"},
    });
}

TEST_F(FetchCommand, RawPeerStatusLinesAndLimits) {
    const std::string ok = kOk;
    RunPeerCases({
        {"status 20", {{"HTTP/1.1 20 OK\r\n\r\nbody", End::KeepOpen}}, 5, std::nullopt, 1,
         "no valid status line"},
        {"status 2x0", {{"HTTP/1.1 2x0 OK\r\n\r\nbody", End::KeepOpen}}, 5, std::nullopt, 1,
         "no valid status line"},
        {"status 4040", {{"HTTP/1.1 4040 Nope\r\n\r\nbody", End::KeepOpen}}, 5, std::nullopt, 1,
         "no valid status line"},
        {"huge status", {{"HTTP/1.1 99999999999999999999 X\r\n\r\nbody", End::KeepOpen}}, 5,
         std::nullopt, 1, "no valid status line"},
        {"garbage", {{"Hello there\r\n\r\nbody", End::KeepOpen}}, 5, std::nullopt, 1,
         "no valid status line"},
        {"101 unasked", {{"HTTP/1.1 101 Switching\r\n\r\nbody", End::KeepOpen}}, 5, std::nullopt, 1,
         "switched protocols"},
        {"header too long", {{ok + std::string(300000, 'x'), End::KeepOpen}}, 5, std::nullopt, 1,
         "header is too long"},
        {"header of too many lines", {{ok + [] {
                                           std::string s;
                                           for (int i = 0; i < 1200; ++i) s += "X: y\r\n";
                                           return s;
                                       }(),
                                       End::KeepOpen}},
         5, std::nullopt, 1, "too many lines"},
        {"11-digit length cut short",
         {{ok + "Content-Length: 30000000000\r\n\r\nabc"}}, 5, std::nullopt, 1,
         "after 3 of 30000000000 bytes"},
        // Beyond the program's cap for a body: refused at the header.
        {"18-digit length", {{ok + "Content-Length: 999999999999999999\r\n\r\nabc"}}, 5,
         std::nullopt, 1, "File size limit exceed."},
        {"longer than announced", {{ok + "Content-Length: 5\r\n\r\nhello world", End::KeepOpen}},
         5, std::nullopt, 1, "longer than announced"},
        {"error status", {{"HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops"}}, 3, std::nullopt, 1,
         "500 Server/Gateway error"},
        // A status line is "HTTP/<digit>.<digit> <3 digits>", the name in capitals; anything
        // else fails and nothing of it reaches the file.
        {"no status line at all", {{"<html>raw</html>", End::KeepOpen}}, 5, std::nullopt, 1,
         "no valid status line"},
        {"words for a status line", {{"FOO BAR BAZ\r\n\r\nbody", End::KeepOpen}}, 5,
         std::nullopt, 1, "no valid status line"},
        {"lower-case protocol name", {{"http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                                       End::KeepOpen}},
         5, std::nullopt, 1, "no valid status line"},
        {"two-digit status", {{"HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", End::KeepOpen}},
         5, std::nullopt, 1, "no valid status line"},
        {"version without minor digit",
         {{"HTTP/1 200 OK\r\nContent-Length: 2\r\n\r\nok", End::KeepOpen}}, 5, std::nullopt,
         1, "no valid status line"},
    });
}

TEST_F(FetchCommand, RawPeerDotSegments) {
    const std::string reply = kOk + "Content-Length: 2\r\n\r\nok";
    RunPeerCases({
        {"dot segments", {{reply, End::KeepOpen}}, 0, "ok", 1, "", 1, "/a/../b/./c",
         "GET /b/c HTTP/1.1"},
        {"above the root", {{reply, End::KeepOpen}}, 0, "ok", 1, "", 1, "/../../f",
         "GET /f HTTP/1.1"},
        {"the query keeps its dots", {{reply, End::KeepOpen}}, 0, "ok", 1, "", 1,
         "/a/..?q=/../x", "GET /?q=/../x HTTP/1.1"},
    });
}

TEST_F(FetchCommand, RawPeerResumes) {
    const std::string ok = kOk;
    const std::string body = Pattern(5000, 3);
    RunPeerCases({
        {"resumed with the right range",
         {{ok + "Content-Length: 5000\r\n\r\n" + body.substr(0, 2000)},
          {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2000-4999/5000\r\n"
           "Content-Length: 3000\r\n\r\n" +
               body.substr(2000),
           End::KeepOpen}},
         0, body, 2, "", 3},
        {"206 from another offset: starts again from byte 0",
         {{ok + "Content-Length: 5000\r\n\r\n" + body.substr(0, 2000)},
          {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n"
           "Content-Length: 4000\r\n\r\n" +
               body.substr(1000),
           End::KeepOpen},
          {ok + "Content-Length: 5000\r\n\r\n" + body, End::KeepOpen}},
         0, body, 3, "", 3},
        {"206 with another total: starts again from byte 0",
         {{ok + "Content-Length: 5000\r\n\r\n" + body.substr(0, 2000)},
          {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2000-4999/6000\r\n"
           "Content-Length: 3000\r\n\r\n" +
               body.substr(2000),
           End::KeepOpen},
          {ok + "Content-Length: 5000\r\n\r\n" + body, End::KeepOpen}},
         0, body, 3, "", 3},
        {"range ignored: the 200 is taken from byte 0",
         {{ok + "Content-Length: 5000\r\n\r\n" + body.substr(0, 2000)},
          {ok + "Content-Length: 5000\r\n\r\n" + body, End::KeepOpen}},
         0, body, 2, "", 3},
        // Each 200 is taken as a new start; after the last restart: "Reget is not supported."
        {"never resumed, never whole",
         {{ok + "Content-Length: 5000\r\n\r\n" + body.substr(0, 2000)}}, 5, std::nullopt, 5, "",
         3},
    });
}

TEST_F(FetchCommand, RedirectsAndCredentials) {
    struct Case {
        const char* name;
        std::string path;      // asked for
        std::string location;  // sent back (with {port})
        int exitCode;
        std::string second;  // request line of the second request; empty: none
    } cases[] = {
        {"query only", "/a/b", "?q=2", 0, "GET /a/b?q=2 HTTP/1.1"},
        {"dot segments", "/a/b/c", "../x", 0, "GET /a/x HTTP/1.1"},
        {"scheme-relative", "/a", "//127.0.0.1:{port}/y", 0, "GET /y HTTP/1.1"},
        {"\"://\" inside the query", "/a/b", "c?u=http://evil.example/", 0,
         "GET /a/c?u=http://evil.example/ HTTP/1.1"},
        {"absolute with fragment", "/a", "http://127.0.0.1:{port}/z#part", 0, "GET /z HTTP/1.1"},
        {"javascript", "/a", "javascript:alert(1)", 7, ""},
        {"data", "/a", "data:text/html,hi", 7, ""},
        {"mailto", "/a", "mailto:x@example.com", 7, ""},
        {"about", "/a", "about:blank", 7, ""},
        {"file", "/a", "file:///etc/passwd", 7, ""},
    };
    // Every case has its own peer; the fetches run a few at once.
    const std::size_t n = std::size(cases);
    std::vector<std::unique_ptr<ScriptedPeer>> peers(n);
    std::vector<int> ports(n, 0);
    FetchPlace place;
    std::vector<std::vector<std::string>> all;
    for (std::size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        int* port = &ports[i];
        peers[i] = std::make_unique<ScriptedPeer>([&c, port](PeerConnection& conn, int index) {
            if (conn.ReadRequest().empty()) return;
            if (index == 0) {
                std::string loc = c.location;
                if (auto p = loc.find("{port}"); p != std::string::npos) {
                    loc.replace(p, 6, std::to_string(*port));
                }
                conn.Send("HTTP/1.1 302 Found\r\nLocation: " + loc +
                          "\r\nContent-Length: 3\r\n\r\nxyz");
            } else {
                conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
            }
            conn.WaitForClose(5000);
        });
        ports[i] = peers[i]->Port();
        all.push_back({"fetch", "http://127.0.0.1:" + std::to_string(ports[i]) + c.path,
                       place.OutFile("r" + std::to_string(i))});
    }
    std::vector<FetchRun> runs = place.RunAll(all);
    for (std::size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        const FetchRun& r = runs[i];
        const std::string out = place.OutFile("r" + std::to_string(i));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.err;
        auto requests = peers[i]->Requests();
        ASSERT_EQ(requests.size(), c.second.empty() ? 1u : 2u) << c.name << "\n" << r.err;
        if (!c.second.empty()) {
            EXPECT_EQ(RequestLine(requests[1]), c.second) << c.name;
            EXPECT_EQ(twtest::ReadFileBytes(out), "done") << c.name;
        } else {
            EXPECT_NE(r.err.find("unsupported URL"), std::string::npos) << c.name << r.err;
            EXPECT_FALSE(fs::exists(out)) << c.name;
        }
    }

    // Escapes in the user information are decoded before the credentials are sent.
    ScriptedPeer peer = AnsweringPeer({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    FetchRun r = place.Run({"fetch",
                            "http://us%40er:p%3Aw%25@127.0.0.1:" + std::to_string(peer.Port()) +
                                "/",
                            place.OutFile()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_NE(peer.Requests()[0].find("Authorization: Basic " + tw::Base64Encode("us@er:p:w%")),
              std::string::npos)
        << peer.Requests()[0];
}

TEST_F(FetchCommand, LiteralIpv6Address) {
    ScriptedPeer peer = AnsweringPeer({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6"}}, true);
    ASSERT_NE(peer.Port(), 0) << "no IPv6 loopback on this machine";
    FetchPlace place;
    FetchRun r = place.Run(
        {"fetch", "http://[::1]:" + std::to_string(peer.Port()) + "/six", place.OutFile()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(twtest::ReadFileBytes(place.OutFile()), "v6");
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_NE(peer.Requests()[0].find("Host: [::1]:" + std::to_string(peer.Port()) + "\r\n"),
              std::string::npos)
        << peer.Requests()[0];
}

// A signal in the middle of the body leaves the old file as it was and nothing beside it.
TEST_F(FetchCommand, InterruptedBySignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        std::atomic<bool> sent{false};
        ScriptedPeer peer([&](PeerConnection& c, int) {
            if (c.ReadRequest().empty()) return;
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(30000));
            sent = true;
            c.WaitForClose(8000);
        });
        FetchPlace place(10000, 1);
        twtest::WriteFileBytes(place.OutFile(), "old");
        pid_t pid = place.Spawn(
            {"fetch", "http://127.0.0.1:" + std::to_string(peer.Port()) + "/", place.OutFile()});
        ASSERT_GT(pid, 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!sent && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, sig);
        FetchRun r = place.Wait(pid);
        EXPECT_EQ(r.exitCode, 128 + sig) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_EQ(twtest::ReadFileBytes(place.OutFile()), "old");
        EXPECT_EQ(place.OutputNames(), std::vector<std::string>{"f.bin"});
    }
}

// For random points where a 1 MB transfer is cut (close, reset, stall), against servers that
// do and do not honour Range: the file is exactly the original or absent, never anything else.
TEST_F(FetchCommand, InterruptedTransfersGiveTheWholeFileOrNone) {
    const std::size_t size = 1 << 20;
    const std::string original = Pattern(size, 77);
    std::mt19937 rng(2024);
    enum class Cut { Close, Reset, Stall };
    struct Plan {
        Cut cut;
        std::size_t at;  // bytes of body that connection sends before the cut
    };
    struct Trial {
        bool honoursRange = false;
        std::vector<Plan> plans;  // one per connection; later connections send everything
        std::unique_ptr<ScriptedPeer> peer;
        std::unique_ptr<FetchPlace> place;
        pid_t pid = -1;
    };
    const int kTrials = 8;
    std::vector<Trial> trials(kTrials);
    for (int t = 0; t < kTrials; ++t) {
        trials[t].honoursRange = t % 2 == 0;
        const int cuts = 1 + static_cast<int>(rng() % 2);
        for (int i = 0; i < cuts; ++i) {
            trials[t].plans.push_back({static_cast<Cut>(rng() % 3), rng() % size});
        }
    }
    int whole = 0;
    for (int first = 0; first < kTrials; first += static_cast<int>(kParallelFetches)) {
        const int last = std::min(kTrials, first + static_cast<int>(kParallelFetches));
        for (int t = first; t < last; ++t) {
            Trial& trial = trials[t];
            trial.peer = std::make_unique<ScriptedPeer>([&trial, &original](
                                                            PeerConnection& c, int index) {
                std::string req = c.ReadRequest();
                if (req.empty()) return;
                std::size_t from = 0;
                std::size_t rs = req.find("Range: bytes=");
                std::string head;
                if (trial.honoursRange && rs != std::string::npos) {
                    from = std::strtoull(req.c_str() + rs + 13, nullptr, 10);
                    head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                           std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                           std::to_string(size) + "\r\nContent-Length: " +
                           std::to_string(size - from) + "\r\n\r\n";
                } else {
                    head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                           "\r\n\r\n";
                }
                std::string rest = original.substr(from);
                if (static_cast<std::size_t>(index) < trial.plans.size()) {
                    const Plan& p = trial.plans[static_cast<std::size_t>(index)];
                    c.Send(head + rest.substr(0, std::min(p.at, rest.size())));
                    if (p.cut == Cut::Reset) c.ResetOnClose();
                    if (p.cut == Cut::Stall) c.WaitForClose(8000);
                    return;
                }
                c.Send(head + rest);
                c.WaitForClose(8000);
            });
            trial.place = std::make_unique<FetchPlace>(600, 2);
            trial.pid = trial.place->Spawn(
                {"fetch", "--quiet",
                 "http://127.0.0.1:" + std::to_string(trial.peer->Port()) + "/big",
                 trial.place->OutFile()});
        }
        for (int t = first; t < last; ++t) {
            Trial& trial = trials[t];
            FetchRun r = trial.place->Wait(trial.pid);
            const bool exists = fs::exists(trial.place->OutFile());
            if (r.exitCode == 0) {
                ++whole;
                ASSERT_TRUE(exists) << t;
                EXPECT_TRUE(twtest::ReadFileBytes(trial.place->OutFile()) == original)
                    << "trial " << t;
            } else {
                EXPECT_FALSE(exists) << "trial " << t << "\n" << r.err;
            }
            EXPECT_LE(trial.place->OutputNames().size(), 1u) << t;
            trial.peer.reset();
            trial.place.reset();
        }
    }
    EXPECT_GT(whole, 0) << "no trial got its file at all";
}

}  // namespace
