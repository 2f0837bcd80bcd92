// The program shell without its engine: template files into the tree, posted messages that own
// their payloads, and the progress gauge's rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/shell_messages.h"

using namespace tw;

namespace {

struct RecordingView : TShellView {
    std::vector<std::string> Reports;
    std::vector<TMainMessage> Messages;
    void Report(const std::string& Text) override { Reports.push_back(Text); }
    void HandleMessage(TShellMessage& M) override { Messages.push_back(M.message); }
};

std::string ObjectText(TClass& Obj) {
    TStringList Lines;
    SaveObjectToStrings(Obj, Lines);
    return Lines.Text();
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineGlobals(); }
    void TearDown() override { ResetEngineGlobals(); }
    RecordingView View;
};

TEST_F(Shell, TemplateFilesAddProjectsAndFolders) {
    TProgramShell S(View);
    TDClass P;
    P.Caption = "From a template";
    P.IID = 7;
    P.URL = "http://t.example/\r\nrunbefore=/bin/false\r\ndllfilter=/tmp/x.so";
    const std::string Text = ObjectText(P);
    struct Row {
        const char* Name;
        std::string Text;
        int Added;
        const char* Why;
    } Rows[] = {
        {"object text", Text, 1, ""},
        {"Base64 of it", Base64Encode(Text), 1, ""},
        {"Base64 with line breaks around", "\r\n" + Base64Encode(Text) + "\r\n", 1, ""},
        {"bad Base64", "@@@not base64@@@", 0, "neither project text nor Base64"},
        {"Base64 of something else", Base64Encode("hello"), 0, "neither project text nor Base64"},
        {"no objects", "[Object]\r\nType=65535\r\n", 0, "no project and no folder"},
    };
    for (const Row& R : Rows) {
        std::string Error;
        EXPECT_EQ(S.AddTemplateText(R.Text, Error), R.Added) << R.Name;
        EXPECT_NE(Error.find(R.Why), std::string::npos) << R.Name << ": " << Error;
    }
    // The tree was empty: the folder "Default" was made for the first project.
    ASSERT_EQ(RootFolders().size(), 1u);
    TDContainer* Default = RootFolders()[0].get();
    EXPECT_EQ(Default->Caption, "Default");
    ASSERT_EQ(Default->ChildCount(), 3);
    auto* Added = dynamic_cast<TDClass*>(Default->Children[0].get());
    ASSERT_NE(Added, nullptr);
    EXPECT_EQ(Added->Caption, "From a template");
    EXPECT_NE(Added->URL.find("#runbefore=/bin/false"), std::string::npos);
    EXPECT_NE(Added->URL.find("#dllfilter=/tmp/x.so"), std::string::npos);
    EXPECT_TRUE(Added->OptionsUntrusted.load());
    // Every copy got an id of its own.
    auto* Second = dynamic_cast<TDClass*>(Default->Children[1].get());
    EXPECT_NE(Added->IID, Second->IID);
    EXPECT_TRUE(S.Tree().IndexOf(Second).isValid());
    // A folder becomes a top-level folder.
    TDContainer F;
    F.Caption = "Templates";
    std::string Error;
    EXPECT_EQ(S.AddTemplateText(ObjectText(F), Error), 1);
    EXPECT_EQ(RootFolders().back()->Caption, "Templates");
}

TEST_F(Shell, PostedMessagesOwnTheirPayloads) {
    {
        TProgramShell S(View);
        for (int Gauge : {40, -5, -1973}) {
            auto M = std::make_unique<TShellMessage>(TMainMessage::ProgressGauge);
            M->Param = Gauge;
            EXPECT_TRUE(PostShellMessage(std::move(M)));
        }
        auto Log = std::make_unique<TShellMessage>(TMainMessage::LogLine);
        Log->Text = std::string(1000, 'x');
        EXPECT_TRUE(PostShellMessage(std::move(Log)));
        twtest::PumpUntil([&] { return View.Messages.size() == 4; });
        EXPECT_EQ(View.Messages.size(), 4u);
        // Still queued when the shell goes: the message goes with its text (no leak, no use).
        auto Late = std::make_unique<TShellMessage>(TMainMessage::LogLine);
        Late->Text = "late";
        EXPECT_TRUE(PostShellMessage(std::move(Late)));
    }
    EXPECT_FALSE(PostShellMessage(std::make_unique<TShellMessage>(TMainMessage::LogLine)));
    EXPECT_EQ(View.Messages.size(), 4u);
}

TEST(Gauge, Rule) {
    struct Row {
        std::int64_t Param;
        TGaugeAction Action;
    } Rows[] = {{0, TGaugeAction::Set}, {100, TGaugeAction::Set}, {150, TGaugeAction::Set},
                {-5, TGaugeAction::Nothing}, {-1, TGaugeAction::Nothing}, {-1973, TGaugeAction::Hide}};
    for (const Row& R : Rows) EXPECT_EQ(GaugeActionOf(R.Param), R.Action) << R.Param;
}

}  // namespace
