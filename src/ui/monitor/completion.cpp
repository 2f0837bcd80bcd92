/*
 * Carries out what a project asks for after a download run. RunEnded gives the notices and starts
 * the list export, then passes the project's id on; AfterDownloadActions queues ids, and
 * RunWaiting takes them one at a time through RunActions, whose steps can pause for a site map
 * window and go on from SiteMapClosed. The queue holds ids, not projects, because a host call can
 * remove a project. Slow work on the URL map goes through OnWorker on copies, and its results come
 * back to the application's thread. FileSaved writes the contents page early, during the run.
 */
#include "ui/monitor/completion.h"

#include <QCoreApplication>
#include <memory>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "foundation/map_strings.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "platform/thread_pool.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_options.h"
#include "store/store_door.h"
#include "tools/contents_page.h"
#include "tools/old_files.h"
#include "tools/print_pages.h"
#include "tools/site_map.h"
#include "tools/stats_project.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// The file the contents page of a download folder is written to.
constexpr const char* kContentsPageName = "default.htm";
// The UI string of the balloon ("Download complete").
constexpr int kUisDownloadComplete = 73;

// The value after Key in Text (any case) up to the next ";" or line break; Found tells whether
// Key was there.
std::string OptionValue(std::string_view Text, std::string_view LowerKey, bool& Found) {
    // The position counts from 1 and 0 means not found, hence At - 1. The "=" belongs to the value
    // when the key is given without it: "collectemails=a.txt;x" with the key "collectemails" gives
    // "=a.txt".
    const std::ptrdiff_t At = PosLower(LowerKey, Text);
    Found = At > 0;
    if (!Found) return {};
    std::string_view V = Text.substr(std::size_t(At - 1) + LowerKey.size());
    V = V.substr(0, V.find_first_of(";\r\n"));
    return std::string(TrimBlanks(V));
}

bool Has(std::string_view Text, std::string_view LowerKey) { return PosLower(LowerKey, Text) > 0; }

// Work for a pooled worker and what follows it on the main thread.
struct TWorkerJob {
    std::function<void()> Work;
    std::function<void()> Done;
};

// Takes over the job and frees it at the end. Work runs on the pooled thread; Done is queued to
// the application object's thread.
void RunWorkerJob(void* Arg) {
    std::unique_ptr<TWorkerJob> Job(static_cast<TWorkerJob*>(Arg));
    Job->Work();
    Job->Work = nullptr;
    auto Done = std::move(Job->Done);
    if (QCoreApplication* App = QCoreApplication::instance())
        QMetaObject::invokeMethod(App, [Done] { Done(); }, Qt::QueuedConnection);
}

}  // namespace

TCompletionChain::TCompletionChain(THost Host, QObject* Parent)
    : QObject(Parent), host_(std::move(Host)), alive_(std::make_shared<bool>(true)) {}

// Callbacks still on their way hold a copy of this flag and read it before they touch the chain,
// so they do nothing once it is gone.
TCompletionChain::~TCompletionChain() { *alive_ = false; }

void TCompletionChain::Error(const std::string& Text) {
    if (host_.ErrorLine) host_.ErrorLine(Text);
}

void TCompletionChain::Info(const std::string& Text) {
    if (host_.InfoLine) host_.InfoLine(Text);
}

// False means that no worker took the job: neither function runs then, the job is still owned here
// and the count is taken back. Otherwise RunWorkerJob owns the job, and the count goes down just
// before Done.
bool TCompletionChain::OnWorker(std::function<void()> Work, std::function<void()> Done) {
    auto Alive = alive_;
    auto* Job = new TWorkerJob{std::move(Work), [this, Alive, Done = std::move(Done)] {
                                   if (!*Alive) return;
                                   --filesPending_;
                                   Done();
                               }};
    ++filesPending_;
    if (RunOnPooledWorker(RunWorkerJob, Job)) return true;
    delete Job;
    --filesPending_;
    return false;
}

