// The reply callbacks of a download record while its transfer runs (main thread): the header
// (content type, groups, sizes and the project's stop conditions), every block of body data
// (skip markers, sniffing of doubtful types, memory body or temporary file, traffic, size and
// image-dimension limits) and the rewrite of a stream file's start.
//
// A filter ends the transfer through the client's Fail with its message; the done handling
// then decides the record's fate. A Fail may end in the done handling at once, which can free
// the record: nothing touches the record after a Fail or a Disconnect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TGetRec;
class THTTPClient;

// The messages of the filters.
inline constexpr const char* kMsgImageExpected = "Image was expected";
inline constexpr const char* kMsgFileTypeDisabled = "File type is disabled";
inline constexpr const char* kMsgImagesDisabled = "Images are disabled.";
inline constexpr const char* kMsgVideosDisabled = "Videos are disabled.";
inline constexpr const char* kMsgAudioDisabled = "Audio files are disabled.";
inline constexpr const char* kMsgTooSmall = "The file length is too small.";
inline constexpr const char* kMsgTooBig = "The file length is too big.";
inline constexpr const char* kMsgCategoryDisabled = "File Filters category is disabled.";
std::string FileExistsMessage(std::string_view Name);
std::string DimensionsMessage(std::int32_t W, std::int32_t H);

// Bodies up to this size (announced, or the first block) stay in memory.
inline constexpr std::int64_t kMemoryBodyLimit = 204800;
// Memory body size without an announced length, and the reserve added to an announced one.
inline constexpr std::int64_t kMemoryBodyGuess = 207200;
inline constexpr std::int64_t kMemoryBodyReserve = 2400;
// Image bytes kept for the dimension filter: appended while the total stays below this.
inline constexpr std::int32_t kDimsAppendLimit = 70001;
// The default banner sizes.
inline constexpr const char* kDefaultBannerSizes =
    ",60x52,80x340,88x31,100x70,120x60,120x90,120x240,125x44,125x90,125x125,130x40,130x80,"
    "137x60,140x40,150x74,155x40,156x60,175x45,180x60,196x46,200x42,200x50,220x40,230x33,"
    "234x60,240x160,250x50,275x80,300x60,300x130,357x40,370x50,392x72,400x40,400x50,400x60,"
    "400x62,400x64,400x68,420x80,432x50,450x75,460x60,460x55,466x54,468x55,468x60,468x64,"
    "468x68,468x70,472x64,486x60,554x90,450x50,450x80,479x98,420x60,460x68,460x90,100x450,"
    "600x90,120x600,100x100,";

void RecordOnHeader(TGetRec& Rec, THTTPClient& Client, bool& Stop);
void RecordOnFirstData(TGetRec& Rec, THTTPClient& Client, const char* Data, bool& Stop,
                       std::int64_t Count);
void RecordOnWrite(TGetRec& Rec, THTTPClient& Client, const char* Data, bool& Stop,
                   std::int64_t Count);

// Asks the groups Text, Images, Video, Audio, Archive, Docs and UDef in turn for Ext; the
// first that lists it answers (and becomes the record's group); true when it answers 2.
bool MatchFileTypeGroups(TGetRec& Rec, std::string_view Ext);

// The file name a "Content-Disposition" header line gives, mapped for a local name; empty
// when there is none or when it is not a safe single name: only the last component of the
// decoded name is kept, and ".", "..", an empty name and a name with control bytes give empty.
std::string ContentDispositionName(std::string_view Header, bool Utf8Names);
// True when Folder + "\" + Name stays a direct child of Folder (the name is one component).
bool DispositionNameStaysInside(std::string_view Folder, std::string_view Name);

// The skip-marker scan over a block: Tail (the last bytes of the previous block) and the block
// joined; true when a marker (lower case) occurs without regard to case. Otherwise Tail
// becomes the last MaxLen bytes of the block (or the whole block when shorter).
bool ScanSkipMarkers(std::string& Tail, std::string_view Block, std::size_t MaxLen,
                     const std::vector<std::string>& LowerMarkers);

// The sniffed type of a first block, or Type unchanged.
std::string SniffType(std::string_view Type, std::string_view Block);

// The ASF header fix over an open stream file: reads the header size at offset 16, writes the
// data object's size (Position - h) at h + 16 and reads the packet count 16 bytes further.
// Nothing is written unless h + 40 lies within the file. Answers the packet count (-1 none).
std::int64_t FixAsfHeader(int FileHandle, std::int64_t Position);


}  // namespace tw
