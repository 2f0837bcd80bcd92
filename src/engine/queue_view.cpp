// The queue view: rows by position over Active, the spill files and Overflow, the row cache of
// one spill file, and deleting, extracting and moving items, spilled ones edited in place.
#include <algorithm>
#include <memory>

#include "engine/browser_pages.h"
#include "engine/get_rec.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "foundation/an_stream_kinds.h"
#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "net/http_client.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_filter.h"

namespace tw {

namespace {

// Spill files are small (one block of records); a larger one is not edited.
constexpr std::int64_t kMaxSpillFile = 512LL * 1024 * 1024;
// The search for records stops this many bytes before the end of the file.
constexpr std::size_t kScanTail = 10;
// The match includes the line break, so it is found only at the start of a line. Overwriting the
// byte two past the match turns the line into "DID=", which no longer matches; that is how a
// record is deleted without moving any other byte.
constexpr std::string_view kLiveMark = "\r\nIID=";

// The places follow the order of positions: Active first, then the spilled rows, then Overflow.
enum class TPlace { None, Active, Spilled, Overflow };

// A default location has Place None, which stands for a position outside the queue; Index and Row
// mean nothing until Place has been tested.
struct TLocation {
    TPlace Place = TPlace::None;
    std::size_t Index = 0;   // in Active or Overflow, or the spill file
    std::int32_t Row = 0;    // live record within the spill file
};

// The spill file holding spilled row Rest (0-based over all spill files) and the row within it.
bool LocateSpilled(const TQueue& Q, std::int64_t Rest, TLocation& L) {
    // The size and total guard also catches a change whose writer forgot SpillFilesChanged().
    if (!Q.SpillEndsValid || Q.SpillEnds.size() != Q.SpillFiles.size() ||
        (!Q.SpillEnds.empty() && Q.SpillEnds.back() != Q.SpilledCount)) {
        // SpillEnds[I] becomes the number of live rows in files 0 to I. Live counts of 4, 0 and 2
        // give 4, 4 and 6. A negative Live counts as zero, so the sums never fall, as the binary
        // search below requires.
        Q.SpillEnds.clear();
        Q.SpillEnds.reserve(Q.SpillFiles.size());
        std::int64_t Sum = 0;
        for (const TSpillFile& F : Q.SpillFiles) Q.SpillEnds.push_back(Sum += std::max(F.Live, 0));
        Q.SpillEndsValid = true;
    }
    // The first file whose end lies beyond Rest.
    const auto It = std::upper_bound(Q.SpillEnds.begin(), Q.SpillEnds.end(), Rest);
    if (It == Q.SpillEnds.end()) return false;
    // With ends 4, 4 and 6, Rest 4 gives file 2, row 0, and Rest 3 gives file 0, row 3. A file
    // without live rows shares the end before it and is passed over.
    const std::size_t I = std::size_t(It - Q.SpillEnds.begin());
    const std::int64_t Before = I == 0 ? 0 : Q.SpillEnds[I - 1];
    L = {TPlace::Spilled, I, std::int32_t(Rest - Before)};
    return true;
}

// Turns a queue position into a place by taking off the size of each part in turn. With 3 active
// records and 6 spilled ones, position 2 is Active[2], position 8 is spilled row 5 and position 9
// is Overflow[0].
TLocation Locate(const TQueue& Q, std::int32_t P) {
    TLocation L;
    if (P < 0) return L;
    if (std::size_t(P) < Q.Active.size()) return {TPlace::Active, std::size_t(P), 0};
    std::int64_t Rest = std::int64_t(P) - std::int64_t(Q.Active.size());
    if (Rest < Q.SpilledCount) {
        LocateSpilled(Q, Rest, L);
        return L;
    }
    Rest -= Q.SpilledCount;
    if (Rest >= 0 && std::size_t(Rest) < Q.Overflow.size())
        return {TPlace::Overflow, std::size_t(Rest), 0};
    return L;
}

// False stands for a size of zero or less, a file over the limit or a load that gave no bytes;
// callers then leave the file as it is.
bool ReadWhole(const std::string& Name, std::string& Bytes) {
    const std::int64_t Size = FileSize64ByName(Name);
    if (Size <= 0 || Size > kMaxSpillFile) return false;
    Bytes = LoadFileToStr(Name);
    return !Bytes.empty();
}

// Offsets (of the CR) of the live records' "IID=" lines, up to the scan limit.
std::vector<std::size_t> LiveMarks(const std::string& Bytes) {
    std::vector<std::size_t> Out;
    if (Bytes.size() <= kScanTail) return Out;
    // The subtraction is unsigned, so the size test above must come first. LoadSpillRows() uses
    // the same limit, which keeps row N of the cache and mark N of this list on the same record.
    const std::size_t Limit = Bytes.size() - kScanTail;
    for (std::size_t P = Bytes.find(kLiveMark); P != std::string::npos && P < Limit;
         P = Bytes.find(kLiveMark, P + 1))
        Out.push_back(P);
    return Out;
}

// Replaces one byte in place, so the file keeps its length and offsets taken earlier still fit.
// False means that the open, the seek or the write failed.
bool WriteByteAt(const std::string& Name, std::size_t Offset, char C) {
    const FileHandle H = OpenFileReadWrite(Name);
    if (H == InvalidHandle) return false;
    const bool Ok = Seek64(H, std::int64_t(Offset)) && WriteExact(H, &C, 1);
    CloseFile(H);
    return Ok;
}

// The record whose "IID=" line is at Mark, read from its block.
std::unique_ptr<TGetRec> ReadRecordAt(const std::string& Bytes, std::size_t Mark) {
    // The block runs from the last "[Object]" at or before Mark to the next one after it. With
    // headers at 0 and 300, a mark at 120 gives bytes 0 to 299.
    std::size_t Begin = Bytes.rfind("[Object]", Mark);
    if (Begin == std::string::npos) Begin = 0;
    std::size_t End = Bytes.find("[Object]", Mark);
    if (End == std::string::npos) End = Bytes.size();
    TStringList Lines;
    Lines.SetText(std::string_view(Bytes).substr(Begin, End - Begin));
    // A block that was cut from the start of the file for want of a header gets one here, so that
    // the reader is handed an object that begins with its header line.
    if (Lines.Count() == 0 || Lines[0] != "[Object]") Lines.Insert(0, "[Object]");
    TStringsStream In(Lines, smRead);
    std::unique_ptr<TClass> Obj;
    In.ReadObject(Obj);
    auto* Rec = dynamic_cast<TGetRec*>(Obj.get());
    if (!Rec) return nullptr;
    // Ownership moves from Obj to the returned pointer; without the release both would delete the
    // record. When the cast fails, Obj still frees whatever was read.
    Obj.release();
    return std::unique_ptr<TGetRec>(Rec);
}

std::int32_t PendingPages(const TQueue& Q, std::vector<std::string>* Urls = nullptr) {
    if (!Q.Project) return 0;
    // The URLs and the count are taken under one lock, so they describe the same moment. A null
    // entry adds an empty URL, which keeps the list as long as the count.
    std::lock_guard<CriticalSection> G(EngineLocks().SavePagesLock);
    if (Urls)
        for (const TSavePage* S : Q.Project->PendingBrowserSaves) Urls->push_back(S ? S->URL : "");
    return std::int32_t(Q.Project->PendingBrowserSaves.size());
}

}  // namespace

// N counts live records only, from 0. After a deletion the later records move down by one, so a
// caller that deletes several by number has to allow for that.
bool MarkQueueFileItemDeleted(const std::string& FileName, std::int32_t N) {
    std::string Bytes;
    if (N < 0 || !ReadWhole(FileName, Bytes)) return false;
    const std::vector<std::size_t> Marks = LiveMarks(Bytes);
    if (std::size_t(N) >= Marks.size()) return false;
    return WriteByteAt(FileName, Marks[std::size_t(N)] + 2, 'D');
}

// The caller owns the returned record. Null means that N is out of range or that the file could
// not be read, parsed or marked.
TGetRec* ExtractQueueFileItem(const std::string& FileName, std::int32_t N) {
    std::string Bytes;
    if (N < 0 || !ReadWhole(FileName, Bytes)) return nullptr;
    const std::vector<std::size_t> Marks = LiveMarks(Bytes);
    if (std::size_t(N) >= Marks.size()) return nullptr;
    std::unique_ptr<TGetRec> Rec = ReadRecordAt(Bytes, Marks[std::size_t(N)]);
    if (!Rec) return nullptr;
    // The record is parsed before its mark is changed, so one that cannot be read stays live. If
    // the write fails, the parsed copy is freed and not handed out, otherwise the item would exist
    // both in memory and in the file.
    if (!WriteByteAt(FileName, Marks[std::size_t(N)] + 2, 'D')) return nullptr;
    return Rec.release();
}

// Returns how many records were really marked; the caller lowers its counts by that number. The
// marks are collected once and stay valid, since each deletion changes a single byte in place.
std::int32_t RemoveRejectedFromQueueFile(const std::string& FileName) {
    std::string Bytes;
    if (!ReadWhole(FileName, Bytes)) return 0;
    std::int32_t Marked = 0;
    for (std::size_t Mark : LiveMarks(Bytes)) {
        std::unique_ptr<TGetRec> Rec = ReadRecordAt(Bytes, Mark);
        // Without a readable record and its project there are no filters to ask, so the record is
        // kept.
        if (!Rec || !Rec->Project) continue;
        if (CheckUrlFilters(*Rec->Project, *Rec)) continue;
        if (WriteByteAt(FileName, Mark + 2, 'D')) ++Marked;
    }
    return Marked;
}

// Gives one row as URL, the byte 1 and Referer, plus the project id. The whole file is parsed on
// the first request and kept in RowCache until another file is asked for or an edit clears it. An
// index or row out of range leaves the text empty and the id 0.
void TQueue::LoadSpillRows(std::int32_t FileIndex, std::int32_t Row, std::string& Text,
                           std::int32_t& ProjectId) {
    Text.clear();
    ProjectId = 0;
    if (FileIndex < 0 || std::size_t(FileIndex) >= SpillFiles.size()) return;
    if (FileIndex != RowCacheIndex) {
        // The cache is marked invalid before the read, so a failed read cannot leave old rows that
        // pass for this file's.
        RowCacheIndex = -1;
        RowCache.Clear();
        std::string Bytes;
        SettleSpillFiles();
        if (!ReadWhole(SpillFiles[std::size_t(FileIndex)].Name, Bytes)) return;
        RowCacheIndex = FileIndex;
        const std::size_t Limit = Bytes.size() > kScanTail ? Bytes.size() - kScanTail : 0;
        std::size_t P = 0;
        while ((P = Bytes.find(kLiveMark, P)) != std::string::npos && P < Limit) {
            std::size_t Pos = P + kLiveMark.size();
            const std::size_t LineEnd = Bytes.find_first_of("\r\n", Pos);
            std::int32_t Id = 0;
            // A value that runs into the tail gives id 0 and no search for URL or Referer, yet the
            // row is still added below, so the rows after it keep their numbers.
            if (LineEnd != std::string::npos && LineEnd < Limit) {
                const std::string V = Bytes.substr(Pos, LineEnd - Pos);
                Id = std::int32_t(std::strtol(V.c_str(), nullptr, 10));
                Pos = LineEnd;
            } else {
                Pos = Limit;
            }
            std::string Url, Referer;
            bool Added = false;
            while (Pos < Limit) {
                const char C = Bytes[Pos];
                if (C == '\r' || C == '\n') {
                    ++Pos;
                    continue;
                }
                // Skips to the start of a line, so "URL=" inside some other value is not taken for
                // the field.
                if (Bytes[Pos - 1] != '\r' && Bytes[Pos - 1] != '\n') {
                    ++Pos;
                    continue;
                }
                std::size_t E = Bytes.find_first_of("\r\n", Pos);
                if (E == std::string::npos) E = Bytes.size();
                const std::string_view Line(Bytes.data() + Pos, E - Pos);
                // A bracket at the start of a line opens the next block; reading on would give
                // this row the URL of the following record.
                if (C == '[') break;
                if (Line.substr(0, 4) == "URL=") Url = std::string(Line.substr(4));
                if (Line.substr(0, 8) == "Referer=") Referer = std::string(Line.substr(8));
                Pos = E;
                if (!Url.empty() && !Referer.empty()) break;
            }
            RowCache.AddObjectInt(Url + '\x01' + Referer, Id);
            Added = true;
            (void)Added;
            // The search resumes where the field scan stopped, or at least one byte further on, so
            // the loop always advances.
            P = Pos > P ? Pos : P + 1;
        }
    }
    if (Row >= 0 && Row < RowCache.Count()) {
        Text = RowCache[Row];
        ProjectId = std::int32_t(RowCache.ObjectInt(Row));
    }
}

void TQueue::GetItemInfo(std::int32_t Position, std::int32_t& ProjectId, std::string& Url) {
    ProjectId = 0;
    Url.clear();
    const TLocation L = Locate(*this, Position);
    const TGetRec* R = nullptr;
    if (L.Place == TPlace::Active) R = Active[L.Index];
    if (L.Place == TPlace::Overflow) R = Overflow[L.Index];
    // Records in memory answer directly. A null slot falls through and leaves the cleared results.
    if (R) {
        Url = R->URL;
        ProjectId = R->Project ? R->Project->IID : 0;
        return;
    }
    if (L.Place == TPlace::Spilled) {
        std::string Text;
        LoadSpillRows(std::int32_t(L.Index), L.Row, Text, ProjectId);
        // The URL is the part before the separator; an empty row text gives an empty URL.
        Url = Text.substr(0, Text.find('\x01'));
    }
}

void TQueue::GetItemReferer(std::int32_t Position, std::string& Referer) {
    Referer.clear();
    const TLocation L = Locate(*this, Position);
    if (L.Place == TPlace::Active && Active[L.Index]) Referer = Active[L.Index]->Referer;
    if (L.Place == TPlace::Overflow && Overflow[L.Index]) Referer = Overflow[L.Index]->Referer;
    if (L.Place == TPlace::Spilled) {
        std::string Text;
        std::int32_t Id = 0;
        LoadSpillRows(std::int32_t(L.Index), L.Row, Text, Id);
        const std::size_t At = Text.find('\x01');
        if (At != std::string::npos) Referer = Text.substr(At + 1);
    }
}

// Only records in memory can answer: the row cache holds just URL and Referer, so a spilled row
// gives an empty string.
void TQueue::GetItemPostData(std::int32_t Position, std::string& PostData) {
    PostData.clear();
    const TLocation L = Locate(*this, Position);
    const TGetRec* R = L.Place == TPlace::Active     ? Active[L.Index]
                       : L.Place == TPlace::Overflow ? Overflow[L.Index]
                                                     : nullptr;
    if (R && !R->SecretBody) PostData = R->PostData;  // a body with a password is not shown
}

// View rows begin with the pages waiting to be saved, followed by the queue positions. With 2
// pages, rows 0 and 1 are pages and row 2 is position 0. Count and URLs come from one call, so the
// index always fits the list.
void TQueue::GetRowUrl(std::int32_t Row, std::int32_t& ProjectId, std::string& Url) {
    std::vector<std::string> Pages;
    const std::int32_t P = PendingPages(*this, &Pages);
    if (Row >= 0 && Row < P) {
        ProjectId = 0;
        Url = Pages[std::size_t(Row)];
        return;
    }
    GetItemInfo(Row - P, ProjectId, Url);
}

void TQueueManager::GetRowUrl(std::int32_t Row, std::int32_t& ProjectId, std::string& Url) {
    ProjectId = 0;
    Url.clear();
    if (ShownQueue) ShownQueue->GetRowUrl(Row, ProjectId, Url);
}

void TQueue::GetRowReferer(std::int32_t Row, std::string& Referer) {
    const std::int32_t P = PendingPages(*this);
    Referer.clear();
    // Rows of pending pages have no referer to show and leave the string empty.
    if (Row >= P) GetItemReferer(Row - P, Referer);
}

void TQueue::GetRowPostData(std::int32_t Row, std::string& PostData) {
    const std::int32_t P = PendingPages(*this);
    PostData.clear();
    if (Row >= P) GetItemPostData(Row - P, PostData);
}

namespace {

// A queue stays its project's queue until it is freed (the end of a run frees an empty one on
// the calling thread); only the pointers are compared.
bool QueueAlive(const TDClass* P, const TQueue* Q) { return !P || P->Queue == Q; }

// Removes Rec (at Index of List) from the queue and frees it; a record bound to a client has
// its transfer failed instead.
template <typename ListT>
TQueueDeleteResult DeleteFromList(TQueue& Q, ListT& List, std::size_t Index) {
    TGetRec* Rec = List[Index];
    if (Rec && Rec->Busy && Rec->Client) {
        ClientDriver().Fail(*Rec->Client, {});
        return TQueueDeleteResult::TransferFailed;
    }
    // The record leaves the list before DecQueued(), which may end the run and free the queue.
    // From there on Q is used only if the run did not finish and the project still points to it,
    // which is why P was read beforehand.
    List.erase(List.begin() + std::ptrdiff_t(Index));
    bool Finished = false;
    TDClass* P = Q.Project;
    if (Rec && Rec->Project) Rec->Project->DecQueued(&Finished);
    // The end of the run may have freed the queue.
    if (!Finished && QueueAlive(P, &Q)) {
        RefillQueue(Q);
        if (Q.Manager && Q.Manager->Hooks.StartParsers) Q.Manager->Hooks.StartParsers();
    }
    // Rec is released last because its Project is needed above; it is in no list by now, so the
    // refill cannot meet it.
    ReleaseGetRec(Rec);
    return TQueueDeleteResult::Deleted;
}

}  // namespace

// Deletes the item at a position, wherever it is kept. The queue is in Stopping during the edit
// and goes back to Running only if it still exists. TransferFailed means that the record was left
// in its list.
TQueueDeleteResult TQueue::DeleteItem(std::int32_t Position) {
    const TLocation L = Locate(*this, Position);
    if (L.Place == TPlace::None) return TQueueDeleteResult::Nothing;
    // Kept in a local because the deletion can free this queue, after which its members must not
    // be read.
    TDClass* const P = Project;
    SetState(TQueueState::Stopping);
    TQueueDeleteResult Result = TQueueDeleteResult::Nothing;
    if (L.Place == TPlace::Active) {
        Result = DeleteFromList(*this, Active, L.Index);
    } else if (L.Place == TPlace::Overflow) {
        Result = DeleteFromList(*this, Overflow, L.Index);
    } else {
        DropSpillRead();
        SettleSpillFiles();
        // Row numbers shift when a record goes: old row 2 becomes row 1, so cached rows would name
        // the wrong items.
        RowCache.Clear();
        RowCacheIndex = -1;
        TSpillFile& F = SpillFiles[L.Index];
        if (MarkQueueFileItemDeleted(F.Name, L.Row)) {
            // Both counts are lowered before DecQueued(), since the queue may be gone when that
            // returns. If marking fails, nothing is counted down and the result stays Nothing.
            --F.Live;
            --SpilledCount;
            SpillFilesChanged();
            if (Project) Project->DecQueued();
            Result = TQueueDeleteResult::Deleted;
        }
    }
    if (!QueueAlive(P, this)) return Result;
    SetState(TQueueState::Running);
    // With a project, the queue is offered for freeing only when nothing is queued and no parse is
    // pending, as a page still being parsed may add items. Result is a local, so returning it
    // needs nothing from the queue.
    if (Project) {
        if (Project->QueuedCount.load() == 0 && Project->ParsePendingCount.load() == 0)
            FreeIfEmpty();
    } else if (GetCount() == 0) {
        FreeIfEmpty();
    }
    return Result;
}

// Takes an item out and hands it to the caller, who has to put it back or release it. The
// project's queued count is not lowered on success, because a move leaves it unchanged. A busy
// record is refused and stays where it is.
TGetRec* TQueue::ExtractItem(std::int32_t Position) {
    const TLocation L = Locate(*this, Position);
    TGetRec* Rec = nullptr;
    switch (L.Place) {
        case TPlace::Active:
            Rec = Active[L.Index];
            if (Rec && Rec->Busy) return nullptr;
            Active.erase(Active.begin() + std::ptrdiff_t(L.Index));
            break;
        case TPlace::Overflow:
            Rec = Overflow[L.Index];
            if (Rec && Rec->Busy) return nullptr;
            Overflow.erase(Overflow.begin() + std::ptrdiff_t(L.Index));
            break;
        case TPlace::Spilled: {
            DropSpillRead();
            SettleSpillFiles();
            RowCache.Clear();
            RowCacheIndex = -1;
            TSpillFile& F = SpillFiles[L.Index];
            Rec = ExtractQueueFileItem(F.Name, L.Row);
            if (!Rec) return nullptr;
            --F.Live;
            --SpilledCount;
            SpillFilesChanged();
            // A record read without any project is dropped as well, even if the queue has none
            // itself.
            if (!Rec->Project || Rec->Project != Project) {
                // The file named another project: the item is gone from this queue.
                if (Project) Project->DecQueued();
                ReleaseGetRec(Rec);
                return nullptr;
            }
            Rec->Busy = false;
            break;
        }
        case TPlace::None:
            return nullptr;
    }
    return Rec;
}

bool TQueue::MoveItemToTop(std::int32_t Position) {
    TGetRec* Rec = ExtractItem(Position);
    if (!Rec) return false;
    std::size_t At = 0;
    while (At < Active.size() && Active[At] && Active[At]->Busy) ++At;
    // Busy records at the front keep their places. With two busy ones followed by A and B, moving
    // B inserts it at index 2, ahead of A.
    Active.insert(Active.begin() + std::ptrdiff_t(At), Rec);
    return true;
}

bool TQueue::MoveItemToBottom(std::int32_t Position) {
    TGetRec* Rec = ExtractItem(Position);
    if (!Rec) return false;
    // Behind every waiting record: Overflow when anything is spilled or overflowing.
    if (SpillFiles.empty() && Overflow.empty())
        Active.push_back(Rec);
    else
        Overflow.push_back(Rec);
    return true;
}

// Checks waiting records in memory and in the spill files against their project's filters and
// drops those that fail. Each drop lowers a queued count and may thereby free this queue, so that
// is tested every time before the queue is used again.
void TQueue::RemoveRejectedItems() {
    TDClass* const P = Project;
    bool Gone = false;
    const auto Walk = [&](auto& List) {
        // Going from the back, an erase moves only records already visited. Gone is tested first,
        // so a freed list is not read again.
        for (std::size_t I = List.size(); !Gone && I-- > 0;) {
            TGetRec* Rec = List[I];
            if (!Rec || Rec->Busy || !Rec->Project) continue;
            if (CheckUrlFilters(*Rec->Project, *Rec)) continue;
            List.erase(List.begin() + std::ptrdiff_t(I));
            // The project is noted before the record is released, since Rec cannot be read
            // afterwards.
            TDClass* Owner = Rec->Project;
            ReleaseGetRec(Rec);
            Owner->DecQueued();
            if (!QueueAlive(P, this)) Gone = true;
        }
    };
    Walk(Active);
    if (Gone) return;
    DropSpillRead();
    SettleSpillFiles();
    for (std::size_t Fi = 0; Fi < SpillFiles.size(); ++Fi) {
        TSpillFile& F = SpillFiles[Fi];
        const std::int32_t N = RemoveRejectedFromQueueFile(F.Name);
        if (N <= 0) continue;
        // Live is cut by at most its own value, so it cannot turn negative.
        F.Live -= std::min(N, F.Live);
        SpilledCount -= N;
        if (SpilledCount < 0) SpilledCount = 0;
        SpillFilesChanged();
        RowCache.Clear();
        RowCacheIndex = -1;
        if (P)
            for (std::int32_t I = 0; I < N; ++I) {
                // One call for each removed record. The counts and the cache were settled before
                // this loop, because any of these calls may be the one that frees the queue.
                P->DecQueued();
                if (!QueueAlive(P, this)) return;
            }
    }
    Walk(Overflow);
}

}  // namespace tw
