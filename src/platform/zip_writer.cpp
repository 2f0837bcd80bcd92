// ZIP writing over libzip.
#include "platform/zip_writer.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>

#include "foundation/file_util.h"

namespace tw {

TZipWriter::TZipWriter(std::string_view Path) {
    int Err = 0;
    // On failure zip_ stays null, which makes each later call return false. With ZIP_TRUNCATE an
    // archive already at Path counts as empty.
    zip_ = zip_open(ToSystemPath(Path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Err);
}

TZipWriter::~TZipWriter() {
    if (zip_) zip_discard(zip_);
}

bool TZipWriter::AddBuffer(std::string_view Name, std::string_view Data) {
    if (!zip_) return false;
    // libzip reads the buffer only when the archive is closed, so it needs a copy that outlives
    // Data. At least one byte is asked for, since malloc(0) may return null and look like a
    // failure.
    void* Copy = std::malloc(Data.size() ? Data.size() : 1);
    if (!Copy) return false;
    if (!Data.empty()) std::memcpy(Copy, Data.data(), Data.size());
    zip_source_t* Src = zip_source_buffer(zip_, Copy, Data.size(), 1);
    if (!Src) {
        std::free(Copy);
        return false;
    }
    if (zip_file_add(zip_, std::string(Name).c_str(), Src, ZIP_FL_ENC_UTF_8) < 0) {
        // Only a successful add takes over Src; freeing it here frees Copy too.
        zip_source_free(Src);
        return false;
    }
    return true;
}

bool TZipWriter::AddFile(std::string_view Name, std::string_view Path) {
    if (!zip_) return false;
    zip_source_t* Src = zip_source_file(zip_, ToSystemPath(Path).c_str(), 0, -1);
    if (!Src) return false;
    if (zip_file_add(zip_, std::string(Name).c_str(), Src, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(Src);
        return false;
    }
    return true;
}

bool TZipWriter::Close() {
    if (!zip_) return false;
    const bool Ok = zip_close(zip_) == 0;
    // A failed zip_close leaves the archive allocated.
    if (!Ok) zip_discard(zip_);
    zip_ = nullptr;
    return Ok;
}

}  // namespace tw
