// The new-project notebook: a few pages that ask for a new project's address, name and
// folder, depth, file types, download location, export path or search words, and what to do
// with the project once made. The page order and the project the answers make are the
// window-free rules of ui/shell/wizard_project.h; this window only shows and reads the pages.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "ui/dialogs/dialog_table.h"
#include "ui/shell/wizard_project.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tw {

// One control of a page: the dialog table's columns and the page it sits on.
struct TNotebookControl {
    TWizardPage Page;
    TDialogControl Control;
};

inline constexpr TNotebookControl kNotebookControls[] = {
    {TWizardPage::Start, {"lblWWelcome", TControlKind::Label, "Welcome to the New Project Wizard", ""}},
    {TWizardPage::Start, {"lblURLCaption", TControlKind::Label, "Starting &address:", ""}},
    {TWizardPage::Start, {"edtURL", TControlKind::Edit, "", "http://"}},
    {TWizardPage::Start, {"lblURLExample1", TControlKind::Label, "For example: https://www.example.com/", ""}},
    {TWizardPage::Start, {"lblURLExample2", TControlKind::Label, "or: ftp://ftp.example.com/pub/", ""}},
    {TWizardPage::Start, {"lblNameCaption", TControlKind::Label, "Project na&me:", ""}},
    {TWizardPage::Start, {"edtName", TControlKind::Edit, "", ""}},
    {TWizardPage::Start, {"lblDirCaption", TControlKind::Label, "Save files &to:", ""}},
    {TWizardPage::Start, {"edtODirectory", TControlKind::Edit, "", ""}},
    {TWizardPage::Start, {"btnDDBrowse", TControlKind::Button, "B&rowse...", ""}},
    {TWizardPage::Start, {"lblDDWarning", TControlKind::Label, "Note: it is not recommended to use path longer than 60 symbols.", ""}},
    {TWizardPage::Levels, {"lblWLimit", TControlKind::Label, "Limit pages to download by the depth level", ""}},
    {TWizardPage::Levels, {"cbLevel", TControlKind::Check, "&Levels limit:", "1"}},
    {TWizardPage::Levels, {"edtLevel", TControlKind::Edit, "", "1"}},
    {TWizardPage::FileTypes, {"lblWFT", TControlKind::Label, "Choose file types to download", ""}},
    {TWizardPage::FileTypes, {"rbDAll", TControlKind::Radio, "Download &all files", "1"}},
    {TWizardPage::FileTypes, {"rbDSkip", TControlKind::Radio, "&Skip these files:", ""}},
    {TWizardPage::FileTypes, {"cbImages", TControlKind::Check, "&Images", ""}},
    {TWizardPage::FileTypes, {"cbAudio", TControlKind::Check, "A&udio", ""}},
    {TWizardPage::FileTypes, {"cbVideo", TControlKind::Check, "&Video", "1"}},
    {TWizardPage::FileTypes, {"cbArchive", TControlKind::Check, "A&rchives", "1"}},
    {TWizardPage::FileTypes, {"rbDOnly", TControlKind::Radio, "Download &only these files:", ""}},
    {TWizardPage::FileTypes, {"cbImages2", TControlKind::Check, "Ima&ges", "1"}},
    {TWizardPage::FileTypes, {"cbAudio2", TControlKind::Check, "Au&dio", "1"}},
    {TWizardPage::FileTypes, {"cbVideo2", TControlKind::Check, "Vid&eo", "1"}},
    {TWizardPage::FileTypes, {"cbArchive2", TControlKind::Check, "Arc&hives", "1"}},
    {TWizardPage::FileTypes, {"cbText2", TControlKind::Check, "&Web pages", "1"}},
    {TWizardPage::FileTypes, {"cbUDef2", TControlKind::Check, "Web page e&lements", "1"}},
    {TWizardPage::FileTypes, {"cbExts2", TControlKind::Check, "O&ther extensions (separated by commas):", ""}},
    {TWizardPage::FileTypes, {"edtExts2", TControlKind::Edit, "", ""}},
    {TWizardPage::Location, {"lblWURLFilters", TControlKind::Label, "Download location (to get files from)", ""}},
    {TWizardPage::Location, {"rbURL", TControlKind::Radio, "Only from the starting &directory:", "1"}},
    {TWizardPage::Location, {"lblURL", TControlKind::Label, "", ""}},
    {TWizardPage::Location, {"rbSrv", TControlKind::Radio, "Only from the starting &server:", ""}},
    {TWizardPage::Location, {"lblSrv", TControlKind::Label, "", ""}},
    {TWizardPage::Location, {"rbAny", TControlKind::Radio, "From &any location", ""}},
    {TWizardPage::Location, {"cbAllImages", TControlKind::Check, "Load &images from any location", "1"}},
    {TWizardPage::Location, {"cbExploreDirs", TControlKind::Check, "Try to e&xplore all possible subdirectories", ""}},
    {TWizardPage::Export, {"lblWConvert", TControlKind::Label, "Enter path to the converted site", ""}},
    {TWizardPage::Export, {"lblWEmails", TControlKind::Label, "Collect E-mail addresses in a text file", ""}},
    {TWizardPage::Export, {"lblConvertTo", TControlKind::Label, "&Convert site to:", ""}},
    {TWizardPage::Export, {"lblFileToSave", TControlKind::Label, "&Filename to save:", ""}},
    {TWizardPage::Export, {"edtConvert", TControlKind::Edit, "", ""}},
    {TWizardPage::Export, {"btnConvertBrowse", TControlKind::Button, "Bro&wse...", ""}},
    {TWizardPage::Search, {"lblWSearch", TControlKind::Label, "Enter keywords or phrases to search for", ""}},
    {TWizardPage::Search, {"lblKeywordsCaption", TControlKind::Label, "K&eywords:", ""}},
    {TWizardPage::Search, {"edtCFKeywords5", TControlKind::Edit, "", ""}},
    {TWizardPage::Search, {"cbSearchForAll5", TControlKind::Check, "Search for &all words", ""}},
    {TWizardPage::Search, {"cbSearchInTags5", TControlKind::Check, "Search inside HTML &tags", ""}},
    {TWizardPage::Finish, {"lblWFinish", TControlKind::Label, "Congratulations!", ""}},
    {TWizardPage::Finish, {"rbDNow", TControlKind::Radio, "&Download the new Project now", "1"}},
    {TWizardPage::Finish, {"rbProperties", TControlKind::Radio, "Setup &advanced properties", ""}},
    {TWizardPage::Finish, {"rbDLater", TControlKind::Radio, "Download the &Project later", ""}},
    {TWizardPage::Finish, {"rbDSiteMap", TControlKind::Radio, "Generate site &map", ""}},
    {TWizardPage::Finish, {"lblPassword", TControlKind::Label, "Does the site ask for a password? Set it in the project's properties.", ""}},
};

