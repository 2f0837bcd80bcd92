// The tag scanners of the HTML walk: NextTag finds the next row of the tag table in the
// lower-cased working text, and small readers find an attribute, its value and the texts
// around a tag. They work on the parse state's twin buffers (LowText / CasedText), copy nothing
// but the strings they return, and never read past TextEnd (the text's terminating NUL): an
// unterminated quote, a "<" inside a value, NUL bytes inside the text or megabytes without a
// ">" all end a scan cleanly at the end of the text.
//
// Pointers given to these routines point into LowText, between LowText and TextEnd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parse/parse_state.h"

namespace tw {

// ---- Tags and positions -----------------------------------------------------------------------

// The next tag at or after P; -1 at the end of the text. A pending tag is reported first once
// the scan reaches its position. Sets the row's Found. Rows 0-50 are tried at a "<" in table
// order (a two-character tag only when no letter follows), rows 58 down to 51 at "on"; event
// attribute names are found anywhere in the text. NUL bytes inside the text are passed over.
int NextTag(ParseState& State, const char* P);
// Makes row Index current (CurKind from its Kind when Index >= 0) and clears UsingAttr3.
void SelectTag(ParseState& State, int Index);
// Whether the 1-based Offset lies in a visual block (always true without blocks).
bool InVisualBlock(const ParseState& State, std::int64_t Offset);
// The same position in the cased text (P itself when there is no cased copy).
const char* ToOrigPos(const ParseState& State, const char* P);

// ---- Attribute readers ------------------------------------------------------------------------

// Where Name occurs as an attribute of the tag that starts (with "<") at TagStart, or null.
// IgnoreQuotes: quotes do not open values. WordStart: the name must not continue a word.
// Retry: when nothing is found, scan once more with quotes ignored. MultiLine: a line end
// closes an open quote (unless the last double quote followed "alt="). For a URL attribute
// (src, href, action, background, style) found after an event handler of the same tag, the
// result is null and the position becomes the pending tag (row 39), so that the walk meets the
// value after the handler.
//
// Reading, when given, carries what the passes over one tag found out from name to name: once a
// pass has read the tag without finding its name or meeting a line end, a later name of the
// same tag that does not stand in the stretch read is answered at once. Only while the tag's
// text does not change; a reading made for another TagStart is passed over.
struct TTagReading {
    const char* TagStart = nullptr;
    const char* Limit = nullptr;  // the passes end at or before it; null: nothing known
};
const char* FindAttributeValue(ParseState& State, const char* TagStart, std::string_view Name,
                               bool IgnoreQuotes, bool WordStart, bool Retry, bool MultiLine,
                               TTagReading* Reading = nullptr);
// FindAttributeValue with Retry, first with MultiLine and, when that finds nothing, without:
// the same answer and pending tag as the two calls one after the other, in fewer passes.
const char* FindAttributeOnEitherLines(ParseState& State, const char* TagStart,
                                       std::string_view Name, bool IgnoreQuotes, bool WordStart,
                                       TTagReading* Reading = nullptr);
// Goes back from P to the nearest "<" (not before LowText) and calls FindAttributeValue there
// (WordStart false); null when P is null or there is no "<".
const char* FindAttributeValueBack(ParseState& State, const char* P, std::string_view Name,
                                   bool IgnoreQuotes, bool Retry, bool MultiLine);
// P at an attribute name: skips it, white space, "=" and white space. P is left at the first
// value character (past an opening quote or "(") and the result is the value's end (its closing
// character, a NUL, a ">" or, with StopAtLineEnd, a line end, whichever comes first; TextEnd
// when the text ends). A ">" inside a quoted value belongs to it when the value's closing quote
// follows (a quote followed by a blank, "/", ">" or the end, not opening a value of its own);
// only a value whose quote is missing ends at the ">". No "=" or a value that cannot start a
// link: P and the result are null.
const char* SkipToAttrValue(const ParseState& State, const char*& P, bool StopAtLineEnd);
// P at a candidate attribute Name: after Name (and one digit 1-9 for a name beginning "src")
// and white space an "=" must follow, else P := null. MatchAttrNameEq moves P past the "=".
void MatchAttrName(const ParseState& State, const char*& P, std::string_view Name);
void MatchAttrNameEq(const ParseState& State, const char*& P, std::string_view Name);
// P at an attribute name in any letter case: skips it and white space, then moves P past the
// "=" that must follow, else P := null.
void SkipAttrName(const ParseState& State, const char*& P);
// P[1] is "/" followed by a run of letters and a blank.
bool IsClosingTagWord(const ParseState& State, const char* P);
// Walking back from just before P: whether the first word met is Word (word characters 0-9
// and a-z, "." too with DotsInWord); a word character, or a byte of 127 or more, that does not
// end Word gives false.
bool IsPrecededByWord(const ParseState& State, const char* P, std::string_view Word,
                      bool DotsInWord);
// The blank-separated words of the tag around P (the first is the tag name with its "<"), in
// their own letter case.
std::vector<std::string> SplitTagAttributes(const ParseState& State, const char* P);

// ---- Texts around a tag (empty when nothing is found) -----------------------------------------

// The text a link tag encloses: at most 500 bytes, from the cased text, bytes below 32 dropped.
std::string TagLinkText(const ParseState& State, const char* TagPos);
// The value of the tag's "alt=" / "name=" attribute, from the working text.
std::string TagAltText(const ParseState& State, const char* TagPos);
std::string TagNameText(const ParseState& State, const char* TagPos);
// The start of the tag's "flashvars=" value with EndPos at its end; null (EndPos null) when
// there is none or it is empty.
const char* FlashVarsValue(const ParseState& State, const char* TagPos, const char*& EndPos);
// The text from P up to the first NUL, double or single quote (or the end); ReadToQuote leaves
// P at that character.
std::string ReadToQuote(const ParseState& State, const char*& P);
std::string CopyToQuote(const ParseState& State, const char* P);

// ---- Other routines ---------------------------------------------------------------------------

// The URL up to, not including, its first "?".
std::string CutQuery(std::string_view Url);
// Every "\" becomes "/"; then, for a text starting "/x2f" (any case), every "/x2f" becomes "/".
std::string NormalizeSlashes(std::string_view Text);
// True for a name longer than 10 characters whose last eight are 0-9 or A-F (upper case).
bool IsHashedLocalName(std::string_view Name);
// The full local file name under which the parse's project stores Url (without a project: the
// URL's own path with "\" separators and the default document).
std::string LocalPathOfUrl(const ParseState& State, std::string_view Url);

}  // namespace tw
