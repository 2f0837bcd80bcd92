/*
 * Asks for a start address and its download rules over five pages and turns the answers into a
 * project in the shell's tree. One table describes the controls; the constructor builds them from
 * it, and every later step finds them by object name, so the widgets themselves hold the state.
 * The address gates the way off the first page, and the page that shows its directory and server
 * reads it afresh on each entry. The last Next creates the project before the dialog is accepted;
 * RunNewProjectWizard then takes it, adds it to the tree and carries out the chosen follow-up
 * while the dialog's controls still exist.
 */
#include "ui/dialogs/new_project_wizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <charconv>

#include "parse/start_url_lines.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/dialogs/control_helpers.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_command_layer.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/settings_table.h"
#include "ui/shell/wizard_url.h"

namespace tw {

namespace {

// Strips only spaces and tabs; text made of nothing else gives an empty view. The result points
// into the caller's buffer and must not outlive it.
std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
    return Text;
}

}  // namespace

// ---- The rules -------------------------------------------------------------------------------

std::string WizardUrlLine(std::string_view Text) {
    // The line ends at the first control character other than a tab, or at DEL. The cast to
    // unsigned char keeps UTF-8 bytes of 0x80 and above, which would compare as negative where
    // char is signed. Text that begins with a line break therefore gives an empty result.
    std::size_t End = 0;
    while (End < Text.size() && (static_cast<unsigned char>(Text[End]) >= 0x20 || Text[End] == '\t') &&
           Text[End] != 0x7f)
        ++End;
    std::string_view Line = Trimmed(Text.substr(0, End));
    if (Line.size() > kMaxWizardUrlChars) Line = Line.substr(0, kMaxWizardUrlChars);
    return std::string(Line);
}

// Gives the text to put in the address field, or nothing when the field should stay as it is.
std::optional<std::string> WizardClipboardUrl(std::string_view Field, std::string_view Clipboard) {
    // Only the untouched default of edtURL may be replaced; this literal has to match that row's
    // default in the control table, or the clipboard would never be used.
    if (Field != "http://") return std::nullopt;
    // The test sees the whole clipboard text; only after it passes is the text reduced to one
    // line.
    if (!IsWizardClipboardURL(Clipboard)) return std::nullopt;
    return WizardUrlLine(Clipboard);
}

// ---- The controls ------------------------------------------------------------------------------

const char* const kNewProjectWizardTitles[5] = {
    "Welcome to the New Project Wizard",
    "Limit pages to download by the depth level",
    "Choose file types to download",
    "Download location (to get files from)",
    "Congratulations !",
};

