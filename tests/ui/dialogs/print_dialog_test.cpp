// The printing window, offscreen, over a fake target: the run's order (printer asked once, before
// the first page; a page without a load report printed after the fallback; Cancel ends the run).
// tests/ui/print prints through the window's own web page.
#include "ui/dialogs/print_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "foundation/file_util.h"
#include "store/project.h"
#include "support/test_support.h"
#include "tools/print_pages.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

// Runs TdlgPrint against a fake target and compares the log of events with the expected one. The
// window calls Load, gets Busy and Loaded back from timers or falls back to its own delay, then
// calls Print and waits for Done before it takes the next page. The target and the AskPrinter
// lambdas write to the same Events list, which makes the order of loading, asking and printing
// visible. PrintWindow supplies a project whose URL map lists files in a temporary folder.
std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

// Records what the window asks of it; reports loads only for pages whose name holds "loads".
class FakeTarget : public TPrintTarget {
public:
    // Kept outside the target because the window takes ownership of the target; the log is
    // declared before the window, so it can still be read and written until the window is gone.
    struct TLog {
        std::vector<std::string> Events;
        bool FailPrints = false;
    };
    explicit FakeTarget(TLog& Log) : log_(Log) {}
    void Load(const std::string& SystemPath) override {
        const std::string Name = fs::path(SystemPath).filename().string();
        log_.Events.push_back("load " + Name);
        if (Name.find("loads") == std::string::npos) return;
        // The reports come from the event loop, after Load has returned, Busy before Loaded. Both
        // callbacks are copied into the lambdas, which therefore do not touch this object when
        // they fire.
        QTimer::singleShot(1, [B = Busy] { B(); });
        QTimer::singleShot(5, [L = Loaded] { L(); });
    }
    void Print(QPrinter&, const QString& FileName, std::function<void(bool)> Done) override {
        log_.Events.push_back("print " + FileName.toStdString());
        // Ok is fixed when Print is called, not when the timer fires.
        QTimer::singleShot(1, [Done, Ok = !log_.FailPrints] { Done(Ok); });
    }

private:
    TLog& log_;
};

class PrintWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Site = Dir.path() / "dl" / "h";
        fs::create_directories(Site);
        P.IID = 4793;
        P.Dir = In(Dir.path() / "dl") + "\\";
    }
    void TearDown() override {
        // The map is closed before its file is deleted by name.
        P.CloseUrlMap();
        DeleteFile(P.UrlMapFileName());
    }
    // Map order is the order of these calls. The map is saved after each line.
    void AddPage(const std::string& Name, const std::string& Body, const char* Type = "text/html") {
        twtest::WriteFileBytes(Site / Name, Body);
        P.AddMapLine(In(Site / Name) + "\t" + Type + "\tA=1");
        P.SaveUrlMap();
    }
    // Declared before P, so the folder outlives the project that points into it.
    twtest::TempDir Dir;
    fs::path Site;
    TDClass P;
};

