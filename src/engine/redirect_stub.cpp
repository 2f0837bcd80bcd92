// Forwarding pages and file-to-folder conversion.
#include "engine/redirect_stub.h"

#include <cstdint>
#include <memory>

#include "engine/completion.h"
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
#include "store/download_store.h"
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

// What a stub needs once it is in place, taken from its record on the calling thread.
struct StubFacts {
    TDClass* Project = nullptr;
    std::uint64_t Serial = 0;
    std::string From;
    std::int32_t AbsLev = 0;
};

TGetRec* StubRecord(const StubFacts& J) {
    auto* Stub = new TGetRec();
    Stub->FName = J.From;
    Stub->Project = J.Project;
    Stub->AbsLev = J.AbsLev;
    Stub->MIMEType = "text/html";
    return Stub;
}

// Main thread: tells the queue manager about a stub in place (its project may be gone by now).
void ReportStub(const StubFacts& J, std::int64_t Size) {
    TQueueManager* M = QueueManager();
    if (!M || !M->OnFileSaved || ProjectBySerial(J.Serial) != J.Project) return;
    TGetRec* Stub = StubRecord(J);
    M->OnFileSaved(*Stub, Size);
    ReleaseGetRec(Stub);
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
            StoreRequest R;
            R.Root = Root;
            R.DeleteAfter.push_back(Rec.MovedFrom);
            R.Marker = P;
            SubmitToStore(std::move(R));
            return nullptr;
        }
        if (Rec.MovedFrom.empty()) return nullptr;
        const auto Cut = Rec.MovedTo.find("; filename");
        if (Cut != std::string::npos) Rec.MovedTo.erase(Cut);
        const std::string From = Rec.MovedFrom;
        const std::string To = Rec.MovedTo;
        if (From == To) return nullptr;

        StubFacts J;
        J.Project = P;
        J.Serial = P->Serial();
        J.From = From;
        J.AbsLev = Rec.AbsLev;
        const bool SameAsDefault = LowerAscii(From) == LowerAscii(To + "\\" + DefaultDocument());

        // The stub page (none when the new name is the old one's default document) and its
        // record, written once the page is in place. A file standing where the stub's folder
        // is needed is turned into a folder first, on the store's writer.
        StoreRequest R;
        R.Root = Root;
        R.Target = From;
        R.Marker = P;
        if (!SameAsDefault)
            R.Body =
                StoreBytes::Of(MovedStubText(MovedStubLink(From, To, Utf8, Rec.Ext().Fragment)));
        TDescr3Rec D;
        D.Name = NameOf(From);
        D.MIME = "text/html";
        D.NeedPrimary = 1;
        R.Records.push_back({StoreRecord::Kind::Put, FolderOf(From), D});
        std::shared_ptr<TGetRec> Convert(new TGetRec(), [](TGetRec* R) { ReleaseGetRec(R); });
        Convert->Assign(Rec);
        Convert->Path = Rec.Path;
        Convert->RFile = Rec.RFile;
        Convert->Depth = Rec.Depth;
        Convert->Work().ConvertPath = From;
        // The record's own pending conversion is taken over by the stub's, as it always was.
        Rec.Work().ConvertPath.clear();
        // Run again when the stub meets a file put meanwhile where its folder belongs.
        R.Prepare = [Convert, From, Serial = J.Serial] {
            if (ProjectBySerial(Serial) != Convert->Project) return;
            Convert->Work().ConvertPath = From;
            ConvertFileToFolder(*Convert);
        };

        if (ReturnRecord) {
            // The caller (a parser) is a worker itself and wants the stub in place now.
            const StoreResult Result = RunInStore(std::move(R));
            if (!Result.Succeeded()) return nullptr;
            return StubRecord(J);
        }
        R.Done = [J, SameAsDefault](const StoreResult& Result) {
            if (!Result.Succeeded()) {
                ReportStoreFailure(Result);
                return;
            }
            const std::int64_t Size = SameAsDefault ? FileSizeByName(J.From) : Result.Size;
            Thread::Queue([J, Size] { ReportStub(J, Size); });
        };
        SubmitToStore(std::move(R));
    } catch (const std::exception& E) {
        // Out of memory: the stub is not written.
        PostQueueText(WM_QUEUE_MESSAGE, 0,
                      "Moved-page stub for " + Rec.URL + " not written: " + E.what());
    }
    return nullptr;
}

namespace {

// The description record of the file Cand, copied into the folder Cand as the record of its
// default document. It is written after the records of Cand's folder handed to the store before
// (the file's own may still be on its way), and while no other record of either folder is.
void CopyRecordIntoFolder(TDClass* P, const std::string& Root, const std::string& Cand,
                          const std::string& Doc) {
    StoreRequest R;
    R.Root = Root;
    R.Marker = P;
    R.AfterRecordsOf = {FolderOf(Cand), Cand};
    R.Prepare = [Root, Cand, Doc] {
        TDescr3Rec D;
        if (!ReadDescr(FolderOf(Cand), NameOf(Cand), D)) return;
        D.Name = Doc;
        D.MIME = std::string(TrimBlanks(D.MIME));
        D.SubD = 1;
        StoreRequest W;
        W.Root = Root;
        W.Records.push_back({StoreRecord::Kind::Put, Cand, D});
        RunInStore(std::move(W));
    };
    SubmitToStore(std::move(R));
}

}  // namespace

