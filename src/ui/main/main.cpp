// Program entry point. Until the download engine exists the program offers what its lower
// layers can already do from the command line: fetching one URL into a file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/command_line.h"
#include "foundation/debug_log.h"
#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/settings_store.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/url_resolve.h"
#include "net/cookie_store.h"
#include "net/http_client.h"
#include "net/http_client_https.h"
#include "net/http_client_settings.h"
#include "platform/memory_trim.h"
#include "ui/main/headless_run.h"
#include "ui/shell/instance.h"
#include "ui/shell/setup_start.h"
#include "ui/shell/start_role.h"
#include "ui/shell/window_module.h"

namespace {

// The one version string of the program.
constexpr const char* kVersion = "0.1.0";

// Exit codes of the program.
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 2,         // bad command line
    kExitServerError = 3,   // the server answered with an error status
    kExitNoConnection = 4,  // host not found, no connection, time-out
    kExitTransfer = 5,      // the transfer broke off or the reply was unusable
    kExitLocalFile = 6,     // the output file could not be written
    kExitUnsupported = 7,   // a URL that cannot be fetched (bad form or scheme)
    kExitInsecure = 10,     // no secure connection: certificate refused or TLS handshake failed
    kExitSignal = 128,      // plus the number of the signal that interrupted the fetch
};

constexpr int kMaxRedirects = 10;

void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "Tarnwell %s - offline browser (work in progress)\n"
                 "usage: tarnwell --version\n"
                 "       tarnwell fetch [--quiet] <url> <output-file>\n"
                 "       tarnwell /new=url=<url>,caption=<name>,level=<n>,run=true [/close] ...\n"
                 "\n"
                 "With switches (\"/new=\", \"/channels=\", a project \"<folder>/<project>\" or\n"
                 "\"<folder>/all\"...) the projects are kept in the project list, the ones started\n"
                 "are downloaded with progress on standard error, and the program ends when\n"
                 "they are done: 0 done, 3 some files failed, 6 files lost to a full disk,\n"
                 "8 a project saved no file, 9 nothing to download, 128 + n interrupted by\n"
                 "signal n (the next run resumes).\n"
                 "\n"
                 "fetch downloads one URL into <output-file>, following redirects, with the\n"
                 "time-out, retries, proxy and user agent of the program options. The file is\n"
                 "replaced only when the whole body arrived.\n"
                 "Exit codes: 0 fetched; 2 bad command line; 3 the server answered with an\n"
                 "error status; 4 host not found, no connection or time-out; 5 the transfer\n"
                 "broke off; 6 the output file could not be written; 7 bad or unsupported\n"
                 "URL; 10 no secure connection (the server's certificate was refused: unknown\n"
                 "authority, wrong host name, expired; or the TLS handshake failed); 128 + n\n"
                 "interrupted by signal n.\n",
                 kVersion);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "tarnwell: %s\n", message.c_str());
    PrintUsage(stderr);
    return kExitUsage;
}

// Schemes that name no resource to download: never requested, neither given on the command
// line nor as the target of a redirect.
bool NeverFetched(const std::string& scheme) {
    return scheme == "javascript" || scheme == "data" || scheme == "mailto" ||
           scheme == "about" || scheme == "vbscript" || scheme == "blob";
}

// The scheme of an address typed for fetch when it is one fetch does not take ("htp",
// "gopher", "ht tp"), else "". Only an address with "://" names a scheme here: "host:8080/"
// is a host and port.
std::string RefusedScheme(const std::string& url) {
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos) return {};
    const std::string scheme = tw::LowerAscii(url.substr(0, sep));
    if (tw::IsClientScheme(scheme) && scheme != "bttp" && scheme != "whois") return {};
    return url.substr(0, sep);
}

// Schemes a redirect may lead to (a server never sends the client to a local file).
bool RedirectAllowed(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp";
}

// Signals that end a fetch reach the event loop through a pipe.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    const int saved = errno;
    (void)!write(gSignalPipe[1], &b, 1);
    errno = saved;
}

class Fetcher {
public:
    Fetcher(std::string url, std::string output, bool quiet)
        : url_(std::move(url)), output_(std::move(output)), quiet_(quiet) {
        interactive_ = !quiet_ && isatty(2);
    }

