/*
 * Carries out what callers ask of projects and folders: starting, stopping, pausing, adding links,
 * moving and deleting files, and taking nodes out of the tree or bringing them back. Commands come
 * in as direct calls or as posted numbers, which pass through RunPosted to Run; the ways of
 * starting a run meet in BeginProjectRun, which prepares it and hands the result to the shell's
 * RunPrepared. Long deletions and moves go to workers, with a note in the data folder that
 * ResumePendingDeletions picks up at a later start. Shared state records what is under way:
 * heldForDeletion_ for queues waiting on a deletion, moving_ for projects whose files are on the
 * move, and discarded_ for objects already out of the tree. Delayed and worker callbacks find
 * their project again by id, and the worker callbacks test life_ first, because project or layer
 * may be gone by then.
 */
#include "ui/shell/project_command_layer.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <functional>
#include <set>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/run_prepare.h"
#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "store/project_filter.h"
#include "parse/start_url_lines.h"
#include "parse/substitutions.h"
#include "foundation/string_list.h"
#include "platform/thread.h"
#include "store/files_table.h"
#include "store/folder.h"
#include "store/local_path.h"
#include "store/project.h"
#include "store/templates_list.h"
#include "store/project_options.h"
#include "store/url_clean.h"
#include "ui/shell/dialer.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_move.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/shell_messages.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// How long a taken-out object lives on (engine callbacks queued for it still find it).
constexpr int kDiscardDelayMs = 1000;

// Run asks this before it looks at the number ranges. These four commands act on a project; a
// folder passed with one of them is ignored.
bool IsStartCommand(TMainCommand C) {
    return C == TMainCommand::Start || C == TMainCommand::StartBySchedule ||
           C == TMainCommand::StartSiteMapPreview || C == TMainCommand::StartSelection;
}

// The value of the first "Name=" line of a URL text (name in any case), and whether there was one.
bool LineValue(std::string_view Text, std::string_view LowerName, std::string& Value) {
    // The bound includes Text.size(), so a text ending in a line break yields one last empty line,
    // and End + 1 then ends the loop. The empty piece between "\r" and "\n" has no "=" and is
    // passed over.
    std::size_t From = 0;
    while (From <= Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", From);
        if (End == std::string_view::npos) End = Text.size();
        const std::string_view Line = TrimBlanks(Text.substr(From, End - From));
        const std::size_t Eq = Line.find('=');
        // LowerName must be given in lower case, since the name found is lowered and LowerName is
        // not. The split is at the first "=", so "Name=a=b" gives the value "a=b".
        if (Eq != std::string_view::npos && LowerAscii(TrimBlanks(Line.substr(0, Eq))) == LowerName) {
            Value = std::string(TrimBlanks(Line.substr(Eq + 1)));
            return true;
        }
        From = End + 1;
    }
    return false;
}

}  // namespace

// Packs the command into Param and the id into Id, the same pair that RunPosted takes. Sending an
// id instead of a pointer means that a project deleted before the message is handled is simply not
// found.
bool PostProjectCommand(TMainCommand Command, std::int32_t ProjectId) {
    auto M = std::make_unique<TShellMessage>(TMainMessage::ProjectCommand);
    M->Param = static_cast<std::int64_t>(Command);
    M->Id = ProjectId;
    return PostShellMessage(std::move(M));
}

// Reads the delay line of a URL text. "RunBeforeWithDelay=30; prep.exe" gives Seconds 30 and What
// "prep.exe"; without a semicolon the whole value is What and there is no wait. When both kinds of
// line are present, the one that runs a program wins.
TDelayedStart DelayedStartOf(std::string_view UrlText) {
    TDelayedStart D;
    const std::string Lower = LowerAscii(UrlText);
    // A quick way out for a text without either name. A hit here proves little, as the name may
    // stand in the middle of some other line, so LineValue still decides below.
    if (Lower.find("runbeforewithdelay=") == std::string::npos &&
        Lower.find("browsebeforewithdelay=") == std::string::npos)
        return D;
    std::string Value;
    if (LineValue(UrlText, "runbeforewithdelay", Value)) {
        D.Present = true;
    } else if (LineValue(UrlText, "browsebeforewithdelay", Value)) {
        D.Present = true;
        D.Browse = true;
    } else {
        return D;
    }
    const std::size_t Semi = Value.find(';');
    if (Semi == std::string::npos) {
        D.What = Value;
        return D;
    }
    const std::string Seconds(TrimBlanks(std::string_view(Value).substr(0, Semi)));
    D.What = std::string(TrimBlanks(std::string_view(Value).substr(Semi + 1)));
    // A number of whole seconds; anything else (or a value out of range) is 0.
    if (!Seconds.empty() && Seconds.size() <= 7 &&
        Seconds.find_first_not_of("0123456789") == std::string::npos)
        D.Seconds = std::stoi(Seconds);
    return D;
}

// Captions edited in the tree come back to Rename through this hook. It captures this layer, which
// is why the destructor has to clear it.
TProjectCommands::TProjectCommands(TProgramShell& Shell)
    : shell_(Shell), timers_(std::make_unique<QObject>()) {
    shell_.Tree().OnRename = [this](TQBClass& Object, const std::string& Text) { Rename(Object, Text); };
}

// Needs a tree that still exists. The shell declares tree_ before commands_, so when its members
// are destroyed in reverse order this layer goes first.
TProjectCommands::~TProjectCommands() { shell_.Tree().OnRename = nullptr; }

bool TProjectCommands::Ask(const std::string& Question) const {
    return !Window.Confirm || Window.Confirm(Question);
}

void TProjectCommands::Progress(int Value) const {
    auto M = std::make_unique<TShellMessage>(TMainMessage::ProgressGauge);
    M->Param = Value;
    PostShellMessage(std::move(M));
}

// Gathers the two pauses that the picture depends on, the manager's global one and that of the
// project's own queue; a project without a queue counts as not paused. Callers use it after they
// change a run, a pause or a schedule.
void TProjectCommands::RefreshPictures(TDClass& Project) {
    TRunStateInput In;
    if (TQueueManager* M = shell_.Manager()) In.GlobalPause = M->Paused;
    In.QueuePaused = Project.Queue != nullptr && Project.Queue->Paused;
    shell_.Tree().UpdateProjectNodeImage(Project, In);
}

// ---- The numbered commands -------------------------------------------------------------------

TQBClass* TProjectCommands::RunPosted(std::int64_t Command, std::int32_t ProjectId) {
    // Turns the posted pair back into a call of Run. For ShowOrHide the id field holds the number
    // 0 or 1 and names no project. The second group also works without an object, so an id of 0 or
    // less gives null there and the shell picks the place for a new folder or project.
    const auto C = static_cast<TMainCommand>(Command);
    switch (C) {
        case TMainCommand::ShowOrHide:
            return Run(C, nullptr, ProjectId);
        case TMainCommand::CreateFolder:
        case TMainCommand::CreateProject:
        case TMainCommand::OpenWizard:
        case TMainCommand::OpenOptions:
        case TMainCommand::Repaint:
            return Run(C, ProjectId > 0 ? FindProjectById(ProjectId) : nullptr);
        default:
            break;
    }
    TDClass* P = FindProjectById(ProjectId);
    // The project may have been deleted between the posting and the handling of the message; the
    // command is then dropped without a report.
    if (!P) return nullptr;
    return Run(C, P);
}

