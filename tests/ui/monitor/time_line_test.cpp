// The schedule time line (positions, texts, drops and drags of bars), the recent-downloads lists
// and the sequencer page.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QGraphicsView>
#include <QImage>
#include <cmath>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QLocale>
#include <QTabWidget>
#include <QTreeView>
#include <memory>

#include "store/project.h"
#include "ui/main/main_form.h"
#include "ui/monitor/download_monitor.h"
#include "ui/monitor/system_monitor.h"
#include "ui/monitor/time_line.h"
#include "ui/monitor/time_line_data.h"
#include "ui/monitor/time_line_pages.h"
#include "ui/monitor/time_line_sequencer.h"
#include "store/folder.h"
#include "ui/shell/project_tree_fixture.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/sequencer.h"

using namespace tw;

namespace {

// Day and month names in English.
struct EnglishNames : ::testing::Test {
    // Default-constructed with the fixture, before SetUp runs, so it holds the locale that was in
    // force until then.
    QLocale Saved;
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(Saved); }
};

// Makes a project with raw schedule fields. When is 0 for no schedule, 1 for daily and 2 for
// weekly. Day and Month count from 0, so the 3rd of March is Day 2, Month 2. Weekday is a bit set
// starting with Sunday at 0x001, and it counts only together with the flag 0x100: Wednesday is
// 0x108.
std::unique_ptr<TDClass> Scheduled(const std::string& Caption, int When, int Hour, int Minute, int Weekday = 0,
                                   int Day = 0, int Month = 0) {
    auto P = std::make_unique<TDClass>();
    P->Caption = Caption;
    P->When = When;
    P->Hour = Hour;
    P->Minute = Minute;
    P->Weekday = Weekday;
    P->Day = Day;
    P->Month = Month;
    return P;
}

// UTC has no daylight saving, so positions compare equal whatever time zone the tests run in.
QDateTime Utc(int Y, int M, int D, int H, int Min) { return QDateTime(QDate(Y, M, D), QTime(H, Min), Qt::UTC); }

}  // namespace

using TimeLineData = EnglishNames;

// Each kind is laid on a fixed period: daily on 14 August 2009, weekly on the week from Sunday 9
// August, monthly on August 2009 and yearly on 2008. August has 31 days and 2008 is a leap year,
// so the 31st and 29 February both have a place. With several weekday bits the first day wins:
// Monday and Saturday together give Monday the 10th.
TEST_F(TimeLineData, PositionsAndScheduleTexts) {
    struct Case {
        const char* Name;
        TTimeLineKind Kind;
        int Hour, Minute, Weekday, Day, Month;
        QDateTime Want;  // invalid: no position
        const char* Text;
    } Cases[] = {
        {"daily 9:05", TTimeLineKind::Daily, 9, 5, 0, 0, 0, Utc(2009, 8, 14, 9, 5), "9:05"},
        {"weekly Wednesday", TTimeLineKind::Weekly, 7, 30, 0x108, 0, 0, Utc(2009, 8, 12, 7, 30), "Wed, 7:30"},
        {"weekly: the first day bit", TTimeLineKind::Weekly, 0, 0, 0x140 | 0x002, 0, 0, Utc(2009, 8, 10, 0, 0), "Mon, 0:00"},
        {"weekly without the day-bits flag", TTimeLineKind::Weekly, 7, 30, 0x008, 0, 0, QDateTime(), ""},
        {"weekly flag without a day", TTimeLineKind::Weekly, 7, 30, 0x100, 0, 0, QDateTime(), ""},
        {"monthly the 3rd", TTimeLineKind::Monthly, 14, 30, 0, 2, 0, Utc(2009, 8, 3, 14, 30), "3, 14:30"},
        {"monthly the 31st", TTimeLineKind::Monthly, 23, 59, 0, 30, 0, Utc(2009, 8, 31, 23, 59), "31, 23:59"},
        {"yearly 3 March", TTimeLineKind::Yearly, 14, 30, 0, 2, 2, Utc(2008, 3, 3, 14, 30), "Mar, 3, 14:30"},
        {"yearly 29 February", TTimeLineKind::Yearly, 6, 0, 0, 28, 1, Utc(2008, 2, 29, 6, 0), "Feb, 29, 6:00"},
        {"yearly 31 April", TTimeLineKind::Yearly, 6, 0, 0, 30, 3, QDateTime(), ""},
        {"hour 24", TTimeLineKind::Daily, 24, 0, 0, 0, 0, QDateTime(), ""},
        {"negative minute", TTimeLineKind::Daily, 1, -1, 0, 0, 0, QDateTime(), ""},
        {"month 13", TTimeLineKind::Yearly, 1, 0, 0, 0, 12, QDateTime(), ""},
    };
    for (const Case& C : Cases) {
        auto P = Scheduled("p", int(C.Kind), C.Hour, C.Minute, C.Weekday, C.Day, C.Month);
        const auto At = SchedulePosition(C.Kind, *P);
        // An invalid QDateTime in the table stands for "no position", which goes with an empty
        // text.
        EXPECT_EQ(At.has_value(), C.Want.isValid()) << C.Name;
        if (At && C.Want.isValid()) EXPECT_EQ(*At, C.Want) << C.Name;
        EXPECT_EQ(ScheduleText(C.Kind, *P), C.Text) << C.Name;
    }
}

