// The export and site-map parts of a project's completion actions, the code the main window
// and the headless run share: "autoexport=" in a project's collected option text exports the
// project (one export at a time, the projects in the order their runs ended), "autositemap="
// writes its site maps. The work runs on worker threads; results, failures and the projects'
// new "Exported" values come back on the main thread.
#pragma once

#include <QObject>

#include <atomic>
#include <deque>
#include <memory>
#include <functional>
#include <string>

namespace tw {

class TDClass;

class TAutoActions {
public:
    using TReport = std::function<void(const std::string& Text)>;
    explicit TAutoActions(TReport Report) : report_(std::move(Report)) {}
    TAutoActions(const TAutoActions&) = delete;
    TAutoActions& operator=(const TAutoActions&) = delete;
    ~TAutoActions();

    // Runs the site map and queues the export of Project when its option text asks for them
    // (main thread).
    void Run(TDClass& Project);
    // Only the site map ("autositemap=") or only the export ("autoexport=") of Run.
    void RunSiteMap(TDClass& Project);
    void RunExport(TDClass& Project);
    // An export or a site map is waiting or running.
    bool Busy() const { return exportRunning_ || siteMaps_ > 0 || !pending_.empty(); }
    // Asks the running work to stop.
    void Stop();

private:
    void StartNextExport();
    TReport report_;
    std::deque<int> pending_;  // IIDs waiting for their export
    bool exportRunning_ = false;
    int siteMaps_ = 0;
    std::shared_ptr<std::atomic<bool>> stopExport_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QObject context_;  // the receiver of the export's signals
};

}  // namespace tw
