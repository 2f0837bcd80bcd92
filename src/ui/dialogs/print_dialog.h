// TdlgPrint ("Printing..."): prints every downloaded HTML page of a project, one after another.
// Each page is loaded in a target (the window's own web page, TWebEnginePrintTarget); it is
// printed once it has been quiet for kPrintSettleMs after its load report, or after
// kPrintLoadFallbackMs when no report comes; then the next page is loaded. The printer is asked
// for once, before the first page, unless the window runs without dialogs; later pages go to
// the same printer. Cancel, or Cancel in the printer dialog, ends the run. The window closes with
// OK when every page is printed (a project without pages closes at once).
//
// A printer that writes a PDF file gets one file a page: the first page under the chosen name,
// later ones under the name with "-2", "-3", ... before ".pdf" (one name for all would leave
// only the last page).
#pragma once

#include <QDialog>
#include <QPrinter>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "ui/dialogs/dialog_table.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace tw {

class TDClass;
class TPrintPages;

inline constexpr TDialogControl kPrintControls[] = {
    {"lblText", TControlKind::Label, "Printing the Project pages. Please wait...", ""},
    {"prStatus", TControlKind::Progress, "", ""},
    {"btnCancel", TControlKind::Button, "Cancel", ""},
};

// Where the pages are loaded and printed (main thread).
class TPrintTarget {
public:
    virtual ~TPrintTarget() = default;
    // Starts loading a local page (a system path); reports through Loaded and Busy.
    virtual void Load(const std::string& SystemPath) = 0;
    // Prints the loaded page on Printer, into FileName when the printer writes a PDF file; Done
    // is called once with the outcome (possibly later, never after the target is gone).
    virtual void Print(QPrinter& Printer, const QString& FileName, std::function<void(bool)> Done) = 0;
    std::function<void()> Loaded;  // the page finished loading
    std::function<void()> Busy;    // the page started loading (again)
};

// The window's own web page: an off-the-record profile, no windows opened by scripts, no remote
// content from local pages, script dialogs answered at once, no navigation away from the page
// that was loaded (a page prints itself, not where its scripts or refreshes lead).
class TWebEnginePrintTarget : public TPrintTarget {
public:
    TWebEnginePrintTarget();
    ~TWebEnginePrintTarget() override;
    void Load(const std::string& SystemPath) override;
    void Print(QPrinter& Printer, const QString& FileName, std::function<void(bool)> Done) override;
    QWebEnginePage& Page() { return *page_; }

private:
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<QWebEnginePage> page_;
    std::unique_ptr<QWebEngineView> view_;  // only to print on a printer device
    std::function<void(bool)> done_;
};

// The file a page goes to on a PDF printer: Base for the first page (Number 1), Base with
// "-<Number>" before its ".pdf" (or at its end) for the others.
QString PrintFileForPage(const QString& Base, int Number);

class TdlgPrint : public QDialog {
    Q_OBJECT
public:
    // Target null: the window's own web page.
    explicit TdlgPrint(QWidget* Parent = nullptr, std::unique_ptr<TPrintTarget> Target = nullptr);
    ~TdlgPrint() override;

    // Set before the window is shown (main thread).
    void SetProject(TDClass* Project) { project_ = Project; }
    // Only pages written since the project's last run started.
    void SetRecentOnly(bool RecentOnly) { recentOnly_ = RecentOnly; }
    // No printer dialog, not even for the first page.
    void SetNoDialog(bool NoDialog) { noDialog_ = NoDialog; }
    void SetTimings(int SettleMs, int FallbackMs);
    // Asks for the printer before the first page; false cancels the run. Default: QPrintDialog.
    std::function<bool(QPrinter&)> AskPrinter;
    QPrinter& Printer() { return printer_; }

    // Pages printed and pages whose printing failed.
    int Printed() const { return printed_; }
    int Failed() const { return failed_; }

    void FormShow();
    // Prints the open page, then opens the next one; closes with OK when none is left.
    void PrintStep();

protected:
    void showEvent(QShowEvent* Event) override;
    void done(int Result) override;

private:
    void OpenNextPage();

    // The printer outlives the target, which may still be printing on it.
    QPrinter printer_;
    std::unique_ptr<TPrintTarget> target_;
    std::unique_ptr<TPrintPages> pages_;
    TDClass* project_ = nullptr;
    bool recentOnly_ = false, noDialog_ = false, shown_ = false, closed_ = false;
    bool pageOpen_ = false, printing_ = false, asked_ = false;
    int printed_ = 0, failed_ = 0, lastPercent_ = -1;
    QTimer settle_, fallback_;
    QProgressBar* bar_ = nullptr;
};

}  // namespace tw