// Sorts a command in three steps: the start commands, the two number ranges for deleting, then the
// single cases. An object is answered for CreateFolder and CreateProject, null otherwise. Object
// may be null or of the wrong kind; both casts are checked before use, and a posted number that
// fits no case falls through to the default and does nothing.
TQBClass* TProjectCommands::Run(TMainCommand Command, TQBClass* Object, std::int64_t Number) {
    auto* Project = dynamic_cast<TDClass*>(Object);
    auto* Folder = dynamic_cast<TDContainer*>(Object);
    const auto N = static_cast<std::int32_t>(Command);
    if (IsStartCommand(Command)) {
        if (Project) StartFromCommand(Command, *Project);
        return nullptr;
    }
    // The numbers 10 to 20 delete on projects and 30 to 40 on folders. A number from one range
    // with the other kind of object ends here without effect and does not reach the switch.
    if (N >= 10 && N <= 20) {
        if (Project) DeleteByCommand(Command, *Project);
        return nullptr;
    }
    if (N >= 30 && N <= 40) {
        if (Folder) DeleteByCommand(Command, *Folder);
        return nullptr;
    }
    switch (Command) {
        case TMainCommand::Stop:
            if (Project) StopProject(*Project);
            if (Folder) StopFolder(*Folder);
            return nullptr;
        case TMainCommand::Repaint:
            if (Project) RefreshPictures(*Project);
            return nullptr;
        case TMainCommand::ProjectCaptionChanged:
            if (Project) shell_.Tree().Renamed(Project);
            return nullptr;
        case TMainCommand::FolderCaptionChanged:
            if (Folder) shell_.Tree().Renamed(Folder);
            return nullptr;
        case TMainCommand::ShowOrHide:
            // 0 shows the program and 1 hides it; other numbers are ignored.
            if ((Number == 0 || Number == 1) && Window.ShowProgram) Window.ShowProgram(Number == 0);
            return nullptr;
        case TMainCommand::CreateFolder:
            return shell_.AddFolder(Folder, "");
        case TMainCommand::CreateProject:
            // Folder is null when the object is a project or missing; the shell then uses the
            // selected folder, the selected project's folder or the first top-level one.
            return shell_.NewProject(Folder, ProjectTemplates().GetDefaultTemplate(), "http://", "New Project");
        case TMainCommand::OpenWizard:
        case TMainCommand::BackUpProject:
        case TMainCommand::Restore:
        case TMainCommand::OpenOptions:
            if (Window.OpenTool)
                Window.OpenTool(Command, Object);
            else
                shell_.Report("this command needs the program's window");
            return nullptr;
        case TMainCommand::RefreshQueuePage:
            if (Project && Window.RefreshQueuePage) Window.RefreshQueuePage(*Project);
            return nullptr;
        default:
            return nullptr;
    }
}

// ---- Starting -------------------------------------------------------------------------------------

void TProjectCommands::StartFromCommand(TMainCommand Command, TDClass& Project) {
    // A one-time schedule is used up by this start.
    if ((Command == TMainCommand::StartBySchedule || Command == TMainCommand::StartSelection) &&
        Project.Once && Project.When != 0) {
        // The used time is kept in PrevWhen before When is cleared. The test for a When other than
        // 0 keeps a second start from overwriting PrevWhen with 0.
        Project.PrevWhen = Project.When;
        Project.When = 0;
        RefreshPictures(Project);
    }
    // Set for each of these commands, so that a preview flag left by an earlier start does not
    // turn an ordinary run into a preview.
    Project.Search = Command == TMainCommand::StartSiteMapPreview;
    Project.RunMode = TRunMode::ProjectOwn;
    // A started selection takes the longer way through StartNodes, with the browser download, the
    // delay line and the question about the global pause. The other start commands go directly to
    // BeginProjectRun and skip all three.
    if (Command == TMainCommand::StartSelection) {
        StartNodes({&Project}, 0);
        return;
    }
    if (BeginProjectRun(Project, Command == TMainCommand::StartBySchedule, false)) RefreshPictures(Project);
}

// Answers how many projects were started, including those found inside folders; 0 also stands for
// an empty list or a declined question. The folder question is put once, judged by the first node,
// not for each folder in the list.
int TProjectCommands::StartNodes(const std::vector<TQBClass*>& Nodes, std::int32_t Tag) {
    if (Nodes.empty()) return 0;
    const TStartMode Mode = StartModeForTag(Tag);
    if (IsFolderNode(Nodes.front()) && !Mode.SkipPageStarts &&
        shell_.Settings().Bool(TSetting::ConfirmFolderStart) && !Ask(UIString(83)))
        return 0;
    int Started = 0;
    for (TQBClass* Node : Nodes) {
        if (auto* P = dynamic_cast<TDClass*>(Node))
            Started += StartProjectDownload(*P, Tag) ? 1 : 0;
        else if (auto* F = dynamic_cast<TDContainer*>(Node))
            StartFolder(*F, Tag, Started);
    }
    // Every download paused: the user most likely wants this one to go.
    if (TQueueManager* M = shell_.Manager(); M && M->Paused && Ask(UIString(155))) {
        // Asked once after the whole list, not for each project. Since Ask says yes when there is
        // no Confirm hook, a start without a window lifts the global pause.
        shell_.SetPaused(false);
        M->StartDownloads(false);
    }
    return Started;
}

// Adds to the caller's Started, so projects of nested folders end up in one sum. A project that
// cannot start does not end the walk. Nothing called from here may add or remove children of the
// folder, as the loop is still going over them.
void TProjectCommands::StartFolder(TDContainer& Folder, std::int32_t Tag, int& Started) {
    for (const auto& Child : Folder.Children) {
        if (auto* P = dynamic_cast<TDClass*>(Child.get()))
            Started += StartProjectDownload(*P, Tag) ? 1 : 0;
        else if (auto* F = dynamic_cast<TDContainer*>(Child.get()))
            StartFolder(*F, Tag, Started);
    }
}

// Takes one of three ways: the browser, a timer set by a delay line, or a run prepared at once.
// True can therefore also mean that pages were opened in the browser or that the run is still
// waiting for its delay.
bool TProjectCommands::StartProjectDownload(TDClass& Project, std::int32_t Tag) {
    const TStartMode Mode = StartModeForTag(Tag);
    Project.RunMode = Mode.RunMode;
    Project.Search = Mode.Preview;
    // A preview reads the site without its files' contents: an update run.
    if (Project.Search) Project.RunMode = TRunMode::ChangedAndNew;

    // A project that downloads with the browser has its pages opened there; no run is prepared.
    if (Project.DownloadWithBrowser && Project.RunMode != TRunMode::Missing &&
        Project.RunMode != TRunMode::RestoreMap && Window.StartBrowserDownload) {
        // The modes Missing and RestoreMap never come here; they use the ordinary run even for a
        // project that downloads with the browser, as does a start without the browser hook.
        if (!Window.StartBrowserDownload(Project)) return false;
        RefreshPictures(Project);
        return true;
    }
    if (BeginDelayedStart(Project)) return true;
    if (!BeginProjectRun(Project, false, false)) return false;
    RefreshPictures(Project);
    return true;
}

