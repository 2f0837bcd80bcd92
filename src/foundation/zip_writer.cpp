// ZIP writing over libzip, loaded when the first archive is opened.
#include "foundation/zip_writer.h"


#include <cstdlib>
#include <cstring>

#include "foundation/file_util.h"
#include "foundation/zip_library.h"

namespace tw {

TZipWriter::TZipWriter(std::string_view Path) {
    if (!ZipLibrary()) return;  // every operation on the archive then fails
    int Err = 0;
    zip_ = Zip().open(ToSystemPath(Path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Err);
}

TZipWriter::~TZipWriter() {
    if (zip_) Zip().discard(zip_);
}

bool TZipWriter::AddBuffer(std::string_view Name, std::string_view Data) {
    if (!zip_) return false;
    // libzip takes no buffer of length 0 over (it would be lost): an empty entry has none.
    void* Copy = Data.empty() ? nullptr : std::malloc(Data.size());
    if (!Data.empty() && !Copy) return false;
    if (Copy) std::memcpy(Copy, Data.data(), Data.size());
    zip_source_t* Src = Zip().source_buffer(zip_, Copy, Data.size(), Copy ? 1 : 0);
    if (!Src) {
        std::free(Copy);
        return false;
    }
    if (Zip().file_add(zip_, std::string(Name).c_str(), Src, ZIP_FL_ENC_UTF_8) < 0) {
        Zip().source_free(Src);
        return false;
    }
    return true;
}

bool TZipWriter::AddFile(std::string_view Name, std::string_view Path) {
    if (!zip_) return false;
    zip_source_t* Src = Zip().source_file(zip_, ToSystemPath(Path).c_str(), 0, -1);
    if (!Src) return false;
    if (Zip().file_add(zip_, std::string(Name).c_str(), Src, ZIP_FL_ENC_UTF_8) < 0) {
        Zip().source_free(Src);
        return false;
    }
    return true;
}

bool TZipWriter::AddFile(std::string_view Name, std::string_view Path, std::int64_t UnixTime) {
    if (!AddFile(Name, Path)) return false;
    const zip_int64_t Index = Zip().name_locate(zip_, std::string(Name).c_str(), ZIP_FL_ENC_RAW);
    if (Index < 0 || UnixTime <= 0) return Index >= 0;
    if (Zip().file_set_mtime(zip_, zip_uint64_t(Index), time_t(UnixTime), 0) != 0) return false;
    // The extended time stamp (0x5455): flags "modification time present", the time.
    const auto T = std::uint32_t(UnixTime);
    const zip_uint8_t Field[5] = {1, zip_uint8_t(T), zip_uint8_t(T >> 8), zip_uint8_t(T >> 16),
                                  zip_uint8_t(T >> 24)};
    return Zip().file_extra_field_set(zip_, zip_uint64_t(Index), 0x5455, ZIP_EXTRA_FIELD_NEW, Field,
                                    sizeof Field, ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
}

bool TZipWriter::Close() {
    if (!zip_) return false;
    const bool Ok = Zip().close(zip_) == 0;
    if (!Ok) Zip().discard(zip_);
    zip_ = nullptr;
    return Ok;
}

}  // namespace tw
