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

#include "ui/shell/wizard_project.h"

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
// The answers, the level, the name and the project they make are the new-project rules of
// ui/shell/wizard_project.h (shared with the start page's notebook); the address's server and
// directory parts are those of ui/shell/wizard_url.h. What is the wizard's own:

// The longest address the wizard takes (typed or pasted); longer text is cut.
inline constexpr std::size_t kMaxWizardUrlChars = 8192;
// The longest project name taken from the address or typed.
inline constexpr std::size_t kMaxWizardNameChars = 1024;

// Address text as one line: everything from the first line break or other control character
// on is dropped, blanks around it are trimmed, and it is cut at kMaxWizardUrlChars.
std::string WizardUrlLine(std::string_view Text);
// The clipboard text that replaces the address field, if any: only while the field holds
// exactly "http://" and the clipboard starts (any letter case) with a scheme the program
// downloads; the first line of it, bounded as by WizardUrlLine.
std::optional<std::string> WizardClipboardUrl(std::string_view Field, std::string_view Clipboard);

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
    TWizardFinish Next() const;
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
