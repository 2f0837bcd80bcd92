// Links in scripts: running a script through the page's link finder, decoding scripts that
// write their markup through an encoded string, and the heuristic scan of a script's quoted
// strings.
//
// Everything here runs on the thread of one parse. The pure helpers (markup values, block
// decoding, the string scan) take text and return values so they can be tested and fuzzed
// without a page.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct ParseState;
namespace js { class TJSParser; }

// ---- Markup values ---------------------------------------------------------------------------
// The values of href=, src= and onclick= taken out of Markup one after another. A value
// starting "javascript:" is returned with Script set so the caller runs it again.
struct TMarkupValue {
    std::string Text;
    bool Script = false;
};
std::vector<TMarkupValue> MarkupValues(std::string_view Markup);
// True when a collected string is markup (holds href=, src= or onclick=, or starts "<").
bool IsMarkupString(std::string_view Text);

// The candidate strings of one run: markup values (a "javascript:" value run again through
// Finder), plain strings with their leading quote removed; "#", strings with control
// characters and empty strings dropped; no duplicates among markup values. "mailto:" strings
// are returned too (the caller decides). MinLength applies to markup and plain strings alike.
std::vector<std::string> ScriptCandidates(js::TJSParser& Finder, const std::vector<std::string>& Found,
                                          std::size_t MinLength);

// ---- Encoded script blocks -------------------------------------------------------------------
// Caps of hostile input.
inline constexpr std::size_t kMaxDecodeKey = 4096;

// The value of a "key =" assignment (case-insensitive) in Text: after the "=", tabs, line breaks,
// blanks and double quotes are skipped; the value runs to the next double quote. Empty when the
// value is not closed.
std::optional<std::string> ScriptKeyValue(std::string_view Text);

// The replacement of one script block: Script is the text from "<script" to the script's end
// (its "</script"). Returns the bytes that replace Script[CodeStart, Script.size()) in the
// working (lower-cased) and the cased copy, both of exactly that length, or nothing when the
// script is not an encoded block or the decoded markup does not fit in place.
struct TScriptBlockEdit {
    std::size_t CodeStart = 0;
    std::string Low, Cased;
};
std::optional<TScriptBlockEdit> DecodeScriptBlock(std::string_view Script);

// In place, both copies: P at "<script" in the working text, EndP the script's end. True when
// the script was decoded and replaced.
bool UnescapeScriptBlocks(ParseState& State, const char* P, const char* EndP);

// ---- Running scripts -------------------------------------------------------------------------
// Settings of the gate (site prefixes are data; empty ones never match).
struct TScriptGate {
    std::string SitePrefix1, SitePrefix2, JobPagePrefix, BookPagePrefix;
};
// Reads the gate's site prefixes from "name=value" lines ("siteprefix1", "siteprefix2",
// "jobpageprefix", "bookpageprefix"; "#" starts a comment; other lines are ignored). Values are
// cut at kMaxGateValue bytes.
inline constexpr std::size_t kMaxGateValue = 1024;
TScriptGate ParseScriptGate(std::string_view Text);
// The published gate (an immutable snapshot; empty until set: the site prefixes are off).
void SetScriptGate(TScriptGate Gate);
std::shared_ptr<const TScriptGate> CurrentScriptGate();
// Whether scripts of the page are run through the link finder.
bool ScriptRunAllowed(const ParseState& State, std::string_view Script, const TScriptGate& Gate);
// Whether ScriptRunAllowed may be true for some script of the page (false: for none).
bool ScriptRunPossible(const ParseState& State, const TScriptGate& Gate);

// Resolves one candidate string against the page (absolute forms kept, "/" against the base root
// or page root, else referrer, base href, code base, page directory).
std::string ResolveScriptLink(ParseState& State, std::string Text);

// The finder's pass of a link in script text, or the pass of the script rules (strings from 4
// characters, collected "document.write(...)" texts run again).
enum class TScriptPass { Finder, SiteRules };
// The resolved links of the script [Start, EndP) (the finder's run, its candidates, resolution).
std::vector<std::string> ScriptLinkUrls(ParseState& State, const char* Start, const char*& Cursor,
                                        const char* EndP, TScriptPass Pass = TScriptPass::Finder);
// Runs the script [Start, EndP) through the page's link finder and hands every link to link
// acceptance. Cursor receives the scan position.
void FindLinksInScript(ParseState& State, const char*& Start, const char*& Cursor, const char* EndP,
                       bool FreeUnqueued = true, TScriptPass Pass = TScriptPass::Finder);
// The same for a script file on disk (read whole, bounded by kMaxScriptFile).
inline constexpr std::size_t kMaxScriptFile = 16u << 20;
void FindLinksInScriptFile(ParseState& State, const std::string& FileName);

// The page's link finder, made on first use (its location the referrer when UseRefererBase is set
// and a referrer exists, else the page URL).
js::TJSParser& PageScriptFinder(ParseState& State);

}  // namespace tw
