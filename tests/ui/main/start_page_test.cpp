// The start page in the real window: each tab shows its tiles; a task tile opens the notebook in
// the page and its project joins the tree; a template tile goes straight to the last page; the
// template tiles are rebuilt only after the templates changed; the recent tiles show the latest
// ten finished and the first ten running projects and a double click selects one; the
// Information tab shows the statistics, the file-type chart and the screenshot (a file that is
// not a picture shows none); the Help tiles run the window's commands; the Project Wizard
// command and "ShowWizard" at start open the Tasks tab. Screenshots of each tab go to
// /tmp/shots/startpage/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QStringListModel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/translation.h"
#include "foundation/web_util.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/templates_list.h"
#include "ui/main/main_form.h"
#include "ui/main/new_project_notebook.h"
#include "ui/main/project_tree_commands.h"
#include "ui/main/start_page.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/scheduler.h"
#include "ui/shell/settings_table.h"

using namespace tw;

namespace {

struct StartPageTest : ::testing::Test {
    std::unique_ptr<TMainForm> Form;
    TdlgDXImages* Page = nullptr;

    void SetUp() override {
        ResetEngineGlobals();
        Form = std::make_unique<TMainForm>(std::vector<std::string>{});
        ASSERT_TRUE(Form->FormCreate());
        Form->resize(1100, 760);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        Page = Form->StartPage();
        ASSERT_NE(Page, nullptr);
        // Earlier windows of this process may have left a project selected: the cases start on
        // the first folder.
        Form->Shell().SelectObject(Form->Shell().Tree().NodeAt(0));
        QApplication::processEvents();
    }
    void TearDown() override {
        if (Form) {
            Page->CloseUp();
            // The next window of this process starts on the first folder.
            Form->Shell().SelectObject(Form->Shell().Tree().NodeAt(0));
            Form.reset();
        }
        ResetEngineGlobals();
    }
    TTileModel& Tiles(const char* Group) {
        TTileView* V = Page->Group(Group);
        EXPECT_NE(V, nullptr) << Group;
        return *static_cast<TTileModel*>(V->model());
    }
    QStringList Names(const char* Group) {
        QStringList Out;
        TTileView* V = Page->Group(Group);
        for (const TTile& T : Tiles(Group).Tiles())
            if (!V->isRowHidden(Tiles(Group).RowOf(T.Name))) Out << T.Name;
        return Out;
    }
    QStringList Captions(const char* Group) {
        QStringList Out;
        for (const TTile& T : Tiles(Group).Tiles()) Out << T.Caption;
        return Out;
    }
    void Shot(const char* Name) {
        QDir().mkpath("/tmp/shots/startpage");
        QTest::qWait(100);
        Form->grab().save(QString("/tmp/shots/startpage/%1.png").arg(Name));
    }
    TDClass* AddProject(TDContainer* Folder, const char* Caption) {
        return dynamic_cast<TDClass*>(Form->Shell().NewProject(Folder, nullptr, "http://127.0.0.1:1/", Caption));
    }
};

TEST_F(StartPageTest, EachTabShowsItsTiles) {
    auto* Central = Form->findChild<QStackedWidget*>("stkCentral");
    ASSERT_NE(Central, nullptr);
    EXPECT_NE(Central->currentWidget(), Page);
    // A folder is selected: no Information tab.
    Page->Popup(TStartTab::Tasks);
    EXPECT_EQ(Central->currentWidget(), Page);
    QApplication::processEvents();
    EXPECT_EQ(Names("lvWebsite"), QStringList({"tciRegular", "tciSocial", "tciWebArchive", "tciInstagram", "tciFBPhotos"}));
    EXPECT_EQ(Names("lvConvert"), QStringList({"tciCHM", "tciEXE", "tciMHT", "tciMAFF"}));
    EXPECT_EQ(Names("lvSearch"), QStringList({"tciSearchSite", "tciSearchEMail"})) << "Changed files stays hidden";
    EXPECT_EQ(Tiles("lvSearch").TileAt(0)->Detail, "Download Website and save pages that contain certain words");
    // One tile per template, in list order, with the built-ins' own pictures and colour.
    TTemplatesList& List = ProjectTemplates();
    ASSERT_EQ(Tiles("lvTemplates").rowCount(), List.GetCount());
    for (int I = 0; I < List.GetCount(); ++I) {
        EXPECT_EQ(Tiles("lvTemplates").TileAt(I)->Caption.toStdString(), List.GetTemplate(I)->Caption);
        EXPECT_EQ(Tiles("lvTemplates").TileAt(I)->Color.rgb() & 0xFFFFFF, TemplateTileLook(List.GetTemplate(I)->IID).Color);
    }
    EXPECT_FALSE(List.TemplatesChanged);
    EXPECT_TRUE(Page->Group("lvWebsite")->hasFocus());
    Shot("tasks");
    EXPECT_FALSE(Form->findChild<QAbstractButton*>("tbSummary")->isEnabled());
    Page->SetTab(TStartTab::Information);
    EXPECT_EQ(Page->CurrentTab(), TStartTab::Tasks) << "no project, no Information";

    // The Help tiles are the window's help commands that exist, with their captions.
    Page->SetTab(TStartTab::Help);
    const QStringList Help = Names("lvHelp");
    for (const char* Name : {"btnRelease", "btnProblem", "btnWebsite", "btnNewVersion"})
        EXPECT_TRUE(Help.contains(Name)) << Name;
    EXPECT_EQ(Tiles("lvHelp").TileAt(Tiles("lvHelp").RowOf("btnWebsite"))->Url.left(8), "https://");
    EXPECT_TRUE(Captions("lvHelp").contains("Release Notes")) << Captions("lvHelp").join('|').toStdString();
    EXPECT_TRUE(Form->findChild<QLabel*>("VerLabel")->text().startsWith("Tarnwell "));
    Shot("help");

    Page->SetTab(TStartTab::Recent);
    Shot("recent");
    // Escape closes the page.
    QTest::keyClick(Page->Group("lvFinished"), Qt::Key_Escape);
    EXPECT_FALSE(Page->Shown());
    EXPECT_NE(Central->currentWidget(), Page);
}

TEST_F(StartPageTest, TaskTileOpensTheNotebookAndItsProjectJoinsTheSelectedFolder) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Tiles");
    S.SelectObject(Folder);
    Page->Popup(TStartTab::Tasks);
    TTileView* Search = Page->Group("lvSearch");
    // By keys: the first search tile, Enter.
    Search->setFocus();
    Search->setCurrentIndex(Search->model()->index(0, 0));
    QTest::keyClick(Search, Qt::Key_Return);
    TNewProjectNotebook* N = Page->Notebook();
    ASSERT_NE(N, nullptr);
    EXPECT_TRUE(N->isVisible());
    EXPECT_EQ(N->Answers().Task, TWizardTask::SearchWords);
    // Escape leaves the notebook for the tiles, with nothing made.
    QTest::keyClick(N->findChild<QLineEdit*>("edtURL"), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(Page->Notebook(), nullptr);
    EXPECT_TRUE(Page->Shown());
    EXPECT_EQ(Folder->ChildCount(), 0);

    // So does the mouse's back button.
    Page->TileClicked("lvConvert", 0);
    ASSERT_NE(Page->Notebook(), nullptr);
    QTest::mouseClick(Page, Qt::BackButton);
    QApplication::processEvents();
    EXPECT_EQ(Page->Notebook(), nullptr);

    Page->TileClicked("lvSearch", 0);
    N = Page->Notebook();
    ASSERT_NE(N, nullptr);
    N->findChild<QLineEdit*>("edtURL")->setText("http://127.0.0.1:1/words/");
    N->findChild<QLineEdit*>("edtName")->setText("Searched");
    std::vector<TWizardPage> Walk;
    while (N->Page() != TWizardPage::Finish) {
        if (N->Page() == TWizardPage::Search) N->findChild<QLineEdit*>("edtCFKeywords5")->setText("needle");
        N->Next();
        Walk.push_back(N->Page());
    }
    EXPECT_EQ(std::count(Walk.begin(), Walk.end(), TWizardPage::Search), 1);
    EXPECT_EQ(std::count(Walk.begin(), Walk.end(), TWizardPage::Export), 0);
    N->findChild<QAbstractButton*>("rbDLater")->setChecked(true);
    N->Next();
    QApplication::processEvents();
    EXPECT_FALSE(Page->Shown()) << "making the project hides the page";
    ASSERT_EQ(Folder->ChildCount(), 1);
    auto* Made = dynamic_cast<TDClass*>(S.SelectedObject());
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Made->ParentFolder, Folder);
    EXPECT_EQ(Made->Caption, "Searched");
    EXPECT_EQ(Made->CFKeywords, "needle");
    // Opening again shows the tiles, not the old notebook.
    Page->Popup(TStartTab::Tasks);
    EXPECT_EQ(Page->Notebook(), nullptr);
}

