// The HTML tag walk: from tag to tag through the working text, each link value handed to the
// value scanner, blocks (scripts, styles, comments, titles) passed over whole and given to
// their own scanners, everything else copied unchanged.
#include "parse/html_walk.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "foundation/file_names.h"
#include "foundation/strsearch.h"
#include "parse/extractor_stages.h"
#include "parse/parse_output.h"
#include "parse/parse_step.h"
#include "parse/swf_links.h"
#include "parse/tag_scan.h"
#include "parse/walk_helpers.h"
#include "store/local_path.h"
#include "store/project.h"

namespace tw {

namespace {

bool IsRedirectStub(const ParseState& St);
bool IsCounterPixel(const ParseState& St, const char* Tag);


// The ">" that ends the tag starting at TagStart, honouring quoted values; TextEnd when none.
const char* TagEnd(const ParseState& St, const char* TagStart) {
    char Quote = 0;
    for (const char* P = TagStart + 1; P < St.TextEnd; ++P) {
        // Bytes that change nothing are passed over at once.
        // Outside a quoted value the quotes and the angles; inside one its quote and "\n".
        P = Quote ? FirstOfBytes<2>(P, St.TextEnd, {Quote, '\n'})
                  : FirstOfBytes<4>(P, St.TextEnd, {'"', '\'', '>', '<'});
        if (P >= St.TextEnd) break;
        const char Ch = *P;
        if (Quote) {
            if (Ch == Quote) Quote = 0;
            else if (Ch == '\n' && P - TagStart > 4096) Quote = 0;
            continue;
        }
        if ((Ch == '"' || Ch == '\'') && P > TagStart && (P[-1] == '=' || P[-1] == ' ')) Quote = Ch;
        else if (Ch == '>') return P;
        else if (Ch == '<' && P > TagStart + 1 && !IsClosingTagWord(St, P)) return P;
    }
    return St.TextEnd;
}

bool IsWs(char Ch) { return Ch == ' ' || Ch == '\t' || Ch == '\n' || Ch == '\r' || Ch == '\b'; }

// Delimits the value whose attribute name starts at A: returns the value start, End its end.
const char* DelimitValue(const ParseState& St, const char* A, const char*& End, bool Meta) {
    const char* P = A;
    while (P < St.TextEnd && *P != '=' && *P != '>') ++P;
    if (P >= St.TextEnd || *P != '=') return nullptr;
    ++P;
    while (P < St.TextEnd && (IsWs(*P) || *P == '\\')) ++P;
    if (P >= St.TextEnd) return nullptr;
    const char Ch = *P;
    if (Ch == '"' || Ch == '\'' || Ch == '`' ||
        (St.TextEnd - P >= 3 && (unsigned char)P[0] == 0xE2 && (unsigned char)P[1] == 0x80)) {
        const bool Typo = (unsigned char)Ch == 0xE2;
        const char Close = Typo ? char(0xE2) : Ch;
        const char* V = P + (Typo ? 3 : 1);
        const char* E = FirstOfBytes<3>(V, St.TextEnd, {Close, '\0', '\b'});
        // A tag inside a script or JSON string quotes its values with escaped quotes
        // (href=\"a.html\"): the backslash before the closing quote is the string's, not the link's.
        if (P[-1] == '\\' && E > V && E[-1] == '\\') --E;
        End = E;
        return V;
    }
    const bool MetaQuote = Meta && FindBetween(A, TagEnd(St, A), "\"") != nullptr;
    // A blank ends the value, or inside a meta tag's quoted content only the quote.
    const char* E = FirstOfBytes<7>(P, St.TextEnd, {'>', '\0', '\b', '\t', '\n', '\r', MetaQuote ? '"' : ' '});
    // A quote and "/" before a ">" are not part of it; nor a "\" before a closing quote.
    if (E < St.TextEnd && *E == '>' && E - P >= 1 && E[-1] == '/') --E;
    End = E;
    return P;
}

void NextFrom(ParseState& St, const char* P) { SelectTag(St, NextTag(St, P)); }

// The charset of a "<meta" tag sets the page's code page.
void MetaCharset(ParseState& St, const char* Tag, const char* End) {
    if (FindBetween(Tag, End, "charset=gb2312")) LinkContext(St).PageCodePage = 936;
    else if (FindBetween(Tag, End, "charset=big5")) LinkContext(St).PageCodePage = 950;
}

// Base href (row 17, or a meta base). ValueStart/ValueEnd delimit the value; NameStart is the
// attribute's name.
void HandleBase(ParseState& St, const char* NameStart, const char* V, const char* E,
                const char* TagStart, bool FromMeta) {
    TLinkContext& C = LinkContext(St);
    std::string B(ToOrigPos(St, V), size_t(E - V));
    B = std::string(TrimBlanks(B));
    const std::string& PageUrl = St.ParsedRec ? St.ParsedRec->URL : std::string();
    if (B.starts_with("//")) B = St.Page.Scheme.substr(0, St.Page.Scheme.size() - 2) + B;
    const size_t Cut = B.find_first_of("?#");
    if (Cut != std::string::npos) B.resize(Cut);
    const std::string Lb = LowerAscii(B);
    if (Lb.find("://") == std::string::npos &&
        (Lb.ends_with(".com") || Lb.ends_with(".net") || Lb.ends_with(".org") ||
         Lb.ends_with(".de") || Lb.ends_with(".uk")))
        B = "http://" + B + "/";
    if ((Lb.starts_with("http://") || Lb.starts_with("https://")) &&
        B.find('/', Lb.find("://") + 3) == std::string::npos)
        B += '/';
    {
        const size_t H = B.find("://");
        const size_t P80 = B.find(":80/", H == std::string::npos ? 0 : H + 3);
        if (H != std::string::npos && P80 != std::string::npos && B.find('/', H + 3) > P80)
            B.erase(P80, 3);
    }
    if (B.starts_with("/")) B = St.Page.SchemeAndHost + B;
    const bool Ignore = !St.ArchivePrefix.empty() || PageUrl.find("/http://") != std::string::npos;
    if (!Ignore && !B.empty() && B.find("://") != std::string::npos) {
        C.HasBase = true;
        C.BaseFull = B;
        const size_t Last = B.find_last_of("/\\");
        C.BaseHref = Last == std::string::npos ? B : B.substr(0, Last + 1);
        const TUrlHostParts Parts = SplitUrlHost(C.BaseHref);
        C.BaseRoot = Parts.SchemeAndHost;
        int Depth = 1;
        for (size_t I = 0; I < C.BaseHref.size(); ++I)
            if (C.BaseHref[I] == '/' && (I == 0 || C.BaseHref[I - 1] != '/') &&
                (I + 1 >= C.BaseHref.size() || C.BaseHref[I + 1] != '/'))
                ++Depth;
        C.BaseDepth = Depth;
    }
    if (St.AbsoluteLinks) return;
    // The base is dropped from the saved page: its links resolve locally.
    if (FromMeta) {
        WriteUpTo(St, TagStart);
        const char* After = E < St.TextEnd && (*E == '"' || *E == '\'') ? E + 1 : E;
        St.TextPos = const_cast<char*>(After);
        return;
    }
    WriteUpTo(St, NameStart);
    const char* After = E < St.TextEnd && (*E == '"' || *E == '\'') ? E + 1 : E;
    St.TextPos = const_cast<char*>(After);
}

// A <param> value that is a list of name=value pairs ("vid=clip1&autostart=1"): a name, then
// "=" before any "/", "." or "?". Such a value is no address of its own.
bool IsParameterList(std::string_view V) {
    std::size_t I = 0;
    while (I < V.size() && (std::isalnum(static_cast<unsigned char>(V[I])) || V[I] == '_' || V[I] == '-')) ++I;
    return I > 0 && I < V.size() && V[I] == '=';
}

// The value at V..E of the current row, handed on by kind.
void HandValue(ParseState& St, const char* NameStart, const char* V, const char* E,
               const char* TagStart, bool Meta) {
    TLinkContext& C = LinkContext(St);
    if (V < St.TextPos) return;
    const std::string_view Lv(V, size_t(E - V));
    const TLinkKind K = St.CurKind;
    if (K == TLinkKind::lkBase) {
        HandleBase(St, NameStart, V, E, TagStart, Meta);
        return;
    }
    WriteUpTo(St, V);
    if ((K == TLinkKind::lkPage || K == TLinkKind::lkFormAction || K == TLinkKind::lkFrame) &&
        (Lv.starts_with("javascript:") || Lv.starts_with("__dopostback('"))) {
        if (C.OnScriptLinkValue && C.OnScriptLinkValue(St, V, E)) return;
        WriteUpTo(St, E);  // postback links belong to form handling
        return;
    }
    // An empty value names the page itself, in the saved copy as on the server: it stays empty.
    if (Lv.empty()) return;
    // The names and choices of a form being captured are form data, not links.
    if (K == TLinkKind::lkFormField) {
        WriteUpTo(St, E);
        return;
    }
    // A parameter list is read like flashvars, whatever the param's name: only its values that
    // are absolute addresses are links; the rest is copied.
    if (K == TLinkKind::lkParam && IsParameterList(Lv)) {
        const bool SavedPlayer = C.UrlParamPlayer;
        for (const TFlashPiece& P : SplitFlashValue(Lv, TFlashValueKind{true, true, false})) {
            const char* B = V + P.Begin;
            const char* PE = V + P.End;
            if (B < St.TextPos) continue;
            WriteUpTo(St, B);
            C.UrlParamPlayer = P.Player;
            const char* Q = B;
            ScanTagForUrls(St, Q, PE, false, false, true, false, false);
            if (St.TextPos < PE) WriteUpTo(St, PE);
            C.UrlParamPlayer = SavedPlayer;
        }
        WriteUpTo(St, E);
        return;
    }
    // Flash parameters: the URL-bearing pieces of the value.
    if ((K == TLinkKind::lkParam || K == TLinkKind::lkEmbed) && ExtractFlashVars(St, V, E)) return;
    // A style attribute's value.
    const std::string_view Name(NameStart, size_t(V - NameStart));
    if (Name.starts_with("style")) {
        ScanCssText(St, V, E);
        WriteUpTo(St, E);
        return;
    }
    const char* Vs = V;
    const char* Ve = E;
    if (Lv.size() >= 12 && Lv.starts_with("&quot;") && Lv.ends_with("&quot;")) {
        Vs += 6;
        Ve -= 6;
        // The same escaped quotes inside an attribute's own value: href=\&quot;a.html\&quot;.
        if (V[-1] == '\\' && Ve > Vs && Ve[-1] == '\\') --Ve;
        WriteUpTo(St, Vs);
    }
    if ((K == TLinkKind::lkEmbedded || K == TLinkKind::lkMedia) &&
        (Name.starts_with("srcset") || Name.starts_with("srcover") || Name.starts_with("srcdown"))) {
        // Candidates separated by blanks and commas; descriptors copied.
        const char* P = Vs;
        while (P < Ve) {
            while (P < Ve && (IsWs(*P) || *P == ',')) ++P;
            const char* S = P;
            while (P < Ve && !IsWs(*P)) ++P;
            const char* Ce = P;
            if (Ce > S && Ce[-1] == ',') --Ce;
            if (Ce > S) {
                const char* Q = S;
                ScanTagForUrls(St, Q, Ce, false, false, true, false, false);
            }
            // Skip the descriptor up to the next ",".
            while (P < Ve && *P != ',') ++P;
        }
        WriteUpTo(St, Ve);
        return;
    }
    if (Lv.starts_with("http:///videoplayback?") || Lv.starts_with("http://videoplayback?")) {
        WriteUpTo(St, E);
        return;
    }
    (void)C;
    const char* Q = Vs;
    ScanTagForUrls(St, Q, Ve, false, false, true, false, false);
    if (St.TextPos < Ve) WriteUpTo(St, Ve);
}

bool IsUrlAttribute(std::string_view A) {
    return A == "src" || A == "href" || A == "lowsrc" || A == "data" || A == "poster" ||
           A == "background" || A == "codebase" || A == "code" || A == "action" ||
           A == "srcset" || A == "value" || A == "url" || A == "style" || A == "data-content";
}

// The value positions (attribute name start) of Name in the tag, or null.
const char* FindAttr(ParseState& St, const char* Tag, std::string_view Name, bool Meta,
                     TTagReading* Reading) {
    return FindAttributeOnEitherLines(St, Tag, Name, Meta, true, Reading);
}

// One tag of a row without an end marker.
void WalkTag(ParseState& St, const TParseStages* Stages) {
    TLinkContext& C = LinkContext(St);
    TTagEntry& Row = St.TagTable[size_t(St.CurTag)];
    const char* Tag = Row.Found;
    // The tag's ">" is looked for only by the tags that read their text whole (most rows ask
    // for their names only); once found it stays, as the tag's text may be edited afterwards.
    const char* EndFound = nullptr;
    const auto End = [&] {
        if (!EndFound) EndFound = TagEnd(St, Tag);
        return EndFound;
    };
    // The tag's name and what follows: the prefixes looked for hold no "<" or ">" past their
    // first byte, so they match here as on the text up to the tag's end.
    const std::string_view T(Tag, size_t(St.TextEnd - Tag));
    const bool Meta = T.starts_with("<meta");
    TDClass* Project = St.ParsedRec ? St.ParsedRec->Project : nullptr;
    // What the attribute look-ups below learn about the tag, passed from name to name: the
    // tag's text does not change between them.
    TTagReading Reading;

    if (St.SkipIFrames && T.starts_with("<iframe")) {
        SkipCurrentTag(St);
        return;
    }
    if (Meta && FindBetween(Tag, End(), "content-type")) {
        MetaCharset(St, Tag, End());
        SkipCurrentTag(St);
        return;
    }
    if ((St.ParseFlags & 0x08) && T.starts_with("<a ")) {
        if (const char* Tg = FindBetween(Tag, End(), "target=")) {
            St.EditBoth(St.OffsetOf(Tg), "d", "d");
        } else if (const char* Pop = FindBetween(Tag, End(), "javascript:openpopup(")) {
            // The call's first argument becomes the link.
            const char* From = Pop > Tag && Pop[-1] == '"' ? Pop - 1 : Pop;
            const std::string Blank(size_t(Pop + 21 - From), ' ');
            St.EditBoth(St.OffsetOf(From), Blank, Blank);
        }
    }
    if (IsCounterPixel(St, Tag)) {
        SkipCurrentTag(St);
        return;
    }
    if (Meta && IsRedirectStub(St)) Row.LevelStep = 0;
    C.StylesheetLink = false;
    if (T.starts_with("<link")) {
        const bool Css = FindBetween(Tag, End(), "stylesheet") || FindBetween(Tag, End(), "text/css");
        Row.LevelStep = Css ? 0 : 1;
        C.StylesheetLink = FindBetween(Tag, End(), "stylesheet") != nullptr;
        if (const char* Rel = FindAttributeValue(St, Tag, "rel", false, true, true, false, &Reading)) {
            const char* Re = nullptr;
            const char* Rv = DelimitValue(St, Rel, Re, false);
            if (Rv) {
                const std::string_view R(Rv, size_t(Re - Rv));
                if (R == "next" || R == "previous" || R == "parent") Row.LevelStep = 1;
                if (Project && Project->IgnoreLogout && (R == "pingback" || R == "edituri")) {
                    SkipCurrentTag(St);
                    return;
                }
            }
        }
    }
    if (Meta && FindBetween(Tag, End(), "base") && FindBetween(Tag, End(), "content=")) {
        const char* Base = FindBetween(Tag, End(), "base");
        const char* Content = FindBetween(Tag, End(), "content=");
        if (Base < Content && (Base == Tag || !std::isalnum((unsigned char)Base[-1])) &&
            !std::isalnum((unsigned char)Base[4])) {
            const char* Ve = nullptr;
            const char* V = DelimitValue(St, Content, Ve, false);
            if (V) {
                St.CurKind = TLinkKind::lkBase;
                HandleBase(St, Content, V, Ve, Tag, true);
                NextFrom(St, std::max<const char*>(St.TextPos, Tag + 1));
                return;
            }
        }
    }
    if (St.ExploreImageMaps && T.starts_with("<img")) {
        End();  // before the map's edit of the tag
        ServerMapToClientMap(kImageMapCellSize, St);
        if (St.TextPos > Tag) {
            NextFrom(St, St.TextPos);
            return;
        }
    }
    if (T.starts_with("<audio ") && St.Writable && !FindBetween(Tag, End(), "controls")) {
        WriteUpTo(St, Tag + 6);
        OutWrite(St, " controls ");
    }
    // Meta refresh / url: the "url" inside the content value.
    std::vector<std::pair<const char*, const char*>> Values;  // (name start, unused)
    const std::string_view A1 = Row.Attr1.Name();
    const std::string_view A2 = Row.Attr2.Name();
    const char* N1 = nullptr;
    if (Meta) {
        if (const char* Content = FindBetween(Tag, End(), "content=")) {
            const char* Ce = nullptr;
            const char* Cv = DelimitValue(St, Content, Ce, true);
            if (Cv) {
                const char* U = FindBetween(Cv, Ce, "url=");
                if (U && FindBetween(Tag, End(), "refresh")) {
                    const char* V = U + 4;
                    while (V < Ce && (IsWs(*V) || *V == '\'' || *V == '"')) ++V;
                    const char* Ve = Ce;
                    while (Ve > V && (Ve[-1] == '\'' || Ve[-1] == '"' || IsWs(Ve[-1]))) --Ve;
                    if (Ve > V) HandValue(St, U, V, Ve, Tag, true);
                }
            }
        }
        NextFrom(St, std::max<const char*>(St.TextPos, Tag + 1));
        return;
    }
    if (!A1.empty()) N1 = FindAttr(St, Tag, A1, false, &Reading);
    if (N1 && A1 == "src" && N1 + 6 <= St.TextEnd && std::memcmp(N1, "srcset", 6) == 0)
        N1 = FindAttr(St, N1 + 6 <= End() ? N1 + 1 : Tag, A1, false, &Reading);
    if (N1 && T.starts_with("<a") && A1 == "href") {
        const char* Ve = nullptr;
        const char* V = DelimitValue(St, N1, Ve, false);
        if (V && (std::string_view(V, size_t(Ve - V)) == "javascript:;")) N1 = nullptr;
        if (N1 && N1 + 8 <= St.TextEnd && std::memcmp(N1, "hreflang", 8) == 0) N1 = nullptr;
    }
    // Lazy images: "data-src" with an inline placeholder in "src".
    if (T.starts_with("<img")) {
        bool Usable = N1 != nullptr;
        if (N1) {
            const char* Ve = nullptr;
            const char* V = DelimitValue(St, N1, Ve, false);
            if (!V || std::string_view(V, size_t(Ve - V)).starts_with("data:image/svg+xml"))
                Usable = false;
        }
        if (!Usable) {
            if (const char* D = FindBetween(Tag, End(), "data-src=")) N1 = D + 5;
            else if (const char* O = FindBetween(Tag, End(), " data-original=")) N1 = O + 1;
        }
    }
    if (!N1 && Row.Attr3[0]) {
        N1 = FindAttr(St, Tag, Row.Attr3Name(), false, &Reading);
        if (N1) St.CurKind = Row.Kind3;
    }
    const char* N2 = nullptr;
    if (!A2.empty() && IsUrlAttribute(A2)) N2 = FindAttr(St, Tag, A2, false, &Reading);
    if (!N1 && !N2) {
        if (T.starts_with("<option") && Row.Kind == TLinkKind::lkOption) {
            SkipCurrentTag(St);
            return;
        }
        if (St.PendingTag >= 0 && St.PendingTagPos && St.PendingTagPos > Tag) {
            WriteUpTo(St, Tag);
            SelectTag(St, St.PendingTag);
            St.TagTable[size_t(St.CurTag)].Found = St.PendingTagPos;
            St.PendingTag = -1;
            St.PendingTagPos = nullptr;
            return;
        }
        SkipCurrentTag(St);
        return;
    }
    // A srcset beside the src: browsers load its candidates, so they are followed too.
    const char* N3 = nullptr;
    if (N1 && Row.Attr3Name() == "srcset" && A1 == "src")
        N3 = FindAttributeValue(St, Tag, "srcset", false, true, true, false, &Reading);
    // The flashvars of an embedded movie name the movie's own files.
    if (!N3 && T.starts_with("<embed"))
        N3 = FindAttributeValue(St, Tag, "flashvars", false, true, true, false, &Reading);
    // Values in text order.
    const char* Order[3] = {N1, N2, N3};
    std::sort(std::begin(Order), std::end(Order), [](const char* A, const char* B) {
        return A && (!B || A < B);
    });
    const TLinkKind RowKind = St.CurKind;
    for (const char* N : Order) {
        if (!N || N < St.TextPos) continue;
        const char* Ve = nullptr;
        const char* V = DelimitValue(St, N, Ve, false);
        if (!V || Ve > St.TextEnd) continue;
        St.CurKind = RowKind;
        HandValue(St, N, V, Ve, Tag, false);
    }
    // Form rows: form capture.
    if ((RowKind == TLinkKind::lkFormAction || RowKind == TLinkKind::lkFormEnd ||
         RowKind == TLinkKind::lkFormField) &&
        C.OnFormTag)
        C.OnFormTag(St);
    NextFrom(St, std::max<const char*>(St.TextPos, Tag + 1));
    (void)Stages;
}

std::atomic<TFormTagHook> gFormTagHook{nullptr};

// The engine's own redirect stub: following it costs no level.
bool IsRedirectStub(const ParseState& St) {
    if (!St.CasedText) return false;
    const std::string_view T(St.CasedText, St.TextLength());
    return T.starts_with("<HTML><HEAD><META HTTP-EQUIV=") && T.find("0; URL=") != std::string_view::npos &&
           T.ends_with("<TITLE>302 File moved</TITLE></HEAD></HTML>");
}

// "<a border" followed within 160 characters by a counter pixel.
bool IsCounterPixel(const ParseState& St, const char* Tag) {
    static constexpr std::string_view Pixel =
        "<img width=\"1\" height=\"1\" hspace=\"1\" border=\"0\" alt=\"\"";
    if (St.TextEnd - Tag < 9 || std::memcmp(Tag, "<a border", 9) != 0) return false;
    return FindBetween(Tag, std::min(Tag + 160 + Pixel.size(), static_cast<const char*>(St.TextEnd)),
                Pixel) != nullptr;
}

}  // namespace

void SetFormTagHook(TFormTagHook Hook) { gFormTagHook.store(Hook); }

void HtmlTagWalk(ParseState& St) {
    if (!St.LowText || !St.TextPos) return;
    TLinkContext& C = LinkContext(St);
    if (!C.OnFormTag)
        if (TFormTagHook H = gFormTagHook.load()) C.OnFormTag = H;
    const auto StagesPtr = CurrentParseStages();
    const TParseStages* Stages = StagesPtr.get();
    TDClass* Project = St.ParsedRec ? St.ParsedRec->Project : nullptr;
    NextFrom(St, St.TextPos);
    const char* LastTag = nullptr;
    int LastRow = -2;
    while (!(St.ParsedRec && St.ParsedRec->HasWork() && St.ParsedRec->Ext().StopRequested)) {
        if (St.CurTag < 0) {
            FlushPendingInsertion(St);
            break;
        }
        FlushPendingInsertion(St);
        TTagEntry& Row0 = St.TagTable[size_t(St.CurTag)];
        const char* Tag = Row0.Found;
        if (!Tag || Tag < St.LowText || Tag >= St.TextEnd) break;
        // Progress guard: the same row at the same place twice moves on by one character.
        if (Tag == LastTag && St.CurTag == LastRow) {
            NextFrom(St, std::max<const char*>(St.TextPos, Tag + 1));
            LastTag = nullptr;
            continue;
        }
        LastTag = Tag;
        LastRow = St.CurTag;
        if (Tag < St.TextPos && St.CurTag < kFirstEventRow) {
            NextFrom(St, St.TextPos);
            continue;
        }
        const std::string_view T(Tag, size_t(St.TextEnd - Tag));
        // A textarea ends the form being collected.
        if (T.starts_with("<textarea")) {
            if (C.OnFormTag) C.OnFormTag(St);
            NextFrom(St, Tag + 1);
            continue;
        }
        // Input rows: images, or form fields.
        if (St.CurTag == 12 || St.CurTag == kTagFormField) {
            const char* E = TagEnd(St, Tag);
            const char* Ty = FindBetween(Tag, E, "type=");
            std::string Word;
            if (Ty) {
                const char* P = Ty + 5;
                while (P < E && (*P == '"' || *P == '\'' || IsWs(*P))) ++P;
                while (P < E && !(*P == '"' || *P == '\'' || IsWs(*P) || *P == '>')) Word += *P++;
            }
            if (Word == "image") {
                SelectTag(St, 0);
                St.TagTable[0].Found = Tag;
            } else {
                SelectTag(St, kTagFormField);
                St.TagTable[kTagFormField].Found = Tag;
                if (C.OnFormTag) C.OnFormTag(St);
                NextFrom(St, Tag + 1);
                continue;
            }
        }
        if (St.CurTag == 34 && !FindBetween(Tag, TagEnd(St, Tag), "src")) {
            SelectTag(St, kTagXmlIsland);
            St.TagTable[kTagXmlIsland].Found = Tag;
        }
        TTagEntry& Row = St.TagTable[size_t(St.CurTag)];
        if (!Row.Attr1.IsEndMarker()) {
            WalkTag(St, Stages);
            continue;
        }
        // Blocks.
        const TLinkKind K = Row.Kind;
        if (K == TLinkKind::lkComment && T.starts_with("<!--[if")) {
            WriteUpTo(St, Tag + 4);
            NextFrom(St, Tag + 4);
            continue;
        }
        const std::string_view EndText = Row.Attr1.Name();
        const char* From = Tag + Row.TagText().size();
        const char* BlockEnd = FindBetween(From, St.TextEnd, EndText);
        if (K == TLinkKind::lkComment && Row.Attr2.Name().size() > 0) {
            // Only an other end that starts before the first one counts: no need to look further.
            const std::string_view AltText = Row.Attr2.Name();
            const char* AltLimit =
                BlockEnd ? std::min<const char*>(BlockEnd - 1 + AltText.size(), St.TextEnd)
                         : St.TextEnd;
            const char* Alt = FindBetween(From, AltLimit, AltText);
            if (Alt && (!BlockEnd || Alt < BlockEnd)) BlockEnd = Alt;
        }
        if (!BlockEnd && K == TLinkKind::lkStyle) {
            const char* G = FindBetween(From, St.TextEnd, ">");
            if (G) BlockEnd = FindBetween(G, St.TextEnd, "\n");
        }
        if (BlockEnd && Row.TagText() == "<title") ReportPageTitle(St, Tag, BlockEnd);
        const bool Event = St.CurTag >= kFirstEventRow;
        if (Event) {
            // The handler's value is the block.
            const char* E = TagEnd(St, Tag);
            BlockEnd = E < St.TextEnd ? E : nullptr;
        }
        if (!BlockEnd) {
            if (K == TLinkKind::lkComment) {
                WriteUpTo(St, Tag + 4);
                NextFrom(St, Tag + 4);
                continue;
            }
            break;  // the rest is written unchanged
        }
        if (K == TLinkKind::lkScript && T.starts_with("<script")) {
            // The script tag's own src is followed here; the script stage looks at the code.
            const char* E = TagEnd(St, Tag);
            if (const char* N = FindAttributeValue(St, Tag, "src", false, true, true, false);
                N && N < E) {
                const char* Ve = nullptr;
                const char* V = DelimitValue(St, N, Ve, false);
                if (V && Ve <= E) HandValue(St, N, V, Ve, Tag, false);
            }
        }
        // A control's own postback call belongs to form handling.
        const bool FormEvent = Event && C.OnEventValue && C.OnEventValue(St, Tag, BlockEnd);
        if ((Event || K == TLinkKind::lkTextOnly || K == TLinkKind::lkScript) && !FormEvent &&
            St.ScriptsEnabled && Stages && Stages->ApplySiteScriptRules) {
            const char* SavedEnd = C.ScriptEnd;
            C.ScriptEnd = BlockEnd;
            const bool SavedXml = St.XmlPage;
            if (T.starts_with("<xml")) St.XmlPage = true;
            Stages->ApplySiteScriptRules(St);
            St.XmlPage = SavedXml;
            C.ScriptEnd = SavedEnd;
        }
        if (K == TLinkKind::lkStyle) {
            if (St.CurTag == 27) ScanCssText(St, std::max<const char*>(Tag, St.TextPos), BlockEnd);
            else ScanCssText(St, std::max<const char*>(From, St.TextPos), BlockEnd);
        }
        if (St.PendingTagPos && St.PendingTagPos < BlockEnd) {
            St.PendingTagPos = BlockEnd + 1 <= St.TextEnd ? BlockEnd + 1 : St.TextEnd;
        }
        const char* After = Event ? BlockEnd : BlockEnd + EndText.size();
        if (After > St.TextEnd) After = St.TextEnd;
        if (After > St.TextPos) WriteUpTo(St, After);
        NextFrom(St, std::max<const char*>(St.TextPos, Tag + 1));
    }
    // A form still open at the end of the text is finished.
    if (Project && C.OnFormTag && (Project->EnableForms || Project->PasswordMethod() == TPasswordMethod::HtmlForms) &&
        C.FormRec) {
        SelectTag(St, kTagFormEnd);
        C.OnFormTag(St);
    }
}

TParseStages DefaultParseStages() {
    TParseStages S;
    S.TagWalk = HtmlTagWalk;
    S.HtmlAdditions = HtmlAdditions;
    S.AddFoundLink = AddFoundLinkStage;
    return S;
}

void InstallHtmlWalkStages() {
    TParseStages S = *CurrentParseStages();
    S.TagWalk = HtmlTagWalk;
    S.HtmlAdditions = HtmlAdditions;
    S.AddFoundLink = AddFoundLinkStage;
    SetParseStages(std::move(S));
}

}  // namespace tw
