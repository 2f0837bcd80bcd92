// Storing a downloaded 200 reply (main thread): WARC records, the content search, counts, the
// filter plug-in, the changed-files log, the parse decision, the ".primary" companion, change
// detection, the Content-Disposition name, the description record, and the hand-off to the
// parse backlog or the file-save thread. Older copies of a changed file are rotated here too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

class TGetRec;

// The name of copy K of FileName in name form Form (0 name(k), 1 stem_k.ext, 2 stem(k).ext);
// with Zeros, K is padded to the digits of N.
std::string CopyName(std::string_view FileName, int K, int N, bool Zeros, int Form);

// Rotates the existing FileName into its copies (see CopyName), keeping N; with DateFormat the
// file is moved to a name made from its own date and the oldest dated copies beyond N are
// pruned. Every rename stays beneath the project's download folder.
void RotateCopies(TGetRec& Rec, int N, const std::string& FileName, const std::string& DateFormat,
                  bool Zeros, int Form);

// The parse decision of a stored reply (type, name, first bytes of the body, the body's size
// on disk, or -1 for a memory body).
bool ShouldParseStored(TGetRec& Rec, std::string_view Head, std::int64_t DiskSize);

// The stamp of a reply: its Last-Modified value, or with "countcrc" "CSum=" + the checksum of
// the body (none for a checksum of 0).
std::string ReplyStamp(const TGetRec& Rec, std::string_view Body);

// Un-gzip cap for the content search over a memory body.
inline constexpr std::uint64_t kSearchGunzipLimit = 64ull << 20;
// ".primary" companions are made by moving the received file when it is smaller than this.
inline constexpr std::int64_t kPrimaryMoveLimit = 1048576;

}  // namespace tw
