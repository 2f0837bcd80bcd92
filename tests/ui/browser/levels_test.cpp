// The Levels page's rules (start page, site root, link texts, kinds, the links kept from one
// page), the URL-database session a page's parse uses (its own name, closed however the parse
// ends), and the panel's Browse over a saved page.
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTreeView>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "parse/html_walk.h"
#include "parse/parse_state.h"
#include "parse/parse_step.h"
#include "store/project.h"
#include "store/url_db_iface.h"
#include "support/test_support.h"
#include "ui/browser/levels.h"
#include "ui/browser/levels_view.h"

using namespace tw;
using namespace twtest;
namespace fs = std::filesystem;

TEST(Levels, StartPageIsPrevUrlElseTheFirstDownloadableLine) {
    const struct {
        const char* Prev;
        const char* Text;
        const char* Start;
    } Cases[] = {
        {"http://prev.test/", "http://site.test/", "http://prev.test/"},
        {"", "http://site.test/a\r\nhttp://site.test/b", "http://site.test/a"},
        {"", "level=2\r\nHTTPS://site.test/\r\nftp://f.test/", "HTTPS://site.test/"},
        {"", "cookie=x\r\n\r\nRTSP://media.test/s", "RTSP://media.test/s"},
        {"", "post=a=1\r\nreferer=r", "referer=r"},  // none downloadable: the last line
        {"", "mmst://m.test/\npnm://p.test/", "mmst://m.test/"},
        {"", "", ""},
    };
    for (const auto& C : Cases) EXPECT_EQ(LevelsStartUrl(C.Prev, C.Text), C.Start) << C.Text;
}

TEST(Levels, SiteRootEndsAtTheFirstSlashFromTheNinthCharacter) {
    const struct {
        const char* Url;
        const char* Root;
    } Cases[] = {
        {"http://site.test/dir/page.html", "http://site.test/"},
        {"https://site.test/", "https://site.test/"},
        {"http://site.test", "http://site.test"},
        {"ftp://a/b/c", "ftp://a/b/"},  // the host is shorter than the ninth character
        {"http://", "http://"},
        {"", ""},
    };
    for (const auto& C : Cases) EXPECT_EQ(LevelsSiteRoot(C.Url), C.Root) << C.Url;
}

// Entities are decoded before the ends are trimmed, which is why a lone &nbsp; comes out empty. A
// raw non-breaking space inside the text stays as its two bytes.
TEST(Levels, LinkTextsAreDecodedAndTrimmed) {
    const struct {
        // One literal below is written in two pieces because a hex escape takes in the hex digits
        // that follow it, and b is one.
        const char* Text;
        const char* Clean;
    } Cases[] = {
        {"  Home  ", "Home"},
        {"Second&nbsp;page", "Second page"},
        {"&quot;Q&quot; &amp; A", "\"Q\" & A"},
        {"&nbsp;", ""},
        {"\xC2\xA0", ""},             // a lone non-breaking space
        {"\xA0", ""},                 // the same in the ANSI code page
        {"caf\xE9", "caf\xC3\xA9"},   // not UTF-8: the ANSI code page
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        {"", ""},
    };
    for (const auto& C : Cases) EXPECT_EQ(LevelsCleanText(C.Text), C.Clean) << C.Text;
}

TEST(Levels, PartsOfAPageAreNoLevel) {
    const struct {
        std::int32_t Kind;
        const char* Url;
        // The kind itself when the link stays, kLevelsNotAPage when it is refused. Kind 5 is
        // settled by the ending of the URL, in either case of letters.
        std::int32_t Kept;
    } Cases[] = {
        {2, "http://s/a.html", 2},
        {16, "http://s/frame.html", 16},
        {1, "http://s/a.png", kLevelsNotAPage},
        {14, "http://s/a.css", kLevelsNotAPage},
        {15, "http://s/a.js", kLevelsNotAPage},
        {5, "http://s/A.JPEG", kLevelsNotAPage},
        {5, "http://s/clip.flv", kLevelsNotAPage},
        {5, "http://s/page.html", 5},
        {5, "http://s/a.png?x=1", 5},  // the end of the URL decides
        {8, "http://s/movie.swf", 8},
    };
    for (const auto& C : Cases) EXPECT_EQ(LevelsKind(C.Kind, C.Url), C.Kept) << C.Kind << " " << C.Url;
}

