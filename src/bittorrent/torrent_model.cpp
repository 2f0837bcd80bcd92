// The torrent model: metainfo, the recount of wanted pieces, the torrent's stream form and its
// snapshot, peer ids and client names.
#include <chrono>
#include <cstdio>
#include <random>

#include "bittorrent/torrent.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "net/http_client.h"

namespace tw::bt {

// Guards the torrent list and the torrent state that Snapshot and SaveTo copy. As a local static
// the lock is made at its first use, whatever the order of static objects.
CriticalSection& BitTorrentLock() {
    static CriticalSection Lock;
    return Lock;
}

CriticalSection& TakeOverLock() {
    static CriticalSection Lock;
    return Lock;
}

// Counts from an arbitrary start on a clock that does not follow changes of the system time, so
// only differences between two results mean anything.
double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// The generator has no lock of its own: call it with gRandomLock held, as RandomBelow does.
std::mt19937_64& Random() {
    static std::mt19937_64 Gen{std::random_device{}()};
    return Gen;
}

std::mutex gRandomLock;

std::uint64_t RandomBelow(std::uint64_t N) {
    std::lock_guard<std::mutex> L(gRandomLock);
    return N ? Random()() % N : 0;
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// A name part of a torrent's file is used only when it stays one plain component beneath the
// torrent's folder.
bool SafeNamePart(std::string_view Part) {
    if (Part.empty() || Part.size() > 255) return false;
    // A part made up of dots and blanks, such as "..", could name the parent or the folder itself,
    // so at least one other character is needed; "a..b" passes.
    bool OnlyDotsAndBlanks = true;
    for (char C : Part) {
        if (C == '\0' || C == '\\' || C == '/') return false;
        if (C != '.' && C != ' ') OnlyDotsAndBlanks = false;
    }
    return !OnlyDotsAndBlanks;
}

bool IsInt64Text(const std::string& S) {
    if (S.empty() || S.size() > 19) return false;
    for (char C : S)
        if (C < '0' || C > '9') return false;
    return true;
}

}  // namespace

// Reads digits in pairs, in either case, and gives an empty string at the first bad digit. A
// single digit left at the end is ignored: "4A7" gives the one byte 0x4A.
std::string HexToBytes(std::string_view Hex) {
    std::string Out;
    for (std::size_t I = 0; I + 1 < Hex.size(); I += 2) {
        const int A = HexDigit(Hex[I]), B = HexDigit(Hex[I + 1]);
        if (A < 0 || B < 0) return {};
        Out.push_back(char(A * 16 + B));
    }
    return Out;
}

// Both numbers are below 1000000000, which is 3B9ACA00 in hex, so each fills exactly eight digits.
// The first 12 of the 16 digits follow the 8-character prefix, which gives the 20 bytes a peer id
// must have.
std::string MakePeerId() {
    char Buf[32];
    std::snprintf(Buf, sizeof Buf, "%08llX%08llX",
                  static_cast<unsigned long long>(RandomBelow(1000000000)),
                  static_cast<unsigned long long>(RandomBelow(1000000000)));
    return std::string("-Zq2822-") + std::string(Buf, 12);
}

std::string ClientNameFromPeerId(const std::string& Id) {
    static const std::pair<const char*, const char*> kCodes[] = {
        {"-AG", "Ares build "}, {"-A~", "Ares build "}, {"-AR", "Arctic build "},
        {"-AT", "Artemis build "}, {"-AX", "BitPump build "}, {"-AZ", "Azureus build "},
        {"-BB", "BitBuddy build "}, {"-BC", "BitComet build "}, {"-BF", "BitFlu build "},
        {"-BG", "BTG build "}, {"-BR", "BitRocket build "}, {"-BS", "BTSlave build "},
        {"-BW", "BitWombat build "}, {"-BX", "BitTorrent X build "},
        {"-CD", "Enhanced CTorrent build "}, {"-CT", "CTorrent build "},
        {"-DE", "DelugeTorrent build "}, {"-DP", "Propagate Data Client build "},
        {"-EB", "EBit build "}, {"-ES", "Electric Sheep build "}, {"-FC", "FileCroc build "},
        {"-FT", "FoxTorrent build "}, {"-GS", "GSTorrent build "}, {"-HL", "Halite build "},
        {"-HN", "Hydranode build "}, {"-KG", "KGet build "}, {"-KT", "KTorrent build "},
        {"-LC", "LeechCraft build "}, {"-LH", "LH-ABC build "}, {"-LP", "Lphant build "},
        {"-LT", "libtorrent build "}, {"-lt", "libtorrent build "}, {"-LW", "LimeWire build "},
        {"-MO", "MonoTorrent build "}, {"-MP", "MooPolice build "}, {"-MR", "Miro build "},
        {"-MT", "MoonlightTorrent build "}, {"-NX", "NetTransport build "},
        {"-Zq", "Tarnwell build "}, {"-OT", "OmegaTorrent build "}, {"-PD", "Pando build "},
        {"-qB", "qBittorrent build "}, {"-QD", "QQDownload build "},
        {"-QT", "Qt 4 torrent example build "}, {"-RT", "Retriever build "},
        {"-S~", "Shareaza alpha/beta build "}, {"-SB", "~Swiftbit build "},
        {"-SS", "SwarmScope build "}, {"-ST", "SymTorrent build "}, {"-st", "sharktorrent build "},
        {"-SZ", "Shareaza build "}, {"-TN", "TorrentDotNET build "},
        {"-TR", "Transmission build "}, {"-TS", "Torrentstorm build "}, {"-TT", "TuoTu build "},
        {"-UL", "uLeecher! build "}, {"-UT", "uTorrent build "}, {"-VG", "Vagaa build "},
        {"-WT", "BitLet build "}, {"-WY", "FireTorrent build "}, {"-XL", "Xunlei build "},
        {"-XT", "XanTorrent build "}, {"-XX", "Xtorrent build "}, {"-ZT", "ZipTorrent build "},
    };
    auto Sub = [&](std::size_t From, std::size_t Count) {
        // substr throws when the start lies past the end, so a short id gives an empty part
        // instead.
        return From < Id.size() ? Id.substr(From, Count) : std::string();
    };
    if (Id.size() >= 3) {
        // The three-character prefix picks the name, the next four characters are shown as the
        // build and the rest follows: "-qB4250-abc" gives "qBittorrent build 4250 -abc". The
        // comparison minds case, hence separate entries for "-LT" and "-lt".
        for (const auto& [Code, Name] : kCodes) {
            if (Id.compare(0, 3, Code) == 0) return Name + Sub(3, 4) + " " + Sub(7, 20);
        }
    }
    if (Id.size() >= 2 && Id.compare(0, 2, "OP") == 0) {
        return "Opera build " + Sub(2, 4) + " " + Sub(6, 20);
    }
    // Any other id is shown as it stands, its unprintable bytes as dots.
    std::string Shown = Id;
    for (char& C : Shown)
        if (static_cast<unsigned char>(C) < 32 || static_cast<unsigned char>(C) > 126) C = '.';
    return Shown;
}

// ---- TPeers -----------------------------------------------------------------------------------

TPeers::TPeers() {
    // A new torrent starts with the settings' peer limit and a fresh id; LoadFrom replaces both
    // with the stored values where those are usable.
    DMaxPeers = ClientSettings().DefMaxPeers;
    PeerID = MakePeerId();
}

TPeers::~TPeers() {
    Stop(false);
    AnnounceClient_.reset();
}

// All checks work on local values, and the members are filled only after the last one. A refused
// file therefore leaves the torrent as it was, with the reason in Error when the caller passed
// one.
bool TPeers::LoadTorrentData(std::string_view Data, std::string* Error) {
    auto Refuse = [&](const char* Why) {
        if (Error) *Error = Why;
        return false;
    };
    const BencodeResult B = BencodeTokens(Data);
    const auto& T = B.Tokens;
    if (T.empty() || T[0].Kind != TokenKind::DictOpen) return Refuse("no metainfo dictionary");
    const std::size_t Info = FindKey(T, 0, "info");
    if (Info == std::string::npos || T[Info].Kind != TokenKind::DictOpen || B.InfoHash.empty())
        return Refuse("no info dictionary");

    std::int64_t PieceLen = 0;
    // Refusing zero here keeps the divisions by PieceLen below valid.
    if (!TokenInt64(T, FindKey(T, Info, "piece length"), PieceLen) || PieceLen <= 0 ||
        PieceLen > kMaxPieceSize)
        return Refuse("a missing or unusable piece length");
    // One 20-byte SHA-1 digest stands for each piece, so the string's length must be a multiple of
    // 20.
    const std::size_t PiecesAt = FindKey(T, Info, "pieces");
    if (PiecesAt == std::string::npos || T[PiecesAt].Kind != TokenKind::String ||
        T[PiecesAt].Text.empty() || T[PiecesAt].Text.size() % 20 != 0)
        return Refuse("no piece hashes, or a pieces string of the wrong size");

    auto TextOf = [&](std::size_t I) -> std::string {
        // An absent key gives npos, which fails the range test and so reads as an empty text.
        return I < T.size() && T[I].Kind == TokenKind::String ? T[I].Text : std::string();
    };
    std::string Name = TextOf(FindKey(T, Info, "name"));
    std::string FolderName;  // a torrent of several files keeps them in a folder of its name
    if (Name.empty()) Name = TextOf(FindKey(T, Info, "name.utf-8"));

    // The files and their places in the piece sequence.
    std::vector<std::unique_ptr<TFileInfo>> NewFiles;
    std::int64_t Total = 0;
    // Files lie end to end in the piece sequence. With pieces of 100 bytes, a file of 250 covers
    // pieces 0 to 2 and a following one of 100 covers 2 to 3, sharing piece 2. An empty file gets
    // an EPiece one below its SPiece, which is an empty range.
    auto AddFile = [&](std::string FileName, std::int64_t Length) {
        auto F = std::make_unique<TFileInfo>();
        F->Filename = std::move(FileName);
        F->Length = Length;
        F->Offset = Total;
        // The narrowing to 32 bits holds for an accepted torrent, since the check of the piece
        // count below refuses more than INT32_MAX / 2 pieces.
        F->SPiece = std::int32_t(Total / PieceLen);
        F->EPiece = Length > 0 ? std::int32_t((Total + Length - 1) / PieceLen) : F->SPiece - 1;
        Total += Length;
        NewFiles.push_back(std::move(F));
    };
    // A cap of 2^50 bytes keeps the sums of offsets and lengths well inside 64 bits.
    constexpr std::int64_t kMaxTotal = std::int64_t(1) << 50;
    const std::size_t FilesAt = FindKey(T, Info, "files");
    if (FilesAt == std::string::npos) {
        std::int64_t Length = -1;
        if (!TokenInt64(T, FindKey(T, Info, "length"), Length) || Length < 0 || Length > kMaxTotal)
            return Refuse("a file length that is not a number");
        if (Name.empty()) Name = "file.dat";
        if (!SafeNamePart(Name)) return Refuse("an unsafe file name");
        AddFile(Name, Length);
    } else {
        if (T[FilesAt].Kind != TokenKind::ListOpen) return Refuse("a file list that is no list");
        if (!SafeNamePart(Name)) return Refuse("an unsafe folder name");
        std::size_t I = FilesAt + 1;
        while (I < T.size() && T[I].Kind == TokenKind::DictOpen) {
            if (NewFiles.size() >= std::size_t(kMaxFiles)) return Refuse("too many files");
            std::int64_t Length = -1;
            // The total is tested by subtraction before the file is added, so that Total cannot
            // pass the cap.
            if (!TokenInt64(T, FindKey(T, I, "length"), Length) || Length < 0 ||
                Length > kMaxTotal || Total > kMaxTotal - Length)
                return Refuse("a file length that is not a number");
            std::size_t PathAt = FindKey(T, I, "path");
            if (PathAt == std::string::npos) PathAt = FindKey(T, I, "path.utf-8");
            if (PathAt == std::string::npos || T[PathAt].Kind != TokenKind::ListOpen)
                return Refuse("a file without a path");
            std::string FileName;
            std::size_t P = PathAt + 1;
            for (; P < T.size() && T[P].Kind != TokenKind::ListClose; ++P) {
                if (T[P].Kind != TokenKind::String || !SafeNamePart(T[P].Text))
                    return Refuse("an unsafe file name");
                // Each part was checked on its own, so the separators in the joined name are only
                // those added here: the parts "a" and "b.txt" become "a\b.txt".
                if (!FileName.empty()) FileName += '\\';
                FileName += T[P].Text;
            }
            if (FileName.empty()) return Refuse("a file without a path");
            AddFile(std::move(FileName), Length);
            I = SkipValue(T, I);
        }
        if (NewFiles.empty()) return Refuse("an empty file list");
        FolderName = Name;
    }
    const std::string& Pieces = T[PiecesAt].Text;
    const std::int64_t Count = std::int64_t(Pieces.size() / 20);
    // The count is rounded up: 250 bytes in pieces of 100 need 3 hashes, the last for 50 bytes. A
    // torrent of empty files has a total of 0 and is refused.
    if (Total <= 0 || (Total + PieceLen - 1) / PieceLen != Count || Count > INT32_MAX / 2)
        return Refuse("a piece count that does not match the files");

    // Accepted: the torrent takes it all.
    PieceHashes.clear();
    for (std::int64_t N = 0; N < Count; ++N) PieceHashes.push_back(Pieces.substr(N * 20, 20));
    PieceSize = std::int32_t(PieceLen);
    PieceCount = std::int32_t(Count);
    PieceLeft = PieceCount;
    BitField.assign(std::size_t((Count + 7) / 8), 0);
    InfoHash = B.InfoHash;
    Tracker = TextOf(FindKey(T, 0, "announce"));
    Trackers.clear();
    const std::size_t List = FindKey(T, 0, "announce-list");
    if (List != std::string::npos && T[List].Kind == TokenKind::ListOpen) {
        const std::size_t End = SkipValue(T, List);
        // The list holds groups of addresses. The walk covers the tokens of every group and looks
        // at the strings alone, so the groups become one flat list in the same order.
        for (std::size_t I = List; I < End; ++I) {
            if (T[I].Kind != TokenKind::String) continue;
            const std::string L = LowerAscii(T[I].Text);
            if ((L.rfind("http://", 0) == 0 || L.rfind("https://", 0) == 0) &&
                L.find(".local/") == std::string::npos)
                Trackers.push_back(T[I].Text);
        }
    }
    if (Tracker.empty() && !Trackers.empty()) Tracker = Trackers.front();
    TotalSize = Total;
    TotalRead = 0;
    Files = std::move(NewFiles);
    // Stays empty for a torrent of one file, whose name is in Files instead.
    this->Name = FolderName;
    // Needs Files, BitField and PieceCount in place, and replaces the PieceLeft set above by the
    // count for the enabled files.
    UpdateSelection();
    return true;
}

bool TPeers::LoadTorrentFile(const std::string& FileName, std::string* Error) {
    const std::int64_t Size = FileSizeByName(FileName);
    if (Size < 1 || Size > kMaxTorrentFileSize) {
        if (Error) *Error = Size < 1 ? "the file cannot be read" : "the file is too large";
        return false;
    }
    const std::string Data = LoadFileToStr(FileName);
    // A different length means that the read failed or the file changed after its size was taken.
    if (std::int64_t(Data.size()) != Size) {
        if (Error) *Error = "the file cannot be read";
        return false;
    }
    if (!LoadTorrentData(Data, Error)) return false;
    TorrentFile = FileName;
    return true;
}

void TPeers::UpdateSelection() {
    if (Files.empty()) return;
    SelectedSize = 0;
    SelectedPieces = SelectedDone = PieceLeft = 0;
    std::int32_t Last = -1;
    for (const auto& F : Files) {
        if (!F->Enabled) continue;
        SelectedSize += F->Length;
        // Last is the highest piece counted so far, which keeps a piece shared by two files from
        // counting twice: with files on pieces 0 to 2 and 2 to 3 the second starts at 3, for 4
        // pieces in all. This relies on Files being in offset order.
        const std::int32_t From = std::max(F->SPiece, Last + 1);
        const std::int32_t To = std::min(F->EPiece, PieceCount - 1);
        for (std::int32_t N = From; N <= To; ++N) {
            ++SelectedPieces;
            if (HasPiece(N)) ++SelectedDone;
            else ++PieceLeft;
        }
        // An empty file has no piece and must not move Last back.
        if (From <= To) Last = To;
    }
}

bool TPeers::HasPiece(std::int32_t N) const {
    // The highest bit of a byte is its first piece, as in the wire protocol: piece 10 is in byte 1
    // under the mask 0x20. A number out of range gives false.
    return N >= 0 && std::size_t(N / 8) < BitField.size() && (BitField[N / 8] & (0x80 >> (N % 8)));
}

bool TPeers::IsPieceWanted(std::int32_t N) const {
    for (const auto& F : Files) {
        if (F->Enabled && F->SPiece <= N && N <= F->EPiece) return true;
        // Files are in offset order, so once one ends after piece N the later ones start after it
        // too. A file that ends exactly in N does not end the search, since the next may share
        // that piece.
        if (F->EPiece > N) break;
    }
    return false;
}

std::int64_t TPeers::PieceLengthOf(std::int32_t N) const {
    if (N < 0 || N >= PieceCount) return 0;
    // The last piece holds what is left: 250 bytes in 3 pieces of 100 give 50. The cast makes the
    // product 64 bits wide, as it can pass the 32-bit range.
    if (N == PieceCount - 1) return TotalSize - std::int64_t(PieceCount - 1) * PieceSize;
    return PieceSize;
}

// ---- Stream form ------------------------------------------------------------------------------

void TFileInfo::LoadFrom(TAnStream& S) {
    // The names must match those in SaveTo. TPeers::LoadFrom then checks the name, length and
    // offset and recomputes SPiece and EPiece.
    Filename = S.ReadString("Filename");
    Length = S.ReadInt64Def("Length", 0);
    Enabled = S.ReadBool("Enabled");
    Offset = S.ReadInt64Def("Offset", 0);
    Written = S.ReadBool("Written");
    SPiece = S.ReadInteger("SPiece");
    EPiece = S.ReadInteger("EPiece");
    Loaded = S.ReadInt64Def("Loaded", 0);
}

void TFileInfo::SaveTo(TAnStream& S) {
    S.WriteString("Filename", Filename);
    S.WriteInt64("Length", Length);
    S.WriteBool("Enabled", Enabled);
    S.WriteInt64("Offset", Offset);
    S.WriteBool("Written", Written);
    S.WriteInteger("SPiece", SPiece);
    S.WriteInteger("EPiece", EPiece);
    S.WriteInt64("Loaded", Loaded);
}

namespace {

std::string LinesText(const std::vector<std::string>& Lines) {
    std::string Out;
    for (const auto& L : Lines) Out += L + "\r\n";
    return Out;
}

// Breaks at either character and drops empty lines, so a CR LF pair counts as one break; a last
// line without a break is kept.
std::vector<std::string> TextLines(const std::string& Text) {
    std::vector<std::string> Out;
    std::size_t P = 0;
    while (P < Text.size()) {
        std::size_t E = Text.find_first_of("\r\n", P);
        if (E == std::string::npos) E = Text.size();
        if (E > P) Out.push_back(Text.substr(P, E - P));
        P = E + 1;
    }
    return Out;
}

}  // namespace

void TPeers::SaveTo(TAnStream& S) {
    std::string Hex;
    std::string PartText;
    std::vector<std::string> DiscardedCopy;
    {
        // The containers are copied into local values under the lock, and the writing follows
        // after its release.
        CriticalSectionGuard G(BitTorrentLock());
        Hex = DigestToHex(std::string_view(reinterpret_cast<const char*>(BitField.data()),
                                           BitField.size()),
                          true);
        for (const auto& [N, Bytes] : PartList)
            PartText += std::to_string(N) + "=" + std::to_string(Bytes) + "\r\n";
        DiscardedCopy = Discarded;
    }
    S.WriteString("BitField", Hex);
    S.WriteInteger("PieceSize", PieceSize);
    S.WriteInteger("PieceCount", PieceCount);
    S.WriteInteger("PieceLeft", PieceLeft);
    S.WriteInt64("TotalRead", TotalRead);
    S.WriteInt64("TotalSize", TotalSize);
    S.WriteInt64("TotalUpl", TotalUpl);
    S.WriteString("PeerID", PeerID);
    S.WriteString("InfoHash", InfoHash);
    S.WriteString("Tracker", Tracker);
    S.WriteString("Directory", Directory);
    S.WriteInteger("DMaxPeers", DMaxPeers);
    S.WriteInteger("TopItem", TopItem);
    S.WriteString("ProjectName", ProjectName);
    // Both texts hold line breaks, which would split a value in the line-based stream; Base64
    // packs them.
    S.WriteString("PartList", Base64Encode(PartText));
    S.WriteString("Discarded", Base64Encode(LinesText(DiscardedCopy)));
    S.WriteString("BannedPeers", BannedPeers);
    S.WriteInteger("HashCount", std::int32_t(PieceHashes.size()));
    for (std::size_t I = 0; I < PieceHashes.size(); ++I)
        S.WriteString("Hash." + std::to_string(I), DigestToHex(PieceHashes[I], true));
    S.WriteInteger("FilesCount", std::int32_t(Files.size()));
    for (auto& F : Files) S.WriteObject(*F);
}

// Reading a stored torrent: every value is checked the way metainfo is, since a list file may
// be imported from anywhere. A torrent that fails a check is left without pieces and dropped.
void TPeers::LoadFrom(TAnStream& S) {
    // LoadTorrentList drops a torrent whose PieceCount is 0, so the real count is set only after
    // the last check. PieceLeft is saved but not read, as UpdateSelection works it out at the end.
    PieceCount = 0;
    const std::string Hex = S.ReadString("BitField");
    const std::int32_t Size = S.ReadInteger("PieceSize");
    const std::int32_t Count = S.ReadInteger("PieceCount");
    TotalRead = S.ReadInt64Def("TotalRead", 0);
    TotalSize = S.ReadInt64Def("TotalSize", 0);
    TotalUpl = S.ReadInt64Def("TotalUpl", 0);
    PeerID = S.ReadString("PeerID");
    if (PeerID.size() != 20) PeerID = MakePeerId();
    InfoHash = S.ReadString("InfoHash");
    Tracker = S.ReadString("Tracker");
    Directory = S.ReadString("Directory");
    // Takes out blanks in front of a separator, one on each pass: "D:\My  \x" becomes "D:\My\x".
    for (std::size_t P; (P = Directory.find(" \\")) != std::string::npos;) Directory.erase(P, 1);
    while (!Directory.empty() && (Directory.back() == ' ' || Directory.front() == ' ')) {
        if (Directory.back() == ' ') Directory.pop_back();
        else Directory.erase(0, 1);
    }
    DMaxPeers = S.ReadInteger("DMaxPeers");
    if (DMaxPeers < 1 || DMaxPeers > 500) DMaxPeers = ClientSettings().DefMaxPeers;
    TopItem = S.ReadInteger("TopItem");
    ProjectName = S.ReadString("ProjectName");
    PartList.clear();
    for (const auto& L : TextLines(Base64DecodeLoose(S.ReadString("PartList")))) {
        const std::size_t Eq = L.find('=');
        if (Eq == std::string::npos || !IsInt64Text(L.substr(0, Eq)) ||
            !IsInt64Text(L.substr(Eq + 1)))
            continue;
        const long long N = std::stoll(L.substr(0, Eq));
        // The number is compared as a 64-bit value before it is narrowed to the key type. Whether
        // the piece exists is tested at the end, when Count has been accepted.
        if (N <= INT32_MAX) PartList[std::int32_t(N)] = std::stoll(L.substr(Eq + 1));
    }
    Discarded = TextLines(Base64DecodeLoose(S.ReadString("Discarded")));
    if (Discarded.size() > kMaxDiscardedLines) Discarded.resize(kMaxDiscardedLines);
    BannedPeers = S.ReadString("BannedPeers");
    const std::int32_t HashCount = S.ReadInteger("HashCount");
    PieceHashes.clear();
    // Size > 0 stands first, so the division at the end is never reached with 0. The info hash is
    // 40 hex digits for 20 bytes.
    bool Good = Size > 0 && Size <= kMaxPieceSize && Count > 0 && HashCount == Count &&
                InfoHash.size() == 40 && !HexToBytes(InfoHash).empty() && TotalSize > 0 &&
                (TotalSize + Size - 1) / Size == Count;
    for (std::int32_t I = 0; Good && I < HashCount; ++I) {
        const std::string H = HexToBytes(S.ReadString("Hash." + std::to_string(I)));
        if (H.size() != 20) Good = false;
        PieceHashes.push_back(H);
    }
    const std::string Bits = HexToBytes(Hex);
    const std::int32_t FileCount = S.ReadInteger("FilesCount");
    Files.clear();
    std::int64_t Expect = 0;
    // FileCount comes from the stream, so kMaxFiles and the end of the input bound the loop too.
    for (std::int32_t I = 0; I < FileCount && I < kMaxFiles && !S.AtEnd; ++I) {
        auto F = std::make_unique<TFileInfo>();
        S.ReadObjectInto(*F);
        // Names and places come from the file: each is checked, and the pieces recomputed.
        bool NameOk = !F->Filename.empty();
        std::size_t P = 0;
        // P may equal the length, so that the empty part after a closing separator is tested as
        // well: "a\" is refused for it.
        while (NameOk && P <= F->Filename.size()) {
            std::size_t E = F->Filename.find('\\', P);
            if (E == std::string::npos) E = F->Filename.size();
            NameOk = SafeNamePart(std::string_view(F->Filename).substr(P, E - P));
            P = E + 1;
        }
        // Each file must begin where the one before it ended; UpdateSelection and IsPieceWanted
        // rely on that order.
        if (!NameOk || F->Length < 0 || F->Offset != Expect) Good = false;
        if (!Good) break;
        if (Size > 0) {
            F->SPiece = std::int32_t(F->Offset / Size);
            F->EPiece = F->Length > 0 ? std::int32_t((F->Offset + F->Length - 1) / Size)
                                      : F->SPiece - 1;
        }
        Expect += F->Length;
        Files.push_back(std::move(F));
    }
    // The files must also add up to the whole torrent. The return leaves PieceCount at 0.
    if (!Good || Files.empty() || Expect != TotalSize) {
        Files.clear();
        PieceHashes.clear();
        return;
    }
    PieceSize = Size;
    PieceCount = Count;
    BitField.assign(std::size_t((Count + 7) / 8), 0);
    // A bit field of the wrong length is not used, and the torrent then starts with no piece
    // marked. With 10 pieces the mask below is 0xC0, which keeps the top two bits of the last
    // byte.
    if (Bits.size() == BitField.size()) {
        for (std::size_t I = 0; I < Bits.size(); ++I) BitField[I] = std::uint8_t(Bits[I]);
        // Bits past the last piece are not pieces.
        if (Count % 8) BitField.back() &= std::uint8_t(0xFF << (8 - Count % 8));
    }
    // A kept entry has more than 0 bytes and fewer than its whole piece. PieceLengthOf needs
    // PieceSize, PieceCount and TotalSize, so this comes after they are set.
    for (auto It = PartList.begin(); It != PartList.end();) {
        if (It->first < 0 || It->first >= Count || It->second <= 0 ||
            It->second >= PieceLengthOf(It->first))
            It = PartList.erase(It);
        else
            ++It;
    }
    RecountLoaded();
    UpdateSelection();
}

// ---- Snapshot ---------------------------------------------------------------------------------

TorrentSnapshot TPeers::Snapshot() {
    // The whole copy is made under one hold of the lock, so its values belong together and the
    // caller can read it without the lock.
    CriticalSectionGuard G(BitTorrentLock());
    TorrentSnapshot S;
    S.InfoHash = InfoHash;
    S.Tracker = Tracker;
    S.Directory = Directory;
    S.ProjectName = ProjectName;
    S.FailureReason = FailureReason;
    S.PieceSize = PieceSize;
    S.PieceCount = PieceCount;
    S.PieceLeft = PieceLeft;
    S.DMaxPeers = DMaxPeers;
    S.TotalSize = TotalSize;
    S.TotalRead = TotalRead;
    S.TotalUpl = TotalUpl;
    S.SelectedSize = SelectedSize;
    S.BitField = BitField;
    for (const auto& F : Files) {
        // The braces fill the fields by position, so this order must follow the declaration of the
        // snapshot's file entry; the same holds for the peers below.
        S.Files.push_back({F->Filename, F->Length, F->Offset, F->Loaded, F->Enabled, F->SPiece,
                           F->EPiece});
        S.PendingWriteCount += std::int64_t(F->PendingWrites.size());
    }
    S.PendingWriteBytes = PendingBytes;
    for (const auto& P : Peers) {
        S.Peers.push_back({P->Host, P->Port, P->Active, P->Status, P->Piece, P->Speed(),
                           P->BitField, ClientNameFromPeerId(P->RemoteId)});
    }
    S.DiscardedCount = std::int32_t(Discarded.size());
    S.Running = ClientWindow != kNoWindow;
    return S;
}

}  // namespace tw::bt