TEST_F(StartPageTest, TemplateTileGoesToTheLastPageAndTilesFollowTheTemplates) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "From template");
    S.SelectObject(Folder);
    TTemplatesList& List = ProjectTemplates();
    Page->Popup(TStartTab::Tasks);
    QApplication::processEvents();
    int Row = -1;
    for (int I = 0; I < List.GetCount(); ++I)
        if (List.GetTemplate(I)->IID == 7001) Row = I;
    ASSERT_GE(Row, 0);
    EXPECT_EQ(Tiles("lvTemplates").TileAt(Row)->Picture.isNull(), false);
    Page->TileClicked("lvTemplates", Row);
    TNewProjectNotebook* N = Page->Notebook();
    ASSERT_NE(N, nullptr);
    N->findChild<QLineEdit*>("edtURL")->setText("http://127.0.0.1:1/one/");
    N->Next();
    EXPECT_EQ(N->Page(), TWizardPage::Finish);
    N->findChild<QAbstractButton*>("rbDLater")->setChecked(true);
    N->Next();
    QApplication::processEvents();
    auto* Made = dynamic_cast<TDClass*>(S.SelectedObject());
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Made->ParentFolder, Folder);
    EXPECT_EQ(Made->Lev, 0) << "the template's level";

    // A renamed template shows only once the templates say they changed.
    const std::string Old = List.GetTemplate(0)->Caption;
    List.GetTemplate(0)->Caption = "Renamed template";
    Page->Popup(TStartTab::Tasks);
    QApplication::processEvents();
    EXPECT_EQ(Tiles("lvTemplates").TileAt(0)->Caption.toStdString(), Old);
    Page->CloseUp();
    List.TemplatesChanged = true;
    Page->Popup(TStartTab::Tasks);
    QApplication::processEvents();
    EXPECT_EQ(Tiles("lvTemplates").TileAt(0)->Caption, "Renamed template");
    EXPECT_FALSE(List.TemplatesChanged);
    List.GetTemplate(0)->Caption = Old;

    // A template removed after the tiles were built: its tile makes no notebook.
    auto Extra = List.NewUserTemplate("Short-lived");
    const TDClass* Added = List.AddUserTemplate(std::move(Extra), TemplateNames());
    List.TemplatesChanged = true;
    Page->CloseUp();
    Page->Popup(TStartTab::Tasks);
    QApplication::processEvents();
    const int Last = Tiles("lvTemplates").rowCount() - 1;
    ASSERT_EQ(Tiles("lvTemplates").TileAt(Last)->Template, Added);
    ASSERT_TRUE(List.Remove(List.IndexOf(Added)));
    Page->TileClicked("lvTemplates", Last);
    EXPECT_EQ(Page->Notebook(), nullptr);
    EXPECT_EQ(Tiles("lvTemplates").rowCount(), List.GetCount());
}

