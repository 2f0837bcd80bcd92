// ZIP reading over libzip, loaded when the first archive is opened.
#include "foundation/zip_reader.h"


#include "foundation/file_util.h"
#include "foundation/zip_library.h"

namespace tw {

namespace {

// 65536 bytes: the size of the read buffer and so the largest piece a sink receives at once.
constexpr std::int64_t kChunk = 1 << 16;

}  // namespace

TZipReader::TZipReader(std::string_view Path) {
    if (!ZipLibrary()) return;  // every operation on the archive then fails
    int Err = 0;
    // On failure zip_open returns null, and a null zip_ is what Ok() and the other methods test.
    // The code in Err is not passed on.
    zip_ = Zip().open(ToSystemPath(Path).c_str(), ZIP_RDONLY, &Err);
}

TZipReader::~TZipReader() {
    // Discard frees the archive without writing anything back, which is all a read-only archive
    // needs.
    if (zip_) Zip().discard(zip_);
}

bool TZipReader::Has(std::string_view Name) const {
    // The copy supplies the terminating zero that a string_view need not have. A name that is not
    // found gives a negative index.
    return zip_ && Zip().name_locate(zip_, std::string(Name).c_str(), 0) >= 0;
}

namespace {

// Reads the entry chunk by chunk into Sink; the declared size is only a first check, the bytes
// actually read are counted against MaxSize too.
template <typename SinkT>
bool ReadEntryAt(::zip* Z, zip_uint64_t Index, std::int64_t MaxSize, SinkT&& Sink) {
    // Has to come before the first Zip() call: Zip() dereferences a pointer that is null when the
    // library did not load, and in that case Z is null too.
    if (!Z) return false;
    zip_stat_t St;
    Zip().stat_init(&St);
    if (Zip().stat_index(Z, Index, 0, &St) != 0) return false;
    // With a MaxSize of 1000, a declared size of 1001 is refused before the entry is opened. An
    // entry without a declared size goes on and is bounded by the loop.
    if ((St.valid & ZIP_STAT_SIZE) && std::int64_t(St.size) > MaxSize) return false;
    zip_file_t* F = Zip().fopen_index(Z, Index, 0);
    if (!F) return false;
    std::string Buf(std::size_t(kChunk), '\0');
    std::int64_t Total = 0;
    bool Ok = true;
    for (;;) {
        const zip_int64_t N = Zip().fread(F, Buf.data(), zip_uint64_t(kChunk));
        if (N < 0) {
            Ok = false;
            break;
        }
        if (N == 0) break;
        Total += N;
        // The total is tested before the piece is handed over, so Sink never gets more than
        // MaxSize bytes. With a MaxSize of 100000, a first piece of 65536 passes and a second of
        // 34465 makes 100001 and is refused. Sink has then already had the first piece, so callers
        // must drop partial output.
        if (Total > MaxSize || !Sink(std::string_view(Buf.data(), std::size_t(N)))) {
            Ok = false;
            break;
        }
    }
    // Reached from every exit of the loop, so the entry is closed after a failure as well; an
    // error reported on closing also fails the read.
    if (Zip().fclose(F) != 0) Ok = false;
    return Ok;
}

template <typename SinkT>
bool ReadNamedEntry(::zip* Z, std::string_view Name, std::int64_t MaxSize, SinkT&& Sink) {
    if (!Z) return false;
    const zip_int64_t Index = Zip().name_locate(Z, std::string(Name).c_str(), 0);
    // The negative "not found" value must be ruled out before the cast to unsigned, which would
    // turn it into a huge index.
    if (Index < 0) return false;
    return ReadEntryAt(Z, zip_uint64_t(Index), MaxSize, std::forward<SinkT>(Sink));
}

}  // namespace

std::vector<TZipReader::Entry> TZipReader::Entries() const {
    std::vector<Entry> Out;
    if (!zip_) return Out;
    const zip_int64_t Count = Zip().get_num_entries(zip_, 0);
    for (zip_int64_t I = 0; I < Count; ++I) {
        zip_stat_t St;
        Zip().stat_init(&St);
        // Entries that cannot be described or have no name are skipped, so a position in the
        // result can differ from the archive's index. E.index keeps the archive's own number, the
        // one ReadEntry expects.
        if (Zip().stat_index(zip_, zip_uint64_t(I), 0, &St) != 0 || !(St.valid & ZIP_STAT_NAME))
            continue;
        Entry E;
        E.index = zip_uint64_t(I);
        E.name = St.name;
        E.size = (St.valid & ZIP_STAT_SIZE) ? std::int64_t(St.size) : 0;
        E.folder = !E.name.empty() && E.name.back() == '/';
        if (St.valid & ZIP_STAT_MTIME) E.mtime = std::int64_t(St.mtime);
        // The central directory is asked first, then the local header; the first usable time stamp
        // replaces the DOS time set above and ends the search.
        for (const zip_flags_t Where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
            zip_uint16_t Length = 0;
            const zip_uint8_t* Field =
                Zip().file_extra_field_get_by_id(zip_, zip_uint64_t(I), 0x5455, 0, &Length, Where);
            // Flags first; bit 0 says the modification time follows.
            if (Field && Length >= 5 && (Field[0] & 1)) {
                // Four bytes after the flags, lowest first, which is why the length must be at
                // least 5. The bytes 80 51 01 00 (hex) give 0x00015180 = 86400, one day after the
                // epoch.
                E.mtime = std::int64_t(std::uint32_t(Field[1]) | std::uint32_t(Field[2]) << 8 |
                                       std::uint32_t(Field[3]) << 16 |
                                       std::uint32_t(Field[4]) << 24);
                break;
            }
        }
        zip_uint8_t OpSys = 0;
        zip_uint32_t Attributes = 0;
        if (Zip().file_get_external_attributes(zip_, zip_uint64_t(I), 0, &OpSys, &Attributes) == 0 &&
            OpSys == ZIP_OPSYS_UNIX) {
            // Unix archivers keep the file mode in the upper 16 bits. Attributes of 0xA1FF0000
            // give mode 0120777; masking with 0170000 leaves the file type 0120000, a symbolic
            // link.
            E.link = ((Attributes >> 16) & 0170000) == 0120000;
        }
        Out.push_back(std::move(E));
    }
    return Out;
}

bool TZipReader::ReadEntry(std::uint64_t Index, std::int64_t MaxSize,
                           const std::function<bool(std::string_view)>& Sink) const {
    return ReadEntryAt(zip_, zip_uint64_t(Index), MaxSize, Sink);
}

bool TZipReader::ExtractToMemory(std::string_view Name, std::string& Out,
                                 std::int64_t MaxSize) const {
    Out.clear();
    const bool Ok = ReadNamedEntry(zip_, Name, MaxSize, [&](std::string_view Part) {
        Out.append(Part);
        return true;
    });
    // Pieces appended before the failure are dropped, so the caller never sees a truncated entry.
    if (!Ok) Out.clear();
    return Ok;
}

bool TZipReader::ExtractTo(std::string_view Name, std::string_view Path,
                           std::int64_t MaxSize) const {
    // Tested before the file is created, so a missing entry leaves nothing behind at Path.
    if (!Has(Name)) return false;
    const FileHandle H = CreateNewPrivateFile(Path);
    if (H == InvalidHandle) return false;
    const bool Ok = ReadNamedEntry(zip_, Name, MaxSize, [&](std::string_view Part) {
        // A failed write answers false, which stops the reading at once and leads to the removal
        // below.
        return WriteExact(H, Part.data(), std::int64_t(Part.size()));
    });
    CloseFile(H);
    if (!Ok) DeleteFile(Path);
    return Ok;
}

}  // namespace tw
