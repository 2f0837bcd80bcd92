/*
 * Finds links in text formats other than HTML, such as style sheets, playlists, XML and line-based
 * maps, and holds two small helpers for page titles and mirror lists. Each finder makes its way
 * forward through a view of the text, keeps no state between calls and answers byte offsets into
 * that view, so the caller can work on the text in place. Spans include their first offset and
 * exclude their last, and carry the tag row the link is to be treated as. The words searched for
 * are lower case, so the finders expect text that has already been lowered.
 */
#include "parse/content_extractors.h"

#include <algorithm>
#include <array>

namespace tw {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Without the cast, bytes from 128 up would be negative where char is signed and would count as
// control characters. Tabs and line ends do count.
bool IsControl(char C) { return static_cast<unsigned char>(C) < 32; }

// Pos is checked first, so the subtraction can't wrap; a text too short for What gives false.
bool StartsAt(std::string_view S, std::size_t Pos, std::string_view What) {
    return Pos <= S.size() && S.size() - Pos >= What.size() && S.compare(Pos, What.size(), What) == 0;
}

bool EndsWith(std::string_view S, std::string_view What) {
    return S.size() >= What.size() && S.substr(S.size() - What.size()) == What;
}

}  // namespace

// The two forms answer different places: the opening quote itself for a quoted @import, the byte
// after the parenthesis for "url(". So @import "a.css" gives 8, and url(b.png) gives 4.
std::vector<std::size_t> FindCssUrlStarts(std::string_view Low) {
    std::vector<std::size_t> Out;
    std::size_t Pos = 0;
    while (Pos < Low.size()) {
        const std::size_t Imp = Low.find("@import", Pos);
        const std::size_t Url = Low.find("url(", Pos);
        if (Imp == npos && Url == npos) break;
        // The nearer of the two matches is handled first, which keeps the offsets in ascending
        // order.
        if (Imp != npos && (Url == npos || Imp < Url)) {
            std::size_t P = Imp + 7;
            while (P < Low.size() && Low[P] != '"' && Low[P] != '\'' && !(Low[P] >= 'a' && Low[P] <= 'z'))
                ++P;
            if (P >= Low.size()) break;
            if (Low[P] == '"' || Low[P] == '\'') {
                const std::size_t Close = Low.find(Low[P], P + 1);
                if (Close == npos) break;  // a value without its closing quote is not taken
                Out.push_back(P);
                // Going on behind the closing quote keeps a "url(" inside the quoted value from
                // being reported as well.
                Pos = Close + 1;
            } else {
                Pos = P;  // the "url(" form that follows is found by the next search
            }
            continue;
        }
        const std::size_t V = Url + 4;
        // Empty quoted values, and a quote followed by "+ " where script joins the address
        // together, name nothing to fetch.
        const bool Skip = StartsAt(Low, V, "'')") || StartsAt(Low, V, "\"\")") || StartsAt(Low, V, "'+ ");
        if (!Skip) Out.push_back(V);
        Pos = V;
    }
    return Out;
}

// Takes the word after each "-t", past blanks, quotes and an opening parenthesis. For -t "a.toc"
// the word starts at 4 and ends at 9, and its ending makes it a frame; other words become anchors.
std::vector<TFoundSpan> FindTocLinks(std::string_view Low) {
    std::vector<TFoundSpan> Out;
    std::size_t Pos = 0;
    while ((Pos = Low.find("-t", Pos)) != npos) {
        std::size_t P = Pos + 2;
        while (P < Low.size() && (IsControl(Low[P]) || Low[P] == ' ' || Low[P] == '"' ||
                                  Low[P] == '\'' || Low[P] == '('))
            ++P;
        std::size_t E = P;
        while (E < Low.size() && !IsControl(Low[E]) && Low[E] != ' ' && Low[E] != '"' &&
               Low[E] != '\'' && Low[E] != '(' && Low[E] != ')' && Low[E] != ';')
            ++E;
        if (E > P) {
            const bool Toc = EndsWith(Low.substr(P, E - P), ".toc");
            Out.push_back({P, E, Toc ? TExtractRow::Frame : TExtractRow::Anchor});
        }
        Pos = std::max(E, Pos + 2);
    }
    return Out;
}

