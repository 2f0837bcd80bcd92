// Language files over real windows: the file's header and sections, component lines of every
// kind, the string section, tag 1973, character sets decoded as iconv decodes them, and the
// template read back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <memory>

#include "foundation/translation.h"
#include "support/test_support.h"
#include "ui/main/window_translation.h"
#include "ui/shell/ui_strings.h"

using namespace tw;

namespace {

// Loads small language texts and checks what they do to open windows, the language state and the
// string table. Tests that look at widgets build a TestDialog first, whose object names are the
// keys in the text, then call LoadLanguageText or ApplyLanguage and read the controls and
// UIString. Language state and string table are shared by the whole process, so the fixture resets
// both around each test. One test goes the other way: it writes a template from the dialog, spoils
// some texts and loads the template to get them back.
QString U(const char* S) { return QString::fromUtf8(S); }

// A dialog of every kind of control the files name.
struct TestDialog {
    // Form is the parent of the controls below and deletes them, so the raw pointers are good only
    // while Form lives.
    std::unique_ptr<QDialog> Form = std::make_unique<QDialog>();
    QLabel* Label;
    QLabel* Kept;
    QPushButton* Button;
    QComboBox* Combo;
    QTreeWidget* Files;
    QTabWidget* Tabs;
    TestDialog() {
        Form->setObjectName("dlgTest");
        Form->setWindowTitle("Test dialog");
        Label = new QLabel("Name:", Form.get());
        Label->setObjectName("lblName");
        Kept = new QLabel("Version 1.0", Form.get());
        Kept->setObjectName("lblVersion");
        // The tag keeps a control out of both directions: a line for lblVersion changes nothing,
        // and the template does not list it.
        Kept->setProperty("tag", 1973);
        Button = new QPushButton("&Start", Form.get());
        Button->setObjectName("btnStart");
        Button->setToolTip("Starts the download");
        Combo = new QComboBox(Form.get());
        Combo->setObjectName("cbMode");
        // "12:30" has no letters, which gives the template an item it must leave out.
        Combo->addItems({"Fast", "Slow", "12:30"});
        Files = new QTreeWidget(Form.get());
        Files->setObjectName("lvFiles");
        Files->setHeaderLabels({"Name", "Date", "Type"});
        Tabs = new QTabWidget(Form.get());
        Tabs->setObjectName("pcPages");
        // The page needs no parent here, because addTab hands it to the tab widget.
        Tabs->addTab(new QWidget, "General");
        Form->show();
    }
};

class Translation : public ::testing::Test {
protected:
    void SetUp() override {
        InstallWindowTranslation();
        // Tests compare untouched positions with the built-in texts, such as "Default" at 0 and
        // "Error" at 3, so the table must start from them.
        LoadBuiltInUIStrings();
        LanguageState() = {};
    }
    void TearDown() override {
        LanguageState() = {};
        LoadBuiltInUIStrings();
    }
};

TEST_F(Translation, LinesOfEveryKind) {
    TestDialog D;
    LoadLanguageText(
        "[Intl File 4.0]\r\n"
        "lblName.Caption=lost: the line after the signature is skipped\r\n"
        "Charset=1\r\n"
        "[dlgTest]\r\n"
        "Caption=Testdialog\r\n"
        "; a comment\r\n"
        "# another\r\n"
        "lblName.Caption=Name (de):\r\n"
        "lblVersion.Caption=never\r\n"
        "btnStart.Caption=&Anfang\r\n"
        "btnStart.Hint=#Beginnt\r\n"
        "cbMode.1=Langsam\r\n"
        "cbMode.7=nothing\r\n"
        "lvFiles.2=Typ\r\n"
        "lvFiles.9=X\r\n"
        "pcPages.0=Allgemein\r\n"
        "noSuchControl.Caption=skipped\r\n"
        "lblName.Unknown=skipped\r\n"
        "[dlgNotOpen]\r\n"
        "lblName.Caption=not this form\r\n"
        "[Strings]\r\n"
        "Standard\r\n"
        "\r\n"
        "---\r\n"
        "---;x\r\n");
    EXPECT_EQ(D.Form->windowTitle(), "Testdialog");
    // Three lines name lblName.Caption. The one before the first section and the one under
    // dlgNotOpen must not reach this label.
    EXPECT_EQ(D.Label->text(), "Name (de):");
    EXPECT_EQ(D.Kept->text(), "Version 1.0");
    EXPECT_EQ(D.Button->text(), "&Anfang");
    // A "#" makes a comment only at the start of a line, so in a value it is kept.
    EXPECT_EQ(D.Button->toolTip(), "#Beginnt");
    EXPECT_EQ(D.Combo->itemText(1), "Langsam");
    // The items are 0 to 2, so cbMode.7 must be dropped and not add an entry.
    EXPECT_EQ(D.Combo->count(), 3);
    EXPECT_EQ(D.Files->headerItem()->text(2), "Typ");
    // QTreeWidget grows when a header text is set past its last column, so a count of 3 shows that
    // lvFiles.9 was never set.
    EXPECT_EQ(D.Files->columnCount(), 3);
    EXPECT_EQ(D.Tabs->tabText(0), "Allgemein");
    // The string section by position: a blank line stores nothing and takes no place.
    EXPECT_EQ(UIString(0), "Standard");
    // A bare "---" stores an empty string and does take a place, unlike the blank line. In "---;x"
    // only the dashes go, which lets a string begin with ";".
    EXPECT_EQ(UIString(1), "");
    EXPECT_EQ(UIString(2), ";x");
    // The section ends after three strings, so position 3 keeps its built-in text.
    EXPECT_EQ(UIString(3), "Error");
}

TEST_F(Translation, ApplyingToOneFormLeavesTheOthersAndTheStrings) {
    TestDialog D;
    QDialog Other;
    Other.setObjectName("dlgOther");
    auto* L = new QLabel("Other", &Other);
    L->setObjectName("lblName");
    Other.show();
    // Setting the lines directly applies nothing yet, so any change below comes from ApplyLanguage
    // alone.
    LanguageState().Lines.SetText("[dlgTest]\r\nlblName.Caption=mine\r\n[dlgOther]\r\nlblName.Caption=theirs\r\n[Strings]\r\nX\r\n");
    ApplyLanguage(D.Form.get());
    EXPECT_EQ(D.Label->text(), "mine");
    EXPECT_EQ(L->text(), "Other");
    EXPECT_EQ(UIString(0), "Default");
}

TEST_F(Translation, FontLines) {
    for (const char* Name : {"Tahoma", "MS Sans Serif"}) {
        // Each name starts from "Segoe UI", which these two fonts must leave in place, while Arial
        // below replaces it.
        LanguageState() = {};
        LanguageState().FontName = "Segoe UI";
        LoadLanguageText(std::string("Font=") + Name + "\r\n");
        EXPECT_EQ(LanguageState().FontName, "Segoe UI") << Name;
    }
    LoadLanguageText("Font=Arial\r\nCharset=abc\r\n");
    EXPECT_EQ(LanguageState().FontName, "Arial");
    // A character set that is not a number reads as 1.
    EXPECT_EQ(LanguageState().Charset, 1);
}

// The file's bytes in a code page, as iconv reads them.
TEST_F(Translation, CharacterSetsDecodeAsIconvDoes) {
    struct Row {
        int Charset;
        const char* Iconv;
        std::string Bytes;
    } Rows[] = {
        {204, "WINDOWS-1251", "\xcf\xf0\xee\xe5\xea\xf2 \xb8\xa8\xb9"},
        {0, "WINDOWS-1252", "Fran\xe7" "ais \x80 \x9c\xfc\xdf"},
        {238, "WINDOWS-1250", "\x8a\x9e\xe8\xf8"},
        {161, "WINDOWS-1253", "\xc1\xe2\xe3"},
    };
    for (const Row& R : Rows) {
        twtest::TempDir Dir;
        const auto In = Dir.path() / "in.txt";
        twtest::WriteFileBytes(In, R.Bytes);
        // The expected text comes from iconv itself, so the test needs that program on the path.
        const auto Ref = twtest::RunProgram({"iconv", "-f", R.Iconv, "-t", "UTF-8", In.string()});
        ASSERT_EQ(Ref.exitCode, 0) << R.Iconv;
        TestDialog D;
        LanguageState() = {};
        // The same bytes go into a component line and a string, since both must be decoded.
        LoadLanguageText("Charset=" + std::to_string(R.Charset) + "\r\n[dlgTest]\r\nlblName.Caption=" + R.Bytes +
                         "\r\n[Strings]\r\n" + R.Bytes + "\r\n");
        EXPECT_EQ(D.Label->text(), QString::fromUtf8(Ref.out.c_str())) << R.Iconv;
        EXPECT_EQ(UIString(0), Ref.out) << R.Iconv;
    }
    // Without a character set, UTF-8 stays UTF-8.
    TestDialog D;
    LanguageState() = {};
    // The literal is split before "e" because a hex escape would take that letter as another
    // digit.
    LoadLanguageText("[dlgTest]\r\nlblName.Caption=Gr\xc3\xbc\xc3\x9f" "e\r\n");
    EXPECT_EQ(D.Label->text(), U("Gr\xc3\xbc\xc3\x9f" "e"));
}

TEST_F(Translation, TranslatableTexts) {
    struct Row {
        const char* Text;
        bool Taken;
    } Rows[] = {{"OK", true}, {"12:30", false}, {"http://", false}, {"", false}, {"---", false},
                {"a", true}, {"[", true}, {"_", true}, {"1 x", true}};
    for (const Row& R : Rows) EXPECT_EQ(IsTranslatableText(R.Text), R.Taken) << R.Text;
}

TEST_F(Translation, TheTemplateReadsBack) {
    TestDialog D;
    // The list names entries to leave out, written as form, control and property.
    const std::string Template = LanguageTemplateText({"dlgTest.btnStart.Hint"});
    EXPECT_NE(Template.find("[dlgTest]\r\nCaption=Test dialog\r\n"), std::string::npos);
    EXPECT_NE(Template.find("lblName.Caption=Name:"), std::string::npos);
    EXPECT_NE(Template.find("cbMode.1=Slow"), std::string::npos);
    EXPECT_EQ(Template.find("cbMode.2=12:30"), std::string::npos);  // not translatable
    EXPECT_NE(Template.find("lvFiles.2=Type"), std::string::npos);
    EXPECT_EQ(Template.find("lblVersion"), std::string::npos);      // tag 1973
    EXPECT_EQ(Template.find("btnStart.Hint"), std::string::npos);   // excluded
    EXPECT_NE(Template.find("[Strings]\r\nDefault\r\n"), std::string::npos);
    // Changed texts come back from the template, the string table with its reserved places.
    D.Label->setText("changed");
    D.Combo->setItemText(1, "changed");
    UIStringTable().Put(0, "changed");
    LoadLanguageText(Template);
    EXPECT_EQ(D.Label->text(), "Name:");
    EXPECT_EQ(D.Combo->itemText(1), "Slow");
    EXPECT_EQ(UIString(0), "Default");
    // Position 102 is empty and must still take a place in the template. Written as a blank line
    // it would be skipped, and "Projects" would move from 108 to 107.
    EXPECT_EQ(UIString(102), "");
    EXPECT_EQ(UIString(108), "Projects");
    EXPECT_EQ(UIString(163), "Download directory error");
    EXPECT_EQ(UIStringTable().Count(), kUIStringCount);
}

}  // namespace
