// The markers that several stages before the tag walk look for in the whole page (script
// blocks, players): one scan notes where each first stands, and each stage starts its own
// search there, or stops at once where its marker stands nowhere. Most pages hold none of them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tw {

struct ParseState;

enum class TPageMark : std::size_t { Script, AmpVideo, PlayerSwf };
inline constexpr std::size_t kPageMarkCount = 3;
// The markers in lower case, in the order of TPageMark.
inline constexpr std::array<std::string_view, kPageMarkCount> kPageMarkTexts = {
    "<script", "<amp-video", "/player.swf\""};

using TPageMarkPlaces = std::array<std::size_t, kPageMarkCount>;

// The offset (in Text) of the first place of each marker, exact bytes, the whole match inside
// Text; std::string_view::npos where it stands nowhere. Last, when given, receives the last
// place of each. One pass over Text.
TPageMarkPlaces FindPageMarks(std::string_view Text, TPageMarkPlaces* Last = nullptr);

// What a scan noted of the working text of one page. The parse step notes the marks before the
// additions and forgets them once the tag walk is done; an edit of the text forgets them too.
struct TPageMarks {
    const char* Text = nullptr;  // LowText when noted; null: nothing is known
    const char* From = nullptr;  // the scan's start (TextPos then)
    const char* End = nullptr;   // TextEnd then
    TPageMarkPlaces First{};     // offsets in LowText (npos: none from From on)
    TPageMarkPlaces Last{};      // the last places
    void Forget() { Text = nullptr; }
};

// Scans the working text from TextPos for every marker.
void NotePageMarks(ParseState& State);
// The offset in LowText of the first place of Mark at or after the offset At: npos when it
// stands nowhere there. Nothing (the caller searches itself) when the marks were not noted,
// the text has been edited or moved since, At lies before the scanned part, or At lies after
// the first place noted and not after the last.
std::optional<std::size_t> KnownMarkPlace(const ParseState& State, TPageMark Mark, std::size_t At);

}  // namespace tw
