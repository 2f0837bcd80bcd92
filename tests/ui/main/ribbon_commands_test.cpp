// The ribbon: each button and caption button opens the dialog page that carries its name, the
// file-type buttons change the selected project's groups (and only the one clicked), and without
// a project nothing changes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <string>
#include <vector>

#include "store/project.h"
#include "ui/dialogs/options_dialog.h"
#include "ui/dialogs/project_props.h"
#include "ui/main/ribbon_commands.h"
#include "ui/main/ribbon_settings.h"

using namespace tw;

namespace {

TEST(Ribbon, GroupNumbersAndPages) {
    const struct {
        int Group;
        int ProjectGroup;
        int Page;
    } Cases[] = {
        {0, ftText, kPropText},        {1, ftImages, kPropImages},     {2, ftVideo, kPropVideos},
        {3, ftAudio, kPropAudios},     {4, ftArchive, kPropArchives},  {5, ftUDef, kPropUserDefined},
        {6, ftOther, kPropOther},      {7, ftDocs, kPropArchives},     {-1, -1, 0},
        {8, -1, 0},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(ProjectGroupOfRibbonGroup(C.Group), C.ProjectGroup) << C.Group;
        EXPECT_EQ(CustomizePageOfRibbonGroup(C.Group), C.Page) << C.Group;
    }
    const struct {
        const char* Tab;
        const char* Topic;
    } Topics[] = {{"Home", "miFile"},         {"Properties", "miProperties"}, {"Download", "miDownload"},
                  {"Tools", "miTools"},       {"Internet", "miInternet"},     {"View", "miView"},
                  {"Advanced", "miAdvanced"}, {"Other", "miHelp"},            {"", "miHelp"}};
    for (const auto& T : Topics) EXPECT_EQ(RibbonHelpTopic(T.Tab), T.Topic) << T.Tab;
}

TEST(Ribbon, ClassicBarSizes) {
    const struct {
        int FontHeight, CaptionWidth, Width;
    } Cases[] = {
        {11, 30, 60},   // a short caption still gets the least width
        {11, 59, 60},   {11, 60, 70},  // from the least width on, the caption plus 10
        {-13, 10, 70},  // the font's height counts without its sign
        {0, 0, 10},
    };
    for (const auto& C : Cases) EXPECT_EQ(TextLabelWidth(C.FontHeight, C.CaptionWidth), C.Width) << C.FontHeight << " " << C.CaptionWidth;
    EXPECT_EQ(LargeImageSize(true), 24);
    EXPECT_EQ(LargeImageSize(false), 16);
}

class RibbonTest : public ::testing::Test {
protected:
    void SetUp() override {
        Project.FT[ftDocs].Skip = false;
        R.SelectedProject = [this] { return Selected; };
        R.OpenProperties = [this](TDClass& P, int Page) {
            EXPECT_EQ(&P, &Project);
            Properties.push_back(Page);
        };
        R.ShowOptions = [this](int Page) { Options.push_back(Page); };
        R.OptionsCommand = [this] { ++OptionsCommands; };
        R.ProjectChanged = [this](TDClass&) { ++Changes; };
        R.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&R));
    }
    QToolButton* Button(const char* Name) {
        auto* B = R.findChild<QToolButton*>(Name);
        EXPECT_NE(B, nullptr) << Name;
        return B;
    }
    // Clicks a button, showing its tab first.
    void Click(const char* Name) {
        QToolButton* B = Button(Name);
        if (!B) return;
        for (int I = 0; I < R.count(); ++I)
            if (R.widget(I)->isAncestorOf(B)) R.setCurrentIndex(I);
        QTest::mouseClick(B, Qt::LeftButton, {}, QPoint(4, B->height() / 2));
    }
    TDClass Project;
    TDClass* Selected = &Project;
    TRibbon R;
    std::vector<int> Properties, Options;
    int OptionsCommands = 0;
    int Changes = 0;
};

