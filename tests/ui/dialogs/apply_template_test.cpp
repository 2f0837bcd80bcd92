// The apply-template dialog offscreen: its rows, what it remembers, and what OK and Cancel do to
// the selected projects.
#include "ui/dialogs/apply_template.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/templates_list.h"
#include "ui/dialogs/dialog_checks.h"
#include "ui/dialogs/project_props.h"
#include "ui/shell/settings_table.h"

using namespace tw;

namespace {

// Runs the apply-template dialog on one project inside a selected folder and checks what reaches
// the project and the settings. The fixture wires the template list, the settings and the
// selection into Ctx, from which the tests build their dialogs. ProjectChanged records the number
// of each project reported as changed. Settings outlive a single dialog, so a second one in the
// same test shows what the first remembered. The engine globals are shared between tests and are
// reset on both sides of each.
class ApplyTemplateDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineGlobals();
        std::string Error;
        List.LoadFromText("", DefaultTemplateNames(), Error);
        auto P = std::make_unique<TDClass>();
        P->SetDefaults();
        P->IID = 1;
        // Level 7 and the single extension "png" are marks the tests look for later, to tell a
        // copied page from one left alone.
        P->Lev = 7;
        P->FT[ftImages].Exts = "png";
        P->SetUrl("http://site.example/");
        // The folder owns the project from here on; the raw pointer is good as long as Folder
        // keeps its child.
        Project = static_cast<TDClass*>(Folder.AddChild(std::move(P)));
        Ctx.Templates = &List;
        Ctx.Settings = &Settings;
        // The folder is selected, not the project, so a change to the project shows that the
        // dialog reaches into selected folders.
        Ctx.Selection = {&Folder};
        Ctx.ProjectChanged = [this](TDClass& P) { Changed.push_back(P.IID); };
    }
    void TearDown() override { ResetEngineGlobals(); }

    int RowOf(int PropPage, const TdlgApplyTemplate& D) {
        for (std::size_t i = 0; i < D.Rows().size(); ++i)
            if (D.Rows()[i].PropPage == PropPage) return int(i);
        return -1;
    }
    // Leaves only the given page ticked.
    void TickOnly(TdlgApplyTemplate& D, int PropPage) {
        // A row is toggled only when its present tick differs from the wanted one. With all ticked
        // and Level wanted, the Level row compares true with true and stays, while the others
        // compare false with true and flip. Ticks are looked up by Page, not by row number.
        for (std::size_t i = 0; i < D.Rows().size(); ++i)
            if (!D.Rows()[i].Group && ((D.Rows()[i].PropPage == PropPage) != (D.TickedPages().test(std::size_t(D.Rows()[i].Page)))))
                D.ToggleRow(int(i));
    }

    TTemplatesList List;
    TShellSettings Settings;
    TDContainer Folder;
    TDClass* Project = nullptr;
    TApplyTemplateContext Ctx;
    std::vector<std::int32_t> Changed;
};

TEST_F(ApplyTemplateDialog, RowsFollowThePropertiesPagesOfATemplate) {
    struct TCase { bool TextPipe, Extraction; std::size_t Rows; int Reports; };
    // With neither tool there are 28 rows and Reports is row 27, the last. Each tool adds one row
    // and moves Reports down by one.
    for (TCase C : {TCase{false, false, 28, 27}, TCase{true, false, 29, 28}, TCase{true, true, 30, 29}}) {
        const auto Rows = ApplyTemplateRows(C.TextPipe, C.Extraction);
        ASSERT_EQ(Rows.size(), C.Rows);
        std::vector<int> Groups;
        for (std::size_t i = 0; i < Rows.size(); ++i) {
            if (Rows[i].Group) Groups.push_back(int(i));
            EXPECT_NE(Rows[i].PropPage, kPropMacros);
        }
        // The group rows stay at the same places in all three cases, so the rows of the tools must
        // come after row 21 and before Reports.
        EXPECT_EQ(Groups, (std::vector<int>{0, 6, 14, 21}));
        EXPECT_EQ(Rows[std::size_t(C.Reports)].PropPage, kPropReports);
    }
}

TEST_F(ApplyTemplateDialog, ControlsAndFirstShow) {
    TdlgApplyTemplate D(Ctx);
    twtest::CheckTable(D, kApplyTemplateControls);
    EXPECT_EQ(D.Templates().count(), 12);
    EXPECT_EQ(D.Templates().currentIndex(), 0) << "the default template";
    EXPECT_FALSE(D.JoinButton().isChecked());
    // The current row at the start is the first page, not the group row above it.
    EXPECT_EQ(D.Tree().currentItem()->text(0), "Address");
    EXPECT_EQ(D.TickedPages().count(), std::size_t(TTemplatePage::Count) - 2) << "all but the two tools' pages";
    // An invalid variant is what makes Qt draw no box; an unchecked state would still draw an
    // empty one.
    EXPECT_EQ(D.Tree().topLevelItem(0)->data(0, Qt::CheckStateRole), QVariant()) << "group rows have no tick box";
}

