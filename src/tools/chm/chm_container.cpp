// The container writer of compiled help files.
#include "tools/chm/chm_container.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

#include "foundation/strsearch.h"

namespace tw::chm {

namespace {

// Collects named files into one compiled help container and writes it out in a single pass at the
// end. The code expects Open first, then AddBuffer and AddFile in any mix, then Finish. Content
// gathers in pending_, goes out as 64 KiB intervals to the scratch file, and leaves one reset
// table offset per 32 KiB frame, while section 0 data stays in memory. Finish needs the final
// counters to compute every offset, so headers and directory are built only then and the scratch
// stream is copied in behind them. The failed_ and finished_ flags are shared by all steps and
// never go back to false.
constexpr std::uint32_t kItsfHeaderSize = 0x60;
constexpr std::uint32_t kHeaderSection0Size = 0x18;
constexpr std::uint32_t kItspHeaderSize = 0x54;
constexpr std::uint32_t kPmglHeaderSize = 0x14;
constexpr std::uint32_t kPmgiHeaderSize = 0x08;
constexpr std::uint32_t kQuickRefEvery = 5;  // 1 + (1 << density 2)
constexpr std::size_t kCopyPiece = 1 << 20;

constexpr std::string_view kContentName = "::DataSpace/Storage/MSCompressed/Content";
constexpr std::string_view kTransformGuid = "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}";

// Appends the low byte first by shifting, so the result does not depend on the byte order of the
// machine. Put32, Put64 and Set16 keep the same order.
void Put16(std::string& S, std::uint16_t V) {
    S += char(V & 0xFF);
    S += char(V >> 8);
}
void Put32(std::string& S, std::uint32_t V) {
    for (int I = 0; I < 4; ++I) S += char((V >> (8 * I)) & 0xFF);
}
void Put64(std::string& S, std::uint64_t V) {
    for (int I = 0; I < 8; ++I) S += char((V >> (8 * I)) & 0xFF);
}
void Set16(std::string& S, std::size_t At, std::uint16_t V) {
    S[At] = char(V & 0xFF);
    S[At + 1] = char(V >> 8);
}
// The first three parts are numbers and go out low byte first, while the last eight bytes are
// stored in the order given.
void PutGuid(std::string& S, std::uint32_t D1, std::uint16_t D2, std::uint16_t D3,
             std::initializer_list<std::uint8_t> D4) {
    Put32(S, D1);
    Put16(S, D2);
    Put16(S, D3);
    for (std::uint8_t B : D4) S += char(B);
}
// Widens each byte to 16 bits with a zero high byte, which is correct UTF-16 for ASCII only. No
// terminator is added; a caller that needs one writes it.
void PutWide(std::string& S, std::string_view Ascii) {
    for (char C : Ascii) Put16(S, std::uint16_t(static_cast<unsigned char>(C)));
}

// One chunk being filled: its entries' bytes and where every fifth entry starts.
struct TChunkFill {
    // Entry bytes only, without the chunk header, so the offsets in QuickRef count from the end of
    // the header.
    std::string Entries;
    std::vector<std::uint16_t> QuickRef;
    std::uint32_t Count = 0;
    std::string FirstName;

