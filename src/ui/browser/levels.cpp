/*
 * Turns a page saved on disk back into a list of its links. StartLevelsRead gives a job to a
 * thread of its own, which runs ReadLevelsPage: the page's URL is mapped to a local file, the
 * parse step reports links and title into a TLevelsCollector, and each link kept is then looked up
 * on the disk. The finished page travels back through the thread's OnTerminate to the caller's
 * callback. The job works on a project copy from LevelsProjectCopy, not on the project itself.
 */
#include "ui/browser/levels.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/utf8.h"
#include "parse/parse_step.h"
#include "parse/tag_table.h"
#include "platform/thread.h"
#include "store/descr_file.h"
#include "store/local_path.h"
#include "store/project.h"
#include "store/url_db_iface.h"

namespace tw {

namespace {

// The non-breaking space in UTF-8.
constexpr std::string_view kNbsp = "\xC2\xA0";

}  // namespace

std::string LevelsStartUrl(std::string_view PrevUrl, std::string_view UrlText) {
    if (!PrevUrl.empty()) return std::string(PrevUrl);
    static constexpr std::string_view kSchemes[] = {"http://", "https://", "ftp://", "mms://",
                                                    "mmst://", "rtsp://", "pnm://"};
    std::string_view Last;
    std::size_t Start = 0;
    while (Start < UrlText.size()) {
        std::size_t End = UrlText.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) End = UrlText.size();
        const std::string_view Line = UrlText.substr(Start, End - Start);
        // Steps over one break character only, so CR LF yields an empty line between two real
        // ones, which the next test skips. After the last line Start lies beyond the end and the
        // loop stops.
        Start = End + 1;
        if (Line.empty()) continue;
        for (std::string_view S : kSchemes)
            if (StartsWithLower(Line, S)) return std::string(Line);
        Last = Line;
    }
    return std::string(Last);
}

std::string LevelsSiteRoot(std::string_view StartUrl) {
    if (StartUrl.size() <= 8) return std::string(StartUrl);
    const std::size_t Slash = StartUrl.find('/', 8);
    if (Slash == std::string_view::npos) return std::string(StartUrl);
    return std::string(StartUrl.substr(0, Slash + 1));
}

std::string LevelsCleanText(std::string_view Text) {
    std::string T = Utf8Kind(Text) == 2 ? AnsiToUtf8(Text) : std::string(Text);
    T = FastStringReplace(T, "&nbsp;", " ", rfReplaceAll);
    T = FastStringReplace(T, "&quot;", "\"", rfReplaceAll);
    // "&amp;" has to come last: "&amp;quot;" then ends as the literal text "&quot;", where an
    // earlier turn would have made it a quotation mark.
    T = FastStringReplace(T, "&amp;", "&", rfReplaceAll);
    T = std::string(TrimBlanks(T));
    if (T == kNbsp) T.clear();
    return T;
}

std::int32_t LevelsKind(std::int32_t ParserKind, std::string_view Url) {
    switch (static_cast<TLinkKind>(ParserKind)) {
        case TLinkKind::lkEmbedded:
        case TLinkKind::lkLinkTag:
        case TLinkKind::lkScript:
            return kLevelsNotAPage;
        case TLinkKind::lkTextOnly: {
            static constexpr std::string_view kFiles[] = {".png", ".jpg", ".gif", ".jpeg",
                                                          ".css", ".js",  ".flv", ".avi"};
            for (std::string_view F : kFiles)
                if (EndsWithLower(Url, F)) return kLevelsNotAPage;
            return ParserKind;
        }
        default:
            return ParserKind;
    }
}

std::string LevelsUrlOfCaption(std::string_view Caption) {
    const std::size_t At = Caption.find(kLevelsCaptionSeparator);
    if (At == std::string_view::npos) return std::string(Caption);
    return std::string(Caption.substr(At + kLevelsCaptionSeparator.size()));
}

TLevelsCollector::TLevelsCollector(TLevelsScope Scope, std::string SiteRoot, std::string DefaultDoc)
    : scope_(Scope), siteRoot_(std::move(SiteRoot)), defaultDoc_(std::move(DefaultDoc)) {}

void TLevelsCollector::LinkFound(std::string Url, std::string_view Text, std::int32_t Kind) {
    if (!defaultDoc_.empty() && Url.size() > defaultDoc_.size() && Url.ends_with(defaultDoc_))
        Url.erase(Url.size() - defaultDoc_.size());
    constexpr std::string_view kDoubled = "http://https?";
    if (StartsWithLower(Url, kDoubled)) Url = "https://" + Url.substr(kDoubled.size());
    if (Url.empty() || !seen_.insert(Url).second) return;
    const bool InSite = Url.starts_with(siteRoot_);
    if (scope_ == TLevelsScope::Site && !InSite) return;
    if (scope_ == TLevelsScope::External && InSite) return;
    TLevelsLink L;
    const std::string Caption = LevelsCleanText(Text);
    // The caption needs Url before it is moved into L, and the kind is then taken from L.Url; keep
    // this order.
    L.Caption = Caption.empty() ? Url : Caption + std::string(kLevelsCaptionSeparator) + Url;
    L.Url = std::move(Url);
    L.Kind = LevelsKind(Kind, L.Url);
    links_.push_back(std::move(L));
}

void TLevelsCollector::PageTitle(std::string_view Title) { title_ = LevelsCleanText(Title); }

std::vector<TLevelsLink> TLevelsCollector::Sorted() const {
    std::vector<TLevelsLink> Out = links_;
    std::stable_sort(Out.begin(), Out.end(), [](const TLevelsLink& A, const TLevelsLink& B) {
        if (A.Kind != B.Kind) return A.Kind < B.Kind;
        return A.Caption < B.Caption;
    });
    return Out;
}