bool MoveIntoItsFolder(TGetRec& Rec, const std::string& Root, const std::string& Cand,
                       const std::string& Moved) {
    TDClass* P = Rec.Project;
    const std::string Doc = DefaultDocument();
    if (!CreateFoldersBeneath(Root, Cand)) return false;
    const std::string Target = Cand + "\\" + Doc;
    if (ReplyHooks().ProcessDownloadedFile) {
        TRecBody Saved;
        std::swap(Saved, Rec.Data);
        ReplyHooks().ProcessDownloadedFile(Rec, Moved, Target);
        std::swap(Saved, Rec.Data);
    } else {
        RenameBeneath(Root, Moved, Target, true);
    }
    // The moved file is the page until its new name holds it: a parse or rename that
    // failed leaves it, reported, rather than losing the page.
    if (!FileExistsNotDir(Target)) {
        PostQueueText(WM_QUEUE_MESSAGE, 0, "Error writing file: " + Target);
        return false;
    }
    if (FileExistsNotDir(Moved) && !DeleteFileBeneath(Root, Moved))
        PostQueueText(WM_QUEUE_MESSAGE, 0, "Cannot delete file: " + Moved);
    if (DirectoryExistsW(Moved)) DeleteFolderTree(Moved);
    if (FileExistsNotDir(Cand + ".primary"))
        RenameBeneath(Root, Cand + ".primary", Target + ".primary", true);
    CopyRecordIntoFolder(P, Root, Cand, Doc);
    if (P && !Rec.MIMEType.empty() && QueueWindowHandle() != kNoWindow)
        PostQueueText(WM_URLMAP_ENTRY, WParam(P->Serial()), Target + '\t' + Rec.MIMEType + "\t/");
    return true;
}

std::function<bool(const std::string&)> FileIntoFolderOnceAside(const TGetRec& Rec,
                                                                 const std::string& FileName) {
    TDClass* P = Rec.Project;
    if (!P) return {};
    // Nearly every file takes its name: the record for the parse into the folder is made only
    // when one does not.
    return [P, Serial = P->Serial(), Url = Rec.URL, Mime = Rec.MIMEType,
            FileName](const std::string& Aside) {
        if (ProjectBySerial(Serial) != P) return false;
        const std::string Root = DownloadRootOf(P);
        if (Root.empty()) return false;
        std::unique_ptr<TGetRec, void (*)(TGetRec*)> File(new TGetRec(),
                                                          [](TGetRec* R) { ReleaseGetRec(R); });
        File->Project = P;
        File->URL = Url;
        File->FName = FileName;
        File->MIMEType = Mime;
        return MoveIntoItsFolder(*File, Root, FileName, Aside);
    };
}

void ConvertFileToFolder(TGetRec& Rec) {
    if (!Rec.HasWork() || Rec.Ext().ConvertPath.empty()) return;
    if (!OnStoreWriter()) {
        // Nearly every page lies in a folder that exists: nothing to convert, and no trip to the
        // store and back for it.
        const std::string& Path = Rec.Ext().ConvertPath;
        const std::size_t Sep = Path.find_last_of("\\/");
        // A folder made during this run is there without a look.
        if (Sep != std::string::npos && Sep > 0 && Path[Sep - 1] != ':' &&
            (FolderMadeThisRun(Path.substr(0, Sep)) || DirectoryExistsW(Path.substr(0, Sep)))) {
            Rec.Work().ConvertPath.clear();
            return;
        }
        // The renames, the parse into the new folder and its record are the store's work.
        StoreRequest R;
        R.Root = DownloadRootOf(Rec.Project);
        R.Marker = Rec.Project;
        R.Prepare = [&Rec] { ConvertFileToFolder(Rec); };
        RunInStore(std::move(R));
        return;
    }
    const std::string Path = Rec.Work().ConvertPath;
    Rec.Work().ConvertPath.clear();
    TDClass* P = Rec.Project;
    const std::string Root = DownloadRootOf(P);
    if (Root.empty()) return;
    for (std::size_t I = Path.size(); I-- > 0;) {
        if (!IsSep(Path[I])) continue;
        const std::string Cand = Path.substr(0, I);
        // A folder made during this run is there without a look.
        if (Cand.empty() || Cand.back() == ':' || FolderMadeThisRun(Cand) || DirectoryExistsW(Cand))
            return;
        // Only names beneath the download folder are ever converted.
        if (LowerAscii(Cand + "\\").rfind(LowerAscii(Root), 0) != 0) return;
        if (!FileExistsNotDir(Cand)) continue;
        const std::string Moved = Cand + kStoreAsideSuffix;
        // A folder of that name (left from an earlier conversion) goes with its content; the
        // name lies beneath the download folder (checked above), links inside are not followed.
        if (DirectoryExistsW(Moved)) DeleteFolderTree(Moved);
        if (!RenameBeneath(Root, Cand, Moved, true)) return;
        MoveIntoItsFolder(Rec, Root, Cand, Moved);
        return;
    }
}

}  // namespace tw