using K = TWizardControlKind;
// Each row gives the page, kind, object name, caption, default and indent. Page -1 is the strip
// below the pages. Rows of a page are laid out in this order, which also decides where the focus
// lands when a page opens. "1" ticks a check or radio button, and radio buttons exclude each other
// because those of one page share a parent. A name used in the code must keep its row and its
// widget type, since most lookups use the result without a null test.
const TWizardControl kNewProjectWizardControls[] = {
    {0, K::Text, "", "A Project is a downloading task. It uses the URL as a starting address. When that page is loaded, "
                     "Tarnwell determines all links in it and loads them according to the Project properties.", "", false},
    {0, K::Edit, "edtURL", "Project &URL:", "http://", false},
    {0, K::Text, "", "You can supply a Project name that will appear in the Projects tree instead of the URL.", "", false},
    {0, K::Edit, "edtName", "Project n&ame:", "", false},
    {0, K::Text, "", "URL examples are: http://www.example.com/index.html, ftp://ftp.example.com/pub/", "", false},

    {1, K::Text, "", "Level allows you to quickly set how many Web pages should be loaded. Simply saying, it is a number "
                     "of links away from the very first page to the most deep one.", "", false},
    {1, K::Text, "", "To load only the first page with all its images, set Level=0. Level=1 loads the first page and all "
                     "pages which are directly linked to it.", "", false},
    {1, K::Check, "cbLevel", "&Levels limit:", "1", false},
    {1, K::Spin, "edtLevel", "", "1", true},
    {1, K::Text, "", "Uncheck the Levels limit box to load an unlimited number of levels (the whole Web site). ", "", false},
    {1, K::Text, "", "Warning: without a levels limit, choose \"Load only within the starting URL\" or \"Load only within "
                     "the starting server\" on a later page, or the whole Internet may be downloaded.", "", false},

    {2, K::Radio, "rbDAll", "Download a&ll files that are linked to the starting page", "1", false},
    {2, K::Radio, "rbDSkip", "Skip loading the &following file types:", "", false},
    {2, K::Check, "cbImages", "&Graphics (images)", "", true},
    {2, K::Check, "cbAudio", "&Audio (sound, music)", "", true},
    {2, K::Check, "cbVideo", "&Video", "1", true},
    {2, K::Check, "cbArchive", "Archive (&ZIP, RAR, etc.)", "1", true},
    {2, K::Radio, "rbDOnly", "Download only the following file types:", "", false},
    {2, K::Check, "cbImages2", "&Graphics (images)", "1", true},
    {2, K::Check, "cbAudio2", "&Audio (sound, music)", "1", true},
    {2, K::Check, "cbVideo2", "&Video", "1", true},
    {2, K::Check, "cbArchive2", "Archive (&ZIP, RAR, etc.)", "1", true},
    {2, K::Check, "cbText2", "&Web pages", "1", true},
    {2, K::Check, "cbUDef2", "&Web page elements (scripts, styles, Java)", "1", true},
    {2, K::Check, "cbExts2", "&Extensions (comma-separated):", "", true},
    {2, K::Edit, "edtExts2", "", "", true},

    {3, K::Radio, "rbURL", "Load only within the starting &URL:", "1", false},
    {3, K::Caption, "lblURL", "", "", true},
    {3, K::Radio, "rbSrv", "Load only from the starting &server:", "", false},
    {3, K::Caption, "lblSrv", "", "", true},
    {3, K::Radio, "rbAny", "Load from &any location", "", false},
    {3, K::Check, "cbAllImages", "Load &images from any location", "1", false},
    {3, K::Check, "cbExploreDirs", "Try to e&xplore all possible subdirectories", "", false},
    {3, K::Text, "", "When this box is checked and a page links to /dir1/dir2/somefile.htm, Tarnwell also requests "
                     "/dir1/ and /dir1/dir2/, and gets more files where the server lists its directories.", "", false},

    {4, K::Text, "", "You have just created a new Tarnwell Project.", "", false},
    {4, K::Text, "", "What would you like to do next:", "", false},
    {4, K::Radio, "rbDNow", "&Download the new Project now", "1", false},
    {4, K::Radio, "rbProperties", "Setup &advanced properties", "", false},
    {4, K::Radio, "rbDLater", "Download the &Project later", "", false},
    {4, K::Radio, "rbDSiteMap", "Generate site map", "", false},
    {4, K::Text, "", "Tarnwell downloads Web pages on the site to get links to other pages and files. This information "
                     "is used to build the site map without downloading the whole site.", "", true},
    {4, K::Link, "lblPassword", "If the site requires password, click here to read more information.", "", false},

    {-1, K::Check, "cbShow", "&Show when Tarnwell starts", "", false},
};
// Taken from the array itself, so an added row is built without a count to update.
const std::size_t kNewProjectWizardControlCount = std::size(kNewProjectWizardControls);

