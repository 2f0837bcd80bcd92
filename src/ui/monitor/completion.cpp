#include "ui/monitor/completion.h"

#include <QCoreApplication>
#include <memory>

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
    const std::ptrdiff_t At = PosLower(LowerKey, Text);
    Found = At > 0;
    if (!Found) return {};
    std::string_view V = Text.substr(std::size_t(At - 1) + LowerKey.size());
    V = V.substr(0, V.find_first_of(";\r\n"));
    return std::string(TrimBlanks(V));
}

bool Has(std::string_view Text, std::string_view LowerKey) { return PosLower(LowerKey, Text) > 0; }

// A map file written on a worker.
struct TMapFileJob {
    std::unique_ptr<TMapStrings> Map;
    std::string FileName;
    TDateTime RunStart = 0;
    bool LoadedOnly = false;  // the list of loaded files, else the map export
    std::function<void(bool Ok)> Done;  // posted to the main thread
};

void RunMapFileJob(void* Arg) {
    std::unique_ptr<TMapFileJob> Job(static_cast<TMapFileJob*>(Arg));
    const bool Csv = EndsWithLower(Job->FileName, ".csv");
    const std::string Text = Job->LoadedOnly ? LoadedFilesListText(*Job->Map, Job->RunStart, Csv)
                                             : MapCsvText(*Job->Map);
    Job->Map.reset();
    const bool Ok = WriteCompletionFile(Job->FileName, Text);
    auto Done = std::move(Job->Done);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [Done, Ok] { Done(Ok); },
                              Qt::QueuedConnection);
}

}  // namespace

TCompletionChain::TCompletionChain(THost Host, QObject* Parent)
    : QObject(Parent), host_(std::move(Host)), alive_(std::make_shared<bool>(true)) {}

TCompletionChain::~TCompletionChain() { *alive_ = false; }

void TCompletionChain::Error(const std::string& Text) {
    if (host_.ErrorLine) host_.ErrorLine(Text);
}

void TCompletionChain::Info(const std::string& Text) {
    if (host_.InfoLine) host_.InfoLine(Text);
}

void TCompletionChain::WriteMapFileLater(TDClass& Project, const std::string& FileName, bool LoadedOnly) {
    auto Job = std::make_unique<TMapFileJob>();
    Job->Map = Project.LoadUrlMapCopy();
    Job->FileName = FileName;
    Job->RunStart = Project.LastStart;
    Job->LoadedOnly = LoadedOnly;
    auto Alive = alive_;
    Job->Done = [this, Alive, FileName](bool Ok) {
        if (!*Alive) return;
        --filesPending_;
        if (!Ok) Error("Cannot write to " + FileName);
        emit FileWritten(QString::fromStdString(FileName), Ok);
    };
    ++filesPending_;
    TMapFileJob* Raw = Job.release();
    if (!RunOnPooledWorker(RunMapFileJob, Raw)) {
        delete Raw;
        --filesPending_;
        Error("Cannot write to " + FileName);
    }
}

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
            auto Map = P.LoadUrlMapCopy();
            std::string Entry;
            for (std::int32_t I = 0, N = Map->Count(); I < N; ++I) {
                Map->Get(I, Entry);
                const std::string Name = Entry.substr(0, Entry.find('\t'));
                if (Name.empty() || !FileExistsNotDir(Name) || GetFileDateTime(Name) < P.LastStart) continue;
                if (!MovedStubTargetOfFile(Name).empty()) continue;
                Run.NewFiles.push_back(Name);
            }
        }
        const TMailNotice M = BuildMailNotice(Kind, O->ReportString, O->ReportStats, O->ReportDetailed,
                                              O->ReportMore, Run);
        if (M.Send) {
            if (host_.SendMail) host_.SendMail(ParseMailServer(O->SMTPHost), M);
            else Error("SMTP: mail notices cannot be sent by this program");
        }
    }
    if (host_.PostActions) host_.PostActions(P.IID);
    else AfterDownloadActions(P.IID);
}

void TCompletionChain::AfterDownloadActions(std::int32_t IID) {
    if (IID == 0) return;
    waiting_.push_back(IID);
    if (running_) return;
    running_ = true;
    while (!waiting_.empty()) {
        const std::int32_t Next = waiting_.front();
        waiting_.pop_front();
        RunActions(Next);
    }
    running_ = false;
}

void TCompletionChain::RunActions(std::int32_t IID) {
    TDClass* P = FindProjectById(IID);
    if (!P) return;
    const std::string Additional = P->AdditionalOptions;
    const bool AutoExport = Has(Additional, "autoexport=");

    if (!P->ExportMapToCsv.empty()) WriteMapFileLater(*P, P->ExportMapToCsv, false);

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
        if (!P->Stopped && P->S200 + P->S304 + P->SPar > 0 && Tracked && P->OldFiles && host_.RemoveOldFiles) {
            host_.RemoveOldFiles(*P, MoveOldFilesFolder(Additional));
            if (!(P = FindProjectById(IID))) return;
        }
        if ((Has(Additional, "autositemap=") || AutoExport) && host_.AutoActions) {
            host_.AutoActions(*P);
            if (!(P = FindProjectById(IID))) return;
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
            P->Emails.reset();
        }
        if (!AutoExport && Has(Additional, "deleteprojectfiles") && host_.DeleteProjectFiles) {
            host_.DeleteProjectFiles(*P);
            if (!(P = FindProjectById(IID))) return;
        }
    }

    if (!P->ContentsPageWritten && P->TorrentProject.empty() &&
        !(host_.SkipIndexInDD && host_.SkipIndexInDD()))
        WriteContentsPage(P->GetBaseDir());
    // The next run writes the page again.
    P->ContentsPageWritten = false;

    if (Has(Additional, "deleteprojectsettings")) {
        if (host_.DeleteProject) host_.DeleteProject(*P);
        return;
    }

    if ((!host_.ShowTrayBalloon || host_.ShowTrayBalloon()) && host_.ShowBalloon && !P->Caption.empty() &&
        !P->URL.empty() && !P->LinksAdded && !P->RestartedAfterMove) {
        if (host_.ShowBalloon(kShortTitle, UIString(kUisDownloadComplete) + ":\r\n" + P->Caption))
            balloonProject_ = P->IID;
    }

    if (P->BrowseAfterDownload && host_.Browse) host_.Browse(P->GetStartPagePath(false));
}

bool TCompletionChain::WriteContentsPage(const std::string& Folder) {
    if (Folder.empty() || !host_.Roots) return true;
    const std::string Page = ContentsPageHtml(kShortTitle, UIString(uisProjects), UserContentsTemplates().Body,
                                              ContentsProjectsOf(host_.Roots(), Folder));
    if (Page.empty() || !DirectoryExistsW(Folder)) return true;
    std::string Name = Folder;
    if (Name.back() != '\\') Name += '\\';
    Name += kContentsPageName;
    // The download folder is the store's: the page goes in through its door.
    TStoreFileWriter Writer;
    if (Writer.Open(Folder, Name) && Writer.Write(Page) && Writer.Commit(0)) return true;
    Error("Cannot write to " + Name);
    return false;
}

}  // namespace tw