TEST_F(PrintWindow, PagesPrintInMapOrderAskingForThePrinterOnce) {
    AddPage("one-loads.htm", "<p>1</p>");
    // In the map but not a page: it is not loaded and takes no number, so two-never.htm still
    // prints as out-2.pdf.
    AddPage("pic.jpg", "jpeg", "image/jpeg");
    AddPage("two-never.htm", "<p>2</p>");
    AddPage("three-loads.htm", "<p>3</p>");
    struct Case {
        const char* Name;
        bool NoDialog, ChoosePrinter, FailPrints;
        std::vector<std::string> Events;
        int Result, Printed, Failed;
    };
    const std::vector<std::string> AllPages = {
        "load one-loads.htm", "ask", "print out.pdf", "load two-never.htm", "print out-2.pdf",
        "load three-loads.htm", "print out-3.pdf"};
    std::vector<std::string> Quiet = AllPages;
    // Element 1 is "ask"; the rest of the order must be the same without the dialog.
    Quiet.erase(Quiet.begin() + 1);
    const Case Cases[] = {
        {"printer asked before the first page only", false, true, false, AllPages, QDialog::Accepted, 3, 0},
        {"no dialog", true, true, false, Quiet, QDialog::Accepted, 3, 0},
        {"printer dialog cancelled", false, false, false, {"load one-loads.htm", "ask"}, QDialog::Rejected, 0, 0},
        {"failed prints are counted, the run goes on", true, true, true, Quiet, QDialog::Accepted, 0, 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        FakeTarget::TLog Log;
        Log.FailPrints = C.FailPrints;
        TdlgPrint D(nullptr, std::make_unique<FakeTarget>(Log));
        twtest::CheckTable(D, kPrintControls);
        EXPECT_EQ(D.windowTitle(), "Printing...");
        D.SetProject(&P);
        D.SetNoDialog(C.NoDialog);
        // The page that never reports its load waits for the fallback.
        D.SetTimings(20, 300);
        D.Printer().setOutputFormat(QPrinter::PdfFormat);
        D.Printer().setOutputFileName("out.pdf");
        D.AskPrinter = [&](QPrinter&) {
            Log.Events.push_back("ask");
            return C.ChoosePrinter;
        };
        D.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return D.isHidden(); }, 20000));
        // Three failed prints still end as Accepted; cancelling the printer dialog is what gives
        // Rejected.
        EXPECT_EQ(D.result(), C.Result);
        EXPECT_EQ(Log.Events, C.Events);
        EXPECT_EQ(D.Printed(), C.Printed);
        EXPECT_EQ(D.Failed(), C.Failed);
    }
}

TEST_F(PrintWindow, AProjectWithoutPagesClosesAtOnceAndCancelStops) {
    AddPage("pic.jpg", "jpeg", "image/jpeg");
    {
        FakeTarget::TLog Log;
        TdlgPrint D(nullptr, std::make_unique<FakeTarget>(Log));
        D.SetProject(&P);
        // Must not be called; if it were, "ask" would show up in the log.
        D.AskPrinter = [&](QPrinter&) {
            Log.Events.push_back("ask");
            return true;
        };
        D.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return D.isHidden(); }, 10000));
        EXPECT_EQ(D.result(), QDialog::Accepted);
        EXPECT_TRUE(Log.Events.empty());
    }
    AddPage("slow.htm", "<p>never reports</p>");
    FakeTarget::TLog Log;
    TdlgPrint D(nullptr, std::make_unique<FakeTarget>(Log));
    D.SetProject(&P);
    D.SetNoDialog(true);
    D.show();
    // Waits until the page is loading, so that Cancel arrives in the middle of the run, before the
    // fallback. SetTimings is not called here, hence the wait for kPrintLoadFallbackMs below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Log.Events.size() == 1; }, 10000));
    QTest::mouseClick(D.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    EXPECT_TRUE(D.isHidden());
    EXPECT_EQ(D.result(), QDialog::Rejected);
    // The fallback of the open page no longer prints it.
    QTest::qWait(kPrintLoadFallbackMs + 200);
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"load slow.htm"}));
}

// Page 1 keeps the name; later pages get "-N" before the extension, or at the end when there is
// none. An empty name stays empty.
TEST(PrintFiles, OneFileAPage) {
    struct Case {
        const char* Base;
        int Number;
        const char* File;
    } Cases[] = {{"/t/out.pdf", 1, "/t/out.pdf"},   {"/t/out.pdf", 2, "/t/out-2.pdf"},
                 {"/t/OUT.PDF", 12, "/t/OUT-12.PDF"}, {"/t/out", 3, "/t/out-3"},
                 {"", 2, ""}};
    for (const Case& C : Cases)
        EXPECT_EQ(PrintFileForPage(C.Base, C.Number).toStdString(), C.File) << C.Base << " " << C.Number;
}

}  // namespace
