// ParseState: the state of one call of the parse step, shared by its stages, the tag walk,
// link acceptance, the tag scanners and the extractors during that one call, on the thread
// that runs it. Nothing in it is shared between calls or threads.
//
// The text comes as twin buffers of equal length: LowText (the working copy, ASCII letters
// lowered) and CasedText (the same bytes in their own case; null until the copy is made). Both
// end in a NUL byte at TextEnd; a pointer into LowText is carried to CasedText by adding the
// distance between them, and every in-place edit is made in both copies. The scanners never
// read at or past TextEnd, also when the text holds NUL bytes of its own.
//
// This header holds the fields of the text, the output writer and the tag walk; the parse step
// adds its page context and lists beside them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "parse/tag_table.h"

namespace tw {

class TDClass;
class TStringList;

// A stretch of the page the user chose as a visual block: 1-based start, length in bytes.
struct TVisualBlock {
    std::int64_t Start = 0;
    std::int64_t Length = 0;
};

inline constexpr int kOutBufSize = 32768;

struct ParseState {
    // ---- Text
    char* LowText = nullptr;
    char* CasedText = nullptr;
    char* TextEnd = nullptr;  // the terminating NUL of LowText
    char* TextPos = nullptr;  // everything before it has been written to the output

    // ---- Output (parse_output.h)
    bool Writable = false;
    bool Utf8Names = false;
    FileHandle OutFile = InvalidHandle;
    std::unique_ptr<char[]> OutBuf;  // kOutBufSize bytes; null: unbuffered
    char* OutPos = nullptr;          // next free byte of OutBuf
    std::int64_t OutCount = 0;       // bytes accepted by the writer in this parse
    bool OutFailed = false;          // a write to OutFile failed (disk full, I/O error)

    // ---- Tag walk (tag_scan.h, walk_helpers.h)
    TTagTable TagTable{};
    int CurTag = -1;
    TLinkKind CurKind = TLinkKind::lkPage;
    int PendingTag = -1;
    const char* PendingTagPos = nullptr;
    bool UsingAttr3 = false;
    bool HasPendingInsertion = false;
    const char* PendingInsertionPos = nullptr;  // in LowText
    std::string PendingInsertion;
    const std::vector<TVisualBlock>* VisualBlocks = nullptr;  // null: the whole page

    // ---- Project context read by the scanners
    TDClass* Project = nullptr;
    const TStringList* Substs = nullptr;  // the project's rules for this page, or null
    std::string DownloadDir;              // the folder the project saves into
    std::string DefaultDoc = "default.htm";

    // Points the state at a text of Len bytes held in Low and Cased (each with a NUL at
    // [Len]); TextPos at the start; a fresh copy of the tag table, row 0 current.
    void SetText(char* Low, char* Cased, std::size_t Len);
    std::size_t TextLength() const { return static_cast<std::size_t>(TextEnd - LowText); }
};

}  // namespace tw