namespace {

// The program's name as the window shows it.
QString ProgramDisplayName() {
    // A display name made only of blanks counts as missing and gives the built-in name.
    const QString Name = QGuiApplication::applicationDisplayName().trimmed();
    return Name.isEmpty() ? QStringLiteral("Tarnwell") : Name;
}

// Replaces every occurrence in the text. AddControl applies it to Text and Check rows only, so a
// caption of another kind is shown as written in the table.
QString WithProgramName(const char* Text) {
    return QString::fromUtf8(Text).replace(QStringLiteral("Tarnwell"), ProgramDisplayName());
}

// Builds one control of the table into Layout.
void AddControl(QWidget& Page, QVBoxLayout& Layout, const TWizardControl& C) {
    // Set by each case of the switch below; the shared steps after it then name the widget and
    // place it.
    QWidget* Made = nullptr;
    QHBoxLayout* Row = new QHBoxLayout;
    if (C.Indented) Row->addSpacing(24);
    switch (C.Kind) {
        case K::Text: {
            // Plain text keeps Qt from reading markup into the caption or the inserted program
            // name.
            auto* L = new QLabel(WithProgramName(C.Caption), &Page);
            L->setWordWrap(true);
            L->setTextFormat(Qt::PlainText);
            Made = L;
            break;
        }
        // Starts empty; EnterPage fills it with part of the typed address, which is why it is
        // plain text too. The user can select and copy it.
        case K::Caption: {
            auto* L = new QLabel(&Page);
            L->setTextFormat(Qt::PlainText);
            L->setTextInteractionFlags(Qt::TextSelectableByMouse);
            Made = L;
            break;
        }
        case K::Link: {
            // The href is the string that linkActivated delivers, and the constructor hands it on
            // as the help topic. The caption is escaped because the label is rich text.
            auto* L = new QLabel(QStringLiteral("<a href=\"Password\">%1</a>").arg(QString::fromUtf8(C.Caption).toHtmlEscaped()), &Page);
            L->setTextFormat(Qt::RichText);
            L->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            // Lets Tab reach the link, so it can be followed without a mouse.
            L->setFocusPolicy(Qt::StrongFocus);
            Made = L;
            break;
        }
        case K::Edit: {
            auto* E = new QLineEdit(QString::fromUtf8(C.Default), &Page);
            // The label goes into Layout at once, while the field waits in Row until the end, so
            // the label stands above its field. As buddy of the field, its & letter moves the
            // focus there.
            if (*C.Caption) {
                auto* L = new QLabel(QString::fromUtf8(C.Caption), &Page);
                L->setBuddy(E);
                Layout.addWidget(L);
            }
            Made = E;
            break;
        }
        case K::Spin: {
            auto* S = new QSpinBox(&Page);
            // Level 0 is a valid answer, the first page alone, so the range starts there. The
            // caption of a Spin row is not shown.
            S->setRange(0, 1000);
            S->setValue(QString::fromUtf8(C.Default).toInt());
            S->setMaximumWidth(120);
            Made = S;
            break;
        }
        case K::Check: {
            auto* B = new QCheckBox(WithProgramName(C.Caption), &Page);
            B->setChecked(std::string_view(C.Default) == "1");
            Made = B;
            break;
        }
        case K::Radio: {
            auto* B = new QRadioButton(QString::fromUtf8(C.Caption), &Page);
            B->setChecked(std::string_view(C.Default) == "1");
            Made = B;
            break;
        }
    }
    // Rows without a name are fixed texts that no code looks up.
    if (*C.Name) Made->setObjectName(QString::fromUtf8(C.Name));
    Row->addWidget(Made, 1);
    // Hands Row and its widget to the page's layout, which owns the row from here on.
    Layout.addLayout(Row);
}

}  // namespace

// ---- The dialog -----------------------------------------------------------------------------------

template <class T>
T* TdlgWizard::Control(const char* Name) const {
    // Searches all descendants, so a control is found on whichever page it stands. The result is
    // null when the name is absent or the widget is not a T.
    return findChild<T*>(QString::fromUtf8(Name));
}

