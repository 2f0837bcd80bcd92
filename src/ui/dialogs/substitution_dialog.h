// The URL substitution rules of a project ("URL Substitutes"), opened from the Parsing page of
// Project Properties over its edited project. The grid shows one rule a row (kind, mask, search
// text, replacement); rules are added from the edits above it, removed, reordered, copied and
// pasted in the clipboard form, loaded from and saved to comma-separated files, and tried on a
// test URL. OK writes the rows back into the project's rules; the window's bounds, the column
// widths and the test texts are remembered in the window's settings either way.
#pragma once

#include <QDialog>
#include <QRect>
#include <functional>
#include <string>
#include <vector>

#include "ui/dialogs/dialog_table.h"
#include "ui/shell/substitution_rules.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace tw {

class TDClass;
class TShellSettings;

inline constexpr TDialogControl kSubstControls[] = {
    {"lblURL", TControlKind::Label, "&URL:", ""},
    {"edtURL", TControlKind::Edit, "", ""},
    {"lblReplace", TControlKind::Label, "&Replace:", ""},
    {"edtReplace", TControlKind::Edit, "", ""},
    {"lblWith", TControlKind::Label, "&With:", ""},
    {"edtWith", TControlKind::Edit, "", ""},
    {"btnAdd", TControlKind::Button, "&Add", ""},
    {"btnRemove", TControlKind::Button, "&Remove", ""},
    {"btnClear", TControlKind::Button, "Remove a&ll", ""},
    {"List", TControlKind::List, "", ""},
    {"cbApplyAll", TControlKind::Check, "A&pply all matching rules", ""},
    {"lblNote", TControlKind::Label,
     "Note: Apply to filenames means using the URL substitution rule only for downloaded files. I.e., URLs will "
     "be downloaded as they are, but offline filenames and links will be changed according to the substitution "
     "rule.",
     ""},
    {"lblTest", TControlKind::Label, "&URL:", ""},
    {"edtTest", TControlKind::Edit, "", "http://www.server.com/path/file.html"},
    {"lblRef", TControlKind::Label, "&Referer:", ""},
    {"edtRef", TControlKind::Edit, "", "http://www.server.com/"},
    {"btnTest", TControlKind::Button, "&Test", ""},
    {"btnOK", TControlKind::Button, "OK", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};

// The pop-up menu of the grid: object name and caption.
struct TSubstMenuItem {
    const char* Name;
    const char* Caption;
};
inline constexpr TSubstMenuItem kSubstMenu[] = {
    {"miMoveUp", "Move &Up"},  {"miMoveDown", "Move &Down"}, {"miDuplicate", "Du&plicate"},
    {"miCopy", "&Copy"},       {"miPaste", "Pas&te"},        {"miLoad", "&Load..."},
    {"miSave", "&Save as..."},
};

inline constexpr int kSubstMinWidth = 495;
inline constexpr int kSubstMinHeight = 390;
inline constexpr int kSubstMaxColumnWidth = 1499;

// Whether remembered bounds (left, top, right, bottom) may be applied on a screen of the given
// size: at least the minimum size, and the top left corner more than 20 pixels inside.
bool SubstBoundsUsable(int Left, int Top, int Right, int Bottom, int ScreenWidth, int ScreenHeight);

class TdlgSubst : public QDialog {
    Q_OBJECT
public:
    // Settings may be null (nothing remembered).
    TdlgSubst(TDClass& Edited, TShellSettings* Settings, QWidget* Parent = nullptr);

    // The questions and answers of the window; message boxes and file dialogs unless replaced.
    std::function<bool(const QString& Question)> AskAddRule;
    std::function<void(const QString& Title, const QString& Text)> Inform;
    std::function<QString(bool Save)> ChooseFile;
    std::function<void(const QString& Text)> OnError;

    std::vector<TSubstRow> Rows() const;
    int CurrentRow() const;
    void SetCurrentRow(int Row);

    // The commands of the buttons and the pop-up menu.
    void AddRule();
    void RemoveRule();
    void ClearRules();
    void MoveRow(int By);
    void DuplicateRow();
    void CopyRow();
    bool PasteRow();
    bool LoadRules(const QString& Path);
    bool SaveRules(const QString& Path);
    // The test URL after the rules and the project's macros.
    QString TestResult();
    // OK: may ask to add the rule still in the edits, then closes with OK.
    void ConfirmAndAccept();
    // Enables the buttons and menu items by the edits and the focused row.
    void UpdateCommands();

    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FillRows(const std::vector<TSubstRow>& Rows);
    void AppendRow(const TSubstRow& Row, int At = -1);
    void FitEditsToColumns();
    void Remember();
    TDClass& edited_;
    TShellSettings* settings_;
    QLineEdit* url_ = nullptr;
    QLineEdit* replace_ = nullptr;
    QLineEdit* with_ = nullptr;
    QLineEdit* test_ = nullptr;
    QLineEdit* ref_ = nullptr;
    QCheckBox* applyAll_ = nullptr;
    QTableView* grid_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QMenu* menu_ = nullptr;
    bool removedMark_ = false;
    bool shown_ = false;
};

// Opens the rules of Edited; true when they were closed with OK.
bool RunSubstitutionRules(QWidget* Parent, TDClass& Edited, TShellSettings* Settings);

}  // namespace tw