void TCompletionChain::WriteMapFileLater(TDClass& Project, const std::string& FileName, bool LoadedOnly) {
    // The map is read from a copy of its own: the worker never touches the project.
    std::shared_ptr<TMapStrings> Map = Project.LoadUrlMapCopy();
    const TDateTime RunStart = Project.LastStart;
    auto Ok = std::make_shared<bool>(false);
    const bool Started = OnWorker(
        [Map, FileName, RunStart, LoadedOnly, Ok] {
            const bool Csv = EndsWithLower(FileName, ".csv");
            const std::string Text = LoadedOnly ? LoadedFilesListText(*Map, RunStart, Csv) : MapCsvText(*Map);
            *Ok = WriteCompletionFile(FileName, Text);
        },
        [this, FileName, Ok] {
            if (!*Ok) Error("Cannot write to " + FileName);
            emit FileWritten(QString::fromStdString(FileName), *Ok);
        });
    if (!Started) Error("Cannot write to " + FileName);
}

void TCompletionChain::SendNotice(TNoticeKind Kind, const TNoticeRun& Run) {
    const auto O = CurrentOptions();
    const TMailNotice M = BuildMailNotice(Kind, O->ReportString, O->ReportStats, O->ReportDetailed, O->ReportMore, Run);
    if (!M.Send) return;
    if (host_.SendMail) host_.SendMail(ParseMailServer(O->SMTPHost), M);
    else Error("SMTP: mail notices cannot be sent by this program");
}

// The actions at the end do not wait for the list export or the detailed mail, which can still be
// under way on workers; both use copies, so the actions may even delete the project.
void TCompletionChain::RunEnded(TDClass& P) {
    const auto O = CurrentOptions();
    const TNoticeKind Kind = CompletionNoticeKind(O->CompletionReport, O->ReportMore, P.S200);
    if (Kind == TNoticeKind::Sound) {
        if (!O->ReportString.empty() && FileExistsNotDir(O->ReportString)) {
            if (host_.PlaySound) host_.PlaySound(ToSystemPath(O->ReportString));
        } else if (host_.Beep) {
            host_.Beep();
        }
    }
    if (!P.ExportListOfLoadedFiles.empty()) WriteMapFileLater(P, P.ExportListOfLoadedFiles, true);
    if (Kind == TNoticeKind::Mail || Kind == TNoticeKind::Pager) {
        TNoticeRun Run;
        Run.Caption = P.Caption;
        Run.UrlText = P.URL;
        Run.Stopped = P.Stopped;
        if (Kind == TNoticeKind::Mail && O->ReportStats) Run.StatisticsLines = StatsRowsAsLines(BuildProjectStatistics(P));
        if (Kind == TNoticeKind::Mail && O->ReportDetailed && P.LastStart > 0) {
            // The run's new files are looked for on a worker, in a copy of the map.
            std::shared_ptr<TMapStrings> Map = P.LoadUrlMapCopy();
            const TDateTime RunStart = P.LastStart;
            auto Shared = std::make_shared<TNoticeRun>(std::move(Run));
            if (!OnWorker([Map, RunStart, Shared] { Shared->NewFiles = NewFilesOfRun(*Map, RunStart); },
                          [this, Kind, Shared] { SendNotice(Kind, *Shared); }))
                Error("SMTP: the mail notice could not be prepared");
        } else {
            SendNotice(Kind, Run);
        }
    }
    // A host with PostActions gets the id alone and the queue here is left as it is; otherwise the
    // id goes straight into the queue.
    if (host_.PostActions) host_.PostActions(P.IID);
    else AfterDownloadActions(P.IID);
}

void TCompletionChain::AfterDownloadActions(std::int32_t IID) {
    if (IID == 0) return;
    waiting_.push_back(IID);
    RunWaiting();
}

