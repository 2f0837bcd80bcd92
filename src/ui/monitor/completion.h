// TCompletionChain: what the main window does when a project's run ends. The end of the run
// (RunEnded, on the main thread) gives the notice the options ask for (a sound, a mail or a
// pager mail), writes the list of loaded files and posts the completion-actions message; that
// message (AfterDownloadActions) runs the project's completion actions in their fixed order:
// the map export, the programs after the run, old files, site map and export, collected
// e-mail addresses, deleted project files, the contents page of the download folder, the
// project's own removal, the tray balloon and the browser.
//
// The old-files and printing windows run a nested event loop; a message that arrives meanwhile
// waits and its actions run after the current project's, one project at a time, in the order
// the runs ended. The site-map window runs no loop of its own: the chain waits for it to close
// (SiteMapOpen) and then goes on with the same project. A project is named by its id and looked
// up again after every step that shows a window, so a project deleted meanwhile is left alone.
//
// Files named by the project's options (lists, the map export, collected addresses) are written
// on a worker from a copy of the URL map; a file that cannot be written is reported in the log.
// Programs after a run start with an argument list, never through a shell, and only for
// projects whose option lines are trusted; one that cannot be started is reported.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/monitor/completion_texts.h"

namespace tw {

class TDClass;
class TDContainer;
class TGetRec;

class TCompletionChain : public QObject {
    Q_OBJECT
public:
    // What the window does for the chain (each optional; all on the main thread).
    struct THost {
        // An ERROR line for the log.
        std::function<void(const std::string& Text)> ErrorLine;
        // An ordinary line for the log (a notice that was sent, a program that started).
        std::function<void(const std::string& Text)> InfoLine;
        // Plays a sound file (asynchronously), or the system's beep.
        std::function<void(const std::string& FileName)> PlaySound;
        std::function<void()> Beep;
        // Sends a mail notice (asynchronously); the result goes to the log.
        std::function<void(const TMailServer& Server, const TMailNotice& Notice)> SendMail;
        // Starts a program text (program and arguments); false when it could not be started.
        std::function<bool(const std::string& ProgramText)> RunProgram;
        // The old-files window in automatic mode (MoveFolder empty: delete).
        std::function<void(TDClass& Project, const std::string& MoveFolder)> RemoveOldFiles;
        // The printing window over the project's pages (RecentOnly: pages of this run only).
        std::function<void(TDClass& Project, bool RecentOnly)> PrintPages;
        // The site-map window of "autositemap=" preset by the option's Value, opened without a
        // loop of its own; Closed is called once when it has closed (at once when it could not
        // open). Unset: no site map.
        std::function<void(TDClass& Project, const std::string& Value, std::function<void()> Closed)> SiteMap;
        // The export of "autoexport=" (queued behind running exports).
        std::function<void(TDClass& Project)> AutoExport;
        // Deletes the project's downloaded files ("deleteprojectfiles").
        std::function<void(TDClass& Project)> DeleteProjectFiles;
        // Removes the project from the tree with its data files ("deleteprojectsettings").
        std::function<void(TDClass& Project)> DeleteProject;
        // Shows the tray balloon; false when no tray icon can show it.
        std::function<bool(const std::string& Title, const std::string& Text)> ShowBalloon;
        // Opens a local page in the browser.
        std::function<void(const std::string& Path)> Browse;
        // The projects whose folders the contents page lists (the tree's top-level folders).
        std::function<std::vector<TDContainer*>()> Roots;
        // Settings of the window: no contents page in download folders, the tray balloon.
        std::function<bool()> SkipIndexInDD;
        std::function<bool()> ShowTrayBalloon;
        // The first starting page of a project's run was saved as HTML (its screenshot).
        std::function<void(TDClass& Project)> FirstPageSaved;
        // Posts the completion-actions message for a project id; unset: runs them at once.
        std::function<void(std::int32_t IID)> PostActions;
    };

    explicit TCompletionChain(THost Host, QObject* Parent = nullptr);
    ~TCompletionChain() override;

    // A project's run ended (finished or stopped).
    void RunEnded(TDClass& Project);
    // A file of a run was saved: the first starting page of a project (not a torrent) writes
    // the contents page of its download folder at once (unless "SkipIndexInDD"), and the run's
    // end then leaves it; when that page is HTML, FirstPageSaved hears of it.
    void FileSaved(TGetRec& Rec);
    // The completion-actions message for a project id (0 or an unknown id: nothing).
    void AfterDownloadActions(std::int32_t IID);
    // The project the last balloon was shown for (-1 none).
    std::int32_t BalloonProject() const { return balloonProject_; }
    // Projects whose actions wait behind the ones running.
    std::size_t Waiting() const { return waiting_.size(); }
    // The project whose actions wait for its site-map window to close (0: none).
    std::int32_t SiteMapOpen() const { return siteMapOpen_; }
    // Work of the chain on workers (files written, a mail's new files looked for).
    int FilesPending() const { return filesPending_; }

    // Writes the contents page of Folder ("default.htm" in it) from the tree; false when it
    // could not be written (reported); true also when nothing was to be written.
    bool WriteContentsPage(const std::string& Folder);

    // The program's short title (the balloon's title, the contents page's heading).
    static constexpr const char* kShortTitle = "Tarnwell";

signals:
    // A file of the actions was written (or not) on a worker: the result on the main thread.
    void FileWritten(const QString& FileName, bool Ok);

private:
    // The steps of one project's actions, in their order; a step that opens a window without
    // a loop ends the run of steps until the window has closed.
    enum class TActionStep { First, AfterSiteMap };
    void RunWaiting();
    // False when the actions wait for a window.
    bool RunActions(std::int32_t IID, TActionStep From);
    void SiteMapClosed(std::int32_t IID);
    void WriteMapFileLater(TDClass& Project, const std::string& FileName, bool LoadedOnly);
    // Runs Work on a pooled worker and Done on the main thread afterwards (not once the chain
    // is gone); false when no worker could take it.
    bool OnWorker(std::function<void()> Work, std::function<void()> Done);
    void SendNotice(TNoticeKind Kind, const TNoticeRun& Run);
    void Error(const std::string& Text);
    void Info(const std::string& Text);

    THost host_;
    std::deque<std::int32_t> waiting_;
    bool running_ = false;
    std::int32_t siteMapOpen_ = 0;
    bool inSiteMapCall_ = false;  // the host's SiteMap call is under way
    int filesPending_ = 0;
    std::int32_t balloonProject_ = -1;
    std::shared_ptr<bool> alive_;  // false once the chain is gone (workers' results)
};

}  // namespace tw
