/*
 * Runs the local web server from its listening sockets to the answer of each request. A listener
 * thread accepts a client and gives it a TEvent, which reads one request; Dispatch then runs a row
 * of the table of own pages and commands or serves a stored file. Pages that need the program's
 * data are built on the main thread while the connection waits, whereas commands are queued
 * without waiting. Listeners, live connections and download waits sit in one state under a mutex,
 * through which StopWebServer ends them. Settings and hooks are read as shared snapshots.
 */
#include "server/web_server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/queue_manager.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/password_hash.h"
#include "foundation/program_options.h"
#include "foundation/settings_store.h"
#include "foundation/strsearch.h"
#include "net/listen_socket.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "server/web_builtin.h"
#include "server/web_connection.h"
#include "server/web_dispatch.h"
#include "server/web_files.h"
#include "server/web_map.h"
#include "server/web_pages.h"
#include "server/web_security.h"
#include "server/web_templates.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw::web {

namespace {

constexpr int kListenBacklog = 5000;
// How long StopWebServer waits for the connections under way.
constexpr auto kStopWait = std::chrono::seconds(10);
// How often the list of this machine's addresses may be read again for an unknown peer.
constexpr auto kAddressRefresh = std::chrono::seconds(1);

// ---- Settings and switches ----

std::mutex gSettingsMutex;
// Never null, as it starts with the defaults. A change puts a new object in place and leaves the
// old one unaltered, so a thread that holds the old one goes on reading it without the lock.
// gHooks works the same way.
std::shared_ptr<const TWebServerSettings> gSettings = std::make_shared<TWebServerSettings>();
std::shared_ptr<const TWebServerHooks> gHooks = std::make_shared<TWebServerHooks>();
std::atomic<bool> gAutoSave{false};
std::atomic<bool> gShowWelcome{true};
std::atomic<std::int32_t> gLastBrowsed{-1};
std::string gBrowserAgent, gBrowserLanguage;  // guarded by gSettingsMutex

// ---- The running server ----

class TWebServer;

// What the listeners, the connections and StopWebServer share; Mutex guards the fields after
// Changed. The plain pointers are not owned: a listener or connection is taken out under the mutex
// before it is freed, so whoever holds the mutex may use the pointers found here.
struct TServerState {
    std::mutex Mutex;
    std::condition_variable Changed;  // a connection ended, or the server stops
    bool Running = false;
    int Port = 0;
    // Listeners running; each takes itself out when it ends (they free themselves).
    std::vector<TWebServer*> Listeners;
    std::set<TEvent*> Live;  // connections under way
    // Done events of connections waiting for a download (set when the server stops).
    std::set<std::shared_ptr<Event>> Waits;
};
TServerState& State() {
    static TServerState S;
    return S;
}

// This machine's addresses, for telling remote peers from local ones.
std::mutex gAddressMutex;
std::vector<IpAddress> gAddresses;
// Guarded by gAddressMutex, as gAddresses is.
std::chrono::steady_clock::time_point gAddressesRead{};

bool IsLoopback(const IpAddress& A) {
    if (A.family == AddressFamily::IPv4) return A.bytes[0] == 127;
    if (A.family != AddressFamily::IPv6) return false;
    static const std::array<std::uint8_t, 16> kLoop = {0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 1};
    if (A.bytes == kLoop) return true;
    // An IPv4 loopback address mapped into IPv6.
    const bool Mapped = std::all_of(A.bytes.begin(), A.bytes.begin() + 10, [](auto B) { return B == 0; }) &&
                        A.bytes[10] == 0xFF && A.bytes[11] == 0xFF;
    return Mapped && A.bytes[12] == 127;
}

bool IsLocalPeer(const IpAddress& Peer) {
    if (IsLoopback(Peer)) return true;
    IpAddress P = Peer;
    // The scope tells the interface and is no part of the address proper. It is cleared on both
    // sides, or the same link-local address could compare as different.
    P.scopeId = 0;
    std::lock_guard<std::mutex> Lock(gAddressMutex);
    auto Known = [&] {
        return std::any_of(gAddresses.begin(), gAddresses.end(), [&](IpAddress A) {
            A.scopeId = 0;
            return A == P;
        });
    };
    if (Known()) return true;
    const auto Now = std::chrono::steady_clock::now();
    // An unknown peer may have an address this machine has only just gained, so the list is read
    // again, but at most once a second: otherwise each remote connection would cost a reading.
    // Until the second is over such a peer counts as remote.
    if (Now - gAddressesRead < kAddressRefresh) return false;
    gAddressesRead = Now;
    gAddresses = LocalInterfaceAddresses();
    return Known();
}

// The listener of one listening socket. It frees itself when it ends, closing its socket; the
// server is never waited for through Thread::WaitFor, which would run the main thread's pending
// calls in the middle of the program's shut-down.
class TWebServer : public Thread {
public:
    explicit TWebServer(SocketHandle Socket) : socket_(Socket) { SetFreeOnTerminate(true); }
    // Asks the listener to end; its blocked accept returns. Called under the state's lock.
    void Stop() {
        // Terminate must come first. When the shutdown makes accept return, Execute looks at
        // Terminated, and if it were not yet set the return would pass for an ordinary failure and
        // the loop would go on.
        Terminate();
        ShutdownSocket(socket_);
    }
    // For a listener that could not be started: its socket is closed here.
    void CloseUnstarted() { CloseSocket(socket_); }

protected:
    void Execute() override {
        TServerState& S = State();
        while (!Terminated()) {
            {
                // At most kMaxConnections at once; the others wait in the listen queue.
                std::unique_lock<std::mutex> Lock(S.Mutex);
                // A connection that leaves Live wakes this wait, and so does StopWebServer.
                // Terminated is part of the condition so that a listener can end even while all
                // places are taken.
                S.Changed.wait(Lock, [&] {
                    return Terminated() || int(S.Live.size()) < kMaxConnections;
                });
            }
            if (Terminated()) break;
            IpAddress Peer;
            const SocketHandle Client = AcceptSocket(socket_, &Peer, nullptr);
            if (Client == kInvalidSocket) {
                if (Terminated()) break;
                // An accept that keeps failing, for instance for want of free handles, would
                // otherwise make this loop spin at full speed.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const bool Local = IsLocalPeer(Peer);
            int Port = 0;
            {
                std::lock_guard<std::mutex> Lock(S.Mutex);
                Port = S.Port;
            }
            // The setting is read anew for each client, so switching it on also turns remote
            // clients away from sockets that were opened on all addresses.
            if (!Local && ServerSettings()->LocalAccess) {
                CloseSocket(Client);
                continue;
            }
            // The connection owns Client from here on: its destructor closes the socket.
            auto* C = new TEvent(Client, Local, Port);
            C->SetFreeOnTerminate(true);
            {
                std::lock_guard<std::mutex> Lock(S.Mutex);
                // It must be in Live before it starts. A short connection could otherwise end, and
                // take itself out, before it was put in, and a pointer to a freed object would
                // stay behind.
                S.Live.insert(C);
            }
            if (!C->Start()) {
                {
                    std::lock_guard<std::mutex> Lock(S.Mutex);
                    S.Live.erase(C);
                }
                delete C;  // closes the socket
            }
        }
        CloseSocket(socket_);
        {
            std::lock_guard<std::mutex> Lock(S.Mutex);
            // The entry goes only after the listening socket is closed, so once StopWebServer sees
            // the list empty, StartWebServer can open the port again.
            S.Listeners.erase(std::remove(S.Listeners.begin(), S.Listeners.end(), this), S.Listeners.end());
        }
        S.Changed.notify_all();
    }

private:
    SocketHandle socket_;
};

// ---- Request details ----

// The rest of the target from the 1-based character N as an integer; Default when it is no
// number.
std::int32_t NumberFrom(std::string_view Target, std::size_t N, std::int32_t Default) {
    // N is chosen to skip the path and the one character after it. "/projects.htm?12" with N = 15
    // reads "12"; "/projects.htm" alone has 13 characters and gives Default.
    if (Target.size() < N) return Default;
    const std::string_view Rest = Target.substr(N - 1);
    std::int32_t V = 0;
    const auto [End, Err] = std::from_chars(Rest.data(), Rest.data() + Rest.size(), V);
    // The number must reach the end of the target: "12x" and a value too large for 32 bits give
    // Default, not a part of the number.
    if (Rest.empty() || Err != std::errc() || End != Rest.data() + Rest.size()) return Default;
    return V;
}

// A page that sends the browser on at once.
TResponse Refresh(std::string_view Url) {
    // The address can come from the client's Referer, so it is encoded before it goes into the
    // attribute.
    return OkPage("<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=" + HtmlEncode(Url) +
                  "\"><TITLE>302 File moved</TITLE></HEAD></HTML>");
}

// Where a command sends the browser back: its Referer when that is a page of this server.
std::string BackTo(const TEvent& C, std::string_view Fallback) {
    const std::string_view Ref = C.Request.Header("referer");
    for (const std::string& Origin : {PagesOrigin(C.Port), StoreOrigin(C.Port)})
        if (StartsWith(Ref, Origin + "/")) return std::string(Ref);
    return std::string(Fallback);
}

template <typename Fn>
void OnMainThread(Fn&& F) {
    // Returns only when F has run, so callers may capture their locals by reference and use the
    // result on the next line. StopWebServer keeps such calls going while it waits, or the
    // connection and the main thread would wait for each other.
    Thread::Synchronize(std::forward<Fn>(F));
}

// Hands a command to the tree's owner without waiting for it.
template <typename Fn>
void PostToOwner(Fn&& F) {
    // F may run after the handler has returned and the connection is gone, so callers capture by
    // value. They capture the hooks pointer too, which keeps the hook alive if SetServerHooks
    // replaces it in the meantime.
    Thread::Queue(std::forward<Fn>(F));
}

// Is wants the whole target, in the same case. Begins ignores the case of the target and
// BeginsExact does not. Root takes "/" alone or with a query.
enum class TMatch { Is, Begins, BeginsExact, Root };
enum class TKind {
    Page,     // an own page: on the Pages host, read-only
    Command,  // changes something: POST with the token from the own pages
    Open,     // answered on either host, no check
};

struct TRow {
    TMatch Match;
    std::string_view Path;
    TKind Kind;
    std::string_view What;  // the confirm button's text of a command
    void (*Run)(TEvent& C, std::string_view Target);
};

void StartPage(TEvent& C, std::string_view Target) {
    // A "start" folder among the templates takes the place of the built-in start page.
    if (!TemplatesFolder().empty() && DirectoryExistsW(TemplatesFolder() + "start")) {
        C.Answer(Redirect("/templates/start/"));
        return;
    }
    std::string Page;
    OnMainThread([&] { Page = BuildStartPage(Target); });
    const std::string Extra = ServerSettings()->ExtraHead;
    if (!Extra.empty()) {
        const std::ptrdiff_t At = PosLower("<head>", Page);
        // PosLower counts from 1, so At - 1 is the index of "<head>" and the 6 steps over the tag.
        // In "<html><head>" At is 7 and the text goes in at index 12.
        if (At > 0) Page.insert(std::size_t(At - 1) + 6, Extra);
    }
    C.Answer(OkPage(std::move(Page)));
}

void ProjectsPage(TEvent& C, std::string_view Target) {
    const std::int32_t N = NumberFrom(Target, 15, -1);
    std::string Page;
    OnMainThread([&] { Page = BuildProjectsPage(N); });
    C.Answer(OkPage(std::move(Page)));
}

void Wizard(TEvent& C, std::string_view Target) {
    const std::int32_t N = NumberFrom(Target, 13, -1);
    // Without a hook nothing is queued, and the browser is sent back all the same.
    if (auto H = ServerHooks(); H->ProjectCommand)
        PostToOwner([H, N] { H->ProjectCommand(24, N); });
    C.Answer(Refresh(BackTo(C, "/")));
}

void NoStartPage(TEvent& C, std::string_view) {
    SetShowWelcomePage(false);
    C.Answer(Refresh("/"));
}

void YesStartPage(TEvent& C, std::string_view) {
    SetShowWelcomePage(true);
    C.Answer(Refresh("/"));
}

void FixSeriousError(TEvent& C, std::string_view) {
    if (auto H = ServerHooks(); H->ProjectCommand) PostToOwner([H] { H->ProjectCommand(27, 0); });
    C.Answer(Refresh("/templates/start/"));
}

void StyleSheet(TEvent& C, std::string_view) { C.Answer(OkPage(StyleSheetPage(), "text/css")); }

void AddLink(TEvent& C, std::string_view Target) {
    auto H = ServerHooks();
    if (!H->AddLink) {
        C.Answer(OkPage(std::string()));
        return;
    }
    // The address is the Base64 text after the 9 characters of "/addlink?". The min keeps substr
    // from throwing on a shorter target.
    const std::string Url = Base64Decode(Target.substr(std::min<std::size_t>(9, Target.size())));
    if (!Url.empty()) PostToOwner([H, Url] { H->AddLink(Url, nullptr); });
    C.Answer(OkPage("<html><HEAD><TITLE>Please wait...</TITLE></HEAD><body BGCOLOR=\"#FFFFFF\">"
                    "<font Face=\"Arial\" Size=\"-1\"><H2>The missing link is being loaded "
                    "now...</H2><p>Please wait until the link is loaded and then click the Back "
                    "button in the browser.</p><p></p>" +
                    PageFooter()));
}

void AddPage(TEvent& C, std::string_view) {
    auto H = ServerHooks();
    if (H->AddPage) {
        // The token's line is the server's, not the page's.
        std::string Data;
        std::size_t From = 0;
        const std::string& B = C.Request.Body;
        // Copies the body line by line without the line that begins "token=". Each copied line
        // ends in a line feed, the last one too, even if the body had none there.
        while (From < B.size()) {
            std::size_t End = B.find('\n', From);
            if (End == std::string::npos) End = B.size();
            const std::string_view Line = std::string_view(B).substr(From, End - From);
            if (!StartsWith(Line, std::string(kTokenField) + "=")) Data.append(Line).append("\n");
            From = End + 1;
        }
        PostToOwner([H, Data] { H->AddPage(Data); });
    }
    C.Answer(OkPage("Added"));
}

void ReportHtml(TEvent& C, std::string_view) {
    std::string Page;
    OnMainThread([&] { Page = BuildReport(false); });
    C.Answer(OkPage(std::move(Page)));
}

void ReportCsv(TEvent& C, std::string_view) {
    std::string Page;
    OnMainThread([&] { Page = BuildReport(true); });
    C.Answer(OkPage(std::move(Page), "text/csv"));
}

void Templates(TEvent& C, std::string_view Target) {
    const bool Post = C.Request.Method == "post";
    // The body is handed over only for a POST. Dispatch has by then asked for the token, so a form
    // reaches a template only when it is confirmed.
    TTemplateAnswer A = ServeTemplatePage(Target, Post ? C.Request.Body : std::string_view(), Post);
    if (!A.Redirect.empty()) {
        C.Answer(Redirect(A.Redirect));
        return;
    }
    if (A.Status != "200") {
        C.Answer(ErrorPage("404 Not Found", "There is no such page among the templates."));
    } else {
        C.Answer(OkPage(std::move(A.Page), A.ContentType));
    }
    // The log line comes after the answer because Answer sets the Status that it shows. A redirect
    // has returned above and is not logged.
    PostServerLog(C, Target);
}

void BrowserEcho(TEvent& C, std::string_view) {
    // The head is the client's own text, so it is encoded before it is shown as HTML.
    C.Answer(OkPage("<html><pre>" + HtmlEncode(C.Request.Head) + "</pre></html>"));
}

void ProjectPage(TEvent& C, std::string_view Target) {
    const std::int32_t IID = NumberFrom(Target, 14, -1);
    std::string Page;
    OnMainThread([&] { Page = BuildProjectPage(IID); });
    C.Answer(OkPage(std::move(Page)));
}

void MapPage(TEvent& C, std::string_view) { C.Answer(OkPage(std::string())); }

void Tutorials(TEvent& C, std::string_view Target) {
    C.Answer(OkPage(BuildTutorialsPage(NumberFrom(Target, 16, -1))));
}

void Troubleshooting(TEvent& C, std::string_view Target) {
    C.Answer(OkPage(BuildTroubleshootingPage(NumberFrom(Target, 22, -1))));
}

void ShowProperties(TEvent& C, std::string_view Target) {
    // "/showproperties?iid=12&reason=3" leaves "12&reason=3", which gives IID 12 and Reason 3.
    // Without an "&" nothing is queued. The reason must come last, as NumberFrom reads to the end
    // of the text and answers 0 when more follows.
    const std::string_view Rest = Target.substr(std::min<std::size_t>(20, Target.size()));
    if (const std::size_t Amp = Rest.find('&'); Amp != std::string_view::npos) {
        const std::int32_t IID = NumberFrom(Rest.substr(0, Amp), 1, 0);
        std::int32_t Reason = 0;
        if (const std::size_t R = Rest.find("&reason="); R != std::string_view::npos)
            Reason = NumberFrom(Rest.substr(R + 8), 1, 0);
        if (auto H = ServerHooks(); H->ShowProjectProperties)
            PostToOwner([H, IID, Reason] { H->ShowProjectProperties(IID, Reason); });
    }
    C.Answer(Redirect(BackTo(C, "/")));
}

void ProjectImage(TEvent& C, std::string_view Target) {
    const std::int32_t IID = NumberFrom(Target, 22, 0);
    std::string Location;
    if (IID > 0) {
        // The project is looked up and used on the main thread only, so it cannot change or go
        // away between the lookup and the use. The connection takes away just the text in
        // Location.
        OnMainThread([&] {
            if (TDClass* P = FindProjectById(IID)) {
                std::string Dir = P->GetDownloadDir();
                if (!Dir.empty() && Dir.back() != '\\') Dir += '\\';
                const std::string Name = std::to_string(IID) + ".png";
                // The picture is a stored file, so its address is on the Store host: project 12
                // gives "/12/12.png" there. A project without the file gets "/empty.gif".
                Location = FileExistsNotDir(Dir + Name)
                               ? StoreOrigin(C.Port) + "/" + std::to_string(IID) + "/" + Name
                               : std::string("/empty.gif");
            }
        });
    }
    // Location is still empty when the number is not above 0 or no project has it.
    if (Location.empty())
        C.Answer(OkPage(std::string()));
    else
        C.Answer(Redirect(Location));
}

// Searched from top to bottom, and the first match wins; a target that fits no row is taken for a
// stored file. A new row that changes something must be a Command, because the kind is what makes
// Dispatch ask for the token.
constexpr TRow kRows[] = {
    {TMatch::Root, "/", TKind::Page, {}, StartPage},
    {TMatch::Begins, "/projects.htm", TKind::Page, {}, ProjectsPage},
    {TMatch::Begins, "/wizard.htm", TKind::Command, "Open the New Project wizard", Wizard},
    {TMatch::Is, "/nostartpage", TKind::Command, "Do not show the start page", NoStartPage},
    {TMatch::Is, "/startpage", TKind::Command, "Show the start page", YesStartPage},
    {TMatch::Is, "/fixseriouserror", TKind::Command, "Open the server options", FixSeriousError},
    {TMatch::Is, "/zq.css", TKind::Open, {}, StyleSheet},
    {TMatch::Begins, "/addlink?", TKind::Command, "Download the missing link now and add it to "
                                                  "the selected Project", AddLink},
    {TMatch::Is, "/addpage", TKind::Command, "Add the page", AddPage},
    {TMatch::Is, "/report.htm", TKind::Page, {}, ReportHtml},
    {TMatch::Is, "/report.csv", TKind::Page, {}, ReportCsv},
    {TMatch::BeginsExact, "/templates/", TKind::Page, {}, Templates},
    {TMatch::Is, "/browser", TKind::Page, {}, BrowserEcho},
    {TMatch::Begins, "/project.htm", TKind::Page, {}, ProjectPage},
    {TMatch::Begins, "/mappage.htm", TKind::Open, {}, MapPage},
    {TMatch::Begins, "/tutorials.htm", TKind::Page, {}, Tutorials},
    {TMatch::Begins, "/troubleshooting.htm", TKind::Page, {}, Troubleshooting},
    {TMatch::Begins, "/showproperties?iid=", TKind::Command, "Show the project's properties",
     ShowProperties},
    {TMatch::Begins, "/getprojectimage?iid=", TKind::Page, {}, ProjectImage},
};

const TRow* FindRow(std::string_view Target) {
    for (const TRow& R : kRows) {
        switch (R.Match) {
            case TMatch::Root:
                if (Target == "/" || StartsWith(Target, "/?")) return &R;
                break;
            case TMatch::Is:
                if (Target == R.Path) return &R;
                break;
            case TMatch::Begins:
                if (StartsWithLower(Target, R.Path)) return &R;
                break;
            case TMatch::BeginsExact:
                if (StartsWith(Target, R.Path)) return &R;
                break;
        }
    }
    return nullptr;
}

// The answer to a command that came without its proof: a button that sends it properly.
TResponse ConfirmAnswer(const TEvent& C, std::string_view What, bool Refused) {
    TResponse R = OkPage(ConfirmPage(C.Request.Target, What));
    // A GET shows the button as an ordinary page, while a POST without proof gets the same page
    // with status 403. This head forbids framing, so that another site cannot place the button
    // inside its own page and borrow the user's click.
    if (Refused) {
        R.Head = MakeHead("403 Forbidden",
                          "Content-Type: text/html\r\nX-Frame-Options: DENY\r\n"
                          "Content-Security-Policy: frame-ancestors 'none'\r\nCache-Control: no-store\r\n",
                          R.Body.size());
        R.Status = "403";
    }
    return R;
}

// The order of the checks matters. A foreign host is refused before a row or file is looked up,
// Open rows run with no further check, remote clients must then give credentials, and the token is
// looked at last. Each branch that answers also returns, so a request gets one answer.
void Dispatch(TEvent& C) {
    TRequest& Q = C.Request;
    if (Q.Method != "get" && Q.Method != "post" && Q.Method != "head") {
        C.Answer(ServerError());
        return;
    }
    std::string Target = Q.Target;
    // A saved video page asks for the address that follows a marker in it.
    if (const std::ptrdiff_t M = PosLower("_brvzq6extractvideo=", Target); M > 0) {
        // M counts from 1 and the marker's name is 20 characters long, so its value starts at
        // index M - 1 + 20. The name and all that follows are then cut off, which leaves the
        // address of the page itself.
        C.ExtractMarker = Base64Decode(std::string_view(Target).substr(std::size_t(M - 1) + 20));
        Target.erase(std::size_t(M - 1));
    }
    const std::string Self = "/127.0.0.1:" + std::to_string(C.Port) + "/";
    if (StartsWith(Target, Self)) Target.erase(0, Self.size() - 1);
    // A whole URL as target is a proxy request. It is served as a stored file whatever its Host
    // line says, and it never reaches the table of own pages and commands.
    const bool Proxy = StartsWithLower(Target, "http://");
    const THostKind Host = Proxy ? THostKind::Store : ClassifyHost(Q.Header("host"), C.Local, C.Port);
    if (Host == THostKind::Foreign) {
        C.Answer(ErrorPage("403 Forbidden",
                           "This server answers to the names localhost and 127.0.0.1 only."));
        return;
    }
    const TRow* Row = Proxy ? nullptr : FindRow(Target);
    // A built-in file goes before a Page or Command row that its path also fits, so a picture
    // needs neither the Pages host nor a token.
    if (!Row || (Row->Kind != TKind::Open && FindBuiltinFile(LowerAscii(Target)).Bytes)) {
        // A stored file (or a built-in picture, served on either host).
        if (Host == THostKind::Pages && !FindBuiltinFile(LowerAscii(Target)).Bytes) {
            C.Answer(Redirect(StoreOrigin(C.Port) + Target));
            return;
        }
        C.Parts = {};
        C.Parts.Target = Target;
        // The file is served by Parts.Target as it stands after this call, not by the local
        // Target.
        RewriteTarget(C.Parts, Q.Method == "post" ? std::string_view(Q.Body) : std::string_view());
        ServeStoredFile(C, C.Parts.Target);
        return;
    }
    if (Row->Kind == TKind::Open) {
        Row->Run(C, Target);
        return;
    }
    if (RefuseRemoteClient(C)) return;
    // For local clients only: in a remote browser "localhost" would name the client's own machine.
    if (C.Local && Host == THostKind::Store) {
        C.Answer(Redirect(PagesOrigin(C.Port) + Target));
        return;
    }
    const bool Confirmed = CommandAllowed(Q, C.Local, C.Port);
    // A posted template page counts as a command, though its row is a Page. That row has no button
    // text, hence "Send the form" below.
    if (Row->Kind == TKind::Command || (Row->Run == Templates && Q.Method == "post")) {
        if (!C.Local) {
            C.Answer(ErrorPage("403 Forbidden", "Commands are taken from this machine only."));
            return;
        }
        if (!Confirmed) {
            C.Answer(ConfirmAnswer(C, Row->What.empty() ? std::string_view("Send the form")
                                                         : Row->What,
                                   Q.Method == "post"));
            return;
        }
    }
    Row->Run(C, Target);
}

}  // namespace

// ---- Settings ----

void SetServerSettings(TWebServerSettings Settings) {
    auto S = std::make_shared<const TWebServerSettings>(std::move(Settings));
    std::lock_guard<std::mutex> Lock(gSettingsMutex);
    gSettings = std::move(S);
}

std::shared_ptr<const TWebServerSettings> ServerSettings() {
    std::lock_guard<std::mutex> Lock(gSettingsMutex);
    return gSettings;
}

void LoadServerSettings(TRegistryE& Store) {
    // Starts from the settings in force, so a value that is not in the store stays as it was.
    TWebServerSettings S = *ServerSettings();
    try {
        if (Store.ValueExists("HTTPLocalAccess")) S.LocalAccess = Store.ReadBool("HTTPLocalAccess");
        if (Store.ValueExists("HTTPSrv.PasswordProtect"))
            S.PasswordProtect = Store.ReadBool("HTTPSrv.PasswordProtect");
        if (Store.ValueExists("HU")) S.User = AltBase64Decode(Store.ReadString("HU"));
        if (Store.ValueExists("HP")) S.PasswordHash = UpgradeServerPassword(Store.ReadString("HP"));
    } catch (const std::exception&) {
        // A value of the wrong type keeps its default; the others are read.
    }
    SetServerSettings(std::move(S));
}

void SetServerHooks(TWebServerHooks Hooks) {
    auto H = std::make_shared<const TWebServerHooks>(std::move(Hooks));
    std::lock_guard<std::mutex> Lock(gSettingsMutex);
    gHooks = std::move(H);
}

std::shared_ptr<const TWebServerHooks> ServerHooks() {
    std::lock_guard<std::mutex> Lock(gSettingsMutex);
    return gHooks;
}

void SetAutoSave(bool On) { gAutoSave.store(On); }
bool AutoSave() { return gAutoSave.load(); }
void SetShowWelcomePage(bool On) { gShowWelcome.store(On); }
bool ShowWelcomePage() { return gShowWelcome.load(); }
void SetLastBrowsedProject(std::int32_t IID) { gLastBrowsed.store(IID); }
std::int32_t LastBrowsedProject() { return gLastBrowsed.load(); }

std::string BrowserUserAgent() {
    std::lock_guard<std::mutex> Lock(gSettingsMutex);
    return gBrowserAgent;
}

std::string BrowserAcceptLanguage() {
    std::lock_guard<std::mutex> Lock(gSettingsMutex);
    return gBrowserLanguage;
}

// ---- Start and stop ----

bool StartWebServer(int Port) {
    StopWebServer();
    const auto Settings = ServerSettings();
    int Bound = 0;
    // Bound receives the port really opened, which may differ from Port. The IPv6 socket and the
    // state use Bound, so that the addresses given out are right.
    const SocketHandle V4 = OpenListenSocket(Port, Port > 0 ? kFallbackPortStart : 0,
                                             Settings->LocalAccess, &Bound);
    if (V4 == kInvalidSocket) return false;
    // The tree is published and the token drawn before a listener runs, so the first request finds
    // both ready.
    PublishWebTree();
    RunToken();
    TServerState& S = State();
    std::vector<TWebServer*> Started{new TWebServer(V4)};
    // The same port on IPv6, when the machine has it.
    const SocketHandle V6 = CreateTcpSocket(AddressFamily::IPv6);
    if (V6 != kInvalidSocket) {
        IpAddress Any;
        Any.family = AddressFamily::IPv6;
        // IPv6 is an extra: if the bind or listen fails, only this socket is closed and the server
        // goes on with IPv4.
        if (BindSocket(V6, Settings->LocalAccess ? Ipv6LoopbackAddress() : Any, Bound) &&
            ListenSocket(V6, kListenBacklog)) {
            Started.push_back(new TWebServer(V6));
        } else {
            CloseSocket(V6);
        }
    }
    // The mutex is held until all listeners are listed and started. A new listener's first step is
    // to take it, so none accepts a client before Port is set.
    std::lock_guard<std::mutex> Lock(S.Mutex);
    S.Port = Bound;
    S.Running = true;
    for (TWebServer* L : Started) {
        S.Listeners.push_back(L);
        if (!L->Start()) {
            S.Listeners.pop_back();
            // The socket is otherwise closed at the end of Execute, which never runs for a thread
            // that did not start.
            L->CloseUnstarted();
            delete L;
        }
    }
    return true;
}

void StopWebServer() {
    TServerState& S = State();
    {
        std::unique_lock<std::mutex> Lock(S.Mutex);
        // From here on AddDownloadWait sets new events at once, and with the port at 0 the base
        // URLs are empty texts.
        S.Running = false;
        S.Port = 0;
        for (TWebServer* L : S.Listeners) L->Stop();
        // The listeners need nothing of the main thread: their end is waited for without
        // running its pending calls.
        S.Changed.notify_all();
        // The wait lets go of the mutex, which the listeners need to take themselves out of the
        // list.
        S.Changed.wait_for(Lock, kStopWait, [&] { return S.Listeners.empty(); });
    }
    // End the connections under way: their sockets are shut down and their waits cut short. A
    // connection may be waiting for a page built on the main thread, so the main thread's calls
    // are run while any is left.
    const auto Until = std::chrono::steady_clock::now() + kStopWait;
    for (;;) {
        {
            std::lock_guard<std::mutex> Lock(S.Mutex);
            if (S.Live.empty()) break;
            // The shutdown only makes blocked reads and sends return; each connection still closes
            // its socket itself. While the mutex is held, no connection in Live can be freed.
            for (TEvent* C : S.Live) ShutdownSocket(C->Socket);
            for (const auto& E : S.Waits) E->Set();
        }
        // The listeners had a time limit of their own, so a stop can take about 20 seconds in all,
        // or longer if a call run here is slow. Connections still left then are not waited for.
        if (std::chrono::steady_clock::now() > Until) break;
        // Sleeps only when no call was pending, so waiting page builds are worked off without a
        // pause between them.
        if (!CheckSynchronize()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool WebServerRunning() {
    std::lock_guard<std::mutex> Lock(State().Mutex);
    return State().Running;
}

int WebServerPort() {
    std::lock_guard<std::mutex> Lock(State().Mutex);
    return State().Port;
}

std::string StoreBaseUrl() {
    const int P = WebServerPort();
    return P ? StoreOrigin(P) + "/" : std::string();
}

std::string PagesBaseUrl() {
    const int P = WebServerPort();
    return P ? PagesOrigin(P) + "/" : std::string();
}

// ---- Shared steps ----

bool RefuseRemoteClient(TEvent& C, std::string_view FolderCredential, std::string_view Realm) {
    // A result of true means that the refusal has been sent and the caller must return without
    // answering again. Clients on this machine are never asked for credentials.
    if (C.Local) return false;
    const auto S = ServerSettings();
    const std::string Given = RequestCredential(C.Request);
    // Either credential is enough. With password protection off and no folder credential, each
    // remote client is refused.
    const bool ServerOk = S->PasswordProtect && ServerCredentialMatches(Given, S->User, S->PasswordHash);
    const bool FolderOk = CredentialMatches(Given, FolderCredential);
    if (ServerOk || FolderOk) return false;
    C.Answer(AuthRequired(Realm));
    return true;
}

void PostServerLog(const TEvent& C, std::string_view Path) {
    if (!CurrentOptions()->FIntWebSrv || QueueWindowHandle() == kNoWindow) return;
    PostQueueText(WM_SERVER_LOG, 0, C.Status + " " + std::string(Path));
}

// Registers a download wait, so that stopping the server cuts it short.
void AddDownloadWait(const std::shared_ptr<Event>& E) {
    std::lock_guard<std::mutex> Lock(State().Mutex);
    // A wait that comes after the stop has begun is set at once and not listed, so a late download
    // does not keep its connection waiting.
    if (!State().Running) {
        E->Set();
        return;
    }
    State().Waits.insert(E);
}

void RemoveDownloadWait(const std::shared_ptr<Event>& E) {
    std::lock_guard<std::mutex> Lock(State().Mutex);
    State().Waits.erase(E);
}

// ---- The connection ----

TEvent::TEvent(SocketHandle S, bool L, int P) : Socket(S), Local(L), Port(P) {}

TEvent::~TEvent() { CloseSocket(Socket); }

bool TEvent::SendRaw(std::string_view Bytes) {
    while (!Bytes.empty()) {
        // The socket may take only a part of the bytes, so what it took is cut off and the rest is
        // sent again. False means that the connection failed and part of the text may already be
        // out.
        const long N = SendSocket(Socket, Bytes.data(), Bytes.size());
        if (N <= 0) return false;
        Bytes.remove_prefix(std::size_t(N));
    }
    return true;
}

// For a HEAD request nothing is sent, and this counts as success.
bool TEvent::SendBody(std::string_view Bytes) { return HeadOnly() || SendRaw(Bytes); }

bool TEvent::Answer(const TResponse& R) {
    Status = R.Status;
    // Set before sending: if something throws later, Execute must not send a second answer after a
    // half-sent one.
    Answered = true;
    return SendRaw(R.Head) && SendBody(R.Body);
}

bool TEvent::SendFileBody(int File, std::int64_t Start, std::int64_t Count, bool Slow) {
    if (HeadOnly()) return true;
    constexpr std::int64_t kSlowPiece = 4096;
    std::int64_t Offset = Start;
    const std::int64_t End = Start + Count;
    while (Offset < End) {
        // A slow transfer sends at most 4096 bytes and then sleeps 200 ms, so about 20 KB a second
        // at most. Otherwise all that is left is asked for at once, and the loop goes on after a
        // partial send.
        const std::int64_t Piece = Slow ? std::min(kSlowPiece, End - Offset) : End - Offset;
        // The call itself moves Offset forward; nothing else in the loop does.
        const long N = SendFileSocket(Socket, File, Offset, std::size_t(Piece));
        if (N <= 0) return false;
        if (Slow) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

bool TEvent::ReadRequest() {
    SetSocketTimeouts(Socket, kSocketTimeoutMs, kSocketTimeoutMs);
    // The socket's time limit starts again with each piece received, so a client that sends a byte
    // now and then would never reach it. The deadline bounds the whole request.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);
    TRequestReader Reader;
    std::vector<char> Buffer(64 * 1024);
    while (Reader.Wanted() > 0) {
        // No more is read than the reader still wants, so it is never handed bytes beyond the
        // request.
        const long N = RecvSocket(Socket, Buffer.data(), std::min(Buffer.size(), Reader.Wanted()));
        if (N <= 0) {
            if (N < 0 && LastSocketError() == EINTR) continue;
            // A client that closes, or sends nothing for too long: a head that is not whole goes
            // unanswered; a body that is cut keeps what came.
            if (Reader.CurrentState() == TRequestReader::State::Body && Reader.Finish()) break;
            return false;
        }
        Reader.Feed(std::string_view(Buffer.data(), std::size_t(N)));
        // A request that is complete is kept even if its last piece came after the deadline.
        if (std::chrono::steady_clock::now() > Deadline && Reader.Wanted() > 0) return false;
    }
    switch (Reader.CurrentState()) {
        case TRequestReader::State::Done:
            Request = Reader.Request();
            break;
        case TRequestReader::State::HeadTooLong:
            Answer(ErrorPage("431 Request Header Fields Too Large", "The request's head is too long."));
            return false;
        case TRequestReader::State::BodyTooLong:
            Answer(ErrorPage("413 Content Too Large", "The request's body is too long."));
            return false;
        case TRequestReader::State::NoLength:
            Answer(ErrorPage("411 Length Required", "A body must come with its length."));
            return false;
        case TRequestReader::State::BadRequest:
            Answer(ErrorPage("400 Bad Request", "The request cannot be read."));
            return false;
        default:
            return false;  // a BitTorrent peer, or a cut head: no answer
    }
    // The first client that identifies as Internet Explorer gives the identity for downloads.
    const std::string Agent(Request.Header("user-agent"));
    if (PosLower("msie ", Agent) > 0) {
        std::lock_guard<std::mutex> Lock(gSettingsMutex);
        // Set once: later clients do not change the identity. The language is taken from the same
        // request as the agent, so the two belong together.
        if (gBrowserAgent.empty()) {
            gBrowserAgent = Agent;
            if (gBrowserLanguage.empty()) gBrowserLanguage = Request.Header("accept-language");
        }
    }
    return true;
}

void TEvent::Execute() {
    try {
        // One request for each connection: there is no loop, and the socket is closed after the
        // answer.
        if (ReadRequest()) Dispatch(*this);
    } catch (const std::exception&) {
        if (!Answered) Answer(ServerError());
    }
    // Ends the sending side first, so that the client sees the end of the answer before the
    // destructor closes the socket.
    ShutdownSocketSend(Socket);
    TServerState& S = State();
    {
        std::lock_guard<std::mutex> Lock(S.Mutex);
        // Must come before the thread ends and frees this object, because StopWebServer uses the
        // sockets of those listed. The notice below also wakes a listener that waits for a free
        // place.
        S.Live.erase(this);
    }
    S.Changed.notify_all();
}

}  // namespace tw::web
