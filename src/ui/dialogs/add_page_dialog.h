// The page a browser extension sent to the local server ("/addpage"), shown before it becomes
// a project: its address, title and cookies (editable), the page and the selected part of it
// (read-only source views) and the folders of the project tree. Save makes a project for the
// page in the chosen folder, stores the page (the selection when there is one) as its first
// downloaded file and starts it; the host does that work.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/shell/add_page_body.h"
#include "ui/dialogs/dialog_table.h"

class QLineEdit;
class QStandardItemModel;
class QTreeView;
class QsciScintilla;

namespace tw {

class TDContainer;

inline constexpr TDialogControl kAddPageControls[] = {
    {"lblURL", TControlKind::Label, "URL:", ""},
    {"edtURL", TControlKind::Edit, "", ""},
    {"lblTitle", TControlKind::Label, "Title:", ""},
    {"edtTitle", TControlKind::Edit, "", ""},
    {"lblCookies", TControlKind::Label, "Cookies:", ""},
    {"edtCookies", TControlKind::Edit, "", ""},
    {"eeHTML", TControlKind::Memo, "", ""},
    {"lblSel", TControlKind::Label, "Selection:", ""},
    {"eeSel", TControlKind::Memo, "", ""},
    {"Tree", TControlKind::List, "", ""},
    {"Button1", TControlKind::Button, "&Save", ""},
};

// What the dialog needs of the program.
class TAddPageHost {
public:
    virtual ~TAddPageHost() = default;
    // Every folder of the project tree at every level, in tree order, with its depth (0: top).
    virtual std::vector<std::pair<TDContainer*, int>> Folders() = 0;
    // Makes the project in Folder and stores the page; false when nothing was made.
    virtual bool SavePage(TDContainer& Folder, const TAddPageData& Page) = 0;
};

class TdlgAddPage : public QDialog {
    Q_OBJECT
public:
    TdlgAddPage(TAddPageData Page, TAddPageHost& Host, QWidget* Parent = nullptr);
    // Errors (an address that is no web page); a message box unless replaced.
    std::function<void(const QString& Text)> ShowError;
    // The folder of the selected node; null without a selection.
    TDContainer* SelectedFolder() const;
    void SelectFolder(int Row);
    // Save: nothing without a selected folder; the edits' address, title and cookies with the
    // posted page go to the host, and the window closes.
    void Save();

private:
    TAddPageData page_;
    TAddPageHost& host_;
    QLineEdit* url_ = nullptr;
    QLineEdit* title_ = nullptr;
    QLineEdit* cookies_ = nullptr;
    QTreeView* tree_ = nullptr;
    QStandardItemModel* folders_ = nullptr;
    std::vector<TDContainer*> rows_;  // the folder of each node, in tree order
};

}  // namespace tw