// Every page button and caption button opens the page of the dialog whose name it carries: the
// Options dialog's page by its notebook page, the Properties dialog's by its tree text.
TEST_F(RibbonTest, EachButtonOpensThePageItNames) {
    const struct {
        const char* Button;
        const char* Page;  // notebook page (Options) or tree text (Properties)
    } OptionsCases[] = {
        {"tbISSpeedCust", "Speed"},
        {"tbIPProxy", "Proxy"},
        {"tbISDialup", "Dialup"},
        {"tbAFiles", "Download"},  // the download folder's page
        {"tbAIntegration", "Integration"},
        {"tbAConfirm", "Confirmations"},
        {"tbACompletion", "Completion"},
        {"tbAVersions", "NewVersion"},
        {"tbAMap", "Map"},
        {"tbAAppearance", "Appearance"},
        {"tbAdministration", "Admin"},
        {"dxbManagerBar9CaptionButtons0", "Tools"},  // the external browsers
        {"dxbManagerBar27CaptionButtons0", "Speed"},
        {"dxbManagerBar23CaptionButtons0", "Proxy"},
        {"dxbManagerBar28CaptionButtons0", "Dialup"},
        {"dxbManagerBar29CaptionButtons0", "Events"},  // exit and shut down
        {"dxbManagerBar22CaptionButtons0", "Download"},
        {"dxbManagerBar33CaptionButtons0", "Integration"},
        {"dxbManagerBar34CaptionButtons0", "Confirmations"},
        {"dxbManagerBar35CaptionButtons0", "Completion"},
        {"dxbManagerBar36CaptionButtons0", "NewVersion"},
        {"dxbManagerBar37CaptionButtons0", "Map"},
        {"dxbManagerBar38CaptionButtons0", "Appearance"},
        {"dxbManagerBar50CaptionButtons0", "Admin"},
    };
    for (const auto& C : OptionsCases) {
        Options.clear();
        Click(C.Button);
        ASSERT_EQ(Options.size(), 1u) << C.Button;
        ASSERT_TRUE(Options[0] >= 0 && Options[0] < kPageCount) << C.Button;
        EXPECT_STREQ(kOptionsPages[Options[0]].Notebook, C.Page) << C.Button;
    }
    const struct {
        const char* Button;
        const char* Page;
    } PropertiesCases[] = {
        {"tbPUFURLExclusions", "URL Exclusions"},
        {"tbPUFProtocol", "Protocols"},
        {"tbPUFServer", "Servers"},
        {"tbPUFDir", "Directories"},
        {"tbPUFFile", "Filenames"},
        {"tbPAContent", "Content Filters"},
        {"tbPALimits", "Limits"},
        {"tbPAParsing", "Parsing"},
        {"tbPASchedule", "Scheduling"},
        {"tbPAPassword", "Passwords"},
        {"tbPACopies", "File Copies"},
        {"tbPPreviousDownloads", "Download Directory"},  // where the dated copies are set
        {"dxbPFileFiltersCaptionButtons0", "Text"},
        {"dxbManagerBar24CaptionButtons0", "URL Exclusions"},
        {"dxbPAdvancedCaptionButtons0", "Limits"},
        {"dxbManagerBar53CaptionButtons0", "Address"},
        {"dxbManagerBar70CaptionButtons0", "Download Directory"},
    };
    for (const auto& C : PropertiesCases) {
        Properties.clear();
        Click(C.Button);
        ASSERT_EQ(Properties.size(), 1u) << C.Button;
        ASSERT_TRUE(Properties[0] >= 0 && Properties[0] < kPropPageCount) << C.Button;
        EXPECT_STREQ(kPropPages[Properties[0]].TreeText, C.Page) << C.Button;
    }
    Click("dxbManagerBar18CaptionButtons0");
    EXPECT_EQ(OptionsCommands, 1);

    // Without a selected project the Properties buttons open nothing.
    Selected = nullptr;
    Properties.clear();
    Click("dxbPAdvancedCaptionButtons0");
    Click("tbPALimits");
    EXPECT_TRUE(Properties.empty());
}