// The reverse direction: a place on the line becomes schedule fields. Wednesday 12 August gives
// 0x100 | 0x008 = 0x108, and the 31st is stored as Day 30.
TEST_F(TimeLineData, PositionsWrittenIntoSchedules) {
    struct Case {
        TTimeLineKind Kind;
        QDateTime At;
        int Hour, Minute, Weekday, Day, Month;
    } Cases[] = {
        {TTimeLineKind::Daily, Utc(2009, 8, 14, 18, 45), 18, 45, -1, -1, -1},
        {TTimeLineKind::Weekly, Utc(2009, 8, 12, 10, 0), 10, 0, 0x108, -1, -1},  // a Wednesday
        {TTimeLineKind::Weekly, Utc(2009, 8, 9, 0, 1), 0, 1, 0x101, -1, -1},     // a Sunday
        {TTimeLineKind::Monthly, Utc(2009, 8, 31, 1, 2), 1, 2, -1, 30, -1},
        {TTimeLineKind::Yearly, Utc(2008, 3, 3, 14, 30), 14, 30, -1, 2, 2},
        {TTimeLineKind::Yearly, Utc(2008, 2, 29, 0, 0), 0, 0, -1, 28, 1},
    };
    for (const Case& C : Cases) {
        // Weekday, Day and Month start at -1, so a field that the kind does not use shows up if it
        // is written.
        auto P = Scheduled("p", 0, 0, 0, -1, -1, -1);
        SetScheduleFromPosition(C.Kind, C.At, *P);
        EXPECT_EQ(P->When, int(C.Kind));
        EXPECT_EQ(P->Hour, C.Hour);
        EXPECT_EQ(P->Minute, C.Minute);
        EXPECT_EQ(P->Weekday, C.Weekday) << C.At.toString().toStdString();
        EXPECT_EQ(P->Day, C.Day) << C.At.toString().toStdString();
        EXPECT_EQ(P->Month, C.Month) << C.At.toString().toStdString();
        // And back: the bar lands where it was dropped.
        EXPECT_EQ(SchedulePosition(C.Kind, *P), C.At);
    }
}

TEST_F(TimeLineData, AnnotationsAndDivisionLabels) {
    EXPECT_EQ(BarAnnotation("Fifteen chars 1", "9:05"), "Fifteen chars 1\r\n9:05");
    // A caption may have 15 characters. One with 16 is cut to its first 12 plus three dots, which
    // makes 15 again.
    EXPECT_EQ(BarAnnotation("Sixteen chars 12", "9:05"), "Sixteen char...\r\n9:05");
    // Without a schedule text the line break is left out too.
    EXPECT_EQ(BarAnnotation("Weekly", ""), "Weekly");
    // On the yearly line a mark in the last days of a month already carries the next month's name:
    // 28 January reads Feb while 25 January still reads Jan, and 31 December wraps round to Jan.
    struct Case {
        TTimeLineKind Kind;
        QDateTime At;
        const char* Want;
    } Cases[] = {
        {TTimeLineKind::Yearly, Utc(2008, 1, 28, 0, 0), "Feb"},
        {TTimeLineKind::Yearly, Utc(2008, 1, 25, 23, 0), "Jan"},
        {TTimeLineKind::Yearly, Utc(2008, 12, 31, 0, 0), "Jan"},
        {TTimeLineKind::Daily, Utc(2009, 8, 14, 14, 0), "14:00"},
        {TTimeLineKind::Weekly, Utc(2009, 8, 9, 0, 0), "Sun"},
        {TTimeLineKind::Monthly, Utc(2009, 8, 3, 0, 0), "03"},
    };
    for (const Case& C : Cases) EXPECT_EQ(DivisionLabel(C.Kind, C.At), C.Want) << C.Want;
}

