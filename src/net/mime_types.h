// Content types of local files: what the description file beside a downloaded file says, or
// else what the file's extension and first bytes suggest.
#pragma once

#include <string>
#include <string_view>

#include "store/descr_file.h"

namespace tw {

// Bytes of a file looked at for "<html>" when its extension says nothing.
inline constexpr std::size_t kMimeSniffBytes = 1024;
// Record size of the older description file "Descr.Dat".
inline constexpr std::size_t kOldDescrRecordSize = 202;
// The older description file is read up to this size (larger files are damaged or hostile).
inline constexpr std::size_t kOldDescrMaxBytes = 16u << 20;

// The content type of the file at Path (internal spelling), possibly empty: "text/html" for a
// folder path (ending in "\" or "/"); the type stored in the folder's description file; else by
// the extension, and for unknown extensions by the first kilobyte of the file.
std::string GetMimeType(std::string_view Path);

// The content type the extension alone decides; `decided` is false when the file's first bytes
// must be looked at.
std::string MimeTypeByExtension(std::string_view Path, bool& decided);

// "text/html" when Head holds "<html>" in any letter case, else "application/octet-stream".
std::string MimeTypeBySniffing(std::string_view Head);

// True when the description file of Folder ("Descr.QB3", else the older "Descr.Dat") has a
// record for FileName (ASCII case ignored); Record is cleared first and then filled. A Modf text
// holding CR or LF is emptied.
bool FindDescrRecord(std::string_view Folder, std::string_view FileName, TDescr3Rec& Record);

// Looks FileName up in the bytes of an older description file: records of 202 bytes, a name of
// up to 100 bytes after its length byte, a text of up to 30 bytes (length byte at 101) and a
// flag at byte 201. On a match Record gets the name and the text, and `htmlFlag` the flag.
bool FindOldDescrRecord(std::string_view Bytes, std::string_view FileName, TDescr3Rec& Record,
                        bool& htmlFlag);

}  // namespace tw
