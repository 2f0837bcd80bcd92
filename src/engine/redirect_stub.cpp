// Forwarding pages and file-to-folder conversion.
#include "engine/redirect_stub.h"

#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "engine/reply_common.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/masks.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "store/descr_file.h"
#include "store/project.h"

namespace tw {

namespace {

bool IsSep(char C) { return C == '/' || C == '\\'; }

char FoldAZ(char C) { return (C >= 'A' && C <= 'Z') ? char(C + 32) : C; }

std::string FolderOf(std::string_view Name) {
    const auto Cut = Name.find_last_of('\\');
    return Cut == std::string_view::npos ? std::string() : std::string(Name.substr(0, Cut));
}

std::string NameOf(std::string_view Name) {
    const auto Cut = Name.find_last_of('\\');
    return std::string(Cut == std::string_view::npos ? Name : Name.substr(Cut + 1));
}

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
        const bool SameAsDefault = LowerAscii(From) == LowerAscii(To + "\\" + DefaultDocument());
        if (From == To) return nullptr;

        Rec.Work().ConvertPath = From;
        ConvertFileToFolder(Rec);
        const std::string Folder = FolderOf(From);
        if (!CreateFoldersBeneath(Root, Folder)) return nullptr;
        TDescr3Rec D;
        D.Name = NameOf(From);
        D.MIME = "text/html";
        D.NeedPrimary = 1;
        StartDescrThread(Folder, D, {}, Utf8, {}, {});

        std::int64_t Size = -1;
        if (!SameAsDefault) {
            const std::string Text =
                MovedStubText(MovedStubLink(From, To, Utf8, Rec.Ext().Fragment));
            if (!ReplaceFileBeneath(Root, From, Text)) return nullptr;
            Size = std::int64_t(Text.size());
        } else {
            Size = FileSizeByName(From);
        }
        TQueueManager* M = QueueManager();
        if (!ReturnRecord && !(M && M->OnFileSaved)) return nullptr;
        auto* Stub = new TGetRec();
        Stub->FName = From;
        Stub->Project = P;
        Stub->AbsLev = Rec.AbsLev;
        Stub->MIMEType = "text/html";
        if (ReturnRecord) return Stub;
        M->OnFileSaved(*Stub, Size);
        ReleaseGetRec(Stub);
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
