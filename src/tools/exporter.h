// The exporter: the downloaded files of one project, or of every project below the selected
// folders, copied out of the download store into a form that can be carried away: a folder, a
// ZIP or MAFF archive, one MHT file, a compiled help file (with or without contents and search),
// a folder for an FTP upload, or a folder of plain-text renderings. Pages go once more through the
// parse step with the link mapping of export_names.h, so every link points to the exported copy.
//
// The run works on a snapshot of the selected projects and folders taken on the main thread
// (TExportNode); it reads the download store and writes only beneath the export folder. Archives
// are written under temporary names and put in place when complete; a run that fails or is told
// to stop leaves no archive behind and reports failure. The project's new "Exported" value
// reaches the main thread through the project-finished report.
//
// TExportRun is the plain run (any thread); TExporter runs it on a worker thread and reports
// through queued Qt signals. One export runs at a time (ExportRunning()).
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"
#include "platform/thread.h"
#include "tools/contents_page.h"
#include "tools/export_names.h"

namespace tw {

class TQBClass;

inline constexpr int kExportFlagCount = 15;

struct TExportOptions {
    TExportTarget Target = TExportTarget::Folder;
    int NamesFormat = 0;  // 0 keep as is, 2 Joliet
    bool StandardExtensions = true;
    bool PreserveOnline = true;
    bool AutorunCD = false;
    bool MakeContents = true;
    bool NoSubfolders = false;
    bool RecentOnly = false;
    bool AddOriginalUrl = true;
    bool FasterExport = false;
    bool OpenWhenDone = false;
    bool DisablePopups = false;
    bool MakeReport = false;
    bool FtpDelete = false;
    bool BurnMode = false;
    bool SkipHtml = false;  // the setting "SkipHTMLOnExport"
    char SuffixChar = '~';  // of numbered names; the setting "ExportReplaceChar"
    std::string ExportFolder;    // ends with a backslash
    std::string ExportFileName;  // file targets; empty: the default name
    std::string SelectionCaption;
};

// The 15-character option string of the options (positions 1, 2 and 12 keep the characters of
// Previous in burn mode; a fresh string is fifteen '0').
std::string FormatExportFlags(const TExportOptions& O, std::string_view Previous = {});
// Applies positions 1 to 15 of Flags (a shorter text applies what it has).
void ApplyExportFlags(std::string_view Flags, TExportOptions& O);

// The value of "autoexport=" in an option text: the destination up to the first ";", the
// option string after it (HasFlags), and an "ftp://" destination up to its ";" when present.
struct TAutoExport {
    std::string Destination, Flags, FtpUrl;
    bool HasFlags = false;
};
bool ParseAutoExport(std::string_view OptionText, TAutoExport& Out);

// Splits a destination into the export folder and file name the way the export dialog does:
// file targets take the last part as the file name (a folder ending ".chm\" names the file for
// the help targets); other targets take the whole path as the folder.
void SetExportDestination(std::string_view Path, TExportOptions& O);
// The default file name of a target ("Exported.zip" ...), empty for folder targets.
std::string DefaultExportFileName(TExportTarget Target);

// What the run needs of one project.
struct TExportProject {
    std::int32_t IID = 0;
    std::string Caption, FolderCaption, UrlText, PrevUrl, Description, AdditionalOptions;
    std::string BaseDir, DownloadDir, MapFile, Substs;
    bool Utf8Names = false;
    std::int32_t LTMethod = 0;
    TDateTime LastStart = 0, LastEnd = 0;
};

struct TExportNode {
    bool IsFolder = false;
    std::string Caption;  // a folder's caption
    std::vector<TExportNode> Children;
    TExportProject Project;
};

// The snapshot of a project or folder (main thread).
TExportNode SnapshotForExport(TQBClass& Node);

// Reports of a run.
struct TExportReports {
    std::function<void(int Percent)> Progress;
    std::function<void(const std::string& Status)> Status;
    std::function<void(std::int32_t IID, const std::string& Exported)> ProjectFinished;
};

class TExportRun {
public:
    TExportRun(TExportOptions Options, std::vector<TExportNode> Selection,
               TContentsTemplates Templates, TExportReports Reports = {});
    ~TExportRun();
    // Runs the export; false with Message() when it failed or was stopped.
    bool Run();
    void Stop() { *stop_ = true; }
    // The stop flag, for a caller that may outlive or predate the run's thread.
    std::shared_ptr<std::atomic<bool>> StopFlag() const { return stop_; }
    const std::string& Message() const { return message_; }
    // The output file of the file targets (empty for folders).
    const std::string& OutputPath() const { return output_; }

private:
    struct Impl;
    TExportOptions opts_;
    std::vector<TExportNode> selection_;
    TContentsTemplates templates_;
    TExportReports reports_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::string message_, output_;
};

// The signals of a running export (queued to the receivers' threads).
class TExporterSignals : public QObject {
    Q_OBJECT
signals:
    void Progress(int Percent);
    void StatusChanged(QString Status);
    void ProjectFinished(int IID, QString Exported);
    void Ended(bool Ok, QString Message);
};

// The exporter thread; frees itself when done. Its signals object lives on the main thread and
// is shared: it goes (later, on its own thread) when neither the thread nor the caller holds it,
// so a receiver gets every signal, Ended last, whenever the thread itself is freed.
class TExporter : public Thread {
public:
    TExporter(TExportOptions Options, std::vector<TExportNode> Selection, TContentsTemplates Templates);
    ~TExporter() override;
    std::shared_ptr<TExporterSignals> Signals() const { return signals_; }
    // Asks the run to stop; usable after the thread is gone through StopFlag().
    std::shared_ptr<std::atomic<bool>> StopFlag() const { return run_.StopFlag(); }

protected:
    void Execute() override;

private:
    std::shared_ptr<TExporterSignals> signals_;
    TExportRun run_;
};

// Records a project's export on the main thread: its "Exported" value, and the clients of the
// automation service are told (when the project still exists).
void RecordProjectExported(std::int32_t IID, const std::string& Exported);

// Whether an export runs now (set from start to end of a run).
bool ExportRunning();
// The IID of the project the running export is exporting now; 0 when no export runs.
std::int32_t ExportingProject();

}  // namespace tw