// Opens the page or runs the program at once, then waits, then the run starts. True means that a
// timer was set and DelayedStartFired will begin the run. With 0 seconds the program is still
// started, but the answer is false and the caller goes on to the run immediately. A program that
// fails to start is reported and does not hold up the download.
bool TProjectCommands::BeginDelayedStart(TDClass& Project) {
    const TDelayedStart Delay = DelayedStartOf(Project.URL);
    if (Delay.Present) {
        if (!Delay.What.empty()) {
            if (Delay.Browse) {
                if (Window.BrowseUrl) Window.BrowseUrl(Delay.What);
            } else if (ProjectOptionsTrusted(Project)) {
                // Started with an argument list, never through a shell; a project from outside
                // runs nothing until its option lines are confirmed.
                if (!RunBeforeProgram(Delay.What))
                    shell_.Report("the program \"" + Delay.What + "\" of project \"" + Project.Caption +
                                  "\" could not be started");
            }
        }
        if (Delay.Seconds > 0) {
            // The timer keeps the id because the project may be deleted during the wait. Having
            // timers_ as its context, it does not fire once the layer has been destroyed.
            ++delayedPending_;
            const std::int32_t Id = Project.IID;
            QTimer::singleShot(Delay.Seconds * 1000, timers_.get(), [this, Id] { DelayedStartFired(Id); });
            return true;
        }
    }
    return false;
}

void TProjectCommands::DelayedStartFired(std::int32_t ProjectId) {
    // Counted down before the early returns, so that a closing program or a deleted project does
    // not leave the start counted as pending.
    if (delayedPending_ > 0) --delayedPending_;
    if (shell_.Closing()) return;
    TDClass* P = FindProjectById(ProjectId);
    if (!P) return;
    // A delayed start always runs in the project's own mode.
    P->Search = false;
    P->RunMode = TRunMode::ProjectOwn;
    // Whoever asked for the start got true when the timer was set and cannot see a failure now.
    // The sequencer is told instead, so that it can go on with its next entry.
    if (BeginProjectRun(*P, false, false))
        RefreshPictures(*P);
    else
        shell_.SequencerRunFailed(ProjectId);
}

// Makes the checks, prepares the run and passes the outcome to the shell. With CheckOnly it
// answers whether the checks let the run through and changes nothing. Without a manager
// RunPrepared is called with false, so the start is treated as a failed one.
bool TProjectCommands::BeginProjectRun(TDClass& Project, bool Scheduled, bool CheckOnly) {
    TQueueManager* M = shell_.Manager();
    // Under the global pause a scheduled start leaves a project that already has a queue alone. A
    // start by hand is not stopped by this.
    if (Scheduled && M && M->Paused && Project.Queue != nullptr) return false;
    if (FilesMoving(Project)) return false;  // its map and files are the mover's until it ended
    if (CheckOnly) return true;
    if (!M) return shell_.RunPrepared(Project, false);
    // The run's preparation may ask for the old files to be deleted first; the files then go
    // on a worker and the new run's queue is held until the worker ended, so that no file of
    // the new run is deleted.
    TRunPrepareHooks Hooks;
    bool HoldForDeletion = false;
    // Called from inside PrepareProjectStart, so the reference to the local HoldForDeletion is
    // still good. The inner callback runs much later, when the worker has ended, and for that
    // reason captures just the layer and the id.
    Hooks.DeleteProjectFiles = [this, &HoldForDeletion](TDClass& P) {
        const std::int32_t Id = P.IID;
        if (DeleteMapOnWorker(P, [this, Id] {
                heldForDeletion_.erase(std::remove(heldForDeletion_.begin(), heldForDeletion_.end(), Id),
                                       heldForDeletion_.end());
                TDClass* Held = FindProjectById(Id);
                // By the time the worker ends the project may have been deleted or may have lost
                // its queue; there is then nothing to release.
                if (!Held || !Held->Queue) return;
                Held->Queue->Paused = false;
                RefreshPictures(*Held);
                if (TQueueManager* QM = shell_.Manager(); QM && !QM->Paused) QM->StartDownloads(false);
            }))
            HoldForDeletion = true;
        // Comes after DeleteMapOnWorker, which has by then collected the list of files from the
        // project. The file table is kept because the project itself stays.
        DeleteProjectDataFiles(shell_, P, true);
    };
    SetRunPrepareHooks(std::move(Hooks));
    const bool Prepared = PrepareProjectStart(Project, false);
    // The hooks are set outside this object and hold a reference to a local variable, so they are
    // taken back before the method ends; a later preparation would otherwise call into a dead
    // frame.
    SetRunPrepareHooks({});
    if (HoldForDeletion) {
        // Set after the preparation and before RunPrepared lets downloads start. Listing the id as
        // well makes SetPaused keep the queue paused when someone resumes the project during the
        // deletion.
        if (Project.Queue) Project.Queue->Paused = true;
        heldForDeletion_.push_back(Project.IID);
    }
    // The page of "savepage=" goes to the browser whether the run could start or not.
    if (!Project.SavePage.empty() && Window.SavePage) Window.SavePage(Project, Project.SavePage);
    return shell_.RunPrepared(Project, Prepared);
}

// ---- Stopping, pausing ------------------------------------------------------------------------------

void TProjectCommands::StopNodes(const std::vector<TQBClass*>& Nodes) {
    // The question depends on the same setting as the one for starting folders and is put once,
    // judged by the first node.
    if (Nodes.empty()) return;
    if (IsFolderNode(Nodes.front()) && shell_.Settings().Bool(TSetting::ConfirmFolderStart) &&
        !Ask(UIString(85)))
        return;
    for (TQBClass* Node : Nodes) {
        if (auto* P = dynamic_cast<TDClass*>(Node))
            StopProject(*P);
        else if (auto* F = dynamic_cast<TDContainer*>(Node))
            StopFolder(*F);
    }
}

void TProjectCommands::StopProject(TDClass& Project) {
    if (Window.CancelSavePages) Window.CancelSavePages(Project);
    if (TQueueManager* M = shell_.Manager()) M->StopProject(Project, false);
    RefreshPictures(Project);
}

void TProjectCommands::StopFolder(TDContainer& Folder) {
    for (const auto& Child : Folder.Children) {
        if (auto* P = dynamic_cast<TDClass*>(Child.get())) {
            // Projects with nothing queued, nothing waiting to be parsed and no queue are passed
            // over, which saves a manager call and a picture refresh for each idle project in a
            // large folder.
            if (P->QueuedCount.load() > 0 || P->ParsePendingCount.load() > 0 || P->Queue) StopProject(*P);
        } else if (auto* F = dynamic_cast<TDContainer*>(Child.get())) {
            StopFolder(*F);
        }
    }
}

