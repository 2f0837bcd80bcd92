// TdlgProp, the Project Properties dialog: a tree of pages beside a stack of pages, a header
// line, a settings search box and OK, Cancel, Apply and Help. It edits a private copy of one
// project (EditedProject); the caller copies the project in before showing and copies the
// result back after OK. Every control of every page comes from one table (page, kind,
// objectName, caption and the project setting it edits with its conversion); the dialog builds
// its pages from it and its tests walk the same rows. A value reaches the project only through
// the project's own fields and SetUrl; the project file is written by the project's own code.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "foundation/string_list.h"
#include "store/link_translation.h"
#include "ui/dialogs/psw_wizard_dialog.h"
#include "ui/dialogs/settings_frame.h"

class QPlainTextEdit;
class QTimer;
class QTreeWidgetItem;

namespace tw {

class TDClass;
class TdlgAddR;
class TShellSettings;

// Page numbers: each tree node's absolute position in the tree (parents before children).
enum TPropPage : int {
    kPropProject = 0, kPropAddress, kPropLevel, kPropFileModification, kPropPasswords, kPropMacros,
    kPropDownloadDir,
    kPropFileFilters, kPropText, kPropImages, kPropVideos, kPropAudios, kPropArchives, kPropUserDefined,
    kPropOther,
    kPropUrlFilters, kPropExclusions, kPropProtocols, kPropServers, kPropDirectories, kPropFilenames,
    kPropContentFilters,
    kPropAdvanced, kPropLimits, kPropParsing, kPropLinkConversion, kPropScheduling, kPropFileCopies,
    kPropDataMining, kPropDataExtraction, kPropReports,
    kPropPageCount
};
// The id of the password page's first choice, whose method is that of its sub-choice.
inline constexpr int kPswOwnCredentials = 99;
// Asks for the first page whatever page the project remembers.
inline constexpr int kPropFirstPage = 100;

struct TPropPageInfo {
    const char* TreeText;
    int Parent;            // page number of the parent node; -1 for a top-level node
    const char* Notebook;  // the stack page's objectName ("empty": a category page)
    const char* Header;    // the header line; empty: "Select a subcategory to display"
    const char* HelpTopic; // empty: the topic stays as it was
};
extern const TPropPageInfo kPropPages[kPropPageCount];

enum class TPropKind : std::uint8_t {
    Label, Link, Edit, Password, Memo, Check, Radio, Combo, Time, CheckList, Button, Panel, Tabs,
    ResultList,  // a one-column list over a list of texts, rows asked for as they are shown
    UrlEditor    // the URL text's editor (colouring, completion, command templates)
};

// What a control edits and how. Plain fields go through their member pointer; the others have
// the conversion named here (project_props_values.cpp).
enum class TPropValue : std::uint8_t {
    None,
    Bool,          // a Boolean field
    NotBool,       // a Boolean field stored as the opposite of the box
    Int,           // an integer field; a text that is no number takes Default
    Text,          // a text field
    Caption,       // the project's name
    UrlText,       // the starting addresses and option lines (through SetUrl)
    DownloadMethod, ScrollOn, ScrollCount,
    LevelOn, LevelCount,
    FMGroup,
    PswMethod,
    OwnDir, DirText, ArchiveDetail,
    CFBit,         // a bit of CFFlags (Bit; Inverted: set when the box is NOT checked)
    CFFoundAll, CFNotFoundAny, CFRetriesOn, CFRetriesCount,
    LimTSize,
    LTMethod,
    When, ScheduleTime, Weekdays, Day, Month,
    CopiesOn, CopiesCount, CopiesFmt, CopiesDateOn, CopiesDate,
    SkipUrls, ProtocolMode, ProtocolBit, SrvsOn, SrvsKind, OtherSrvLevOn, OtherSrvLevCount,
    IntBox,        // an integer field: 1 when the box is checked, else 0
    ReportKind, ReportClear, WarcOn, WarcFile,
};

struct TPropControl {
    int Page;
    const char* Name;  // objectName
    TPropKind Kind;
    const char* Caption;
    TPropValue Value = TPropValue::None;
    bool TDClass::*Bool = nullptr;
    std::int32_t TDClass::*Int = nullptr;
    std::string TDClass::*Text = nullptr;
    int Tag = 0;                  // a radio button's value; a CFFlags bit; 1 for a panel of side-by-side controls
    const char* Group = nullptr;  // a radio button's group
    std::int32_t Default = 0;     // the number taken when an edit holds no number
    bool Inverted = false;        // CFBit: the bit is set when the box is not checked
    const char* Panel = nullptr;  // the objectName of the panel that holds the control
};
std::span<const TPropControl> PropControls();
const TPropControl* FindPropControl(const char* Name);

// The number typed into a box: optional blanks, an optional sign and decimal digits that fit
// in 32 bits (64 bits for the wide form); anything else is Default.
std::int32_t PropNumber(const QString& Text, std::int32_t Default);
std::int64_t PropNumber64(const QString& Text, std::int64_t Default);

// The URL text of a template: address lines ("://" beginning at character 1 to 14) and lines
// that begin with a macro ("{:") are dropped; option and comment lines stay.
std::string TemplateUrlText(std::string_view Text);
// The name and the first address follow each other while the name looks like the address being
// typed: the new name when First changed (or, mirrored, the new first address when the name
// changed). A name typed freely is left alone.
QString FollowingText(const QString& Follower, const QString& Leader);

// Enables (Mode 1), disables (Mode 2) or gives the container's own state (Mode 0) to the child
// controls of Container, going into child panels; the caption strips "Label19", "Label20" and
// "Label21" keep their state. An edit, a drop-down, a list or a time box as Container is left
// alone.
void SetChildControlsEnabled(QWidget& Container, int Mode);

// The file-type group a page of the File Filters shows; -1 for other pages.
int FileTypeGroupOfPage(int Page);

// The exclusion memo's text as the two lists of a project: lower case, sorted, without repeats;
// a line whose first "*" stands before its last character is a mask (SkipURLs2, in descending
// order), the others are prefixes (SkipURLs).
void SplitSkipUrls(std::string_view Memo, TStringList& Prefixes, TStringList& Masks);
// The three keyword pages: 0 servers, 1 directories, 2 file names.
inline constexpr int kKeywordPages = 3;
// The count shown behind a keyword tab's caption: the list's lines without the marks line.
int KeywordCount(const TStringList& List);

// What the dialog reaches of its opener.
struct TPropsContext {
    std::function<void(const QString& Topic)> ShowHelp;
    // Moves the project's downloaded files from the old base folder to the new one (asks the
    // user itself); answers whether files were moved. Without it nothing is moved.
    std::function<bool(TDClass& Project, const std::string& OldBase, const std::string& NewBase)> MoveFiles;
    // Runs the website password wizard for the first address and answers what it ended with;
    // without it the button does nothing.
    std::function<TPswWizardResult(const std::string& FirstUrl)> PasswordWizard;
    // Opens the URL substitution rules of EditedProject; answers whether they changed.
    std::function<bool(TDClass& Edited)> Substitutions;
    // The main window's settings: the address test's history ("PropTestURLs") and the keyword
    // tabs shown ("PropSelects") are kept there. Without them nothing is remembered.
    TShellSettings* Settings = nullptr;
    // The optional tools whose pages are shown only when they are installed.
    bool TextPipeInstalled = false;
    bool DataExtractionInstalled = false;
};

class TdlgProp : public TSettingsDialog {
    Q_OBJECT
public:
    explicit TdlgProp(TPropsContext Context = {}, QWidget* Parent = nullptr);
    ~TdlgProp() override;