// The notebook's own buttons, below the pages.
inline constexpr TDialogControl kNotebookButtons[] = {
    {"btnWBack1", TControlKind::Button, "Tas&ks", ""},
    {"btnBack", TControlKind::Button, "&Back", ""},
    {"btnNext", TControlKind::Button, "&Next", ""},
};
inline constexpr const char* kNotebookFinishCaption = "&Finish";

class TNewProjectNotebook : public QDialog {
    Q_OBJECT
public:
    // Starts from the reset answers for Task; the address field takes Clipboard when that is
    // an address (its host made readable); InitialDir is the folder proposed.
    TNewProjectNotebook(TWizardTask Task, bool FromTemplate, const std::string& InitialDir,
                        const QString& Clipboard, QWidget* Parent = nullptr);

    TWizardPage Page() const;
    // Next and Back, as the buttons do.
    void Next();
    void Back();
    // The answers as the pages show them now.
    TWizardAnswers Answers() const;

    // What the notebook asks of the user (the tests replace them): a Yes/No question, and a
    // folder chosen in a picker (empty: cancelled).
    std::function<bool(const QString& Question)> AskYesNo;
    std::function<QString(const QString& Title, const QString& Start)> ChooseFolder;

private:
    void ShowPage(TWizardPage Page);
    void UpdateFields();
    void FillLocationPage();
    void FolderTextChanged(const QString& Text);
    void BrowseFolder();
    void BrowseExport();

    TWizardTask task_;
    bool fromTemplate_;
    std::string initialDir_;
    QStackedWidget* pages_ = nullptr;
    QLabel* heading_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
};

// Runs the notebook for Task over the tree's selection and, on Finish, adds the project to the
// selected folder (the selected project's folder) and opens its properties, starts it or
// starts its site map as the last page says. Answers the project made (null: cancelled).
class TProgramShell;
class TDClass;
struct TNotebookHooks {
    std::function<bool(TNewProjectNotebook& Notebook)> Run;  // default: exec() == Accepted
    std::function<void(TDClass& Project)> OpenProperties;
};
TDClass* RunNewProjectNotebook(TProgramShell& Shell, QWidget* Parent, TWizardTask Task,
                               const TDClass* Template, const TNotebookHooks& Hooks);
// The two halves of a run, for a notebook shown inside another window: the notebook for Task
// (the folder proposed from the tree's selection, the clipboard's address), and, once it was
// finished, the project its answers make added to the selected folder and opened, started or
// left as its last page says.
std::unique_ptr<TNewProjectNotebook> MakeNewProjectNotebook(TProgramShell& Shell, QWidget* Parent, TWizardTask Task,
                                                            bool FromTemplate);
TDClass* AddNotebookProject(TProgramShell& Shell, const TWizardAnswers& Answers, const TDClass* Template,
                            const TNotebookHooks& Hooks);

}  // namespace tw