bool TProjectCommands::IsPaused(const TDClass& Project) const {
    return Project.Queue != nullptr && Project.Queue->Paused;
}

// Answers false when the project has no queue to pause. While the id is in heldForDeletion_, a
// call with Paused false stores false || true, so the queue stays paused although the answer is
// true.
bool TProjectCommands::SetPaused(TDClass& Project, bool Paused) {
    if (!Project.Queue) return false;
    // A queue held for the deletion of its old files stays held until that ends.
    const bool Held = std::find(heldForDeletion_.begin(), heldForDeletion_.end(), Project.IID) !=
                      heldForDeletion_.end();
    Project.Queue->Paused = Paused || Held;
    // Downloads are set going just when neither the queue's own pause nor the global one is on.
    if (!Project.Queue->Paused)
        if (TQueueManager* M = shell_.Manager(); M && !M->Paused) M->StartDownloads(false);
    RefreshPictures(Project);
    return true;
}

bool TProjectCommands::TogglePause(TDClass& Project) {
    return SetPaused(Project, !IsPaused(Project));
}

// ---- Links added to projects --------------------------------------------------------------

namespace {

// A page's own resources (pictures, style sheets, scripts, media, fonts): the local web
// server fetches them for the page it shows, they are no starting URLs of their own.
bool IsPageResource(std::string_view Url) {
    const std::string L = LowerAscii(Url);
    // Endings are compared in lower case, and those without a dot match more loosely: "jpeg" fits
    // "a.jpeg" and "css" fits "getcss". The second list catches names with a query, so
    // "style.css?v=3" is found by ".css?" though it ends in "3".
    for (std::string_view End : {".bmp", ".jpg", ".gif", "jpeg", ".png", "css", ".js", ".swf", ".rm", ".ram",
                                 ".asx", ".asf", ".wmv", ".mp4", ".svg", ".woff", ".eot"})
        if (L.size() >= End.size() && L.compare(L.size() - End.size(), End.size(), End) == 0) return true;
    for (std::string_view Part : {".jpg?", ".gif?", ".png?", ".css?", ".js?", "code?", ".eot?"})
        if (L.find(Part) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string TProjectCommands::AddedLinkUrl(TDClass& Project, std::string_view Link, bool ApplySubsts,
                                           bool StripDefault) const {
    // Brings an entered link into the form in which it is stored and queued. The substitutions
    // come last, so their rules see the cleaned URL. An empty result means that nothing usable was
    // left, and both callers test for it.
    std::string Url(TrimBlanks(Link));
    (void)CleanEnteredUrls(Url, false);
    NormalizeStartUrlLine(Url);
    // A stored link takes up one line of the URL text, so whatever follows the first line break is
    // dropped here. AddLink keeps the further lines of its own text separately in Rest.
    Url = Url.substr(0, Url.find_first_of("\r\n"));
    if (StripDefault) StripDefaultDocument(Url);
    if (ApplySubsts && !Url.empty())
        if (std::unique_ptr<TStringList> Rules = GetProjectSubstitutions(Project, ""); Rules && Rules->Count() > 0)
            ApplySubstitutions(Url, *Rules, false, Project.ApplyAllSubsts);
    return Url;
}

// The first line of Text is the link; the lines after it are passed on to the queue as they are.
// Done, when given, is set here if the link is refused or cannot be queued; otherwise it goes
// along with the queue record. True means that the link was queued or that the waiter joined a
// record already there.
bool TProjectCommands::AddLink(TDClass& Project, std::string_view Text, std::shared_ptr<Event> Done,
                               bool ApplySubsts) {
    const std::size_t End = Text.find_first_of("\r\n");
    // Rest begins with its line break, so Url + Rest puts the text together again with the cleaned
    // link: "a\r\nb" splits into "a" and "\r\nb".
    const std::string Rest(End == std::string_view::npos ? std::string_view() : Text.substr(End));
    std::string Url = AddedLinkUrl(Project, Text.substr(0, End), ApplySubsts, true);
    // The same URL already waiting in the queue or being fetched takes the waiter along: it is
    // told when that record's file is in place, and nothing new is queued.
    if (Done && !Url.empty() && HandWaiterToQueuedRecord(Project, Url, Done)) {
        RefreshPictures(Project);
        return true;
    }
    MendBookPreviewLink(Url);
    std::int32_t Refused = 0;
    std::string Reason;
    if (CheckAddedLinks && !Url.empty()) TestUrl(Project, Url, Refused, Reason);
    if (Url.empty() || Refused != 0) {
        // Without this the waiter would go on waiting for a file that is not going to be fetched.
        if (Done) Done->Set();
        return false;
    }
    const std::string First = Project.URL.substr(0, Project.URL.find_first_of("\r\n"));
    const std::string Line = "SingleURL=" + Url;
    // The link is noted as a "SingleURL=" line in the URL text unless it is the project's first
    // URL, is noted already, or is a page resource someone is waiting for. The note is made before
    // the queueing and stays even when that fails.
    if (Url != First && !(Done && IsPageResource(Url)) && Project.URL.find(Line) == std::string::npos)
        Project.SetUrl(Project.URL + "\r\n" + Line);
    const bool Queued = AddUrlToQueue(Project, Url + Rest, Done, true);
    if (!Queued && Done) Done->Set();
    if (Queued)
        if (TQueueManager* M = shell_.Manager(); M && !M->Paused) M->StartDownloads(false);
    RefreshPictures(Project);
    return Queued;
}

// The batch form of AddLink, with no waiter and no test of the links. What follows a tab in an
// entry is cut off, and default document names are kept. Answers how many links were queued;
// downloads are started once after the loop instead of for each link.
int TProjectCommands::AddLinks(TDClass& Project, const std::vector<std::string>& Links, bool ApplySubsts) {
    int Queued = 0;
    for (const std::string& Link : Links) {
        const std::string Url = AddedLinkUrl(Project, Link.substr(0, Link.find('\t')), ApplySubsts, false);
        if (Url.empty()) continue;
        const std::string Line = "SingleURL=" + Url;
        // The line break added on both sides makes the comparison run to the end of the line, so a
        // noted "SingleURL=x/ab" does not hide a new "x/a". A link that is already noted is still
        // queued below.
        if ((Project.URL + "\r\n").find(Line + "\r\n") == std::string::npos)
            Project.SetUrl(Project.URL + "\r\n" + Line);
        if (AddUrlToQueue(Project, Url, nullptr, true)) ++Queued;
    }
    if (Queued > 0)
        if (TQueueManager* M = shell_.Manager(); M && !M->Paused) M->StartDownloads(false);
    RefreshPictures(Project);
    return Queued;
}

// With a folder or nothing selected there is no project to take the link, so Done is set at once
// to let the waiter go.
bool TProjectCommands::AddLinkToSelected(std::string_view Text, std::shared_ptr<Event> Done) {
    if (auto* P = dynamic_cast<TDClass*>(shell_.SelectedObject())) return AddLink(*P, Text, std::move(Done));
    if (Done) Done->Set();
    return false;
}

// ---- Hanging up --------------------------------------------------------------------------------------

bool TProjectCommands::HangUpModems() {
    // False covers three cases: AConnect is not 2, the hang-up command is empty, or the program
    // did not start. The last of these is reported.
    const auto Options = CurrentOptions();
    if (Options->AConnect != 2) return false;
    const TDialCommand Command = ParseDialCommand(Options->AEHangup);
    if (Command.Argv.empty()) return false;
    QStringList Args;
    // Argv[0] is the program, so the arguments begin at 1. They are handed over as a list and no
    // shell takes part, which keeps an argument with blanks in one piece.
    for (std::size_t I = 1; I < Command.Argv.size(); ++I) Args << QString::fromStdString(Command.Argv[I]);
    if (QProcess::startDetached(QString::fromStdString(Command.Argv[0]), Args)) return true;
    shell_.Report("the hang-up program could not be started: " + Command.Argv[0]);
    return false;
}

// ---- Other tree commands ----------------------------------------------------------------------------

TDClass* TProjectCommands::Duplicate(TDClass& Project) {
    // Uses the project as the template of a new one in the same folder. The empty URL and caption
    // leave in place what the template brought along.
    return shell_.NewProject(Project.ParentFolder, &Project, "", "");
}

// Answers false and changes nothing when the text is blank. Line breaks turn into blanks one for
// one, so "A\r\nB" becomes "A  B" with two blanks.
bool TProjectCommands::Rename(TQBClass& Object, std::string_view Text) {
    std::string Caption(TrimBlanks(Text));
    std::replace(Caption.begin(), Caption.end(), '\r', ' ');
    std::replace(Caption.begin(), Caption.end(), '\n', ' ');
    if (Caption.empty()) return false;
    if (IsFolderNode(&Object)) {
        Caption = CleanFolderCaption(Caption);
        // The setting IFolder refers to a folder by its caption and has to follow the new name.
        // The comparison needs the old caption, so it must stay before the assignment below.
        if (Object.Caption == shell_.Settings().Text(TSetting::IFolder))
            shell_.Settings().SetText(TSetting::IFolder, Caption);
    }
    Object.Caption = Caption;
    shell_.Tree().Renamed(&Object);
    return true;
}

// Works for projects; a folder is ignored, and so is a value of the setting other than 0 or 1.
void TProjectCommands::DoubleClick(TQBClass* Object) {
    auto* P = dynamic_cast<TDClass*>(Object);
    if (!P) return;
    switch (shell_.Settings().Int(TSetting::DblClkAction)) {
        case 0:
            if (Window.BrowseOffline) Window.BrowseOffline(*P);
            break;
        case 1:
            if (Window.OpenProperties) Window.OpenProperties(*P);
            break;
        default:
            break;
    }
}

// ---- Deleting ---------------------------------------------------------------------------------------

bool TProjectCommands::DeleteMapOnWorker(TDClass& Project, std::function<void()> Then) {
    // True means that a worker has the job and Then will run when it ends. On false Then is not
    // called, whether there was no job to make or no worker could start. BeginProjectRun relies on
    // this: it holds a queue just when something will release it again.
    TMappedDeletion Job;
    if (!MappedDeletionOf(Project, Job)) return false;
    if (StartJournaledDeletion(std::move(Job), {}, std::move(Then))) return true;
    shell_.Report("the files of project \"" + Project.Caption + "\" could not be deleted (no worker)");
    return false;
}

// An empty Journal means a new deletion; ResumePendingDeletions passes the name of the note it has
// read. The running count and the gauge are set before the worker starts and are put back if it
// does not.
bool TProjectCommands::StartJournaledDeletion(TMappedDeletion Job, std::string Journal, std::function<void()> Then) {
    const std::string Data = shell_.DataFolder();
    // The worker writes the note before it deletes (or finishes the one given) and removes it
    // when the files are gone: a process ended midway leaves the note for the next start.
    ++deletionsRunning_;
    Progress(0);
    // The worker may outlive this layer (the program closing): its calls then do nothing, and
    // its note stays for the next start.
    const std::weak_ptr<int> Life = life_;
    const bool Started = TDelMapFiles::StartDeletion(
        std::move(Job),
        [this, Life](int P) {
            if (!Life.expired()) Progress(P);
        },
        [this, Life, Then = std::move(Then)](const TDeletionCounts&) {
            // Tested before a member is touched, since this may already be gone when the worker
            // ends.
            if (Life.expired()) return;
            if (deletionsRunning_ > 0) --deletionsRunning_;
            if (Then) Then();
        },
        {Data, std::move(Journal)});
    if (!Started) {
        --deletionsRunning_;
        Progress(kProgressHide);
    }
    return Started;
}

// Takes up the deletions first and then the moves that an earlier run of the program left notes
// for, and answers how many of both were started. A note that cannot be used is reported and
// passed over, and the others still get their turn.
int TProjectCommands::ResumePendingDeletions() {
    const std::string Data = shell_.DataFolder();
    int Started = 0;
    for (const std::string& Name : PendingDeletionJournals(Data)) {
        TMappedDeletion Job;
        // The root comes from a file on the disk and decides where files are deleted, so it has to
        // pass IsDeletionRoot as well before a worker gets the job.
        if (!ReadDeletionJournal(LoadFileToStr(Name), Job) || !IsDeletionRoot(Job.Root)) {
            shell_.Report("a deletion left unfinished when the program last ended could not be read: " + Name);
            continue;
        }
        // Counted now because the job, with its entries, is moved away in the next call.
        const std::size_t Files = Job.Entries.size();
        if (!StartJournaledDeletion(std::move(Job), Name, {})) continue;
        ++Started;
        shell_.Report("finishing a deletion of " + std::to_string(Files) +
                      " files left unfinished when the program last ended");
    }
    for (const std::string& Name : PendingWorkNotes(Data, kMoveJournalFolder)) {
        TFilesMoveJob Job;
        if (!ReadMoveJournal(LoadFileToStr(Name), Job) || !MayMoveFilesBetween(Job.OldRoot, Job.NewRoot)) {
            shell_.Report("a move of files left unfinished when the program last ended could not be read: " + Name);
            continue;
        }
        // The project whose map the note names: its map is the mover's until the move ended.
        std::int32_t Id = 0;
        const std::size_t Slash = Job.MapFile.find_last_of("\\/");
        std::int32_t Named = -1;
        // The id is read from the digits at the start of the map's file name: a name beginning
        // "12." gives 12, while one without leading digits leaves -1. With no slash in the path,
        // npos + 1 is 0 and the whole text is taken as the name.
        const std::string Base = Job.MapFile.substr(Slash + 1);
        std::from_chars(Base.data(), Base.data() + Base.size(), Named);
        // The id alone is not enough, as it may belong to a different project by now, so the map's
        // full path must match too. Otherwise Id stays 0 and no project is blocked during the
        // move.
        if (TDClass* P = FindProjectById(Named); P && LowerAscii(P->UrlMapFileName()) == LowerAscii(Job.MapFile)) {
            P->CloseUrlMap();
            Id = P->IID;
        }
        const std::size_t Files = Job.Entries.size();
        if (!StartJournaledMove(std::move(Job), Name, nullptr, Id, {})) continue;
        ++Started;
        shell_.Report("finishing a move of " + std::to_string(Files) +
                      " files left unfinished when the program last ended");
    }
    return Started;
}

// ---- Moving files ----------------------------------------------------------------------------------

bool TProjectCommands::FilesMoving(const TDClass& Project) const {
    // While this holds, BeginProjectRun refuses to start the project and the two move methods do
    // not take it up again.
    return std::find(moving_.begin(), moving_.end(), Project.IID) != moving_.end();
}

// False means that nothing was started and Done will not be called: the files are already moving,
// the two roots are not allowed, no list of files could be made, or the worker did not start.
bool TProjectCommands::MoveProjectFiles(TDClass& Project, std::string_view OldRoot, std::string_view NewRoot,
                                        std::shared_ptr<std::atomic<bool>> Stop,
                                        std::function<void(const TMoveCounts&)> Done,
                                        std::shared_ptr<TMoveSignals> Signals) {
    if (FilesMoving(Project) || !MayMoveFilesBetween(OldRoot, NewRoot)) return false;
    // A move needs the same list of mapped files as a deletion, so that collector is used here
    // too. It runs while the map is still the project's, before CloseUrlMap below.
    TMappedDeletion Mapped;
    if (!MappedDeletionOf(Project, Mapped)) return false;
    // The download is stopped before the map is closed, so that a running project does not go on
    // working with a map the worker is about to rewrite.
    StopProject(Project);
    TJournaledMove M;
    M.Job.Entries = std::move(Mapped.Entries);
    M.Job.OldRoot = std::string(OldRoot);
    M.Job.NewRoot = std::string(NewRoot);
    M.Job.MapFile = Project.UrlMapFileName();
    M.Job.Caption = Project.Caption;
    M.ProjectId = Project.IID;
    M.Done = std::move(Done);
    Project.CloseUrlMap();  // the worker alone writes the map file now
    std::vector<TJournaledMove> Moves;
    Moves.push_back(std::move(M));
    return StartJournaledMoves(std::move(Moves), std::move(Stop), std::move(Signals));
}

// Moves the files of the folder's direct children; subfolders are not visited. The old root is
// read from the folder itself, so a caller that changes the folder's root must do so after this
// call. When no child has files to move the answer is false and Done is not called.
bool TProjectCommands::MoveFolderFiles(TDContainer& Folder, std::string_view NewRoot,
                                       std::shared_ptr<std::atomic<bool>> Stop,
                                       std::function<void(const TMoveCounts&)> Done,
                                       std::shared_ptr<TMoveSignals> Signals) {
    const std::string OldRoot = Folder.GetBaseDir();
    if (!MayMoveFilesBetween(OldRoot, NewRoot)) return false;
    // Both sides are lowered and given a trailing slash before they are compared, so "C:\Sites"
    // and "c:\sites\" count as the same root.
    const std::string OldKey = LowerAscii(AddTrailingSlash(OldRoot));
    std::vector<TJournaledMove> Moves;
    for (const auto& Child : Folder.Children) {
        auto* P = dynamic_cast<TDClass*>(Child.get());
        // A project with a download folder of its own keeps its files where they are.
        if (!P || FilesMoving(*P) || LowerAscii(AddTrailingSlash(P->GetBaseDir())) != OldKey) continue;
        TMappedDeletion Mapped;
        if (!MappedDeletionOf(*P, Mapped)) continue;
        StopProject(*P);
        TJournaledMove M;
        M.Job.Entries = std::move(Mapped.Entries);
        M.Job.OldRoot = OldRoot;
        M.Job.NewRoot = std::string(NewRoot);
        M.Job.MapFile = P->UrlMapFileName();
        M.Job.Caption = P->Caption;
        M.ProjectId = P->IID;
        P->CloseUrlMap();
        Moves.push_back(std::move(M));
    }
    if (Moves.empty()) return false;
    // The sum goes to Done after the last project's part.
    struct TSum {
        TMoveCounts Counts;
        std::size_t Left = 0;
        std::function<void(const TMoveCounts&)> Done;
    };
    // Shared by the callbacks of all the projects and freed with the last of them, since this
    // method has returned long before they run.
    auto Sum = std::make_shared<TSum>();
    // Starts as true because the results are joined with "and": one project whose map was not
    // written makes the sum false, while a skipped project does not count against it.
    Sum->Counts.MapWritten = true;
    Sum->Left = Moves.size();
    Sum->Done = std::move(Done);
    for (TJournaledMove& M : Moves)
        M.Done = [Sum](const TMoveCounts& C) {
            // Worked out before the addition and put back after it, so that the flag does not
            // depend on what += does with it.
            const bool Written = Sum->Counts.MapWritten && (C.Skipped || C.MapWritten);
            Sum->Counts += C;
            Sum->Counts.MapWritten = Written;
            // Left begins at the number of moves, so with three projects Done is called once, on
            // the third callback, with the full sum.
            if (--Sum->Left == 0 && Sum->Done) Sum->Done(Sum->Counts);
        };
    return StartJournaledMoves(std::move(Moves), std::move(Stop), std::move(Signals));
}

bool TProjectCommands::StartJournaledMove(TFilesMoveJob Job, std::string Journal,
                                          std::shared_ptr<std::atomic<bool>> Stop, std::int32_t ProjectId,
                                          std::function<void(const TMoveCounts&)> Done) {
    std::vector<TJournaledMove> Moves(1);
    Moves[0].Job = std::move(Job);
    Moves[0].Journal = std::move(Journal);
    Moves[0].ProjectId = ProjectId;
    Moves[0].Done = std::move(Done);
    return StartJournaledMoves(std::move(Moves), std::move(Stop), nullptr);
}

// One worker gets the whole batch, so movesRunning_ rises by one for it, while Ended runs for each
// project. Before the worker starts, each move has its note and its project is listed in moving_,
// which keeps the project from starting a run in between.
bool TProjectCommands::StartJournaledMoves(std::vector<TJournaledMove> Moves,
                                           std::shared_ptr<std::atomic<bool>> Stop,
                                           std::shared_ptr<TMoveSignals> Signals) {
    const std::string Data = shell_.DataFolder();
    const std::weak_ptr<int> Life = life_;
    std::vector<TProjectMove> Work;
    std::vector<std::pair<std::string, std::int32_t>> Started;  // journal and project of each
    for (TJournaledMove& M : Moves) {
        // The note is made from the job here, before the job is moved into Work further down. A
        // resumed move comes with its note and gets no second one.
        if (M.Journal.empty()) M.Journal = WriteWorkNote(Data, kMoveJournalFolder, MoveJournalText(M.Job));
        if (M.ProjectId != 0) moving_.push_back(M.ProjectId);
        Started.emplace_back(M.Journal, M.ProjectId);
        auto Ended = [this, Life, Data, Journal = M.Journal, ProjectId = M.ProjectId,
                      Done = std::move(M.Done)](const TMoveCounts& Counts) {
            if (Life.expired()) return;
            // A move that stopped early is finished: its map names where each file lies.
            if (!Journal.empty()) DeleteFileBeneath(Data, Journal);
            // For a move without a project the id is 0, which was not put into moving_, so nothing
            // is found and nothing is removed.
            const auto At = std::find(moving_.begin(), moving_.end(), ProjectId);
            if (At != moving_.end()) moving_.erase(At);
            if (!Counts.Skipped && !Counts.MapWritten)
                shell_.Report("the list of moved files could not be written; the files were moved");
            if (Counts.Conflicts > 0) {
                std::string Text = std::to_string(Counts.Conflicts) +
                                   " files were not moved because a file of the same name is already at the new "
                                   "place:";
                for (const auto& N : Counts.ConflictNames) Text += "\n" + N;
                shell_.Report(Text);
            }
            if (Done) Done(Counts);
        };
        Work.push_back(TProjectMove{std::move(M.Job), std::move(Ended)});
    }
    ++movesRunning_;
    Progress(0);
    const bool Ok = TMoveProjects::StartMoves(
        std::move(Work), std::move(Stop),
        [this, Life](int P) {
            if (Life.expired()) return;
            // The hide value marks the end of the whole batch and lowers the count once; the other
            // values just move the gauge.
            if (P == kProgressHide && movesRunning_ > 0) --movesRunning_;
            Progress(P);
        },
        std::move(Signals));
    if (!Ok) {
        // Takes back the preparation when no worker started: the projects leave moving_ and can be
        // started again. The jobs have been moved away by now, which is why Started kept its own
        // copy of ids and note names. Done is not called.
        for (const auto& [Journal, ProjectId] : Started) {
            const auto At = std::find(moving_.begin(), moving_.end(), ProjectId);
            if (At != moving_.end()) moving_.erase(At);
            if (!Journal.empty()) DeleteFileBeneath(Data, Journal);
        }
        --movesRunning_;
        Progress(kProgressHide);
    }
    return Ok;
}

// False means that the project or the folder is not in the tree. Otherwise the node is moved and
// the answer is true, even when no files had to move or their move could not start; Done is not
// called in those cases.
bool TProjectCommands::MoveProjectToFolder(TDClass& Project, TDContainer& Folder,
                                           std::function<void(const TMoveCounts&)> Done) {
    TProjectFilesMove Move;
    TProjectTreeModel& Model = shell_.Tree();
    if (!Model.IndexOf(&Project).isValid() || !Model.IndexOf(&Folder).isValid()) return false;
    // The prefix is needed because this method has the same name as the free function and hides
    // it. The function fills in Move, and the files follow when it answers true.
    if (tw::MoveProjectToFolder(Model, Project, Folder, Move))
        MoveProjectFiles(Project, Move.OldRoot, Move.NewRoot, nullptr, std::move(Done));
    return true;
}

// The order matters: the run is stopped first, then the worker gets the list of files, and after
// that the project's data files go.
void TProjectCommands::DeleteProjectFiles(TDClass& Project, bool KeepFileTable) {
    StopProject(Project);
    DeleteMapOnWorker(Project, {});
    DeleteProjectDataFiles(shell_, Project, KeepFileTable);
}

// Answers -1 when the user declines, otherwise the number of projects handled. One node alone, or
// the web server without a window, is not asked about.
int TProjectCommands::DeleteFiles(const std::vector<TQBClass*>& Nodes, TDeleteFilesSource Source) {
    if (Nodes.empty()) return 0;
    const bool Asking = !Source.OneNode && !(Source.WebServer && !Window.Confirm);
    if (Asking && !Ask(UIString(7) + " ?")) return -1;
    // The records of the files: kept (filled from the map first), deleted, or left alone.
    enum class TRecords { Keep, Delete, Leave } Records = TRecords::Leave;
    // Yes keeps the records and No deletes them, so without a Confirm hook they are kept. For a
    // single node or the web server the choice stays at Leave, which passes on the file table's
    // keep flag without filling the table first.
    if (!Source.OneNode && !Source.WebServer)
        Records = Ask(UIString(100)) ? TRecords::Keep : TRecords::Delete;
    // A project chosen together with its folder would turn up twice; the set of ids lets it
    // through once.
    std::set<std::int32_t> Done;
    std::vector<TDClass*> Projects;
    std::function<void(TQBClass&)> Collect = [&](TQBClass& Node) {
        if (auto* P = dynamic_cast<TDClass*>(&Node)) {
            if (Done.insert(P->IID).second) Projects.push_back(P);
        } else if (auto* F = dynamic_cast<TDContainer*>(&Node)) {
            for (auto& C : F->Children) Collect(*C);
        }
    };
    for (TQBClass* Node : Nodes)
        if (Node && shell_.Tree().IndexOf(Node).isValid()) Collect(*Node);
    for (TDClass* P : Projects) {
        StopProject(*P);
        if (Records == TRecords::Keep) FillFilesTable(*P);
        DeleteMapOnWorker(*P, {});
        DeleteProjectDataFiles(shell_, *P, Records != TRecords::Delete);
        RefreshPictures(*P);
    }
    return int(Projects.size());
}

// Cuts a project's ties before its node is removed: the view of disabled URLs, the download, the
// sequencer and its files. Files is a reference on purpose: the first project that has mapped
// files turns Ask into Delete or Keep, and the rest follow that answer. Projects without mapped
// files cause no question.
void TProjectCommands::ReleaseProject(TDClass& Project, TFilePolicy& Files) {
    if (DisabledUrls.Project() == &Project) DisabledUrls.Show(nullptr);
    StopProject(Project);
    shell_.Sequencer().DeleteProject(Project.IID);
    // Serves as a test whether there are files to ask about; DeleteMapOnWorker makes its own list.
    TMappedDeletion Probe;
    if (Files != TFilePolicy::Keep && MappedDeletionOf(Project, Probe)) {
        if (Files == TFilePolicy::Ask) Files = Ask(UIString(7) + " ?") ? TFilePolicy::Delete : TFilePolicy::Keep;
        if (Files == TFilePolicy::Delete) DeleteMapOnWorker(Project, {});
    }
    DeleteProjectDataFiles(shell_, Project, false);
}

// Releases the projects at all depths with one shared Files, so the question comes up at most
// once. The nodes themselves stay in the tree until RemoveNodes takes them out.
void TProjectCommands::ReleaseFolder(TDContainer& Folder, TFilePolicy& Files) {
    for (auto It = Folder.Children.rbegin(); It != Folder.Children.rend(); ++It) {
        if (auto* P = dynamic_cast<TDClass*>(It->get()))
            ReleaseProject(*P, Files);
        else if (auto* F = dynamic_cast<TDContainer*>(It->get()))
            ReleaseFolder(*F, Files);
    }
}

// Walks up from the object's parent and inserts at the front, so the outermost folder comes first:
// a project in "B" inside "A" gives "A", "B". An object at the top level gives an empty list.
std::vector<std::string> TProjectCommands::AncestorCaptions(const TQBClass* Object) const {
    std::vector<std::string> Captions;
    TProjectTreeModel& Tree = shell_.Tree();
    for (QModelIndex I = Tree.IndexOf(Object).parent(); I.isValid(); I = I.parent())
        if (const TQBClass* O = TProjectTreeModel::ObjectAt(I)) Captions.insert(Captions.begin(), O->Caption);
    return Captions;
}

// Takes nodes out of the tree and settles the selection. The next node is worked out first, while
// the positions are still there to go by. The objects move to discarded_ and are destroyed later
// by a timer, and a tree left empty gets a default folder.
void TProjectCommands::RemoveNodes(const std::vector<TQBClass*>& Nodes, TQBClass* Focused) {
    TProjectTreeModel& Tree = shell_.Tree();
    TQBClass* Selected = shell_.SelectedObject();
    // The selection goes when it is one of the nodes or inside one.
    bool SelectionGoes = false;
    for (QModelIndex I = Tree.IndexOf(Selected); I.isValid(); I = I.parent())
        SelectionGoes = SelectionGoes || std::find(Nodes.begin(), Nodes.end(), TProjectTreeModel::ObjectAt(I)) != Nodes.end();
    TQBClass* Next = SelectionGoes ? NextNodeAfterDeletion(Tree, Focused, Nodes) : Selected;
    // The next node may lie inside a node that goes (a sibling's child never does; a parent can).
    for (QModelIndex I = Tree.IndexOf(Next); SelectionGoes && I.isValid(); I = I.parent())
        if (std::find(Nodes.begin(), Nodes.end(), TProjectTreeModel::ObjectAt(I)) != Nodes.end()) Next = nullptr;
    // Cleared before the nodes are taken, so that the shell does not keep a selection pointing at
    // an object that has left the tree.
    if (SelectionGoes) shell_.SelectObject(nullptr);
    for (TQBClass* Node : Nodes) {
        // A node inside a folder that went before has gone with it.
        if (!Tree.IndexOf(Node).isValid()) continue;
        if (std::unique_ptr<TQBClass> Gone = Tree.Take(Node)) discarded_.push_back(std::move(Gone));
    }
    if (!discarded_.empty())
        QTimer::singleShot(kDiscardDelayMs, timers_.get(), [this, Life = std::weak_ptr<int>(life_)] {
            if (!Life.expired()) discarded_.clear();
        });
    if (Tree.rowCount() == 0) {
        Next = shell_.AddFolder(nullptr, UIString(uisDefault));
        SelectionGoes = true;
    }
    // Without a usable next node the first top-level node is selected; the block above has made
    // sure that there is one.
    if (SelectionGoes) shell_.SelectObject(Next ? Next : Tree.NodeAt(0));
}

// Settles the file policy, asks for confirmation, releases each node and notes it for undo, and at
// the end removes the nodes together. False means an empty list or a declined question.
bool TProjectCommands::DeleteNodes(const std::vector<TQBClass*>& Nodes, TDeleteSource Source) {
    if (Nodes.empty()) return false;
    TFilePolicy Files = TFilePolicy::Ask;
    if (Source.KeepFiles)
        Files = TFilePolicy::Keep;
    else if (!shell_.Settings().Bool(TSetting::ConfirmDelPFiles))
        Files = TFilePolicy::Delete;
    else if (Source.WebServer && !Window.Confirm)
        Files = TFilePolicy::Delete;  // nobody to ask; with a window the files question is asked
    if (!Source.WebServer && shell_.Settings().Bool(TSetting::ConfirmDel)) {
        const std::string Name = "\r\n'" + Nodes.front()->Caption + "' ";
        std::string Question;
        if (Nodes.size() > 1)
            Question = UIString(9) + "?";
        else if (IsProjectNode(Nodes.front()))
            Question = UIString(5) + Name + "?";
        else
            Question = UIString(9) + Name + "?";
        if (!Ask(Question)) return false;
    }
    TUndoList& Undo = shell_.Undo();
    // Cleared after the question, so that declining keeps the earlier undo list. From here on an
    // undo brings back this deletion and no earlier one.
    Undo.Clear();
    for (TQBClass* Node : Nodes) {
        if (!shell_.Tree().IndexOf(Node).isValid()) continue;
        // Read while the node is still in its place, since the path cannot be found once it has
        // been taken out.
        const std::vector<std::string> Ancestors = AncestorCaptions(Node);
        if (auto* P = dynamic_cast<TDClass*>(Node)) {
            ReleaseProject(*P, Files);
            Undo.Add(*P, Ancestors);
            if (ProjectDeleted) {
                std::string Path;
                // A project in "B" inside "A" gets the path "\A\B", and one at the top level an
                // empty path. The hook is called for projects named in Nodes, not for those inside
                // a folder that is deleted.
                for (const auto& A : Ancestors) Path += "\\" + A;
                ProjectDeleted(*P, Path);
            }
        } else if (auto* F = dynamic_cast<TDContainer*>(Node)) {
            // The folder goes into the undo list whole, its projects with it, before they are
            // released.
            Undo.Add(*F, Ancestors);
            if (Files == TFilePolicy::Ask && !F->Children.empty())
                Files = Ask(UIString(7) + " ?") ? TFilePolicy::Delete : TFilePolicy::Keep;
            ReleaseFolder(*F, Files);
        }
    }
    // Done after the loop, so that the tree is still whole while the later nodes are checked and
    // their ancestors read.
    RemoveNodes(Nodes, Nodes.front());
    return true;
}

// Answers null and leaves the selection alone when the list is empty or nothing was restored;
// otherwise the object that RestoreUndoList answers becomes the selection.
TQBClass* TProjectCommands::UndoDelete() {
    TUndoList& Undo = shell_.Undo();
    if (Undo.Empty()) return nullptr;
    TQBClass* Last = RestoreUndoList(shell_.Tree(), Undo, UIString(uisDefault));
    if (Last) shell_.SelectObject(Last);
    return Last;
}

// Works without questions and leaves the undo list untouched. For a project, 10 removes the node
// and keeps its files, 11 deletes the files and keeps the node, and 12 does both. The other
// numbers of the range remove just the project's data files. For a folder, 31 and 32 choose the
// deletion of the files.
void TProjectCommands::DeleteByCommand(TMainCommand Command, TQBClass& Object) {
    const auto N = static_cast<std::int32_t>(Command);
    if (auto* P = dynamic_cast<TDClass*>(&Object)) {
        TFilePolicy Files = N == 11 || N == 12 ? TFilePolicy::Delete : TFilePolicy::Keep;
        if (N == 10 || N == 12) {
            ReleaseProject(*P, Files);
            RemoveNodes({P}, P);
        } else {
            StopProject(*P);
            if (Files == TFilePolicy::Delete) DeleteMapOnWorker(*P, {});
            DeleteProjectDataFiles(shell_, *P, false);
        }
        return;
    }
    auto* F = dynamic_cast<TDContainer*>(&Object);
    if (!F) return;
    TFilePolicy Files = N == 31 || N == 32 ? TFilePolicy::Delete : TFilePolicy::Keep;
    ReleaseFolder(*F, Files);
    RemoveNodes({F}, F);
}

}  // namespace tw
