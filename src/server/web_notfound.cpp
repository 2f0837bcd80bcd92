// The not-found answer: a live relay for a proxy request, the on-demand download of a missing
// page (AutoSave), or a page that explains the miss.
#include <algorithm>
#include <chrono>

#include "engine/queue_manager.h"
#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "platform/thread.h"
#include "server/web_connection.h"
#include "server/web_dispatch.h"
#include "server/web_files.h"
#include "server/web_map.h"
#include "server/web_relay.h"
#include "server/web_security.h"
#include "server/web_server.h"
#include "server/web_target.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/local_path.h"
#include "store/local_to_url.h"
#include "store/project.h"
#include "store/project_filter.h"

namespace tw::web {

namespace {

// The texts of the page.
constexpr std::string_view kNotFoundTitle = "Document not found";
constexpr std::string_view kNotFoundText =
    "This page is not available for offline viewing. It has not been downloaded for one of the "
    "following reasons: it was removed by the user; the URL was excluded due to download "
    "Properties; the document was not available online when the download task was being "
    "downloaded; or the download was terminated before being completed.";
constexpr std::string_view kGoOnline = "Click here to go online";
constexpr std::string_view kDownloadNow = "Download the missing link now and add it to the selected Project";

// Texts that make a URL look like a site search.
constexpr std::string_view kSearchMarkers[] = {
    "?q=", "?k=", "&k=", "&q=", "?ss=", "?query=", "search.action", "&query=", "?search=",
    "&search=", "&text=", "?text=", "?keyword=", "&keyword=", "?search_name=", "&search_name=",
    "?do=search&subaction=search", "[search][s]="};

// Scripts of outside sites that are never fetched on demand: a page asks for them on every
// view, and they only put banners into the copy.
constexpr std::string_view kNeverFetched[] = {"/special:bannerloader", "/special:bannercontroller"};

// The wait for an on-demand download: the pause between requests and this much more, then, while
// downloads are queued, this much more again.
constexpr unsigned kFirstWaitExtraMs = 2000;
constexpr unsigned kQueuedWaitMs = 20000;

// A stored path back into its URL: a full path through the download roots, a relative one by
// the local path scheme; the default document dropped.
std::string PathToUrl(std::string_view LocalPath) {
    std::string U(LocalPath);
    if (!U.empty() && (U.front() == '\\' || U.front() == '/')) {
        U = LocalFileToUrl(U);
    } else {
        // A folder of ".lock" in front is the store's, not the URL's.
        const std::size_t Sep = U.find('\\');
        if (Sep != std::string::npos && EndsWith(std::string_view(U).substr(0, Sep), ".lock")) U.erase(0, Sep + 1);
        LocalNameToUrl(U, true, true);
    }
    // Has to run while U is still complete; the prefixes of the store's own "download" host are
    // cut off only afterwards.
    StripDefaultDocument(U);
    if (StartsWithLower(U, "http://download/websites/"))
        U.erase(7, std::string_view("download/websites/").size());
    else if (StartsWithLower(U, "http://download/projects/")) {
        const std::size_t After = std::string_view("http://download/projects/").size();
        const std::size_t Next = U.find('/', After);
        U.erase(7, (Next == std::string::npos ? U.size() : Next + 1) - 7);
    }
    return U;
}

// A store address of this server (its Referer) back into the URL the page came from.
std::string RefererUrl(const TEvent& C, std::string_view Ref) {
    // A Referer from elsewhere is returned unchanged. One of this server's own goes through the
    // same rewriting and decoding as a request, then PathToUrl turns the stored path into a URL.
    const std::string Origin = StoreOrigin(C.Port) + "/";
    if (!StartsWith(Ref, Origin)) return std::string(Ref);
    TTargetParts P;
    P.Target = "/" + std::string(Ref.substr(Origin.size()));
    RewriteTarget(P, {});
    std::string Path = P.Target;
    while (!Path.empty() && Path.front() == '/') Path.erase(0, 1);
    // The first segment is dropped only if it names a folder or project; otherwise it already
    // belongs to the stored path.
    const std::size_t Sep = Path.find('/');
    if (Sep != std::string::npos && FindProjectRoot(DecodeSegment(LowerAscii(Path.substr(0, Sep)))).Found)
        Path.erase(0, Sep + 1);
    Path = DecodeStorePath(Path);
    for (char& Ch : Path)
        if (Ch == '/') Ch = '\\';
    return PathToUrl(Path);
}

// Downloads the missing page into the selected project and serves it when it came.
bool DownloadOnDemand(TEvent& C, const std::string& U) {
    // Answering false means that nothing was requested and the caller still has to reply. Once the
    // link is queued the answer is true, whether or not the page arrived, because ServeStoredFile
    // then handles the reply.
    const auto Hooks = ServerHooks();
    if (!Hooks->AddLink || !C.Local) return false;
    if (!StartsWithLower(U, "http://") && !StartsWithLower(U, "https://")) return false;
    if (IsCrossSiteRequest(C.Request)) return false;
    const std::string LowerU = LowerAscii(U);
    for (std::string_view Never : kNeverFetched)
        if (LowerU.find(Never) != std::string::npos) return false;
    // Set before the request is served again, so that if this ends in AnswerNotFound once more, no
    // second download is started.
    C.DownloadTried = true;
    std::string L = U;
    // An address that ends in HashSuffix gets DecodedTail in its place, so that the tail itself is
    // requested. The posted body below is treated the same way.
    if (!C.Parts.HashSuffix.empty() && EndsWith(L, C.Parts.HashSuffix))
        L = L.substr(0, L.size() - C.Parts.HashSuffix.size()) + C.Parts.DecodedTail;
    // AddLink receives one text of several lines: the URL, then optional "POST=" and "Referer="
    // lines, separated by CR LF.
    if (C.Request.Method == "post" && !C.Request.Body.empty()) {
        std::string Body = C.Request.Body;
        if (!C.Parts.HashSuffix.empty() && EndsWith(Body, C.Parts.HashSuffix))
            Body = Body.substr(0, Body.size() - C.Parts.HashSuffix.size()) + C.Parts.DecodedTail;
        L += "\r\nPOST=" + Body;
    }
    if (const std::string_view Ref = C.Request.Header("referer"); !Ref.empty())
        L += "\r\nReferer=" + RefererUrl(C, Ref);
    // Matches only where ".flv" ends a line and another line follows, but the replacement then
    // runs over the whole text, added lines included.
    if (PosLower(".flv\r\n", L) > 0) L = FastStringReplace(L, "6%.", "6_25.", rfReplaceAll);
    // Shared with the queued call, which may still hold the event after the wait here has timed
    // out. There is no return between AddDownloadWait and RemoveDownloadWait, so the two stay
    // paired.
    auto Done = std::make_shared<Event>(false);
    AddDownloadWait(Done);
    Thread::Queue([Hooks, L, Done] { Hooks->AddLink(L, Done); });
    // A negative pause must become 0 before the conversion to unsigned, or it would turn into an
    // enormous wait. With a pause of 500 the first wait is 2500 ms, and queued downloads can
    // extend it to 22500 ms in all.
    const unsigned Pause = unsigned(std::max(0, CurrentOptions()->NPause));
    if (!Done->WaitFor(Pause + kFirstWaitExtraMs)) {
        bool Queued = false;
        // Queued is captured by reference and read right afterwards, so the lambda must have run
        // before the call returns; Thread::Queue would not do here.
        Thread::Synchronize([&] {
            const TQueueManager* M = QueueManager();
            Queued = M && !M->Queues.empty();
        });
        if (Queued) Done->WaitFor(kQueuedWaitMs);
    }
    RemoveDownloadWait(Done);
    ServeStoredFile(C, C.StoreTarget);
    return true;
}

}  // namespace

// Tries the answers in order: relay, download, explaining page. The download is skipped for
// "/favicon.ico" and after an earlier attempt for the same request.
void AnswerNotFound(TEvent& C, const std::string& LocalPath) {
    if (StartsWithLower(C.Parts.Unmapped, "http://")) {
        RelayLiveRequest(C);
        return;
    }
    std::string U = PathToUrl(LocalPath);
    if (AutoSave() && !C.DownloadTried && C.Parts.Unmapped != "/favicon.ico" && DownloadOnDemand(C, U))
        return;
    std::string Page = "<html><HEAD><meta charset=\"utf-8\"/><TITLE>" + std::string(kNotFoundTitle) +
                       "</TITLE>" + ServerSettings()->ExtraHead +
                       "</HEAD><body BGCOLOR=\"#FFFFFF\"><font Face=\"Arial\" Size=\"-1\"><H2>" +
                       std::string(kNotFoundTitle) + "</H2><p>" + std::string(kNotFoundText) +
                       "</p><p></p>";
    if (StartsWith(U, "http:///")) {
        U.erase(0, 6);
        for (char& Ch : U)
            if (Ch == '/') Ch = '\\';
    }
    // PosLower counts from 1 and gives 0 for no match, hence the test and the "At - 1". Everything
    // from the match on is dropped.
    for (std::string_view Cut : {"%3cscript", "<script"})
        if (const std::ptrdiff_t At = PosLower(Cut, U); At > 0) U.erase(std::size_t(At - 1));
    const std::string Pages = PagesOrigin(C.Port);
    if (!(U.size() >= 9 && U[8] == ':')) {
        if (C.Local) {
            std::int32_t Code = 0, IID = -1;
            std::string Reason;
            // The project is looked up and used inside the synchronized call, and only plain
            // values leave it. Without a project for the request, the selected one is tested
            // instead.
            Thread::Synchronize([&] {
                TDClass* R = C.ProjectIID >= 0 ? FindProjectById(C.ProjectIID) : nullptr;
                if (!R)
                    if (auto H = ServerHooks(); H->SelectedProject) R = H->SelectedProject();
                if (R) {
                    IID = R->IID;
                    TestUrl(*R, U, Code, Reason);
                }
            });
            if (!Reason.empty())
                Page += "<p>Possible reason: <b><a href=\"" + HtmlEncode(Pages) + "/showproperties?iid=" +
                        std::to_string(IID) + "&amp;reason=" + std::to_string(Code) + "\">" +
                        HtmlEncode(Reason) + "</a></b></p>";
        }
        Page += "<p>" + std::string(kGoOnline) + ":<br/><a href=\"" + HtmlEncode(U) + "\">" +
                HtmlEncode(U) + "</a></p>";
    }
    // The address travels as Base64, so its own "?" and "&" can't be taken for parts of the
    // addlink query.
    if (C.Local)
        Page += "<p><a href=\"" + HtmlEncode(Pages + "/addlink?" + Base64Encode(U)) + "\">" +
                std::string(kDownloadNow) + "</a></p>";
    const std::string LowerU = LowerAscii(U);
    for (std::string_view Marker : kSearchMarkers) {
        const std::size_t At = LowerU.find(Marker);
        if (At == std::string::npos) continue;
        const std::int32_t Id = C.ProjectIID >= 0 ? C.ProjectIID : LastBrowsedProject();
        // Both 0 and -1 stand for no project, and then there is nothing to search.
        if (Id == 0 || Id == -1) break;
        const std::size_t Eq = U.find('=', At);
        if (Eq == std::string::npos) break;
        const std::size_t Amp = U.find('&', Eq + 1);
        const std::string Words = U.substr(Eq + 1, Amp == std::string::npos ? std::string::npos : Amp - Eq - 1);
        const std::string Link = Pages + "/templates/search.htm?id=" + std::to_string(Id) + "&search=" + Words;
        // Without AutoSave the reader goes straight to the search and the page built so far is
        // discarded; with it, the search is only offered as a link.
        if (!AutoSave()) {
            C.Answer(Redirect(Link));
            return;
        }
        Page += "<p><b><a href=\"" + HtmlEncode(Link) + "\">Search the current project.</a></b></p>";
        break;
    }
    Page += PageFooter();
    TResponse R;
    // The length has to be taken before the body is moved away on the next line.
    R.Head = MakeHead("404 Not Found", "Content-Type: text/html\r\nCache-Control: no-store\r\n", Page.size());
    R.Body = std::move(Page);
    R.Status = "404";
    C.Answer(R);
}

}  // namespace tw::web
