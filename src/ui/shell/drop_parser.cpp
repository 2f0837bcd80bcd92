/*
 * Turns the data of a drag into one URL or into a page address with its links. ParseDrop asks
 * DropFormatsOf what is offered, tries the HTML through ParseHtmlFragment, and turns to the text
 * formats when the HTML yields no page address. DropEffectFor works on the same flags in the same
 * order of preference, so the answer during the drag agrees with the format tried first at the
 * drop. Nothing is kept between calls, and each format's bytes are cut to kMaxDropBytes before
 * they are parsed.
 */
#include "ui/shell/drop_parser.h"

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <unordered_set>

#include "foundation/strsearch.h"
#include "foundation/url_resolve.h"

namespace tw {

namespace {

constexpr const char* kMozUrl = "text/x-moz-url";
constexpr const char* kMozUrlPriv = "text/x-moz-url-priv";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kPlain = "text/plain";
constexpr const char* kHtml = "text/html";

// Attribute values longer than this are no link a user dropped.
constexpr std::size_t kMaxLinkBytes = 8192;

std::string FormatBytes(const QMimeData& Data, const char* Format) {
    const QByteArray B = Data.data(QString::fromLatin1(Format));
    // The length is passed along, so NUL bytes survive; UTF-16 data is full of them.
    return std::string(B.constData(), std::size_t(std::min<qsizetype>(B.size(), qsizetype(kMaxDropBytes))));
}

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f'; }

// The colon belongs to a name, so a prefixed tag such as "o:a" is read whole and not taken for
// "a".
bool IsNameChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' ||
           C == ':' || C == '_';
}

// The few character references that matter in addresses and captions.
std::string DecodeReferences(std::string_view S) {
    std::string Out;
    Out.reserve(S.size());
    // One pass, and decoded characters are not looked at again: "&amp;lt;" becomes "&lt;", not
    // "<". References missing from the table are copied unchanged.
    for (std::size_t I = 0; I < S.size(); ++I) {
        if (S[I] == '&') {
            struct Ref {
                std::string_view Name;
                char Ch;
            };
            static constexpr Ref kRefs[] = {{"&amp;", '&'}, {"&#38;", '&'}, {"&lt;", '<'},
                                            {"&gt;", '>'},  {"&quot;", '"'}, {"&#39;", '\''},
                                            {"&nbsp;", ' '}};
            bool Done = false;
            for (const Ref& R : kRefs)
                if (StartsWithLower(S.substr(I), R.Name)) {
                    Out += R.Ch;
                    I += R.Name.size() - 1;
                    Done = true;
                    break;
                }
            if (Done) continue;
        }
        Out += S[I];
    }
    return Out;
}

// Appends text with its blanks collapsed, up to Limit bytes.
void AppendCollapsed(std::string& To, std::string_view Text, std::size_t Limit) {
    // The last byte of To decides whether a blank is added, so blanks also collapse across calls,
    // as when a link's text is split by inner tags. Leading blanks are dropped, but one trailing
    // blank can remain for the caller to trim.
    for (char C : Text) {
        if (To.size() >= Limit) return;
        if (IsSpace(C)) {
            if (!To.empty() && To.back() != ' ') To += ' ';
        } else {
            To += C;
        }
    }
}

std::string Trimmed(std::string S) { return std::string(TrimBlanks(S)); }

// A list of refusals: a scheme not named here passes. An empty value is refused, which lets the
// caller pass tags that carry no link.
bool IsUsableLink(std::string_view V) {
    if (V.empty() || V[0] == '#') return false;
    const std::string Scheme = UrlSchemeOf(V);
    return Scheme != "javascript" && Scheme != "mailto" && Scheme != "data" && Scheme != "vbscript";
}

// The value of a "SourceURL:" header line (the HTML clipboard form), trimmed; empty for none.
std::string SourceUrlLine(std::string_view Html) {
    // Searches a lowered copy of the first 4096 bytes, but the offset is then used in Html itself,
    // so lowering must keep the length.
    const std::string Lower = LowerAscii(Html.substr(0, std::min<std::size_t>(Html.size(), 4096)));
    const std::size_t At = Lower.find("sourceurl:");
    if (At == std::string::npos) return {};
    // Ten is the length of "sourceurl:".
    const std::size_t From = At + 10;
    std::size_t End = Html.find_first_of("\r\n", From);
    if (End == std::string_view::npos) End = Html.size();
    return std::string(TrimBlanks(Html.substr(From, End - From)));
}

// The first URL of a uri-list that is not a local file; empty for none.
std::string FirstRemoteUri(std::string_view List) {
    std::size_t From = 0;
    while (From < List.size()) {
        std::size_t End = List.find_first_of("\r\n", From);
        if (End == std::string_view::npos) End = List.size();
        const std::string_view Line = TrimBlanks(List.substr(From, End - From));
        // After CR LF the next round starts at the LF and finds an empty line, which is skipped,
        // so both kinds of line break work.
        From = End + 1;
        if (Line.empty() || Line[0] == '#') continue;
        if (UrlSchemeOf(Line) == "file") continue;
        return std::string(Line);
    }
    return {};
}

}  // namespace

