// The template tag table.
#include "parse/tag_table.h"

#include <cstring>

namespace tw {

namespace {

// Turns a compact constant list of rows into the tag table that parses copy. Build walks the list
// once, writes the texts into fixed-size, zero-padded fields and casts the plain numbers to link
// kinds. TemplateTagTable keeps the result in a static and hands out a const reference. The name
// readers do the reverse of the padding: they measure a field up to its first NUL, or to its full
// size, and return a view into the entry without copying. The row's position in the list is its
// index in the table, so the order of the rows is part of the data.
std::string_view Padded(const char* P, std::size_t N) { return std::string_view(P, strnlen(P, N)); }

// One source row, in the column order of the list below. The initialisers are positional, so a
// member moved or inserted here shifts the meaning of the values in the rows.
struct Row {
    const char* Tag;
    const char* Attr1;
    // Applies to Attr1 only. Row 4 has true with "</script", an end marker; row 2 has false with
    // "href", an attribute name.
    bool Attr1End;
    const char* Attr2;
    int Kind;
    const char* Attr3;
    // Can differ from Kind: in row 15 "background" has kind 1, while "url" has kind 2.
    int Kind3;
    int LevelStep;
};

// Index, tag text, Attr1 (end marker or name), Attr2, Kind, Attr3, Kind3, LevelStep.
constexpr Row kRows[kTagCount] = {
    {"<im", "src", false, "lowsrc", 1, "srcset", 1, 1},                  // 0
    {"<applet", "codebase", false, "code", 3, "", 3, 1},                 // 1
    {"<a", "href", false, "style", 2, "url", 2, 1},                      // 2
    {"<!--", "->", true, "-!>", 0, "", 0, 1},                            // 3
    {"<script", "</script", true, "", 15, "", 15, 0},                    // 4
    {"<style", "</style", true, "", 12, "", 12, 0},                      // 5
    {"<body", "background", false, "style", 1, "", 1, 1},               // 6
    {"<frame", "src", false, "", 16, "", 16, 0},                         // 7
    {"<bgsound", "src", false, "", 1, "", 1, 1},                         // 8
    {"<embed", "src", false, "href", 8, "", 8, 1},                       // 9
    {"<iframe", "src", false, "", 16, "", 16, 0},                        // 10
    {"<link", "href", false, "rel", 14, "", 14, 0},                      // 11
    {"<input", "src", false, "", 1, "", 1, 1},                           // 12
    {"<object", "codebase", false, "data", 8, "", 8, 1},                 // 13
    {"<table", "background", false, "style", 1, "", 1, 1},               // 14
    {"<td", "background", false, "style", 1, "url", 2, 1},               // 15
    {"<th", "background", false, "", 1, "", 1, 1},                       // 16
    {"<base", "href", false, "", 4, "", 4, 1},                           // 17
    {"<param", "name", false, "value", 6, "", 6, 0},                     // 18
    {"<option", "value", false, "", 7, "", 7, 1},                        // 19
    {"<meta", "url", false, "", 2, "", 2, 1},                            // 20
    {"<form", "action", false, "method", 9, "", 9, 1},                   // 21
    {"<input", "name", false, "value", 11, "", 11, 0},                   // 22
    {"</form", ">", false, "", 10, "", 10, 1},                           // 23
    {"<title", "</title", true, "", 13, "", 13, 1},                      // 24
    {"<layer", "src", false, "", 2, "", 2, 0},                           // 25
    {"<div", "src", false, "style", 12, "data-content", 2, 1},           // 26
    {"<ol", ">", true, "", 12, "", 12, 0},                               // 27
    {"<ref", "src", false, "", 1, "", 1, 0},                             // 28
    {"<video", "src", false, "poster", 17, "", 17, 0},                   // 29
    {"<audio", "src", false, "", 17, "", 17, 0},                         // 30
    {"<v:", ">", true, "", 5, "", 5, 1},                                 // 31
    {"<go", "href", false, "", 2, "", 2, 1},                             // 32
    {"<text", "src", false, "", 1, "", 1, 0},                            // 33
    {"<xml", "src", false, "", 2, "", 2, 1},                             // 34
    {"<xml", "</xml", true, "", 15, "", 15, 1},                          // 35
    {"<prefetch", "src", false, "", 1, "", 1, 0},                        // 36
    {"<span", ">", true, "", 5, "", 5, 1},                               // 37
    {"<menuitem", ">", true, "", 5, "", 5, 1},                           // 38
    {"<var", ">", true, "", 5, "", 5, 1},                                // 39
    {"<select", "name", false, "", 11, "", 11, 0},                       // 40
    {"<li ", "style", false, "url", 12, "href", 14, 0},                  // 41
    {"<source", "srcset", false, "src", 17, "", 1, 0},                   // 42
    {"<track", "src", false, "", 17, "", 17, 0},                         // 43
    {"<tr", "background", false, "", 1, "url", 2, 1},                    // 44
    {"<amp-video", "src", false, "poster", 17, "", 17, 0},               // 45
    {"<amp-img", "src", false, "lowsrc", 1, "srcset", 1, 1},             // 46
    {"<!--doctype ", ">", true, "", 5, "", 5, 1},                        // 47
    {"<?import ", ">", true, "", 5, "", 5, 1},                           // 48
    {"<tvns:", ">", true, "", 5, "", 5, 1},                              // 49
    {"<use", "href", false, "", 2, "", 2, 1},                            // 50
    {"onclick", ">", true, "", 5, "", 5, 1},                             // 51
    {"onmouseover", ">", true, "", 5, "", 5, 1},                         // 52
    {"onmouseout", ">", true, "", 5, "", 5, 1},                          // 53
    {"onmousedown", ">", true, "", 5, "", 5, 1},                         // 54
    {"onmouseup", ">", true, "", 5, "", 5, 1},                           // 55
    {"onsubmit", ">", true, "", 5, "", 5, 1},                            // 56
    {"onload", ">", true, "", 5, "", 5, 1},                              // 57
    {"onchange", ">", true, "", 5, "", 5, 1},                            // 58
};

// A text as long as Size or longer would be cut without a terminating NUL, and nothing here
// reports it.
void Fill(char* Dest, std::size_t Size, const char* Src) {
    std::strncpy(Dest, Src, Size);  // zero-padded; every text here is shorter than Size
}

TTagTable Build() {
    // Value initialisation leaves Found null and Reserved zero, neither of which the loop sets.
    TTagTable T{};
    for (int I = 0; I < kTagCount; ++I) {
        const Row& R = kRows[I];
        TTagEntry& E = T[static_cast<std::size_t>(I)];
        Fill(E.Tag, sizeof E.Tag, R.Tag);
        // Attr2 gets no such assignment, so its flag stays 0 in every row, even for "-!>" in row
        // 3.
        E.Attr1.Flag = R.Attr1End ? 1 : 0;
        // One byte less room than Tag or Attr3, because the flag takes the first of the sixteen.
        Fill(E.Attr1.Text, sizeof E.Attr1.Text, R.Attr1);
        Fill(E.Attr2.Text, sizeof E.Attr2.Text, R.Attr2);
        // The cast does not check that TLinkKind has an enumerator for the number, so a mistyped
        // kind still compiles.
        E.Kind = static_cast<TLinkKind>(R.Kind);
        Fill(E.Attr3, sizeof E.Attr3, R.Attr3);
        E.Kind3 = static_cast<TLinkKind>(R.Kind3);
        E.LevelStep = R.LevelStep;
    }
    return T;
}

}  // namespace

std::string_view TTagAttr::Name() const { return Padded(Text, sizeof Text); }
// Only NULs end the text, so a blank counts: "<li " comes back with four characters. The view is
// valid only as long as this entry lives.
std::string_view TTagEntry::TagText() const { return Padded(Tag, sizeof Tag); }
// Empty for rows without a third attribute, such as row 4.
std::string_view TTagEntry::Attr3Name() const { return Padded(Attr3, sizeof Attr3); }

const TTagTable& TemplateTagTable() {
    // Built on the first call; the language makes this initialisation happen once even when
    // several threads arrive together.
    static const TTagTable T = Build();
    return T;
}

}  // namespace tw
