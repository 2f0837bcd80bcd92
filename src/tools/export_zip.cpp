// The export's ZIP writer over zlib.
#include "tools/export_zip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "foundation/file_util.h"

namespace tw {

namespace {

// Writes a ZIP archive front to back: each added file becomes a local header followed by its data,
// and Close appends the central directory built from the entries kept in memory. Small files are
// packed in memory, so their header is right the first time; larger ones are streamed, and their
// header is overwritten once the sizes are known. Both paths share one deflate stream and the
// scratch buffers, so entries are added strictly one after another. The written_ count is the
// logical archive position, buffered bytes included, and all offsets come from it. Once an entry
// fails part way, ok_ stays false and neither AddFile nor Close will succeed again.
constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50,
                        kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
constexpr std::uint16_t kStored = 0, kDeflated = 8;
constexpr std::uint16_t kNeedsPlain = 20, kNeedsZip64 = 45;
// The high byte names the host system; readers use it to interpret the Unix mode that Close puts
// in the external attributes.
constexpr std::uint16_t kMadeByUnix = 3 << 8;
// Both maxima double as the ZIP marker for "look in the ZIP64 record", so a value equal to the
// maximum already needs ZIP64. That is why the tests use >= and not >.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
// A streamed entry gets ZIP64 sizes in its local header from this size on (deflate may grow
// data slightly, the file may grow while it is read).
constexpr std::int64_t kZip64StreamFrom = 0xF0000000;
constexpr std::size_t kOutBuffer = 1 << 20;
constexpr std::size_t kStreamChunk = 1 << 20;

// The Put16, Put32 and Put64 helpers append the low byte first, whatever the byte order of the
// machine, as ZIP requires.
void Put16(std::vector<unsigned char>& B, std::uint16_t V) {
    B.push_back(static_cast<unsigned char>(V));
    B.push_back(static_cast<unsigned char>(V >> 8));
}
void Put32(std::vector<unsigned char>& B, std::uint32_t V) {
    for (int I = 0; I < 4; ++I) B.push_back(static_cast<unsigned char>(V >> (8 * I)));
}
void Put64(std::vector<unsigned char>& B, std::uint64_t V) {
    for (int I = 0; I < 8; ++I) B.push_back(static_cast<unsigned char>(V >> (8 * I)));
}
std::uint32_t Clamp32(std::uint64_t V) { return V >= kMax32 ? kMax32 : std::uint32_t(V); }

// MS-DOS date (high half) and time (low half) in local time; before 1980 counts as 1980-01-01.
std::uint32_t DosTime(std::time_t T) {
    std::tm L{};
    if (!localtime_r(&T, &L) || L.tm_year < 80) return (1u << 5 | 1u) << 16;
    // The year has seven bits, hence the cap at 127 (2107). For 2024-03-05 this gives 44 << 9 | 3
    // << 5 | 5 = 22629.
    const std::uint32_t Date = std::uint32_t(std::min(L.tm_year - 80, 127)) << 9 |
                               std::uint32_t(L.tm_mon + 1) << 5 | std::uint32_t(L.tm_mday);
    // Seconds are kept in steps of two to fit five bits: 13:45:30 gives 13 << 11 | 45 << 5 | 15 =
    // 28079.
    const std::uint32_t Time = std::uint32_t(L.tm_hour) << 11 | std::uint32_t(L.tm_min) << 5 |
                               std::uint32_t(L.tm_sec / 2);
    return Date << 16 | Time;
}

// Decides the UTF-8 flag in both headers of an entry. Names are written byte for byte, so the flag
// is only right if callers pass UTF-8.
bool NonAscii(std::string_view S) {
    return std::any_of(S.begin(), S.end(), [](char C) { return static_cast<unsigned char>(C) >= 0x80; });
}

}  // namespace

// One raw deflate stream for the whole archive, reset for each entry.
struct TExportZip::TDeflater {
    z_stream Z{};
    bool Ready = false;
    // Negative window bits select raw deflate without the zlib header and checksum, since ZIP
    // stores its own CRC.
    TDeflater() { Ready = deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~TDeflater() {
        if (Ready) deflateEnd(&Z);
    }
};

TExportZip::TExportZip(std::string_view Root, std::string_view Path) : deflater_(std::make_unique<TDeflater>()) {
    ok_ = deflater_->Ready && file_.Open(Root, Path);
    out_.reserve(kOutBuffer);
}

TExportZip::~TExportZip() = default;  // an archive not closed is abandoned with its writer

bool TExportZip::FlushOut() {
    if (!out_.empty() && !file_.Write(out_.data(), std::int64_t(out_.size()))) ok_ = false;
    out_.clear();
    return ok_;
}

// Appends through the buffer. Callers may ignore the result, because a failure stays in ok_ and is
// seen at the next check.
bool TExportZip::Put(const void* Data, std::size_t Count) {
    written_ += Count;
    // Older bytes must go out first to keep the order. With 900,000 bytes buffered, adding 200,000
    // passes the 1,048,576 limit, so the buffer is flushed and the new bytes start it afresh.
    if (out_.size() + Count > kOutBuffer) {
        if (!FlushOut()) return false;
        if (Count >= kOutBuffer) {
            if (!file_.Write(Data, std::int64_t(Count))) ok_ = false;
            return ok_;
        }
    }
    const auto* P = static_cast<const unsigned char*>(Data);
    out_.insert(out_.end(), P, P + Count);
    return ok_;
}

// The length depends only on the name and on Zip64. AddStreamed relies on this when it writes the
// header a second time over the first.
void TExportZip::PutLocalHeader(const TEntry& E, bool Zip64) {
    std::vector<unsigned char> H;
    H.reserve(30 + E.Name.size() + 20);
    Put32(H, kLocalSig);
    Put16(H, Zip64 ? kNeedsZip64 : kNeedsPlain);
    Put16(H, NonAscii(E.Name) ? kFlagUtf8 : 0);
    Put16(H, E.Method);
    Put16(H, std::uint16_t(E.DosTime));
    Put16(H, std::uint16_t(E.DosTime >> 16));
    Put32(H, E.Crc);
    // Without Zip64 the sizes are cut to 32 bits, so the caller must make sure they fit.
    Put32(H, Zip64 ? kMax32 : std::uint32_t(E.Packed));
    Put32(H, Zip64 ? kMax32 : std::uint32_t(E.Size));
    Put16(H, std::uint16_t(E.Name.size()));
    Put16(H, Zip64 ? 20 : 0);
    H.insert(H.end(), E.Name.begin(), E.Name.end());
    // The extra field has a 4-byte head and two 8-byte sizes, the 20 bytes announced above. The
    // original size comes before the packed one.
    if (Zip64) {
        Put16(H, kZip64ExtraId);
        Put16(H, 16);
        Put64(H, E.Size);
        Put64(H, E.Packed);
    }
    Put(H.data(), H.size());
}

bool TExportZip::AddFile(std::string_view Name, std::string_view Path) {
    // These refusals, like the failed opens below, come before anything is written. The archive
    // stays usable, and for a repeated name the first entry stands. The name length must fit a
    // 16-bit field.
    if (!ok_ || Name.empty() || Name.size() > kMax16 || names_.count(std::string(Name))) return false;
    const FileHandle In = OpenFileRead(Path);
    if (In == InvalidHandle) return false;
    struct stat St {};
    if (fstat(In, &St) != 0 || !S_ISREG(St.st_mode)) {
        CloseFile(In);
        return false;
    }
    TEntry E;
    E.Name = std::string(Name);
    E.DosTime = DosTime(St.st_mtime);
    E.Mode = std::uint32_t(St.st_mode & 07777) | S_IFREG;
    // Must be taken before the header is put: the central directory and the header rewrite both
    // use this offset.
    E.Offset = written_;
    const bool Added = St.st_size <= kWholeEntryLimit ? AddWhole(E, In, St.st_size) : AddStreamed(E, In, St.st_size);
    CloseFile(In);
    if (!Added) {
        ok_ = false;  // an entry may be partly written: the archive cannot be completed
        return false;
    }
    names_.insert(E.Name);
    entries_.push_back(std::move(E));
    return true;
}

// Reads and packs the whole file before writing any of it, so that size, CRC and method are final
// when the header goes out.
bool TExportZip::AddWhole(TEntry& E, FileHandle In, std::int64_t Size) {
    // The file may have grown since its size was taken: read one byte more to notice.
    in_.resize(std::size_t(Size) + 1);
    std::int64_t Have = 0, Got = 0;
    while (Have < std::int64_t(in_.size())) {
        if (!ReadSome(In, in_.data() + Have, std::int64_t(in_.size()) - Have, Got)) return false;
        if (Got == 0) break;
        Have += Got;
        // A full buffer means the file grew, so there must be room to go on reading until end of
        // file. For a 100-byte file the buffer is 101 bytes; if all are filled, it becomes 203.
        if (Have == std::int64_t(in_.size())) in_.resize(in_.size() * 2 + 1);
        if (Have > kWholeEntryLimit) return false;  // a file still growing is not cut silently
    }
    const auto* Data = in_.data();
    E.Size = std::uint64_t(Have);
    E.Crc = std::uint32_t(crc32(0, Data, uInt(Have)));
    z_stream& Z = deflater_->Z;
    bool Deflated = false;
    if (Have > 0) {
        // With at least deflateBound bytes of output, a single Z_FINISH call can complete the
        // stream, so anything but Z_STREAM_END is an error.
        packed_.resize(deflateBound(&Z, uLong(Have)));
        if (deflateReset(&Z) != Z_OK) return false;
        Z.next_in = const_cast<Bytef*>(Data);
        Z.avail_in = uInt(Have);
        Z.next_out = packed_.data();
        Z.avail_out = uInt(packed_.size());
        if (deflate(&Z, Z_FINISH) != Z_STREAM_END) return false;
        // Data that does not shrink is stored as it is; an empty file skips deflate and is stored
        // too.
        Deflated = Z.total_out < std::uint64_t(Have);
        E.Packed = Z.total_out;
    }
    if (!Deflated) E.Packed = E.Size;
    E.Method = Deflated ? kDeflated : kStored;
    PutLocalHeader(E, false);
    if (Deflated) Put(packed_.data(), std::size_t(E.Packed));
    else Put(Data, std::size_t(E.Size));
    return ok_;
}

// Packs in chunks straight to the file, behind a provisional header. Size only decides whether
// that header has ZIP64 fields; the final sizes are counted while reading.
bool TExportZip::AddStreamed(TEntry& E, FileHandle In, std::int64_t Size) {
    const bool Zip64 = Size >= kZip64StreamFrom;
    E.Method = kDeflated;
    PutLocalHeader(E, Zip64);
    // The data below bypasses out_, so the header must reach the file first. This also leaves out_
    // empty for the rewrite at the end.
    if (!FlushOut()) return false;
    const FileHandle Out = file_.Handle();
    const std::uint64_t DataStart = written_;
    z_stream& Z = deflater_->Z;
    if (deflateReset(&Z) != Z_OK) return false;
    in_.resize(kStreamChunk);
    packed_.resize(kStreamChunk);
    std::uint32_t Crc = 0;
    std::uint64_t Total = 0;
    for (bool End = false; !End;) {
        std::int64_t Got = 0;
        if (!ReadSome(In, in_.data(), std::int64_t(in_.size()), Got)) return false;
        // An empty read marks the end of the file; that last round has no input and only makes
        // deflate finish.
        End = Got == 0;
        Crc = std::uint32_t(crc32(Crc, in_.data(), uInt(Got)));
        Total += std::uint64_t(Got);
        Z.next_in = in_.data();
        Z.avail_in = uInt(Got);
        int Rc = Z_OK;
        do {
            Z.next_out = packed_.data();
            Z.avail_out = uInt(packed_.size());
            Rc = deflate(&Z, End ? Z_FINISH : Z_NO_FLUSH);
            if (Rc == Z_STREAM_ERROR) return false;
            const std::size_t Made = packed_.size() - Z.avail_out;
            if (Made > 0 && !file_.Write(packed_.data(), std::int64_t(Made))) return false;
            written_ += Made;
        } while (Z.avail_out == 0 || (End && Rc != Z_STREAM_END));
    }
    E.Crc = Crc;
    E.Size = Total;
    E.Packed = written_ - DataStart;
    // The second pass recomputes CRC and size, because the file may have changed since the first.
    if (E.Packed >= E.Size) {
        // Deflating did not help: the entry is written again, stored.
        if (!Seek64(In, 0) || !Seek64(Out, std::int64_t(DataStart))) return false;
        Crc = 0;
        Total = 0;
        for (std::int64_t Got = 0;;) {
            if (!ReadSome(In, in_.data(), std::int64_t(in_.size()), Got)) return false;
            if (Got == 0) break;
            Crc = std::uint32_t(crc32(Crc, in_.data(), uInt(Got)));
            Total += std::uint64_t(Got);
            if (!file_.Write(in_.data(), Got)) return false;
        }
        written_ = DataStart + Total;
        // Stored data can be shorter than the deflated data it replaces. If 1,000,300 packed bytes
        // give way to 1,000,000 stored ones, the last 300 must be cut off.
        if (ftruncate(Out, off_t(written_)) != 0) return false;
        E.Crc = Crc;
        E.Size = E.Packed = Total;
        E.Method = kStored;
    }
    // The header has no ZIP64 fields and cannot gain any now without shifting the data, so a file
    // that grew this far fails.
    if (!Zip64 && (E.Size >= kMax32 || E.Packed >= kMax32)) return false;
    // The header again, now with its sizes, over the one written first (same length).
    const std::uint64_t End = written_;
    out_.clear();
    PutLocalHeader(E, Zip64);
    // PutLocalHeader counted the header a second time; the true end of the archive is restored.
    written_ = End;
    // pwrite leaves the file position at the end of the data, where the next entry continues.
    const bool Patched = pwrite(Out, out_.data(), out_.size(), off_t(E.Offset)) == ssize_t(out_.size());
    out_.clear();
    return Patched;
}

// Writes the directory and the end records, then commits the file. It works once: ok_ is cleared
// afterwards, so later calls to AddFile or Close return false.
bool TExportZip::Close() {
    if (!ok_) return false;
    const std::uint64_t CdStart = written_;
    std::vector<unsigned char> C;
    for (const TEntry& E : entries_) {
        C.clear();
        std::vector<unsigned char> X;
        // Only the values that do not fit go into the extra field, in this fixed order. Readers
        // match them to the 32-bit fields holding the marker, so these tests must agree with
        // Clamp32.
        if (E.Size >= kMax32) Put64(X, E.Size);
        if (E.Packed >= kMax32) Put64(X, E.Packed);
        if (E.Offset >= kMax32) Put64(X, E.Offset);
        Put32(C, kCentralSig);
        Put16(C, kMadeByUnix | (X.empty() ? kNeedsPlain : kNeedsZip64));
        Put16(C, X.empty() ? kNeedsPlain : kNeedsZip64);
        Put16(C, NonAscii(E.Name) ? kFlagUtf8 : 0);
        Put16(C, E.Method);
        Put16(C, std::uint16_t(E.DosTime));
        Put16(C, std::uint16_t(E.DosTime >> 16));
        Put32(C, E.Crc);
        Put32(C, Clamp32(E.Packed));
        Put32(C, Clamp32(E.Size));
        Put16(C, std::uint16_t(E.Name.size()));
        Put16(C, X.empty() ? 0 : std::uint16_t(4 + X.size()));
        Put16(C, 0);  // comment
        Put16(C, 0);  // disk
        Put16(C, 0);  // internal attributes
        // The upper half of the external attributes holds the Unix file type and permissions.
        Put32(C, E.Mode << 16);
        Put32(C, Clamp32(E.Offset));
        C.insert(C.end(), E.Name.begin(), E.Name.end());
        if (!X.empty()) {
            Put16(C, kZip64ExtraId);
            Put16(C, std::uint16_t(X.size()));
            C.insert(C.end(), X.begin(), X.end());
        }
        Put(C.data(), C.size());
    }
    const std::uint64_t CdSize = written_ - CdStart, Count = entries_.size();
    C.clear();
    if (Count >= kMax16 || CdStart >= kMax32 || CdSize >= kMax32) {
        const std::uint64_t End64 = written_;
        Put32(C, kEnd64Sig);
        // The record's length counts only what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        Put64(C, 44);
        Put16(C, kMadeByUnix | kNeedsZip64);
        Put16(C, kNeedsZip64);
        Put32(C, 0);
        Put32(C, 0);
        Put64(C, Count);
        Put64(C, Count);
        Put64(C, CdSize);
        Put64(C, CdStart);
        Put32(C, kLocator64Sig);
        Put32(C, 0);
        // The locator points to the ZIP64 end record, whose position was saved before the record
        // was buffered.
        Put64(C, End64);
        Put32(C, 1);
    }
    Put32(C, kEndSig);
    Put16(C, 0);
    Put16(C, 0);
    // From 65,535 entries on the field holds the marker, and the real count is in the ZIP64
    // record.
    Put16(C, std::uint16_t(std::min<std::uint64_t>(Count, kMax16)));
    Put16(C, std::uint16_t(std::min<std::uint64_t>(Count, kMax16)));
    Put32(C, Clamp32(CdSize));
    Put32(C, Clamp32(CdStart));
    Put16(C, 0);
    Put(C.data(), C.size());
    // The flush reports any earlier failed Put through ok_, so an incomplete archive is not
    // committed.
    const bool Done = FlushOut() && file_.Commit(true);
    if (!Done) file_.Abandon();
    ok_ = false;
    return Done;
}

}  // namespace tw
