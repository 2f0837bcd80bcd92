// File mapping: a whole file mapped into memory for reading, or for reading and writing so that
// stores into the view reach the file.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/file_util.h"

namespace tw {

// A mapped file: the file handle, the view and its length travel together. Unmapped when it
// goes away; movable, not copyable.
class TMappedFile {
public:
    TMappedFile() = default;
    ~TMappedFile();
    TMappedFile(TMappedFile&& Other) noexcept;
    TMappedFile& operator=(TMappedFile&& Other) noexcept;
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    bool IsMapped() const { return View_ != nullptr; }
    char* View() const { return View_; }
    // The mapped length (the file's size when it was mapped).
    int64_t Size() const { return Size_; }
    FileHandle File() const { return File_; }
    // True when stores into the view reach the file.
    bool Writable() const { return Writable_; }
    // The first offset at or after From that is not in a hole of a sparse file (holes read as
    // zero bytes); Size() when only holes follow; From when the file system can't tell.
    int64_t NextDataOffset(int64_t From) const;

private:
    friend bool MapFileReadOnly(std::string_view, TMappedFile&);
    friend bool MapFileReadWrite(std::string_view, TMappedFile&, bool);
    friend void UnmapFile(TMappedFile&);
    FileHandle File_ = InvalidHandle;
    char* View_ = nullptr;
    int64_t Size_ = 0;
    bool Writable_ = false;
};

// Opens Name with OpenFileRead and maps it whole for reading. False on any failure (an empty
// file cannot be mapped), with everything opened so far closed again; Mapping is unmapped first.
bool MapFileReadOnly(std::string_view Name, TMappedFile& Mapping);
// The same for reading and writing: the file is opened with OpenOrCreateFile, or with
// OpenFileReadWrite when CreateMissing is false (a missing file is then not created).
bool MapFileReadWrite(std::string_view Name, TMappedFile& Mapping, bool CreateMissing = true);
// Unmaps the view and closes the file; nothing when it is not mapped.
void UnmapFile(TMappedFile& Mapping);

}  // namespace tw
