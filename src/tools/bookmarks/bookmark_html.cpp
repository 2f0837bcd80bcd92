// The Netscape bookmark file, read as a stream of tags. Only four tags matter: H3 (a folder's
// name), /DL (the end of a folder), A (a link) and HR (a separator); the text that follows an
// H3 or an A up to the next "<" is its caption.
#include <string>
#include <string_view>

#include "foundation/utf8.h"
#include "tools/bookmarks/bookmark_builder.h"
#include "tools/bookmarks/bookmarks.h"

namespace tw {

namespace {

// A tag name or an attribute name longer than this is no tag of ours.
constexpr std::size_t kMaxNameLength = 16;
// A character reference with more digits than this is left as it is.
constexpr std::size_t kMaxReferenceDigits = 8;

char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

bool IsNameChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' || C == '-' || C == ':';
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f'; }

// Decodes the character references of a caption or an attribute value: the five named ones
// (and "&nbsp;"), decimal and hexadecimal numbers. Anything else stays as written.
std::string DecodeReferences(std::string_view S) {
    std::string Out;
    Out.reserve(S.size());
    for (std::size_t I = 0; I < S.size();) {
        if (S[I] != '&') {
            Out += S[I++];
            continue;
        }
        // Only a short window is searched for the ";", so a run of "&" stays linear.
        const std::size_t Limit = kMaxReferenceDigits + 3;
        const auto Found = S.substr(I + 1, Limit).find(';');
        const std::size_t Semi = Found == std::string_view::npos ? Found : I + 1 + Found;
        if (Semi == std::string_view::npos) {
            Out += S[I++];
            continue;
        }
        std::string Name;
        for (char C : S.substr(I + 1, Semi - I - 1)) Name += Lower(C);
        char32_t Code = 0;
        bool Known = true;
        if (Name == "amp") Code = '&';
        else if (Name == "lt") Code = '<';
        else if (Name == "gt") Code = '>';
        else if (Name == "quot") Code = '"';
        else if (Name == "apos") Code = '\'';
        else if (Name == "nbsp") Code = 0xA0;
        else if (Name.size() >= 2 && Name[0] == '#') {
            const bool Hex = Name[1] == 'x';
            const std::string_view Digits = std::string_view(Name).substr(Hex ? 2 : 1);
            if (Digits.empty()) Known = false;
            for (char C : Digits) {
                int V = -1;
                if (C >= '0' && C <= '9') V = C - '0';
                else if (Hex && C >= 'a' && C <= 'f') V = C - 'a' + 10;
                if (V < 0) {
                    Known = false;
                    break;
                }
                Code = Code * (Hex ? 16 : 10) + static_cast<char32_t>(V);
            }
            if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) Code = 0xFFFD;
        } else {
            Known = false;
        }
        if (!Known) {
            Out += S[I++];
            continue;
        }
        AppendUtf8(Out, Code);
        I = Semi + 1;
    }
    return Out;
}

struct TTag {
    std::string Name;  // lower case, "/" first for an end tag
    std::string Href;  // the HREF attribute of an A tag, as written
    std::size_t End = 0;  // the position after the tag's ">" (or where the tag broke off)
    bool Closed = false;  // the tag ended with ">" (a file cut inside a tag has none)
};

// Reads the tag that starts at Html[Lt] ("<"). Attribute values may hold ">" inside quotes.
TTag ReadTag(std::string_view Html, std::size_t Lt) {
    TTag Tag;
    std::size_t P = Lt + 1;
    if (P < Html.size() && Html[P] == '/') {
        Tag.Name += '/';
        ++P;
    }
    while (P < Html.size() && IsNameChar(Html[P]) && Tag.Name.size() <= kMaxNameLength) Tag.Name += Lower(Html[P++]);
    const bool WantHref = Tag.Name == "a";
    for (;;) {
        while (P < Html.size() && (IsBlank(Html[P]) || Html[P] == '/')) ++P;
        if (P >= Html.size() || Html[P] == '>' || Html[P] == '<') break;
        const std::size_t NameStart = P;
        while (P < Html.size() && !IsBlank(Html[P]) && Html[P] != '=' && Html[P] != '>' && Html[P] != '<') ++P;
        const std::string_view AttrName = Html.substr(NameStart, P - NameStart);
        while (P < Html.size() && IsBlank(Html[P])) ++P;
        if (P >= Html.size() || Html[P] != '=') continue;
        ++P;
        while (P < Html.size() && IsBlank(Html[P])) ++P;
        std::string_view Value;
        if (P < Html.size() && (Html[P] == '"' || Html[P] == '\'')) {
            const char Quote = Html[P++];
            auto Close = Html.find(Quote, P);
            if (Close == std::string_view::npos) Close = Html.size();
            Value = Html.substr(P, Close - P);
            P = Close < Html.size() ? Close + 1 : Close;
        } else {
            const std::size_t ValueStart = P;
            while (P < Html.size() && !IsBlank(Html[P]) && Html[P] != '>' && Html[P] != '<') ++P;
            Value = Html.substr(ValueStart, P - ValueStart);
        }
        if (WantHref && AttrName.size() == 4 && Lower(AttrName[0]) == 'h' && Lower(AttrName[1]) == 'r' &&
            Lower(AttrName[2]) == 'e' && Lower(AttrName[3]) == 'f' && Tag.Href.empty())
            Tag.Href = std::string(Value);
    }
    Tag.Closed = P < Html.size() && Html[P] == '>';
    Tag.End = Tag.Closed ? P + 1 : P;
    return Tag;
}

// The text from Pos to the next "<", decoded.
std::string TextAt(std::string_view Html, std::size_t Pos) {
    auto Lt = Html.find('<', Pos);
    if (Lt == std::string_view::npos) Lt = Html.size();
    return DecodeReferences(Html.substr(Pos, Lt - Pos));
}

}  // namespace

TBookmarkRead ParseBookmarksHtml(std::string_view Html, const TBookmarkLimits& Limits) {
    TBookmarkRead Out;
    TBookmarkBuilder B(Limits, Out);
    std::size_t Pos = 0;
    while (!B.Full()) {
        const auto Lt = Html.find('<', Pos);
        if (Lt == std::string_view::npos) break;
        // A comment is skipped whole: a tag inside it is none.
        if (Html.substr(Lt, 4) == "<!--") {
            const auto Close = Html.find("-->", Lt + 4);
            if (Close == std::string_view::npos) break;
            Pos = Close + 3;
            continue;
        }
        const TTag Tag = ReadTag(Html, Lt);
        Pos = Tag.End > Lt ? Tag.End : Lt + 1;
        if (!Tag.Closed) continue;
        if (Tag.Name == "h3") {
            B.OpenFolder(TextAt(Html, Pos));
        } else if (Tag.Name == "/dl") {
            B.CloseFolder();
        } else if (Tag.Name == "hr") {
            B.AddSeparator();
        } else if (Tag.Name == "a" && !Tag.Href.empty()) {
            B.AddLink(TextAt(Html, Pos), DecodeReferences(Tag.Href));
        }
    }
    return Out;
}

}  // namespace tw
