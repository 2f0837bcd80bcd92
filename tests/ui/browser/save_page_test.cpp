// The save-page job runner over a fake tab: which job is current, when the tab is opened,
// scrolled, expanded and saved, and that a page that never answers does not keep its project
// busy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/browser_pages.h"
#include "engine/queue.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "ui/browser/save_page.h"

using namespace tw;

namespace {

// The save-page tab: it shows whatever it was sent to, once Loaded.
class FakeTab : public TSavePageTab {
public:
    // Loading starts over with each call, so the runner sees an unfinished page until the test
    // sets Loaded. The unnamed second argument is not recorded.
    void Navigate(const std::string& Url, const std::string&, const std::string& Post) override {
        Opened.push_back(Url);
        Posts.push_back(Post);
        Location_ = Url;
        Loaded = false;
    }
    // The tab exists from the first Navigate on, and nothing here closes it again.
    bool Exists() const override { return !Opened.empty(); }
    bool IsLoading() const override { return !Loaded; }
    // Document can be cleared on its own, which gives a page that has stopped loading but has
    // nothing to save.
    bool HasDocument() const override { return Loaded && Document; }
    std::string Location() const override { return Location_; }
    std::string Title() const override { return "Title of " + Location_; }
    void Reload() override { ++Reloads; }
    void RunScript(std::string_view Script) override { Scripts.emplace_back(Script); }
    // This and the next two requests are only recorded. The answers come from the test through
    // PageHeight, ExpandAnswered and SourceArrived, so a test can answer late, differently or not
    // at all.
    void RequestPageHeight() override { ++HeightRequests; }
    void RequestExpand(const std::string& Script) override { Expands.push_back(Script); }
    void RequestSource() override { ++SourceRequests; }
    std::string Screenshot() override {
        ++Screenshots;
        return {};  // nothing for the store (its side has a test of its own)
    }

    bool Loaded = false, Document = true;
    std::string Location_;
    std::vector<std::string> Opened, Posts, Scripts, Expands;
    int Reloads = 0, HeightRequests = 0, SourceRequests = 0, Screenshots = 0;
};

// Keeps what the runner reports, in order. SetStepTimer only stores the flag: no real timer runs,
// and the tests make the steps themselves.
class FakeWindow : public TSavePageWindow {
public:
    void SetStepTimer(bool On) override { Timer = On; }
    void PendingCountChanged(int Count) override { Rows.push_back(Count); }
    void PageStored(TDClass& P) override { Stored.push_back(P.Caption); }
    void Failed(TDClass& P, const std::string& Text) override { Failures.push_back(P.Caption + ": " + Text); }
    bool Timer = false;
    std::vector<int> Rows;
    std::vector<std::string> Stored, Failures;
};

// Sets the runner up with two projects, a fake tab and window, and a clock in milliseconds that
// moves only when a test adds to it, so time limits pass without waiting. The expansion rules and
// the storing of the source are set here too, so the tests depend neither on the built-in rules
// nor on the disk.
class SavePageRunner : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        A = NewProject("A");
        B = NewProject("B");
        M = std::make_unique<TSavePageMachine>(Tab, Window, [this] { return Clock; });
        // Replaces the real storing: it notes address and source, gives a file name and reports
        // success.
        M->SetStoreSource([this](const TSavePageRequest& R, std::string_view Html, std::string& Name, std::string&) {
            Saved.push_back(R.Url + " <- " + std::string(Html));
            Name = "page.htm";
            return true;
        });
        // The two rules differ in kind and in the last flag. The one for video.test clicks by
        // class name and repeats as long as something was clicked; the one for records.test clicks
        // links by their text, once.
        M->SetExpandRules({{"video.test/", TExpandKind::ClassContains, {"load-more-button"}, "", true},
                           {"records.test/", TExpandKind::LinkText, {}, "show all ", false}});
    }
    void TearDown() override {
        // The machine goes first, while the tab, window and projects it works with still exist.
        // The list of pending saves is shared by the process, so leftovers are deleted before the
        // next test.
        M.reset();
        while (TSavePage* P = TakeNextPageToSave()) delete P;
        ResetEngineGlobals();
    }
    std::unique_ptr<TDClass> NewProject(const char* Name) {
        auto P = std::make_unique<TDClass>();
        P->Caption = Name;
        // Scrolling is off unless a test asks for it, so a page without an expansion rule goes to
        // the source request on its first timely step.
        P->SavePageScroll = 0;
        return P;
    }
    // One timer tick of the step, Ms after the last.
    void StepAfter(std::int64_t Ms) {
        Clock += Ms;
        M->Step(true);
    }
    bool Busy(const TDClass& P) {
        // The mark is guarded by the engine's SavePagesLock, so the tests take that lock to read
        // it too.
        CriticalSectionGuard G(EngineLocks().SavePagesLock);
        return P.SavingInBrowser;
    }
    // Loads the current page and lets the one-second tick arm the step.
    void LoadAndArm() {
        Tab.Loaded = true;
        Clock += 1000;
        M->Tick();
    }

    FakeTab Tab;
    FakeWindow Window;
    std::int64_t Clock = 1000000;
    std::unique_ptr<TDClass> A, B;
    std::unique_ptr<TSavePageMachine> M;
    std::vector<std::string> Saved;
};

}  // namespace

