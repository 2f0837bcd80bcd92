// Additions to the head of a saved page and removals of scripts that misbehave offline. Every
// removal is made in place in both copies of the text and keeps its length.
#include <bitset>
#include <cctype>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "engine/get_rec.h"
#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "parse/html_walk.h"
#include "parse/page_marks.h"
#include "parse/parse_output.h"
#include "parse/parse_step.h"
#include "parse/tag_scan.h"
#include "parse/walk_helpers.h"
#include "store/descr_file.h"
#include "store/project.h"

namespace tw {

namespace {

// The record's URL with its file name in the case the file was saved under.
std::string SavedUrl(const ParseState& St) {
    // The name is turned back into URL form ("@" to "?") and compared in lower case with the end
    // of the URL. With the name "Page@ID=1.htm", a URL ending in "/page?id=1.htm" ends in
    // "/Page?ID=1.htm" afterwards. A URL that does not end in the lower-cased name is returned
    // unchanged.
    std::string Url = St.ParsedRec->URL;
    if (St.PageDescr && !St.PageDescr->Name.empty()) {
        std::string N = "/" + St.PageDescr->Name;
        for (char& C : N)
            if (C == '@') C = '?';
        const std::string Ln = LowerAscii(N);
        if (Url.size() >= Ln.size() && Url.compare(Url.size() - Ln.size(), Ln.size(), Ln) == 0)
            Url.replace(Url.size() - Ln.size(), Ln.size(), N);
    }
    return Url;
}

// Tracker patterns (lower case; rows of two texts need both).
struct TTrackerPattern {
    // An empty B means that A alone decides. A needs at least two characters, because TrackerIn
    // reads its first two to build the start table.
    std::string_view A, B;
};
// These are compared byte for byte with the lower-case copy of the page, so an entry with a
// capital letter would not match there.
constexpr TTrackerPattern kTrackers[] = {
    {"var gajshost = ", {}},
    {"\"useragent\"", "\"?m=1\""},
    {"var pagetracker = _gat.", {}},
    {"urchintracker();", {}},
    {"_gaq.push([", {}},
    {"id=\"adfox_banner_", {}},
    {"adfox_getcodescript(", {}},
    {"['googleanalyticsobject']", {}},
    {"/google-tracking-link-mod", {}},
    {"if (ads == ') { window.location.href", {}},
    {"var google_afd_request = {", {}},
    {"var _b = document.getelementsbytagname('base')", {}},
    {"/jscript/dwanalytics.js", {}},
    {"yandexcontext", {}},
    {"(adsbygoogle", {}},
    {"tosecure();", {}},
    {"goog_snippet_vars = function() {", {}},
    {"!function(f,b,e,v,n,t,s){", {}},
    {"/abnl/?adsdata=", {}},
    {"src=\"/siteassets/js/chunk-common.js\"", {}},
    {"if('performancelongtasktiming' in window)", {}},
    {"document.queryselector('.vp-placeholder');", {}},
    {"/* load images into cache for faster rendering. */", "eval(function(p,a,c,k,e,d){"},
};

// Whether a tracker pattern stands in [From, To): the window is read once, and only a place
// whose two bytes begin some pattern is compared with the patterns.
bool TrackerIn(const char* From, const char* To) {
    // Two bytes become one index from 0 to 65535: a quote (0x22) and "u" (0x75) give 0x2275. The
    // casts to unsigned char keep bytes above 0x7F from turning into negative values.
    auto Pair = [](char X, char Y) {
        return std::size_t(static_cast<unsigned char>(X)) << 8 | static_cast<unsigned char>(Y);
    };
    // Filled once, on the first call, from the first two bytes of each A; a new row in kTrackers
    // needs no change here.
    static const std::bitset<1 << 16> Starts = [&Pair] {
        std::bitset<1 << 16> B;
        for (const TTrackerPattern& T : kTrackers) B.set(Pair(T.A[0], T.A[1]));
        return B;
    }();
    // At least two bytes must remain, since both Q[0] and Q[1] are read.
    for (const char* Q = From; To - Q >= 2; ++Q) {
        if (!Starts[Pair(Q[0], Q[1])]) continue;
        for (const TTrackerPattern& T : kTrackers) {
            // The length is tested before memcmp, so a pattern cut off by the end of the window is
            // not read past To.
            if (T.A[0] != Q[0] || T.A[1] != Q[1] || std::size_t(To - Q) < T.A.size() ||
                std::memcmp(Q, T.A.data(), T.A.size()) != 0)
                continue;
            // B is searched from the start of the window, so it may stand before A as well as
            // after it. When B is missing, the search goes on with the other patterns and places.
            if (T.B.empty() || FindBetween(From, To, T.B)) return true;
        }
    }
    return false;
}

// At points into the lower-case text; its offset serves both copies, which therefore have to stay
// aligned. The cased copy receives the bytes exactly as given.
void Edit(ParseState& St, const char* At, std::string_view Bytes) {
    // An edit that would not fit wholly inside the text is dropped rather than cut short.
    if (At < St.LowText || At + Bytes.size() > St.TextEnd) return;
    St.EditBoth(St.OffsetOf(At), Bytes, Bytes);
}

// The first "<script" from From on (nullptr: none), where the page's marks tell it.
const char* NextScript(const ParseState& St, const char* From) {
    // KnownMarkPlace has three outcomes: no answer falls through to the text search, npos means
    // there is no further script, and any other value is the offset of the next one.
    if (From < St.TextEnd)
        if (const auto Known = KnownMarkPlace(St, TPageMark::Script, St.OffsetOf(From)))
            return *Known == std::string_view::npos ? nullptr : St.LowText + *Known;
    return FindBetween(From, St.TextEnd, "<script");
}

// A tracker tag of a fixed form: its "<script" becomes "<acript".
constexpr std::string_view kFixedTracker =
    "<script language=\"javascript\" type=\"text/javascript\" src=\"/js/_tracker.js\"></script>";

bool FixedTrackerAt(const ParseState& St, const char* P) {
    return std::size_t(St.TextEnd - P) >= kFixedTracker.size() &&
           std::memcmp(P, kFixedTracker.data(), kFixedTracker.size()) == 0;
}

// Disables the tracker scripts. Every script it passes that stands in the fixed tracker form is
// added to FixedForms (the caller checks them again once every edit is made: an edit made for
// a later script may have changed one).
void DisableTrackers(ParseState& St, std::vector<const char*>& FixedForms) {
    // Each script is judged by a window of text starting at its tag. A match turns the script into
    // an HTML comment by overwriting bytes, so the pointers and offsets held by the walk stay
    // valid.
    const char* End = St.TextEnd;
    for (const char* P = NextScript(St, St.TextPos); P != nullptr; P = NextScript(St, P + 1)) {
        if (FixedTrackerAt(St, P)) FixedForms.push_back(P);
        // The window.
        const char* WEnd = std::min(P + 150, End);
        // The window is 150 bytes, or reaches through "</script>" when that lies further on but
        // within 2000 bytes. A closing tag found at byte 600 gives 609 bytes; one at byte 100
        // leaves the 150.
        const char* Close = FindBetween(P, std::min(P + 2000, End), "</script>");
        if (Close && Close > WEnd) WEnd = std::min(Close + 9, End);
        // The window stops at the next script tag, so a pattern in that one does not disable this
        // one. Starting at P + 10 steps over this script's own tag.
        if (const char* Next = FindBetween(P + 10, WEnd, "<script ")) WEnd = Next;
        // Overwriting "on" with "//" makes the rest of that script line a comment, whether or not
        // a tracker is found below.
        if (const char* R = FindBetween(P, WEnd, "onloadregister(function (){window.location.href="))
            Edit(St, R, "//");
        if (TrackerIn(P, WEnd)) {
            const char* S = P;
            // A tag preceded by "('" is text inside another script, as in document.write('<script
            // ...'). Commenting out the inner tag alone would leave the outer call broken, so S
            // climbs to the enclosing "<script ", repeatedly if that one is quoted too. S moves
            // backwards each time, so the loop ends.
            while (S - St.LowText >= 2 && S[-2] == '(' && S[-1] == '\'') {
                const char* Prev = nullptr;
                // A start counts only if the place given by ToOrigPos also reads "<script ", not
                // just the lower-case text.
                for (const char* Q = S - 1; Q >= St.LowText + 0 && Q + 8 <= S; --Q)
                    if (std::memcmp(Q, "<script ", 8) == 0 &&
                        std::memcmp(ToOrigPos(St, Q), "<script ", 8) == 0) {
                        Prev = Q;
                        break;
                    }
                if (!Prev) break;
                S = Prev;
            }
            // "<script" becomes "<!--ipt", and "</script>" becomes "</scri-->", whose last three
            // characters close the comment. Both replacements keep the length.
            Edit(St, S + 1, "!--");
            if (const char* C = FindBetween(P + 1, End, "</script>")) Edit(St, C + 6, "--");
        }
    }
}

}  // namespace

// Builds the comment with the escaped URL and its length.
std::string SavedFromComment(std::string_view Url) {
    // "<", ">" and "--" would end the comment early or open markup.
    std::string U;
    U.reserve(Url.size());
    for (size_t I = 0; I < Url.size(); ++I) {
        const char C = Url[I];
        if (C == '<') U += "%3C";
        else if (C == '>') U += "%3E";
        else if (C == '-' && ((I + 1 < Url.size() && Url[I + 1] == '-') ||
                              (I > 0 && Url[I - 1] == '-')))
            U += "%2D";
        else U += C;
    }
    // The length is counted after escaping and padded to four digits, so 22 is written as "0022";
    // a longer number keeps its digits.
    std::string Len = std::to_string(U.size());
    while (Len.size() < 4) Len = "0" + Len;
    return "<!-- saved from url=(" + Len + ")" + U + " -->";
}

// Output goes through OutWrite ahead of the page text, while removals edit the text that is still
// to be written. The head section may also advance TextPos past text it has reproduced itself.
void HtmlAdditions(ParseState& St) {
    if (!St.ParsedRec || !St.LowText || !St.TextPos) return;
    TGetRec& Rec = *St.ParsedRec;
    TDClass* Project = Rec.Project;
    // Saved-from comment.
    if (St.Writable && Project && Project->AddOriginalUrl)
        OutWrite(St, SavedFromComment(SavedUrl(St)) + "\r\n");
    // Head of pages without a project.
    const std::string_view Low(St.TextPos, size_t(St.TextEnd - St.TextPos));
    // Without a project, the head is added only to text that holds an html, title or frameset tag,
    // and not to a page whose cased text starts with the given Refresh head.
    if (St.Writable && !Project &&
        (Low.find("<html") != std::string_view::npos || Low.find("<title") != std::string_view::npos ||
         Low.find("<frameset") != std::string_view::npos) &&
        !(St.CasedText && std::strncmp(St.CasedText, "<HTML><HEAD><META HTTP-EQUIV=\"Refresh\"", 38) == 0)) {
        // True only when the remaining text begins with the tag; leading blanks or a comment make
        // it false.
        const bool IsHtml = Low.starts_with("<html") || Low.starts_with("<!doctype html");
        std::string H;
        size_t Skip = 0;
        // The same offset is applied to the cased copy, so that copied tags keep their case;
        // without that copy the lower-case text is used.
        const std::string_view Cased(St.CasedText ? St.CasedText + (St.TextPos - St.LowText) : St.TextPos,
                                     Low.size());
        // H collects what is written first, and Skip counts the page bytes that H already
        // contains. Taking the page's first tag into H lets the additions follow it instead of
        // preceding it.
        if ((!IsHtml && !(St.ParseFlags & 0x02)) || (St.ParseFlags & 0x05)) {
            if (IsHtml) {
                const size_t G = Cased.find('>');
                if (G != std::string_view::npos) {
                    H = std::string(Cased.substr(0, G + 1));
                    Skip = G + 1;
                }
            }
            if (H.empty()) H = "<HTML>\r\n";
        }
        // A doctype has to come before the other markup, so one found in the page goes to the
        // front of H unless H has it already. At offset 0 it is also counted in Skip, or it would
        // appear twice.
        const size_t Dt = Low.find("<!doctype html");
        if (LowerAscii(H).find("<!doctype html") == std::string::npos && Dt != std::string_view::npos) {
            const size_t G = Low.find('>', Dt);
            if (G != std::string_view::npos) {
                H = std::string(Low.substr(Dt, G + 1 - Dt)) + H;
                if (Dt == 0) Skip = std::max(Skip, G + 1);
            }
        }
        if (!(St.ParseFlags & 0x02)) {
            // Lower-casing lets "UTF-8" match too, and "-1251" covers names such as
            // "windows-1251".
            const std::string M = LowerAscii(Rec.MIMEType);
            if (M.find("utf-8") != std::string::npos || M.find("-1251") != std::string::npos) {
                if (IsHtml && H.empty()) {
                    const size_t G = Cased.find('>');
                    if (G != std::string_view::npos) H = std::string(Cased.substr(0, G + 1));
                }
                H += "<meta http-equiv=\"Content-Type\" content=\"" + Rec.MIMEType + "\">";
            }
        }
        if (St.ParseFlags & 0x01)
            H += SavedFromComment(SavedUrl(St)) +
                 "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=Edge\" />\r\n";
        // A window.onerror handler that returns true tells the browser the error has been dealt
        // with, so script errors are not reported.
        if (St.ParseFlags & 0x04)
            H += "<SCRIPT language=\"JavaScript\">\r\n<!--\r\n"
                 "  function CatchJavaScriptErrors() {return true;}\r\n"
                 "  window.onerror = CatchJavaScriptErrors;\r\n//-->\r\n</SCRIPT>\r\n";
        OutWrite(St, H);
        // Moves past the text that H replaced; this must follow the use of Low and Cased, which
        // were measured from the old TextPos.
        if (IsHtml && Skip > 0) St.TextPos += std::min(Skip, Low.size());
    }
    // Web-archive snapshot toolbars.
    if (!St.ArchivePrefix.empty()) {
        if (const char* B = FindBetween(St.TextPos, St.TextEnd, "<!-- begin wayback toolbar insert -->")) {
            // Lower case, because the search runs over the lower-case text.
            static constexpr std::string_view EndMark = "<!-- end wayback toolbar insert -->";
            if (const char* E = FindBetween(B, St.TextEnd, EndMark)) {
                // The blanks cover both marks and everything between them, so the offsets behind
                // the toolbar do not move. Without an end mark nothing is removed.
                const std::string Blank(size_t(E + EndMark.size() - B), ' ');
                Edit(St, B, Blank);
            }
        }
        if (const char* B = FindBetween(St.TextPos, St.TextEnd, "<!--\n     file archived on")) {
            // The search starts behind the opening "<!--", and E + 3 takes in the closing "-->".
            if (const char* E = FindBetween(B + 4, St.TextEnd, "-->")) {
                const std::string Blank(size_t(E + 3 - B), ' ');
                Edit(St, B, Blank);
            }
        }
    }
    // Tracker scripts, and tracker tags of a fixed form. The tracker edits never make a fixed
    // form (they write "//", "!--" and "--", none of which the form holds), so the fixed forms
    // are those the tracker pass met that still stand once it is done.
    if (Project && !Project->KeepAdwords) {
        std::vector<const char*> FixedForms;
        DisableTrackers(St, FixedForms);
        // Only the one byte after "<" changes, which is enough to make the tag unknown to a
        // browser.
        for (const char* P : FixedForms)
            if (FixedTrackerAt(St, P)) Edit(St, P + 1, "a");
    } else {
        // The fixed form begins with "<script": none stands before the first of those.
        for (const char* P = NextScript(St, St.TextPos);
             P && (P = FindBetween(P, St.TextEnd, kFixedTracker)) != nullptr;
             P = NextScript(St, P + kFixedTracker.size()))
            Edit(St, P + 1, "a");
    }
}

// ---- Server-side image maps --------------------------------------------------------------------

void ServerMapToClientMap(int CellSize, ParseState& St) {
    // Replaces the server's handling of click positions by a grid of rectangles, each linking to
    // the answer for its centre and each queued as a download. A cell size of 0 would keep the
    // grid loops from advancing.
    if (St.CurTag < 0 || CellSize < 2) return;
    const char* Tag = St.TagTable[size_t(St.CurTag)].Found;
    if (!Tag || Tag + 5 > St.TextEnd || std::memcmp(Tag, "<img", 4) != 0) return;
    // Keeps out longer tag names that merely begin with "img"; the length test above makes Tag[4]
    // readable.
    if (std::isalnum(static_cast<unsigned char>(Tag[4]))) return;
    const char* End = Tag;
    while (End < St.TextEnd && *End != '>') ++End;
    // An absent attribute gives the default, but one present without digits gives 0, which ends
    // the conversion below. Reading stops at the first non-digit, so "50%" counts as 50.
    auto Number = [&](std::string_view Name, int Default) -> std::int64_t {
        const char* A = FindAttributeValue(St, Tag, Name, false, true, false, false);
        if (!A) return Default;
        const char* P = A + Name.size();
        while (P < End && (*P == ' ' || *P == '=' || *P == '"' || *P == '\'')) ++P;
        std::int64_t V = 0;
        bool Any = false;
        // The bound on V ends the number after at most nine significant digits, so it cannot
        // overflow.
        while (P < End && *P >= '0' && *P <= '9' && V < 100000000) {
            V = V * 10 + (*P++ - '0');
            Any = true;
        }
        return Any ? V : 0;
    };
    const std::int64_t W = Number("width", 750), H = Number("height", 100);
    // Only an image with "ismap" and without a client-side map of its own is converted.
    if (!FindAttributeValue(St, Tag, "ismap", false, true, false, false)) return;
    if (FindAttributeValue(St, Tag, "usemap", false, true, false, false)) return;
    if (W <= 0 || H <= 0) return;
    if (!St.Writable) return;
    TLinkContext& C = LinkContext(St);
    if (C.LastPageLink.empty()) return;
    // The page is written up to the image first, so that the map lands directly before the tag.
    WriteUpTo(St, Tag);
    thread_local std::minstd_rand Rng{std::random_device{}()};
    const std::string Name = "ZqBrv" + std::to_string(Rng() % 1000);
    OutWrite(St, "<MAP NAME=\"" + Name + "\">\r\n");
    const int A = CellSize, Half = CellSize / 2;
    // Copies, so that each cell starts from the same two links whatever AddFoundLink does to the
    // context.
    const std::string PageLink = C.LastPageLink;
    const std::string LocalLink = C.LastLocalLink;
    int Cells = 0;
    // The limits are tested after a cell is written, so the last column and row reach past the
    // edge. With cells of 50 and an image of 100 by 60, the columns are 0-49, 49-99 and 99-149 and
    // the rows 0-49 and 49-99: six cells, the first centred on 25,25.
    for (std::int64_t X1 = 0, X2 = A - 1;; X1 = X2, X2 += A) {
        for (std::int64_t Y1 = 0, Y2 = A - 1;; Y1 = Y2, Y2 += A) {
            // The cell limit holds for the whole map; the test after the inner loop then ends the
            // columns too.
            if (Cells >= kImageMapMaxCells) break;
            ++Cells;
            const std::string Centre = std::to_string(X1 + Half) + "," + std::to_string(Y1 + Half);
            OutWrite(St, "<AREA SHAPE=\"RECT\" COORDS=\"" + std::to_string(X1) + "," +
                             std::to_string(Y1) + "," + std::to_string(X2) + "," +
                             std::to_string(Y2) + "\" HREF=\"" + LocalLink + "@" + Centre +
                             "\">\r\n");
            TGetRecPtr R(new TGetRec);
            std::string U = PageLink;
            // A fragment must go before the query is added: "p.htm#top" becomes "p.htm?25,25". The
            // local link written above has "@" in place of that "?".
            const size_t Hash = U.find('#');
            if (Hash != std::string::npos) U.resize(Hash);
            R->URL = U + "?" + Centre;
            bool Consulted = false;
            // The cells are queued as pages although the walk stands on an image; the kind is put
            // back so that the image itself is still handled as before.
            const TLinkKind SavedKind = St.CurKind;
            St.CurKind = TLinkKind::lkPage;
            AddFoundLink(St, std::move(R), false, false, Consulted, true, false, true, false);
            St.CurKind = SavedKind;
            // The HREF is already written, so a rewrite left by this request must not carry over
            // to the next cell or the image.
            C.LinkRewrite.clear();
            if (Y2 > H) break;
        }
        if (X2 > W || Cells >= kImageMapMaxCells) break;
    }
    OutWrite(St, "</MAP>");
    // Writes "<img" and the character after it, so that USEMAP becomes the first attribute and the
    // rest of the tag follows unchanged.
    WriteUpTo(St, Tag + 5);
    OutWrite(St, "USEMAP=\"#" + Name + "\" ");
}

}  // namespace tw