    int Run() {
        if (!PrepareOutput()) return kExitLocalFile;
        const auto options = tw::CurrentOptions();
        client_.TimeOut = options->TimeOut;
        if (options->UseProxy && !options->ProxyAddr.empty()) {
            client_.ProxyKind = options->ProxyType == 0 ? tw::PROXY_HTTP : options->ProxyType;
            client_.ProxyHost = options->ProxyAddr;
            client_.ProxyPort = options->ProxyPort;
            client_.ProxyUser = options->HTTPUser;
            client_.ProxyPassword = options->HTTPPass;
        }
        client_.ProgressLog = !quiet_;
        client_.OnLog = [this](tw::THTTPClient*, const std::string& text, int, int code) {
            OnLog(text, code);
        };
        client_.OnHeader = [this](tw::THTTPClient* c, bool& stop) { OnHeader(c, stop); };
        client_.OnFirstData = [this](tw::THTTPClient* c, const char* data, bool& stop,
                                     std::int64_t count) { OnData(c, data, stop, count); };
        client_.OnDone = [this](tw::THTTPClient* c, tw::TDoneCode code, std::intptr_t) {
            OnDone(c, code);
        };
        WatchSignals();
        if (!StartUrl(url_, false)) return result_;
        QCoreApplication::exec();
        return result_;
    }

private:
    // The output goes to a temporary file beside it, renamed into place at the end.
    bool PrepareOutput() {
        std::error_code ec;
        std::filesystem::path target = std::filesystem::absolute(output_, ec);
        if (ec || output_.empty() || target.filename().empty()) {
            std::fprintf(stderr, "tarnwell: cannot write %s: not a file name\n", output_.c_str());
            return false;
        }
        std::filesystem::path folder = target.parent_path();
        if (!std::filesystem::is_directory(folder, ec)) {
            std::fprintf(stderr, "tarnwell: cannot write %s: no folder %s\n", output_.c_str(),
                         folder.string().c_str());
            return false;
        }
        if (std::filesystem::is_directory(target, ec)) {
            std::fprintf(stderr, "tarnwell: cannot write %s: it is a folder\n", output_.c_str());
            return false;
        }
        root_ = tw::FromSystemPath(folder.string());
        name_ = tw::FromSystemPath(target.string());
        return true;
    }