TEST(RecentDownloads, TheLatestTenFinishedAndTheRunning) {
    std::vector<std::unique_ptr<TDClass>> Owned;
    std::vector<TDClass*> Projects;
    // Captions number the projects from 0 in the order they are added, so the twelfth one is "11".
    // Owned keeps the projects alive while Projects holds the plain pointers that are passed on.
    auto Add = [&](double Start, double End) {
        Owned.push_back(std::make_unique<TDClass>());
        Owned.back()->Caption = std::to_string(Owned.size() - 1);
        Owned.back()->LastStart = Start;
        Owned.back()->LastEnd = End;
        Projects.push_back(Owned.back().get());
    };
    // Eleven finished ones, ends out of order; the first ten met are not the latest ten.
    const double Ends[] = {105, 103, 110, 101, 108, 102, 109, 104, 107, 106, 111};
    for (double E : Ends) Add(100, E);
    // A start later than the end marks a project as running.
    Add(200, 100);  // running, started in this program's run
    Add(50, 40);    // started before the program did (an interrupted run)
    Add(0, 0);      // never ran
    // The second argument is the time the program started. It matters for running projects only:
    // the start at 200 counts and the one at 50 does not, while the finished ones are listed
    // although they all lie before 150.
    const TRecentDownloads R = CollectRecentDownloads(Projects, 150);
    ASSERT_EQ(R.Recent.size(), 10u);
    // Newest first: 111 down to 102. The end at 101 drops out, although 111 was the last one
    // added.
    for (std::size_t I = 0; I < R.Recent.size(); ++I) EXPECT_EQ(R.Recent[I]->LastEnd, 111 - double(I)) << I;
    ASSERT_EQ(R.Running.size(), 1u);
    EXPECT_EQ(R.Running[0]->Caption, "11");
}

namespace {

struct TimeLinePanelTest : EnglishNames {
    // Declared before Panel, so the projects outlive the panel that points to them.
    std::vector<std::unique_ptr<TDClass>> Owned;
    std::vector<TDClass*> Projects;
    TTimeLinePanel Panel;
    int Changes = 0;
    QStringList Hints;

    // Adding a project does not tell the panel. The tests call SetKind or drop the project
    // afterwards, and the bars are built then.
    TDClass* Add(std::unique_ptr<TDClass> P) {
        Owned.push_back(std::move(P));
        Projects.push_back(Owned.back().get());
        return Projects.back();
    }
    void SetUp() override {
        // The base class sets the English locale that the expected texts need; its TearDown is
        // inherited and restores the old one.
        EnglishNames::SetUp();
        // A fixed size and a shown panel give the view a real layout before positions are asked
        // for.
        Panel.resize(800, 300);
        Panel.show();
        // The panel fetches the projects through this callback, so later additions are seen when
        // it next asks.
        Panel.Projects = [this] { return Projects; };
        Panel.OnChanged = [this](TDClass&) { ++Changes; };
        Panel.OnHint = [this](const QString& H) { Hints << H; };
    }
};

}  // namespace

TEST_F(TimeLinePanelTest, BarsOfTheChosenKindInTreeOrder) {
    Add(Scheduled("Nine o'five", 1, 9, 5));
    Add(Scheduled("Weekly without days", 2, 9, 5, 0x008));
    Add(Scheduled("A rather long caption", 1, 18, 0));
    Add(Scheduled("Not scheduled", 0, 9, 5));
    Panel.SetKind(TTimeLineKind::Daily);
    // Only projects whose When equals the chosen kind get a bar, so the weekly and the unscheduled
    // one are missing here.
    ASSERT_EQ(Panel.BarCount(), 2);
    EXPECT_EQ(Panel.BarText(0), "Nine o'five\r\n9:05");
    EXPECT_EQ(Panel.BarText(1), "A rather lon...\r\n18:00");
    // BarX is empty for a bar without a place, so it is checked before it is dereferenced.
    ASSERT_TRUE(Panel.BarX(0));
    EXPECT_EQ(*Panel.BarX(0), Panel.XOf(Utc(2009, 8, 14, 9, 5)));
    EXPECT_LT(*Panel.BarX(0), *Panel.BarX(1));

    Panel.SetKind(TTimeLineKind::Weekly);
    ASSERT_EQ(Panel.BarCount(), 1);  // listed, but without a place
    EXPECT_FALSE(Panel.BarX(0));
    // The weekday bits lack the flag 0x100, so there is no schedule text and the bar shows just
    // the shortened caption.
    EXPECT_EQ(Panel.BarText(0), "Weekly witho...");
}

