// The deleted-projects store: what a row keeps of a deleted project, and what it never keeps.
#include "ui/automation/deleted_projects.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/textconv.h"
#include "store/engine_globals.h"
#include "platform/sql_db.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/automation/automation_host.h"
#include "ui/automation/deleted_projects_window.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/settings_table.h"

using namespace tw;

// Builds a two-level folder tree by hand, stores its project, then checks the row, the definition
// read back into a fresh project, and the raw bytes of the database file. RootFolders() is global,
// so the test empties it at both ends.
TEST(DeletedProjects, RowsKeepCaptionUrlAndDefinitionButNoPassword) {
    RootFolders().clear();
    auto top = std::make_unique<TDContainer>();
    top->Caption = "Sites";
    auto sub = std::make_unique<TDContainer>();
    sub->Caption = "News";
    // AddChild takes over the unique_ptr and returns the child, so after the move only the raw
    // pointer can be used. It stays valid until RootFolders() is cleared.
    TDContainer* subRaw = static_cast<TDContainer*>(top->AddChild(std::move(sub)));
    auto project = std::make_unique<TDClass>();
    project->IID = 12;
    project->Caption = std::string(300, 'c');
    // The first line is 14 + 260 = 274 characters, long enough to be cut, and the second address
    // must not show up in FirstUrl.
    project->URL = "http://a.test/" + std::string(260, 'p') + "\r\nhttp://b.test/";
    project->User = "joe";
    project->Psw = "topsecret-pw";
    project->Lev = 4;
    TDClass* p = static_cast<TDClass*>(subRaw->AddChild(std::move(project)));
    RootFolders().push_back(std::move(top));

    // The path starts with a backslash and names the folders from the root down, without the
    // project's own caption.
    EXPECT_EQ(ProjectFolderPath(*p), "\\Sites\\News");
    struct Case {
        std::string In, Out;
    };
    // The limit sits between these lengths: 250 characters stay as they are, while 251 become the
    // first 250 plus three dots, 253 in all.
    const Case cuts[] = {{"", ""},
                         {std::string(250, 'x'), std::string(250, 'x')},
                         {std::string(251, 'x'), std::string(250, 'x') + "..."}};
    for (const Case& c : cuts) EXPECT_EQ(CutDeletedText(c.In), c.Out) << c.In.size();

    twtest::TempDir dir;
    const std::string file = (dir.path() / std::string(kDeletedProjectsFile)).string();
    {
        // The store lives in its own block, so it is destroyed before the file is read as plain
        // bytes below.
        TDeletedProjects store;
        std::string error;
        ASSERT_TRUE(store.Open(file, error)) << error;
        ASSERT_TRUE(store.Add(*p)) << store.Error();
        const auto rows = store.List();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Caption, std::string(250, 'c') + "...");
        EXPECT_EQ(rows[0].FirstUrl, CutDeletedText("http://a.test/" + std::string(260, 'p')));
        EXPECT_NE(rows[0].Definition.find("Lev=4"), std::string::npos) << rows[0].Definition;
        // The line break in the searched text makes sure that FolderName starts a line of its own.
        EXPECT_NE(rows[0].Definition.find("\r\nFolderName=\\Sites\\News"), std::string::npos);
        // The definition reads back as the project it was.
        TDClass back;
        back.AssignFromText(rows[0].Definition, true);
        EXPECT_EQ(back.Lev, 4);
        EXPECT_EQ(back.User, "joe");
        // The user name comes back but the password does not, so a restored project has to be
        // given its password again.
        EXPECT_EQ(back.Psw, "");
        EXPECT_TRUE(store.Remove(rows[0].Id));
        EXPECT_TRUE(store.List().empty());
        // Remove has just emptied the list, so the project is added again; the byte search below
        // needs a file that holds a row.
        ASSERT_TRUE(store.Add(*p));
    }
    // No password anywhere in the file, in any form the project stores it.
    const std::string bytes = twtest::ReadFileBytes(file);
    EXPECT_EQ(bytes.find("topsecret-pw"), std::string::npos);
    // Finding the level shows that definitions are stored as readable text, so the missing
    // password is not just the result of reading an empty or wrong file.
    EXPECT_NE(bytes.find("Lev=4"), std::string::npos);
    RootFolders().clear();
}