void TCompletionChain::RunWaiting() {
    // A host call inside RunActions can lead back here; its id then stays in waiting_ for the loop
    // already running. With 5 and 7 waiting, a site map for 5 ends the loop, and 7 has its turn
    // once SiteMapClosed(5) has done the rest of 5.
    if (running_ || siteMapOpen_ != 0) return;
    running_ = true;
    while (!waiting_.empty() && siteMapOpen_ == 0) {
        const std::int32_t Next = waiting_.front();
        waiting_.pop_front();
        RunActions(Next, TActionStep::First);
    }
    running_ = false;
}

void TCompletionChain::SiteMapClosed(std::int32_t IID) {
    if (siteMapOpen_ != IID) return;
    siteMapOpen_ = 0;
    // Closed while the host was still opening it: the steps go on where they stopped.
    if (inSiteMapCall_) return;
    // Set by hand, as RunActions is called outside the loop: ids arriving during these steps are
    // queued and taken by RunWaiting below.
    running_ = true;
    RunActions(IID, TActionStep::AfterSiteMap);
    running_ = false;
    RunWaiting();
}

// Answers false when it stops for an open site map window, true when the steps are done or the
// project no longer exists. P is looked up again after host calls that can remove the project; a
// new step of that kind needs the same.
bool TCompletionChain::RunActions(std::int32_t IID, TActionStep From) {
    TDClass* P = FindProjectById(IID);
    if (!P) return true;
    const std::string Additional = P->AdditionalOptions;
    const bool AutoExport = Has(Additional, "autoexport=");

    if (From == TActionStep::First) {
        if (!P->ExportMapToCsv.empty()) WriteMapFileLater(*P, P->ExportMapToCsv, false);

        // With "autoexport=" the programs are not started and the project files are not deleted;
        // the host's AutoExport gets the project instead.
        if (!AutoExport) {
            for (const std::string& Program : ProgramsAfterRun(*P)) {
                if (!ProjectOptionsTrusted(*P)) {
                    Error("The program " + Program + " of the \"" + P->Caption +
                          "\" project was not run: its option lines are not trusted.");
                    continue;
                }
                const bool Started = host_.RunProgram ? host_.RunProgram(Program) : StartProgramText(Program);
                if (!Started) Error(RunAfterFailureText(Program, P->Caption));
            }
        }

        if (!Additional.empty()) {
            const bool Tracked = Has(Additional, "deleteoldfiles") || Has(Additional, "moveoldfiles=");
            // A run that was stopped, or one whose three counts add up to 0, removes no old files.
            if (!P->Stopped && P->S200 + P->S304 + P->SPar > 0 && Tracked && P->OldFiles && host_.RemoveOldFiles) {
                host_.RemoveOldFiles(*P, MoveOldFilesFolder(Additional));
                if (!(P = FindProjectById(IID))) return true;
            }
            std::string SiteMapValue;
            if (host_.SiteMap && sitemap::AutoSiteMapValue(Additional, SiteMapValue)) {
                // Both are set before the call because the window can close within it.
                // SiteMapClosed then clears siteMapOpen_ and returns, and the steps go on below;
                // without inSiteMapCall_ they would run there and again here.
                siteMapOpen_ = IID;
                inSiteMapCall_ = true;
                auto Alive = alive_;
                host_.SiteMap(*P, SiteMapValue, [this, Alive, IID] {
                    if (*Alive) SiteMapClosed(IID);
                });
                inSiteMapCall_ = false;
                if (siteMapOpen_ == IID) return false;  // goes on when the window has closed
                if (!(P = FindProjectById(IID))) return true;
            }
        }
    }

    if (!Additional.empty()) {
        if (!P->Stopped && host_.PrintPages) {
            const TPrintAction Print = PrintActionOf(Additional, P->SSav);
            if (Print.Print) {
                host_.PrintPages(*P, Print.RecentOnly);
                if (!(P = FindProjectById(IID))) return true;
            }
        }
        bool Found = false;
        std::string EmailFile = OptionValue(Additional, "collectemails", Found);
        if (!Found) EmailFile = OptionValue(Additional, "collecte-mails", Found);
        if (Found && P->Emails) {
            if (!EmailFile.empty() && EmailFile.front() == '=') EmailFile.erase(0, 1);
            std::string Text;
            for (std::int32_t I = 0; I < P->Emails->Count(); ++I) Text += P->Emails->Get(I) + "\r\n";
            if (EmailFile.empty() || !WriteCompletionFile(EmailFile, Text))
                Error("Cannot write to " + EmailFile);
            // The list is dropped even when it could not be written, so no later pass writes it
            // again.
            P->Emails.reset();
        }
        if (!AutoExport && Has(Additional, "deleteprojectfiles") && host_.DeleteProjectFiles) {
            host_.DeleteProjectFiles(*P);
            if (!(P = FindProjectById(IID))) return true;
        }
        if (AutoExport && host_.AutoExport) host_.AutoExport(*P);
    }

    // Skipped when FileSaved has set the mark during the run.
    if (!P->ContentsPageWritten && P->TorrentProject.empty() &&
        !(host_.SkipIndexInDD && host_.SkipIndexInDD()))
        WriteContentsPage(P->GetBaseDir());
    // The next run writes the page again.
    P->ContentsPageWritten = false;

    // P may be gone after the call, so the balloon and the browser are left out.
    if (Has(Additional, "deleteprojectsettings")) {
        if (host_.DeleteProject) host_.DeleteProject(*P);
        return true;
    }

    // A missing ShowTrayBalloon counts as yes. balloonProject_ changes only when ShowBalloon
    // answers true.
    if ((!host_.ShowTrayBalloon || host_.ShowTrayBalloon()) && host_.ShowBalloon && !P->Caption.empty() &&
        !P->URL.empty() && !P->LinksAdded && !P->RestartedAfterMove) {
        if (host_.ShowBalloon(kShortTitle, UIString(kUisDownloadComplete) + ":\r\n" + P->Caption))
            balloonProject_ = P->IID;
    }

    if (P->BrowseAfterDownload && host_.Browse) host_.Browse(P->GetStartPagePath(false));
    return true;
}

