// Program entry point. Until the download engine exists the program offers what its lower
// layers can already do from the command line: fetching one URL into a file.
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/settings_store.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "net/http_client.h"

namespace {

// Exit codes of the program.
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 2,         // bad command line
    kExitServerError = 3,   // the server answered with an error status
    kExitNoConnection = 4,  // host not found, no connection, time-out
    kExitTransfer = 5,      // the transfer broke off or the reply was unusable
    kExitLocalFile = 6,     // the output file could not be written
    kExitUnsupported = 7,   // a URL scheme this version cannot fetch
};

constexpr int kMaxRedirects = 10;

void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "Tarnwell 0.1 - offline browser (work in progress)\n"
                 "usage: tarnwell --version\n"
                 "       tarnwell fetch [--quiet] <url> <output-file>\n"
                 "\n"
                 "fetch downloads one http:// URL into <output-file>, following redirects,\n"
                 "with the time-out, retries, proxy and user agent of the program options.\n"
                 "Exit codes: 0 fetched; 2 bad command line; 3 the server answered with an\n"
                 "error status; 4 host not found, no connection or time-out; 5 the transfer\n"
                 "broke off; 6 the output file could not be written; 7 unsupported URL.\n");
}

// The absolute URL a Location value names, relative to the URL that was asked for.
std::string ResolveLocation(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    std::size_t schemeEnd = base.find("://");
    std::size_t pathStart =
        schemeEnd == std::string::npos ? std::string::npos : base.find('/', schemeEnd + 3);
    std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
    if (location.rfind("//", 0) == 0) return base.substr(0, schemeEnd + 1) + location;
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string dir = pathStart == std::string::npos ? "/" : base.substr(pathStart);
    std::size_t q = dir.find_first_of("?#");
    if (q != std::string::npos) dir.erase(q);
    dir.erase(dir.rfind('/') + 1);
    return origin + dir + location;
}

class Fetcher {
public:
    Fetcher(std::string url, std::string output, bool quiet)
        : url_(std::move(url)), output_(std::move(output)), quiet_(quiet) {
        interactive_ = !quiet_ && isatty(2);
    }
    ~Fetcher() { CloseOutput(); }

    int Run() {
        const auto options = tw::CurrentOptions();
        client_.TimeOut = options->TimeOut;
        if (options->UseProxy && !options->ProxyAddr.empty()) {
            client_.ProxyKind = options->ProxyType == 0 ? tw::PROXY_HTTP : options->ProxyType;
            client_.ProxyHost = options->ProxyAddr;
            client_.ProxyPort = options->ProxyPort;
            client_.ProxyUser = options->HTTPUser;
            client_.ProxyPassword = options->HTTPPass;
        }
        client_.OnLog = [this](tw::THTTPClient*, const std::string& text, int, int code) {
            OnLog(text, code);
        };
        client_.OnHeader = [this](tw::THTTPClient* c, bool& stop) { OnHeader(c, stop); };
        client_.OnFirstData = [this](tw::THTTPClient* c, const char* data, bool& stop,
                                     std::int64_t count) { OnData(c, data, stop, count); };
        client_.OnDone = [this](tw::THTTPClient* c, int code, std::intptr_t) { OnDone(c, code); };
        if (!StartUrl(url_)) return result_;
        QCoreApplication::exec();
        return result_;
    }

private:
    bool StartUrl(const std::string& url) {
        client_.SetURL(url);
        if (!client_.Start(false)) {
            std::fprintf(stderr, "tarnwell: %s\n",
                         lastText_.empty() ? ("cannot fetch " + url).c_str() : lastText_.c_str());
            result_ = client_.Protocol() == tw::PROTO_HTTP ? kExitNoConnection : kExitUnsupported;
            return false;
        }
        return true;
    }

    void OnLog(const std::string& text, int code) {
        if (code == tw::LOG_DIALOGUE) return;
        if (code == tw::LOG_PROGRESS) {
            ShowProgress(false);
            return;
        }
        lastText_ = text;
        if (!quiet_ && code != tw::LOG_END) {
            ClearProgressLine();
            std::fprintf(stderr, "%s\n", text.c_str());
        }
    }

    void OnHeader(tw::THTTPClient* c, bool& stop) {
        const int status = c->Status();
        if (status >= 301 && status <= 308 && status != 304 && status != 305 && status != 306) {
            std::string location = tw::GetHeaderValue(c->HeaderText(), "location:");
            if (!location.empty()) {
                if (++redirects_ > kMaxRedirects) {
                    Finish(kExitServerError, "too many redirects");
                    stop = true;
                    c->Fail("Too many redirects.");
                    return;
                }
                std::string next = ResolveLocation(c->GetURL(), location);
                if (!quiet_) {
                    ClearProgressLine();
                    std::fprintf(stderr, "Redirected to %s\n", next.c_str());
                }
                // The owner takes over: a new transfer for the new address.
                stop = true;
                if (!StartUrl(next)) QCoreApplication::exit(result_);
                return;
            }
        }
        if (status >= 300) return;  // the body is not delivered; OnDone reports the status
        if (!OpenOutput()) {
            stop = true;
            c->Fail("Cannot write " + output_ + ".");
        }
    }

