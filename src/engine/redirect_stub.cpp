// Forwarding pages and file-to-folder conversion.
#include "engine/redirect_stub.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "engine/reply_common.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/masks.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "platform/thread.h"
#include "store/descr_file.h"
#include "store/file_operation.h"
#include "store/project.h"

namespace tw {

namespace {

bool IsSep(char C) { return C == '/' || C == '\\'; }

char FoldAZ(char C) { return (C >= 'A' && C <= 'Z') ? char(C + 32) : C; }

}  // namespace

std::string RelativeLink(std::string_view From, std::string_view To) {
    const std::size_t N = std::min(From.size(), To.size());
    std::size_t I = 0;
    std::ptrdiff_t LastSep = -1;
    while (I + 1 < N && FoldAZ(From[I]) == FoldAZ(To[I])) {
        if (IsSep(From[I])) LastSep = std::ptrdiff_t(I);
        ++I;
    }
    int Up = 0;
    for (std::size_t K = I; K < From.size(); ++K)
        if (IsSep(From[K])) ++Up;
    std::string Out;
    for (int K = 0; K < Up; ++K) Out += "../";
    Out += LastSep >= 0 ? To.substr(std::size_t(LastSep) + 1) : To;
    return Out;
}

std::string MovedStubText(std::string_view Link) {
    return "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=" + std::string(Link) +
           "\"><TITLE>302 File moved</TITLE></HEAD></HTML>";
}

std::string MovedStubLink(std::string_view From, std::string_view To, bool Utf8,
                          std::string_view Fragment) {
    static const char Hex[] = "0123456789ABCDEF";
    const std::string Rel = RelativeLink(From, To);
    std::string Out;
    bool InQuery = false;
    for (unsigned char C : Rel) {
        if (C == '#' || C == '?') InQuery = true;
        if (C == '\\' && !InQuery) {
            Out += '/';
        } else if ((C >= 0x80 && Utf8) || C == '"' || C == '<' || C == '>' || C < 0x20) {
            Out += '%';
            Out += Hex[C >> 4];
            Out += Hex[C & 15];
        } else {
            Out += char(C);
        }
    }
    for (unsigned char C : Fragment) {
        if (C == '"' || C == '<' || C == '>' || C < 0x20) {
            Out += '%';
            Out += Hex[C >> 4];
            Out += Hex[C & 15];
        } else {
            Out += char(C);
        }
    }
    return Out;
}

namespace {

// What a stub needs on disk, taken from its record on the calling thread.
struct StubWork {
    TDClass* Project = nullptr;
    std::uint64_t Serial = 0;
    std::string Root, From, Folder, Text;
    bool SameAsDefault = false;
    bool Utf8 = false;
    std::int32_t AbsLev = 0;
    // Carries what the conversion of a file standing where the stub's folder is needed uses.
    std::shared_ptr<TGetRec> Convert;
};

// Whether a file stands where a folder of Path is needed (the case ConvertFileToFolder mends):
// the nearest existing parent beneath Root is a file. Disk checks only, no project.
bool FileStandsInTheWay(const std::string& Path, const std::string& Root) {
    if (Root.empty()) return false;
    for (std::size_t I = Path.size(); I-- > 0;) {
        if (!IsSep(Path[I])) continue;
        const std::string Cand = Path.substr(0, I);
        if (Cand.empty() || Cand.back() == ':' || DirectoryExistsW(Cand)) return false;
        if (LowerAscii(Cand + "\\").rfind(LowerAscii(Root), 0) != 0) return false;
        if (FileExistsNotDir(Cand)) return true;
    }
    return false;
}

// The disk half: the conversion, the folder, the description record and the stub page. Answers
// the size to report, -1 when nothing was written. On a worker, the project is touched only for
// a conversion, which is rare and runs on the main thread while the project is still there.
std::int64_t WriteStubFiles(StubWork& J, bool OnWorker) {
    if (!J.Convert) {
        // Converted by the caller already.
    } else if (!OnWorker) {
        ConvertFileToFolder(*J.Convert);
    } else if (FileStandsInTheWay(J.From, J.Root)) {
        Thread::Synchronize([&J] {
            if (ProjectBySerial(J.Serial) == J.Project) ConvertFileToFolder(*J.Convert);
        });
    }
    if (!CreateFoldersBeneath(J.Root, J.Folder)) return -1;
    TDescr3Rec D;
    D.Name = NameOf(J.From);
    D.MIME = "text/html";
    D.NeedPrimary = 1;
    StartDescrThread(J.Folder, D, {}, J.Utf8, {}, {});
    if (J.SameAsDefault) return FileSizeByName(J.From);
    if (!ReplaceFileBeneath(J.Root, J.From, J.Text)) return -1;
    return std::int64_t(J.Text.size());
}

TGetRec* StubRecord(const StubWork& J) {
    auto* Stub = new TGetRec();
    Stub->FName = J.From;
    Stub->Project = J.Project;
    Stub->AbsLev = J.AbsLev;
    Stub->MIMEType = "text/html";
    return Stub;
}

// Main thread: tells the queue manager about a stub in place (its project may be gone by now).
void ReportStub(const StubWork& J, std::int64_t Size) {
    TQueueManager* M = QueueManager();
    if (!M || !M->OnFileSaved || ProjectBySerial(J.Serial) != J.Project) return;
    TGetRec* Stub = StubRecord(J);
    M->OnFileSaved(*Stub, Size);
    ReleaseGetRec(Stub);
}

// Stubs waiting for the writer at most; beyond it the caller writes its stub itself.
constexpr std::size_t kMaxQueuedStubs = 10000;

// The stubs handed over, written in order by one writer on a pooled worker at a time (so two
// stubs of one name land in the order they were made, and a burst of redirects takes one worker,
// not one each). A stub's report goes to the main thread once its page is in place. Each stub's
// project is on the pending-write list from the hand-over to the end of its write, and shut-down
// waits for the writer.
struct StubQueue {
    std::mutex Mutex;
    std::deque<StubWork> Jobs;
    bool WriterRunning = false;
};

StubQueue& Stubs() {
    static auto* Q = new StubQueue();
    return *Q;
}

void WriteAndReport(StubWork& J) {
    const std::int64_t Size = WriteStubFiles(J, true);
    if (Size < 0) return;
    auto Report = std::make_shared<StubWork>(std::move(J));
    Report->Convert.reset();
    Thread::Queue([Report, Size] { ReportStub(*Report, Size); });
}

class TStubWriter : public Thread {
protected:
    void Execute() override {
        StubQueue& Q = Stubs();
        for (;;) {
            StubWork J;
            {
                std::lock_guard<std::mutex> L(Q.Mutex);
                if (Q.Jobs.empty()) {
                    Q.WriterRunning = false;
                    return;
                }
                J = std::move(Q.Jobs.front());
                Q.Jobs.pop_front();
            }
            const void* Marker = J.Project;
            try {
                WriteAndReport(J);
            } catch (...) {
            }
            RemovePendingWrite(Marker);
        }
    }
};

// Hands J to the writer; false when it could not be (the queue is full or no worker could be
// had), and J is then the caller's to write.
bool HandOver(StubWork& J) {
    StubQueue& Q = Stubs();
    std::lock_guard<std::mutex> L(Q.Mutex);
    if (Q.Jobs.size() >= kMaxQueuedStubs) return false;
    AddPendingWrite(J.Project);
    Q.Jobs.push_back(std::move(J));
    if (Q.WriterRunning) return true;
    TStubWriter* T = nullptr;
    try {
        T = new TStubWriter();
        T->SetFreeOnTerminate(true);
        Q.WriterRunning = true;
        if (T->Start()) return true;
        delete T;
    } catch (...) {
        delete T;
    }
    Q.WriterRunning = false;
    J = std::move(Q.Jobs.back());
    Q.Jobs.pop_back();
    RemovePendingWrite(J.Project);
    return false;
}

}  // namespace

TGetRec* WriteMovedStub(TGetRec& Rec, bool ReturnRecord) {
    TDClass* P = Rec.Project;
    if (!P) return nullptr;
    const bool Utf8 = P->ConvertFileNames;
    const std::string Root = DownloadRootOf(P);
    try {
        if (P->DeleteAfterParsing && P->DeleteAfterParsing->Count() > 0 && !Rec.MovedFrom.empty() &&
            MatchesAnyMaskLower(Rec.MovedFrom, P->DeleteAfterParsing.get())) {
            DeleteFileBeneath(Root, Rec.MovedFrom);
            return nullptr;
        }
        if (Rec.MovedFrom.empty()) return nullptr;
        const auto Cut = Rec.MovedTo.find("; filename");
        if (Cut != std::string::npos) Rec.MovedTo.erase(Cut);
        const std::string From = Rec.MovedFrom;
        const std::string To = Rec.MovedTo;
        if (From == To) return nullptr;

        StubWork J;
        J.Project = P;
        J.Serial = P->Serial();
        J.Root = Root;
        J.From = From;
        J.Folder = FolderOf(From);
        J.SameAsDefault = LowerAscii(From) == LowerAscii(To + "\\" + DefaultDocument());
        if (!J.SameAsDefault) J.Text = MovedStubText(MovedStubLink(From, To, Utf8, Rec.Ext().Fragment));
        J.Utf8 = Utf8;
        J.AbsLev = Rec.AbsLev;
        J.Convert = std::make_shared<TGetRec>();
        J.Convert->Project = P;
        J.Convert->URL = Rec.URL;
        J.Convert->FName = Rec.FName;
        J.Convert->Path = Rec.Path;
        J.Convert->RFile = Rec.RFile;
        J.Convert->MIMEType = Rec.MIMEType;
        J.Convert->AbsLev = Rec.AbsLev;
        J.Convert->Depth = Rec.Depth;
        J.Convert->Work().ConvertPath = From;
        // The record's own pending conversion is taken over by the stub's, as it always was.
        Rec.Work().ConvertPath.clear();

        if (ReturnRecord) {
            // The caller (a parser) is a worker itself and wants the stub in place now; the
            // conversion works on the record itself.
            J.Convert.reset();
            Rec.Work().ConvertPath = From;
            ConvertFileToFolder(Rec);
            if (WriteStubFiles(J, false) < 0) return nullptr;
            return StubRecord(J);
        }
        if (HandOver(J)) return nullptr;
        // No room or no worker to be had: the stub is written here rather than lost.
        const std::int64_t Size = WriteStubFiles(J, false);
        if (Size >= 0) ReportStub(J, Size);
    } catch (...) {
    }
    return nullptr;
}

void ConvertFileToFolder(TGetRec& Rec) {
    if (!Rec.HasWork() || Rec.Ext().ConvertPath.empty()) return;
    const std::string Path = Rec.Work().ConvertPath;
    Rec.Work().ConvertPath.clear();
    TDClass* P = Rec.Project;
    const std::string Root = DownloadRootOf(P);
    if (Root.empty()) return;
    const bool Utf8 = P && P->ConvertFileNames;
    (void)Utf8;
    const std::string Doc = DefaultDocument();
    for (std::size_t I = Path.size(); I-- > 0;) {
        if (!IsSep(Path[I])) continue;
        const std::string Cand = Path.substr(0, I);
        if (Cand.empty() || Cand.back() == ':' || DirectoryExistsW(Cand)) return;
        // Only names beneath the download folder are ever converted.
        if (LowerAscii(Cand + "\\").rfind(LowerAscii(Root), 0) != 0) return;
        if (!FileExistsNotDir(Cand)) continue;
        const std::string Moved = Cand + ".$$$";
        // A folder of that name (left from an earlier conversion) goes with its content; the
        // name lies beneath the download folder (checked above), links inside are not followed.
        if (DirectoryExistsW(Moved)) DeleteFolderTree(Moved);
        if (!RenameBeneath(Root, Cand, Moved, true)) return;
        if (!CreateFoldersBeneath(Root, Cand)) return;
        const std::string Target = Cand + "\\" + Doc;
        if (ReplyHooks().ProcessDownloadedFile) {
            TRecBody Saved;
            std::swap(Saved, Rec.Data);
            ReplyHooks().ProcessDownloadedFile(Rec, Moved, Target);
            std::swap(Saved, Rec.Data);
        } else {
            RenameBeneath(Root, Moved, Target, true);
        }
        DeleteFileBeneath(Root, Moved);
        if (DirectoryExistsW(Moved)) DeleteFolderTree(Moved);
        if (FileExistsNotDir(Cand + ".primary"))
            RenameBeneath(Root, Cand + ".primary", Target + ".primary", true);
        TDescr3Rec D;
        if (ReadDescr(FolderOf(Cand), NameOf(Cand), D)) {
            D.Name = Doc;
            D.MIME = std::string(TrimBlanks(D.MIME));
            D.SubD = 1;
            WriteDescr(Cand, D, Utf8);
        }
        if (!Rec.MIMEType.empty() && QueueWindowHandle() != kNoWindow)
            PostQueueText(WM_URLMAP_ENTRY, reinterpret_cast<WParam>(P),
                          Cand + '\x01' + Target + '\t' + Rec.MIMEType + "\t/");
        return;
    }
}

}  // namespace tw