// A file-type button flips its own group and shows the new state; its menu changes the origin
// of that group only, and shows the stored one checked.
TEST_F(RibbonTest, FileTypeButtonsChangeTheirGroupOnly) {
    R.UpdateFileFilterButtons();
    QToolButton* Docs = Button("tbPFFDocs");
    ASSERT_NE(Docs, nullptr);
    EXPECT_TRUE(Docs->isChecked());
    const auto Before = Project.FT;
    Click("tbPFFDocs");
    EXPECT_TRUE(Project.FT[ftDocs].Skip);
    EXPECT_FALSE(Docs->isChecked());
    for (int G = 0; G < kFTGroupCount; ++G)
        if (G != ftDocs) EXPECT_EQ(Project.FT[G], Before[G]) << G;
    Click("tbPFFDocs");
    EXPECT_FALSE(Project.FT[ftDocs].Skip);
    EXPECT_TRUE(Docs->isChecked());
    EXPECT_EQ(Changes, 2);

    // The Documents menu: "Load from any site".
    auto* Menu = Docs->menu();
    ASSERT_NE(Menu, nullptr);
    QTimer::singleShot(0, Menu, [Menu] {
        auto* Any = Menu->findChild<QAction*>("tbPFFLAny");
        ASSERT_NE(Any, nullptr);
        Any->trigger();
        Menu->close();
    });
    Docs->setFocus();
    QTest::keyClick(Docs, Qt::Key_Down);  // opens the menu from the keyboard
    EXPECT_EQ(R.LastFileFilterMenu(), 7);
    EXPECT_EQ(Project.FT[ftDocs].Location, 3);
    for (int G = 0; G < kFTGroupCount; ++G)
        if (G != ftDocs) EXPECT_EQ(Project.FT[G].Location, Before[G].Location) << G;
    // Shown checked when the menu opens again.
    bool Checked = false;
    QTimer::singleShot(0, Menu, [&] {
        Checked = Menu->findChild<QAction*>("tbPFFLAny")->isChecked();
        Menu->close();
    });
    Docs->showMenu();
    EXPECT_TRUE(Checked);

    // "Customize File Filters..." of the Video menu opens the Videos page.
    QToolButton* Video = Button("tbPFFVideo");
    QTimer::singleShot(0, Video->menu(), [Menu = Video->menu()] {
        Menu->findChild<QAction*>("tbPFFCustomize")->trigger();
        Menu->close();
    });
    Video->showMenu();
    ASSERT_EQ(Properties.size(), 1u);
    EXPECT_EQ(Properties[0], kPropVideos);

    // Link translation.
    QToolButton* Links = Button("tbPALinks");
    Links->menu()->findChild<QAction*>("tbPALNo")->trigger();
    EXPECT_EQ(Project.LTMethod, 2);

    // Without a project: the buttons are off and change nothing.
    Selected = nullptr;
    R.UpdateFileFilterButtons();
    EXPECT_FALSE(Docs->isEnabled());
    R.FlipFileGroup(7);
    R.SetFileGroupOrigin(7, 1);
    EXPECT_FALSE(Project.FT[ftDocs].Skip);
    EXPECT_EQ(Project.FT[ftDocs].Location, 3);
}

// The help button opens the topic of the tab shown.
TEST_F(RibbonTest, HelpButtonOpensTheTopicOfTheTabShown) {
    std::vector<std::string> Topics;
    R.ShowHelpTopic = [&](const std::string& Topic) { Topics.push_back(Topic); };
    for (const TRibbonTab& T : kRibbonTabs) {
        R.setCurrentWidget(R.findChild<QWidget*>(T.Name));
        Button("RibbonHelpButton")->click();
    }
    EXPECT_EQ(Topics, (std::vector<std::string>{"miFile", "miProperties", "miDownload", "miInternet", "miAdvanced"}));
}

TEST_F(RibbonTest, QuickSettingsAreOnTheDownloadTab) {
    ASSERT_NE(R.QuickSettings(), nullptr);
    for (int I = 0; I < R.count(); ++I)
        if (R.widget(I)->isAncestorOf(R.QuickSettings())) EXPECT_EQ(R.widget(I)->objectName(), "rtDownload");
    for (const TDialogControl& C : kQuickSettingsControls) EXPECT_NE(R.findChild<QWidget*>(C.Name), nullptr) << C.Name;
}

}  // namespace
