// The parse step: one downloaded file becomes its saved, link-rewritten copy and the new
// download records its links call for.
//
// ProcessDownloadedFile reads the body (from the record's memory or from the source file, with
// the fallbacks of parse_files.h), decides what kind of content it is by two tables of tests
// (the "A" rows on the text as read, the "B" rows on the lower-cased text after the target was
// created), hands each non-HTML kind to its extractor and runs the HTML stages for everything
// else. The extractors, the HTML additions, the player substitution, the tag walk and link
// acceptance live in later parts of the parser; they plug in through TParseStages and do
// nothing until they are installed, so every kind still ends with its file saved.
//
// Every path ends in KeepPrimaryCopy (the rest of the text written, the target closed with the
// record's date, the ".primary" copy kept or retired) or in FinishParseCleanup alone. A stage
// that throws still completes the page: what is left of the text is written unchanged (or the
// source is copied when no target was made yet), the buffers and handles go with the parse
// state, and the exception then reaches the caller (the parser thread logs it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/get_rec.h"
#include "parse/parse_state.h"

namespace tw {

class TDBURLs2;
class TParser;

// Bits of ParseFlags (callers outside the download engine; the parser and the backlog pass 0).
inline constexpr std::uint8_t kParseSavedFromComment = 0x01;
inline constexpr std::uint8_t kParseNoHtmlLine = 0x02;
inline constexpr std::uint8_t kParseErrorScript = 0x04;
inline constexpr std::uint8_t kParseNeutralisePopups = 0x08;
inline constexpr std::uint8_t kParseStripOvrSegments = 0x20;
inline constexpr std::uint8_t kParseLinkFlag = 0x40;
inline constexpr std::uint8_t kParseUtf8Names = 0x80;

// Room kept behind the text read (the working buffer) and behind its cased copy.
inline constexpr std::size_t kParseReadReserve = 10340;
inline constexpr std::size_t kParseCopyReserve = 10240 + 100;
// RealAudio and QuickTime files longer than this are copied without being read.
inline constexpr std::int64_t kParseStreamBypassSize = 100000;

// The largest text the step reads or unpacks into memory; a longer file (or one that inflates
// beyond it) is copied to the target unparsed. Tests may lower it.
std::int64_t ParseTextLimit();
void SetParseTextLimit(std::int64_t Bytes);

// The row of the kind tables that decided how the file was handled, or how the call ended
// before a row was chosen.
enum class TParseKind : std::uint8_t {
    None,
    ReadFailed,      // the source could not be read
    SizeBypass,      // a large RealAudio / QuickTime file copied unread
    TooLarge,        // above ParseTextLimit (or its unpacked form is): copied unparsed
    A1, A2, A3, A4, A5,
    LowDisk,         // the disk-space check stopped the call
    CreateFailed,    // the target could not be created
    B1, B2, B3, B4, B7, B8, B9, B10, B11, B12, B13, B14, B15,
};
std::string_view ParseKindName(TParseKind Kind);

// The parameters of one call (the record supplies the rest).
struct TParseCall {
    std::string SourceFile;
    std::string TargetFile;
    bool Writable = false;
    bool DeleteSource = false;
    bool RelocateOnly = false;
    TDBURLs2* UrlDbSession = nullptr;
    std::uint8_t ParseFlags = 0;
    TParser* Parser = nullptr;
    std::string* StateText = nullptr;
    // Set by a parser that lets its thread go while its page is committed (parse_files.h).
    TPageCommitLater* CommitLater = nullptr;
};

// What one call did (for the caller's report and for tests).
struct TParseOutcome {
    TParseKind Kind = TParseKind::None;
    bool XmlPageMarked = false;   // row B5 matched
    bool ScriptMarked = false;    // row B6 matched
    bool DeleteSource = false;    // the step copied the source unparsed and set the flag
    bool Failed = false;          // a stage threw (the page was completed unchanged)
    std::vector<std::string> Messages;  // messages reported by the step, in order
    // The page's own output as it went to the store (empty: none went): its target and size,
    // which is the saved file's once the store reports it in place.
    std::string HandedTarget;
    std::int64_t HandedSize = -1;
};

// The stages that later parts of the parser provide. Each is optional; an unset stage does
// nothing. They run on the thread of the call and use only the parse state.
struct TParseStages {
    using Stage = std::function<void(ParseState&)>;
    Stage ScanJavaClass, ExtractSwfLinks, ExtractSwfFileLinks, ExtractQuickTimeRefs,
        ExtractPdfLinks, ExtractXmlUrlElements, ApplySiteScriptRules, ExtractAsxLinks,
        ExtractPlaylistLinks, ExtractCssLinks, ExtractTocLinks, ExtractDmbProjectLinks,
        ExtractUrlLines, ExtractAuthorwareMapLinks, HtmlAdditions, VideoPlayerSubstitution,
        TagWalk;
    // The media URL of a video page (text from TextPos, URL, trimmed rule name); empty: none.
    std::function<std::string(ParseState&, std::string_view Rule)> FindVideoDownloadUrl;
    // The stream URL named in an ".nsc" file; empty: none.
    std::function<std::string(ParseState&)> ExtractNscLinks;
    // Link acceptance for one new record. Unset: the record goes to the running parser's
    // found links (TParser::AddLink) or is freed when there is no parser.
    std::function<void(ParseState&, TGetRecPtr Rec)> AddFoundLink;
    // Site data of the rules before the walk (empty: the rule is off).
    std::string VideoPagePrefix1, VideoPagePrefix2, VideoServerEncoded, BookPagePrefix,
        PhotoGalleryPrefix, LibraryFolder1, LibraryFolder2;
};
// Publishes a new set (an immutable snapshot; calls already running keep the one they took).
void SetParseStages(TParseStages Stages);
std::shared_ptr<const TParseStages> CurrentParseStages();

// The parse step over Rec. Exceptions of stages reach the caller after the page was completed.
TParseOutcome ProcessDownloadedFile(TGetRec& Rec, const TParseCall& Call);

// Export mode: when the parsed record carries the exporter's link-rewrite callback, Name (a link
// form of the local path scheme) is handed to it with the link kind and becomes the exported
// link. Answers whether the page is parsed in export mode.
bool ApplyExportLinkRewrite(ParseState& State, std::string& Name, std::int32_t Kind, bool NoRedirect);

// Hands a new record to link acceptance (the installed stage, else the parser's list).
void HandFoundLink(ParseState& State, TGetRecPtr Rec);

// Copies Source over Target (the unparsed paths); false when it failed.
bool CopySourceToTarget(const ParseState& State);

}  // namespace tw
