// A project's starting URL moved: the rewritten URL text, and what each "ConfirmURLMoved" mode
// and answer does (asked once, never from inside the engine's callback; a protected project
// keeps its URL without its password; the start goes out only for Yes or a silent restart).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "engine/get_rec.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/monitor/url_moved.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/ui_strings.h"

using namespace tw;

namespace {

// Drops whatever the shell reports, so the tests judge only the hooks and the project's fields.
// Each test builds it before the shell, which means it is destroyed after the shell that was given
// it.
struct QuietView : TShellView {
    void Report(const std::string&) override {}
};

}  // namespace

TEST(UrlMoved, TheNewTextKeepsTheOptionLinesAndTheOldUrl) {
    const struct {
        const char* Old;
        const char* New;
        const char* Text;
    } Rows[] = {
        {"http://a.test/", "http://b.test/", "http://b.test/\r\nOriginalURL=http://a.test/"},
        {"  http://a.test/ \r\nlevel=2\r\nchannels=3", "http://b.test/x",
         "http://b.test/x\r\nlevel=2\r\nchannels=3\r\nOriginalURL=http://a.test/"},
        // Option lines after a bare line feed are kept too.
        {"http://a.test/\nlevel=2", "http://b.test/", "http://b.test/\nlevel=2\r\nOriginalURL=http://a.test/"},
        {"", "http://b.test/", "http://b.test/\r\nOriginalURL="},
    };
    for (const auto& R : Rows) EXPECT_EQ(MovedStartUrlText(R.Old, R.New), R.Text) << R.Old;
}