    void OnData(tw::THTTPClient* c, const char* data, bool& stop, std::int64_t count) {
        if (file_ == tw::InvalidHandle && !OpenOutput()) {
            stop = true;
            c->Fail("Cannot write " + output_ + ".");
            return;
        }
        if (!tw::WriteExact(file_, data, count)) {
            writeFailed_ = true;
            stop = true;
            c->Fail("Cannot write " + output_ + ".");
            return;
        }
        written_ += count;
    }

    void OnDone(tw::THTTPClient* c, int code) {
        ShowProgress(true);
        const int status = c->Status();
        if (writeFailed_ || (code == tw::DONE_FAILED && file_ == tw::InvalidHandle &&
                             status < 300 && lastText_.find("Cannot write") != std::string::npos)) {
            Finish(kExitLocalFile, "cannot write " + output_);
            return;
        }
        if (status >= 300 && code != tw::DONE_NO_CONNECTION && code != tw::DONE_TIMEOUT) {
            Finish(kExitServerError, "the server answered " + tw::GetHttpStatusText(status, true));
            return;
        }
        switch (code) {
            case tw::DONE_COMPLETE:
                Finish(kExitOk, "");
                return;
            case tw::DONE_CLOSED:
                // The end of a body without announced length is its close.
                if (c->IsComplete() || c->EndsWithClose()) {
                    Finish(kExitOk, "");
                } else {
                    Finish(kExitTransfer,
                           lastText_.empty() ? "the connection was closed early" : lastText_);
                }
                return;
            case tw::DONE_TIMEOUT:
            case tw::DONE_NO_CONNECTION:
                Finish(kExitNoConnection, lastText_);
                return;
            default:
                Finish(kExitTransfer, lastText_);
                return;
        }
    }

    bool OpenOutput() {
        if (file_ != tw::InvalidHandle) return true;
        file_ = tw::CreateNewFile(tw::FromSystemPath(output_));
        opened_ = file_ != tw::InvalidHandle;
        return opened_;
    }

    void CloseOutput() {
        if (file_ != tw::InvalidHandle) tw::CloseFile(file_);
        file_ = tw::InvalidHandle;
    }

    void Finish(int result, const std::string& message) {
        result_ = result;
        CloseOutput();
        if (result == kExitOk) {
            if (!opened_ && !OpenOutput()) {  // an empty body still gives its (empty) file
                result_ = kExitLocalFile;
                std::fprintf(stderr, "tarnwell: cannot write %s\n", output_.c_str());
            }
            CloseOutput();
            if (result_ == kExitOk && !quiet_) {
                std::fprintf(stderr, "Saved %lld bytes to %s\n", static_cast<long long>(written_),
                             output_.c_str());
            }
        } else {
            std::fprintf(stderr, "tarnwell: %s\n", message.c_str());
        }
        QCoreApplication::exit(result_);
    }

    void ShowProgress(bool final) {
        if (quiet_) return;
        auto now = std::chrono::steady_clock::now();
        if (!final && now - lastProgress_ < std::chrono::milliseconds(250)) return;
        lastProgress_ = now;
        const std::int64_t total = client_.GetContentLength();
        const std::int64_t pos = client_.GetPosition();
        char line[160];
        if (total > 0) {
            std::snprintf(line, sizeof line, "%lld of %lld bytes (%lld%%)",
                          static_cast<long long>(pos), static_cast<long long>(total),
                          static_cast<long long>(pos * 100 / total));
        } else {
            std::snprintf(line, sizeof line, "%lld bytes", static_cast<long long>(pos));
        }
        if (interactive_) {
            std::fprintf(stderr, "\r%s\033[K", line);
            progressShown_ = true;
            if (final) ClearProgressLine();
        } else if (final && pos > 0) {
            std::fprintf(stderr, "%s\n", line);
        }
    }

    void ClearProgressLine() {
        if (progressShown_) std::fprintf(stderr, "\n");
        progressShown_ = false;
    }

    tw::THTTPClient client_;
    std::string url_;
    std::string output_;
    bool quiet_;
    bool interactive_ = false;
    bool progressShown_ = false;
    bool writeFailed_ = false;
    bool opened_ = false;
    int redirects_ = 0;
    int result_ = kExitTransfer;
    std::int64_t written_ = 0;
    std::string lastText_;
    tw::FileHandle file_ = tw::InvalidHandle;
    std::chrono::steady_clock::time_point lastProgress_{};
};

void LoadProgramOptions() {
    tw::DefaultOptions();
    try {
        tw::TRegistryE store;
        if (tw::OpenSettingsKey(store)) tw::LoadOptions(store);
    } catch (...) {
        // Unreadable settings: the defaults serve.
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Tarnwell 0.1.0\n");
        return 0;
    }
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "fetch") == 0) {
        bool quiet = false;
        std::vector<std::string> args;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--quiet") == 0 || std::strcmp(argv[i], "-q") == 0) {
                quiet = true;
            } else {
                args.emplace_back(argv[i]);
            }
        }
        if (args.size() != 2) {
            PrintUsage(stderr);
            return kExitUsage;
        }
        QCoreApplication app(argc, argv);
        LoadProgramOptions();
        tw::InstallClientOptionHooks();
        Fetcher fetcher(args[0], args[1], quiet);
        return fetcher.Run();
    }
    PrintUsage(argc >= 2 ? stderr : stdout);
    return argc >= 2 ? kExitUsage : 0;
}