std::vector<TFoundSpan> FindPlaylistLinks(std::string_view Low) {
    std::vector<TFoundSpan> Out;
    // Text that begins with the bytes 237 and 171 is not read as a list of lines.
    if (Low.size() >= 2 && static_cast<unsigned char>(Low[0]) == 237 &&
        static_cast<unsigned char>(Low[1]) == 171)
        return Out;
    std::size_t Pos = 0;
    while (Pos < Low.size()) {
        std::size_t E = Pos;
        while (E < Low.size() && Low[E] != '\n' && Low[E] != '\r') ++E;
        // The length test also drops the empty line seen between "\r" and "\n", as both end a line
        // here.
        if (E - Pos >= 2 && Low[Pos] != '#') Out.push_back({Pos, E, TExtractRow::Anchor});
        Pos = E + 1;
    }
    return Out;
}

TAsxLinks FindAsxLinks(std::string_view Low) {
    static constexpr std::array<std::string_view, 7> kStarts = {
        "http://", "mms://", "mmst://", "rtsp://", "../", "pnm://", "https://"};
    TAsxLinks R;
    R.ReferenceList = StartsAt(Low, 0, "[reference]");
    R.MirrorList = R.ReferenceList || Low.find("--stop--") != npos;
    auto NextMatch = [&](std::size_t From) {
        std::size_t Best = npos;
        // npos is the largest value of its type, so a start that isn't found never wins the
        // minimum.
        for (const auto S : kStarts) Best = std::min(Best, Low.find(S, From));
        return Best;
    };
    std::size_t Match = NextMatch(0);
    if (Match == npos) {
        // Used only when the text holds none of the known starts; the value behind the first
        // "ref1=" is then the single link. The leading "\n" means the key must begin a line other
        // than the first.
        const std::size_t Ref = Low.find("\nref1=");
        if (Ref == npos) return R;
        Match = Ref + 6;
    }
    while (Match != npos && Match < Low.size()) {
        char Delim = Match > 0 ? Low[Match - 1] : '\0';
        if (Delim == '=') Delim = ' ';
        std::size_t E = Match;
        while (E < Low.size() && !IsControl(Low[E]) && (Delim == '\0' || Low[E] != Delim)) ++E;
        if (E > Match) R.Spans.push_back({Match, E, TExtractRow::Anchor});
        Match = NextMatch(std::max(E, Match + 1));
    }
    return R;
}

std::vector<TFoundSpan> FindXmlUrlElements(std::string_view Low) {
    std::vector<TFoundSpan> Out;
    std::size_t Pos = 0;
    while ((Pos = Low.find("<url", Pos)) != npos) {
        const std::size_t Gt = Low.find('>', Pos + 4);
        if (Gt == npos) break;
        const std::size_t Lt = Low.find('<', Gt + 1);
        if (Lt == npos) break;
        // Only elements with "type" between "<url" and ">" count, and empty ones are left out. In
        // <url type="x">ab</url> the ">" is at 13, so the span is 14 to 16.
        if (Low.substr(Pos + 4, Gt - Pos - 4).find("type") != npos && Lt > Gt + 1)
            Out.push_back({Gt + 1, Lt, TExtractRow::Anchor});
        Pos = Lt;
    }
    return Out;
}

std::vector<TFoundSpan> FindAuthorwareMapLinks(std::string_view Low) {
    std::vector<TFoundSpan> Out;
    auto Blank = [](char C) { return C == ' ' || C == '\t'; };
    std::size_t Pos = 0;
    while (Pos < Low.size()) {
        std::size_t LineEnd = Pos;
        while (LineEnd < Low.size() && Low[LineEnd] != '\r' && Low[LineEnd] != '\n') ++LineEnd;
        if (StartsAt(Low, Pos, "seg") || StartsAt(Low, Pos, "bin")) {
            // The start of the third field: the second boundary of the line.
            std::size_t P = Pos, Field = npos;
            int Boundaries = 0;
            // A field starts where a blank is followed by a non-blank, so a run of blanks counts
            // once. In seg 1 "a.aam" the boundaries lead to 4 and 6; the quote at 6 is then
            // skipped and the span is 7 to 12. Stopping one short of LineEnd keeps the look-ahead
            // inside the line.
            for (; P + 1 < LineEnd; ++P) {
                if (Blank(Low[P]) && !Blank(Low[P + 1])) {
                    if (++Boundaries == 2) {
                        Field = P + 1;
                        break;
                    }
                }
            }
            if (Field != npos) {
                if (Low[Field] == '"' || Low[Field] == '\'') ++Field;
                std::size_t E = Field;
                while (E < Low.size() && Low[E] != '\0' && Low[E] != '\t' && Low[E] != '\n' &&
                       Low[E] != '\r' && Low[E] != ' ' && Low[E] != '"' && Low[E] != '\'')
                    ++E;
                if (E > Field) Out.push_back({Field, E, TExtractRow::Frame});
            }
        }
        Pos = LineEnd;
        while (Pos < Low.size() && (Low[Pos] == '\r' || Low[Pos] == '\n')) ++Pos;
    }
    return Out;
}

