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
#include <string_view>
#include <vector>

#include "foundation/file_util.h"
#include "parse/page_marks.h"
#include "parse/page_text_budget.h"
#include "parse/tag_table.h"
#include "store/download_store.h"
#include "store/local_path.h"

namespace tw {

class TDClass;
class TStringList;
class TGetRec;
class TDBURLs2;
class TParser;
struct TDescr3Rec;
struct TLinkContext;
struct TParseOutcome;
struct TPageCommitLater;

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
    // Where the page-wide markers first stand, noted before the additions (EditBoth forgets them).
    TPageMarks Marks;

    // ---- Output (parse_output.h)
    bool Writable = false;
    bool Utf8Names = false;
    FileHandle OutFile = InvalidHandle;
    // The target's temporary file behind OutFile (which is its handle, owned by it), made by the
    // download store: handed back to it when the page is complete (it takes the target's name
    // there), removed when the parse ends any other way.
    StoreStream OutWriter;
    std::unique_ptr<char[]> OutBuf;  // kOutBufSize bytes; null: unbuffered
    char* OutPos = nullptr;          // next free byte of OutBuf
    std::int64_t OutCount = 0;       // bytes accepted by the writer in this parse
    bool OutFailed = false;          // a write to OutFile failed (disk full, I/O error)
    int OutError = 0;                // the system error of the first failed write
    // Where the next write to OutFile lands and the farthest any write reached: the output's
    // size, known without asking the disk.
    std::int64_t OutAt = 0;
    std::int64_t OutEnd = 0;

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

    // ---- The parse step (parse_step.h): the call, its buffers and the page context
    TGetRec* ParsedRec = nullptr;
    std::string SourceFile, TargetFile;
    bool DeleteSource = false;
    bool RelocateOnly = false;
    TDBURLs2* UrlDbSession = nullptr;
    std::uint8_t ParseFlags = 0;
    TParser* Parser = nullptr;        // the parser thread running the step, or null
    TParseOutcome* Outcome = nullptr;  // the call's outcome (its messages), or null
    std::string* StateText = nullptr;  // where the step tells how far it got (the parser's)
    TPageCommitLater* CommitLater = nullptr;  // the call's (TParseCall::CommitLater), or null
    // The share of the parsers' budget a large page's text holds (empty for a small page or a
    // caller that is not a parser thread); given back with the text (declared before the buffers,
    // so a state destroyed frees them before it gives the share back).
    TPageTextBudget::Grant TextShare;
    // The owned twin buffers behind LowText and CasedText, each with its capacity in bytes.
    TextBuffer LowBuf, CasedBuf;
    std::size_t LowCap = 0, CasedCap = 0;
    bool BodyFromMemory = false;  // the text came from the record's in-memory body
    bool TargetCreated = false;   // OutFile is the step's own target
    // The target's temporary is made once the walk is over, or when the output outgrows its
    // buffer first (parse_files.h, DeferParseTarget): the page's found links go ahead meanwhile.
    bool TargetDeferred = false;
    bool TargetCreateFailed = false;  // a target put off could not be made (reported)
    bool PageCommitFailed = false;  // the page could not be put in place
    // Page context.
    TUrlHostParts Page;
    std::string PageLocalPath, RefererLocalPath;
    std::int32_t RefererDepth = 0;
    TUrlHostParts Ref;  // the referrer's parts (rows B3 and B7 split them)
    std::string ArchivePrefix, ArchivePrefixShort;
    std::shared_ptr<TDescr3Rec> PageDescr;
    std::unique_ptr<TStringList> OwnSubsts;
    std::unique_ptr<TStringList> ExploredDirs;
    // Flags.
    bool XmlPage = false, WapPage = false, ScriptsEnabled = true, ExploreImageMaps = false;
    bool SkipIFrames = false, AbsoluteLinks = false, NoLinkPrecompute = false;
    bool InOverflowFolder = false, UseRefererBase = false, UseRefererPath = false;
    bool MediaMetaFile = false;
    // The level step of the current row is cleared (or set) for the call.
    bool LevelStepCleared = false, LevelStepSet = false;
    // Link finding and rewriting of this call (html_walk.h), made on first use.
    std::shared_ptr<TLinkContext> Links;

    ParseState();
    ~ParseState();
    ParseState(const ParseState&) = delete;
    ParseState& operator=(const ParseState&) = delete;

    // Bounds-checked cursors. Offset of a position in LowText (throws std::out_of_range for a
    // pointer outside [LowText, TextEnd]); the same offset in either copy.
    std::size_t OffsetOf(const char* LowPos) const;
    char* LowAt(std::size_t Offset) const;
    char* CasedAt(std::size_t Offset) const;
    // Writes Bytes at Offset in both copies (the cased copy gets CasedBytes when given); throws
    // when the bytes would not fit before TextEnd.
    void EditBoth(std::size_t Offset, std::string_view LowBytes, std::string_view CasedBytes);

    // Points the state at a text of Len bytes held in Low and Cased (each with a NUL at
    // [Len]); TextPos at the start; a fresh copy of the tag table, row 0 current.
    void SetText(char* Low, char* Cased, std::size_t Len);
    std::size_t TextLength() const { return static_cast<std::size_t>(TextEnd - LowText); }
};

}  // namespace tw