TEST_F(ApplyTemplateDialog, OkCopiesTheTickedPagesAndRemembersTheChoices) {
    Settings.SetInt(TSetting::ATemplIndex, 50);  // out of range: the default template
    {
        TdlgApplyTemplate D(Ctx);
        EXPECT_EQ(D.Templates().currentIndex(), 0);
        TickOnly(D, kPropLevel);
        // Taken before OK, while the level is still 7, to compare the whole project afterwards.
        const std::string Before = Project->SaveToText();
        QTest::mouseClick(D.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        EXPECT_EQ(D.result(), QDialog::Accepted);
        EXPECT_EQ(Project->Lev, List.GetDefaultTemplate()->Lev);
        // Putting the old level back makes the two texts equal only if OK changed nothing else
        // that is saved.
        Project->Lev = 7;
        EXPECT_EQ(Project->SaveToText(), Before) << "nothing but the level";
        EXPECT_EQ(Changed, (std::vector<std::int32_t>{1}));
        // The setting is a signed number used as a set of bits, one for each row, so it is made
        // unsigned before masking. The mask (1 << 28) - 1 keeps bits 0 to 27, the 28 rows shown
        // without the tools.
        const std::uint32_t States = std::uint32_t(Settings.Int(TSetting::ATemplStates));
        // Rows past the last keep their bits (a page that appears later starts ticked).
        EXPECT_EQ(States & ((1u << 28) - 1), 1u << 2) << "only the Level row (row 2) stays ticked";
        // The stored 50 is replaced by the index that was really used.
        EXPECT_EQ(Settings.Int(TSetting::ATemplIndex), 0);
        EXPECT_EQ(Settings.Int(TSetting::ATemplJoin), 0);
    }
    // The next opening shows the same ticks; merging the images of the forum template.
    Settings.SetInt(TSetting::ATemplStates, std::int32_t(1u << 8));  // Images
    TdlgApplyTemplate D(Ctx);
    // Bits are counted by row with the group rows included. Rows 0 and 6 are groups, so bit 8 is
    // the second page of the second group.
    EXPECT_EQ(D.TickedPages().count(), 1u);
    EXPECT_TRUE(D.TickedPages().test(std::size_t(TTemplatePage::Images)));
    D.Templates().setCurrentIndex(9);  // 7009
    D.JoinButton().setChecked(true);
    TDClass* Forum = List.GetTemplate(9);
    // The project has "png". Of these lines "gif" is new and is added, and "PNG" differs only in
    // case and is dropped. The line that starts with a blank comes back as " xo", so it is not
    // carried over letter for letter.
    Forum->FT[ftImages].Exts = "gif\r\nPNG\r\n ox";
    // Called directly instead of through the OK button; the settings are stored here as well, as
    // the last two checks show.
    D.Apply();
    EXPECT_EQ(Project->FT[ftImages].Exts, "png\r\ngif\r\n xo");
    EXPECT_EQ(Project->FT[ftImages].Location, 3);
    // The Level page is not ticked this time, so the project keeps its own level.
    EXPECT_EQ(Project->Lev, 7);
    EXPECT_EQ(Settings.Int(TSetting::ATemplJoin), 1);
    EXPECT_EQ(Settings.Int(TSetting::ATemplIndex), 9);
}

TEST_F(ApplyTemplateDialog, CancelChangesNothingAndSpaceToggles) {
    TdlgApplyTemplate D(Ctx);
    // Focus goes to the tree so that the space key acts on its current row, Address.
    D.Tree().setFocus();
    ASSERT_EQ(D.Tree().currentItem()->text(0), "Address");
    QTest::keyClick(&D.Tree(), Qt::Key_Space);
    EXPECT_FALSE(D.TickedPages().test(std::size_t(TTemplatePage::Address)));
    D.ToggleRow(0);  // a group row: no tick to toggle
    EXPECT_EQ(D.Tree().topLevelItem(0)->data(0, Qt::CheckStateRole), QVariant());
    const std::string Before = Project->SaveToText();
    QTest::mouseClick(D.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    EXPECT_EQ(D.result(), QDialog::Rejected);
    EXPECT_EQ(Project->SaveToText(), Before);
    // -1 has all bits set. Space has cleared the tick of Address, so storing the choices on Cancel
    // would have left another number here.
    EXPECT_EQ(Settings.Int(TSetting::ATemplStates), -1);
    EXPECT_TRUE(Changed.empty());
}

}  // namespace