TdlgWizard::TdlgWizard(TWizardContext Context, QWidget* Parent) : QDialog(Parent), ctx_(std::move(Context)) {
    setWindowTitle(tr("New Project Wizard"));
    auto* Top = new QVBoxLayout(this);
    Top->setContentsMargins(0, 0, 0, 8);

    // The header strip in the accent colour (darkened as far as white needs to be read on it),
    // the page's title in white.
    auto* Header = new QWidget(this);
    Header->setObjectName(QStringLiteral("pnlHeader"));
    // A plain child widget doesn't paint its palette's background by default; without this the
    // white title would stand on the dialog's own colour.
    Header->setAutoFillBackground(true);
    QPalette HP = Header->palette();
    HP.setColor(QPalette::Window, ReadableOn(HP.color(QPalette::Highlight), Qt::white));
    Header->setPalette(HP);
    auto* HL = new QHBoxLayout(Header);
    lblDescr_ = new QLabel(Header);
    lblDescr_->setObjectName(QStringLiteral("lblDescr"));
    QPalette LP = lblDescr_->palette();
    LP.setColor(QPalette::WindowText, Qt::white);
    lblDescr_->setPalette(LP);
    QFont F(QStringLiteral("Segoe UI"));
    F.setPointSize(12);
    lblDescr_->setFont(F);
    HL->addWidget(lblDescr_);
    Top->addWidget(Header);

    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("Notebook"));
    // The loop index serves as the table's page number, the stack index and the index into the
    // titles, so these three must stay in step.
    for (int i = 0; i < 5; ++i) {
        auto* Page = new QWidget(pages_);
        auto* L = new QVBoxLayout(Page);
        for (std::size_t c = 0; c < kNewProjectWizardControlCount; ++c)
            if (kNewProjectWizardControls[c].Page == i) AddControl(*Page, *L, kNewProjectWizardControls[c]);
        // Takes up the spare height, keeping the controls at the top of the page.
        L->addStretch(1);
        pages_->addWidget(Page);
    }
    auto* Body = new QVBoxLayout;
    Body->setContentsMargins(12, 8, 12, 0);
    Body->addWidget(pages_, 1);
    Top->addLayout(Body, 1);

    auto* Buttons = new QHBoxLayout;
    Buttons->setContentsMargins(12, 0, 12, 0);
    auto* Bottom = new QWidget(this);
    auto* BottomLayout = new QVBoxLayout(Bottom);
    BottomLayout->setContentsMargins(0, 0, 0, 0);
    // These controls belong to the dialog's bottom strip and not to the stack, so they stay in
    // view on every page.
    for (std::size_t c = 0; c < kNewProjectWizardControlCount; ++c)
        if (kNewProjectWizardControls[c].Page == -1) AddControl(*Bottom, *BottomLayout, kNewProjectWizardControls[c]);
    Buttons->addWidget(Bottom);
    Buttons->addStretch(1);
    btnBack_ = new QPushButton(tr("< &Back"), this);
    btnBack_->setObjectName(QStringLiteral("btnBack"));
    btnNext_ = new QPushButton(tr("&Next >"), this);
    btnNext_->setObjectName(QStringLiteral("btnNext"));
    // Enter presses Next. Back and Cancel give up auto-default below, because an auto-default
    // button takes over Enter while it has the focus.
    btnNext_->setDefault(true);
    btnNext_->setAutoDefault(true);
    btnBack_->setAutoDefault(false);
    auto* Cancel = new QPushButton(tr("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("btnCancel"));
    Cancel->setAutoDefault(false);
    Buttons->addWidget(btnBack_);
    Buttons->addWidget(btnNext_);
    Buttons->addWidget(Cancel);
    Top->addLayout(Buttons);

    connect(btnNext_, &QPushButton::clicked, this, &TdlgWizard::GoNext);
    connect(btnBack_, &QPushButton::clicked, this, &TdlgWizard::GoBack);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The lookups from here on need the controls to have been built above.
    auto* Url = Control<QLineEdit>("edtURL");
    // The field counts UTF-16 units, while WizardUrlLine applies the same limit to UTF-8 bytes, so
    // a non-ASCII address can still be shortened there.
    Url->setMaxLength(int(kMaxWizardUrlChars));
    Control<QLineEdit>("edtName")->setMaxLength(int(kMaxWizardNameChars));
    // Also fires for text set by code, so an address taken from the clipboard updates Next as
    // well.
    connect(Url, &QLineEdit::textChanged, this, [this] { UrlEdited(); });
    connect(Url, &QLineEdit::editingFinished, this, [this] { UrlLeft(); });
    // These are the buttons whose state decides whether another control is enabled. Moving from
    // one radio button to another fires twice, once for each, which is harmless because
    // UpdateStates works everything out anew.
    for (const char* Name : {"cbLevel", "rbDAll", "rbDSkip", "rbDOnly", "cbExts2", "rbURL", "rbSrv", "rbAny"}) {
        if (auto* B = Control<QAbstractButton>(Name))
            connect(B, &QAbstractButton::toggled, this, [this] { UpdateStates(); });
    }
    connect(Control<QLabel>("lblPassword"), &QLabel::linkActivated, this, [this](const QString& Topic) {
        if (ctx_.ShowHelp) ctx_.ShowHelp(Topic.toStdString());
    });
    auto* Show = Control<QCheckBox>("cbShow");
    // The stored setting replaces the table's default; without settings the box stays unticked and
    // clicks store nothing.
    if (ctx_.Settings) Show->setChecked(ctx_.Settings->Bool(TSetting::ShowWizard));
    // The choice is stored at the click, so it holds even when the wizard is then cancelled.
    connect(Show, &QCheckBox::clicked, this, [this](bool On) {
        if (ctx_.Settings) ctx_.Settings->SetBool(TSetting::ShowWizard, On);
    });

    btnBack_->setEnabled(false);
    btnNext_->setEnabled(false);
    UpdateStates();
    resize(560, 440);
}

TdlgWizard::~TdlgWizard() = default;

void TdlgWizard::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // A dialog can be shown again, for instance after being minimised. Without this test it would
    // then jump back to the first page and read the clipboard again.
    if (shown_) return;
    shown_ = true;
    CenterFormOnOwner(*this);
    auto* Url = Control<QLineEdit>("edtURL");
    // The hook comes first, then the system clipboard; with neither, the text is empty.
    const std::string Clip = ctx_.ClipboardText ? ctx_.ClipboardText()
                             : QGuiApplication::clipboard()   ? QGuiApplication::clipboard()->text().toStdString()
                                                              : std::string();
    if (auto Text = WizardClipboardUrl(Url->text().toStdString(), Clip)) Url->setText(QString::fromStdString(*Text));
    // Comes after the clipboard text is in place, so Next is judged by the address the user sees.
    EnterPage(0);
    // EnterPage sets no focus on page 0, so it is given here.
    Url->setFocus();
}