TEST(Levels, CollectorKeepsEachUrlOnceInScopeSortedByKindThenCaption) {
    const struct {
        const char* Url;
        const char* Text;
        std::int32_t Kind;
    } Found[] = {
        {"http://s.test/b.html", "Bee", 2},
        {"http://s.test/a.png", "", 1},
        {"http://s.test/b.html", "Second text", 2},  // met before: its first text stays
        {"http://s.test/dir/default.htm", "Dir", 2},  // the default document is dropped
        {"http://https?s.test/secure", "Secure", 2},
        {"http://x.test/", "Away", 2},
        {"http://s.test/a.html", "Zed", 2},
        {"", "empty", 2},
    };
    // Eight finds leave six links, as the repeat and the empty URL drop out. Site and External
    // split those six into four and two; the https address counts as external because the root is
    // http. Kind 2 sorts ahead of kind 1, and within a kind the caption decides, so a.html comes
    // last of its group as Zed.
    const struct {
        TLevelsScope Scope;
        std::vector<std::string> Captions;
    } Cases[] = {
        {TLevelsScope::All,
         {"Away -- http://x.test/", "Bee -- http://s.test/b.html", "Dir -- http://s.test/dir/",
          "Secure -- https://s.test/secure", "Zed -- http://s.test/a.html", "http://s.test/a.png"}},
        {TLevelsScope::Site,
         {"Bee -- http://s.test/b.html", "Dir -- http://s.test/dir/", "Zed -- http://s.test/a.html",
          "http://s.test/a.png"}},
        {TLevelsScope::External, {"Away -- http://x.test/", "Secure -- https://s.test/secure"}},
    };
    for (const auto& C : Cases) {
        // A collector gathers what it is given, so each scope needs a fresh one.
        TLevelsCollector Collector(C.Scope, "http://s.test/", "default.htm");
        for (const auto& F : Found) Collector.LinkFound(F.Url, F.Text, F.Kind);
        std::vector<std::string> Captions;
        for (const TLevelsLink& L : Collector.Sorted()) {
            Captions.push_back(L.Caption);
            // The URL must be recoverable from the caption alone, both for "text -- URL" and for a
            // link without text, whose caption is just the URL.
            EXPECT_EQ(LevelsUrlOfCaption(L.Caption), L.Url);
        }
        EXPECT_EQ(Captions, C.Captions) << int(C.Scope);
    }
}

namespace {

// A URL-database engine that records the sessions it makes and how many have been closed.
class RecordingEngine : public UrlDatabaseEngine {
public:
    std::unique_ptr<UrlDatabaseSession> OpenSession(std::string_view Name) override {
        std::lock_guard<std::mutex> G(mutex_);
        opened_.emplace_back(Name);
        // The session keeps a reference to this engine, so the engine has to outlive it.
        return std::make_unique<Session>(*this);
    }
    std::vector<std::string> Opened() const {
        std::lock_guard<std::mutex> G(mutex_);
        return opened_;
    }
    int Closed() const {
        std::lock_guard<std::mutex> G(mutex_);
        return closed_;
    }

private:
    class Session : public UrlDatabaseSession {
    public:
        explicit Session(RecordingEngine& E) : e_(E) {}
        // Takes the engine's non-recursive mutex, so a session must not be destroyed by code
        // already holding it.
        ~Session() override {
            std::lock_guard<std::mutex> G(e_.mutex_);
            ++e_.closed_;
        }
        void Store(const std::string&, const std::string&) override {}
        // Never a hit, so a lookup gets no URL from this engine.
        bool Find(const std::string&, std::string&) override { return false; }

    private:
        RecordingEngine& e_;
    };
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    int closed_ = 0;
};

// A saved site with one page in a private download folder.
struct SavedSite {
    // Declared first so that the folder exists before the constructor uses it and is destroyed
    // after the other members.
    TempDir Folder;
    TDClass Project;
    std::string PageFile;
    SavedSite(const std::string& Html) {
        Project.URL = "http://site.test/";
        Project.Dir = FromSystemPath(Folder.str()) + "\\";
        // A copy is passed on, so Project.URL keeps its value whatever the call does with its
        // argument.
        std::string Name = Project.URL;
        std::int32_t Extra = 0;
        PageFile = ToSystemPath(Project.UrlToLocalName(Name, true, nullptr, Extra));
        fs::create_directories(fs::path(PageFile).parent_path());
        WriteFileBytes(PageFile, Html);
    }
    TLevelsJob Job() {
        TLevelsJob J;
        J.Project = LevelsProjectCopy(Project);
        J.PageUrl = Project.URL;
        J.SiteRoot = Project.URL;
        return J;
    }
};

// Puts the published parse stages back when the test ends.
struct StagesScope {
    // Taken when the object is made, so it must be declared before a test publishes stages of its
    // own. The destructor also runs when an ASSERT leaves the test early.
    std::shared_ptr<const TParseStages> Saved = CurrentParseStages();
    ~StagesScope() { SetParseStages(*Saved); }
};

}  // namespace

