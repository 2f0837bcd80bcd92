// The printing window over its own web page (Chromium, offscreen): each page of a project is
// printed into a PDF file of its own, which pdfinfo and pdftotext read back.
#include <gtest/gtest.h>

#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "foundation/file_util.h"
#include "store/project.h"
#include "support/test_support.h"
#include "support/web_engine_test.h"
#include "ui/dialogs/print_dialog.h"

using namespace tw;
namespace fs = std::filesystem;

namespace {

std::string In(const fs::path& P) { return FromSystemPath(P.string()); }

class PrintWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Site = Dir.path() / "dl" / "h";
        fs::create_directories(Site);
        P.IID = 4797;
        P.Dir = In(Dir.path() / "dl") + "\\";
        twtest::UseWebEngineInTests();
    }
    void TearDown() override {
        P.CloseUrlMap();
        DeleteFile(P.UrlMapFileName());
    }
    void AddPage(const std::string& Name, const std::string& Body, const char* Type = "text/html") {
        twtest::WriteFileBytes(Site / Name, Body);
        P.AddMapLine(In(Site / Name) + "\t" + Type + "\tA=1");
        P.SaveUrlMap();
    }
    twtest::TempDir Dir;
    fs::path Site;
    TDClass P;
};

std::string RunOutput(const std::string& Command) {
    std::string Out;
    FILE* F = popen(Command.c_str(), "r");
    if (!F) return Out;
    char Buf[4096];
    for (std::size_t N; (N = fread(Buf, 1, sizeof Buf, F)) > 0;) Out.append(Buf, N);
    pclose(F);
    return Out;
}

// The window's own web page: each page of the project in its own PDF, with its text.
TEST_F(PrintWindow, ThePagesOfAProjectPrintIntoPdfFilesWithTheirText) {
    AddPage("first.htm", "<html><body><h1>MarkerOneAlpha</h1></body></html>");
    AddPage("pic.jpg", "jpeg", "image/jpeg");
    std::string Long = "<html><body><h1>MarkerTwoBeta</h1>";
    for (int I = 0; I < 300; ++I) Long += "<p>line " + std::to_string(I) + "</p>";
    AddPage("second.htm", Long + "</body></html>");
    // A script that answers its dialogs and tries to leave the page prints the page itself.
    AddPage("third.htm",
            "<html><body><h1>MarkerThreeGamma</h1><script>alert('x'); confirm('y');"
            "window.open('first.htm'); location.href = 'first.htm';</script></body></html>");
    const fs::path Out = Dir.path() / "print" / "pages.pdf";
    fs::create_directories(Out.parent_path());

    TdlgPrint D;
    D.SetProject(&P);
    D.Printer().setOutputFormat(QPrinter::PdfFormat);
    D.Printer().setOutputFileName(QString::fromStdString(Out.string()));
    int Asked = 0;
    D.AskPrinter = [&](QPrinter&) { return ++Asked, true; };
    D.show();
    // Chromium starts slowly on a busy machine under the sanitizers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return D.isHidden(); }, 180000));
    EXPECT_EQ(D.result(), QDialog::Accepted);
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(D.Printed(), 3);
    EXPECT_EQ(D.Failed(), 0);

    struct Page {
        const char* File;
        const char* Marker;
        bool Several;
    } Pages[] = {{"pages.pdf", "MarkerOneAlpha", false},
                 {"pages-2.pdf", "MarkerTwoBeta", true},
                 {"pages-3.pdf", "MarkerThreeGamma", false}};
    for (const Page& Pg : Pages) {
        SCOPED_TRACE(Pg.File);
        const fs::path F = Out.parent_path() / Pg.File;
        ASSERT_TRUE(fs::exists(F));
        const std::string Info = RunOutput("pdfinfo '" + F.string() + "'");
        const auto At = Info.find("Pages:");
        ASSERT_NE(At, std::string::npos) << Info;
        const int Count = std::atoi(Info.c_str() + At + 6);
        if (Pg.Several) EXPECT_GT(Count, 1);
        else EXPECT_EQ(Count, 1);
        const std::string Text = RunOutput("pdftotext '" + F.string() + "' -");
        EXPECT_NE(Text.find(Pg.Marker), std::string::npos) << Text;
        for (const char* Other : {"MarkerOneAlpha", "MarkerTwoBeta", "MarkerThreeGamma"})
            if (std::string(Other) != Pg.Marker) EXPECT_EQ(Text.find(Other), std::string::npos) << Other;
    }
    EXPECT_FALSE(fs::exists(Out.parent_path() / "pages-4.pdf"));
}

}  // namespace
