// Found links whose local copy already exists: re-parsed from the copy, reported as unchanged,
// or left to be downloaded, by the project's update mode and settings.
#include <memory>
#include <optional>

#include "engine/content_class.h"
#include "engine/redirect_stub.h"
#include "engine/url_normalize.h"
#include "foundation/file_util.h"
#include "foundation/masks.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "parse/parser_thread.h"
#include "parse/substitutions.h"
#include "store/descr_file.h"
#include "store/engine_globals.h"
#include "store/overflow_dirs.h"
#include "store/project.h"

namespace tw {

namespace {

// A null list matches nothing, and an empty mask is passed over, so it cannot decide the result.
// With Lower set, both sides are folded, which makes the match ignore ASCII case.
bool MatchesAnyMask(std::string_view Text, const TStringList* Masks, bool Lower) {
    if (!Masks) return false;
    const std::string T = Lower ? LowerAscii(Text) : std::string(Text);
    for (int I = 0; I < Masks->Count(); ++I) {
        const std::string M = Lower ? LowerAscii(Masks->Get(I)) : Masks->Get(I);
        if (!M.empty() && MatchesMask(T, M)) return true;
    }
    return false;
}

// The group is recognised by its address, so ContentGroup has to point into the FT table of this
// same project; a record without a group is not media.
bool IsMediaGroup(const TGetRec& Rec, const TDClass& P) {
    const TFTRec* G = Rec.ContentGroup;
    if (!G) return false;
    for (int I : {ftImages, ftVideo, ftAudio, ftArchive, ftDocs})
        if (G == &P.FT[std::size_t(I)]) return true;
    return false;
}

bool StartsWithAnyBytes(const std::string& FName) {
    // The NUL entry is built by count because a literal would end at its first zero byte and
    // become an empty string.
    static const std::vector<std::string> kHeads = {
        "0&", "RIFF", "#0#0#1", std::string(3, '\0'), "\xED\xAB\xEE\xDB", "PK"};
    return FileStartsWithAny(FName, kHeads);
}

}  // namespace

void TParser::HandleExistingFiles() {
    if (foundLinks_.empty()) return;
    // The project of the first live record serves the whole list. Slots may be null, both on entry
    // and after the releases below.
    TGetRec* First = nullptr;
    for (TFoundLink& L : foundLinks_)
        if (L.Rec) {
            First = L.Rec;
            break;
        }
    if (!First || !First->Project) return;
    TDClass& P = *First->Project;
    const TRunMode RunMode = P.GetRunMode();
    const bool RestoringMap = RunMode == TRunMode::RestoreMap;
    const auto Opts = CurrentOptions();
    const bool Utf8 = P.ConvertFileNames;
    stateText_.clear();
    std::int32_t Counter = 0;
    std::unique_ptr<TStringList> Substs;
    bool SubstsBuilt = false;
    // Only the presence of the key is tested here, not what follows the "=".
    const bool SuspendOnLimit =
        LowerAscii(P.AdditionalOptions).find("suspendtofileonlimit=") != std::string::npos;

    // Entries added while examining (redirect stubs) are examined too.
    for (std::size_t I = 0; I < foundLinks_.size(); ++I) {
        TGetRec* Rec = foundLinks_[I].Rec;
        // A stub pushed further down already has ToOnNewFile set, so the loop reaches it but
        // passes over it here.
        if (!Rec || Rec->ToOnNewFile) continue;
        // Busy is raised again only for a link that is handled here; each early "continue" below
        // leaves it false.
        Rec->Busy = false;
        // The total-size limit: bytes loaded against kilobytes of the limit.
        if (P.LimBTSize && P.LSize > P.LimTSize * 1024 && !SuspendOnLimit) {
            // The slot stays with a null record, so the indexes of the other links do not shift.
            // With LimTSize 500 this starts above 512000 loaded bytes.
            ReleaseGetRec(Rec);
            foundLinks_[I].Rec = nullptr;
            continue;
        }
        // In these two modes an existing media file skips the mask test, the level test and the
        // HTML test below and counts as unchanged straight away.
        const bool MediaSkip = P.SkipMedia && (RunMode == TRunMode::ChangedAndNew || RunMode == TRunMode::SkipExistingAboveLevel) &&
                               IsMediaGroup(*Rec, P);
        bool Exists = false;
        // What the file's name is on disk, once a look has told.
        std::optional<PathKind> Kind;
        // A record that keeps its local name counts as having no copy, whatever is on the disk,
        // and so is left to be downloaded.
        if (Rec->KeepLocalName) {
            Exists = false;
        } else if (Rec->RFileExists) {
            Exists = true;
        } else if (!Opts->DirOverload) {
            Kind = PathKindOf(Rec->FName);
            Exists = *Kind != PathKind::Missing;
        } else {
            int N = -1;
            bool NothingThere = false;
            TNameSeen Seen;
            if (FindOverflowFolder(&P, Rec->Path, Rec->RFile, Utf8, N, &NothingThere, &Seen) &&
                N >= 0) {
                // For N = 3 the path gains a folder named OvrSymbol followed by "Ovr3". FName has
                // to be rebuilt with it, since the SameName test below compares the two.
                Rec->Path += "\\" + Opts->OvrSymbol + "Ovr" + std::to_string(N);
                Rec->FName = Rec->Path + "\\" + Rec->RFile;
            }
            std::int64_t Size = -1;
            // The disk has just said what has the name (nothing, a file, a folder): no second
            // look.
            const bool SameName = Rec->FName == Rec->Path + "\\" + Rec->RFile;
            if (NothingThere && SameName) {
                Kind = PathKind::Missing;
            } else {
                if (Seen.Known && SameName) {
                    Kind = Seen.Kind;
                    Size = Seen.Size;
                } else {
                    Kind = PathKindOf(Rec->FName, &Size);
                }
                // A folder is judged by the default document inside it, whose size replaces the
                // folder's own.
                if (*Kind == PathKind::Folder)
                    Size = GetFileSizeAnsiOrUtf8(Rec->FName + "\\" + Opts->DefaultDoc, Utf8);
            }
            // Here an empty file counts as missing, while the branch without overflow folders
            // accepts whatever has the name. The answer is kept in RFileExists, so a second pass
            // needs no look at the disk.
            Exists = Size > 0;
            Rec->RFileExists = Exists;
        }
        if (!Exists) continue;
        if (!MediaSkip && RunMode != TRunMode::Missing && RunMode != TRunMode::SkipExistingAboveLevel &&
            RunMode != TRunMode::RestoreMap &&
            !MatchesAnyMask(Rec->URL, &P.SkipExistingFiles, true))
            continue;
        // Kind is still empty when RFileExists gave the answer; only then is the disk asked.
        if (Kind ? *Kind == PathKind::Folder : DirExistsAnsiOrUtf8(Rec->FName, Utf8)) {
            if (!SubstsBuilt) {
                Substs = GetProjectSubstitutions(P, Rec->Referer);
                SubstsBuilt = true;
            }
            // The file name is taken by a folder, so the URL is tried as a directory: with "/"
            // added it is normalised again, which may give another FName. If that is still a
            // folder, or normalising fails, the link is dropped.
            Rec->URL += "/";
            std::string Fragment, Normalised;
            if (NormalizeRecordUrl(*Rec, Fragment, 0, true, false, Substs.get(), Normalised,
                                   false) &&
                !DirExistsAnsiOrUtf8(Rec->FName, Utf8)) {
                --I;  // the same slot once more
            } else {
                ReleaseGetRec(Rec);
                foundLinks_[I].Rec = nullptr;
            }
            continue;
        }
        TDescr3Rec D;
        const bool HaveDescr = ReadDescr(Rec->Path, Rec->RFile, D);
        const std::string Primary = Rec->FName + ".primary";
        const bool PrimaryExists = FileExistsNotDir(Primary);
        if (!MediaSkip) {
            // With P.Lev 5 and FM3Lev 2, records of Lev 3 to 5 are left to be downloaded (5 - 3 =
            // 2), while one of Lev 2 is handled from its copy.
            if (RunMode == TRunMode::SkipExistingAboveLevel && P.Lev - Rec->Lev <= P.FM3Lev) continue;
            // An HTML copy is used only when its description has NeedPrimary 1 or a ".primary"
            // file lies beside it; other HTML pages are downloaded.
            if (HaveDescr && D.MIME.find("text/html") != std::string::npos &&
                D.NeedPrimary != 1 && !PrimaryExists)
                continue;
        }
        // Handled here.
        Rec->Work().Temp.clear();
        Rec->MIMEType.clear();
        Rec->Busy = true;
        if (!RestoringMap) {
            // The project's counters are shared between threads, hence the lock. Restoring the map
            // does not count as an unchanged answer, though Counter below still includes the link.
            std::lock_guard<CriticalSection> G(EngineLocks().ProjectCountersLock);
            P.S304 += 1;
        }
        ++Counter;
        if (!Rec->MovedTo.empty()) {
            if (TGetRec* Stub = WriteMovedStub(*Rec, true)) {
                Stub->ToOnNewFile = true;
                // Growing the list may move its entries, so the loop works by index and holds no
                // reference to an entry across this call.
                foundLinks_.push_back({Stub->URL, Stub});
                Rec = foundLinks_[I].Rec;
            }
        }
        Rec->MIMEType = LowerAscii(D.MIME);
        if (PrimaryExists) {
            if (!P.DoNotParseExisting) {
                // Links are read from the ".primary" copy while the result goes to the file
                // itself, so the source is not overwritten by the parse.
                Rec->Work().ParseSource = Primary;
                Rec->Work().ParseTarget = Rec->FName;
                Rec->Writable = true;
                P.IncParsePending();
            }
        } else if (IsParsableContent(Rec->MIMEType, Rec->FName, Rec->URL) || Rec->JavaClass ||
                   Rec->ScriptFile) {
            const std::string& M = Rec->MIMEType;
            const std::string LowName = LowerAscii(Rec->FName);
            bool Parse = true;
            // For these types and names the leading bytes decide: a file that starts with one of
            // the known heads is not parsed, others still are. ".mp4@" covers names where more
            // text follows the extension.
            if (M.find("video/x-ms-asf") != std::string::npos ||
                M.find("audio/x-ms-wma") != std::string::npos ||
                M.find("video/x-ms-wmv") != std::string::npos || EndsWith(LowName, ".wmv") ||
                EndsWith(LowName, ".avi") || EndsWith(LowName, ".mpg") ||
                EndsWith(LowName, ".mp4") || EndsWith(LowName, ".zip") ||
                LowName.find(".mp4@") != std::string::npos)
                Parse = !StartsWithAnyBytes(Rec->FName);
            // A file of exactly 1000000 bytes is still parsed.
            if (EndsWith(LowName, ".mov") && GetFileSizeAnsiOrUtf8(Rec->FName, Utf8) > 1000000)
                Parse = false;
            if (P.DoNotParseExisting) {
                Parse = false;
                Rec->Busy = false;
            }
            // These masks are matched against the local file name, unlike SkipExistingFiles above,
            // which is matched against the URL.
            if ((P.SkipPDFFiles && (M.find("/pdf") != std::string::npos ||
                                    EndsWith(LowName, ".pdf"))) ||
                MatchesAnyMask(Rec->FName, P.SkipParsingFiles.get(), true))
                Parse = false;
            if (Parse) {
                // Source and target are the same file here, so the copy is rewritten in place.
                Rec->Work().ParseSource = Rec->FName;
                Rec->Work().ParseTarget = Rec->FName;
                Rec->Writable = true;
                P.IncParsePending();
            }
        } else {
            // Nothing to parse: the mark makes a later pass over the list skip this record.
            Rec->ToOnNewFile = true;
        }
    }
    stateText_.clear();
    // The totals are added once for the whole list, and not touched when no link was handled.
    if (Counter > 0) {
        P.AddUnchangedFiles(Counter);
        P.AddLoadedFiles(Counter);
    }
}

}  // namespace tw
