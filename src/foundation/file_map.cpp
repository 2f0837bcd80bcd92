#include "foundation/file_map.h"

namespace tw {

TMappedFile::~TMappedFile() { UnmapFile(*this); }
TMappedFile::TMappedFile(TMappedFile&& Other) noexcept { *this = std::move(Other); }
TMappedFile& TMappedFile::operator=(TMappedFile&&) noexcept { return *this; }
bool MapFileReadOnly(std::string_view, TMappedFile&) { return false; }
bool MapFileReadWrite(std::string_view, TMappedFile&, bool) { return false; }
void UnmapFile(TMappedFile&) {}

}  // namespace tw