TEST_F(TimeLinePanelTest, ADropSchedulesAndADragMovesTheSchedule) {
    TDClass* P = Add(Scheduled("Dropped", 0, 0, 0));
    Panel.SetKind(TTimeLineKind::Weekly);
    EXPECT_EQ(Panel.BarCount(), 0);
    // Dropping something that is no project is refused and changes nothing.
    EXPECT_FALSE(Panel.DropProject(nullptr, 100));
    // XOf turns a date into a place on the line, and DropProject turns that place back into a
    // schedule.
    ASSERT_TRUE(Panel.DropProject(P, Panel.XOf(Utc(2009, 8, 12, 12, 0))));  // Wednesday noon
    EXPECT_EQ(P->When, 2);
    EXPECT_EQ(P->Weekday, 0x108);
    ASSERT_EQ(Panel.BarCount(), 1);
    EXPECT_EQ(Panel.BarProject(0), P);
    EXPECT_EQ(Changes, 1);

    // Dragged to Friday: the schedule, the bar's text and the status hint follow.
    Panel.MoveBar(0, Panel.XOf(Utc(2009, 8, 14, 12, 0)));
    // Friday is bit 0x020, joined with the flag 0x100. The old Wednesday bit must be gone.
    EXPECT_EQ(P->Weekday, 0x120);
    // The expected time is built from the project's own fields, because a pixel need not stand for
    // exactly 12:00. The minute is padded to two digits, as in 9:05.
    EXPECT_TRUE(Panel.BarText(0).endsWith("Fri, " + QString::number(P->Hour) + ":" +
                                          QString("%1").arg(P->Minute, 2, 10, QChar('0'))));
    ASSERT_FALSE(Hints.isEmpty());
    EXPECT_TRUE(Hints.back().startsWith("Fri, "));
    // A drag beyond the end stays on the period.
    Panel.MoveBar(0, 100000);
    EXPECT_EQ(P->Weekday, 0x140);  // Saturday, the last day

    int Announced = 0;
    // Set just before the removal, so the count covers that step alone. The comparison adds 1 only
    // if the project handed over is the right one.
    Panel.OnSettingsChanged = [&](TDClass& Changed) { Announced += &Changed == P; };
    Panel.RemoveFromSchedule(*P);
    EXPECT_EQ(P->When, 0);
    EXPECT_EQ(Panel.BarCount(), 0);
    EXPECT_EQ(Announced, 1);  // taking it off its schedule is a change of its settings
}

TEST_F(TimeLinePanelTest, ADoubleClickOpensTheProjectsUnderIt) {
    TDClass* A = Add(Scheduled("A", 1, 6, 0));
    Add(Scheduled("B", 1, 18, 0));
    std::vector<TDClass*> Opened;
    Panel.OnOpen = [&](TDClass& P) { Opened.push_back(&P); };
    Panel.SetKind(TTimeLineKind::Daily);
    Panel.OpenAt(*Panel.BarX(0));
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], A);
    Opened.clear();
    // Forty pixels to the left of the 6:00 bar there is nothing to hit, so the callback must stay
    // silent.
    Panel.OpenAt(*Panel.BarX(0) - 40);  // left of every bar
    EXPECT_TRUE(Opened.empty());
}

namespace {

struct SequencerPanelTest : treetest::ProjectTreeTest {
    // The panel works on this object by reference, so it has to exist before the panel and outlive
    // it.
    TSequencer Seq;
    std::unique_ptr<TSequencerPanel> Panel;
    std::vector<std::int32_t> Stopped;
    // Asked counts the questions and Answer is the reply given to them. No dialog opens, so the
    // tests run without a user.
    int Asked = 0;
    bool Answer = true;
    // The IID that counts as downloading. The tests number their projects from 1, so 0 means none.
    std::int32_t Downloading = 0;

