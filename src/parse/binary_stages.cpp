// The extractors that hand their links on as new records.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/get_rec.h"
#include "parse/extractor_stages.h"
#include "parse/html_walk.h"
#include "parse/java_class.h"
#include "parse/nsc_links.h"
#include "parse/parse_step.h"
#include "parse/pdf_links.h"
#include "parse/swf_links.h"
#include "parse/tag_scan.h"
#include "parse/walk_helpers.h"
#include "store/local_link.h"
#include "store/project.h"

namespace tw {
namespace {

// A view of the unread stretch from TextPos to TextEnd that owns no bytes; empty when no text is
// loaded or the position is past the end. It goes stale once LowBuf is replaced, as SwfStage does.
std::string_view Text(const ParseState& St) {
    if (!St.LowText || !St.TextPos || St.TextEnd < St.TextPos) return {};
    return {St.TextPos, static_cast<std::size_t>(St.TextEnd - St.TextPos)};
}

void SelectNamedRow(ParseState& St, std::string_view Name) { SelectTag(St, FindTagIndex(Name, St)); }

// Only the address and the project are filled in; the caller adds anything else before handing the
// record on. Without a parsed record Project keeps its default.
TGetRecPtr NewLink(const ParseState& St, std::string Url) {
    TGetRecPtr R(new TGetRec());
    R->URL = std::move(Url);
    if (St.ParsedRec) R->Project = St.ParsedRec->Project;
    return R;
}

// The row is chosen anew for each link, because applet and parameter links can follow one another
// in any order. ClassBase is copied up front, so every new record gets the same value whatever the
// hand-off does to the parsed record.
void ScanJavaClassStage(ParseState& St) {
    if (!St.ParsedRec) return;
    const TJavaRefs Refs = ReadJavaClassRefs(Text(St), St.Page.DirectoryPart);
    const std::string ClassBase = St.ParsedRec->ClassBase;
    for (auto& L : JavaClassLinks(Refs, ClassBase, St.Page.Host, St.Page.DirectoryPart)) {
        SelectNamedRow(St, L.Row == TExtractRow::Applet ? "<applet" : "<param");
        TGetRecPtr R = NewLink(St, std::move(L.Url));
        R->ClassBase = ClassBase;
        if (L.Row == TExtractRow::Applet) R->JavaClass = true;
        HandFoundLink(St, std::move(R));
    }
}

void QuickTimeStage(ParseState& St) {
    for (auto& Url : FindQuickTimeRefs(Text(St))) {
        SelectNamedRow(St, "<video");
        // A reference with a stream scheme is taken as it stands; anything else gets the page's
        // scheme and directory put in front.
        HandFoundLink(St, NewLink(St, HasStreamScheme(Url) ? Url : St.Page.Scheme + St.Page.DirectoryPart + Url));
    }
}

// Answers the last address found, or an empty string when there is none or no cased text is
// loaded.
std::string NscStage(ParseState& St) {
    const std::string_view Low = Text(St);
    if (!St.CasedText) return {};
    // CasedText must match LowText byte for byte: with TextPos 100 bytes into LowText, the cased
    // view starts at CasedText + 100 and has the same length.
    const std::string_view Cased(St.CasedText + (St.TextPos - St.LowText), Low.size());
    std::string Last;
    for (auto& A : FindNscAddresses(Low, Cased)) {
        // Copied before the move below, which would otherwise leave nothing reliable to remember.
        Last = A;
        HandFoundLink(St, NewLink(St, std::move(A)));
    }
    return Last;
}

// The movie is read from LowText (the bytes as received); a compressed movie is replaced by its
// inflated form, which the parse step then saves.
void SwfStage(ParseState& St) {
    // The movie is taken from LowText, not TextPos, so its header is included however far reading
    // has got.
    if (!St.LowText || St.TextEnd < St.LowText) return;
    std::string Buf(St.LowText, static_cast<std::size_t>(St.TextEnd - St.LowText));
    if (InflateSwf(Buf)) {
        // The extra byte holds a closing zero. It counts in LowCap but lies outside the text,
        // since TextEnd points at it.
        auto NewBuf = MakeTextBuffer(Buf.size() + 1);
        std::memcpy(NewBuf.get(), Buf.data(), Buf.size());
        NewBuf[Buf.size()] = '\0';
        St.LowBuf = std::move(NewBuf);
        St.LowCap = Buf.size() + 1;
        // These pointers still refer to the old buffer and must all move to the new one. CasedText
        // is dropped because its offsets no longer match the inflated bytes.
        St.LowText = St.LowBuf.get();
        St.TextEnd = St.LowText + Buf.size();
        St.TextPos = St.LowText;
        St.CasedText = nullptr;
    }
    // Relative names are relative to the embedding page: the record's referrer, else its URL.
    const TUrlHostParts Ref =
        SplitUrlHost(St.ParsedRec && !St.ParsedRec->Referer.empty() ? St.ParsedRec->Referer
                     : St.ParsedRec                                   ? St.ParsedRec->URL
                                                                      : std::string());
    SelectNamedRow(St, "<a");
    TLinkContext& C = LinkContext(St);
    const TDClass* P = St.ParsedRec ? St.ParsedRec->Project : nullptr;
    bool Rewritten = false;
    for (const auto& L : FindSwfLinks(Buf)) {
        std::string Url;
        switch (L.Kind) {
        case TSwfLinkKind::MovieName:
            // A movie name comes without its extension and is resolved against the page itself,
            // not the referrer: "intro" ends up as "intro.swf" in the page's directory.
            Url = St.Page.Scheme + St.Page.DirectoryPart + L.Text + ".swf";
            break;
        case TSwfLinkKind::GetUrl:
        case TSwfLinkKind::Absolute:
        case TSwfLinkKind::Relative:
            // The order of the tests matters: full addresses first, then names from the host's
            // root, then script and mail links, and the rest as relative names. An Url left empty
            // means the link is dropped, which also happens to "/x" when the referring address has
            // no host.
            if (HasStreamScheme(L.Text)) Url = L.Text;
            else if (L.Text.starts_with('/')) Url = Ref.Host.empty() ? std::string() : Ref.SchemeAndHost + L.Text;
            else if (L.Text.starts_with("javascript:") || L.Text.starts_with("mailto:")) Url.clear();
            else Url = Ref.Scheme + Ref.DirectoryPart + L.Text;
            break;
        }
        if (Url.empty()) continue;
        // Reset for every link, so that what is read after the hand-off belongs to this link and
        // not to the one before.
        C.LinkRewrite.clear();
        C.LinkSeen = false;
        HandFoundLink(St, NewLink(St, std::move(Url)));
        // Absolute links point at the saved copy; a new text longer than the old one is not
        // written (the tag, action and file lengths around it stay as they are).
        const bool Absolute = L.Text.starts_with('/') || HasStreamScheme(L.Text);
        if (!P || !Absolute || L.Kind == TSwfLinkKind::MovieName || C.LinkRewrite.empty() ||
            C.LinkRewrite[0] == '#' || P->LinkTranslation() == TLinkTranslation::NoConversion)
            continue;
        std::string NewText;
        // In Online mode a link whose LinkSeen stayed false gets the rewrite text unchanged; every
        // other case goes through the local file name and is made relative.
        if (P->LinkTranslation() == TLinkTranslation::Online && !C.LinkSeen) {
            NewText = C.LinkRewrite;
        } else {
            bool Changed = false;
            const std::string Local = UrlToLocalFileName(St.ParsedRec, C.LinkRewrite, false, false, false,
                                                         St.UrlDbSession, St.Substs, 0, true, 0, Changed);
            NewText = MakeRelativeLink(St, Local);
        }
        if (RewriteSwfLink(Buf, L, NewText)) Rewritten = true;
    }
    // Rewrites keep the movie's length: the saved copy is the rewritten buffer.
    if (Rewritten && static_cast<std::size_t>(St.TextEnd - St.LowText) == Buf.size())
        std::memcpy(St.LowText, Buf.data(), Buf.size());
}

}  // namespace

// False leaves the value to the caller with nothing written; true means it has been dealt with up
// to E. The value must lie within the unread text of the current tag.
bool ExtractFlashVars(ParseState& St, const char* V, const char* E) {
    if (St.CurTag < 0 || !St.LowText || V < St.TextPos || E > St.TextEnd || E < V) return false;
    TTagEntry& Row = St.TagTable[static_cast<std::size_t>(St.CurTag)];
    TFlashValueKind Kind;
    Kind.Param = St.CurKind == TLinkKind::lkParam;
    // Looks back at most 35 bytes and never before the text: a value at offset 50 is judged by
    // bytes 15 to 49, one at offset 20 by bytes 0 to 19.
    const char* Look = V - St.LowText > 35 ? V - 35 : St.LowText;
    std::string_view Before(Look, static_cast<std::size_t>(V - Look));
    if (Kind.Param) {
        Kind.FlashVars = Before.find("flashvars") != std::string_view::npos;
    } else {
        // Another tag's value is a flashvars value only when it is the flashvars attribute.
        if (!Before.empty() && (Before.back() == '"' || Before.back() == '\'')) Before.remove_suffix(1);
        // For flashvars="a=b" the opening quote has just been removed, so the window ends in
        // "flashvars=".
        Kind.FlashVars = Before.ends_with("flashvars=");
    }
    if (!Kind.Param && !Kind.FlashVars) return false;
    // A code base keeps the scanner's own handling (the pending class file goes with it).
    if (Kind.Param && TagNameText(St, Row.Found) == "codebase") return false;
    const auto Pieces = SplitFlashValue(std::string_view(V, static_cast<std::size_t>(E - V)), Kind);
    TLinkContext& C = LinkContext(St);
    // Each piece may change these three settings; they are put back after every piece so that
    // neither the next piece nor the caller sees them.
    const bool SavedPlayer = C.UrlParamPlayer, SavedCab = C.CodeBaseActive;
    const std::int32_t SavedStep = Row.LevelStep;
    for (const auto& P : Pieces) {
        const char* B = V + P.Begin;
        const char* PE = V + P.End;
        // A piece that starts before the current position has already been passed and can't be
        // handled again.
        if (B < St.TextPos) continue;
        WriteUpTo(St, B);
        C.UrlParamPlayer = P.Player;
        C.CodeBaseActive = SavedCab || P.CodeBaseActive;
        // Only a step of 0 is raised; a row that already has a step keeps it.
        if (P.LevelStep && Row.LevelStep == 0) Row.LevelStep = 1;  // page links cost a level
        const char* Cursor = B;
        ScanTagForUrls(St, Cursor, PE, false, false, true, false, false);
        if (St.TextPos < PE) WriteUpTo(St, PE);
        C.UrlParamPlayer = SavedPlayer;
        C.CodeBaseActive = SavedCab;
        Row.LevelStep = SavedStep;
    }
    // Covers the tail behind the last piece, or the whole value when there are no pieces.
    if (St.TextPos < E) WriteUpTo(St, E);
    return true;
}

// Starts from a copy of the current stages, so the ones not named here stay as installed. A full
// set installed after this call would replace these four.
void InstallBinaryExtractorStages() {
    TParseStages S = *CurrentParseStages();
    S.ScanJavaClass = ScanJavaClassStage;
    S.ExtractQuickTimeRefs = QuickTimeStage;
    S.ExtractNscLinks = NscStage;
    S.ExtractSwfLinks = SwfStage;
    SetParseStages(std::move(S));
}

}  // namespace tw
