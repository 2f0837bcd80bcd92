// TdlgApplyTemplate ("Apply template"): copies chosen groups of settings from a project
// template into every selected project, and into every project below the selected folders.
// The user ticks the settings pages to take over (the page tree of the project properties, as
// a template shows it), picks the template and whether keyword and extension lists are
// replaced or merged. The ticks, the list choice and the template used are remembered in the
// main window's settings when OK is pressed; Cancel changes nothing.
#pragma once

#include <QDialog>
#include <cstddef>
#include <functional>
#include <vector>

#include "store/template_apply.h"
#include "ui/dialogs/dialog_table.h"

class QComboBox;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tw {

class TDClass;
class TQBClass;
class TShellSettings;
class TTemplatesList;

// The controls, in the order they stand. "Tree" is the page tree with a tick box per page.
inline constexpr TDialogControl kApplyTemplateControls[] = {
    {"lblClasses", TControlKind::Label, "Select template classes to apply:", ""},
    {"Tree", TControlKind::List, "", ""},
    {"lblTemplate", TControlKind::Label, "Template:", ""},
    {"cbTemplates", TControlKind::Combo, "", ""},
    {"lblLists", TControlKind::Label, "Project URL Filters keywords and File Filters extensions ", ""},
    {"rbReplace", TControlKind::Radio, "Replace with keywords and extensions from template", "1"},
    {"rbJoin", TControlKind::Radio, "Merge with keywords and extensions from template", ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};

// One row of the page tree: its properties page, its caption, whether it is a group row
// (which has no tick box), and what it copies (Page is meaningless for a group row).
struct TApplyTemplateRow {
    int PropPage;
    const char* Caption;
    bool Group;
    TTemplatePage Page;
};
// The rows in display order: the properties dialog's pages without the URL macros page, with
// the data-mining and data-extraction pages only where those tools are installed.
std::vector<TApplyTemplateRow> ApplyTemplateRows(bool TextPipeInstalled, bool DataExtractionInstalled);

// What the dialog reaches of the program.
struct TApplyTemplateContext {
    TTemplatesList* Templates = nullptr;
    // "ATemplStates", "ATemplJoin", "ATemplIndex"; without them nothing is remembered.
    TShellSettings* Settings = nullptr;
    // The selected nodes of the project tree, in selection order.
    std::vector<TQBClass*> Selection;
    // Told after each project changed (the window refreshes it and tells its listeners).
    std::function<void(TDClass& Project)> ProjectChanged;
    // Before anything is copied (the window writes back an edited list of disabled addresses).
    std::function<void()> BeforeApply;
    // After a project's URL exclusions were copied (the window reloads its editor when it shows
    // that project).
    std::function<void(TDClass& Project)> ExclusionsCopied;
    bool TextPipeInstalled = false;
    bool DataExtractionInstalled = false;
};

class TdlgApplyTemplate : public QDialog {
    Q_OBJECT
public:
    explicit TdlgApplyTemplate(TApplyTemplateContext Context, QWidget* Parent = nullptr);

    QTreeWidget& Tree() const { return *tree_; }
    QComboBox& Templates() const { return *cbTemplates_; }
    QRadioButton& JoinButton() const { return *rbJoin_; }
    const std::vector<TApplyTemplateRow>& Rows() const { return rows_; }
    // The pages whose rows are ticked.
    TTemplatePages TickedPages() const;
    // Toggles a row's tick (a click in the 16 pixels left of its text does this).
    void ToggleRow(int Row);
    // OK: remembers the choices and applies the template; answers the number of projects
    // changed.
    int Apply();

private:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

    TApplyTemplateContext ctx_;
    std::vector<TApplyTemplateRow> rows_;
    std::vector<QTreeWidgetItem*> items_;
    QTreeWidget* tree_ = nullptr;
    QComboBox* cbTemplates_ = nullptr;
    QRadioButton* rbReplace_ = nullptr;
    QRadioButton* rbJoin_ = nullptr;
};

// The main window's Apply Template command: runs the dialog modally over the selection.
void RunApplyTemplate(QWidget* Parent, TApplyTemplateContext Context);

}  // namespace tw
