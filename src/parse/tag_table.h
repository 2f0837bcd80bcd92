// The tag table of the HTML walk: 59 fixed rows, each naming the text that starts a tag in the
// lower-cased page (or an event attribute name), the attributes that carry its links, their
// link kinds and whether following such a link costs a level.
//
// Rows 0 to 50 start with "<", rows 51 to 58 with "on" (the scanner relies on this grouping).
// Rows 22, 35 and 47 repeat the start of an earlier row: the scanner never reports them (the
// earlier row wins); the walk selects them itself. An attribute whose flag byte is 1 is instead
// the end marker that the walk skips to.
//
// Every parse works on its own copy of the table (CopyTagTable), so what one parse changes at
// run time (Found, LevelStep) never reaches another.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/link_kind.h"

namespace tw {

// An attribute field: a flag byte and up to 15 characters, zero-padded.
struct TTagAttr {
    std::uint8_t Flag = 0;  // 1: Text is an end marker, not an attribute name
    char Text[15] = {};
    std::string_view Name() const;
    bool IsEndMarker() const { return Flag == 1; }
};

struct TTagEntry {
    char Tag[16] = {};            // starts the tag, "<" included, zero-padded
    const char* Found = nullptr;  // run time: where the tag was last found in the working text
    TTagAttr Attr1;
    TTagAttr Attr2;
    std::int32_t Reserved = 0;
    TLinkKind Kind = TLinkKind::lkComment;  // kind of Attr1 and Attr2
    char Attr3[16] = {};
    TLinkKind Kind3 = TLinkKind::lkComment;
    std::int32_t LevelStep = 0;  // following a link of this tag costs a level

    std::string_view TagText() const;
    std::string_view Attr3Name() const;
};

inline constexpr int kTagCount = 59;
inline constexpr int kFirstEventRow = 51;  // rows from here on start with "on"
// The rows the walk refers to by number.
inline constexpr int kTagAnchor = 2;
inline constexpr int kTagComment = 3;
inline constexpr int kTagScript = 4;
inline constexpr int kTagFormField = 22;
inline constexpr int kTagFormEnd = 23;
inline constexpr int kTagXmlIsland = 35;
inline constexpr int kTagVar = 39;
inline constexpr int kTagDoctypeComment = 47;

using TTagTable = std::array<TTagEntry, kTagCount>;

// The template table.
const TTagTable& TemplateTagTable();

}  // namespace tw
