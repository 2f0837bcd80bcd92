// Piece storage: blocks laid over the torrent's files beneath its folder, written and read with
// pwrite/pread outside every lock; pieces checked against their SHA-1; the held-piece state.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "bittorrent/torrent.h"
#include "foundation/file_util.h"
#include "foundation/safe_files.h"

namespace tw::bt {

namespace {

// pwrite may take fewer bytes than asked, so buffer, count and position advance together until
// nothing is left. On false, part of the data may already be in the file.
bool PWriteAll(int Fd, const char* Data, std::int64_t Count, std::int64_t Pos) {
    while (Count > 0) {
        const ssize_t N = ::pwrite(Fd, Data, std::size_t(Count), Pos);
        // An interrupted call moved nothing, so it is repeated with the same arguments.
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return false;
        Data += N;
        Count -= N;
        Pos += N;
    }
    return true;
}

bool PReadAll(int Fd, char* Data, std::int64_t Count, std::int64_t Pos) {
    while (Count > 0) {
        const ssize_t N = ::pread(Fd, Data, std::size_t(Count), Pos);
        if (N < 0 && errno == EINTR) continue;
        // pread answers 0 at the end of the file, so a file that stops short of the range is a
        // failed read.
        if (N <= 0) return false;
        Data += N;
        Count -= N;
        Pos += N;
    }
    return true;
}

}  // namespace

std::shared_ptr<int> TPieceFiles::Get(const std::string& Root, std::size_t Index,
                                      const std::string& Name, bool Create) {
    {
        std::lock_guard<std::mutex> L(Lock_);
        auto It = Open_.find(Index);
        // The cache is keyed by file index alone. Both open modes ask for write access too, so a
        // descriptor first opened for a read also serves later writes.
        if (It != Open_.end()) return It->second;
    }
    // Opened outside the lock; a second opener of the same file keeps the first descriptor.
    const FileHandle H = OpenFileBeneath(
        Root, Root + Name, Create ? BeneathAccess::CreateReadWrite : BeneathAccess::ReadWrite);
    // A failure is not remembered: the next call for this file tries to open it again.
    if (H == InvalidHandle) return nullptr;
    // The deleter ties closing to the last reference, so a thread in the middle of a read or write
    // keeps its descriptor valid after CloseAll.
    auto Fd = std::shared_ptr<int>(new int(H), [](int* P) {
        CloseFile(*P);
        delete P;
    });
    std::lock_guard<std::mutex> L(Lock_);
    // When another thread added the file first, emplace changes nothing and this call's own
    // descriptor is closed on return. Fd is declared before L, so that close happens after the
    // lock is released.
    auto [It, Added] = Open_.emplace(Index, Fd);
    return It->second;
}

void TPieceFiles::CloseAll() {
    std::map<std::size_t, std::shared_ptr<int>> Old;
    {
        std::lock_guard<std::mutex> L(Lock_);
        // Swapped out so that descriptors are closed after Lock_ is released, when Old is
        // destroyed.
        Old.swap(Open_);
    }
    // Each descriptor closes when its last user lets it go.
}

// Walks the files once, so they must stand in ascending Offset order. With pieces of 100 bytes and
// files of 150 and 80 bytes, all of piece 1 gives 50 bytes at position 100 of the first file and
// 50 at position 0 of the second, the latter from block position 50. Files of no length are passed
// over.
std::vector<FilePart> TPeers::PartsOf(std::int32_t Piece, std::int64_t Begin,
                                      std::int64_t Count) const {
    std::vector<FilePart> Parts;
    std::int64_t P = std::int64_t(Piece) * PieceSize + Begin;
    std::int64_t Left = Count, Done = 0;
    for (std::size_t I = 0; I < Files.size() && Left > 0; ++I) {
        const TFileInfo& F = *Files[I];
        if (F.Length <= 0 || P < F.Offset || P >= F.Offset + F.Length) continue;
        const std::int64_t N = std::min(Left, F.Offset + F.Length - P);
        Parts.push_back(FilePart{I, P - F.Offset, N, Done});
        P += N;
        Done += N;
        Left -= N;
    }
    return Parts;
}

void TPeers::FailDownload(const std::string& Why) {
    // BitTorrent lock held.
    if (FinishPosted_) return;
    // The flag is shared with the posts for a finished torrent, so a run reports either its end or
    // its first failure, once. The -1 marks a failure, where 0 means finished.
    FinishPosted_ = true;
    FailureReason = Why;
    PostToClient(WM_BT_FINISHED, -1);
}

bool TPeers::WriteBlock(TPeer* Peer, const char* Data, std::int64_t Count, std::int64_t Begin,
                        std::int32_t Piece) {
    if (Count <= 0 || Piece < 0 || Piece >= PieceCount || Begin < 0 ||
        Begin + Count > PieceLengthOf(Piece))
        return false;
    (void)Peer;
    bool AllWritten = true;
    // A block that crosses a file boundary is written part by part: a part that fails does not
    // keep the others from the disk.
    for (const FilePart& Part : PartsOf(Piece, Begin, Count)) {
        TFileInfo& F = *Files[Part.File];
        auto Fd = PieceFiles.Get(Directory, Part.File, F.Filename, true);
        const bool Ok = Fd && PWriteAll(*Fd, Data + Part.BlockPos, Part.Count, Part.FilePos);
        CriticalSectionGuard G(BitTorrentLock());
        // Set by the first successful open, even if the write then failed, so the window hears of
        // each file once.
        if (Fd && !F.Written) {
            F.Written = true;
            PostToClient(WM_BT_STATUS, -11, new std::string(ToSystemPath(Directory + F.Filename)));
        }
        if (!Ok) {
            AllWritten = false;
            // Kept for a later attempt, within a bound: a disk that keeps failing ends the
            // download.
            if (PendingBytes + Part.Count > kMaxPendingBytes) {
                DiskFailed = true;
                FailDownload("Write errors: the files cannot be written to " + Directory);
                continue;
            }
            std::string& Slot = F.PendingWrites[Part.FilePos];
            // Adds only the growth, and must run before assign replaces the old bytes: a new slot
            // adds its full 16384, while rewriting a waiting block of the same size adds 0.
            PendingBytes += Part.Count - std::int64_t(Slot.size());
            Slot.assign(Data + Part.BlockPos, std::size_t(Part.Count));
        }
    }
    {
        CriticalSectionGuard G(BitTorrentLock());
        // Counted even when a part is only waiting in PendingWrites. PieceDone takes a piece's
        // length back from TotalRead if its hash is wrong.
        TotalRead += Count;
        DownloadedSinceStart += Count;
    }
    NoteReceived(Count);
    return AllWritten;
}

bool TPeers::ReadBlock(char* Buffer, std::int32_t Piece, std::int64_t Count, std::int64_t Begin,
                       bool CountAsUpload) {
    if (Count <= 0 || Piece < 0 || Piece >= PieceCount || Begin < 0 ||
        Begin + Count > PieceLengthOf(Piece))
        return false;
    std::int64_t Total = 0;
    for (const FilePart& Part : PartsOf(Piece, Begin, Count)) {
        const TFileInfo& F = *Files[Part.File];
        auto Fd = PieceFiles.Get(Directory, Part.File, F.Filename, false);
        if (!Fd || !PReadAll(*Fd, Buffer + Part.BlockPos, Part.Count, Part.FilePos)) return false;
        Total += Part.Count;
    }
    // If the files do not cover the whole range, the parts add up to less than Count, and a partly
    // filled buffer must not pass as a full read.
    if (Total != Count) return false;
    if (CountAsUpload) {
        CriticalSectionGuard G(BitTorrentLock());
        TotalUpl += Count;
        UploadedSinceStart += Count;
    }
    return true;
}

// Adds the overlap of piece and file. With pieces of 100 bytes, piece 1 covers 100 to 200, so a
// file at offset 150 with 80 bytes gains 50. The early break relies on the files being ordered by
// SPiece.
void TPeers::AddLoaded(std::int32_t N) {
    const std::int64_t From = std::int64_t(N) * PieceSize;
    const std::int64_t To = From + PieceLengthOf(N);
    for (auto& F : Files) {
        if (F->SPiece > N) break;
        if (F->EPiece < N) continue;
        const std::int64_t A = std::max(From, F->Offset);
        const std::int64_t B = std::min(To, F->Offset + F->Length);
        if (B > A) F->Loaded = std::min(F->Length, F->Loaded + (B - A));
    }
}

void TPeers::RecountLoaded() {
    // AddLoaded only ever adds, so the totals start again from zero.
    for (auto& F : Files) F->Loaded = 0;
    for (std::int32_t N = 0; N < PieceCount; ++N)
        if (HasPiece(N)) AddLoaded(N);
}

void TPeers::PieceDone(TPeer& Peer, const std::string& HashHex) {
    // BitTorrent lock held.
    const std::int32_t N = Peer.Piece;
    if (N < 0 || N >= PieceCount) return;
    auto It = InProgress.find(N);
    // The reservation is dropped only if it still belongs to this peer, since a take-over may have
    // given the piece to another.
    if (It != InProgress.end() && It->second == &Peer) InProgress.erase(It);
    if (HashHex != DigestToHex(PieceHashes[std::size_t(N)], true)) {
        PostToClient(WM_BT_STATUS, PeerIndex(Peer),
                     new std::string("Hash error in piece " + std::to_string(N)));
        if (Discarded.size() < kMaxDiscardedLines)
            Discarded.push_back(std::to_string(N) + " " + Peer.Host + ":" +
                                std::to_string(Peer.Port));
        // PickPiece searches for this mark and does not offer the piece to this peer again. The
        // colons on both sides keep piece 1 from matching 12.
        Peer.Discarded += ":" + std::to_string(N) + ":";
        TotalRead -= PieceLengthOf(N);
    } else if (!HasPiece(N)) {
        // The highest bit of a byte is its first piece: piece 10 is byte 1, mask 0x20.
        BitField[std::size_t(N / 8)] |= std::uint8_t(0x80 >> (N % 8));
        AddLoaded(N);
        // Recounts the wanted pieces from BitField, so it must come after the bit is set and
        // before PieceLeft is tested.
        UpdateSelection();
        if (PieceLeft == 0 && !FinishPosted_ && ClientWindow != kNoWindow) {
            FinishPosted_ = true;
            PostToClient(WM_BT_FINISHED, 0);
        }
    }
    PartList.erase(N);
    Peer.Piece = -1;
    Peer.PieceOffset = 0;
}

void TPeers::CheckIntegrity() {
    std::vector<char> Buffer(static_cast<std::size_t>(PieceSize));
    // The result is gathered apart from BitField, so the long pass of reading and hashing needs no
    // lock and the new state appears in one step. A piece that cannot be read in full counts as
    // not held.
    std::vector<std::uint8_t> Held(BitField.size(), 0);
    for (std::int32_t N = 0; N < PieceCount; ++N) {
        const std::int64_t Len = PieceLengthOf(N);
        if (ReadBlock(Buffer.data(), N, Len, 0, false) &&
            Sha1Digest(std::string_view(Buffer.data(), std::size_t(Len))) ==
                PieceHashes[std::size_t(N)])
            Held[std::size_t(N / 8)] |= std::uint8_t(0x80 >> (N % 8));
    }
    CriticalSectionGuard G(BitTorrentLock());
    std::int64_t Read = 0;
    for (std::int32_t N = 0; N < PieceCount; ++N)
        if (Held[std::size_t(N / 8)] & (0x80 >> (N % 8))) Read += PieceLengthOf(N);
    BitField = Held;
    TotalRead = Read;
    RecountLoaded();
    UpdateSelection();
    PieceFiles.CloseAll();
}

void TPeers::FlushPendingWrites() {
    // The waiting blocks are taken out under the lock, written without it, and those that
    // fail again are put back (unless a newer block took their place meanwhile).
    for (std::size_t I = 0; I < Files.size(); ++I) {
        TFileInfo& F = *Files[I];
        std::map<std::int64_t, std::string> Work;
        {
            CriticalSectionGuard G(BitTorrentLock());
            Work.swap(F.PendingWrites);
        }
        if (Work.empty()) continue;
        auto Fd = PieceFiles.Get(Directory, I, F.Filename, true);
        std::map<std::int64_t, std::string> Failed;
        std::int64_t Written = 0;
        for (auto& [Pos, Bytes] : Work) {
            // Entries that cannot be written are dropped for good. Counting them as written takes
            // their size off PendingBytes.
            if (Pos < 0 || Bytes.empty()) {
                Written += std::int64_t(Bytes.size());
                continue;
            }
            if (Fd && PWriteAll(*Fd, Bytes.data(), std::int64_t(Bytes.size()), Pos))
                Written += std::int64_t(Bytes.size());
            else
                Failed.emplace(Pos, std::move(Bytes));
        }
        CriticalSectionGuard G(BitTorrentLock());
        // Blocks taken out stayed counted in PendingBytes during the write, so only what left for
        // good is subtracted and failed blocks need no adding back.
        PendingBytes -= Written;
        if (Fd && !F.Written) {
            F.Written = true;
            PostToClient(WM_BT_STATUS, -11, new std::string(ToSystemPath(Directory + F.Filename)));
        }
        for (auto& [Pos, Bytes] : Failed) {
            if (F.PendingWrites.count(Pos)) {
                // The newer block was counted in full when WriteBlock found the slot empty, so the
                // size of the older one has to go.
                PendingBytes -= std::int64_t(Bytes.size());
                continue;
            }
            F.PendingWrites.emplace(Pos, std::move(Bytes));
        }
        if (!Failed.empty()) return;  // the disk still fails: the next check tries again
    }
}

}  // namespace tw::bt