int TdlgWizard::PageIndex() const { return pages_->currentIndex(); }

// Index must be 0 to 4, as it also selects the title. Next is decided only on page 0; later pages
// leave it enabled, since GoNext lets nobody past the first page without a complete address.
void TdlgWizard::EnterPage(int Index) {
    // Has to come first: UrlEdited does nothing unless page 0 is already current.
    pages_->setCurrentIndex(Index);
    lblDescr_->setText(QString::fromUtf8(kNewProjectWizardTitles[Index]));
    btnBack_->setEnabled(Index > 0);
    if (Index == 0) {
        UrlEdited();
    } else if (Index == 3) {
        // Worked out on each entry, so going back to change the address also changes the directory
        // and server offered here.
        const std::string Working = NormalizeWizardURL(WizardUrlLine(Control<QLineEdit>("edtURL")->text().toStdString()));
        Control<QLabel>("lblURL")->setText(QString::fromStdString(UrlDirectoryPart(Working)));
        Control<QLabel>("lblSrv")->setText(QString::fromStdString(UrlServerPart(Working)));
        // Both must hold, because cbImages keeps its tick while another file choice is active.
        // Hiding the box doesn't untick it, so Answers still reports its state.
        const bool ImagesSkipped =
            Control<QRadioButton>("rbDSkip")->isChecked() && Control<QCheckBox>("cbImages")->isChecked();
        Control<QCheckBox>("cbAllImages")->setVisible(!ImagesSkipped);
    }
    // Must run before the search for a focus target, which passes over disabled controls. On page
    // 1, for example, the texts take no focus and cbLevel gets it.
    UpdateStates();
    // The page's first control that takes the focus by Tab gets it, so Enter goes on to Next.
    if (Index > 0)
        for (QWidget* W : pages_->currentWidget()->findChildren<QWidget*>())
            if ((W->focusPolicy() & Qt::TabFocus) && W->isEnabled() && !W->isHidden()) {
                W->setFocus();
                break;
            }
}

