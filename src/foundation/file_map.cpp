#include "foundation/file_map.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tw {

TMappedFile::~TMappedFile() { UnmapFile(*this); }

TMappedFile::TMappedFile(TMappedFile&& Other) noexcept { *this = std::move(Other); }

TMappedFile& TMappedFile::operator=(TMappedFile&& Other) noexcept {
    if (this != &Other) {
        UnmapFile(*this);
        File_ = std::exchange(Other.File_, InvalidHandle);
        View_ = std::exchange(Other.View_, nullptr);
        Size_ = std::exchange(Other.Size_, 0);
        Writable_ = std::exchange(Other.Writable_, false);
    }
    return *this;
}

int64_t TMappedFile::NextDataOffset(int64_t From) const {
    if (File_ == InvalidHandle || From >= Size_) return Size_;
    off_t next = lseek(File_, off_t(From), SEEK_DATA);
    if (next >= 0) return std::min<int64_t>(next, Size_);
    return errno == ENXIO ? Size_ : From;
}

namespace {

bool MapHandle(FileHandle H, bool Writable, FileHandle& File, char*& View, int64_t& Size) {
    if (H == InvalidHandle) return false;
    int64_t size = HandleFileSize64(H);
    if (size <= 0 || uint64_t(size) > SIZE_MAX) {
        CloseFile(H);
        return false;
    }
    void* v = mmap(nullptr, size_t(size), Writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                   H, 0);
    if (v == MAP_FAILED) {
        CloseFile(H);
        return false;
    }
    (void)madvise(v, size_t(size), MADV_SEQUENTIAL);
    File = H;
    View = static_cast<char*>(v);
    Size = size;
    return true;
}

}  // namespace

bool MapFileReadOnly(std::string_view Name, TMappedFile& Mapping) {
    UnmapFile(Mapping);
    if (!MapHandle(OpenFileRead(Name), false, Mapping.File_, Mapping.View_, Mapping.Size_))
        return false;
    Mapping.Writable_ = false;
    return true;
}

bool MapFileReadWrite(std::string_view Name, TMappedFile& Mapping, bool CreateMissing) {
    UnmapFile(Mapping);
    FileHandle h = CreateMissing ? OpenOrCreateFile(Name) : OpenFileReadWrite(Name);
    if (!MapHandle(h, true, Mapping.File_, Mapping.View_, Mapping.Size_)) return false;
    Mapping.Writable_ = true;
    return true;
}

void UnmapFile(TMappedFile& Mapping) {
    if (Mapping.View_) munmap(Mapping.View_, size_t(Mapping.Size_));
    if (Mapping.File_ != InvalidHandle) CloseFile(Mapping.File_);
    Mapping.View_ = nullptr;
    Mapping.File_ = InvalidHandle;
    Mapping.Size_ = 0;
    Mapping.Writable_ = false;
}

}  // namespace tw