    void SetUp() override {
        ProjectTreeTest::SetUp();
        Panel = std::make_unique<TSequencerPanel>(Seq);
        Panel->IsDownloading = [this](std::int32_t IID) { return IID == Downloading; };
        Panel->StopProject = [this](std::int32_t IID) { Stopped.push_back(IID); };
        Panel->Ask = [this](const QString&) {
            ++Asked;
            return Answer;
        };
    }
    void TearDown() override {
        // The panel goes first, while the tree and the sequencer it was used with still exist.
        Panel.reset();
        ProjectTreeTest::TearDown();
    }
    // Joins the captions in sequence order with a space after each, so an expected text ends in a
    // space too.
    std::string Captions() const {
        std::string S;
        for (const TSequenceEntry& E : Seq.Items) S += E.Caption + " ";
        return S;
    }
    bool Enabled(const char* Name) const { return Panel->Action(Name)->isEnabled(); }
};

}  // namespace

TEST_F(SequencerPanelTest, ThreeSelectedNodesAppendTheirProjectsInTreeOrder) {
    // Names in brackets are the children of the name before them: Sites holds a, the folder Sub
    // with b and c, and d.
    BuildTree("Sites(a Sub(b c) d) Other(e)");
    std::int32_t Id = 1;
    // Projects alone are numbered and folders are passed over, so a to e get 1 to 5 in tree order.
    for (std::size_t I = 0; I < Model->NodeCount(); ++I)
        if (auto* P = dynamic_cast<TDClass*>(Model->NodeAt(std::int64_t(I)))) P->IID = Id++;
    // Selected in another order than the tree's: d, Sub, a.
    Panel->AddNodes({Node("d"), Node("Sub"), Node("a")}, *Model);
    // The folder Sub stands for its projects b and c. The unselected e stays out.
    EXPECT_EQ(Captions(), "a b c d ");
    EXPECT_EQ(Panel->Model().rowCount(), 4);
    // The entry takes over the project's IID along with its caption: b was numbered 2.
    EXPECT_EQ(Seq.Items[1].IID, 2);
}

// Checks which commands are enabled for each selected row, then moves and removes entries. The
// second half is one chain in which each step starts from the order and selection left by the one
// before.
TEST_F(SequencerPanelTest, CommandsFollowTheSelection) {
    for (int I = 1; I <= 3; ++I) Seq.AddProject(I, "p" + std::to_string(I), true);
    Panel->Refresh();
    struct Step {
        int Row;
        bool Up, Down, Remove;
    } Steps[] = {{-1, false, false, false}, {0, false, true, true}, {1, true, true, true}, {2, true, false, true}};
    for (const Step& S : Steps) {
        // Cleared first, so that row -1 really means no selection and nothing carries over from
        // the step before.
        Panel->List()->selectionModel()->clearSelection();
        Panel->SelectRow(S.Row);
        EXPECT_EQ(Enabled("dxbSSeqMoveUp"), S.Up) << S.Row;
        EXPECT_EQ(Enabled("dxbSSeqMoveDown"), S.Down) << S.Row;
        EXPECT_EQ(Enabled("miSRemove"), S.Remove) << S.Row;
        EXPECT_EQ(Enabled("miSSkip"), S.Remove) << S.Row;
    }
    // This one depends on the list having entries, not on a selection.
    EXPECT_TRUE(Enabled("miSRemoveAll"));

    // p3 moves up from row 2 and the selection goes with it, so the calls after this keep moving
    // p3. The second one brings it to the top and the third has no effect.
    Panel->SelectRow(2);
    Panel->MoveSelected(-1);
    EXPECT_EQ(Captions(), "p1 p3 p2 ");
    EXPECT_EQ(Panel->SelectedRow(), 1);
    Panel->MoveSelected(-1);
    Panel->MoveSelected(-1);  // not past the top
    EXPECT_EQ(Captions(), "p3 p1 p2 ");
    EXPECT_EQ(Panel->SelectedRow(), 0);

    // The second number is the row where the entry ends up: p3 goes from row 0 to row 2, and p1
    // and p2 move up.
    Panel->MoveEntry(0, 2);  // a drag inside the list
    EXPECT_EQ(Captions(), "p1 p2 p3 ");
    EXPECT_EQ(Panel->SelectedRow(), 2);

    // Removes p3, which is still selected after the drag.
    Panel->Action("miSRemove")->trigger();
    EXPECT_EQ(Captions(), "p1 p2 ");
    Panel->Action("dxbSeqLoop")->trigger();  // looping off
    EXPECT_FALSE(Seq.Loop);
    // This command is available only while looping is off; switching it on again below disables
    // it.
    EXPECT_TRUE(Enabled("dxbSeqRemove"));
    Panel->Action("dxbSeqLoop")->trigger();
    EXPECT_FALSE(Enabled("dxbSeqRemove"));
    Panel->Action("miSRemoveAll")->trigger();
    EXPECT_EQ(Panel->Model().rowCount(), 0);
    EXPECT_FALSE(Enabled("miSRemoveAll"));
}