// Names are found backwards from the marker that follows them, either "::" or two bytes of 255. In
// /a.gif:: the marker is at 6 and the dot at 2; the search back stops at the slash at 0, which
// gives the span 1 to 6 as an image.
std::vector<TFoundSpan> FindDmbProjectLinks(std::string_view Low) {
    std::vector<TFoundSpan> Out;
    std::size_t Floor = 0;  // names never reach back into a stretch already handed on
    for (std::size_t Pos = 0; Pos + 1 < Low.size(); ++Pos) {
        const bool Colons = Low[Pos] == ':' && Low[Pos + 1] == ':';
        const bool Ff = static_cast<unsigned char>(Low[Pos]) == 255 &&
                        static_cast<unsigned char>(Low[Pos + 1]) == 255;
        if (!Colons && !Ff) continue;
        // The dot must stand exactly four bytes before the marker, so an extension of three
        // characters is required. The first comparison keeps the subtraction from wrapping.
        if (Pos >= 4 && Pos - 4 >= Floor && Low[Pos - 4] == '.') {
            std::size_t S = Pos - 4;
            bool Found = false;
            while (S > Floor) {
                --S;
                if (Low[S] == '/' || Low[S] == '\\') {
                    Found = true;
                    break;
                }
            }
            if (Found && S + 1 < Pos) {
                const std::string_view Ext = Low.substr(Pos - 4, 4);
                const bool Img = Ext.starts_with(".gif") || Ext.starts_with(".css") ||
                                 Ext.starts_with(".js") || Ext.starts_with(".dbm") ||
                                 Ext.starts_with(".jpg");
                Out.push_back({S + 1, Pos, Img ? TExtractRow::Image : TExtractRow::Anchor});
                // Floor moves only when a name was taken, which also limits how far later searches
                // run back.
                Floor = Pos;
            }
        }
        ++Pos;  // past the pair
    }
    return Out;
}

std::vector<TFoundSpan> FindUrlLines(std::string_view Low) {
    std::vector<TFoundSpan> Out;
    std::size_t Pos = 0;
    while ((Pos = Low.find("url=", Pos)) != npos) {
        const std::size_t V = Pos + 4;
        std::size_t E = V;
        while (E < Low.size() && Low[E] != '\r' && Low[E] != '\n') ++E;
        if (E > V) Out.push_back({V, E, TExtractRow::Anchor});
        Pos = E;
    }
    return Out;
}

// The text between the tag's ">" and End, as a view into Cased. For <title>Hi</title> with
// TagStart 0 and End 9, the ">" is at 6 and the result is "Hi".
std::string_view PageTitleText(std::string_view Cased, std::size_t TagStart, std::size_t End) {
    End = std::min(End, Cased.size());
    if (TagStart >= End) return {};
    const std::size_t Gt = Cased.find('>', TagStart);
    // Also covers a ">" found beyond End, where the length below would wrap.
    if (Gt == npos || Gt + 1 >= End) return {};
    return Cased.substr(Gt + 1, End - Gt - 1);
}

// Alternatives must already be sorted, as the binary search relies on it; inserting at the found
// place keeps it so. The page's own address and duplicates are left out, compared byte for byte.
void AddMirrorAddress(std::vector<std::string>& Alternatives, std::string_view OwnUrl,
                      std::string_view Url) {
    if (Url == OwnUrl) return;
    const auto It = std::lower_bound(Alternatives.begin(), Alternatives.end(), Url);
    if (It != Alternatives.end() && *It == Url) return;
    Alternatives.insert(It, std::string(Url));
}

}  // namespace tw