// Two pages read at once each have a session of their own, and every session is closed when its
// read ends, also when the parse fails half-way.
TEST(Levels, EachReadHasItsOwnUrlDatabaseSessionClosedHoweverItEnds) {
    StagesScope Stages;
    auto Engine = std::make_shared<RecordingEngine>();
    SetUrlDatabaseEngine(Engine);
    SavedSite Site("<html><body><a href=\"a.html\">A</a></body></html>");
    for (const bool Fails : {false, true}) {
        // Each pass starts from the saved stages and replaces the tag walk only.
        TParseStages S = *Stages.Saved;
        S.TagWalk = [Fails](ParseState& St) {
            std::string Name = "probe\\name.htm";
            // The lookup comes before the throw, so the failing pass has used its session too.
            LookupUrlOfFile(Name, St.UrlDbSession);
            if (Fails) throw std::runtime_error("the walk failed");
        };
        SetParseStages(S);
        // The engine's list grows over both passes; entries from Before on belong to this one.
        const std::size_t Before = Engine->Opened().size();
        std::vector<TLevelsPage> Pages;
        // Both reads are started before either is waited for. The callbacks hold Pages by
        // reference, so it must live until both have delivered.
        for (int I = 0; I < 2; ++I) StartLevelsRead(Site.Job(), [&Pages](TLevelsPage P) { Pages.push_back(std::move(P)); });
        ASSERT_TRUE(PumpUntil([&] { return Pages.size() == 2; })) << Fails;
        const std::vector<std::string> Opened = Engine->Opened();
        ASSERT_EQ(Opened.size(), Before + 2) << Fails;
        EXPECT_NE(Opened[Before], Opened[Before + 1]);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        for (std::size_t I = Before; I < Opened.size(); ++I) EXPECT_EQ(Opened[I].rfind("LS_", 0), 0u) << Opened[I];
        // Compares totals over all passes so far: 2 of 2, then 4 of 4.
        EXPECT_EQ(Engine->Closed(), int(Opened.size())) << Fails;
        // An exception in the walk has to arrive as the page's Error text.
        for (const TLevelsPage& P : Pages) EXPECT_EQ(P.Error.empty(), !Fails) << P.Error;
    }
    const std::vector<std::string> All = Engine->Opened();
    // The check inside the loop compares the two names of one pass; this one also rules out reuse
    // between passes.
    EXPECT_EQ(std::set<std::string>(All.begin(), All.end()).size(), All.size());
    SetUrlDatabaseEngine(nullptr);
}

// A page that was never saved has no rows and reads nothing.
TEST(Levels, PageNeverSavedHasNoRows) {
    SavedSite Site("<html><body><a href=\"a.html\">A</a></body></html>");
    TLevelsJob J = Site.Job();
    // The site's folder and start page exist, so only this page's own file is absent.
    J.PageUrl = "http://site.test/missing.html";
    const TLevelsPage Page = ReadLevelsPage(J);
    EXPECT_FALSE(Page.Exists);
    EXPECT_TRUE(Page.Links.empty());
    EXPECT_TRUE(Page.Error.empty());
}

// The panel: its rows open their local copies, named relative to the download folder.
TEST(LevelsPanel, BrowseOpensLocalCopiesOfTheSelectedRows) {
    InstallHtmlWalkStages();
    SavedSite Site(
        "<html><head><title>T</title></head><body><a href=\"dir/\">Folder</a>"
        "<a href=\"page.html?x=1\">Query</a></body></html>");
    TLevelsPanel Panel;
    // Set before Rebuild, which needs a project to read. Site is declared ahead of the panel and
    // so outlives the pointer handed out.
    Panel.SelectedProject = [&Site] { return &Site.Project; };
    QSignalSpy Read(&Panel, &TLevelsPanel::PageRead);
    QSignalSpy Opened(&Panel, &TLevelsPanel::OpenItems);
    Panel.Rebuild();
    // The read finishes later, so the rows can be counted only after PageRead.
    ASSERT_TRUE(PumpUntil([&] { return Read.count() == 1; }));
    TLevelsModel& M = Panel.Model();
    // The top row is the page itself; its links are the child rows.
    const QModelIndex Top = M.index(0, 0);
    ASSERT_EQ(M.rowCount(Top), 2);
    Panel.View().setCurrentIndex(Top);
    Panel.Browse(false);
    // ClearAndSelect drops the top row, which would otherwise be opened along with the two links.
    Panel.View().selectionModel()->select(QItemSelection(M.index(0, 0, Top), M.index(1, 0, Top)),
                                          QItemSelectionModel::ClearAndSelect);
    Panel.Browse(false);
    ASSERT_EQ(Opened.count(), 2);
    EXPECT_EQ(Opened[0][0].toStringList(), QStringList{"site.test/"});
    EXPECT_FALSE(Opened[0][1].toBool());
    // The local name has @ where the URL has a question mark, while SelectedUrls keeps the URL
    // form.
    EXPECT_EQ(Opened[1][0].toStringList(), (QStringList{"site.test/dir/", "site.test/page.html@x=1"}));
    EXPECT_TRUE(Opened[1][1].toBool());  // several rows open in tabs of their own
    EXPECT_EQ(Panel.SelectedUrls(), (std::vector<std::string>{"http://site.test/dir/", "http://site.test/page.html?x=1"}));
}
