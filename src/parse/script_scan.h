// The heuristic scan of a script's quoted strings: finds the strings that look like links and
// passes over those that are code (property names, regular expressions, operators, markup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct ParseState;

// One candidate handed on: offset and length within the scanned text.
struct TScriptCandidate {
    std::size_t Start = 0;
    std::size_t Length = 0;
};

// Caps of hostile input.
inline constexpr std::size_t kMaxScriptCandidate = 4096;  // longer strings are not links

// The candidates of Script (the text of one script, working copy) that are handed on as links,
// in text order. XmlPage adds ">" as an opener so element content is scanned too.
std::vector<TScriptCandidate> ScanScriptStrings(std::string_view Script, bool XmlPage = false);

// True when Script (a script block from its "<script" tag, or a script file) is a data literal
// and nothing else: an object or array, alone or as the one argument of a named call such as
// `Search.setIndex({...})`, holding only strings, numbers, names and their punctuation.
bool IsScriptDataLiteral(std::string_view Script);

// True when Text (the first characters of a candidate) is code, not a link.
bool IsScriptNonLinkText(std::string_view Text);
// True when a candidate ends in a property name of scripts (".length", ".style" ...).
bool EndsInPropertyName(std::string_view Candidate);

// Same-length edits of script idioms: "' + myprotocol + '://" reads as an "http://" string, and
// the call of `" + currenttime.gettime()` becomes NowMs (milliseconds since 1970 UTC).
struct TScriptEdit {
    std::size_t Offset = 0;
    std::string Text;
};
std::vector<TScriptEdit> ScriptIdiomEdits(std::string_view Script, std::int64_t NowMs);
// The eight library files of a menu script that sets its images path to "/awmdata" (Root is the
// base root, or the page's scheme and host).
std::vector<std::string> MenuScriptFiles(std::string_view Script, std::string_view Root);

// The parse stage: the script from TextPos to the script end (or the end of the text) is decoded
// when it writes encoded markup, run through the page's link finder when the gate allows, and
// its quoted strings that look like links are handed to ScanTagForUrls.
void ApplySiteScriptRules(ParseState& State);
// Decodes, before the tag walk, every script block of the page (from TextPos) that writes its
// markup through an encoded string, so the walk reads the decoded markup like the rest.
void DecodeScriptBlocks(ParseState& State);
// Walk, preceded by DecodeScriptBlocks.
std::function<void(ParseState&)> WithScriptBlocksDecoded(std::function<void(ParseState&)> Walk);
// Installs ApplySiteScriptRules into the parse step's stages (keeping every other stage), and
// the decoding of script blocks before the tag walk.
void InstallSiteScriptRules();

}  // namespace tw
