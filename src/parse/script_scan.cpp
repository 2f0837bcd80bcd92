// The heuristic scan of script strings; see script_scan.h.
#include "parse/script_scan.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cassert>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/get_rec.h"
#include "parse/html_walk.h"
#include "parse/page_marks.h"
#include "parse/parse_state.h"
#include "parse/parse_step.h"
#include "parse/script_links.h"
#include "parse/walk_helpers.h"

namespace tw {
namespace {

bool Starts(std::string_view S, std::string_view P) { return S.substr(0, P.size()) == P; }
bool Ends(std::string_view S, std::string_view P) {
    return S.size() >= P.size() && S.substr(S.size() - P.size()) == P;
}
bool Has(std::string_view S, std::string_view P) { return S.find(P) != std::string_view::npos; }

enum class TOpener { EscDq, Dq, EscSq, Quot, Src, Href, Sq, Pipe, Background, Code, Url, XmlGt, Apos39, Colon, Value };

struct TOpenerForm {
    TOpener Kind;
    std::string_view Text;   // what opens
    std::string_view Close;  // what closes
};

// In list order: of two openers found at the same place the earlier wins. The ">" opener is
// used in XML pages only, so element content is scanned too.
constexpr std::array<TOpenerForm, 15> kOpeners{{
    {TOpener::EscDq, "\\\"", "\\\""},
    {TOpener::Dq, "\"", "\""},
    {TOpener::EscSq, "\\'", "\\'"},
    {TOpener::Quot, "&quot;", "&quot;"},
    {TOpener::Src, " src=", " "},
    {TOpener::Href, " href=", " "},
    {TOpener::Sq, "'", "'"},
    {TOpener::Pipe, "|", "|"},
    {TOpener::Background, " background=", " "},
    {TOpener::Code, " code=", " "},
    {TOpener::Url, ";url=", " "},
    {TOpener::XmlGt, ">", "<"},
    {TOpener::Apos39, "&#39;", "&#39;"},
    {TOpener::Colon, ":", ":"},
    {TOpener::Value, " value=", " "},
}};

// Openers whose candidate is an attribute-like value: it ends at a blank or ">" (or the quote
// that opens it).
bool AttrLike(TOpener K) {
    return K == TOpener::Src || K == TOpener::Href || K == TOpener::Background || K == TOpener::Code ||
           K == TOpener::Url || K == TOpener::Value;
}

constexpr std::string_view kPropertyEndings[] = {
    ".y", ".x", ".id", ".ui", ".fn", ".mm", ".fb", ".in", ".fx", ".on", ".of", ".5em", ".at=", ".1px",
    ".len", ".vol", ".dev", ".os=", ".win", ".sum", ".grp", ".top", ".obj", ".now", ".end", ".dur", ".tag",
    ".dot", ".all", ".val", ".box", ".dir", ".uid", ".ios", ".tab", ".row", ".day", ".attr", ".axis",
    ".clip", ".left", ".tabs", ".pjax", ".menu", ".host", ".grey", ".prev", ".mask", ".path", ".type",
    ".body", ".keys", ".next", ".fill", ".head", ".base", ".drag", ".util", ".zoom", ".hold", ".hide",
    ".mode", ".back", ".role", ".date", ".port", ".name", ".open", ".spot", ".play", ".show", ".root",
    ".text", ".msie", ".rows", ".yyyy", ".affix", ".after", ".alert", ".alpha", ".apply", ".arrow",
    ".block", ".class", ".close", ".color", ".count", ".email", ".equal", ".enter", ".error", ".every",
    ".field", ".gears", ".gecko", ".index", ".items", ".input", ".label", ".local", ".media", ".modal",
    ".model", ".month", ".mouse", ".night", ".opera", ".panel", ".parse", ".print", ".rails", ".right",
    ".title", ".toner", ".track", ".types", ".scale", ".share", ".slick", ".start", ".style", ".value",
    ".video", ".width", ".wheel", ".length", "mouse.x", "mouse.y", ").style", "((t.dd", "mouse.x ",
    "mouse.y ", ".pagey", "(.*)/, "};

constexpr std::string_view kRejectInside[] = {
    "if(", "substring(", "function ", "{return", ");", "==", ".left?", ".top?", ";}", ".%", ".$", "._",
    "&&(", ";=", ":@", "[<", ":<", "}(", "{{", "){", ")(", ")?", "*?", "${", "/<", "]=", "],", "=!", "),",
    ":?", "?&", " /", "mmmm yyyy", "function(", "{var ", "?=", "http://:", "}/", "};",
    "awmlibrarypath=", "awmimagespath="};

constexpr std::string_view kRegexFlags[] = {"g,", "ig,", "igm,", "i,", "im,", "gm,", "m,", "gi,",
                                            "g;", "ig;", "igm;", "i;", "im;", "gm;", "m;", "gi;"};

constexpr std::string_view kCodeStarts[] = {
    "0&&!", "%s", "&&", "&nbsp;", "(.*\\", "(!", "\\/\\/[", ".back,", "_over.src", "_on.src", "_off.src",
    "command:", "div.", "else ", "e.left,", "function(", "height:", "hi.src", "https://ssl\"",
    "http://www\"", "if(", "javascript:", "location.", "mozilla/", "mm:ss", "noscript=;", "not(", "on.src",
    "off.src", "o.c++", "return!", "required. ", "sys.net", "this.", "text/javascript\"", "td.black",
    "top.location.href", "target.on", "var ", "window.", "width:", "/webkit|", "/top|", "/javascript|",
    "/se|", "//@", "/(", "/')", "/g,", "/gi,", "/>", "/^", "/\"&&", "/a'>a<"};

constexpr std::string_view kAbsolute[] = {"https:\\/\\/", "http://", "http%3a%2f%2f", "http:\\x2f\\x2f", "//"};
constexpr std::string_view kSchemes[] = {"ftp://", "mms://", "mmst://", "https://", "rtsp://",
                                         "pnm://", "flex://", "http:\\/\\/"};

bool IsAlnum(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9'); }

// A fixed list of texts indexed by one of their bytes (the first or the last), so a test of
// "does any of them start, end or occur here" compares only the texts that can match at a
// place instead of searching for each text in turn.
class TTextsByByte {
public:
    enum class TKey { First, Last };
    template <std::size_t N>
    TTextsByByte(const std::string_view (&Texts)[N], TKey Key) {
        for (std::string_view T : Texts) Add(T, Key);
    }
    TTextsByByte(std::initializer_list<std::string_view> Texts, TKey Key) {
        for (std::string_view T : Texts) Add(T, Key);
    }
    // Whether S starts with one of the texts (indexed by their first byte).
    bool StartOf(std::string_view S) const {
        if (S.empty()) return false;
        for (std::string_view T : ByByte[static_cast<unsigned char>(S[0])])
            if (S.size() >= T.size() && S.compare(0, T.size(), T) == 0) return true;
        return false;
    }
    // Whether S ends with one of the texts (indexed by their last byte).
    bool EndOf(std::string_view S) const {
        if (S.empty()) return false;
        for (std::string_view T : ByByte[static_cast<unsigned char>(S.back())])
            if (S.size() >= T.size() && S.compare(S.size() - T.size(), T.size(), T) == 0) return true;
        return false;
    }
    // Whether one of the texts occurs in S (indexed by their first byte).
    bool In(std::string_view S) const {
        for (std::size_t I = 0; I < S.size(); ++I) {
            const auto& List = ByByte[static_cast<unsigned char>(S[I])];
            if (List.empty()) continue;
            const std::string_view Rest = S.substr(I);
            for (std::string_view T : List)
                if (Rest.size() >= T.size() && Rest.compare(0, T.size(), T) == 0) return true;
        }
        return false;
    }

private:
    void Add(std::string_view T, TKey Key) {
        if (T.empty()) return;
        ByByte[static_cast<unsigned char>(Key == TKey::First ? T.front() : T.back())].push_back(T);
    }
    std::array<std::vector<std::string_view>, 256> ByByte;
};

// File types of the web: in a data literal (a search index, a JSON answer) a string counts as a
// file name only with one of these extensions; there, names such as "command/x.rst" are the
// data's own keys, not files a browser asks for.
constexpr std::string_view kWebFileTypes[] = {
    "htm", "html", "shtml", "xhtml", "php", "php3", "asp", "aspx", "jsp", "cfm", "cgi", "pl",
    "js", "mjs", "css", "json", "xml", "xsl", "txt", "svg", "png", "gif", "jpg", "jpeg", "jpe",
    "webp", "avif", "ico", "bmp", "tif", "tiff", "mp3", "mp4", "m4a", "m4v", "webm", "ogg", "ogv",
    "oga", "opus", "wav", "flac", "aac", "mid", "flv", "swf", "mov", "avi", "wmv", "wma", "asf",
    "asx", "mpg", "mpeg", "rm", "ram", "m3u", "m3u8", "vtt", "srt", "woff", "woff2", "ttf", "otf",
    "eot", "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf", "csv",
    "epub", "zip", "gz", "tgz", "tar", "bz2", "xz", "7z", "rar", "exe", "msi", "dmg", "deb", "rpm",
    "jar", "class", "cab", "apk", "iso", "wasm"};

bool IsWebFileType(std::string_view Ext) {
    return std::find(std::begin(kWebFileTypes), std::end(kWebFileTypes), Ext) != std::end(kWebFileTypes);
}

// Whether a relative candidate looks like a file, a path with a query, or a server page. In a
// data literal (DataLiteral) a file name needs an extension of the web's file types.
bool PlausibleRelative(std::string_view C, bool DataLiteral) {
    if (C == "/" || Has(C, " if(") || Has(C, " ")) return false;
    if (Has(C, ".asp")) return true;
    const std::size_t Q = C.find_first_of("?#");
    const std::string_view Path = C.substr(0, Q);
    if (Q != std::string_view::npos && Has(Path, "/")) return true;
    const std::size_t Slash = Path.rfind('/');
    const std::string_view Name = Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
    const std::size_t Dot = Name.rfind('.');
    if (Dot == std::string_view::npos || Dot == 0 || Dot + 1 >= Name.size()) return false;
    const std::string_view Ext = Name.substr(Dot + 1);
    if (Ext.size() > 5 || !std::all_of(Ext.begin(), Ext.end(), IsAlnum)) return false;
    if (Ext[0] >= '0' && Ext[0] <= '9') return false;  // a number, or a size such as 1.5pt
    if (std::all_of(Ext.begin(), Ext.end(), [](char Ch) { return Ch >= '0' && Ch <= '9'; })) return false;
    const std::string_view Before = Path.substr(0, Path.size() - Ext.size() - 1);
    if (Ends(Before, "this") || Ends(Before, "document") || Ends(Before, ".") || Ends(Before, "(") ||
        Ends(Before, "\\"))
        return false;
    // A size such as 1.5pt.
    if (Ext == "pt" && !Before.empty() && Before.back() >= '0' && Before.back() <= '9') return false;
    return !DataLiteral || IsWebFileType(Ext);
}

// The context tests of one candidate C at [Start, End) of S.
bool Rejected(std::string_view S, std::size_t Start, std::size_t End) {
    const std::string_view C = S.substr(Start, End - Start);
    if (C.empty() || C.size() > kMaxScriptCandidate) return true;
    if (IsScriptNonLinkText(C)) return true;
    auto Before = [&](std::string_view P) { return Start >= P.size() + 1 && S.substr(Start - 1 - P.size(), P.size()) == P; };
    if (Before("select=") || Before("match=") || Before("xmlns=") || Before(".globaleval(")) return true;
    if ((C[0] == '.' || C[0] == '@') && (Ends(C, ".com") || Ends(C, ".net") || Ends(C, "org"))) return true;
    if (C[0] == '?' && Has(C, " ")) return true;
    if (C[0] == '?' && C.size() < 7 && C.back() == '=') return true;
    if (Starts(C, "/*") || Starts(C, "document.") ) return !Starts(C, "document.css");
    const char Last = C.back();
    if (std::strchr("(+,?{}[]=", Last) && Last != '\0') return true;
    static const TTextsByByte kCodeEndings({"<=", ">=", "&nbsp;", "this.pm.sfo", ".top=", "?<br>", "\"/build/", ")?/",
                                            "%", ", ", "&&", ")%"},
                                           TTextsByByte::TKey::Last);
    if (kCodeEndings.EndOf(C)) return true;
    if (Ends(C, "px") && C.size() > 2 && C[C.size() - 3] >= '0' && C[C.size() - 3] <= '9') return true;
    if (EndsInPropertyName(C)) return true;
    // A regular expression: "/.../" followed by flags.
    if (C[0] == '/' && End < S.size()) {
        const std::string_view After = S.substr(End + 1, 5);
        for (std::string_view F : kRegexFlags)
            if (Starts(After, F)) return true;
    }
    static const TTextsByByte kInside(kRejectInside, TTextsByByte::TKey::First);
    return kInside.In(C);
}

}  // namespace

bool IsScriptNonLinkText(std::string_view T) {
    if (T.empty()) return true;
    if (std::strchr("!#$*),;<=[]}", T[0]) && T[0] != '\0') return true;
    if (T[0] == '?' && T.size() > 1 && std::strchr("([?<", T[1]) && T[1] != '\0') return true;
    if (Starts(T, "?this.") || Has(T, "===")) return true;
    if (Starts(T, "event.") && !Starts(T, "event.js")) return true;
    static const TTextsByByte kStarts(kCodeStarts, TTextsByByte::TKey::First);
    return kStarts.StartOf(T);
}

namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f'; }

std::size_t SkipBlanks(std::string_view S, std::size_t P) {
    while (P < S.size() && IsBlank(S[P])) ++P;
    return P;
}

// Where the reader of a data literal stands.
enum class TLiteralState { Code, DoubleQuoted, SingleQuoted, EscapeInDouble, EscapeInSingle };

}  // namespace

bool IsScriptDataLiteral(std::string_view S) {
    std::size_t P = 0;
    if (Starts(S, "<script")) {
        const std::size_t Gt = S.find('>');
        if (Gt == std::string_view::npos) return false;
        P = Gt + 1;
    }
    P = SkipBlanks(S, P);
    if (S.substr(P, 4) == "<!--") P = SkipBlanks(S, P + 4);
    // An optional call of a named function: Search.setIndex({...}).
    bool Call = false;
    if (P < S.size() && S[P] != '{' && S[P] != '[') {
        const std::size_t NameStart = P;
        while (P < S.size() && (IsAlnum(S[P]) || S[P] == '_' || S[P] == '$' || S[P] == '.')) ++P;
        if (P == NameStart) return false;
        P = SkipBlanks(S, P);
        if (P >= S.size() || S[P] != '(') return false;
        Call = true;
        P = SkipBlanks(S, P + 1);
    }
    if (P >= S.size() || (S[P] != '{' && S[P] != '[')) return false;
    // The literal: strings, numbers, names, and the punctuation of objects and arrays only.
    TLiteralState State = TLiteralState::Code;
    std::size_t Depth = 0;
    for (; P < S.size(); ++P) {
        const char C = S[P];
        switch (State) {
        case TLiteralState::DoubleQuoted:
            if (C == '\\') State = TLiteralState::EscapeInDouble;
            else if (C == '"') State = TLiteralState::Code;
            continue;
        case TLiteralState::SingleQuoted:
            if (C == '\\') State = TLiteralState::EscapeInSingle;
            else if (C == '\'') State = TLiteralState::Code;
            continue;
        case TLiteralState::EscapeInDouble:
            State = TLiteralState::DoubleQuoted;
            continue;
        case TLiteralState::EscapeInSingle:
            State = TLiteralState::SingleQuoted;
            continue;
        case TLiteralState::Code:
            break;
        }
        if (C == '"') {
            State = TLiteralState::DoubleQuoted;
        } else if (C == '\'') {
            State = TLiteralState::SingleQuoted;
        } else if (C == '{' || C == '[') {
            ++Depth;
        } else if (C == '}' || C == ']') {
            if (Depth == 0) return false;
            if (--Depth == 0) break;
        } else if (!(IsBlank(C) || IsAlnum(C) || std::strchr(",:._$-+", C))) {
            return false;  // code: calls, operators, assignments
        }
    }
    if (P >= S.size()) return false;  // not closed
    P = SkipBlanks(S, P + 1);
    if (Call) {
        if (P >= S.size() || S[P] != ')') return false;
        P = SkipBlanks(S, P + 1);
    }
    if (P < S.size() && S[P] == ';') P = SkipBlanks(S, P + 1);
    if (S.substr(P, 3) == "-->") P = SkipBlanks(S, P + 3);
    return P == S.size() || Starts(S.substr(P), "</script");
}

bool EndsInPropertyName(std::string_view C) {
    // The endings by their last byte: only those that end as C does can match.
    struct TByLast {
        std::array<std::vector<std::string_view>, 256> Endings;
        TByLast() {
            for (std::string_view P : kPropertyEndings)
                Endings[static_cast<unsigned char>(P.back())].push_back(P);
        }
    };
    static const TByLast ByLast;
    if (C.empty()) return false;
    for (std::string_view P : ByLast.Endings[static_cast<unsigned char>(C.back())])
        if (Ends(C, P)) return true;
    return false;
}

namespace {
std::vector<TScriptCandidate> ScanStrings(std::string_view S, int Depth, bool XmlPage, bool DataLiteral);
}

namespace {

// The answers for short texts met again: a page walks the same small tags (a "<span" with its
// class, an event handler's call) hundreds of times, and the scan depends on the text alone.
// A few slots per thread, each holding the last text that hashed there.
class TShortScanMemo {
public:
    static constexpr std::size_t kLongest = 160;
    // The remembered answer for Text, or null.
    const std::vector<TScriptCandidate>* Find(std::string_view Text, bool XmlPage, std::size_t Hash) const {
        const TSlot& S = Slots[Hash % kSlots];
        return S.Used && S.XmlPage == XmlPage && S.Text == Text ? &S.Found : nullptr;
    }
    void Keep(std::string_view Text, bool XmlPage, std::size_t Hash, const std::vector<TScriptCandidate>& Found) {
        TSlot& S = Slots[Hash % kSlots];
        S.Text.assign(Text);
        S.XmlPage = XmlPage;
        S.Found = Found;
        S.Used = true;
    }

private:
    static constexpr std::size_t kSlots = 128;
    struct TSlot {
        std::string Text;
        std::vector<TScriptCandidate> Found;
        bool XmlPage = false;
        bool Used = false;
    };
    std::array<TSlot, kSlots> Slots;
};

std::vector<TScriptCandidate> ScanUncached(std::string_view S, bool XmlPage) {
    return ScanStrings(S, 0, XmlPage, !XmlPage && IsScriptDataLiteral(S));
}

}  // namespace

std::vector<TScriptCandidate> ScanScriptStrings(std::string_view S, bool XmlPage) {
    if (S.size() > TShortScanMemo::kLongest) return ScanUncached(S, XmlPage);
    // Made on a thread's first scan: held in the thread's own storage, its 8 KB would be
    // cleared at the start of every thread of the program, most of which never scan a page.
    thread_local std::unique_ptr<TShortScanMemo> Memo;
    if (!Memo) Memo = std::make_unique<TShortScanMemo>();
    const std::size_t Hash = std::hash<std::string_view>{}(S);
    if (const std::vector<TScriptCandidate>* Known = Memo->Find(S, XmlPage, Hash)) return *Known;
    std::vector<TScriptCandidate> Found = ScanUncached(S, XmlPage);
    Memo->Keep(S, XmlPage, Hash, Found);
    return Found;
}

namespace {

// Adjustments of a candidate [Start, End) by the text before it; false when nothing is left.
void AdjustCandidate(std::string_view S, std::size_t& Start, std::size_t& End) {
    auto Before = [&](std::string_view P) { return Start >= P.size() && S.substr(Start - P.size(), P.size()) == P; };
    const std::string_view C = S.substr(Start, End - Start);
    if (Before("flashvars:\"") && Starts(C, "file=")) {
        Start += 5;
        const std::size_t Amp = S.substr(Start, End - Start).find('&');
        if (Amp != std::string_view::npos) End = Start + Amp;
    } else if (Before("flashvars=\"")) {
        std::size_t At = C.find("http://");
        if (At == std::string_view::npos) At = C.find("../");
        if (At != std::string_view::npos) {
            Start += At;
            const std::size_t Amp = S.substr(Start, End - Start).find('&');
            if (Amp != std::string_view::npos) End = Start + Amp;
        }
    } else if (Start >= 15 && S.substr(Start - 15, 15) == "location.href=\\" && Starts(C, "'/")) {
        // location.href=\'/...\' : the path up to the next backslash.
        ++Start;
        const std::size_t Bs = S.substr(Start, End - Start).find('\\');
        if (Bs != std::string_view::npos) End = Start + Bs;
    }
    if (End > Start && S[End - 1] == '\\') --End;  // a backslash before the closing quote
}

// An escaped quote mark belongs to the string around a value, never to a link: one that opens
// the candidate is passed over, one inside it ends the candidate.
void DropEscapedQuotes(std::string_view S, std::size_t& Start, std::size_t& End) {
    auto EscapedQuoteAt = [&](std::size_t P) {
        return P + 1 < End && S[P] == '\\' && (S[P + 1] == '"' || S[P + 1] == '\'');
    };
    while (Start < End && EscapedQuoteAt(Start)) Start += 2;
    for (std::size_t P = Start; P < End; ++P)
        if (EscapedQuoteAt(P)) {
            End = P;
            break;
        }
}

// Candidates taken as links without the tests of code and context.
bool ForcedLink(std::string_view S, std::size_t Start, std::size_t End) {
    const std::string_view C = S.substr(Start, End - Start);
    if (C.size() < 2 || C.size() > kMaxScriptCandidate) return false;
    if (Has(C, " ") || Has(C, "\n")) return false;
    if (Starts(C, "mms://") || Starts(C, "/video/")) return true;
    if (Has(C, "\\/http:\\/\\/") && Has(C, "\\/web\\/")) return true;
    if (C[0] == '/' && C.back() == '/' && C.size() > 2 && C[1] != '/') {
        // Not a regular expression literal: no pattern characters.
        for (char Ch : C)
            if (std::strchr("\\^$*+?()[]{}|", Ch)) return false;
        return true;
    }
    if (Has(C, ".nsf/")) return true;
    for (std::string_view L : {".location=", ".location = "}) {
        if (Start >= L.size() + 1 && Start - 1 - L.size() > 14 && S.substr(Start - 1 - L.size(), L.size()) == L)
            return true;
    }
    return false;
}

// Trimming of an accepted candidate [Start, End) to the link it holds.
void TrimCandidate(std::string_view S, std::size_t& Start, std::size_t& End) {
    auto C = [&] { return S.substr(Start, End - Start); };
    if (const std::size_t F = C().find("&file=http"); F != std::string_view::npos) Start += F + 6;
    if (const std::size_t F = C().find("file_name="); F != std::string_view::npos && Ends(C(), ".swf")) Start += F + 10;
    if (Starts(C(), "background:")) Start += 11;
    while (Start < End && S[Start] == ' ') ++Start;
    // "http:" + "\/\/host" or "http:" + "\x2f\x2fhost": the scheme belongs to the link.
    if (Starts(C(), "\\/\\/")) {
        if (Start >= 6 && S.substr(Start - 6, 6) == "https:") Start -= 6;
        else if (Start >= 5 && S.substr(Start - 5, 5) == "http:") Start -= 5;
    } else if (Starts(C(), "\\x2f")) {
        if (Start >= 5 && S.substr(Start - 5, 5) == "http:") Start -= 5;
        else if (Start >= 6 && S.substr(Start - 6, 5) == "http:") Start -= 6;
    }
    if (const std::size_t U = C().find("url("); U != std::string_view::npos) {
        Start += U + 4;
        const std::size_t Paren = C().find(')');
        if (Paren != std::string_view::npos) End = Start + Paren;
        while (End > Start && (S[End - 1] == ';' || S[End - 1] == ')')) --End;
    }
    if (const std::size_t H = C().find("href="); H != std::string_view::npos) Start += H + 5;
}

// True when the quoted string opened at OpenAt and closed before Next is an operand of a
// comparison ("==", "===", "!=", "!=="): a value tested, not a link the script loads.
bool ComparedString(std::string_view S, std::size_t OpenAt, std::size_t Next) {
    std::size_t B = OpenAt;
    while (B > 0 && IsBlank(S[B - 1])) --B;
    if (B >= 2 && (S.substr(B - 2, 2) == "==" || S.substr(B - 2, 2) == "!=")) return true;
    if (Next >= S.size()) return false;  // the string closes the script: nothing follows it
    const std::size_t A = SkipBlanks(S, Next);
    return S.substr(A, 2) == "==" || S.substr(A, 2) == "!=";
}

// Where each opener first stands at or after Pos (npos: nowhere; the ">" opener only in XML
// pages). A short text, such as a tag read as script, is read once with all openers at a time
// instead of once per opener.
void FirstOpeners(std::string_view S, std::size_t Pos, bool XmlPage,
                  std::array<std::size_t, kOpeners.size()>& NextAt) {
    constexpr std::size_t kOnePassUpTo = 512;
    auto Used = [XmlPage](std::size_t I) { return kOpeners[I].Kind != TOpener::XmlGt || XmlPage; };
    if (S.size() - std::min(Pos, S.size()) > kOnePassUpTo) {
        for (std::size_t I = 0; I < kOpeners.size(); ++I)
            NextAt[I] = Used(I) ? S.find(kOpeners[I].Text, Pos) : std::string_view::npos;
        return;
    }
    // The openers by their first byte, in list order.
    struct TByFirst {
        std::array<std::vector<std::size_t>, 256> Openers;
        TByFirst() {
            for (std::size_t I = 0; I < kOpeners.size(); ++I)
                Openers[static_cast<unsigned char>(kOpeners[I].Text[0])].push_back(I);
        }
    };
    static const TByFirst ByFirst;
    NextAt.fill(std::string_view::npos);
    std::size_t Left = 0;
    for (std::size_t I = 0; I < kOpeners.size(); ++I) Left += Used(I) ? 1 : 0;
    for (std::size_t P = Pos; P < S.size() && Left > 0; ++P)
        for (std::size_t I : ByFirst.Openers[static_cast<unsigned char>(S[P])])
            if (NextAt[I] == std::string_view::npos && Used(I) &&
                S.compare(P, kOpeners[I].Text.size(), kOpeners[I].Text) == 0) {
                NextAt[I] = P;
                --Left;
            }
    for (std::size_t I = 0; I < kOpeners.size(); ++I)
        assert(NextAt[I] == (Used(I) ? S.find(kOpeners[I].Text, Pos) : std::string_view::npos));
}

std::vector<TScriptCandidate> ScanStrings(std::string_view S, int Depth, bool XmlPage, bool DataLiteral) {
    std::vector<TScriptCandidate> Out;
    std::size_t Pos = 0;
    if (Starts(S, "<script")) {
        const std::size_t Gt = S.find('>');
        Pos = Gt == std::string_view::npos ? S.size() : Gt + 1;
    }
    std::array<std::size_t, kOpeners.size()> NextAt;
    FirstOpeners(S, Pos, XmlPage, NextAt);
    while (Pos < S.size()) {
        // A cursor right after "': " whose previous character is a letter moves one on.
        if (Pos >= 3 && S.substr(Pos - 3, 3) == "': " && Pos >= 4 && std::isalpha(static_cast<unsigned char>(S[Pos - 4])))
            ++Pos;
        // The first opener after the cursor; at the same place the earlier in the list.
        std::size_t Best = std::string_view::npos;
        const TOpenerForm* Op = nullptr;
        for (std::size_t I = 0; I < kOpeners.size(); ++I) {
            const TOpenerForm& O = kOpeners[I];
            // Each opener's next place is kept, so a long text is searched once per opener.
            if (NextAt[I] != std::string_view::npos && NextAt[I] < Pos) NextAt[I] = S.find(O.Text, Pos);
            const std::size_t F = NextAt[I];
            if (F < Best) {
                Best = F;
                Op = &O;
            }
        }
        if (!Op) break;
        std::size_t Start = Best + Op->Text.size();
        std::string_view Close = Op->Close;
        TOpener Kind = Op->Kind;
        // Openers passed over: "||", " : ", a ":" before a quote (the quote opens), and in XML
        // pages a double quote followed by a blank after a digit 0-5 or a letter.
        bool Pass = false;
        if (Kind == TOpener::Pipe && Start < S.size() && S[Start] == '|') {
            Pos = Start + 1;
            continue;
        }
        if (Kind == TOpener::Colon) {
            const bool Quote = (Start < S.size() && (S[Start] == '"' || S[Start] == '\'')) ||
                               (Start + 1 < S.size() && S[Start] == ' ' && (S[Start + 1] == '"' || S[Start + 1] == '\''));
            const bool Spaced = Best > 0 && S[Best - 1] == ' ' && Start < S.size() && S[Start] == ' ';
            if (Quote || Spaced) Pass = true;
            // The ":" of "http:" (or "https:"): the quote before the scheme opens the candidate.
            for (std::string_view Scheme : {"http", "https"}) {
                if (Pass || Best < Scheme.size() || S.substr(Best - Scheme.size(), Scheme.size()) != Scheme) continue;
                const std::size_t From = Best - Scheme.size();
                if (From > 0 && (S[From - 1] == '"' || S[From - 1] == '\'')) {
                    Kind = S[From - 1] == '"' ? TOpener::Dq : TOpener::Sq;
                    Close = S.substr(From - 1, 1);
                    Start = From;
                } else {
                    Pass = true;
                }
                break;
            }
        }
        if (XmlPage && Kind == TOpener::Dq && Best > 0 && Start < S.size() && S[Start] == ' ' &&
            ((S[Best - 1] >= '0' && S[Best - 1] <= '5') || (S[Best - 1] >= 'a' && S[Best - 1] <= 'z')))
            Pass = true;
        if (Pass) {
            Pos = Best + 1;
            continue;
        }
        // "src=" / "href=" directly followed by a quote: that quote opens and closes.
        const bool Attr = AttrLike(Kind);
        if (Attr && Start < S.size() && (S[Start] == '"' || S[Start] == '\'')) {
            Close = S.substr(Start, 1);
            Kind = S[Start] == '"' ? TOpener::Dq : TOpener::Sq;
            ++Start;
        } else if (Attr && Start + 1 < S.size() && S[Start] == '\\' && (S[Start + 1] == '"' || S[Start + 1] == '\'')) {
            // Markup inside a script or JSON string quotes its values with escaped quotes
            // (href=\"a.html\"): the escaped quote opens and closes, and is never the link's.
            Close = S.substr(Start, 2);
            Kind = S[Start + 1] == '"' ? TOpener::EscDq : TOpener::EscSq;
            Start += 2;
        }
        const bool BareAttr = Attr && Close == " ";
        const bool BlankEnds = BareAttr || Kind == TOpener::Pipe;
        // The end search.
        std::size_t P = Start;
        std::size_t End = std::string_view::npos;
        bool Abandon = false;
        while (P < S.size()) {
            const char Ch = S[P];
            if (BlankEnds && (Ch == ' ' || Ch == '>' || (BareAttr && (Ch == '\n' || Ch == '\r')))) {
                End = P;
                break;
            }
            if (Ch == '\n' || Ch == '\r') {
                Abandon = true;
                break;
            }
            if (Kind == TOpener::EscDq && Ch == '\\' && P + 1 < S.size() && S[P + 1] == '"') {
                End = P;
                break;
            }
            if ((Ch == '"' || Ch == '\'') && P > Start && S[P - 1] == '\\' && Close.size() == 1) {
                ++P;  // an escaped quote does not end it
                continue;
            }
            if (Ch == '<' && P != Start && Kind != TOpener::Dq && Kind != TOpener::Sq) {
                End = P;
                break;
            }
            if (!BareAttr && Ch == Close[0] && S.compare(P, Close.size(), Close) == 0) {
                End = P;
                break;
            }
            ++P;
        }
        if (Abandon) {
            Pos = P + 1;
            continue;
        }
        if (End == std::string_view::npos) break;  // not ended before the script end
        const std::size_t Next = BareAttr || Kind == TOpener::XmlGt || Kind == TOpener::Colon || Kind == TOpener::Pipe
                                     ? End
                                     : End + Close.size();
        std::size_t CStart = Start, CEnd = End;
        if (CEnd > CStart) AdjustCandidate(S, CStart, CEnd);
        std::size_t FStart = CStart, FEnd = CEnd;
        if (FEnd > FStart) DropEscapedQuotes(S, FStart, FEnd);
        if (FEnd > FStart && ForcedLink(S, FStart, FEnd)) {
            Out.push_back({FStart, FEnd - FStart});
            Pos = std::max(Next, Start);
            if (Pos == Best) ++Pos;
            continue;
        }
        bool Reject = CEnd > CStart && Rejected(S, CStart, CEnd);
        // A quoted string compared with another value is tested, not loaded.
        if (!Reject && (Op->Kind == TOpener::Dq || Op->Kind == TOpener::Sq || Op->Kind == TOpener::EscDq ||
                        Op->Kind == TOpener::EscSq) &&
            ComparedString(S, Best, Next))
            Reject = true;
        // Between separators of packed lists and object literals only a plain path or address
        // counts: code characters there belong to expressions and regular expressions.
        if (!Reject && (Kind == TOpener::Pipe || Kind == TOpener::Colon) &&
            S.substr(CStart, CEnd - CStart).find_first_of("()[]{}\\=+!,;*$^") != std::string_view::npos)
            Reject = true;
        if (Reject && Depth < 2) {
            // Markup inside a string: its own attribute values are scanned.
            const std::string_view Inner = S.substr(CStart, CEnd - CStart);
            if (Has(Inner, " src=") || Has(Inner, " href=") || Has(Inner, " background=") || Has(Inner, " code=") ||
                Has(Inner, " value="))
                for (TScriptCandidate K : ScanStrings(Inner, Depth + 1, XmlPage, DataLiteral)) {
                    K.Start += CStart;
                    Out.push_back(K);
                }
        }
        if (CEnd > CStart && !Reject) {
            TrimCandidate(S, CStart, CEnd);
            DropEscapedQuotes(S, CStart, CEnd);
        }
        if (CEnd > CStart && !Reject) {
            const std::string_view C = S.substr(CStart, CEnd - CStart);
            bool Take = false;
            for (std::string_view A : kAbsolute)
                if (Starts(C, A)) Take = true;
            if (C.size() >= 8)
                for (std::string_view A : kSchemes)
                    if (Starts(C, A)) Take = true;
            if (Take && (Has(C, "?:") || (C[0] == '/' && C.back() == '='))) Take = false;
            if (Take && Starts(C, "http://www.w3.org/")) Take = false;
            if (!Take && !Starts(C, "//")) Take = PlausibleRelative(C, DataLiteral);
            if (Take) Out.push_back({CStart, CEnd - CStart});
        }
        Pos = std::max(Next, Start);
        if (Pos == Best) ++Pos;
    }
    return Out;
}
}  // namespace

std::vector<TScriptEdit> ScriptIdiomEdits(std::string_view S, std::int64_t NowMs) {
    std::vector<TScriptEdit> Out;
    static constexpr std::string_view kProtocol = "' + myprotocol + '://";
    for (std::size_t F = S.find(kProtocol); F != std::string_view::npos; F = S.find(kProtocol, F + 1))
        Out.push_back({F, "' +" + std::string(10, ' ') + "'http://"});
    static constexpr std::string_view kTime = "\" + currenttime.gettime()";
    for (std::size_t F = S.find(kTime); F != std::string_view::npos; F = S.find(kTime, F + 1)) {
        std::string Ms = std::to_string(NowMs);
        Ms.resize(21, ' ');
        Out.push_back({F + 4, Ms});
    }
    return Out;
}

std::vector<std::string> MenuScriptFiles(std::string_view S, std::string_view Root) {
    std::vector<std::string> Out;
    if (!Has(S, "var awmimagespath='/awmdata';")) return Out;
    for (int N = 0; N < 8; ++N) Out.push_back(std::string(Root) + "/awmdata/awmlib" + std::to_string(N) + ".js");
    return Out;
}

void ApplySiteScriptRules(ParseState& St) {
    if (!St.LowText || !St.TextPos) return;
    TLinkContext& C = LinkContext(St);
    // From the current tag (the text before it written first), else from the cursor.
    const char* From = St.TextPos;
    if (St.CurTag >= 0 && static_cast<std::size_t>(St.CurTag) < St.TagTable.size()) {
        const char* Tag = St.TagTable[static_cast<std::size_t>(St.CurTag)].Found;
        if (Tag && Tag >= St.LowText && Tag < St.TextEnd) {
            if (Tag >= St.TextPos) WriteUpTo(St, Tag);
            From = Tag;
        }
    }
    const char* End = C.ScriptEnd && C.ScriptEnd > From && C.ScriptEnd <= St.TextEnd ? C.ScriptEnd : St.TextEnd;
    if (End <= From) return;
    const std::string_view Script(From, static_cast<std::size_t>(End - From));
    // The decoded markup may only replace text not yet written.
    const std::size_t Gt = Script.find('>');
    if (Starts(Script, "<script") && Gt != std::string_view::npos && From + Gt + 1 >= St.TextPos &&
        UnescapeScriptBlocks(St, From, End))
        return;
    // Every idiom edited below, the menu script's setting and every string a scan takes for a
    // link holds a ".", a "/", a "%" or a backslash (an address spelt with escapes): a text with none
    // of them (most tags read as script, such as "<span class=...>") gives nothing of these,
    // and only the interpreter pass is left to ask.
    const bool NoPathBytes = FirstOfBytes<4>(From, End, {'.', '/', '%', '\\'}) == End;
    // A tag's text goes to the interpreter pass as it stands (no block to open, no comment
    // line to pass over): where the page runs no script at all, that pass finds nothing either.
    // The gate is read here as that pass would read it.
    if (NoPathBytes && (*From == '<' || *From == 'o') && !Starts(Script, "<!--") &&
        !Starts(Script, "<script")) {
        if (!C.ScriptGate) C.ScriptGate = CurrentScriptGate();
        if (!ScriptRunPossible(St, *C.ScriptGate)) return;
    }
    // Fixed edits of idioms (same length, both copies).
    if (!NoPathBytes) {
        // The clock is read only for a text that holds the call it stands for (most texts are
        // a tag such as "<span class=...>").
        const std::int64_t Now =
            Has(Script, "currenttime.gettime()")
                ? std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count()
                : 0;
        const std::size_t Base = St.OffsetOf(From);
        for (const TScriptEdit& E : ScriptIdiomEdits(Script, Now)) St.EditBoth(Base + E.Offset, E.Text, E.Text);
        const std::string& Root = C.HasBase ? C.BaseRoot : St.Page.SchemeAndHost;
        for (std::string& U : MenuScriptFiles(Script, Root)) {
            TGetRecPtr R(new TGetRec());
            R->URL = std::move(U);
            if (St.ParsedRec) R->Project = St.ParsedRec->Project;
            bool Consulted = false;
            AddFoundLink(St, std::move(R), true, true, Consulted, true, false, false, false);
        }
    }
    // The interpreter pass.
    {
        const char* S = From;
        const char* Cursor = From;
        FindLinksInScript(St, S, Cursor, End, true, TScriptPass::SiteRules);
    }
    if (NoPathBytes) return;
    if (Has(Script, "eval(function(p,a,c,k,e,")) return;  // packed: not string-scanned
    for (const TScriptCandidate& K : ScanScriptStrings(Script, St.XmlPage)) {
        const char* A = From + K.Start;
        const char* B = A + K.Length;
        if (A < St.TextPos) continue;
        WriteUpTo(St, A);
        const char* Q = A;
        ScanTagForUrls(St, Q, B, true, false, true, false, false);
        if (St.TextPos < B) WriteUpTo(St, B);
    }
}

void DecodeScriptBlocks(ParseState& St) {
    if (!St.LowText || !St.TextPos || !St.ScriptsEnabled) return;
    std::size_t Pos = St.OffsetOf(St.TextPos);
    for (;;) {
        const std::string_view Low(St.LowText, St.TextLength());
        // The page's marks tell where the first block opens and that none opens after the last.
        const std::optional<std::size_t> Known = KnownMarkPlace(St, TPageMark::Script, Pos);
        const std::size_t Open = Known ? *Known : FindText(Low, "<script", Pos);
        if (Open == std::string_view::npos) break;
        const std::size_t Close = FindText(Low, "</script", Open + 7);
        if (Close == std::string_view::npos) break;
        // The decoded text replaces the block in place (same length): the next one starts after it.
        UnescapeScriptBlocks(St, St.LowText + Open, St.LowText + Close);
        Pos = Close + 8;
    }
}

std::function<void(ParseState&)> WithScriptBlocksDecoded(std::function<void(ParseState&)> Walk) {
    return [Walk = std::move(Walk)](ParseState& St) {
        DecodeScriptBlocks(St);
        if (Walk) Walk(St);
    };
}

void InstallSiteScriptRules() {
    std::shared_ptr<const TParseStages> Cur = CurrentParseStages();
    TParseStages S = Cur ? *Cur : TParseStages{};
    S.ApplySiteScriptRules = ApplySiteScriptRules;
    S.TagWalk = WithScriptBlocksDecoded(S.TagWalk ? S.TagWalk : TParseStages::Stage(HtmlTagWalk));
    SetParseStages(std::move(S));
}

}  // namespace tw