TEST_F(SequencerPanelTest, StoppingOrSkippingAsksAboutTheDownloadingHead) {
    std::vector<std::int32_t> Runs;
    Seq.OnRun = [&](TSequencer&, std::int32_t IID) { Runs.push_back(IID); };
    for (int I = 1; I <= 3; ++I) Seq.AddProject(I, "p" + std::to_string(I), true);
    Panel->Refresh();
    // The sequencer starts out suspended, so the first trigger starts it and runs the head. The
    // same action stops it further down.
    Panel->Action("dxbSSeqRun")->trigger();  // start
    EXPECT_FALSE(Seq.Suspended());
    EXPECT_EQ(Runs, std::vector<std::int32_t>{1});
    EXPECT_TRUE(Panel->Action("dxbSSeqRun")->isChecked());

    struct Case {
        const char* Name;
        std::int32_t Downloading;
        bool Answer;
        int Asked;
        std::vector<std::int32_t> Stopped;
    } Cases[] = {
        {"the head is not downloading: no question", 0, true, 0, {}},
        {"No keeps it running", 1, false, 1, {}},
        {"Yes stops it", 1, true, 1, {1}},
    };
    for (const Case& C : Cases) {
        // Skipping changes the list, so each case puts it back with p1 at the head.
        Seq.Items = {{"p1", 1}, {"p2", 2}, {"p3", 3}};
        Downloading = C.Downloading;
        Answer = C.Answer;
        Asked = 0;
        Stopped.clear();
        Panel->Refresh();
        Panel->SelectRow(2);
        Panel->SkipToSelected();
        EXPECT_EQ(Asked, C.Asked) << C.Name;
        EXPECT_EQ(Stopped, C.Stopped) << C.Name;
        // The selection ends on the first row in all three cases, also when the answer was No.
        EXPECT_EQ(Panel->SelectedRow(), 0) << C.Name;
    }
    // Answer is still true from the last case. The head is now p3 and it is downloading, so
    // stopping asks once and then stops IID 3.
    Downloading = 3;
    Seq.Items = {{"p3", 3}, {"p1", 1}};
    Asked = 0;
    Stopped.clear();
    Panel->Action("dxbSSeqRun")->trigger();  // stop
    EXPECT_TRUE(Seq.Suspended());
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(Stopped, std::vector<std::int32_t>{3});
    EXPECT_FALSE(Panel->Action("dxbSSeqRun")->isChecked());
}

TEST_F(SequencerPanelTest, ASequenceFileRoundTripsAndAFailedSaveIsReported) {
    Seq.AddProject(7, "Seven", true);
    Seq.AddProject(8, "Eight", true);
    // The file goes into the home folder that the test environment names.
    const QString Dir = QString::fromUtf8(qgetenv("TARNWELL_HOME"));
    QString Name = Dir + "/list.szq";
    QString Error;
    // Name is captured by reference, so changing it later sends the next save to another place.
    Panel->AskFileName = [&](bool) { return Name; };
    Panel->OnError = [&](const QString& E) { Error = E; };
    Panel->SaveSequence();
    EXPECT_TRUE(Error.isEmpty()) << Error.toStdString();
    // Emptied first, so that the captions found after loading can only come from the file.
    Seq.DeleteAll();
    Panel->LoadSequence();
    EXPECT_EQ(Captions(), "Seven Eight ");
    EXPECT_EQ(Panel->Model().rowCount(), 2);
    Name = Dir + "/list.szq/under a file.szq";  // a file stands where the folder should be
    Panel->SaveSequence();
    EXPECT_FALSE(Error.isEmpty());
}