    // The working copy every page edits; the caller copies into and out of it.
    TDClass& EditedProject() { return *edited_; }
    // The caller's project (Apply copies into it); null for templates and new projects.
    TDClass* SourceProject = nullptr;
    bool TemplateMode = false;
    // The page to show first: 0 the page the project remembers (else the Address page),
    // kPropFirstPage the first node.
    int StartPage = 0;
    // Set when Save moved the project's files to its new folder.
    bool FilesMoved = false;

    void LoadFromProject();
    void SaveToProject();
    // What showing does (also run by showEvent, once): centre, prune the tree, load, choose the
    // first page.
    void FormShow();
    // Removes the nodes this program has no page for (the optional tools, the macros page of a
    // template).
    void PrunePageTree(bool ForTemplate);
    // The page number of the selected node; -1 when none.
    int CurrentPage() const;
    // Apply's enabled state: the pages were changed since loading or the last Apply.
    bool Modified() const;
    void MarkModified();

    QString HelpTopic() const { return helpTopic_; }
    // The exceptions of the link conversion as edited (copied to the project on save).
    TStringList& LinkExceptions() { return linkExceptions_; }
    TLinkExceptionMode& LinkExceptionMode() { return linkExceptionMode_; }
    // The addresses tested on the URL Exclusions page, newest first (at most 10).
    QStringList TestHistory() const;
    void SetTestHistory(const QStringList& History);
    // Tells the user a tested address's verdict (tests replace it).
    std::function<void(const QString& Verdict)> ShowVerdict;
    // The Add Keyword dialog of the browse buttons, once one was used.
    TdlgAddR* AddKeywordDialog() const { return addR_.get(); }
    // The file-type group shown on the File Filters page; -1 when none.
    int CurrentGroup() const { return currentGroup_; }
    // Asks a Yes/No question (tests replace it); true for Yes.
    std::function<bool(const QString& Question)> AskYesNo;
    // Runs the content filter's delayed rule now (the tests do not wait for its timer).
    void ContentKeywordsRule();

