// The Map page of the main window over the selected project's URL map ("MapMode" 0), the files
// the project saves joining it as they come, and the disk instead with "MapMode" 1.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTreeView>
#include <filesystem>
#include <string>

#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/browser/site_map_view.h"
#include "ui/main/main_form.h"
#include "ui/monitor/dir_tree.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/settings_table.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Drives the real main window with one project whose files lie in a temporary folder. The
// project's map is saved with a single line, and a second file on the disk has to join the shown
// map when the manager reports it saved. The same panel then serves the selection, the Start
// command and the switch to the disk. The map mode and the project are set before the page is
// brought up, and the window closes before the globals are reset and the folder is removed.
TEST(MainFormMap, TheMapPageShowsTheProjectsUrlMapAndItsNewFiles) {
    ResetEngineGlobals();
    twtest::TempDir Temp;
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        TProgramShell& S = Form.Shell();
        TDClass* P = S.NewProject(S.AddFolder(nullptr, "Mapped"), nullptr, "http://example.com/index.htm", "example");
        ASSERT_NE(P, nullptr);
        // Ends in a backslash because the paths below are made by plain concatenation onto the
        // download folder, with no separator added.
        P->Dir = FromSystemPath(Temp.str()) + "\\";
        const std::string Root = P->GetDownloadDir();
        for (const char* F : {"example.com/index.htm", "example.com/a/page.htm"}) {
            fs::create_directories((Temp.path() / F).parent_path());
            twtest::WriteFileBytes(Temp.path() / F, "x");
        }
        // Fields are parted by tabs, the full stored path first. Only index.htm is listed;
        // page.htm lies on the disk but is left out, so that it can arrive later.
        P->AddMapLine(Root + "example.com\\index.htm\ttext/html\tA=0\tFS=1");
        P->SaveUrlMap();
        ASSERT_TRUE(P->UrlMapExists());
        auto* Map = Form.findChild<TSiteMapPanel*>("pgSiteMap");
        auto* Pages = Form.findChild<QTabWidget*>("pgcItem");
        ASSERT_TRUE(Map && Pages);
        S.Settings().SetInt(TSetting::MapMode, 0);
        Form.Tree()->setCurrentIndex(S.Tree().IndexOf(P));
        S.SelectObject(P);
        Pages->setCurrentWidget(Map);
        // Read on a worker, then shown.
        ASSERT_TRUE(twtest::PumpUntil([&] { return Map->ShowsMapOf(P->Serial()); }));
        EXPECT_EQ(Map->Tree().index(0, 0).data().toString(), "example");

        // A saved file of the project joins the shown map; another project's does not.
        TGetRec Rec;
        Rec.Project = P;
        Rec.FName = Root + "example.com\\a\\page.htm";
        Rec.MIMEType = "text/html";
        Rec.URL = "http://example.com/a/page.htm";
        ASSERT_NE(S.Manager(), nullptr);
        // Called directly, with no download behind it. No events are pumped before the lookup, so
        // the map has to take the file in during this call.
        S.Manager()->OnFileSaved(Rec, 1);
        ASSERT_NE(Map->Tree().FindNodeByPath(Rec.FName), nullptr);
        // With no project in the record the file has to be ignored, even though its path lies
        // under the shown root.
        Rec.Project = nullptr;
        Rec.FName = Root + "example.com\\a\\other.htm";
        S.Manager()->OnFileSaved(Rec, 1);
        EXPECT_EQ(Map->Tree().FindNodeByPath(Rec.FName), nullptr);

        // Start on the page queues the selected file's address, not the project's run.
        P->LastStart = 0;
        ASSERT_TRUE(Map->SelectStoredPath(Root + "example.com\\a\\page.htm"));
        // ClearAndSelect over whole rows leaves the current file as the only selected one, so
        // Start has exactly one address to queue.
        Map->View().selectionModel()->select(Map->View().currentIndex(),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        auto* Start = Form.findChild<QAction*>("miDStart");
        ASSERT_NE(Start, nullptr);
        Start->trigger();
        EXPECT_TRUE(P->IsUrlSeen("http://example.com/a/page.htm", false));
        EXPECT_FALSE(P->IsUrlSeen("http://example.com/index.htm", false)) << "a file not selected";
        EXPECT_EQ(P->LastStart, 0) << "the project's own run was not started";

        // "MapMode" 1: the disk.
        S.Settings().SetInt(TSetting::MapMode, 1);
        // The mode changed while the map page was up, so the test leaves the page and comes back
        // before it expects the folder.
        Pages->setCurrentIndex(0);
        Pages->setCurrentWidget(Map);
        EXPECT_FALSE(Map->ShowsMap());
        EXPECT_EQ(Map->Folder(), Root);
        S.Settings().SetInt(TSetting::MapMode, 0);
    }
    ResetEngineGlobals();
}

}  // namespace