TEST(SchedulePages, TheMainWindowHasBothPages) {
    // The engine's globals are reset around the block, and the form is destroyed before the second
    // reset.
    ResetEngineGlobals();
    {
        TMainForm Form({});
        ASSERT_TRUE(Form.FormCreate());
        auto* Bottom = Form.findChild<QTabWidget*>("pnlBottom");
        ASSERT_NE(Bottom, nullptr);
        auto* TimeLine = Bottom->findChild<TTimeLinePanel*>("pnlScheduleManager");
        auto* Sequencer = Bottom->findChild<TSequencerPanel*>("pnlSequencer");
        ASSERT_NE(TimeLine, nullptr);
        ASSERT_NE(Sequencer, nullptr);
        EXPECT_GE(Bottom->indexOf(TimeLine), 0);
        EXPECT_GE(Bottom->indexOf(Sequencer), 0);
        // The time line lists the tree's daily projects; the sequencer page shows the shell's.
        const auto Projects = ProjectsInTreeOrder(Form.Shell().Tree());
        int Daily = 0;
        for (TDClass* P : Projects) Daily += P->When == 1;
        // The time line starts on the daily kind, so its bars are counted against the projects
        // whose When is 1.
        EXPECT_EQ(TimeLine->BarCount(), Daily);
        // Added to the shell's sequencer, not through the page; the row count shows that both work
        // on the same list.
        Form.Shell().Sequencer().AddProject(42, "Forty-two", false);
        EXPECT_EQ(Sequencer->Model().rowCount(), int(Form.Shell().Sequencer().Items.size()));
        Form.Shell().Sequencer().DeleteAll();

        // Recent Downloads: the finished project, then the running one; a click selects.
        TDClass* Done = Form.Shell().NewProject(nullptr, nullptr, "http://done.test/", "Done");
        TDClass* Busy = Form.Shell().NewProject(nullptr, nullptr, "http://busy.test/", "Busy");
        ASSERT_TRUE(Done && Busy);
        Done->LastStart = 1;
        Done->LastEnd = 2;
        // An end before the start makes Busy the running project, while Done, with start 1 and end
        // 2, counts as finished.
        Busy->LastEnd = 1;
        Busy->LastStart = 1e9;  // after the program started
        auto* Recent = Form.findChild<QMenu*>("tbVRecentDownloads");
        ASSERT_NE(Recent, nullptr);
        // The menu is filled when it is about to be shown. Emitting the signal does that without
        // opening it.
        emit Recent->aboutToShow();
        QStringList Items;
        for (QAction* A : Recent->actions()) Items << A->text();
        EXPECT_EQ(Items, QStringList({"Download complete", "Done", "Downloading", "Busy"}));
        // Entry 0 is the heading "Download complete", so entry 1 is the project Done.
        Recent->actions()[1]->trigger();
        EXPECT_EQ(Form.Shell().SelectedObject(), Done);

        // Add to Sequencer takes the selection.
        auto* AddToSeq = Sequencer->findChild<QAction*>("mpAddToSeq");
        ASSERT_NE(AddToSeq, nullptr);
        // Works on the selection the menu click has just made, so it has to come after it.
        AddToSeq->trigger();
        bool Added = false;
        for (const TSequenceEntry& E : Form.Shell().Sequencer().Items) Added |= E.Caption == "Done";
        EXPECT_TRUE(Added);
        Form.Shell().Sequencer().DeleteAll();

        // Projects are dragged from the tree onto the time line; the tree model takes no drop
        // of its own (the tree's drops are links, files and its own nodes, taken by the view).
        auto* TreeView = Form.findChild<QTreeView*>("Tree");
        ASSERT_NE(TreeView, nullptr);
        EXPECT_TRUE(TreeView->dragEnabled());
        const TProjectTreeModel& Model = Form.Shell().Tree();
        const QModelIndex ProjectIndex = Model.IndexOf(Done);
        ASSERT_TRUE(ProjectIndex.isValid());
        EXPECT_TRUE(Model.flags(ProjectIndex) & Qt::ItemIsDragEnabled);
        // Folders are dragged too, for moves inside the tree; the time line takes only a
        // selected project.
        EXPECT_TRUE(Model.flags(ProjectIndex.parent()) & Qt::ItemIsDragEnabled);
        // mimeData hands its result to the caller, who has to delete it.
        std::unique_ptr<QMimeData> Dragged(Model.mimeData({ProjectIndex}));
        ASSERT_NE(Dragged, nullptr);
        EXPECT_FALSE(Model.canDropMimeData(Dragged.get(), Qt::CopyAction, 0, 0, ProjectIndex.parent()));
    }
    ResetEngineGlobals();
}