TEST_F(StartPageTest, RecentTilesShowTheLatestFinishedAndTheFirstRunning) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Recent");
    const double Now = LocalDateTimeOf(S.Clock().NowSeconds());
    std::vector<TDClass*> Finished, Running;
    // Twelve finished: ends out of tree order; the 9th to 11th latest share an end. (They end
    // after now, after every project the earlier windows of this process finished.)
    const double Ends[] = {5, 12, 4, 9, 11, 1, 8, 7, 10, 6, 4, 4};
    for (int I = 0; I < 12; ++I) {
        TDClass* P = AddProject(Folder, ("done " + std::to_string(I)).c_str());
        P->LastStart = Now + 1;
        P->LastEnd = Now + 1 + Ends[I];
        Finished.push_back(P);
    }
    // Eleven started since the program started and still running; one interrupted earlier.
    for (int I = 0; I < 11; ++I) {
        TDClass* P = AddProject(Folder, ("running " + std::to_string(I)).c_str());
        P->LastStart = Now + 1;
        P->LastEnd = 1;
        Running.push_back(P);
    }
    TDClass* Interrupted = AddProject(Folder, "interrupted");
    Interrupted->LastStart = 2;
    Interrupted->LastEnd = 1;
    Finished[2]->TorrentProject = "some.torrent";
    Page->Popup(TStartTab::Recent);
    QApplication::processEvents();
    // Ends 12, 11, 10, 9, 8, 7, 6, 5, then the first two of the three with 4 in tree order.
    const QStringList WantDone = {"done 1", "done 4", "done 8", "done 3", "done 6",
                                  "done 7", "done 9", "done 0", "done 2", "done 10"};
    EXPECT_EQ(Captions("lvFinished"), WantDone);
    QStringList WantRunning;
    for (int I = 0; I < 10; ++I) WantRunning << QString("running %1").arg(I);
    EXPECT_EQ(Captions("lvUnfinished"), WantRunning);
    EXPECT_FALSE(Captions("lvFinished").contains("interrupted"));
    EXPECT_FALSE(Captions("lvUnfinished").contains("interrupted"));
    Shot("recent_filled");

    // A double click selects the project in the tree and leaves the page.
    TTileView* View = Page->Group("lvFinished");
    const QRect Second = View->visualRect(View->model()->index(1, 0));
    ASSERT_TRUE(Second.isValid());
    QTest::mouseClick(View->viewport(), Qt::LeftButton, Qt::NoModifier, Second.center());
    EXPECT_TRUE(Page->Shown()) << "a click only marks the tile";
    QTest::mouseDClick(View->viewport(), Qt::LeftButton, Qt::NoModifier, Second.center());
    QApplication::processEvents();
    EXPECT_FALSE(Page->Shown());
    EXPECT_EQ(S.SelectedObject(), Finished[4]);
}

