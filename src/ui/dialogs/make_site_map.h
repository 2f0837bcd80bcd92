// TdlgMakeSiteMap ("Make Google Sitemap"): writes XML site maps of the HTML pages of the chosen
// projects on the site-map thread (tools/site_map.h). Idle -> running (controls disabled; Cancel
// stops the thread and shows "Aborting... Please wait.") -> closed with OK when the thread ends;
// Cancel while idle closes with Cancel. With a preset project (the completion actions'
// "autositemap=") it starts as soon as it is shown and closes when done. A failed save ends the
// run with a message and returns to idle.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/site_map.h"
#include "ui/dialogs/dialog_table.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tw {

class TDClass;
class TQBClass;

inline constexpr TDialogControl kMakeSiteMapControls[] = {
    {"lblPath", TControlKind::Label, "&Destination directory:", ""},
    {"edtPath", TControlKind::Edit, "", ""},  // default: the Sitemap folder below the home folder
    {"btnBrowse", TControlKind::Button, "B&rowse...", ""},
    {"lblFreq", TControlKind::Label, "Change &frequency:", ""},
    {"cbFreq", TControlKind::Combo, "", "Not specified"},
    {"lblPriority", TControlKind::Label, "&Priority:", ""},
    {"cbPriority", TControlKind::Combo, "", "0.5"},
    {"cbPlainDir", TControlKind::Check, "Output last &modification date", "1"},
    {"cbRecentFiles", TControlKind::Check, "Use rece&ntly loaded files only", ""},
    {"lblProgress", TControlKind::Label, "", ""},
    {"pbExport", TControlKind::Progress, "", ""},
    {"sbSumm", TControlKind::Button, "&Count", ""},  // "Count the Project size"
    {"btnHelp", TControlKind::Button, "&Help", ""},
    {"btnExport", TControlKind::Button, "&Make", ""},
    {"btnClose", TControlKind::Button, "Cancel", ""},
};

// "PathFolderPart": the path up to its last separator, or the whole path.
std::string SiteMapPathFolderPart(const std::string& Path);
// "HasFileExtension": scanning from the end, a "." comes before any separator.
bool SiteMapHasFileExtension(const std::string& Path);
// The destination after a folder was chosen: the chosen folder and the destination's last part
// when that has an extension, else the chosen folder with a separator.
std::string SiteMapBrowseResult(const std::string& Destination, const std::string& Chosen);

class TdlgMakeSiteMap : public QDialog {
    Q_OBJECT
public:
    explicit TdlgMakeSiteMap(QWidget* Parent = nullptr);
    ~TdlgMakeSiteMap() override;

    // The projects and folders to list (the tree selection, in selection order).
    void SetSelection(std::vector<TQBClass*> Nodes) { selection_ = std::move(Nodes); }
    // Automatic mode: the one project, started when shown.
    void SetPresetProject(TDClass* Project) { preset_ = Project; }
    // The value of a project's "autositemap=" option (path;recent,frequency,priority) put into
    // the controls: without ";" every control keeps its value, and a number out of range keeps
    // its control's value.
    void PresetAutoSiteMap(std::string_view Value);

    void FormShow();
    void btnExportClick();
    void btnCloseClick();
    void btnBrowseClick();
    void btnHelpClick();
    void sbSummClick();
    bool Running() const { return running_; }
    // The message of the last run that failed (empty when none).
    const std::string& LastError() const { return lastError_; }

protected:
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void SetIdle(bool Idle);
    void Progress(std::int64_t Position, std::int64_t Max);
    void Finished(const sitemap::TResult& R);
    std::vector<sitemap::TProjectSnapshot> Projects();

    QLineEdit* edtPath_ = nullptr;
    QComboBox *cbFreq_ = nullptr, *cbPriority_ = nullptr;
    QCheckBox *cbPlainDir_ = nullptr, *cbRecentFiles_ = nullptr;
    QLabel* lblProgress_ = nullptr;
    QProgressBar* pbExport_ = nullptr;
    QPushButton *btnExport_ = nullptr, *btnClose_ = nullptr, *btnBrowse_ = nullptr, *sbSumm_ = nullptr;
    std::vector<TQBClass*> selection_;
    TDClass* preset_ = nullptr;
    bool running_ = false, shown_ = false;
    std::int64_t scale_ = 0;
    std::string lastError_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    sitemap::TExporter* thread_ = nullptr;
};

}  // namespace tw
