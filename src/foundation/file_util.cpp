#include "foundation/file_util.h"

#include <cstdlib>

namespace tw {

FileHandle OpenOrCreateFile(std::string_view) { return InvalidHandle; }
FileHandle OpenOrCreateFileUtf8(std::string_view Name) { return OpenOrCreateFile(Name); }
FileHandle OpenFileRead(std::string_view) { return InvalidHandle; }
FileHandle OpenFileReadUtf8(std::string_view Name) { return OpenFileRead(Name); }
FileHandle OpenFileReadWrite(std::string_view) { return InvalidHandle; }
FileHandle CreateNewFile(std::string_view) { return InvalidHandle; }
FileHandle CreateNewFileUtf8(std::string_view Name) { return CreateNewFile(Name); }
FileHandle CreateNewPrivateFile(std::string_view) { return InvalidHandle; }
FileHandle OpenFileAppend(std::string_view) { return InvalidHandle; }
bool CloseFile(FileHandle) { return false; }
bool ReadExact(FileHandle, void*, int64_t) { return false; }
bool ReadSome(FileHandle, void*, int64_t, int64_t& Read) {
    Read = 0;
    return false;
}
bool WriteExact(FileHandle, const void*, int64_t) { return false; }
bool WriteSome(FileHandle, const void*, int64_t, int64_t& Written) {
    Written = 0;
    return false;
}
int64_t SeekCur(FileHandle, int64_t) { return -1; }
bool SeekCur64(FileHandle, int64_t) { return false; }
bool Seek64(FileHandle, int64_t) { return false; }
int64_t SeekEnd(FileHandle) { return -1; }
int64_t HandleFileSize(FileHandle) { return -1; }
int64_t HandleFileSize64(FileHandle) { return 0; }
std::string ReadStrFromHandle(FileHandle, int64_t) { return {}; }
std::string LoadFileToStr(std::string_view) { return {}; }
std::string LoadFileHeadUtf8(std::string_view, int64_t) { return {}; }
void PCharBufferFree::operator()(char* P) const noexcept { FreePCharBuffer(P); }
void FreePCharBuffer(char* P) noexcept { std::free(P); }
PCharBuffer LoadFileToPChar(std::string_view, int64_t& Size, int64_t) {
    Size = -1;
    return nullptr;
}
bool ReadFileHead(std::string_view, void*, int64_t) { return false; }
bool SaveStrToFile(std::string_view, std::string_view) { return false; }
bool SaveBufToFile(std::string_view, const void*, int64_t) { return false; }
bool FileStartsWith(std::string_view, std::string_view) { return false; }
bool FileStartsWithAny(std::string_view, const std::vector<std::string>&) { return false; }
int64_t FileSizeByName(std::string_view) { return -1; }
int64_t FileSizeByNameUtf8(std::string_view Name) { return FileSizeByName(Name); }
int64_t FileSize64ByName(std::string_view) { return -1; }
double GetFileDateTime(std::string_view) { return 0; }
bool SetFileDateTime(std::string_view, double) { return false; }
bool FileExistsNotDir(std::string_view) { return false; }
bool FileExistsUtf8(std::string_view Name) { return FileExistsNotDir(Name); }
bool PathExists(std::string_view) { return false; }
bool PathExistsUtf8(std::string_view Name) { return PathExists(Name); }
bool DirectoryExistsW(std::string_view) { return false; }
bool DirectoryExistsUtf8(std::string_view Name) { return DirectoryExistsW(Name); }
bool DirExistsUtf8(std::string_view Name) { return DirectoryExistsW(Name); }
bool DriveReady(std::string_view) { return false; }
int64_t DiskFreeForPath(std::string_view) { return -1; }
std::string ToSystemPath(std::string_view Name) { return std::string(Name); }
std::string FromSystemPath(std::string_view Path) { return std::string(Path); }
void ClearFolderNameCache() {}

}  // namespace tw
