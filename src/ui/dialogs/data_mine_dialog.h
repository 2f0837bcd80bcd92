// TdlgDataMine ("Data mining"): hands the downloaded files of the selected projects to another
// program as a list of full paths, one a line (tools/data_mine.h): to an external program given
// by the user (started with an argument list, never through a shell), or to a text file or the
// clipboard. The first tab stands for the Windows text-processing tool, which this system does
// not have: it only says so, and Start stays disabled there.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "tools/data_mine.h"
#include "ui/dialogs/dialog_table.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace tw {

class TQBClass;

inline constexpr TDialogControl kDataMineControls[] = {
    // The tool's page.
    {"lblNoTool", TControlKind::Label, "The text-processing tool is not installed on this system.", ""},
    // "External Tool".
    {"lblTool", TControlKind::Label, "&Command (%1 stands for the list file):", ""},
    {"edtDMToolFN", TControlKind::Edit, "", ""},
    {"btnBrowseTool", TControlKind::Button, "B&rowse...", ""},
    {"cbTextOnlyExternal", TControlKind::Check, "Data mine only &Text and HTML files", ""},
    {"cbDeleteTemp", TControlKind::Check, "Delete temporary file when Tarnwell quits", ""},
    // "File or Clipboard".
    {"rbToFile", TControlKind::Radio, "Save to a text file", "1"},
    {"rbToClipboard", TControlKind::Radio, "Copy to clipboard", ""},
    {"cbTextOnlyFile", TControlKind::Check, "Data mine only Te&xt and HTML files", ""},
    {"btnStart", TControlKind::Button, "&Start", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};
// The tabs of "tcTabs", in order.
inline constexpr const char* kDataMineTabs[] = {"TextPipe", "External Tool", "File or Clipboard"};

// What the window asks of the main window (main thread).
class TDataMineHost {
public:
    virtual ~TDataMineHost() = default;
    virtual std::vector<TQBClass*> Selection() = 0;
    // "LastFilterSet" and "LastDMPath".
    virtual std::int32_t FilterSet() = 0;
    virtual void SetFilterSet(std::int32_t Bits) = 0;
    virtual std::string ToolCommand() = 0;
    virtual void SetToolCommand(const std::string& Command) = 0;
    // "Save to text file" and "Open executable file"; empty when cancelled.
    virtual std::string ChooseTextFile() = 0;
    virtual std::string ChooseProgram() = 0;
    // The list file joins the files deleted when the program ends.
    virtual void DeleteAtExit(const std::string& File) = 0;
    virtual void ShowError(const std::string& Text) = 0;
};

class TdlgDataMine : public QDialog {
    Q_OBJECT
public:
    explicit TdlgDataMine(TDataMineHost& Host, QWidget* Parent = nullptr);
    void FormShow();
    void btnStartClick();
    void btnBrowseToolClick();
    void UpdateStartButton();
    QTabWidget& Tabs() { return *tabs_; }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TDataMineFlags Flags() const;
    TDataMineHost& host_;
    bool shown_ = false;
    TDataMineFlags stored_;
    QTabWidget* tabs_ = nullptr;
    QLineEdit* edtTool_ = nullptr;
    QCheckBox *cbTextOnlyExternal_ = nullptr, *cbDeleteTemp_ = nullptr, *cbTextOnlyFile_ = nullptr;
    QRadioButton* rbToFile_ = nullptr;
    QPushButton* btnStart_ = nullptr;
};

}  // namespace tw