TEST_F(SavePageRunner, OneJobAtATimeInOrderAndTheNextPickedUpAtTheEnd) {
    // Nothing is running yet, so this call opens its page at once; the next two only join the
    // pending list.
    M->QueueSavePage("http://a.test/1", "http://a.test/", 1, *A, "");
    M->QueueSavePage("http://b.test/1", "", 0, *B, "q=1");
    M->QueueSavePage("http://a.test/2", "", 0, *A, "");
    EXPECT_EQ(Tab.Opened, (std::vector<std::string>{"http://a.test/1"}));
    // One report per call: -1 for the job that starts at once, then 1 and 2 as the others begin to
    // wait.
    EXPECT_EQ(Window.Rows, (std::vector<int>{-1, 1, 2}));
    EXPECT_TRUE(Busy(*A));
    // Only A's second page is listed; the current job has already left the list.
    EXPECT_EQ(A->PendingBrowserSaves.size(), 1u);

    // The step waits for a loaded page; the tick arms it.
    M->Tick();
    EXPECT_FALSE(M->StepTimerOn());
    LoadAndArm();
    ASSERT_TRUE(M->StepTimerOn());
    StepAfter(3000);
    EXPECT_EQ(Tab.SourceRequests, 1);
    EXPECT_FALSE(M->StepTimerOn());
    EXPECT_TRUE(Busy(*A));  // until the source is stored
    // The tab serves one page at a time: the next job waits for the source.
    EXPECT_EQ(Tab.Opened.size(), 1u);
    // This one call stores the page, reports it, clears A's mark and opens B's page.
    M->SourceArrived("<html>1</html>");
    EXPECT_EQ(Saved, (std::vector<std::string>{"http://a.test/1 <- <html>1</html>"}));
    EXPECT_EQ(Window.Stored, (std::vector<std::string>{"A"}));
    EXPECT_EQ(M->PagesSaved(), 1);
    EXPECT_EQ(Tab.Opened, (std::vector<std::string>{"http://a.test/1", "http://b.test/1"}));
    EXPECT_EQ(Tab.Posts[1], "q=1");
    EXPECT_TRUE(Busy(*B));
    // The mark follows the current job, not the pending list: A still has a page waiting, yet is
    // no longer busy.
    EXPECT_FALSE(Busy(*A));
    EXPECT_EQ(A->PendingBrowserSaves.size(), 1u);
    EXPECT_TRUE(B->PendingBrowserSaves.empty());
}

TEST_F(SavePageRunner, PausedQueuesAreSkippedAndAPausedManagerStartsNothing) {
    TQueue QueueA;
    QueueA.Paused = true;
    A->Queue = &QueueA;
    M->QueueSavePage("http://b.test/0", "", 0, *B, "");  // current
    M->QueueSavePage("http://a.test/1", "", 0, *A, "");
    M->QueueSavePage("http://b.test/2", "", 0, *B, "");
    LoadAndArm();
    StepAfter(3000);
    M->SourceArrived("x");
    EXPECT_EQ(Tab.Opened.back(), "http://b.test/2");  // A's page waits
    LoadAndArm();
    StepAfter(3000);
    M->SourceArrived("y");
    // The only job left belongs to the paused queue, so no third page is opened and no job is
    // current.
    EXPECT_EQ(Tab.Opened.size(), 2u);
    EXPECT_FALSE(M->HasCurrentJob());
    // The waiting job is not queued again; the next tick has to find it once the pause is lifted.
    QueueA.Paused = false;
    Clock += 1000;
    M->Tick();
    EXPECT_EQ(Tab.Opened.back(), "http://a.test/1");
    // QueueA lives on the stack and A lives on into TearDown, so the pointer is cleared before the
    // queue is gone.
    A->Queue = nullptr;
}

