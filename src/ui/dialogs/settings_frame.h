// TSettingsDialog, the frame of the settings dialogs whose pages are chosen through a tree
// (Options, Project Properties): the page tree on the left, the header line and the stack of
// pages on the right in a splitter, and below them the settings search box ("Fi&nd setting
// (F4):") with OK, Cancel, Apply and Help. The dialog fills the tree from its page table, builds
// its pages into the stack and starts the search; the page switching keeps its own rules and uses
// ShowPage and OpenFirstChild here. Main thread.
#pragma once

#include <QDialog>
#include <QString>
#include <map>
#include <string>

#include "ui/dialogs/find_controls.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tw {

// What a category page and an empty header line say.
inline constexpr const char* kSelectSubcategory = "Select a subcategory to display";

class TSettingsDialog : public QDialog {
    Q_OBJECT
public:
    QTreeWidget* Tree() const { return tree_; }
    QStackedWidget* Notebook() const { return notebook_; }
    TFindControls& Finder() { return find_; }
    // The tree node of a page number; null when the node was removed.
    QTreeWidgetItem* NodeOfPage(int Page) const;

protected:
    // Builds the frame; the tree takes the objectName TreeName. Cancel rejects.
    TSettingsDialog(const char* TreeName, QWidget* Parent);

    // Fills the tree from a page table (entry N: page N, with TreeText, Parent (-1 for a
    // top-level node, else an earlier page) and Notebook, the objectName of its stack page) and
    // points the search at the tree and the stack.
    template <typename PageInfo, int Count>
    void FillPageTree(const PageInfo (&Pages)[Count]) {
        for (int N = 0; N < Count; ++N) AddPageNode(N, Pages[N].TreeText, Pages[N].Parent);
        for (const PageInfo& P : Pages) find_.PageTable << P.Notebook;
        find_.Tree = tree_;
        find_.Notebook = notebook_;
    }
    // Searches a moment after the last change of the search box's text; the search box's events
    // go through the dialog's eventFilter.
    void StartTreeSearch();
    // Shows the stack page named Notebook, the header (kSelectSubcategory when empty) and takes
    // the help topic unless it is empty.
    void ShowPage(const char* Notebook, const char* Header, const char* HelpTopic);
    // A category node shows its first page, except when the user stepped up from one of its pages.
    void OpenFirstChild(bool Category, QTreeWidgetItem* Current, QTreeWidgetItem* Previous);
    // The stack page named Name (made on first use: top-aligned, with a vertical layout).
    QWidget* StackPage(const char* Name);
    // A radio button standing for Tag in the button group named Group (made, with that
    // objectName, on first use; kept in groups_).
    QRadioButton* NewGroupedRadio(const char* Caption, QWidget* Parent, const char* Group, int Tag);

    QTreeWidget* tree_ = nullptr;
    QStackedWidget* notebook_ = nullptr;
    QLabel* lblDescr_ = nullptr;
    QLineEdit* edtFind_ = nullptr;
    QPushButton *btnOK_ = nullptr, *btnCancel_ = nullptr, *btnApply_ = nullptr, *btnHelp_ = nullptr;
    QTimer* tmrTreeSearch_ = nullptr;
    TFindControls find_;
    QString helpTopic_;
    std::map<std::string, QButtonGroup*> groups_;

    std::map<std::string, QWidget*> stackPages_;  // StackPage's pages by objectName

private:
    void AddPageNode(int Page, const char* TreeText, int Parent);
};

}  // namespace tw