void TdlgWizard::UrlEdited() {
    // All pages share the Next button, so a change to the address made elsewhere must not disable
    // it.
    if (PageIndex() != 0) return;
    btnNext_->setEnabled(WizardUrlComplete(Control<QLineEdit>("edtURL")->text().toStdString()));
}

void TdlgWizard::UrlLeft() {
    auto* Name = Control<QLineEdit>("edtName");
    // A name already there, whether typed or filled in earlier, is kept, also when the address
    // changes afterwards.
    if (!Name->text().isEmpty()) return;
    const std::string Default = WizardDefaultName(WizardUrlLine(Control<QLineEdit>("edtURL")->text().toStdString()));
    Name->setText(QString::fromStdString(Default.substr(0, kMaxWizardNameChars)));
}

// Sets every dependent control from the current ticks alone, so it can be called at any time and
// any number of times. Disabled boxes keep their ticks, which brings back the earlier selection
// when the user returns to a choice.
void TdlgWizard::UpdateStates() {
    const bool LevelOn = Control<QCheckBox>("cbLevel")->isChecked();
    Control<QSpinBox>("edtLevel")->setEnabled(LevelOn);
    const bool Skip = Control<QRadioButton>("rbDSkip")->isChecked();
    for (const char* N : {"cbImages", "cbAudio", "cbVideo", "cbArchive"}) Control<QWidget>(N)->setEnabled(Skip);
    const bool Only = Control<QRadioButton>("rbDOnly")->isChecked();
    for (const char* N : {"cbImages2", "cbAudio2", "cbVideo2", "cbArchive2", "cbText2", "cbUDef2", "cbExts2"})
        Control<QWidget>(N)->setEnabled(Only);
    // The field needs both ticks: with rbDOnly on and cbExts2 off, the type boxes are enabled but
    // the field is not.
    Control<QWidget>("edtExts2")->setEnabled(Only && Control<QCheckBox>("cbExts2")->isChecked());
    // Loading from any location already covers images, so the extra choice has no use then.
    Control<QWidget>("cbAllImages")->setEnabled(!Control<QRadioButton>("rbAny")->isChecked());
}

void TdlgWizard::GoNext() {
    const int Index = PageIndex();
    // Checked here as well as through the button's state, because this method can be called
    // without a click.
    if (Index == 0 && !WizardUrlComplete(Control<QLineEdit>("edtURL")->text().toStdString())) return;
    // Next can be triggered by its shortcut without the address field losing the focus, so the
    // default name is filled in here too.
    if (Index == 0) UrlLeft();
    // Pages 0 to 3 move on by one; on page 4 the code falls through and finishes.
    if (Index < 4) {
        EnterPage(Index + 1);
        return;
    }
    // The project must be stored before accept ends the dialog, as the caller collects it right
    // after.
    project_ = CreateWizardProject(Answers(), nullptr);
    accept();
}

void TdlgWizard::GoBack() {
    if (PageIndex() > 0) EnterPage(PageIndex() - 1);
}