namespace {
// Swallows the shell's reports, which these tests do not look at.
struct QuietView : TShellView {
    void Report(const std::string&) override {}
};
}  // namespace

// The Delete command of the program keeps a row for each project it removes, with the folder it
// stood in, and a folder caption with a line break adds no line to the definition.
TEST(DeletedProjects, TheDeleteCommandKeepsARowPerProject) {
    ResetEngineGlobals();
    twtest::TempDir data;
    const std::string before = GetDataDir();
    // KeepDeletedProjects is given no path and its file is later looked for in the data directory,
    // so the directory has to be switched before the shell starts.
    SetDataDir(FromSystemPath(data.path().string()));
    {
        QuietView view;
        TProgramShell shell(view);
        shell.LoadTree();
        KeepDeletedProjects(shell);
        TDContainer* sites = shell.AddFolder(nullptr, "Sites");
        TDContainer* inner = shell.AddFolder(sites, "In");
        // Set directly on the folder to plant a line break. If it were copied unchanged, RunBefore
        // would become an option line of its own in the definition.
        inner->Caption = "In\r\nRunBefore=touch /tmp/x";
        TDClass* kept = shell.NewProject(inner, nullptr, "http://k.test/", "Kept");
        kept->Psw = "pw-never-stored";
        TDClass* other = shell.NewProject(sites, nullptr, "http://o.test/", "Other");
        shell.Settings().SetBool(TSetting::ConfirmDel, false);
        shell.Settings().SetBool(TSetting::ConfirmDelPFiles, false);
        ASSERT_TRUE(shell.Commands().DeleteNodes({kept, other}, {true, false}));
        // Deletions can still be running when DeleteNodes returns, so the event loop is pumped
        // until none is left, for at most 30000 ms.
        ASSERT_TRUE(twtest::PumpUntil([&] { return shell.Commands().DeletionsRunning() == 0; }, 30000));
    }
    const std::string file = (data.path() / std::string(kDeletedProjectsFile)).string();
    // A second store opens the file after the shell is gone, so the rows checked are those that
    // reached the disk.
    TDeletedProjects store;
    std::string error;
    ASSERT_TRUE(store.Open(file, error)) << error;
    const auto rows = store.List();
    ASSERT_EQ(rows.size(), 2u);
    struct Expect {
        const char* Caption;
        const char* Url;
        const char* Folder;
    };
    // Rows are expected in the order the projects were passed to DeleteNodes. Each character of
    // the line break turns into one space, hence the two spaces between In and RunBefore.
    const Expect expected[] = {{"Kept", "http://k.test/", "\r\nFolderName=\\Sites\\In  RunBefore=touch /tmp/x"},
                               {"Other", "http://o.test/", "\r\nFolderName=\\Sites"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Caption, expected[i].Caption);
        EXPECT_EQ(rows[i].FirstUrl, expected[i].Url);
        const std::string& d = rows[i].Definition;
        ASSERT_GE(d.size(), std::string(expected[i].Folder).size());
        // Compares everything from the last FolderName line to the end of the text, so an extra
        // line after it would fail too.
        EXPECT_EQ(d.substr(d.rfind("\r\nFolderName=")), expected[i].Folder) << d;
    }
    EXPECT_EQ(twtest::ReadFileBytes(file).find("pw-never-stored"), std::string::npos);
    SetDataDir(before);
    ResetEngineGlobals();
}

