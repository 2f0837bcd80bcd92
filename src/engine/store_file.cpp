// Storing a downloaded file.
#include "engine/store_file.h"

#include <algorithm>
#include <utility>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/completion.h"
#include "engine/content_class.h"
#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "engine/redirect_stub.h"
#include "engine/reply_callbacks.h"
#include "engine/reply_common.h"
#include "engine/run_prepare.h"
#include "engine/warc.h"
#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/gunzip.h"
#include "foundation/hash_strings.h"
#include "foundation/http_date.h"
#include "foundation/masks.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"
#include "platform/thread.h"
#include "store/descr_file.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store/local_path.h"
#include "store/overflow_dirs.h"
#include "store/project.h"

namespace tw {

namespace {

// Position of the extension's dot in the last component, npos when none.
std::size_t ExtDot(std::string_view Name) {
    const auto Dot = Name.find_last_of('.');
    const auto Sep = Name.find_last_of("/\\");
    if (Dot == std::string_view::npos || (Sep != std::string_view::npos && Dot < Sep))
        return std::string_view::npos;
    return Dot;
}

bool HeadStartsAny(std::string_view Head, std::initializer_list<std::string_view> L) {
    // Most heads differ from every prefix in their first byte: that is looked at in place.
    for (auto S : L)
        if ((S.empty() || (!Head.empty() && Head.front() == S.front())) && HasPrefix(Head, S))
            return true;
    return false;
}

std::int64_t BodyLength(const TGetRec& Rec) {
    if (Rec.Data.Bytes) return std::int64_t(Rec.Data.Length);
    if (Rec.HasWork() && !Rec.Ext().Temp.empty())
        return std::max<std::int64_t>(0, FileSizeByName(Rec.Ext().Temp));
    return 0;
}

std::string BodyHead(const TGetRec& Rec, std::size_t N) {
    if (Rec.Data.Bytes) return std::string(Rec.Data.View().substr(0, N));
    if (Rec.HasWork() && !Rec.Ext().Temp.empty()) return LoadFileHeadUtf8(Rec.Ext().Temp, N);
    return {};
}

// The whole body in memory (a copy), up to Limit bytes; false when it is larger or unreadable.
bool BodyInMemory(const TGetRec& Rec, std::string& Out, std::int64_t Limit) {
    if (Rec.Data.Bytes) {
        Out.assign(Rec.Data.View());
        return true;
    }
    if (!Rec.HasWork() || Rec.Ext().Temp.empty()) return false;
    const std::int64_t Size = FileSizeByName(Rec.Ext().Temp);
    if (Size < 0 || Size > Limit) return false;
    const FileHandle H = OpenFileRead(Rec.Ext().Temp);
    if (H == InvalidHandle) return false;
    Out = ReadStrFromHandle(H, Size);
    CloseFile(H);
    return true;
}

// The store's step before a write beneath Path: a file standing where one of its folders belongs
// becomes that folder (run again by the store when such a file is put there after it looked).
std::function<void()> ConvertBeforeWriting(const TGetRec& Rec, const std::string& Path) {
    auto Companion = std::make_shared<TGetRec>();
    Companion->Project = Rec.Project;
    Companion->URL = Rec.URL;
    Companion->FName = Rec.FName;
    return [Companion, Path] {
        Companion->Work().ConvertPath = Path;
        ConvertFileToFolder(*Companion);
    };
}

// Hands the body to the download store with the description record and the stale
// ".primary" companion it retires once the file is in place; the file is reported when it is.
// A receive file moved into place goes with its descriptor (Received).
void SaveThroughStore(TGetRec& Rec, const TDescr3Rec* Descr, const std::string& PrimaryDelete,
                      ReceivedFile& Received) {
    TDClass* P = Rec.Project;
    TGetRecWork& W = Rec.Work();
    const bool Torrent = P && !P->TorrentProject.empty();
    if (Torrent || (W.Temp == Rec.FName && !Rec.Data.Bytes)) {
        W.Temp.clear();
        if (ReplyHooks().IndexFile) ReplyHooks().IndexFile(Rec);
        if (TQueueManager* M = QueueManager(); M && M->OnFileSaved)
            M->OnFileSaved(Rec, Rec.Received);
        return;
    }
    StoreRequest R;
    R.Root = DownloadRootOf(P);
    R.Target = Rec.FName;
    if (Rec.Data.Bytes) {
        // The body is moved to the store, never copied.
        R.Body = StoreBytes::Take(std::move(Rec.Data.Bytes), Rec.Data.Length);
        Rec.Data.Clear();
    } else if (!W.Temp.empty()) {
        R.Source = W.Temp;
        R.MoveSource = true;
        R.SourceFile = Received.TakeFor(R.Source);
    } else {
        R.Body = StoreBytes::Of(std::string());  // an empty reply is an empty file
    }
    R.FileDate = Rec.FileTime;
    R.Decode = Rec.Coding;
    R.UnpackLimit = P && P->LimBTSize && P->LimTSize > 0 ? std::uint64_t(P->LimTSize) * 1024 : 0;
    R.Marker = P;
    if (Descr) R.Records.push_back({StoreRecord::Kind::Put, FolderOf(Rec.FName), *Descr});
    // The store's writer looks for the companion (the main thread never looks at the disk).
    if (!PrimaryDelete.empty()) R.DeleteAfter.push_back(PrimaryDelete);
    if (!W.ConvertPath.empty()) {
        R.Prepare = ConvertBeforeWriting(Rec, W.ConvertPath);
        W.ConvertPath.clear();
    }
    // A folder made meanwhile where the file goes (for a file found beneath its name): the file
    // becomes that folder's default document.
    R.FolderInTheWay = FileIntoFolderOnceAside(Rec, Rec.FName);
    // Whoever waits for the file is told when it is in place (or when it failed); with nobody
    // waiting, the store may hold it a moment to flush it together with others.
    R.Unhurried = !Rec.DoneEvent && Rec.MoreDoneEvents.empty();
    auto Report = ReportWhenStored(Rec, Rec.Received);
    R.Done = [Report, Waiting = std::move(Rec.DoneEvent),
              More = std::exchange(Rec.MoreDoneEvents, {})](const StoreResult& Result) {
        if (Waiting) Waiting->Set();
        for (const auto& Waiter : More)
            if (Waiter) Waiter->Set();
        Report(Result);
    };
    SubmitToStore(std::move(R));
    W.Temp.clear();
}

bool Has(const TDClass& P, std::string_view LowerKey) {
    return LowerAscii(P.AdditionalOptions).find(LowerKey) != std::string::npos;
}

void ReportCopy(TGetRec& Rec, const std::string& CopyName) {
    if (!IsMainThread()) {
        // On the store's writer: the report goes to the main thread with a copy of the record.
        std::shared_ptr<TGetRec> Copy(new TGetRec(), [](TGetRec* R) { ReleaseGetRec(R); });
        Copy->Assign(Rec);
        Copy->FName = CopyName;
        const std::int64_t Size = FileSizeByName(CopyName);
        const std::uint64_t Serial = Rec.Project ? Rec.Project->Serial() : 0;
        Thread::Queue([Copy, Size, Serial] {
            TQueueManager* M = QueueManager();
            if (!M || !M->OnFileSaved || !Copy->Project || ProjectBySerial(Serial) != Copy->Project)
                return;
            if (ReplyHooks().IndexFile) ReplyHooks().IndexFile(*Copy);
            M->OnFileSaved(*Copy, Size);
        });
        return;
    }
    TQueueManager* M = QueueManager();
    if (!M || !M->OnFileSaved) return;
    const std::string Keep = Rec.FName;
    Rec.FName = CopyName;
    if (ReplyHooks().IndexFile) ReplyHooks().IndexFile(Rec);
    M->OnFileSaved(Rec, FileSizeByName(CopyName));
    Rec.FName = Keep;
}

// The older copies of FileName are rotated by the store, before any later write of that name.
void RotateInStore(TGetRec& Rec, const std::string& FileName) {
    TDClass* P = Rec.Project;
    std::shared_ptr<TGetRec> Copy(new TGetRec(), [](TGetRec* R) { ReleaseGetRec(R); });
    Copy->Assign(Rec);
    StoreRequest R;
    R.Root = DownloadRootOf(P);
    R.Target = FileName;
    R.Marker = P;
    R.Prepare = [Copy, FileName, N = P->Copies, DateFormat = P->CopiesDate, Zeros = P->CopiesZeros,
                 Form = P->CopiesFmt] {
        RotateCopies(*Copy, N, FileName, DateFormat, Zeros, Form);
    };
    SubmitToStore(std::move(R));
}

}  // namespace

// ---- Copies ----------------------------------------------------------------------------------

std::string CopyName(std::string_view FileName, int K, int N, bool Zeros, int Form) {
    std::string Num = std::to_string(K);
    if (Zeros) {
        const std::size_t Digits = std::to_string(std::max(N, 1)).size();
        while (Num.size() < Digits) Num.insert(0, "0");
    }
    if (Form == 0) return std::string(FileName) + "(" + Num + ")";
    const auto Dot = ExtDot(FileName);
    const std::string Stem(Dot == std::string_view::npos ? FileName : FileName.substr(0, Dot));
    const std::string Ext(Dot == std::string_view::npos ? std::string_view()
                                                        : FileName.substr(Dot));
    return Form == 1 ? Stem + "_" + Num + Ext : Stem + "(" + Num + ")" + Ext;
}

void RotateCopies(TGetRec& Rec, int N, const std::string& FileName, const std::string& DateFormat,
                  bool Zeros, int Form) {
    if (N <= 0) return;
    const std::string Root = DownloadRootOf(Rec.Project);
    if (!DateFormat.empty()) {
        // Dated copies: prefix + formatted date + suffix.
        std::string Prefix, Suffix;
        const auto Dot = ExtDot(FileName);
        if (Form == 0 || Dot == std::string::npos) {
            Prefix = FileName + "(";
            Suffix = ")";
        } else {
            Prefix = FileName.substr(0, Dot) + (Form == 1 ? "_" : "(");
            Suffix = (Form == 1 ? "" : ")") + FileName.substr(Dot);
        }
        auto Stamp = [&](TDateTime T) {
            std::string Safe;
            for (char C : FormatDateTimePattern(DateFormat, T))
                Safe += (C == '\\' || C == '/' || C == ':' || C == '\0') ? '-' : C;
            return Safe;
        };
        if (FileExistsNotDir(FileName)) {
            const std::string Target = Prefix + Stamp(GetFileDateTime(FileName)) + Suffix;
            if (RenameBeneath(Root, FileName, Target, true)) ReportCopy(Rec, Target);
        }
        static std::mt19937 Gen{std::random_device{}()};
        if (N < 20 || Gen() % 10 == 0) {
            const std::size_t StampLen = Stamp(Now()).size();
            const std::string P0 = NameOf(Prefix);
            const std::string Folder = FolderOf(FileName);
            std::vector<std::pair<TDateTime, std::string>> Found;
            std::error_code Ec;
            for (const auto& E : std::filesystem::directory_iterator(ToSystemPath(Folder), Ec)) {
                if (E.is_symlink(Ec) || !E.is_regular_file(Ec)) continue;
                const std::string Name = E.path().filename().string();
                if (Name.size() != P0.size() + StampLen + Suffix.size()) continue;
                if (LowerAscii(Name.substr(0, P0.size())) != LowerAscii(P0)) continue;
                if (LowerAscii(Name.substr(Name.size() - Suffix.size())) != LowerAscii(Suffix))
                    continue;
                const std::string Full = Folder + "\\" + Name;
                Found.emplace_back(GetFileDateTime(Full), Full);
            }
            std::sort(Found.begin(), Found.end(),
                      [](const auto& A, const auto& B) { return A.first > B.first; });
            for (std::size_t I = std::size_t(N); I < Found.size(); ++I)
                DeleteFileBeneath(Root, Found[I].second);
        }
        return;
    }
    for (int K = N;; ++K) {
        const std::string Name = CopyName(FileName, K, N, Zeros, Form);
        if (!FileExistsNotDir(Name)) break;
        DeleteFileBeneath(Root, Name);
    }
    for (int K = N - 1; K >= 1; --K) {
        const std::string From = CopyName(FileName, K, N, Zeros, Form);
        if (!FileExistsNotDir(From)) continue;
        const std::string To = CopyName(FileName, K + 1, N, Zeros, Form);
        if (RenameBeneath(Root, From, To, true)) ReportCopy(Rec, To);
    }
    if (FileExistsNotDir(FileName)) {
        const std::string To = CopyName(FileName, 1, N, Zeros, Form);
        if (RenameBeneath(Root, FileName, To, true)) ReportCopy(Rec, To);
    }
}

// ---- Parse decision and stamp
// ---------------------------------------------------------------------

bool ShouldParseStored(TGetRec& Rec, std::string_view Head, std::int64_t DiskSize) {
    TDClass* P = Rec.Project;
    const std::string& T = Rec.MIMEType;
    const std::string& U = Rec.URL;
    const std::string& F = Rec.FName;
    bool Parse = false;
    if (Rec.ScriptFile || IsParsableContent(T, F, U))
        Parse = !Rec.NoFollow;
    else
        Parse = Rec.HasWork() && !Rec.Ext().VideoRule.empty() && !Rec.NoFollow;
    if (P && P->SkipPDFFiles && (ContainsCI(T, "/pdf") || EndsWithLower(F, ".pdf"))) Parse = false;
    if (P && P->SkipParsingFiles && MatchesAnyMaskLower(F, P->SkipParsingFiles.get()))
        Parse = false;
    if (T == "server-parsed") {
        if (!Parse && StartsWith(Head, "<!DOCTYPE HTML")) Parse = true;
        Rec.MIMEType = "text/html";
    }
    if (DiskSize > 1000000 && EndsWithLower(F, ".mov")) Parse = false;
    if (!Parse && ContainsCI(U, ".swf") && StartsWith(Head, "CWS")) Parse = true;
    // Every check below only turns parsing off, and each needs the body to begin with certain
    // bytes: those few bytes are looked at before the type, the name and the URL.
    if (!Parse) return false;
    if ((HeadStartsAny(Head, {"0&", "RIFF", std::string_view("\0\0\0", 3),
                              std::string_view("\0\0\x01", 3), "\xED\xAB\xEE\xDB"}) ||
         (DiskSize >= 0 && StartsWith(Head, "PK"))) &&
        (StartsWithLower(U, "http://") || StartsWithLower(U, "https://") ||
         StartsWithLower(U, "mms://") || StartsWithLower(U, "mmst://") ||
         StartsWithLower(U, "rtsp://")) &&
        (ContainsCI(T, "video/x-ms-asf") || ContainsCI(T, "audio/x-ms-wma") ||
         ContainsCI(T, "/mp4") || ContainsCI(T, "video/x-ms-wmv") || EndsWithLower(F, ".wmv") ||
         EndsWithLower(F, ".mpg") || EndsWithLower(F, ".avi") || EndsWithLower(F, ".rpm") ||
         EndsWithLower(F, ".mp4") || ContainsCI(F, ".mp4@")))
        return false;
    if (StartsWith(Head, ".RMF") &&
        (StartsWithLower(U, "http://") || StartsWithLower(U, "rtsp://") ||
         StartsWithLower(U, "pnm://")) &&
        (ContainsCI(T, "audio/x-pn-realaudio") || ContainsCI(T, "video/x-pn-realvideo") ||
         ContainsCI(T, "application/vnd.rn-rmadriver")))
        return false;
    if (StartsWith(Head, "\x1F\x8B") && ContainsCI(T, "/vrml")) return false;
    if (HeadStartsAny(Head, {"\xFF\xD8\xFF\xE0", "GIF", "FLV", "\x89PNG",
                             std::string_view("\0\0", 2), "\xD0\xCF", "PK"})) {
        static constexpr std::string_view BinExt[] = {".jpg", ".gif", ".flv", ".mpg",
                                                      ".doc", ".png", ".zip"};
        for (auto E : BinExt)
            if (EndsWithLower(F, E)) return false;
    }
    return Parse;
}

std::string ReplyStamp(const TGetRec& Rec, std::string_view Body) {
    std::string Stamp = HeaderField(Rec.Ext().Header, "last-modified");
    if (Stamp.empty() && Rec.Project && Rec.Project->CountCrc) {
        const std::uint32_t Sum = RotatingChecksum(Body);
        if (Sum != 0) Stamp = "CSum=" + std::to_string(Sum);
    }
    return Stamp.substr(0, kDescrModfMax);
}

// ---- Storing
// ---------------------------------------------------------------------------------------

void StoreDownloadedFile(TGetRec& Rec, bool Empty, ReceivedFile& Received) {
    TDClass* P = Rec.Project;
    TQueueManager* M = QueueManager();
    TGetRecWork& W = Rec.Work();
    const bool Utf8 = P->ConvertFileNames;
    // The default document's name and the download root are made only for the few replies that
    // need them.
    std::string DocName, RootName;
    bool HaveDoc = false, HaveRoot = false;
    const auto Doc = [&]() -> const std::string& {
        if (!HaveDoc) DocName = DefaultDocument();
        HaveDoc = true;
        return DocName;
    };
    const auto Root = [&]() -> const std::string& {
        if (!HaveRoot) RootName = DownloadRootOf(P);
        HaveRoot = true;
        return RootName;
    };
    const bool Torrent = !P->TorrentProject.empty();

    // The WARC records; a page's text goes to the queue's listener.
    if (P->WarcHandle != InvalidHandle) WriteWarcRecords(Rec, W.RequestText, W.ServerIp);
    const bool Html = Rec.MIMEType.find("text/html") != std::string::npos;
    if (Html && M && M->OnPageText) M->OnPageText(Rec);

    // Existence; a folder of that name takes the page as its default document.
    // A name in a folder made during this run that the file routines never wrote is missing
    // without a look.
    const bool Unwritten = NotedNameOf(Rec.FName) == NotedName::Missing;
    if (!Rec.RFileExists)
        Rec.RFileExists = W.CheckedName == Rec.FName ? Rec.LocalExists
                                                     : !Unwritten && FileExistsNotDir(Rec.FName);
    if (!Unwritten && DirectoryExistsW(Rec.FName)) {
        Rec.URL += '/';
        Rec.Path = Rec.FName;
        Rec.FName += "\\" + Doc();
        Rec.RFile = Doc();
        ++Rec.Depth;
    }
    // Overflow folders.
    if (!Rec.RFileExists && !Rec.Path.empty()) {
        // Takes the counts' lock itself, and not across its disk checks.
        if (IsFolderOverloaded(Rec.Path, P->PerFolderCounts)) {
            int Index = -1;
            const bool Found = FindOverflowFolder(P, Rec.Path, Rec.RFile, Utf8, Index);
            if (Index >= 0) {
                Rec.Path += "\\" + OverflowFolderName(Index);
                Rec.FName = Rec.Path + "\\" + Rec.RFile;
            }
            Rec.RFileExists = Found;
        }
    }

    // Content search.
    const std::string& T = Rec.MIMEType;
    if (!P->CFKeywords.empty() &&
        ((T.find("text/") != std::string::npos && T.find("css") == std::string::npos) ||
         T.find("pdf") != std::string::npos) &&
        ReplyHooks().FindWords) {
        const std::string Keys = ReplyHooks().ExpandMacros
                                     ? ReplyHooks().ExpandMacros(*P, P->CFKeywords)
                                     : P->CFKeywords;
        if (Rec.Encoded() && Rec.Data.Bytes) {
            std::string Out;
            if (DecodeContentBuffer(Rec.Coding, Rec.Data.Bytes.get(), Rec.Data.Length, Out,
                                    kSearchGunzipLimit) > 0) {
                Rec.Data.Assign(Out);
                Rec.Coding = ContentCoding::Identity;
            }
        }
        bool Found = false, NotFound = true;
        const bool HaveBody = Rec.Data.Bytes || !W.Temp.empty();
        int R = -1;
        if (!HaveBody) {
            Rec.KeywordsNotFound = true;
        } else {
            R = ReplyHooks().FindWords(Rec.Data.Bytes ? std::string() : W.Temp,
                                       Rec.Data.Bytes ? Rec.Data.Bytes.get() : nullptr,
                                       Rec.Data.Length, (P->CFFlags & 0x20) != 0, Keys);
            Rec.KeywordsSearched = true;
            Rec.KeywordsNotFound = R == -1;
            const int F = P->CFFlags;
            if (F & 0x100) {
                Found = (F & 0x200) ? R == 1 : R >= 0;
                NotFound = (F & 0x400) ? R < 1 : R == -1;
            } else if (F & 0x4) {
                Found = R == 1;
                NotFound = R < 1;
            } else {
                Found = R >= 0;
                NotFound = R == -1;
            }
        }
        const int F = P->CFFlags;
        if (Found && (F & 0x808)) {
            const std::uint64_t Serial = P->Serial();
            if (!(F & 0x10)) SaveThroughStore(Rec, nullptr, {}, Received);
            DiscardBody(Rec, false);
            if (F & 0x8) {
                if (M) M->StopProject(*P, false);
            } else if (M) {
                M->SetPaused(true);
            }
            if (TDClass* Still = ProjectBySerial(Serial)) (void)Still;
            FinishRecord(Rec);
            return;
        }
        if (Found && P->CFRetries > 0 && Rec.ContentRetries < P->CFRetries) {
            ++Rec.ContentRetries;
            DiscardBody(Rec, true);
            QueueAgain(Rec);
            return;
        }
        if (Found && (F & 0x10)) {
            Rec.ContentFilterDone = true;
            if (!P->DoNotParseFiles && HaveBody) {
                AddToParseBacklog(Rec, W.Temp, Rec.FName, false, !P->Search);
            } else {
                DiscardBody(Rec, false);
                FinishRecord(Rec);
            }
            return;
        }
        if (NotFound && (F & 0x1080)) {
            if (F & 0x1) SaveThroughStore(Rec, nullptr, {}, Received);
            DiscardBody(Rec, false);
            if (F & 0x80) {
                if (M) M->StopProject(*P, false);
            } else if (M) {
                M->SetPaused(true);
            }
            FinishRecord(Rec);
            return;
        }
        if (NotFound && !(F & 0x1) && !P->DoNotParseFiles) {
            Rec.ContentFilterDone = true;
            if (HaveBody) {
                AddToParseBacklog(Rec, W.Temp, Rec.FName, false, !P->Search);
            } else {
                DiscardBody(Rec, false);
                FinishRecord(Rec);
            }
            return;
        }
    }

    // Counts.
    ++P->S200;
    P->AddLoadedFiles(1);
    if (Html) ++P->SHTML;

    // The filter plug-in.
    // A body too large to hold in memory is not handed to the plug-in (and so is accepted).
    if (Html && P->FilterAllowFile) {
        std::string Body, Message;
        if (BodyInMemory(Rec, Body, MaxLoadFileSize) &&
            AskFilterPlugin(*P, Body, Rec.MIMEType, Message) == TFilterVerdict::Rejected) {
            DiscardBody(Rec, true);
            FinishProjectWhenIdle(*P);
            ReleaseGetRec(&Rec);
            return;
        }
    }

    // Changed-files log (an option of a project from outside stays inert).
    if (!P->LogChanged.empty() && !P->OptionsUntrusted.load()) {
        ForceFileDirectories(P->LogChanged);
        FileHandle H = OpenFileAppend(P->LogChanged);
        if (H == InvalidHandle) {
            H = OpenOrCreateFile(P->LogChanged);
            if (H != InvalidHandle) SeekEnd(H);
        }
        const std::string Line = Rec.FName + "\r\n";
        const bool Written =
            H != InvalidHandle && WriteExact(H, Line.data(), std::int64_t(Line.size()));
        if ((H != InvalidHandle && !CloseFile(H)) || !Written)
            PostQueueText(WM_QUEUE_MESSAGE, 0, "Error writing file: " + P->LogChanged);
    }

    // A page belongs to the text group; a kept file notes its path, so that a file standing
    // where one of its folders belongs can become that folder.
    if ((Html || T.find("text/vnd.wap.wml") != std::string::npos) && RecordGroup(Rec) != ftText &&
        !TextGroupKept(*P))
        Rec.ContentGroup = &P->FT[ftText];
    if (!Empty && !P->Search && GroupRuleHolds(Rec)) W.ConvertPath = Rec.FName;

    // The stamp.
    std::string Whole;
    const bool NeedWhole = P->CountCrc && HeaderField(W.Header, "last-modified").empty();
    if (NeedWhole) BodyInMemory(Rec, Whole, MaxLoadFileSize);
    const std::string Stamp = ReplyStamp(Rec, Whole);

    // Copies.
    if (P->Copies > 0 && FileExistsNotDir(Rec.FName)) RotateInStore(Rec, Rec.FName);

    // Whether the file is parsed; its length counts.
    const std::int64_t DiskSize = Rec.Data.Bytes ? -1 : BodyLength(Rec);
    const bool Parse = ShouldParseStored(
        Rec, Rec.Data.Bytes ? Rec.Data.View().substr(0, 16) : std::string_view(BodyHead(Rec, 16)),
        DiskSize);
    const std::int64_t Length = BodyLength(Rec);
    P->SSiz += Length;

    // Parse only, not kept.
    const int G = RecordGroup(Rec);
    bool DeleteAfter = false;
    if (P->DeleteAfterParsing && P->DeleteAfterParsing->Count() > 0) {
        std::string UrlForMask = Rec.URL;
        if (!UrlForMask.empty() && UrlForMask.back() == '/') UrlForMask += Doc();
        DeleteAfter = MatchesAnyMaskLower(UrlForMask, P->DeleteAfterParsing.get());
    }
    if (DeleteAfter || (Parse && (P->Search || (G >= 0 && GroupSkipped(Rec) && !Rec.Forced &&
                                                !(Rec.StartingURL && G != ftText))))) {
        if (!Parse || P->DoNotParseFiles) {
            DiscardBody(Rec, true);
            FinishProjectWhenIdle(*P);
            ReleaseGetRec(&Rec);
        } else {
            AddToParseBacklog(Rec, W.Temp, Rec.FName, false, !P->Search);
        }
        return;
    }

    // Kept.
    ++P->SSav;
    const bool Flash = IsFlashContent(T, Rec.FName);
    std::string PrimaryDelete;
    if (Parse && !Flash) {
        if (!Rec.Data.Bytes && !W.Temp.empty() && Length < kPrimaryMoveLimit) {
            W.CopyTo = Rec.FName + ".primary";
            W.WaitFor = W.Temp;
            W.Temp = Rec.FName + ".primary";
            if (!Torrent) {
                StoreRequest R;
                R.Root = Root();
                R.Source = W.WaitFor;
                R.MoveSource = true;
                R.SourceFile = Received.TakeFor(R.Source);
                R.Target = W.CopyTo;
                R.Marker = P;
                // The page's copy goes beside the page: a file standing where their folder
                // belongs becomes that folder first (the parse converts it too, later).
                if (!W.ConvertPath.empty()) R.Prepare = ConvertBeforeWriting(Rec, W.ConvertPath);
                if (P->SetFileModificationDate && !Stamp.empty() && !StartsWith(Stamp, "CSum="))
                    R.FileDate = ParseHttpDate(Stamp);
                R.Done = [](const StoreResult& Result) {
                    if (!Result.Succeeded()) ReportStoreFailure(Result);
                };
                W.WaitForDone = SubmitToStore(std::move(R));
            }
        } else {
            W.WaitFor.clear();
        }
    } else {
        if (Flash) {
            W.CopyFrom = W.Temp;
            W.CopyTo = Rec.FName;
        }
        PrimaryDelete = Rec.FName + ".primary";
    }

    // Changed or not.
    TDescr3Rec Old;
    bool HaveOld = false;
    if (Rec.DescrValid && W.Descr) {
        Old = *W.Descr;
        HaveOld = true;
    } else if (P->CountCrc && StartsWith(Stamp, "CSum=") &&
               (W.CheckedName != Rec.FName || Rec.RFileExists)) {
        // The main thread never waits for a description file: a record not in the cache counts
        // as missing (the file is then written again).
        bool Known = false;
        HaveOld = ReadDescrCached(FolderOf(Rec.FName), NameOf(Rec.FName), Old, Known);
    }
    bool Unchanged = false;
    if (!HaveOld) {
        ++P->SMdf;
    } else if (!Old.Modf.empty() && !Stamp.empty()) {
        if (Old.Modf != Stamp) ++P->SMdf;
    } else if (std::int64_t(Old.OLen) != Length) {
        ++P->SMdf;
    }
    if (P->CountCrc && HaveOld && StartsWith(Stamp, "CSum=") && Old.Modf == Stamp) {
        Unchanged = true;
        ++P->S304;
        DiscardBody(Rec, false);
        W.Temp = Rec.FName;
    }

    // RSS as a page.
    if (P->ConvertRSS &&
        (ContainsCI(T, "/rss+xml") || (ContainsCI(T, "xml") && Rec.Data.Bytes &&
                                       ContainsCI(Rec.Data.View().substr(0, 200), "<rss"))))
        Rec.MIMEType = "text/html";

    // The description record.
    TDescr3Rec D;
    D.Name = Rec.RFile;
    D.MIME = Rec.MIMEType.substr(0, kDescrMimeMax);
    D.NeedPrimary = P->DoNotParseFiles ? 1 : 0;
    D.OLen = std::uint32_t(std::min<std::int64_t>(Length, UINT32_MAX));
    D.Modf = Stamp;
    D.SubD = HaveOld ? Old.SubD : 0;

    // The Content-Disposition name.
    if (!P->Search && GroupRuleHolds(Rec) && !P->SkipDisposition && !Unchanged) {
        std::string Name = ContentDispositionName(W.Header, Utf8);
        if (Name.empty() && T.find("video/flv") != std::string::npos &&
            Rec.URL.find("/get_video?video_id=") != std::string::npos)
            Name = NameOf(Rec.FName) + ".flv";
        const std::string Folder = Name.empty() ? std::string() : FolderOf(Rec.FName);
        if (!Name.empty() && DispositionNameStaysInside(Folder, Name)) {
            std::string Candidate = Folder + "\\" + Name;
            // The joined name must stay inside the download folder.
            const bool Inside =
                !Root().empty() && LowerAscii(Candidate).rfind(LowerAscii(Root()), 0) == 0;
            if (Inside && LowerAscii(Candidate) != LowerAscii(Rec.FName)) {
                bool Register = true;
                if (!P->AddRunFileName(Candidate) && FileSizeByName(Candidate) != Length) {
                    const auto Dot = ExtDot(Candidate);
                    const std::string Hash = "_" + MakeShortHash(Rec.URL);
                    Candidate = Dot == std::string::npos
                                    ? Candidate + Hash
                                    : Candidate.substr(0, Dot) + Hash + Candidate.substr(Dot);
                    const std::string Base = Candidate;
                    for (int K = 0; !P->AddRunFileName(Candidate); ++K) {
                        if (FileSizeByName(Candidate) == Length || K > 10000) {
                            Register = false;
                            break;
                        }
                        const auto D2 = ExtDot(Base);
                        Candidate = D2 == std::string::npos
                                        ? Base + std::to_string(K)
                                        : Base.substr(0, D2) + std::to_string(K) + Base.substr(D2);
                    }
                }
                if (Register) {
                    if (!Rec.MovedFrom.empty() && Rec.MovedFrom != Rec.FName && TextGroupKept(*P))
                        WriteMovedStub(Rec, false);
                    Rec.MovedFrom = Rec.FName;
                    if (Candidate.size() > 250) {
                        const auto Dot = ExtDot(Candidate);
                        if (Dot != std::string::npos && Candidate.size() - Dot < 10)
                            Candidate = Candidate.substr(0, 230) + Candidate.substr(Dot);
                    }
                    Rec.FName = Candidate;
                    W.CopyTo = Candidate;
                    Rec.MovedTo = Candidate;
                    D.Name = NameOf(Candidate);
                    if (P->Copies > 0 && FileExistsNotDir(Candidate)) RotateInStore(Rec, Candidate);
                    if (P->CountCrc && FileExistsNotDir(Rec.FName)) {
                        TDescr3Rec Stored;
                        bool Known = false;
                        if (ReadDescrCached(Folder, NameOf(Rec.FName), Stored, Known) &&
                            StartsWith(Stamp, "CSum=") && Stored.Modf == Stamp) {
                            ++P->S304;
                            DiscardBody(Rec, false);
                            W.Temp = Rec.FName;
                        }
                    }
                }
            }
        }
        // A record that was not moved has no stub to write.
        if (TextGroupKept(*P) && !Rec.MovedFrom.empty()) WriteMovedStub(Rec, false);
    }

    // The description record goes with the file: it is written once the file is in place
    // (by the store for a saved file, with the page for a parsed one), never before.
    bool HandedToParser = false;
    if (!Empty) {
        // Where the file goes.
        if (P->SetFileModificationDate && !Stamp.empty() && !StartsWith(Stamp, "CSum="))
            Rec.FileTime = ParseHttpDate(Stamp);
        else
            Rec.FileTime = 0;
        const bool JavaRead = Rec.JavaClass && P->JavaEnabled;
        if (Torrent || P->DoNotParseFiles || (!Parse && !JavaRead && !Flash)) {
            // The download store.
            SaveThroughStore(Rec, Torrent ? nullptr : &D, PrimaryDelete, Received);
        } else {
            if (!Torrent) {
                W.PageDescr = std::make_shared<TDescr3Rec>(std::move(D));
                W.PrimaryToDelete = Parse && !Flash ? std::string() : PrimaryDelete;
            }
            if (W.Temp == Rec.FName && FileExistsNotDir(Rec.FName + ".primary"))
                AddToParseBacklog(Rec, Rec.FName + ".primary", Rec.FName, true, false);
            else
                AddToParseBacklog(Rec, W.Temp, Rec.FName, W.Temp != Rec.FName, W.WaitFor.empty());
            HandedToParser = true;
        }
    } else if (!Torrent) {
        // An empty reply: an empty file under its name with its description record (nothing in
        // it to parse; a companion of an earlier copy goes).
        Rec.FileTime = 0;
        SaveThroughStore(Rec, &D, Rec.FName + ".primary", Received);
    }

    // The count limit.
    const std::uint64_t Serial = P->Serial();
    if (P->LimBNumber && P->SSav >= P->LimNumber) {
        if (Has(*P, "suspendtofileonlimit="))
            P->SuspendToFileOnLimit();
        else if (M)
            M->StopProject(*P, false);
    }
    // A file not handed to the parser ends here.
    if (!HandedToParser) {
        DiscardBody(Rec, false);
        if (ProjectBySerial(Serial))
            FinishRecord(Rec);
        else
            ReleaseGetRec(&Rec);
    }
}

}  // namespace tw