unsigned DropFormatsOf(const QMimeData& Data) {
    unsigned F = 0;
    if (Data.hasFormat(kHtml)) F |= kDropHtml;
    // The private format is not counted: it only supplies an address for HTML and is no drop on
    // its own.
    if (Data.hasFormat(kMozUrl) || Data.hasFormat(kUriList) || Data.hasFormat(kPlain)) F |= kDropText;
    return F;
}

TDropEffect DropEffectFor(unsigned Formats, bool AcceptDrop) {
    if (!AcceptDrop) return TDropEffect::None;
    if (Formats & kDropHtml) return TDropEffect::Copy;
    if (Formats & kDropText) return TDropEffect::Link;
    return TDropEffect::None;
}

void ParseMozUrl(const std::string& Utf16, std::string& Url, std::string& Title) {
    const char* P = Utf16.data();
    // Whole UTF-16 units only; an odd last byte is ignored.
    qsizetype N = qsizetype(Utf16.size() / 2);
    bool BigEndian = false;
    // One unit is enough to look at both bytes of the mark. The mark is skipped, so it never
    // becomes part of the URL.
    if (N > 0 && static_cast<unsigned char>(P[0]) == 0xfe && static_cast<unsigned char>(P[1]) == 0xff) {
        BigEndian = true;
        P += 2;
        --N;
    } else if (N > 0 && static_cast<unsigned char>(P[0]) == 0xff && static_cast<unsigned char>(P[1]) == 0xfe) {
        P += 2;
        --N;
    }
    QString S;
    S.reserve(N);
    for (qsizetype I = 0; I < N; ++I) {
        const auto Lo = static_cast<unsigned char>(P[2 * I]);
        const auto Hi = static_cast<unsigned char>(P[2 * I + 1]);
        // Lo and Hi are simply the first and second byte. For "A", the bytes 41 00 give 0x0041 in
        // little-endian order, and 00 41 give the same in big-endian order.
        S += QChar(BigEndian ? char16_t((Lo << 8) | Hi) : char16_t((Hi << 8) | Lo));
    }
    // Cut at the first NUL, so a terminator and anything behind it reach neither URL nor title.
    const qsizetype Nul = S.indexOf(QChar(0));
    if (Nul >= 0) S.truncate(Nul);
    const qsizetype Br = S.indexOf(QChar('\n'));
    // Splitting at LF and removing CR handles LF and CR LF alike. The title is the second line
    // alone; further lines are ignored.
    Url = Trimmed((Br < 0 ? S : S.left(Br)).remove(QChar('\r')).toStdString());
    Title = Br < 0 ? std::string() : Trimmed(S.mid(Br + 1).section(QChar('\n'), 0, 0).remove(QChar('\r')).toStdString());
}