TEST_F(SavePageRunner, ScrollsWhileThePageGrowsAtMostTheProjectsCount) {
    struct Case {
        int Setting;
        std::vector<int> Heights;  // answers to the height requests, in turn
        int Scrolls;
    };
    // With a setting of 3, the heights 1000, 2000 and 3000 each lead to a scroll and then the
    // count ends it. With 1000, 2000, 2000 the first two scroll, and the repeated height ends it
    // after 2. Zero and negative settings do not scroll.
    const Case Cases[] = {
        {-10, {}, 0},
        {0, {}, 0},
        {3, {1000, 2000, 3000, 4000}, 3},
        {3, {1000, 2000, 2000}, 2},  // stops once it no longer grows
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Setting);
        A->SavePageScroll = C.Setting;
        // The fake tab lives through all the cases, so what is counted below is cleared for each.
        Tab.Scripts.clear();
        Tab.SourceRequests = 0;
        M->QueueSavePage("http://a.test/", "", 0, *A, "");
        LoadAndArm();
        std::size_t Answer = 0;
        // Ten steps at most, so a runner that never asks for the source fails the check below and
        // does not hang the test.
        for (int Steps = 0; Steps < 10 && Tab.SourceRequests == 0; ++Steps) {
            // Height requests add up over the cases, so a new one is told by the difference across
            // the step, and only a real request gets an answer.
            const int Asked = Tab.HeightRequests;
            StepAfter(3000);
            if (Tab.HeightRequests > Asked && Answer < C.Heights.size()) M->PageHeight(C.Heights[Answer++]);
        }
        EXPECT_EQ(Tab.SourceRequests, 1);
        EXPECT_EQ(int(Tab.Scripts.size()), C.Scrolls);
        // Ends the job, so the next case's page is opened at once and does not have to wait.
        M->SourceArrived("x");
    }
}

TEST_F(SavePageRunner, ARendererThatNeverTellsTheHeightIsSavedWithoutScrolling) {
    A->SavePageScroll = 5;
    M->QueueSavePage("http://a.test/", "", 0, *A, "");
    LoadAndArm();
    // Each tick asks once; an answer of 0 asks again on the next step.
    for (int I = 0; I < kMaxHeightRequests + 2 && Tab.SourceRequests == 0; ++I) {
        StepAfter(3000);
        M->PageHeight(0);
    }
    // The runner gives up only after the request that goes past the limit, hence the one extra.
    // The loop allows kMaxHeightRequests + 2 steps: these requests and one more step for the
    // source.
    EXPECT_EQ(Tab.HeightRequests, kMaxHeightRequests + 1);
    EXPECT_EQ(Tab.SourceRequests, 1);
    EXPECT_TRUE(Tab.Scripts.empty());
}

TEST_F(SavePageRunner, LoadMoreOfKnownSites) {
    struct Case {
        const char* Url;
        std::vector<bool> Clicked;  // answers of the expansions, in turn
        std::size_t Expansions;
    };
    // For video.test the third answer, false, ends the repeats. For records.test even a true
    // answer brings no second try. A site without a rule goes straight to the source.
    const Case Cases[] = {
        {"http://video.test/watch", {true, true, false}, 3},  // again while something is clicked
        {"http://records.test/list", {true}, 1},               // once
        {"http://unknown.test/", {}, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Url);
        Tab.Expands.clear();
        Tab.SourceRequests = 0;
        M->QueueSavePage(C.Url, "", 0, *A, "");
        LoadAndArm();
        std::size_t Answer = 0;
        for (int Steps = 0; Steps < 10 && Tab.SourceRequests == 0; ++Steps) {
            const std::size_t Asked = Tab.Expands.size();
            StepAfter(3000);
            if (Tab.Expands.size() > Asked && Answer < C.Clicked.size()) M->ExpandAnswered(C.Clicked[Answer++]);
        }
        EXPECT_EQ(Tab.Expands.size(), C.Expansions);
        EXPECT_EQ(Tab.SourceRequests, 1);
        M->SourceArrived("x");
    }
    // The scripts click what the rules name.
    EXPECT_NE(ExpandScript(DefaultExpandRules()[0]).find("'load-more-button'"), std::string::npos);
    EXPECT_NE(ExpandScript(DefaultExpandRules()[1]).find("'show all '"), std::string::npos);
}

