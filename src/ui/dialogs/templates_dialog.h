// TdlgTemplates ("Templates Editor"): the manager of the project templates. One row per
// template in flat order (the default in bold); the commands make, edit, remove and copy
// templates, choose the default, and take templates from a text file or the clipboard. Text
// from outside is read through the project object reader (ReadProjectObjects): its projects
// arrive with their outside option lines turned off and go through the list's import resets.
// Edits act on the live list at once; the list is written with the program's settings.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QKeySequence>
#include <functional>
#include <string>

#include "store/templates_list.h"

class QAction;
class QComboBox;
class QListView;
class QMenu;
class QPushButton;

namespace tw {

class TClipboard;
class TDClass;
struct TPropsContext;

// Where a command of the manager stands.
enum class TTemplatesPlace { List, Button, Menu };

// The controls and commands, in the order they stand: the list, the buttons (their row below
// the list), the list's pop-up menu.
struct TTemplatesControl {
    const char* Name;  // objectName
    TTemplatesPlace Place;
    const char* Caption;
    const char* Hint;  // tool tip
    QKeySequence::StandardKey Key;
};
inline constexpr TTemplatesControl kTemplatesControls[] = {
    {"lvItems", TTemplatesPlace::List, "", "", QKeySequence::UnknownKey},
    {"btnAdd", TTemplatesPlace::Button, "&New...", "Create new template", QKeySequence::UnknownKey},
    {"btnNewFromSelected", TTemplatesPlace::Button, "New Template from Selected Project",
     "Create new template from the selected Project", QKeySequence::UnknownKey},
    {"btnProp", TTemplatesPlace::Button, "&Properties...", "Edit the selected template", QKeySequence::UnknownKey},
    {"btnRemove", TTemplatesPlace::Button, "&Remove", "Delete the selected template", QKeySequence::UnknownKey},
    {"btnDef", TTemplatesPlace::Button, "Default", "Make the selected template the default one",
     QKeySequence::UnknownKey},
    {"btnLoad", TTemplatesPlace::Button, "&Load...", "Load template from a text file", QKeySequence::UnknownKey},
    {"btnPaste", TTemplatesPlace::Button, "P&aste", "Paste template from clipboard", QKeySequence::UnknownKey},
    {"btnReset", TTemplatesPlace::Button, "Re&set", "Reset the selected template to initial settings",
     QKeySequence::UnknownKey},
    {"btnNewProject", TTemplatesPlace::Button, "Create New Project",
     "Create a new project using the selected template", QKeySequence::UnknownKey},
    {"btnHelp", TTemplatesPlace::Button, "&Help", "", QKeySequence::HelpContents},
    {"btnClose", TTemplatesPlace::Button, "Close", "", QKeySequence::UnknownKey},
    {"pmTPaste", TTemplatesPlace::Menu, "&Paste", "Paste template from clipboard", QKeySequence::Paste},
    {"pmTCopy", TTemplatesPlace::Menu, "&Copy", "", QKeySequence::Copy},
    {"pmTCut", TTemplatesPlace::Menu, "Cu&t", "", QKeySequence::Cut},
};

// The open dialog of the Load command.
inline constexpr const char* kTemplatesLoadTitle = "Load Project from text file";
inline constexpr const char* kTemplatesLoadFilter = "Text files (*.txt);;All files (*)";
// The help topic.
inline constexpr const char* kTemplatesHelpTopic = "miFTemplates";

// What the manager reaches of the program.
struct TTemplatesContext {
    TTemplatesList* Templates = nullptr;
    // Group captions for a user group made again.
    TTemplateNames Names = DefaultTemplateNames();
    // Null: the process-wide clipboard.
    TClipboard* Clipboard = nullptr;
    // The main tree's selected project; null when the selection is none or a folder.
    std::function<TDClass*()> SelectedProject;
    // Edits a template in the project properties dialog in template mode; answers OK.
    std::function<bool(TDClass& Template)> EditProperties;
    // The main window's New Project command from a template.
    std::function<void(TDClass& Template)> NewProject;
    std::function<void(const QString& Topic)> ShowHelp;
    // A text file to load; empty when cancelled.
    std::function<QString(const QString& Title, const QString& Filter)> ChooseTextFile;
    // Tells the user why something was not done (a file or clipboard text that could not be
    // read, lines turned off).
    std::function<void(const std::string& Text)> Report;
};

// The templates by flat index. Names are edited in place; the default is drawn in bold.
class TTemplatesModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TTemplatesModel(TTemplatesList& List, QObject* Parent = nullptr) : QAbstractListModel(Parent), list_(List) {}
    int rowCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    // The list changed in rows or default.
    void Refresh();

private:
    TTemplatesList& list_;
};

class TdlgTemplates : public QDialog {
    Q_OBJECT
public:
    explicit TdlgTemplates(TTemplatesContext Context, QWidget* Parent = nullptr);

    QListView& Items() const { return *items_; }
    TTemplatesModel& Model() const { return *model_; }
    // Flat index of the selected row; -1 when none.
    int Selected() const;
    void Select(int Index);

    // The commands (the buttons and menu items run these).
    void Add();
    void NewFromSelected();
    void Properties();
    void Remove();
    void MakeDefault();
    void Load();
    void LoadFile(const QString& FileName);
    void Paste();
    void Copy();
    void Cut();
    void Reset();
    void NewProject();
    // What showing does: marks the list changed, names unnamed templates, and sets the
    // buttons' states (also after every command).
    void UpdateControls();

private:
    void showEvent(QShowEvent* Event) override;
    TClipboard* Clip() const;
    bool ClipboardHoldsObjects() const;
    // Imports the projects of outside text; answers how many became templates.
    int ImportText(std::string_view Text, const std::string& Source);
    void Tell(const std::string& Text) const;

    TTemplatesContext ctx_;
    TTemplatesModel* model_ = nullptr;
    QListView* items_ = nullptr;
    QMenu* menu_ = nullptr;
};

// The main window's hidden list of template names ("cbTemplateNames"): the built-in names and
// group captions translated like every control text, made the names the program shows
// (SetTemplateNames). Made before the template list is loaded.
QComboBox* MakeTemplateNamesList(QWidget& Window);

// The properties dialog over a template: captioned "Default Project Properties", without
// starting addresses (only option lines stay). On OK the template takes the edited settings.
// Run shows the dialog (exec when empty).
bool EditTemplateProperties(QWidget* Parent, TDClass& Template, TPropsContext Context,
                            const std::function<void(QDialog&)>& Run = {});
// The New Template command: a new template from the default one, edited in the properties
// dialog and added to the user group on OK (freed on Cancel). Answers the template added.
TDClass* AddNewTemplate(TTemplatesContext& Context);

}  // namespace tw