    // Two bytes for the entry count plus two per full group of five. With N = 5 this reserves 4
    // bytes although the first reference is only stored with the sixth entry, so the estimate is
    // never too small.
    std::size_t QuickRefSize(std::uint32_t N) const { return 2 + 2 * std::size_t(N / kQuickRefEvery); }
    // Tests the chunk as it would be with the new entry included, so the entries growing upwards
    // and the references growing downwards from the end cannot meet. Callers ask this before Add,
    // which does not check.
    bool Fits(std::uint32_t HeaderSize, std::size_t EntrySize) const {
        return HeaderSize + Entries.size() + EntrySize + QuickRefSize(Count + 1) <= kChunkSize;
    }
    void Add(std::string_view Name, const std::string& Entry) {
        if (Count == 0) FirstName = std::string(Name);
        // Entries.size() is still the start of the entry being added, so this must run before the
        // append. The entry at index 0 gets no reference; those at 5, 10 and so on do.
        if (Count > 0 && Count % kQuickRefEvery == 0) QuickRef.push_back(std::uint16_t(Entries.size()));
        Entries += Entry;
        ++Count;
    }
    // The free-space field and the tail of the chunk (free bytes, quick references, count).
    void Close(std::string& Chunk, std::uint32_t HeaderSize) const {
        Chunk += Entries;
        // Chunk already holds its complete header here. The zero fill brings it to exactly 4096
        // bytes, which chunk numbering relies on; the count then takes the last two bytes and the
        // references run backwards from 4092, 4090 and so on.
        Chunk.resize(kChunkSize, '\0');
        Set16(Chunk, kChunkSize - 2, std::uint16_t(Count));
        for (std::size_t J = 0; J < QuickRef.size(); ++J)
            Set16(Chunk, kChunkSize - 4 - 2 * J, QuickRef[J]);
        (void)HeaderSize;
    }
};

}  // namespace

// Splits the value into 7-bit groups, lowest first, then emits them in reverse. For 300 the groups
// are 0x2C and 0x02, giving the bytes 0x82 0x2C. Zero still yields one byte because the loop body
// runs before the test, and ten groups are enough for 64 bits.
void AppendEncInt(std::string& Out, std::uint64_t Value) {
    char Groups[10];
    int N = 0;
    do {
        Groups[N++] = char(Value & 0x7F);
        Value >>= 7;
    } while (Value != 0);
    for (int I = N - 1; I >= 0; --I) Out += char(Groups[I] | (I > 0 ? 0x80 : 0));
}

// Compares as unsigned bytes after folding, so UTF-8 bytes above 0x7F sort after ASCII. When one
// name is a prefix of the other, the shorter comes first.
bool TChmContainer::NameLess(std::string_view A, std::string_view B) {
    const std::size_t N = std::min(A.size(), B.size());
    for (std::size_t I = 0; I < N; ++I) {
        const auto X = static_cast<unsigned char>(LowerAsciiChar(A[I]));
        const auto Y = static_cast<unsigned char>(LowerAsciiChar(B[I]));
        if (X != Y) return X < Y;
    }
    return A.size() < B.size();
}

// Sorts the entries, packs them into listing chunks, then stacks index levels on top until one
// chunk is left. Chunks are numbered in the order they are appended, listing chunks first. Three
// listing chunks get numbers 0 to 2, one index chunk becomes 3, and the result has Depth 2 and
// RootChunk 3. An empty list still gives one listing chunk.
TChmContainer::TDirectory TChmContainer::BuildDirectory(std::vector<TEntry> Entries) {
    std::stable_sort(Entries.begin(), Entries.end(),
                     [](const TEntry& A, const TEntry& B) { return NameLess(A.Name, B.Name); });
    TDirectory D;
    // Listing chunks.
    std::vector<TChunkFill> Listing(1);
    for (const TEntry& E : Entries) {
        std::string Bytes;
        AppendEncInt(Bytes, E.Name.size());
        Bytes += E.Name;
        AppendEncInt(Bytes, E.Section);
        AppendEncInt(Bytes, E.Offset);
        AppendEncInt(Bytes, E.Length);
        if (!Listing.back().Fits(kPmglHeaderSize, Bytes.size())) Listing.emplace_back();
        Listing.back().Add(E.Name, Bytes);
    }
    const auto NL = std::int32_t(Listing.size());
    for (std::int32_t I = 0; I < NL; ++I) {
        std::string Chunk = "PMGL";
        // The free space counted here includes the quick references and the entry count at the
        // tail.
        Put32(Chunk, std::uint32_t(kChunkSize - kPmglHeaderSize - Listing[std::size_t(I)].Entries.size()));
        Put32(Chunk, 0);
        Put32(Chunk, std::uint32_t(I - 1));                     // previous (-1 for the first)
        Put32(Chunk, std::uint32_t(I + 1 < NL ? I + 1 : -1));  // next (-1 for the last)
        Listing[std::size_t(I)].Close(Chunk, kPmglHeaderSize);
        D.Chunks += Chunk;
    }
    D.ListingChunks = std::uint32_t(NL);
    // Index levels, each naming the first entry of every chunk of the level below.
    std::vector<std::pair<std::string, std::int32_t>> Below;
    for (std::int32_t I = 0; I < NL; ++I) Below.emplace_back(Listing[std::size_t(I)].FirstName, I);
    std::int32_t Next = NL;
    // A single listing chunk needs no index, so the loop is skipped, Depth stays 1 and the root
    // stays -1.
    while (Below.size() > 1) {
        std::vector<TChunkFill> Level(1);
        std::vector<std::int32_t> Numbers;
        for (const auto& [Name, Chunk] : Below) {
            std::string Bytes;
            AppendEncInt(Bytes, Name.size());
            Bytes += Name;
            AppendEncInt(Bytes, std::uint64_t(Chunk));
            if (!Level.back().Fits(kPmgiHeaderSize, Bytes.size())) Level.emplace_back();
            Level.back().Add(Name, Bytes);
        }
        Below.clear();
        for (const TChunkFill& F : Level) {
            std::string Chunk = "PMGI";
            Put32(Chunk, std::uint32_t(kChunkSize - kPmgiHeaderSize - F.Entries.size()));
            F.Close(Chunk, kPmgiHeaderSize);
            D.Chunks += Chunk;
            // Next continues the numbering after the listing chunks and must advance in step with
            // D.Chunks, since the parent level stores these numbers as its pointers.
            Below.emplace_back(F.FirstName, Next++);
        }
        ++D.Depth;
    }
    // The top level has one chunk and it was appended last, hence Next - 1.
    D.RootChunk = D.Depth > 1 ? Next - 1 : -1;
    return D;
}

// ---- The container --------------------------------------------------------------------------------

TChmContainer::TChmContainer(std::string Root, std::string Path, std::uint32_t Lcid)
    : root_(std::move(Root)), path_(std::move(Path)), lcid_(Lcid) {}

// Finish and Abandon both set finished_, so only a container dropped midway is cleaned up here.
TChmContainer::~TChmContainer() {
    if (!finished_) Abandon();
}

bool TChmContainer::Open() {
    std::random_device Rd;
    const std::size_t Slash = path_.find_last_of("\\/");
    const std::string Folder = Slash == std::string::npos ? root_ : path_.substr(0, Slash + 1);
    // The scratch file goes in the folder of the result; the random number keeps containers being
    // built there at the same time from sharing a name.
    scratch_ = Folder + ".~tw" + std::to_string(Rd()) + ".chm.tmp";
    scratchFile_ = CreateFileBeneath(root_, scratch_, true);
    if (scratchFile_ == InvalidHandle) failed_ = true;
    return !failed_;
}

bool TChmContainer::Has(std::string_view Name) const { return names_.count(std::string(Name)) > 0; }

// The single place where the stream grows, so compressed_ is also the offset at which the next
// write lands. After one failure every later call is refused.
bool TChmContainer::WriteScratch(std::string_view Data) {
    if (failed_) return false;
    if (!WriteExact(scratchFile_, Data.data(), std::int64_t(Data.size()))) failed_ = true;
    compressed_ += Data.size();
    return !failed_;
}

// Data must be one or two whole frames. A full interval takes 16 header bytes and 65536 content
// bytes: the first one records offsets 0 and 32784, and the next interval starts at 65552.
bool TChmContainer::EmitInterval(std::string_view Data) {
    // A reset point at the interval's start; a second frame starts after the block header.
    resetTable_.push_back(compressed_);
    const auto Size = std::uint32_t(Data.size());
    // One translation-header bit (0: none), block type 3 (uncompressed) in 3 bits and the
    // block's length in 24 bits, most significant first in 16-bit little-endian words, padded
    // to the next word.
    const std::uint32_t Bits = (3u << 28) | (Size << 4);
    std::string Head;
    Put16(Head, std::uint16_t(Bits >> 16));
    Put16(Head, std::uint16_t(Bits & 0xFFFF));
    Put32(Head, 1);  // the repeated offsets R0, R1, R2
    Put32(Head, 1);
    Put32(Head, 1);
    if (!WriteScratch(Head)) return false;
    for (std::uint32_t Frame = kFrameSize; Frame < Size; Frame += kFrameSize)
        resetTable_.push_back(compressed_ + Frame);
    return WriteScratch(Data);
}

// Cuts content at interval borders regardless of file borders, so one interval may hold several
// small files. On return without failure pending_ is shorter than an interval.
bool TChmContainer::PutContent(std::string_view Data) {
    uncompressed_ += Data.size();
    while (!Data.empty() && !failed_) {
        const std::size_t Take = std::min<std::size_t>(kResetInterval - pending_.size(), Data.size());
        pending_.append(Data.substr(0, Take));
        Data.remove_prefix(Take);
        if (pending_.size() == kResetInterval) {
            EmitInterval(pending_);
            pending_.clear();
        }
    }
    return !failed_;
}

bool TChmContainer::AddBuffer(std::string_view Name, std::string_view Data, bool Section0) {
    if (failed_ || finished_ || !names_.insert(std::string(Name)).second) return false;
    if (Section0) {
        section0_.emplace_back(std::string(Name), std::string(Data));
        return true;
    }
    // The offset must be taken before PutContent advances uncompressed_.
    entries_.push_back({std::string(Name), 1, uncompressed_, Data.size()});
    return PutContent(Data);
}

bool TChmContainer::AddFile(std::string_view Name, std::string_view Source) {
    if (failed_ || finished_ || names_.count(std::string(Name))) return false;
    const FileHandle In = OpenFileRead(Source);
    if (In == InvalidHandle) return false;
    // The name is claimed only after the source has opened, so an unreadable file leaves no trace
    // and the name can be used again.
    names_.insert(std::string(Name));
    const std::uint64_t Start = uncompressed_;
    std::string Piece(kCopyPiece, '\0');
    std::int64_t Got = 0;
    bool Ok = true;
    while ((Ok = ReadSome(In, Piece.data(), std::int64_t(Piece.size()), Got)) && Got > 0)
        if (!PutContent(std::string_view(Piece.data(), std::size_t(Got)))) break;
    CloseFile(In);
    if (!Ok) failed_ = true;  // a file cut short would leave a false directory entry
    // The length is what was really read, not a size asked beforehand, so the entry stays right if
    // the file changes size meanwhile.
    entries_.push_back({std::string(Name), 1, Start, uncompressed_ - Start});
    return !failed_;
}

// Flushes the last interval, builds the describing files and the directory, then writes headers,
// chunks, section 0 and stream in that order. It works once; a second call returns false.
bool TChmContainer::Finish() {
    if (finished_) return false;
    finished_ = true;
    if (failed_ || scratchFile_ == InvalidHandle) {
        Abandon();
        return false;
    }
    // The last interval, padded to whole frames (at least one).
    const std::size_t Padded =
        std::max<std::size_t>(kFrameSize, (pending_.size() + kFrameSize - 1) / kFrameSize * kFrameSize);
    // 40000 pending bytes are padded to 65536, and a container without content gets one frame of
    // zeros. Content ending exactly on an interval border has nothing pending and adds nothing.
    if (!pending_.empty() || uncompressed_ == 0) {
        pending_.resize(Padded, '\0');
        EmitInterval(pending_);
        pending_.clear();
    }
    const std::uint64_t StreamLength = std::uint64_t(resetTable_.size()) * kFrameSize;

    // The files of section 0 that describe the compressed section.
    std::string NameList;
    // The 30 words are this length, the count of names, and for both names a length, 12 letters
    // and a terminator: 2 + 2 * 14. The order of the names matches the section numbers 0 and 1
    // used in the entries.
    Put16(NameList, 30);  // length in 16-bit words
    Put16(NameList, 2);
    for (std::string_view N : {std::string_view("Uncompressed"), std::string_view("MSCompressed")}) {
        Put16(NameList, std::uint16_t(N.size()));
        PutWide(NameList, N);
        Put16(NameList, 0);
    }
    std::string Control;
    // Counts the 32-bit values that follow, the signature included.
    Put32(Control, 6);
    Control += "LZXC";
    Put32(Control, 2);  // version: sizes in units of 32 KiB
    Put32(Control, kResetInterval / kFrameSize);
    Put32(Control, 2);  // window of 64 KiB
    Put32(Control, 1);  // windows per reset
    Put32(Control, 0);
    std::string Span;
    Put64(Span, StreamLength);
    std::string List;
    PutWide(List, kTransformGuid);
    std::string Reset;
    Put32(Reset, 2);
    Put32(Reset, std::uint32_t(resetTable_.size()));
    Put32(Reset, 8);
    // Size of the fields before the first offset: four of 4 bytes and three of 8 make 40.
    Put32(Reset, 0x28);
    Put64(Reset, StreamLength);
    Put64(Reset, compressed_);
    Put64(Reset, kFrameSize);
    for (std::uint64_t Offset : resetTable_) Put64(Reset, Offset);

    std::vector<std::pair<std::string, std::string>> Zero = section0_;
    Zero.emplace_back("::DataSpace/NameList", NameList);
    Zero.emplace_back("::DataSpace/Storage/MSCompressed/ControlData", Control);
    Zero.emplace_back("::DataSpace/Storage/MSCompressed/SpanInfo", Span);
    Zero.emplace_back("::DataSpace/Storage/MSCompressed/Transform/List", List);
    Zero.emplace_back("::DataSpace/Storage/MSCompressed/Transform/" + std::string(kTransformGuid) +
                          "/InstanceData/ResetTable",
                      Reset);
    std::vector<TEntry> All = entries_;
    std::string Section0;
    for (const auto& [Name, Bytes] : Zero) {
        All.push_back({Name, 0, Section0.size(), Bytes.size()});
        Section0 += Bytes;
    }
    // The whole stream is itself an entry of section 0, placed after its other bytes. The write
    // order below must therefore put the stream directly behind Section0.
    All.push_back({std::string(kContentName), 0, Section0.size(), compressed_});
    const TDirectory Dir = BuildDirectory(std::move(All));

    const std::uint64_t DirOffset = kItsfHeaderSize + kHeaderSection0Size;
    const std::uint64_t DirLength = kItspHeaderSize + Dir.Chunks.size();
    // With a single chunk this is 120 + 84 + 4096 = 4300. The fields appended to H must add up to
    // exactly the three header sizes, or every offset here is wrong.
    const std::uint64_t DataOffset = DirOffset + DirLength;
    const std::uint64_t FileSize = DataOffset + Section0.size() + compressed_;

    std::string H = "ITSF";
    Put32(H, 3);
    Put32(H, kItsfHeaderSize);
    Put32(H, 1);
    // The current time goes into the header, so two runs over the same input can differ in these
    // bytes.
    Put32(H, std::uint32_t(std::time(nullptr)));
    Put32(H, lcid_);
    PutGuid(H, 0x7C01FD10, 0x7BAA, 0x11D0, {0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC});
    PutGuid(H, 0x7C01FD11, 0x7BAA, 0x11D0, {0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC});
    Put64(H, kItsfHeaderSize);
    Put64(H, kHeaderSection0Size);
    Put64(H, DirOffset);
    Put64(H, DirLength);
    Put64(H, DataOffset);
    Put32(H, 0x01FE);  // header section 0
    Put32(H, 0);
    Put64(H, FileSize);
    Put32(H, 0);
    Put32(H, 0);
    H += "ITSP";  // the directory header
    Put32(H, 1);
    Put32(H, kItspHeaderSize);
    Put32(H, 0x0A);
    Put32(H, kChunkSize);
    Put32(H, 2);  // quick-reference density
    Put32(H, Dir.Depth);
    Put32(H, std::uint32_t(Dir.RootChunk));
    Put32(H, 0);  // first listing chunk
    Put32(H, Dir.ListingChunks - 1);
    Put32(H, 0xFFFFFFFF);
    Put32(H, std::uint32_t(Dir.Chunks.size() / kChunkSize));
    Put32(H, lcid_);
    PutGuid(H, 0x5D02926A, 0x212E, 0x11D0, {0x9D, 0xF9, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC});
    Put32(H, kItspHeaderSize);
    Put32(H, 0xFFFFFFFF);
    Put32(H, 0xFFFFFFFF);
    Put32(H, 0xFFFFFFFF);

    AtomicFileWriter Out;
    bool Ok = Out.Open(root_, path_) && Out.Write(H.data(), std::int64_t(H.size())) &&
              Out.Write(Dir.Chunks.data(), std::int64_t(Dir.Chunks.size())) &&
              Out.Write(Section0.data(), std::int64_t(Section0.size()));
    if (Ok) {
        // The handle stands at the end after the last write, so it is rewound before the copy.
        Ok = Seek64(scratchFile_, 0);
        std::string Piece(kCopyPiece, '\0');
        std::uint64_t Left = compressed_;
        while (Ok && Left > 0) {
            const auto Want = std::int64_t(std::min<std::uint64_t>(Left, Piece.size()));
            Ok = ReadExact(scratchFile_, Piece.data(), Want) && Out.Write(Piece.data(), Want);
            Left -= std::uint64_t(Want);
        }
    }
    if (Ok) Ok = Out.Commit();
    if (!Ok) {
        Out.Abandon();
        failed_ = true;
    }
    Abandon();  // the scratch file
    return Ok;
}

// Clearing the handle makes repeated calls harmless. The file is closed before it is deleted, and
// setting finished_ refuses later additions.
void TChmContainer::Abandon() {
    finished_ = true;
    if (scratchFile_ != InvalidHandle) {
        CloseFile(scratchFile_);
        scratchFile_ = InvalidHandle;
        DeleteFileBeneath(root_, scratch_);
    }
}

}  // namespace tw::chm