// The window of deleted projects puts a project back where it stood, through the paste path:
// option lines that run programs stay off, a row whose folder is gone goes to the first folder,
// and a row that is no project definition stays, with the reason shown.
TEST(DeletedProjects, TheWindowRestoresThroughThePastePath) {
    ResetEngineGlobals();
    twtest::TempDir data;
    QuietView view;
    TProgramShell shell(view);
    shell.LoadTree();
    TDContainer* sites = shell.AddFolder(nullptr, "Sites");
    TDContainer* inner = shell.AddFolder(sites, "In");
    // The second line of the URL text is an option that would run a program; the end of the test
    // checks what restoring makes of it.
    TDClass* p = shell.NewProject(inner, nullptr, "http://r.test/\r\nrunbefore=touch /tmp/tw-never", "Back");
    p->Lev = 3;
    TDClass* q = shell.NewProject(inner, nullptr, "http://g.test/", "Gone");

    const std::string file = (data.path() / std::string(kDeletedProjectsFile)).string();
    TDeletedProjects store;
    std::string error;
    ASSERT_TRUE(store.Open(file, error)) << error;
    // This overload takes the folder path as text, which lets the next row name a folder that does
    // not exist.
    ASSERT_TRUE(store.Add(*p, "\\Sites\\In"));
    ASSERT_TRUE(store.Add(*q, "\\No\\Such"));
    {
        SqlDatabase raw;
        ASSERT_TRUE(raw.Open(file));
        // Written with plain SQL because Add takes a project, and this row must hold a definition
        // that is none.
        ASSERT_TRUE(raw.Exec("INSERT INTO deleted (caption, first_url, definition, deleted) VALUES (?, ?, ?, ?)",
                             {"Broken", "", "no project here", ""}));
    }
    shell.Commands().Window.Confirm = [](const std::string&) { return true; };
    // The originals have to go first, so that a project found later by its caption can only be a
    // restored one. p and q must not be used after this.
    ASSERT_TRUE(shell.Commands().DeleteNodes({p, q}, {true, false}));
    ASSERT_TRUE(twtest::PumpUntil([&] { return shell.Commands().DeletionsRunning() == 0; }, 30000));

    TDeletedProjectsWindow window(store, shell.Tree());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* list = window.findChild<QTableView*>("lvDeleted");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 3);
    auto button = [&](const char* Name) { return window.findChild<QPushButton*>(Name); };
    for (const TDeletedControl& c : DeletedProjectsControls()) EXPECT_NE(button(c.Name), nullptr) << c.Name;

    struct Case {
        const char* Caption;     // the row chosen
        const char* How;         // the button, or "key" for the Enter key
        const char* Folder;      // where the project is afterwards ("" none)
        bool Problem;            // a reason is shown
        int RowsLeft;
    };
    // The cases share one window and run in order, each row count building on the one before: the
    // failed restore leaves 3, then 2, 1 and 0.
    const Case cases[] = {
        {"Broken", "btnRestore", "", true, 3},
        {"Back", "key", "In", false, 2},
        {"Gone", "btnRestore", "*first*", false, 1},
        {"Broken", "btnRemove", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Caption);
        // Looked up by caption each time, because row numbers shift as rows are removed.
        int row = -1;
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 0).data().toString() == QString::fromLatin1(c.Caption)) row = r;
        ASSERT_GE(row, 0);
        list->selectRow(row);
        list->setCurrentIndex(list->model()->index(row, 0));
        if (std::string(c.How) == "key")
            QTest::keyClick(list, Qt::Key_Return);
        else
            QTest::mouseClick(button(c.How), Qt::LeftButton);
        // The second case also shows that a successful restore clears the reason left by the
        // failed one.
        EXPECT_EQ(!window.Problem().isEmpty(), c.Problem) << window.Problem().toStdString();
        EXPECT_EQ(list->model()->rowCount(), c.RowsLeft);
        EXPECT_EQ(int(store.List().size()), c.RowsLeft);
        if (!*c.Folder) continue;
        TDClass* back = nullptr;
        std::vector<TDContainer*> folders;
        for (auto& r : RootFolders()) folders.push_back(r.get());
        // Walks the tree breadth first. The vector grows inside the loop, so it is indexed; a
        // push_back could invalidate iterators.
        for (size_t i = 0; i < folders.size(); ++i)
            for (auto& child : folders[i]->Children) {
                if (child->Kind == nkFolder) folders.push_back(static_cast<TDContainer*>(child.get()));
                else if (child->Caption == c.Caption) back = static_cast<TDClass*>(child.get());
            }
        ASSERT_NE(back, nullptr);
        // The marker stands for the first root folder, which is compared by pointer and not by
        // caption.
        if (std::string(c.Folder) == "*first*")
            EXPECT_EQ(back->ParentFolder, RootFolders().front().get());
        else
            EXPECT_EQ(back->ParentFolder->Caption, c.Folder);
        if (std::string(c.Caption) == "Back") {
            EXPECT_EQ(back->Lev, 3);
            // The option line is kept in the text but with a # in front of it.
            EXPECT_NE(back->URL.find("#runbefore"), std::string::npos) << back->URL;
        }
    }
    ResetEngineGlobals();
}