TEST_F(SavePageRunner, ALateTickOnlyRearms) {
    M->QueueSavePage("http://a.test/", "", 0, *A, "");
    LoadAndArm();
    // One millisecond past the window after arming, so this step must only set the time anew. The
    // next one, 3000 ms later, is in time and asks for the source.
    StepAfter(kSaveStepWindowMs + 1);
    EXPECT_EQ(Tab.SourceRequests, 0);
    StepAfter(3000);
    EXPECT_EQ(Tab.SourceRequests, 1);
}

TEST_F(SavePageRunner, AScreenshotOnlyForAStartingPage) {
    // A starting page is one whose level equals the project's Lev, so level 1 takes a picture and
    // level 0 does not.
    A->Lev = 1;
    for (int Level : {1, 0}) {
        Tab.Screenshots = 0;
        M->QueueSavePage("http://a.test/", "", Level, *A, "");
        LoadAndArm();
        StepAfter(3000);
        EXPECT_EQ(Tab.Screenshots, Level == 1 ? 1 : 0) << Level;
        M->SourceArrived("x");
    }
}

TEST_F(SavePageRunner, PagesThatNeverAnswerAreGivenUpAndClearTheBusyMark) {
    // A page that never loads: reloaded after a few steps without a document, then given up.
    M->QueueSavePage("http://a.test/never", "", 0, *A, "");
    M->QueueSavePage("http://b.test/next", "", 0, *B, "");
    Tab.Loaded = true;
    Tab.Document = false;
    Clock += 1000;
    M->Tick();  // no document: not armed
    EXPECT_FALSE(M->StepTimerOn());
    // Moves on a second at a time up to the job limit. The runner goes on to B's page when it
    // gives up A's, so a current job alone would not show the change; the second opened address
    // does.
    for (int I = 0; I * 1000 <= kJobTimeoutMs && M->HasCurrentJob() && Tab.Opened.size() == 1; ++I) {
        Clock += 1000;
        M->Tick();
    }
    EXPECT_FALSE(Busy(*A));
    ASSERT_EQ(Window.Failures.size(), 1u);
    EXPECT_NE(Window.Failures[0].find("http://a.test/never"), std::string::npos);
    EXPECT_EQ(Tab.Opened.back(), "http://b.test/next");
    EXPECT_TRUE(Window.Stored.empty());

    // A source that never comes back.
    Tab.Document = true;
    LoadAndArm();
    StepAfter(3000);
    ASSERT_EQ(Tab.SourceRequests, 1);
    // The request was sent and stays without an answer. One millisecond past the limit, the next
    // tick has to give up B's job.
    Clock += kSourceTimeoutMs + 1;
    M->Tick();
    EXPECT_FALSE(Busy(*B));
    EXPECT_EQ(Window.Failures.size(), 2u);
    M->SourceArrived("late");  // too late: not stored
    EXPECT_TRUE(Saved.empty());
}

TEST_F(SavePageRunner, NotReadyTabIsReloaded) {
    M->QueueSavePage("http://a.test/", "", 0, *A, "");
    LoadAndArm();
    // The document goes away only after the step was armed, so the steps meet the missing page,
    // not the tick. Within kNotReadySteps + 1 of them the tab has to be reloaded exactly once.
    Tab.Document = false;
    for (int I = 0; I < kNotReadySteps + 1; ++I) StepAfter(3000);
    EXPECT_EQ(Tab.Reloads, 1);
}

TEST_F(SavePageRunner, CancellingAProjectDropsItsJobsAndMark) {
    M->QueueSavePage("http://a.test/1", "", 0, *A, "");
    M->QueueSavePage("http://b.test/1", "", 0, *B, "");
    M->QueueSavePage("http://a.test/2", "", 0, *A, "");
    // Takes away both A's current job and its waiting one, while B's stays in the list.
    M->CancelProjectSavePages(*A);
    // Cancelling opens nothing by itself; B's page has to wait for the next tick.
    EXPECT_FALSE(M->HasCurrentJob());
    EXPECT_FALSE(Busy(*A));
    EXPECT_TRUE(A->PendingBrowserSaves.empty());
    EXPECT_EQ(TSavePageMachine::PendingCount(), 1);
    EXPECT_EQ(Window.Rows.back(), 1);
    Clock += 1000;
    M->Tick();
    EXPECT_EQ(Tab.Opened.back(), "http://b.test/1");
    // A source of a cancelled project that still arrives is not stored.
    LoadAndArm();
    // This step sends the source request, so the cancel below falls between the request and its
    // answer.
    StepAfter(3000);
    M->CancelProjectSavePages(*B);
    M->SourceArrived("x");
    EXPECT_TRUE(Saved.empty());
}