TEST_F(StartPageTest, InformationShowsStatisticsChartAndScreenshot) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Informed");
    TDClass* P = AddProject(Folder, "described");
    // Counts kept from an earlier scan: 12 MB in all, so the chart counts in Mb.
    P->MapStats = "4,12582912,2,10485760,1,2097152,0,0,0,0,0,0,1,0";
    S.SelectObject(P);
    const std::string Dir = AddTrailingSlash(P->GetDownloadDir());
    ASSERT_TRUE(CreateDir(Dir) || DirectoryExistsW(Dir));
    QImage Png(64, 48, QImage::Format_RGB32);
    Png.fill(Qt::darkCyan);
    ASSERT_TRUE(Png.save(QString::fromStdString(ToSystemPath(Dir + std::to_string(P->IID) + ".png")), "PNG"));

    Page->Popup(TStartTab::Information);
    EXPECT_EQ(Page->CurrentTab(), TStartTab::Information);
    EXPECT_TRUE(Form->findChild<QLabel*>("reSummary")->text().contains("<a "));
    EXPECT_GT(Page->StatisticsRows().rowCount(), 3);
    EXPECT_TRUE(Page->StatisticsRows().stringList().join('\n').contains("described"));
    QTRY_VERIFY(Page->Chart().isVisible());
    ASSERT_EQ(Page->Chart().Bars().size(), 6u);
    EXPECT_EQ(Page->Chart().Bars()[4].Caption, "Images");
    EXPECT_EQ(Page->Chart().Bars()[4].Text, "1  2.0 Mb  16%");
    EXPECT_EQ(Page->Chart().Bars()[5].Text, "2  10.0 Mb  83%");
    auto* Picture = Form->findChild<QLabel*>("imgScreenshot");
    QTRY_VERIFY(!Picture->pixmap().isNull());
    EXPECT_FALSE(Form->findChild<QLabel*>("lblNoPreview")->isVisible());
    // A click on the picture browses the project offline (the command is only counted here).
    auto* Browse = Form->findChild<QAction*>("miTBrowse");
    ASSERT_NE(Browse, nullptr);
    Browse->disconnect();
    int Browsed = 0;
    QObject::connect(Browse, &QAction::triggered, Page, [&] { ++Browsed; });
    Shot("information");
    QTest::mouseClick(Picture, Qt::LeftButton);
    EXPECT_EQ(Browsed, 1);
    EXPECT_FALSE(Page->Shown());
    Page->Popup(TStartTab::Information);
    QTRY_VERIFY(!Picture->pixmap().isNull());
    EXPECT_TRUE(Names("lvInformation").contains("btnProperties"));
    Page->CloseUp();

    // A file of that name that is not a picture: no picture, the note stays.
    ASSERT_TRUE(SaveStrToFile(Dir + std::to_string(P->IID) + ".png", std::string(5000, 'x')));
    Page->Popup(TStartTab::Information);
    QTest::qWait(300);
    EXPECT_TRUE(Picture->pixmap().isNull());
    EXPECT_TRUE(Form->findChild<QLabel*>("lblNoPreview")->isVisible());
}