// The pictures: the system monitor page after a minute of samples and the daily time line. The
// bars are painted at their schedule's place. TW_SCREENSHOT_DIR keeps both pictures.
TEST_F(TimeLinePanelTest, TheBarsArePaintedAtTheirPlace) {
    Add(Scheduled("Morning news", 1, 6, 30));
    Add(Scheduled("Docs mirror", 1, 12, 0));
    Add(Scheduled("A very long project caption", 1, 20, 45));
    Panel.SetKind(TTimeLineKind::Daily);
    // The viewport is grabbed rather than the whole view, because mapFromScene returns viewport
    // coordinates.
    const QImage Image = Panel.View()->viewport()->grab().toImage();
    if (const char* Dir = getenv("TW_SCREENSHOT_DIR")) Image.save(QString(Dir) + "/time-line.png");
    for (int I = 0; I < Panel.BarCount(); ++I) {
        // Bars lie in rows 34 high, the first one starting at 22, and the point taken is 14 below
        // the row's top. For bar 2 that is 22 + 68 + 14 = 104.
        const QPoint At = Panel.View()->mapFromScene(QPointF(*Panel.BarX(I), 22 + I * 34 + 14));
        const QColor C = Image.pixelColor(At);
        // Adds up the differences of the three channels from the bar's green and allows less than
        // 40 in all, which leaves room for shading.
        EXPECT_LT(std::abs(C.green() - 114) + std::abs(C.red() - 32) + std::abs(C.blue() - 69), 40) << I;
    }

    QTabWidget Pages;
    Pages.addTab(new QWidget, "Log");
    TSystemMonitor Monitor(&Pages);
    Monitor.AddPages(Pages);
    int Second = 0;
    // Reads Second by reference, so the loop below drives a wave between 10 and 90 KB/s; at second
    // 0 it is 50.
    Monitor.Speed = [&] { return std::int64_t(1024 * (50 + 40 * std::sin(Second / 6.0))); };
    for (Second = 0; Second < 60; ++Second) Monitor.Sample();
    Pages.resize(900, 220);
    Pages.show();
    // The samples were taken with the page hidden; bringing it to the front fills its charts.
    Pages.setCurrentWidget(Monitor.SystemPage());
    // The scan must have ended and its records been delivered by the next line, or the picture
    // would lack the disks.
    Monitor.WaitForDiskScans();
    QCoreApplication::processEvents();
    const QImage Charts = Pages.grab().toImage();
    if (const char* Dir = getenv("TW_SCREENSHOT_DIR")) Charts.save(QString(Dir) + "/system-monitor.png");
    EXPECT_FALSE(Monitor.Disks().empty());
}

// The pages list the projects in the tree's own numbering, nested folders included.
TEST(SchedulePages, ProjectsComeInTheTreesOrder) {
    // The root folders are global, so the test clears them before and after.
    RootFolders().clear();
    // The folder takes ownership of the new project and the caller gets a plain pointer to it.
    auto project = [](TDContainer& F, std::int32_t IID) {
        auto P = std::make_unique<TDClass>();
        P->IID = IID;
        return static_cast<TDClass*>(F.AddChild(std::move(P)));
    };
    auto one = std::make_unique<TDContainer>();
    project(*one, 1);
    auto* sub = static_cast<TDContainer*>(one->AddChild(std::make_unique<TDContainer>()));
    project(*sub, 2);
    sub->AddChild(std::make_unique<TDContainer>());  // an empty folder between projects
    project(*sub, 3);
    project(*one, 4);
    RootFolders().push_back(std::move(one));
    // An empty root folder between two filled ones must not break the numbering.
    RootFolders().push_back(std::make_unique<TDContainer>());
    auto three = std::make_unique<TDContainer>();
    project(*three, 5);
    RootFolders().push_back(std::move(three));
    // Built once all folders are in place, so that its numbering covers them.
    TProjectTreeModel Tree;
    std::vector<TDClass*> numbered;
    for (std::size_t I = 0; I < Tree.NodeCount(); ++I)
        if (auto* P = dynamic_cast<TDClass*>(Tree.NodeAt(std::int64_t(I)))) numbered.push_back(P);
    const std::vector<TDClass*> listed = ProjectsInTreeOrder(Tree);
    EXPECT_EQ(listed, numbered);
    std::vector<std::int32_t> ids;
    for (TDClass* P : listed) ids.push_back(P->IID);
    // Spells out the expected order as well, so the test would also fail if the model and the list
    // were wrong in the same way.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    RootFolders().clear();
}