    // URL Macros page: replaces the selection of the macro line by Text and puts the caret
    // after it.
    void InsertMacroText(const QString& Text);
    // Expands the macro line into the results list.
    void TestMacro();
    // The expansions the last test gave.
    TStringList& MacroResults() { return macroResults_; }
    // Opens the numeric and the date macro dialogs (tests replace them): the text to insert,
    // empty when cancelled.
    std::function<QString()> AskNumberMacro, AskDateMacro;

    // The keyword pages showing their "Included keywords" tab: 1 servers, 2 directories, 4 file
    // names. Loading shows the tabs set here; saving writes the tabs shown.
    int RememberedTabs = 0;
    // Keyword list commands of the shown keyword page (0 servers, 1 directories, 2 file names).
    void CutKeyword(int List);
    void CopyKeyword(int List);
    void PasteKeywords(int List);
    void LoadKeywordsFromFile(int List, const QString& Path);
    void EditKeyword(int List);
    void MoveKeyword(int List, int By);
    void CopyKeywordsToClipboard(int List);
    // Adds the first address's server, folder or file name as a keyword of the shown page.
    void AddKeywordFromFirstAddress();
    // Asks for the keyword file (tests replace it): empty when cancelled.
    std::function<QString()> AskKeywordFile;
    // Shows an error message (tests replace it).
    std::function<void(const QString& Message)> ShowError;

    // Whether a tree node's settings depend on the URL filters (the URL filter pages and the
    // file-type groups that load by them): the tree draws those nodes in navy.
    bool NodeDependsOnUrlFilters(int Page) const;

    // The user confirmed the option lines of a project from outside: saving marks the project
    // trusted.
    bool OptionsConfirmed() const { return optionsConfirmed_; }
    void ConfirmOptionLines();

protected:
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildPages();
    void ConnectRules();
    void OnTreeChange(QTreeWidgetItem* Current, QTreeWidgetItem* Previous);
    void UpdateEnabling();
    void UpdateScheduleEnabling();
    void UpdateDirWarning();
    void OnUrlTextChanged();
    void OnCaptionChanged();
    void EditLinkExceptions();
    void btnApplyClick();
    void ConnectFileTypeRules();
    void ConnectUrlFilterRules();
    void UpdateUrlFilterEnabling();
    void ShowKeywordList(int List);
    void StoreKeywordList(int List);
    void UpdateKeywordTabCounts();
    void UpdateWwwLabel();
    void TestAddress();
    TStringList& KeywordList(int List, int Tab);
    void BrowseKeyword(int Mode);
    void ConnectListKeys();
    int ShownKeywordPage() const;
    void SwapKeywordTab(int List);
    void CheckAllShown(bool Checked);
    void KeywordMenu(int List, const QPoint& At);
    void KeywordEdited(int List);
    void ShowFileTypeGroup(int Page);
    void LoadFileTypeGroup();
    void StoreFileTypeGroup();
    void UpdateFileTypeControls();
    void UpdateFileTypeButtons();
    void ShowGroupStates();
    void AddExtension();
    void RemoveExtension();
    void Timer1();
    void ConnectMacroPage();
    void EnterMacroPage();
    void WriteBackMacro();
    template <typename T>
    T* Control(const char* Name) const {
        return findChild<T*>(QString::fromLatin1(Name));
    }
    void LoadControl(const TPropControl& C, const TDClass& P);
    void SaveControl(const TPropControl& C, TDClass& P);

    TPropsContext ctx_;
    std::unique_ptr<TdlgAddR> addR_;
    std::unique_ptr<TDClass> edited_;
    TStringList linkExceptions_;
    TLinkExceptionMode linkExceptionMode_ = TLinkExceptionMode::KeepLocal;
    std::int32_t pswMethod_ = 0;
    std::string loadedBaseDir_;
    bool inPageChange_ = false;
    bool loading_ = false;
    bool captionSyncing_ = false;
    int currentGroup_ = -1;
    bool groupReady_ = true;
    bool settingStates_ = false;
    bool shownOnce_ = false;
    QTreeWidgetItem* previous_ = nullptr;
    TStringList macroResults_;
    bool macroPending_ = false;  // the macro line goes back into the URL text
    bool optionsConfirmed_ = false;
    QPlainTextEdit* urls_ = nullptr;
    QTimer *timer1_ = nullptr, *timer3_ = nullptr;
};

// The main window's Properties command for one project: shows the dialog over a copy of the
// project, copies the result back on OK (AssignSettings, full) and remembers the page shown.
// Answers whether the dialog closed with OK.
bool RunProjectProperties(QWidget* Parent, TDClass& Project, int StartPage, TPropsContext Context = {});
// A project protected by a password: asks for it; true when it was typed right (or the project
// has none).
bool AskProjectPassword(QWidget* Parent, const TDClass& Project);

}  // namespace tw