TEST(UrlMoved, EachModeAndAnswerDoesItsPart) {
    // The question is compared word for word further down, so the built-in texts have to be loaded
    // first.
    LoadBuiltInUIStrings();
    ResetEngineGlobals();
    QuietView View;
    {
        TProgramShell Shell(View);
        Shell.LoadTree();
        enum Mode { Ignore = 0, Ask = 1, Restart = 2 };
        // Each row pairs the inputs with the five expected results. No still takes the new URL and
        // opens the properties, and only the start is left out; Cancel changes nothing. The
        // restart rows carry the answer Cancel to show that the answer plays no part there. An
        // open dialog holds back only the properties window: the URL is taken and the start goes
        // out.
        const struct {
            const char* Name;
            int Mode;
            bool Automatic;
            TUrlMovedAnswer Answer;
            bool Protected, PasswordOk, DialogOpen;
            // What happened: asked, URL taken, properties opened, started, window shown.
            bool Asked, Taken, Opened, Started, Shown;
        } Rows[] = {
            {"ask, yes", Ask, false, TUrlMovedAnswer::Yes, false, false, false, true, true, true, true, true},
            {"ask, no", Ask, false, TUrlMovedAnswer::No, false, false, false, true, true, true, false, true},
            {"ask, cancel", Ask, false, TUrlMovedAnswer::Cancel, false, false, false, true, false, false, false, true},
            {"ask, automatic run", Ask, true, TUrlMovedAnswer::Yes, false, false, false, false, false, false, false, false},
            {"ignore", Ignore, false, TUrlMovedAnswer::Yes, false, false, false, false, false, false, false, false},
            {"restart", Restart, false, TUrlMovedAnswer::Cancel, false, false, false, false, true, false, true, false},
            {"restart, automatic run", Restart, true, TUrlMovedAnswer::Cancel, false, false, false, false, true, false, true,
             false},
            {"protected, wrong password", Ask, false, TUrlMovedAnswer::Yes, true, false, false, true, false, false, false,
             true},
            {"protected, right password", Ask, false, TUrlMovedAnswer::Yes, true, true, false, true, true, true, true, true},
            {"a dialog is open", Ask, false, TUrlMovedAnswer::Yes, false, false, true, true, true, false, true, true},
        };
        // Every row gets a new project, so neither a URL nor a RestartedAfterMove flag set by an
        // earlier row can reach the next one.
        for (const auto& R : Rows) {
            SCOPED_TRACE(R.Name);
            TDClass* P = Shell.NewProject(nullptr, nullptr, "http://old.test/\r\nlevel=3", "Moved");
            ASSERT_NE(P, nullptr);
            if (R.Protected) P->Protection = "stored";
            int Asked = 0, Opened = 0, Started = 0, Shown = 0, Selected = 0, Before = 0;
            std::string Question;
            TUrlMovedPrompt::THooks H;
            H.Mode = [&] { return R.Mode; };
            H.Ask = [&](const std::string& Q) {
                ++Asked;
                Question = Q;
                return R.Answer;
            };
            H.ShowWindow = [&] { ++Shown; };
            H.PasswordAccepted = [&](TDClass&) { return R.PasswordOk; };
            H.Select = [&](TDClass&) { ++Selected; };
            H.DialogOpen = [&] { return R.DialogOpen; };
            H.OpenProperties = [&](TDClass&) { ++Opened; };
            // The flag must already be set when the start goes out, so it is checked inside the
            // hook as well as at the end of the row.
            H.Start = [&](TDClass& S) {
                ++Started;
                EXPECT_TRUE(S.RestartedAfterMove);
            };
            TUrlMovedPrompt Prompt(std::move(H));
            // Someone else's handler stays first; installing twice does not chain ours twice.
            P->OnStartMoved = [&](TDClass&, TGetRec&) { ++Before; };
            // Install wraps the handler it finds, which is why the counting handler is assigned
            // before it. Before rises once per report, so two reports must give exactly 2.
            Prompt.Install(*P);
            Prompt.Install(*P);
            TGetRec Rec;
            Rec.URL = "http://new.test/";
            Rec.Automatic = R.Automatic;
            // The engine may report the same move twice before the window gets to it.
            P->OnStartMoved(*P, Rec);
            P->OnStartMoved(*P, Rec);
            EXPECT_EQ(Before, 2);
            EXPECT_EQ(Asked, 0) << "never asked from inside the engine's callback";
            // No event loop runs here, so the queued notice is delivered by hand. The second round
            // shows that the repeated report leaves nothing behind that would ask or start again.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(Asked, R.Asked ? 1 : 0);
            if (R.Asked) {
                EXPECT_EQ(Question, "Project: Moved\r\n\r\nThe server reports that the starting URL was moved to a new "
                                    "address:\r\n\r\nhttp://new.test/\r\n\r\nDo you want restart downloading with the "
                                    "new Project URL (click Cancel to keep the old URL)?");
            }
            EXPECT_EQ(P->URL, R.Taken ? "http://new.test/\r\nlevel=3\r\nOriginalURL=http://old.test/"
                                      : "http://old.test/\r\nlevel=3");
            // Selecting follows the URL, not the properties window: a silent restart selects the
            // project and opens nothing.
            EXPECT_EQ(Selected, R.Taken ? 1 : 0);
            EXPECT_EQ(Opened, R.Opened ? 1 : 0);
            EXPECT_EQ(Started, R.Started ? 1 : 0);
            // After No the URL has changed but the flag stays false, because no restart took
            // place.
            EXPECT_EQ(P->RestartedAfterMove, R.Started);
            EXPECT_EQ(Shown, R.Shown ? 1 : 0);
        }
    }
    ResetEngineGlobals();
}

// A project deleted while its question waits is left alone.
TEST(UrlMoved, AProjectGoneBeforeTheQuestionIsLeftAlone) {
    LoadBuiltInUIStrings();
    ResetEngineGlobals();
    QuietView View;
    {
        TProgramShell Shell(View);
        Shell.LoadTree();
        TDClass* P = Shell.NewProject(nullptr, nullptr, "http://old.test/", "Gone");
        ASSERT_NE(P, nullptr);
        int Asked = 0;
        // Only Mode and Ask are filled in, since the notice has to end before any other hook is
        // needed. Mode 1 is the asking mode, so a project that was still found would raise Asked.
        TUrlMovedPrompt::THooks H;
        H.Mode = [] { return 1; };
        H.Ask = [&](const std::string&) {
            ++Asked;
            return TUrlMovedAnswer::Yes;
        };
        TUrlMovedPrompt Prompt(std::move(H));
        // Notice is called directly, without Install or a handler, and only queues the question.
        // That leaves a gap in which the project can vanish before the events are sent.
        Prompt.Notice(*P, "http://new.test/", false);
        const std::int32_t Id = P->IID;
        P->IID = 987654;  // as good as gone: no project has the id the notice carries
        QCoreApplication::sendPostedEvents();
        // The real id is put back before the shell is torn down, so the shell ends with the
        // project as it created it.
        P->IID = Id;
        EXPECT_EQ(Asked, 0);
        EXPECT_EQ(P->URL, "http://old.test/");
    }
    ResetEngineGlobals();
}