// Reads the markup in one forward pass, without building a tree: each round takes the text up to
// the next "<" and then one tag.
TDropResult ParseHtmlFragment(std::string_view Html, std::string_view FallbackSource) {
    TDropResult R;
    if (Html.size() > kMaxDropBytes) Html = Html.substr(0, kMaxDropBytes);
    std::string Source = SourceUrlLine(Html);
    if (Source.empty()) Source = std::string(TrimBlanks(FallbackSource));
    // Without a page address relative links cannot be resolved. The result stays None, and
    // ParseDrop goes on to the text formats.
    if (Source.empty()) return R;
    std::string Base = Source;
    std::unordered_set<std::string> Seen;
    std::string Title;
    bool InTitle = false;
    constexpr std::size_t kNone = std::size_t(-1);
    // An index rather than a pointer, since Links may reallocate while the anchor is open.
    std::size_t OpenAnchor = kNone;  // the link whose text is being read
    std::vector<TDroppedLink> Links;
    std::size_t I = 0;
    const std::size_t N = Html.size();
    while (I < N) {
        const std::size_t Lt = Html.find('<', I);
        const std::size_t TextEnd = Lt == std::string_view::npos ? N : Lt;
        const std::string_view Text = Html.substr(I, TextEnd - I);
        // The anchor stays open across inner tags, so the text of "<a>one <b>two</b></a>" is
        // gathered as "one two".
        if (OpenAnchor != kNone) AppendCollapsed(Links[OpenAnchor].Text, DecodeReferences(Text), kMaxLinkTextBytes);
        if (InTitle) AppendCollapsed(Title, DecodeReferences(Text), kMaxLinkTextBytes);
        if (Lt == std::string_view::npos) break;
        I = Lt + 1;
        // Skipped as a whole so that tags inside a comment give no links; a comment that is never
        // closed takes the rest.
        if (Html.substr(Lt, 4) == "<!--") {
            const std::size_t End = Html.find("-->", Lt + 4);
            I = End == std::string_view::npos ? N : End + 3;
            continue;
        }
        const bool Closing = I < N && Html[I] == '/';
        if (Closing) ++I;
        std::size_t NameEnd = I;
        while (NameEnd < N && IsNameChar(Html[NameEnd])) ++NameEnd;
        const std::string Name = LowerAscii(Html.substr(I, NameEnd - I));
        I = NameEnd;
        std::string Href, Src;
        // Attributes up to the end of the tag.
        while (I < N && Html[I] != '>') {
            if (IsSpace(Html[I]) || Html[I] == '/') {
                ++I;
                continue;
            }
            std::size_t AEnd = I;
            while (AEnd < N && !IsSpace(Html[AEnd]) && Html[AEnd] != '=' && Html[AEnd] != '>') ++AEnd;
            const std::string Attr = LowerAscii(Html.substr(I, AEnd - I));
            // A stray "=" gives an empty name; stepping one byte then keeps the loop from standing
            // still.
            I = AEnd == I ? I + 1 : AEnd;
            while (I < N && IsSpace(Html[I])) ++I;
            if (I >= N || Html[I] != '=') continue;
            ++I;
            while (I < N && IsSpace(Html[I])) ++I;
            std::string_view Value;
            // A quoted value may contain ">" without ending the tag. If the closing quote is
            // absent, the value runs to the end of the data.
            if (I < N && (Html[I] == '"' || Html[I] == '\'')) {
                const char Q = Html[I];
                const std::size_t End = Html.find(Q, I + 1);
                const std::size_t VEnd = End == std::string_view::npos ? N : End;
                Value = Html.substr(I + 1, VEnd - I - 1);
                I = VEnd == N ? N : VEnd + 1;
            } else {
                std::size_t VEnd = I;
                while (VEnd < N && !IsSpace(Html[VEnd]) && Html[VEnd] != '>') ++VEnd;
                Value = Html.substr(I, VEnd - I);
                I = VEnd;
            }
            if (Value.size() > kMaxLinkBytes) continue;
            if (Attr == "href") Href = Trimmed(DecodeReferences(Value));
            if (Attr == "src") Src = Trimmed(DecodeReferences(Value));
        }
        if (I < N) ++I;  // the ">"
        if (Closing) {
            if (Name == "a") OpenAnchor = kNone;
            if (Name == "title") InTitle = false;
            continue;
        }
        if (Name == "title") InTitle = true;
        // Resolved against the page's address, as the base may itself be relative. It affects only
        // links that come after it.
        if (Name == "base" && !Href.empty()) Base = ResolveUrlReference(Source, Href);
        std::string Link;
        if (Name == "a" || Name == "area") Link = Href;
        else if (Name == "img" || Name == "frame" || Name == "iframe" || Name == "embed" || Name == "source")
            Link = Src;
        // A new anchor ends the one before, even if its own link is refused below; otherwise its
        // text would be added to the earlier link.
        if (Name == "a") OpenAnchor = kNone;
        if (!IsUsableLink(Link) || Links.size() >= kMaxDropLinks) continue;
        std::string Url = ResolveUrlReference(Base, Link);
        // Duplicates are compared after resolving, so a relative and an absolute form of one
        // address count once. The first entry stays, and a repeated anchor's text is not
        // collected.
        if (Url.find_first_of("\r\n\t") != std::string::npos || !Seen.insert(Url).second) continue;
        Links.push_back({std::move(Url), {}});
        if (Name == "a") OpenAnchor = Links.size() - 1;
    }
    for (auto& L : Links) L.Text = Trimmed(L.Text);
    // The page's own address is reported, not the base that resolved the links.
    R.Url = Source;
    R.Caption = Trimmed(Title);
    if (Links.empty()) {
        R.kind = TDropResult::Kind::Url;
        if (R.Caption.empty()) R.Caption = R.Url;
    } else {
        R.kind = TDropResult::Kind::Fragment;
        R.Links = std::move(Links);
    }
    return R;
}

TDropResult ParseDrop(const QMimeData& Data) {
    const unsigned F = DropFormatsOf(Data);
    if (F & kDropHtml) {
        std::string Priv, PrivTitle;
        if (Data.hasFormat(kMozUrlPriv)) ParseMozUrl(FormatBytes(Data, kMozUrlPriv), Priv, PrivTitle);
        TDropResult R = ParseHtmlFragment(FormatBytes(Data, kHtml), Priv);
        // HTML without an address is not the end: the text formats offered beside it are tried
        // next.
        if (R.kind != TDropResult::Kind::None) return R;
    }
    TDropResult R;
    if (!(F & kDropText)) return R;
    std::string Url, Caption;
    if (Data.hasFormat(kMozUrl)) ParseMozUrl(FormatBytes(Data, kMozUrl), Url, Caption);
    if (Url.empty() && Data.hasFormat(kUriList)) {
        Url = FirstRemoteUri(FormatBytes(Data, kUriList));
        // Plain text offered beside a list of local files still gets its turn below.
        if (Url.empty() && !Data.hasFormat(kPlain)) return R;  // local files only
    }
    if (Url.empty() && Data.hasFormat(kPlain)) Url = Trimmed(FormatBytes(Data, kPlain));
    if (Url.empty()) return R;
    R.kind = TDropResult::Kind::Url;
    R.Url = std::move(Url);
    R.Caption = Caption.empty() ? R.Url : Caption;
    return R;
}

}  // namespace tw
