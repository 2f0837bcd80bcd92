// TdlgWizard ("New Project Wizard"): five pages that build a new project from a few answers
// (starting address and name, depth, file types, where files may come from) and what to do
// next. The project starts from a new project's own defaults, not from the default template.
// The dialog makes nothing until Next is pressed on the last page; the caller
// (RunNewProjectWizard) then adds it through the program shell like every other new project.
//
// The address field is typed or pasted text: the rules below read it as a single line of
// bounded length and never let a line break (which would add option lines to the project)
// through. All rules are pure functions, tested by tables.
#pragma once

#include <QDialog>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace tw {

class TDClass;
class TDContainer;
class TProgramShell;
class TShellSettings;

// ---- The rules -------------------------------------------------------------------------------

// The longest address the wizard takes (typed or pasted); longer text is cut.
inline constexpr std::size_t kMaxWizardUrlChars = 8192;
// The longest project name taken from the address or typed.
inline constexpr std::size_t kMaxWizardNameChars = 1024;
// Extensions typed for "Download only": how many, and how long each may be.
inline constexpr std::size_t kMaxWizardExtensions = 256;
inline constexpr std::size_t kMaxWizardExtensionChars = 32;
// The depth the level box allows, and what an unticked "Levels limit" adds.
inline constexpr int kMaxWizardLevel = 1000;
inline constexpr int kNoLevelLimit = 1000000;

// Address text as one line: everything from the first line break or other control character
// on is dropped, blanks around it are trimmed, and it is cut at kMaxWizardUrlChars.
std::string WizardUrlLine(std::string_view Text);
// Whether Next may leave the first page: the text is not empty and does not end with "://".
bool WizardUrlComplete(std::string_view Text);
// The clipboard text that replaces the address field, if any: only while the field holds
// exactly "http://" and the clipboard starts (any letter case) with a scheme the program
// downloads; the first line of it, bounded as by WizardUrlLine.
std::optional<std::string> WizardClipboardUrl(std::string_view Field, std::string_view Clipboard);
// The name a project gets from its address when none is typed: the text after the first "://",
// or the whole text when there is none or nothing follows it.
std::string WizardNameFromUrl(std::string_view Url);
// The working address: "http://" put in front unless it starts (any letter case) with one of
// the schemes the program downloads.
std::string WizardWorkingUrl(std::string_view Text);
// The starting directory shown for "within the starting URL": up to and including the last
// slash or backslash before the query; the whole address when that part has fewer than three.
std::string WizardStartingDirectory(std::string_view Url);
// The starting server: up to and including the third slash or backslash, else the whole address.
std::string WizardStartingServer(std::string_view Url);
// The level: the number in the box (1 when it is not a number, clamped to 0..kMaxWizardLevel),
// plus kNoLevelLimit when the limit is off.
int WizardLevel(std::string_view Text, bool LimitOn);
// Comma-separated extensions: each trimmed, a leading dot dropped, lower case; empty ones and
// ones holding a blank, a control character, a slash or a backslash are left out; at most
// kMaxWizardExtensions of at most kMaxWizardExtensionChars each.
std::vector<std::string> WizardExtensions(std::string_view Text);

// What the user chose on the file-types page.
enum class TWizardFiles { All, Skip, Only };
// Where files may come from.
enum class TWizardLocation { StartingUrl, StartingServer, Anywhere };
// What happens after the project was made.
enum class TWizardNext { DownloadNow, Properties, DownloadLater, SiteMap };

// Every answer the project is built from.
struct TWizardAnswers {
    std::string Url;   // the address field as typed
    std::string Name;  // the name field
    bool LevelLimit = true;
    std::string Level = "1";
    TWizardFiles Files = TWizardFiles::All;
    // Skip: Images, Audio, Video, Archive skipped when set.
    bool SkipImages = false, SkipAudio = false, SkipVideo = true, SkipArchive = true;
    // Only: the groups downloaded.
    bool OnlyImages = true, OnlyAudio = true, OnlyVideo = true, OnlyArchive = true, OnlyText = true,
         OnlyUDef = true;
    bool OnlyExtensions = false;
    std::string Extensions;
    TWizardLocation Location = TWizardLocation::StartingUrl;
    bool AllImages = true;
    bool ExploreDirs = false;
};

// Sets a project (its defaults already set) from the answers: URL text, caption, level, the
// file-type groups' skip flags, extension list and locations, the server and directory limits,
// directory exploring.
void ApplyWizardAnswers(TDClass& Project, const TWizardAnswers& Answers);

// ---- The dialog ---------------------------------------------------------------------------------

// The wizard's controls, page by page, in the order they stand on their page. Texts and
// captions carrying the program's name have it put in when the dialog is made.
enum class TWizardControlKind { Text, Edit, Spin, Check, Radio, Link, Caption };
struct TWizardControl {
    int Page;  // 0..4; -1: below the pages
    TWizardControlKind Kind;
    const char* Name;     // objectName; empty for plain texts
    const char* Caption;  // a label's or box's text ("&" marks the key); an edit's label
    const char* Default;  // an edit's text; "1" for a checked box or chosen button
    bool Indented;        // stands under the radio button above it
};
extern const TWizardControl kNewProjectWizardControls[];
extern const std::size_t kNewProjectWizardControlCount;
// The page titles, shown in the header strip as each page is entered.
extern const char* const kNewProjectWizardTitles[5];

// What the dialog reaches of the program (every member optional).
struct TWizardContext {
    // "ShowWizard": the "Show when the program starts" box shows and writes it.
    TShellSettings* Settings = nullptr;
    // The clipboard's text (the system clipboard when unset).
    std::function<std::string()> ClipboardText;
    // Opens a help topic ("Password").
    std::function<void(const std::string& Topic)> ShowHelp;
};

class TdlgWizard : public QDialog {
    Q_OBJECT
public:
    explicit TdlgWizard(TWizardContext Context, QWidget* Parent = nullptr);
    ~TdlgWizard() override;

    int PageIndex() const;
    // The answers as the controls show them now.
    TWizardAnswers Answers() const;
    TWizardNext Next() const;
    // The project made by Next on the last page (null before); the caller takes it.
    std::unique_ptr<TDClass> TakeProject();

    void GoNext();
    void GoBack();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void EnterPage(int Index);
    void UpdateStates();
    void UrlEdited();
    void UrlLeft();
    template <class T>
    T* Control(const char* Name) const;

    TWizardContext ctx_;
    QLabel* lblDescr_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QPushButton* btnBack_ = nullptr;
    QPushButton* btnNext_ = nullptr;
    std::unique_ptr<TDClass> project_;
    bool shown_ = false;
};

// The wizard command of the main window: runs the wizard (through Run, modal exec when unset)
// and on OK adds the project under the selected node through the shell, its URL made a
// starting-URL line and an empty name becoming that URL, then carries out the next step:
// Properties through OpenProperties, a download or a site-map preview through the command
// layer. Answers the project added, or null.
TDClass* RunNewProjectWizard(TProgramShell& Shell, QWidget* Owner, TWizardContext Context,
                             const std::function<void(QDialog&)>& Run,
                             const std::function<void(TDClass&)>& OpenProperties);

}  // namespace tw
