// The window's completion actions with a site map: "autositemap=" opens the site-map window
// preset from the option, without a loop of its own; the chain waits in its own state and
// goes on once the window has written the maps and closed.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "foundation/file_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "support/test_support.h"
#include "ui/dialogs/make_site_map.h"
#include "ui/main/main_form.h"
#include "ui/monitor/completion.h"
#include "ui/monitor/completion_window.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

TEST(CompletionSiteMap, ThePresetWindowWritesTheMapsAndTheChainGoesOnWhenItCloses) {
    ResetEngineGlobals();
    twtest::TempDir Dir;
    {
        TMainForm Form(std::vector<std::string>{});
        ASSERT_TRUE(Form.FormCreate());
        Form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
        auto* Completion = Form.findChild<TCompletionWindow*>();
        ASSERT_NE(Completion, nullptr);
        TDContainer* Folder = Form.Shell().AddFolder(nullptr, "Mapped");
        auto* P = dynamic_cast<TDClass*>(Form.Shell().NewProject(Folder, nullptr, "http://www.a.com/", "Mapped site"));
        ASSERT_NE(P, nullptr);
        const std::string Store = FromSystemPath(Dir.str()) + "\\dl\\";
        fs::create_directories(Dir.path() / "dl" / "www.a.com");
        twtest::WriteFileBytes(Dir.path() / "dl" / "www.a.com" / "index.htm", "<html></html>");
        P->Dir = Store;
        P->AddMapLine(Store + "www.a.com\\index.htm\ttext/html");
        P->SaveUrlMap();
        const fs::path Maps = Dir.path() / "maps";
        P->AdditionalOptions = "autositemap=" + Maps.string() + ";1,3,5";

        Completion->Chain().AfterDownloadActions(P->IID);
        // Back at once: the window is open and the chain waits for it.
        auto* Window = Form.findChild<TdlgMakeSiteMap*>();
        ASSERT_NE(Window, nullptr);
        EXPECT_EQ(Completion->Chain().SiteMapOpen(), P->IID);
        EXPECT_EQ(Window->findChild<QLineEdit*>("edtPath")->text().toStdString(), Maps.string());
        EXPECT_EQ(Window->findChild<QComboBox*>("cbFreq")->currentText(), "Daily");
        EXPECT_EQ(Window->findChild<QComboBox*>("cbPriority")->currentText(), "0.5");
        EXPECT_TRUE(Window->findChild<QCheckBox*>("cbRecentFiles")->isChecked());
        ASSERT_TRUE(twtest::PumpUntil([&] { return Completion->Chain().SiteMapOpen() == 0; }, 30000));
        const std::string Map = twtest::ReadFileBytes(Maps / "SiteMap1.xml");
        EXPECT_NE(Map.find("<loc>http://www.a.com/index.htm</loc>\r\n  <changefreq>daily</changefreq>"),
                  std::string::npos) << Map;
        // The window is gone once closed.
        ASSERT_TRUE(twtest::PumpUntil([&] { return Form.findChild<TdlgMakeSiteMap*>() == nullptr; }));
        P->CloseUrlMap();
        DeleteFile(P->UrlMapFileName());
        Form.Shell().SelectObject(Form.Shell().Tree().NodeAt(0));
    }
    ResetEngineGlobals();
}

}  // namespace
