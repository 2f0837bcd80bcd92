// The page sent to "/addpage": the body's reader and the window before the project is made.
#include "ui/dialogs/add_page_dialog.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QLineEdit>
#include <QPushButton>

#include "foundation/encodings.h"
#include "store/folder.h"
#include "ui/dialogs/dialog_checks.h"

using namespace tw;

namespace {

// Takes an add-page request from its raw body text to the page handed to the host for saving.
// Tables of cases drive ParseAddPageBody and IsAddablePageUrl directly. The dialog is then run
// against FakeHost, which supplies the folder rows and records each save, so the checks read
// Host.Saved rather than a project. The host is passed to the dialog and declared before it, so it
// outlives the dialog.
TEST(AddPageBody, ReadsTheFiveFields) {
    const std::string Html = "<html><body>p\xc3\xa4ge</body></html>", Sel = "<b>sel</b>";
    // Want is filled in field order: address, title, cookie, HTML, selection. Only the last two
    // travel as Base64. A line splits at its first "=", so "TITLE=T = x" must give "T = x".
    struct Case {
        const char* Name;
        std::string Body;
        TAddPageData Want;
    } Cases[] = {
        {"all fields, names in any case, CR LF",
         "url=http://a.test/p\r\nTITLE=T = x\r\nCookie=k=v; q=1\r\nHtml=" + Base64Encode(Html) + "\r\nSEL=" +
             Base64Encode(Sel) + "\r\n",
         {"http://a.test/p", "T = x", "k=v; q=1", Html, Sel}},
        {"invalid Base64 decodes to nothing", "URL=http://a.test/\nHTML=@@@@\nSel=abc\n",
         {"http://a.test/", "", "", "", ""}},
        {"the first line of a name counts, unknown names and lines without = are skipped",
         "URL=http://first.test/\nURL=http://second.test/\nnoise\nToken=x\n", {"http://first.test/", "", "", "", ""}},
        {"empty", "", {}},
    };
    for (const Case& C : Cases) {
        const TAddPageData D = ParseAddPageBody(C.Body);
        EXPECT_EQ(D.Url, C.Want.Url) << C.Name;
        EXPECT_EQ(D.Title, C.Want.Title) << C.Name;
        EXPECT_EQ(D.Cookie, C.Want.Cookie) << C.Name;
        EXPECT_EQ(D.Html, C.Want.Html) << C.Name;
        EXPECT_EQ(D.Selection, C.Want.Selection) << C.Name;
    }
}

TEST(AddPageBody, OnlyWebPagesAreAdded) {
    struct Case {
        const char* Url;
        bool Addable;
    } Cases[] = {
        {"http://a.test/p", true},        {"HTTPS://a.test", true},     {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},   {"ftp://a.test/", false},     {"http://", false},
        {"http:///path", false},          {"http://a.test/\r\nRunBefore=x", false}, {"", false},
    };
    for (const Case& C : Cases) EXPECT_EQ(IsAddablePageUrl(C.Url), C.Addable) << C.Url;
}

// Stands in for the main window. Folders are kept by pointer and pages by copy, so a test can
// compare folder identity, and its containers must outlive the checks.
class FakeHost : public TAddPageHost {
public:
    std::vector<std::pair<TDContainer*, int>> Folders() override { return List; }
    bool SavePage(TDContainer& Folder, const TAddPageData& Page) override {
        Saved.push_back({&Folder, Page});
        return true;
    }
    std::vector<std::pair<TDContainer*, int>> List;
    std::vector<std::pair<TDContainer*, TAddPageData>> Saved;
};

TEST(AddPageDialog, ShowsThePageAndSavesIntoTheChosenFolder) {
    TDContainer Top, Inner, Other;
    Top.Caption = "Top";
    Inner.Caption = "Inner";
    Other.Caption = "Other";
    FakeHost Host;
    Host.List = {{&Top, 0}, {&Inner, 3}, {&Other, 0}};  // a depth that jumps nests one level
    TAddPageData Page{"http://a.test/p", "Title", "", "<p>page</p>", "<b>sel</b>"};
    TdlgAddPage D(Page, Host);
    twtest::CheckTable(D, kAddPageControls);
    EXPECT_TRUE(D.findChild<QsciScintilla*>("eeHTML")->isReadOnly());
    EXPECT_EQ(D.findChild<QsciScintilla*>("eeSel")->text(), "<b>sel</b>");
    // With nothing chosen yet, the first row is the selected folder.
    EXPECT_EQ(D.SelectedFolder(), &Top);
    // The index counts the rows of Host.List from the top, nested ones included, so 1 is Inner.
    D.SelectFolder(1);
    EXPECT_EQ(D.SelectedFolder(), &Inner);

    // An address that is no web page is refused; a line break in the title or the cookies
    // cannot add an option line to the project.
    std::vector<QString> Errors;
    // Collects the messages, so that the refused address can be shown to give exactly one.
    D.ShowError = [&](const QString& T) { Errors.push_back(T); };
    D.findChild<QLineEdit*>("edtURL")->setText("file:///etc/passwd");
    D.Save();
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Host.Saved.empty());
    // The blanks around the address must be gone in the saved page, as the check on Url below
    // shows.
    D.findChild<QLineEdit*>("edtURL")->setText(" http://a.test/edited ");
    D.findChild<QLineEdit*>("edtCookies")->setText("a=1");
    D.findChild<QPushButton*>("Button1")->click();
    ASSERT_EQ(Host.Saved.size(), 1u);
    // The folder picked before the refused save still holds for the second one.
    EXPECT_EQ(Host.Saved[0].first, &Inner);
    EXPECT_EQ(Host.Saved[0].second.Url, "http://a.test/edited");
    EXPECT_EQ(Host.Saved[0].second.Cookie, "a=1");
    // The page has both a selection and full HTML, and the selection wins. The last check of the
    // next test covers the empty selection, where the full HTML is used.
    EXPECT_EQ(AddPageContent(Host.Saved[0].second), "<b>sel</b>");
    EXPECT_EQ(D.result(), QDialog::Accepted);
}

// An empty folder list leaves SelectedFolder null, so Save must stop before it reaches the host
// and must not accept the dialog.
TEST(AddPageDialog, SaveWithoutAFolderDoesNothing) {
    FakeHost Host;
    TdlgAddPage D(TAddPageData{"http://a.test/", "", "", "<p>x</p>", ""}, Host);
    EXPECT_EQ(D.SelectedFolder(), nullptr);
    D.Save();
    EXPECT_TRUE(Host.Saved.empty());
    EXPECT_NE(D.result(), QDialog::Accepted);
    EXPECT_EQ(AddPageContent(TAddPageData{"", "", "", "<p>x</p>", ""}), "<p>x</p>");
}

}  // namespace
