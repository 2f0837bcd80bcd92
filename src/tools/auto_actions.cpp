// The completion actions of exports and site maps.
#include "tools/auto_actions.h"

#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/qb_class_names.h"
#include "tools/exporter.h"
#include "tools/site_map.h"

namespace tw {

// The flag is cleared first: a site map that finishes later finds it false through its own copy of
// the pointer and returns before it touches a member.
TAutoActions::~TAutoActions() {
    *alive_ = false;
    Stop();
}

void TAutoActions::Stop() {
    // The queue is emptied before the flag is raised, so that when the running export ends, its
    // handler finds nothing further to start.
    pending_.clear();
    if (stopExport_) *stopExport_ = true;
}

void TAutoActions::Run(TDClass& Project) {
    RunSiteMap(Project);
    RunExport(Project);
}

void TAutoActions::RunSiteMap(TDClass& Project) {
    std::string Value;
    if (!sitemap::AutoSiteMapValue(Project.AdditionalOptions, Value)) return;
    sitemap::TOptions O;
    O.Folder = CurrentOptions()->PathPrefix + "Sitemap\\";
    bool Recent = false;
    sitemap::ApplyAutoSiteMap(Value, O, Recent);
    std::vector<sitemap::TProjectSnapshot> Projects{sitemap::SnapshotOf(Project)};
    ++siteMaps_;
    auto Alive = alive_;
    // The caption is copied because the result arrives later, when Project may no longer exist.
    const std::string Caption = Project.Caption;
    auto* T = new sitemap::TExporter(O, std::move(Projects), [this, Alive, Caption](const sitemap::TResult& R) {
        if (!*Alive) return;
        --siteMaps_;
        if (!R.Ok || !R.Message.empty()) report_(Caption + ": " + R.Message);
        else report_(Caption + ": site map of " + std::to_string(R.Pages) + " pages written");
    });
    // The count was raised before this call, so every outcome has one to take back: the callback
    // after a start, this branch after a failed one.
    if (!T->Start()) {
        --siteMaps_;
        delete T;
        report_(Caption + ": the site map could not be started");
    }
}

void TAutoActions::RunExport(TDClass& Project) {
    if (PosLower("autoexport=", Project.AdditionalOptions) <= 0) return;
    pending_.push_back(Project.IID);
    StartNextExport();
}

void TAutoActions::StartNextExport() {
    // Goes round again only for entries that cannot start; a successful start sets exportRunning_
    // and ends the loop, and the Ended handler resumes it.
    while (!exportRunning_ && !ExportRunning() && !pending_.empty()) {
        const int IID = pending_.front();
        pending_.pop_front();
        // The queue holds ids, not pointers, so a project deleted while waiting is simply not
        // found and is passed over.
        TDClass* P = FindProjectById(IID);
        if (!P) continue;
        TAutoExport A;
        if (!ParseAutoExport(P->AdditionalOptions, A)) continue;
        TExportOptions O;
        O.OpenWhenDone = false;
        if (A.HasFlags) ApplyExportFlags(A.Flags, O);
        SetExportDestination(A.Destination, O);
        O.SelectionCaption = P->Caption;
        if (O.ExportFolder.empty()) {
            report_(P->Caption + ": no export destination");
            continue;
        }
        std::vector<TExportNode> Selection{SnapshotForExport(*P)};
        auto* T = new TExporter(O, std::move(Selection), ProjectContentsTemplates(UserContentsTemplates(), P->URL));
        const std::string Caption = P->Caption;
        QObject::connect(T->Signals().get(), &TExporterSignals::ProjectFinished, &context_,
                         [](int Id, const QString& Exported) { RecordProjectExported(Id, Exported.toStdString()); });
        QObject::connect(T->Signals().get(), &TExporterSignals::Ended, &context_,
                         [this, Caption](bool Ok, const QString& Message) {
                             // Cleared before StartNextExport, whose loop would otherwise not be
                             // entered and would leave the rest of the queue waiting.
                             exportRunning_ = false;
                             stopExport_.reset();
                             report_(Caption + (Ok ? ": exported" : ": export failed: " + Message.toStdString()));
                             StartNextExport();
                         });
        exportRunning_ = true;
        // Taken before Start, while T is still certain to exist; the shared flag lets Stop reach
        // the export without T.
        stopExport_ = T->StopFlag();
        if (!T->Start()) {
            exportRunning_ = false;
            stopExport_.reset();
            delete T;
            report_(Caption + ": the export could not be started");
        }
    }
}

}  // namespace tw