std::shared_ptr<TDClass> LevelsProjectCopy(const TDClass& Project) {
    auto Copy = std::make_shared<TDClass>();
    // The start URLs are assigned separately below, since LevelsStartUrl works from them.
    Copy->AssignSettings(&Project, true);
    Copy->URL = Project.URL;
    Copy->PrevURL = Project.PrevURL;
    // The download folder as it is now, whatever the folder or the dated subfolder would say.
    Copy->Dir = Project.GetDownloadDir();
    Copy->ArchiveDetail = 0;
    return Copy;
}

namespace {

// The project's local file of Url; empty when it would leave the download folder.
std::string LocalFileOf(TDClass& Project, std::string Url) {
    std::int32_t Extra = 0;
    std::string Name = Project.UrlToLocalName(Url, true, nullptr, Extra);
    if (Name.empty() || !LocalPathStaysInside(Name, Project.GetDownloadDir())) return {};
    return Name;
}

}  // namespace

TLevelsPage ReadLevelsPage(const TLevelsJob& Job) {
    TLevelsPage Page;
    Page.Url = Job.PageUrl;
    if (!Job.Project || Job.PageUrl.empty()) return Page;
    TDClass& Project = *Job.Project;
    Page.LocalFile = LocalFileOf(Project, Job.PageUrl);
    Page.Exists = !Page.LocalFile.empty() && FileExistsNotDir(Page.LocalFile);
    // A page that was never saved is no error: it comes back with its Url, Exists false and an
    // empty Error.
    if (!Page.Exists) return Page;
    TDescr3Rec Descr;
    if (ReadDescrForPath(Page.LocalFile, Descr)) Page.Mime = LowerAscii(Descr.MIME);

    // Declared outside the block because the record's callbacks hold a reference to it; it has to
    // outlive the parse and is read after the record and the database session are gone.
    TLevelsCollector Found(Job.Scope, Job.SiteRoot, CurrentOptions()->DefaultDoc);
    {
        // A record without a project: the parse reports what it finds and writes nothing.
        TGetRec Rec;
        Rec.URL = Job.PageUrl;
        const auto Depth = std::count(Job.PageUrl.begin(), Job.PageUrl.end(), '/');
        Rec.Depth = static_cast<std::int32_t>(Depth);
        Rec.Lev = static_cast<std::int32_t>(Depth);
        Rec.JavaClass = EndsWithLower(Page.LocalFile, ".class");
        Rec.MIMEType = Page.Mime;
        Rec.FName = Page.LocalFile;
        Rec.Work().OnFoundLinkText = [&Found](TGetRec&, const std::string& Link, const std::string& Text,
                                              std::int32_t Kind) { Found.LinkFound(Link, Text, Kind); };
        Rec.Work().OnTitle = [&Found](TGetRec&, const std::string& Title) { Found.PageTitle(Title); };
        TScopedUrlDatabase Db("LS_");
        TParseCall Call;
        Call.SourceFile = Page.LocalFile;
        Call.UrlDbSession = Db.Handle();
        try {
            const TParseOutcome Out = ProcessDownloadedFile(Rec, Call);
            if (Out.Kind == TParseKind::ReadFailed) Page.Error = "The file could not be read.";
        } catch (const std::exception& E) {
            Page.Error = E.what();
        }
    }
    Page.Title = Found.Title();
    Page.Links = Found.Sorted();
    // Runs after the scope was applied, so links left out cost no disk access.
    for (TLevelsLink& L : Page.Links) {
        L.LocalFile = LocalFileOf(Project, L.Url);
        L.Exists = !L.LocalFile.empty() && FileExistsNotDir(L.LocalFile);
    }
    return Page;
}

namespace {

// Carries one job to the worker and its page back. Execute fills page_ on the worker, and
// OnTerminate moves it out once Execute is over, so the two never use it at the same time. The
// object frees itself at the end.
class TLevelsThread : public Thread {
public:
    TLevelsThread(TLevelsJob Job, std::function<void(TLevelsPage)> Done)
        : job_(std::move(Job)), done_(std::move(Done)) {
        SetFreeOnTerminate(true);
        OnTerminate = [this](Thread*) {
            // An exception that escaped Execute is reported only when the read left no reason of
            // its own.
            if (!FatalException().empty() && page_.Error.empty()) page_.Error = FatalException();
            if (done_) done_(std::move(page_));
        };
    }

    // Leaves done_ empty, so the callback has a single holder and cannot be called a second time
    // from OnTerminate.
    std::function<void(TLevelsPage)> TakeDone() { return std::exchange(done_, nullptr); }

protected:
    void Execute() override { page_ = ReadLevelsPage(job_); }

private:
    TLevelsJob job_;
    std::function<void(TLevelsPage)> done_;
    TLevelsPage page_;
};

}  // namespace

void StartLevelsRead(TLevelsJob Job, std::function<void(TLevelsPage)> Done) {
    auto* T = new TLevelsThread(std::move(Job), std::move(Done));
    // After a successful start the thread owns itself and may already be gone, so T must not be
    // touched again. After a failed one it is still ours: the callback is taken out first, then
    // the object deleted.
    if (T->Start()) return;
    // No worker could be made: the page is answered on the main thread, empty, with the reason.
    std::function<void(TLevelsPage)> Answer = T->TakeDone();
    delete T;
    if (!Answer) return;
    Thread::Queue([Answer = std::move(Answer)] {
        TLevelsPage Page;
        Page.Error = "No worker thread is available.";
        Answer(std::move(Page));
    });
}

}  // namespace tw
