// The Properties Summary, offscreen: the project's summary with its links, a link opening the
// properties at the page its words name and showing the changed setting at once, Copy, and an
// empty dialog when no project is selected.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <vector>

#include "store/project.h"
#include "ui/dialogs/props_summary.h"

using namespace tw;

namespace {

TEST(PropsSummary, LinksOpenTheirPageAndTheSummaryFollowsTheChange) {
    TDClass P;
    P.SetDefaults();
    P.Caption = "Sample";
    P.URL = "http://sample.test/<b>";
    P.Lev = 2;
    TdlgProjectSummary D(&P);
    // The user's own text is shown as text.
    EXPECT_FALSE(D.Summary()->text().contains("<b>"));
    EXPECT_TRUE(D.Summary()->text().contains("href=\"level\""));
    const struct {
        const char* Word;
        int Page;
    } Rows[] = {{"level", 100}, {"file types", 8}, {"protocols", 17}, {"servers", 18},
                {"directories", 19}, {"paths", 19}, {"filenames", 20}, {"links", 25}, {"domain", 18}};
    std::vector<int> Opened;
    D.OpenPropertiesAt = [&](TDClass& Project, int Page) {
        EXPECT_EQ(&Project, &P);
        Opened.push_back(Page);
        Project.Lev = 7;  // the user changes a setting there
    };
    for (const auto& R : Rows) {
        Opened.clear();
        D.LinkActivated(R.Word);
        ASSERT_EQ(Opened.size(), 1u) << R.Word;
        EXPECT_EQ(Opened[0], R.Page) << R.Word;
    }
    const QString Before = D.Summary()->text();
    P.Lev = 4;
    D.OpenPropertiesAt = [&](TDClass& Project, int) { Project.Lev = 5; };
    D.LinkActivated("level");
    EXPECT_NE(D.Summary()->text(), Before);
    TdlgProjectSummary Fresh(&P);
    EXPECT_EQ(D.Summary()->text(), Fresh.Summary()->text());
    QGuiApplication::clipboard()->clear();
    D.findChild<QPushButton*>("btnCopy")->click();
    const QString Copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(Copied.contains("http://sample.test/<b>")) << Copied.toStdString();
    EXPECT_FALSE(Copied.contains("href"));
}

TEST(PropsSummary, WithoutAProjectItIsEmptyAndCopiesNothing) {
    TdlgProjectSummary D(nullptr);
    EXPECT_TRUE(D.Summary()->text().isEmpty());
    QGuiApplication::clipboard()->setText("kept");
    D.findChild<QPushButton*>("btnCopy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    bool Called = false;
    D.OpenPropertiesAt = [&](TDClass&, int) { Called = true; };
    D.LinkActivated("level");
    EXPECT_FALSE(Called);
}

}  // namespace