// Copies the ticks as they stand, also those of disabled controls. Files tells which group counts:
// in an untouched wizard it is All, yet SkipVideo, SkipArchive and OnlyImages are true.
TWizardAnswers TdlgWizard::Answers() const {
    auto Checked = [this](const char* Name) { return Control<QAbstractButton>(Name)->isChecked(); };
    TWizardAnswers A;
    A.Url = WizardUrlLine(Control<QLineEdit>("edtURL")->text().toStdString());
    // The name gets the same treatment as the address: one line, without blanks at its ends, then
    // cut to its own limit.
    A.Name = WizardUrlLine(Control<QLineEdit>("edtName")->text().toStdString()).substr(0, kMaxWizardNameChars);
    A.LevelLimit = Checked("cbLevel");
    A.Level = Control<QSpinBox>("edtLevel")->text().toStdString();
    A.Files = Checked("rbDSkip") ? TWizardFiles::Skip : Checked("rbDOnly") ? TWizardFiles::Only : TWizardFiles::All;
    A.SkipImages = Checked("cbImages");
    A.SkipAudio = Checked("cbAudio");
    A.SkipVideo = Checked("cbVideo");
    A.SkipArchive = Checked("cbArchive");
    A.OnlyImages = Checked("cbImages2");
    A.OnlyAudio = Checked("cbAudio2");
    A.OnlyVideo = Checked("cbVideo2");
    A.OnlyArchive = Checked("cbArchive2");
    A.OnlyText = Checked("cbText2");
    A.OnlyElements = Checked("cbUDef2");
    A.OnlyExtensions = Checked("cbExts2");
    A.Extensions = Control<QLineEdit>("edtExts2")->text().toStdString();
    // Directory is what remains when neither of the other two is ticked, so rbURL itself is not
    // looked up.
    A.Location = Checked("rbSrv")   ? TWizardLocation::Server
                 : Checked("rbAny") ? TWizardLocation::Any
                                    : TWizardLocation::Directory;
    A.ImagesAnywhere = Checked("cbAllImages");
    A.ExploreDirs = Checked("cbExploreDirs");
    return A;
}

// Reads the radio buttons of the last page, so it must be called while the dialog exists.
// DownloadNow is the answer when none of the other three is ticked.
TWizardFinish TdlgWizard::Next() const {
    auto Checked = [this](const char* Name) { return Control<QAbstractButton>(Name)->isChecked(); };
    if (Checked("rbProperties")) return TWizardFinish::Properties;
    if (Checked("rbDLater")) return TWizardFinish::Later;
    if (Checked("rbDSiteMap")) return TWizardFinish::SiteMap;
    return TWizardFinish::DownloadNow;
}

// Hands over ownership; a second call, or one before the wizard was finished, gives null.
std::unique_ptr<TDClass> TdlgWizard::TakeProject() { return std::move(project_); }

// ---- The command -------------------------------------------------------------------------------------

TDClass* RunNewProjectWizard(TProgramShell& Shell, QWidget* Owner, TWizardContext Context,
                             const std::function<void(QDialog&)>& Run,
                             const std::function<void(TDClass&)>& OpenProperties) {
    // Lives until the function returns, because Next is still asked after the dialog has closed.
    TdlgWizard Dialog(std::move(Context), Owner);
    // A supplied Run takes the place of the modal loop and has to leave the dialog's result set,
    // since that decides what follows.
    if (Run)
        Run(Dialog);
    else
        Dialog.exec();
    if (Dialog.result() != QDialog::Accepted) return nullptr;
    std::unique_ptr<TDClass> Made = Dialog.TakeProject();
    // Covers a Run that accepts the dialog without going through the last page.
    if (!Made) return nullptr;
    // A copy is normalised, so the URL stored in Made stays as it was created.
    std::string Url = Made->URL;
    NormalizeStartUrlLine(Url);
    // A project without a name is shown under its normalised address.
    if (Made->Caption.empty()) Made->Caption = Url;
    TDContainer* Folder = FolderOfNode(Shell.Tree(), Shell.SelectedObject());
    // Made keeps ownership and is destroyed on return, so everything after this line works on
    // Added, the project in the tree.
    TDClass* Added = Shell.NewProject(Folder, Made.get(), Url, Made->Caption);
    if (!Added) return nullptr;
    // The project stays in the tree and is returned whatever comes of the follow-up. Properties
    // does nothing more when no OpenProperties was given.
    switch (Dialog.Next()) {
        case TWizardFinish::Properties:
            if (OpenProperties) OpenProperties(*Added);
            break;
        case TWizardFinish::DownloadNow:
            Shell.Commands().Run(TMainCommand::Start, Added);
            break;
        case TWizardFinish::SiteMap:
            Shell.Commands().Run(TMainCommand::StartSiteMapPreview, Added);
            break;
        case TWizardFinish::Later:
            break;
    }
    return Added;
}

}  // namespace tw