// The Information and Help tabs scroll inside the window: with the chart shown the window still
// fits a 768-pixel screen (it grew to about 930 pixels), and the chart keeps the height it asks
// for.
TEST_F(StartPageTest, InformationScrollsInsteadOfGrowingTheWindow) {
    TProgramShell& S = Form->Shell();
    TDContainer* Folder = S.AddFolder(nullptr, "Tall");
    TDClass* P = AddProject(Folder, "measured");
    P->MapStats = "4,12582912,2,10485760,1,2097152,0,0,0,0,0,0,1,0";
    S.SelectObject(P);
    Form->resize(1000, 600);
    QApplication::processEvents();
    const int Before = Form->height();
    Page->Popup(TStartTab::Information);
    QTRY_VERIFY(Page->Chart().isVisible());
    QTest::qWait(100);
    EXPECT_EQ(Form->height(), Before);
    EXPECT_LE(Form->minimumSizeHint().height(), 600) << "a 768-pixel screen has room for the window";
    EXPECT_GE(Page->Chart().height(), Page->Chart().sizeHint().height());
    Page->CloseUp();
}

TEST_F(StartPageTest, PreviewAsksForAScreenshotAndShowsItWhenDone) {
    TProgramShell& S = Form->Shell();
    TDClass* P = AddProject(S.AddFolder(nullptr, "Previewed"), "no picture yet");
    S.SelectObject(P);
    const std::string Dir = AddTrailingSlash(P->GetDownloadDir());
    ASSERT_TRUE(CreateDir(Dir) || DirectoryExistsW(Dir));
    std::vector<std::int32_t> Asked;
    Page->TakeScreenshot = [&](TDClass& Project) { Asked.push_back(Project.IID); };
    Page->Popup(TStartTab::Information);
    auto* NoPreview = Form->findChild<QLabel*>("lblNoPreview");
    auto* Click = Form->findChild<QPushButton*>("lblClickPreview");
    auto* Generating = Form->findChild<QLabel*>("lblGenerating");
    auto* Picture = Form->findChild<QLabel*>("imgScreenshot");
    ASSERT_TRUE(NoPreview && Click && Generating && Picture);
    QTRY_VERIFY(NoPreview->isVisible());
    EXPECT_TRUE(Click->isVisible());
    EXPECT_FALSE(Generating->isVisible());
    Shot("preview-offered");

    // The keyboard reaches the offer as the mouse does.
    Click->setFocus();
    QTest::keyClick(Click, Qt::Key_Space);
    EXPECT_EQ(Asked, std::vector<std::int32_t>{P->IID});
    EXPECT_FALSE(Click->isVisible());
    EXPECT_TRUE(Generating->isVisible());
    // A job that stored nothing offers it again.
    Page->ScreenshotDone(P->IID, false);
    EXPECT_FALSE(Generating->isVisible());
    EXPECT_TRUE(Click->isVisible());
    // A job that ends before the request returns leaves the offer, not a note that waits.
    Page->TakeScreenshot = [&](TDClass& Project) {
        Asked.push_back(Project.IID);
        Page->ScreenshotDone(Project.IID, false);
    };
    QTest::mouseClick(Click, Qt::LeftButton);
    EXPECT_EQ(Asked.size(), 2u);
    EXPECT_FALSE(Generating->isVisible());
    EXPECT_TRUE(Click->isVisible());
    Page->TakeScreenshot = [&](TDClass& Project) { Asked.push_back(Project.IID); };
    // A click on the note asks again; the job's picture then shows.
    QTest::mouseClick(NoPreview, Qt::LeftButton);
    EXPECT_EQ(Asked.size(), 3u);
    QImage Png(64, 48, QImage::Format_RGB32);
    Png.fill(Qt::darkMagenta);
    ASSERT_TRUE(Png.save(QString::fromStdString(ToSystemPath(Dir + std::to_string(P->IID) + ".png")), "PNG"));
    Page->ScreenshotDone(P->IID + 1000, true);  // another project's: nothing here
    QTest::qWait(200);
    EXPECT_TRUE(Picture->pixmap().isNull());
    Page->ScreenshotDone(P->IID, true);
    QTRY_VERIFY(!Picture->pixmap().isNull());
    EXPECT_FALSE(NoPreview->isVisible());
    EXPECT_FALSE(Click->isVisible());
    EXPECT_FALSE(Generating->isVisible());
    Shot("preview");
}