void TCompletionChain::FileSaved(TGetRec& Rec) {
    TDClass* P = Rec.Project;
    if (!P || !Rec.StartingURL || P->ContentsPageWritten || !P->TorrentProject.empty()) return;
    // Set before the host is called, so that another starting page saved meanwhile returns at the
    // test above.
    P->ContentsPageWritten = true;
    if (host_.FirstPageSaved && PosLower("text/html", Rec.MIMEType) > 0) host_.FirstPageSaved(*P);
    if (!(host_.SkipIndexInDD && host_.SkipIndexInDD())) WriteContentsPage(P->GetBaseDir());
}

// True also covers nothing to write: no folder name, no Roots, an empty page or a folder that does
// not exist. False means a failed write, which has been reported.
bool TCompletionChain::WriteContentsPage(const std::string& Folder) {
    if (Folder.empty() || !host_.Roots) return true;
    const std::string Page = ContentsPageHtml(kShortTitle, UIString(uisProjects), UserContentsTemplates().Body,
                                              ContentsProjectsOf(host_.Roots(), Folder));
    if (Page.empty() || !DirectoryExistsW(Folder)) return true;
    std::string Name = Folder;
    // "C:\Get" and "C:\Get\" both give "C:\Get\default.htm".
    if (Name.back() != '\\') Name += '\\';
    Name += kContentsPageName;
    // The download folder is the store's: the page goes in through its door.
    TStoreFileWriter Writer;
    if (Writer.Open(Folder, Name) && Writer.Write(Page) && Writer.Commit(0)) return true;
    Error("Cannot write to " + Name);
    return false;
}

}  // namespace tw