    void WatchSignals() {
        if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        notifier_ = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read,
                                        QCoreApplication::instance());
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
            unsigned char sig = 0;
            if (read(gSignalPipe[0], &sig, 1) != 1) return;
            Finish(kExitSignal + sig, "interrupted; " + output_ + " was left as it was");
            client_.Abort();
        });
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    }

    bool StartUrl(const std::string& url, bool redirect) {
        if (const std::string refused = RefusedScheme(url); !redirect && !refused.empty()) {
            Finish(kExitUnsupported, "cannot fetch " + url + ": the scheme \"" + refused +
                                         "\" is not supported (http, https, ftp, file, mms, mmst, rtsp, pnm)");
            return false;
        }
        const std::string scheme = tw::UrlSchemeOf(url);
        if (NeverFetched(scheme) || (redirect && !RedirectAllowed(scheme))) {
            Finish(kExitUnsupported, std::string(redirect ? "redirected to" : "cannot fetch") +
                                         " an unsupported URL: " + url);
            return false;
        }
        client_.SetURL(url);
        if (!client_.UrlError().empty()) {
            Finish(kExitUnsupported, "bad URL " + url + ": " + client_.UrlError());
            return false;
        }
        lastText_.clear();
        if (!client_.Start(false)) {
            const bool http = client_.Protocol() == tw::PROTO_HTTP;
            Finish(http ? kExitNoConnection : kExitUnsupported,
                   lastText_.empty() ? "cannot fetch " + url : lastText_);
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
                stop = true;
                if (++redirects_ > kMaxRedirects) {
                    Finish(kExitServerError, "too many redirects");
                    c->Fail("Too many redirects.");
                    return;
                }
                std::string next = tw::ResolveUrlReference(c->GetURL(), location, false);
                if (!quiet_) {
                    ClearProgressLine();
                    std::fprintf(stderr, "Redirected to %s\n", next.c_str());
                }
                // The owner takes over: a new transfer for the new address (or the end).
                if (!StartUrl(next, true)) c->Abort();
                return;
            }
        }
        if (status >= 300) return;  // the body is not delivered; OnDone reports the status
        // A second header means the body starts again from its first byte.
        if (!StartOutput()) {
            stop = true;
            writeFailed_ = true;
            c->Fail("Cannot write " + output_ + ".");
        }
    }

    bool StartOutput() {
        written_ = 0;
        if (writer_.Handle() != tw::InvalidHandle) {
            return ftruncate(writer_.Handle(), 0) == 0 && lseek(writer_.Handle(), 0, SEEK_SET) == 0;
        }
        return writer_.Open(root_, name_);
    }

    void OnData(tw::THTTPClient* c, const char* data, bool& stop, std::int64_t count) {
        if ((writer_.Handle() == tw::InvalidHandle && !StartOutput()) ||
            !writer_.Write(data, count)) {
            writeFailed_ = true;
            stop = true;
            c->Fail("Cannot write " + output_ + ".");
            return;
        }
        written_ += count;
    }

    void OnDone(tw::THTTPClient* c, tw::TDoneCode code) {
        if (finished_) return;
        ShowProgress(true);
        const int status = c->Status();
        if (writeFailed_) {
            Finish(kExitLocalFile, "cannot write " + output_);
            return;
        }
        if (c->SecureFailure() != tw::TlsFailure::None) {
            // No server answered: the connection itself was refused.
            std::string why = c->SecureFailureText();
            if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
            Finish(kExitInsecure, "no secure connection: " + why);
            return;
        }
        if (status >= 300 && code != tw::TDoneCode::NoConnection &&
            code != tw::TDoneCode::Timeout) {
            Finish(kExitServerError, "the server answered " + tw::GetHttpStatusText(status, true));
            return;
        }
        switch (code) {
            case tw::TDoneCode::Complete:
                Finish(kExitOk, "");
                return;
            case tw::TDoneCode::Closed:
                // The end of a body without announced length is its close; anything else
                // closed early.
                if (c->IsComplete()) {
                    Finish(kExitOk, "");
                } else {
                    Finish(kExitTransfer, BrokenOffText(*c, lastText_));
                }
                return;
            case tw::TDoneCode::Timeout:
            case tw::TDoneCode::NoConnection:
                Finish(kExitNoConnection, lastText_);
                return;
            default:
                Finish(kExitTransfer, lastText_.empty() ? "the transfer failed" : lastText_);
                return;
        }
    }

    // A body of announced length that ended early: the client has already asked for the rest
    // where it could, so the server did not let it resume. Without a length the client's own
    // reason (a reset, a close) says it.
    std::string BrokenOffText(tw::THTTPClient& c, const std::string& reason) const {
        const long long got = std::max<long long>(written_, c.GetPosition());
        const long long total = c.GetContentLength();
        if (total <= 0 || got >= total)
            return reason.empty() ? "the connection was closed early" : reason;
        return "the connection closed after " + std::to_string(got) + " of " +
               std::to_string(total) + " bytes; the server does not allow resuming";
    }

    void Finish(int result, const std::string& message) {
        if (finished_) return;
        finished_ = true;
        result_ = result;
        if (result == kExitOk) {
            // An empty body still gives its (empty) file.
            if ((writer_.Handle() == tw::InvalidHandle && !StartOutput()) || !writer_.Commit()) {
                result_ = kExitLocalFile;
                std::fprintf(stderr, "tarnwell: cannot write %s\n", output_.c_str());
            } else if (!quiet_) {
                std::fprintf(stderr, "Saved %lld bytes to %s\n", static_cast<long long>(written_),
                             output_.c_str());
            }
        } else {
            // A fetch that did not succeed leaves an existing file as it was and no part of
            // the new one behind.
            writer_.Abandon();
            ClearProgressLine();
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
            // In 128 bits: an 18-digit length times 100 does not fit in 64.
            const auto pct = static_cast<long long>(static_cast<__int128>(pos) * 100 / total);
            std::snprintf(line, sizeof line, "%lld of %lld bytes (%lld%%)",
                          static_cast<long long>(pos), static_cast<long long>(total), pct);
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

    std::string url_;
    std::string output_;
    std::string root_;  // the output's folder and full name, internal spelling
    std::string name_;
    bool quiet_;
    bool interactive_ = false;
    bool progressShown_ = false;
    bool writeFailed_ = false;
    bool finished_ = false;
    int redirects_ = 0;
    int result_ = kExitTransfer;
    std::int64_t written_ = 0;
    std::string lastText_;
    tw::AtomicFileWriter writer_;
    QSocketNotifier* notifier_ = nullptr;
    std::chrono::steady_clock::time_point lastProgress_{};
    // Last, so that it goes first: no callback reaches a member that is gone.
    tw::THTTPClient client_;
};

void LoadProgramOptions() {
    tw::DefaultOptions();
    try {
        tw::TRegistryE store;
        if (tw::OpenSettingsKey(store)) tw::LoadOptions(store);
    } catch (const std::exception& E) {
        // Unreadable settings: the defaults serve.
        tw::WriteDebugLog(std::string("Settings unreadable: ") + E.what(), true);
    }
}

int RunFetch(int argc, char** argv) {
    bool quiet = false;
    bool optionsEnd = false;
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnd && a == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (a == "--quiet" || a == "-q")) {
            quiet = true;
        } else if (!optionsEnd && a.size() > 1 && a[0] == '-') {
            return UsageError("fetch: unknown option \"" + a + "\"");
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return UsageError("fetch: the URL is missing");
    if (args.size() == 1) return UsageError("fetch: the output file is missing");
    if (args.size() > 2) return UsageError("fetch: unexpected argument \"" + args[2] + "\"");
    QCoreApplication app(argc, argv);
    LoadProgramOptions();
    tw::InstallClientOptionHooks();
    tw::InstallCookieStoreHook();
    // A private certificate authority to trust instead of the system's (as for a crawl).
    if (const char* ca = std::getenv("TARNWELL_CA_FILE"); ca && *ca) tw::SetHttpsTrustFile(ca);
    Fetcher fetcher(args[0], args[1], quiet);
    return fetcher.Run();
}

// The program with its window, or, for a start that asks for no window, the headless run.
int RunProgram(int argc, char** argv) {
    std::vector<std::string> Args(argv + 1, argv + argc);
    // A command line with a mistake starts nothing and hands nothing over.
    if (const std::string Problem = tw::CheckStartArguments(Args); !Problem.empty()) {
        std::fprintf(stderr, "tarnwell: %s\n", Problem.c_str());
        return kExitUsage;
    }
    const tw::TStartFlags Flags = tw::ScanStartArguments(Args);
    if (!Flags.SkipHandOff && !Flags.NeverShow) {
        // A second start hands its arguments to the running program and ends.
        std::string Error;
        const std::string Folder = tw::InstanceSocketFolder(Error);
        if (!Folder.empty()) {
            switch (tw::HandOffToRunningInstance(tw::InstanceSocketPath(Folder), Args, Error)) {
                case tw::THandOffResult::HandedOver:
                    return kExitOk;
                case tw::THandOffResult::Failed:
                    std::fprintf(stderr, "tarnwell: %s\n", Error.c_str());
                    return kExitUsage;
                case tw::THandOffResult::Refused:
                    std::fprintf(stderr, "tarnwell: %s; starting on its own\n", Error.c_str());
                    break;
                case tw::THandOffResult::NoInstance:
                    break;
            }
        }
    }
    switch (tw::DecideStartRole(Args, tw::DisplayAvailable())) {
        case tw::TStartRole::Usage:
            PrintUsage(stdout);
            return kExitOk;
        case tw::TStartRole::Headless:
            return tw::RunCommandLine(argc, argv, kVersion);
        case tw::TStartRole::Window:
            break;
    }
    TwWindowStart Start{argc, argv, kVersion, Flags.NoSplash ? 1 : 0};
    std::string Error;
    const int Result = tw::RunWindowModule(Start, Error);
    if (Result < 0) {
        std::fprintf(stderr, "tarnwell: %s\n", Error.c_str());
        return kExitUsage;
    }
    return Result;
}

}  // namespace

int main(int argc, char** argv) {
    tw::LimitHeldFreeMemory();
    // A program file that carries the install archive installs itself; "/UnInstall" removes it.
    if (int SetupExit = 0; tw::RunSetupStart(argc, argv, kVersion, SetupExit)) return SetupExit;
    if (argc >= 2) {
        const std::string command = argv[1];
        if (command == "--version") {
            std::printf("Tarnwell %s\n", kVersion);
            return 0;
        }
        if (command == "--help" || command == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (command == "fetch") return RunFetch(argc, argv);
        if (!tw::IsCommandLineRunArgument(command)) return UsageError("unknown command \"" + command + "\"");
    }
    return RunProgram(argc, argv);
}