TEST(SavePageCommands, BadgeAndPageCommands) {
    // Zero gives no badge at all, and from 100 on the exact number is no longer shown.
    EXPECT_EQ(SavedPagesBadge(0), "");
    EXPECT_EQ(SavedPagesBadge(99), "99");
    EXPECT_EQ(SavedPagesBadge(100), ">99");
    // The program's own server listens on 8080 (0: it does not run). Another server on the
    // loopback address is a site like any other: its pages can be saved.
    struct Case {
        const char* Url;
        int ServerPort;
        bool AutoSave, SavePage;
    };
    const Case Cases[] = {
        {"http://127.0.0.1:8080/12/index.htm", 8080, true, false},
        {"http://127.0.0.1:8081/page.html", 8080, false, true},
        {"http://127.0.0.1:80801/page.html", 8080, false, true},
        {"http://127.0.0.1:8080/12/index.htm", 0, false, true},
        {"file:///tmp/page.html", 8080, false, true},
        {"https://site.example/", 8080, false, true},
        {"http://", 8080, false, false},
        {"about:blank", 8080, false, false},
        {"", 8080, false, false},
    };
    for (const Case& C : Cases) {
        const TPageCommands P = PageCommandsFor(C.Url, C.ServerPort);
        EXPECT_EQ(P.AutoSave, C.AutoSave) << C.Url << " " << C.ServerPort;
        EXPECT_EQ(P.SavePage, C.SavePage) << C.Url << " " << C.ServerPort;
    }
}

TEST_F(SavePageRunner, CredentialsOnlyForTheProjectsOwnHosts) {
    // The field holds several lines, and each address among them names a host of the project:
    // own.test and second.test both count, while the POST line between them is a setting.
    A->URL = "https://own.test/start\r\nPOST=a=1\r\nhttp://second.test/";
    A->User = "ann";
    A->Psw = "pw";
    std::string User, Password;
    EXPECT_FALSE(M->Credentials("own.test", User, Password));  // no job
    M->QueueSavePage("https://own.test/start", "", 0, *A, "");
    struct Case {
        const char* Host;
        int Method;
        bool Answered;
    };
    // The whole host name has to match, without regard to case: OWN.test is answered,
    // own.test.evil is not. With method 1 even the project's own host gets no answer.
    const Case Cases[] = {
        {"own.test", 0, true}, {"OWN.test", 0, true}, {"second.test", 0, true},
        {"evil.test", 0, false}, {"own.test.evil", 0, false}, {"", 0, false}, {"own.test", 1, false},
    };
    for (const Case& C : Cases) {
        A->pswMethod = C.Method;
        // Emptied before each call, so a name left from the case before cannot hide a refusal or
        // pass for an answer.
        User.clear();
        EXPECT_EQ(M->Credentials(C.Host, User, Password), C.Answered) << C.Host;
        EXPECT_EQ(User, C.Answered ? "ann" : "") << C.Host;
    }
}

TEST(SavePageCommands, SavePageIntoANewOrSelectedProject) {
    TDClass P;
    P.URL = "http://a.test/\r\nAdditional=CountCRC";
    P.Lev = 1;
    const TSavePageRequest R = BeginCommandPageSave(P, "http://a.test/p", "T", 0, {});
    // The Additional=CountCRC line in the address text has to be applied to the project by the
    // time the request is returned.
    EXPECT_TRUE(P.CountCrc);
    EXPECT_TRUE(R.MakeUnique);
    // A page saved by command does not come from a queued job, so there is no job address to
    // carry.
    EXPECT_TRUE(R.JobUrl.empty());
    // Starts as a default project, so the previous address, the level and the browser flag checked
    // below have to be set by the one call.
    TDClass N;
    PrepareSavePageProject(N, "http://b.test/", 1);
    EXPECT_EQ(N.PrevURL, "http://b.test/");
    EXPECT_EQ(N.Lev, 1);
    EXPECT_TRUE(N.DownloadWithBrowser);
}