TEST_F(StartPageTest, LanguageFileGivesThePagesOwnTexts) {
    LoadLanguageText("[Intl File 4.0]\r\nTest\r\n[dlgDXImages]\r\n"
                     "lblVCopyright.Caption=Copyright Brevlin, translated\r\n"
                     "VerLabel.Caption=never shown\r\nlbllvWebsite.Caption=Sites\r\n");
    Page->LanguageLoaded();
    Page->Popup(TStartTab::Help);
    EXPECT_EQ(Form->findChild<QLabel*>("lblVCopyright")->text(), "Copyright Brevlin, translated");
    EXPECT_EQ(Form->findChild<QLabel*>("lbllvWebsite")->text(), "Sites");
    EXPECT_TRUE(Form->findChild<QLabel*>("VerLabel")->text().startsWith("Tarnwell ")) << "never translated";
    LanguageState().Lines.Clear();
}

TEST_F(StartPageTest, CommandTilesRunTheWindowsCommands) {
    Page->Popup(TStartTab::Help);
    auto* Release = Form->findChild<QAction*>("tbHRelease");
    ASSERT_NE(Release, nullptr);
    int Ran = 0;
    QObject::connect(Release, &QAction::triggered, Page, [&] { ++Ran; });
    const int Row = Tiles("lvHelp").RowOf("btnRelease");
    ASSERT_GE(Row, 0);
    TTileView* View = Page->Group("lvHelp");
    View->setFocus();
    View->setCurrentIndex(View->model()->index(Row, 0));
    QTest::keyClick(View, Qt::Key_Space);
    EXPECT_EQ(Ran, 1);
    const QRect At = View->visualRect(View->model()->index(Row, 0));
    QTest::mouseClick(View->viewport(), Qt::LeftButton, Qt::NoModifier, At.center());
    EXPECT_EQ(Ran, 2);
    EXPECT_TRUE(Page->Shown());
}

TEST_F(StartPageTest, WizardCommandShowsTheTasksUnlessTheRibbonIsHidden) {
    TProjectTreeCommands& C = *Form->TreeCommands();
    int Dialogs = 0;
    C.RunToolDialog = [&](QDialog& D) {
        ++Dialogs;
        D.reject();
    };
    C.RunOpenCommand(TOpenCommand::Wizard);
    EXPECT_TRUE(Page->Shown());
    EXPECT_EQ(Page->CurrentTab(), TStartTab::Tasks);
    EXPECT_EQ(Dialogs, 0);
    Page->CloseUp();
    Form->Shell().Settings().SetBool(TSetting::RibbonInvisible, true);
    C.RunOpenCommand(TOpenCommand::Wizard);
    EXPECT_FALSE(Page->Shown());
    EXPECT_EQ(Dialogs, 1);
    Form->Shell().Settings().SetBool(TSetting::RibbonInvisible, false);
}

}  // namespace

// "ShowWizard" at start: the window opens with the start page's tasks.
TEST(StartPage, ShowWizardAtStartOpensTheTasks) {
    ResetEngineGlobals();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        Form.Shell().Settings().SetBool(TSetting::ShowWizard, true);
        Form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
        QTRY_VERIFY(Form.StartPage()->Shown());
        EXPECT_EQ(Form.StartPage()->CurrentTab(), TStartTab::Tasks);
        Form.StartPage()->CloseUp();
        Form.Shell().Settings().SetBool(TSetting::ShowWizard, false);
    }
    ResetEngineGlobals();
}
