// Small routines of the HTML walk: find a tag-table row by name, step over the current tag,
// write a pending insertion once the walk reaches it, and turn a script block into a comment
// of the same length. They run on the thread that owns the parse state.
#pragma once

#include <cstring>
#include <string_view>

#include "parse/parse_state.h"

namespace tw {

// The first place of Needle in [From, To), or null (also for an empty needle or range). A
// page-wide search: it looks for the needle's first and last bytes together, 16 places at a
// time, so the "<" that comes every few bytes of a page costs no call of its own.
const char* FindBetween(const char* From, const char* To, std::string_view Needle);

// The first place of Needle in Text at or after From, as std::string_view::find answers.
inline std::size_t FindText(std::string_view Text, std::string_view Needle, std::size_t From = 0) {
    if (From > Text.size()) return std::string_view::npos;
    if (Needle.empty()) return From;
    if (Text.size() - From < Needle.size()) return std::string_view::npos;  // an empty text too
    const char* P = FindBetween(Text.data() + From, Text.data() + Text.size(), Needle);
    return P ? static_cast<std::size_t>(P - Text.data()) : std::string_view::npos;
}

// Copies the text from TextPos up to P (a LowText position) to the output, taking the bytes
// from the cased text, and moves TextPos to P. Nothing is written when Writable is false, but
// TextPos still moves; a P at or before TextPos changes nothing.
void WriteUpTo(ParseState& State, const char* P);
// The first row whose tag text begins with Name (case-sensitive); CurTag when none does.
int FindTagIndex(std::string_view Name, const ParseState& State);
// Copies the current tag's name through to the output, moves TextPos after it, and makes the
// next tag current. Nothing happens without a current tag.
void SkipCurrentTag(ParseState& State);
// Writes the pending insertion when the walk has reached its position: only when Writable, an
// insertion is pending, TextPos lies before its position and the current tag (if any) does not
// start before it.
void FlushPendingInsertion(ParseState& State);
// Turns the script block that contains Position into a comment of the same length, in both
// copies of the text: the last "<script" between TextPos and Position becomes "<!--", the text
// up to the next "</script>" blanks and that "</script>" ends as "-->". Without a "<script"
// nothing changes; without a closing "</script>" only the opening becomes "<!--".
void RemoveScriptBlocks(ParseState& State, const char* Position);

}  // namespace tw
