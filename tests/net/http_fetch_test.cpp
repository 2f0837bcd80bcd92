// The program's fetch command, run as a separate process against nginx and a scripted peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "net/support/servers.h"

namespace {

namespace fs = std::filesystem;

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

FetchRun Fetch(const std::vector<std::string>& args, const twtest::TempDir& dir) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\" 2>\"$TW_ERR\"", ProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string errFile = dir.str() + "/stderr.txt";
    setenv("TW_ERR", errFile.c_str(), 1);
    auto r = twtest::RunProgram(argv);
    FetchRun out{r.exitCode, fs::exists(errFile) ? twtest::ReadFileBytes(errFile) : std::string()};
    return out;
}

class FetchCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (ProgramPath().empty()) GTEST_SKIP() << "the tarnwell program is not built";
        if (twtest::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx is not installed";
        std::mt19937 rng(9);
        body_.resize(700000);
        for (auto& c : body_) c = static_cast<char>(rng());
        twtest::WriteFileBytes(nginx_.Root() / "file.bin", body_);
        fs::create_directories(nginx_.Root() / "dir");
        twtest::WriteFileBytes(nginx_.Root() / "dir" / "index.html", "<html>index</html>");
        ASSERT_TRUE(nginx_.Start());
    }
    twtest::NginxServer nginx_;
    twtest::TempDir out_;
    std::string body_;
};

TEST_F(FetchCommand, SavesTheBodyAndFollowsRedirects) {
    std::string target = out_.str() + "/saved.bin";
    FetchRun r = Fetch({"fetch", nginx_.Url("/file.bin"), target}, out_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(twtest::ReadFileBytes(target) == body_);
    EXPECT_NE(r.err.find("Saved 700000 bytes"), std::string::npos) << r.err;

    // nginx redirects a folder without its slash.
    std::string page = out_.str() + "/index.html";
    r = Fetch({"fetch", "--quiet", nginx_.Url("/dir"), page}, out_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(twtest::ReadFileBytes(page), "<html>index</html>");
    EXPECT_EQ(r.err, "");
}

TEST_F(FetchCommand, ClearErrorsAndExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"fetch", nginx_.Url("/missing"), out_.str() + "/m"}, 3, "404 Not Found"},
        {{"fetch", "http://127.0.0.1:" + std::to_string(twtest::FreeLoopbackPort()) + "/",
          out_.str() + "/r"},
         4,
         "failed"},
        {{"fetch", "https://example.com/", out_.str() + "/s"}, 7, "not supported"},
        {{"fetch", nginx_.Url("/file.bin"), out_.str() + "/no/such/folder/x"}, 6, "cannot write"},
        {{"fetch", nginx_.Url("/file.bin")}, 2, "usage"},
        {{"frobnicate"}, 2, "usage"},
    };
    for (const auto& c : cases) {
        FetchRun r = Fetch(c.args, out_);
        EXPECT_EQ(r.exitCode, c.exitCode)
            << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << "\n"
            << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(out_.path() / "m"));
    FetchRun v = Fetch({"--version"}, out_);
    EXPECT_EQ(v.exitCode, 0);
}

}  // namespace
