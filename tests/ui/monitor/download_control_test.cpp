// A project's queue written to a queue file: in place only when complete, the transfers stopped
// only afterwards; a full disk reports the error and the downloads go on.
#include <QAction>
#include <QMenu>
#include <QWidget>
#include <filesystem>

#include "engine/queue_support.h"
#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/monitor/download_control.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"

namespace {

using namespace tw;

class SuspendFixture : public h18test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        MakeManager(1);
        Manager->Paused = true;
        for (int I = 0; I < 2500; ++I) Manager->Requeue(NewRec("http://example.com/q" + std::to_string(I)), false, false, false);
        ASSERT_TRUE(Project->Queue);
        ASSERT_GT(Project->Queue->SpilledCount, 0);
    }
    twtest::TempDir Out;
};

TEST_F(SuspendFixture, TheFileIsCompleteBeforeTheDownloadsStop) {
    const std::string File = (Out.path() / "site.qbq").string();
    std::string Error;
    ASSERT_TRUE(SuspendProjectToFile(*Manager, *Project, File, Error)) << Error;
    const std::string Text = twtest::ReadFileBytes(File);
    EXPECT_NE(Text.find("URL=http://example.com/q0"), std::string::npos);
    EXPECT_NE(Text.find("URL=http://example.com/q2499"), std::string::npos);  // spilled and overflow too
    EXPECT_TRUE(std::filesystem::exists(File + "h"));
    EXPECT_FALSE(std::filesystem::exists(File + ".part"));
    EXPECT_FALSE(std::filesystem::exists(File + ".parth"));
    EXPECT_TRUE(Project->Queue == nullptr || Project->Queue->GetCount() == 0);
}

TEST_F(SuspendFixture, AFullDiskReportsTheErrorAndTheDownloadsGoOn) {
    const std::string File = (Out.path() / "full.qbq").string();
    // Whatever is written to the file being made lands on a full device.
    std::filesystem::create_symlink("/dev/full", File + ".part");
    const std::int32_t Before = Project->Queue->GetCount();
    std::string Error;
    EXPECT_FALSE(SuspendProjectToFile(*Manager, *Project, File, Error));
    EXPECT_FALSE(Error.empty());
    EXPECT_FALSE(std::filesystem::exists(File));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(File + ".part")));
    ASSERT_TRUE(Project->Queue);
    EXPECT_EQ(Project->Queue->GetCount(), Before);
    EXPECT_EQ(Project->SuspendFile, "");

    // A project with nothing queued writes nothing.
    TDClass* Idle = AddProject(8);
    EXPECT_FALSE(SuspendProjectToFile(*Manager, *Idle, (Out.path() / "idle.qbq").string(), Error));
    EXPECT_FALSE(std::filesystem::exists(Out.path() / "idle.qbq"));
}

}  // namespace

namespace {

struct IconView : tw::TShellView {
    void Report(const std::string&) override {}
};

}  // namespace

// "Project Icons": the projects of the selection take the icon (and a new node picture); a
// folder in the selection and an icon outside the menu change nothing.
TEST(ProjectIcons, SelectedProjectsTakeTheIconFoldersDoNot) {
    using namespace tw;
    ResetEngineGlobals();
    IconView View;
    {
        TProgramShell Shell(View);
        Shell.LoadTree();
        TDContainer* Folder = Shell.AddFolder(nullptr, "F");
        TDClass* A = Shell.NewProject(Folder, nullptr, "http://a.test/", "A");
        TDClass* B = Shell.NewProject(Folder, nullptr, "http://b.test/", "B");
        TDClass* C = Shell.NewProject(Folder, nullptr, "http://c.test/", "C");
        ASSERT_TRUE(A && B && C);
        QWidget Window;
        TDownloadControl Control(Shell, &Window);
        const auto Image = [&](TDClass* P) {
            return Shell.Tree().data(Shell.Tree().IndexOf(P), TProjectTreeModel::ImageRole).toInt();
        };
        const int Standard = Image(A);
        EXPECT_EQ(Control.SetProjectIcon({A, Folder, B, C}, 5), 3);
        for (TDClass* P : {A, B, C}) EXPECT_EQ(P->Icon, 5);
        EXPECT_EQ(Image(A), kProjectIconBase + 5);
        EXPECT_EQ(Control.SetProjectIcon({A}, 19), 0);
        EXPECT_EQ(Control.SetProjectIcon({A}, -1), 0);
        EXPECT_EQ(A->Icon, 5);
        EXPECT_EQ(Control.SetProjectIcon({A}, 0), 1);
        EXPECT_EQ(A->Icon, 0);
        EXPECT_EQ(Image(A), Standard);

        // The menu: "Standard", a group line, the eighteen others; an item acts on the selection.
        QMenu Menu;
        Control.BuildIconMenu(Menu);
        auto* Icons = Menu.findChild<QMenu*>("miVIcons");
        ASSERT_NE(Icons, nullptr);
        int Items = 0;
        for (QAction* Item : Icons->actions()) Items += Item->isSeparator() ? 0 : 1;
        EXPECT_EQ(Items, 19);
        Shell.SelectObject(B);
        Icons->findChild<QAction*>("miPI19")->trigger();
        EXPECT_EQ(B->Icon, 18);
        EXPECT_EQ(C->Icon, 5);
    }
    ResetEngineGlobals();
}
