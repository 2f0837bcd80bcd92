// The extractors whose links go through the link scanner and are rewritten in the saved copy.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/get_rec.h"
#include "foundation/string_list.h"
#include "parse/content_extractors.h"
#include "parse/extractor_stages.h"
#include "parse/html_walk.h"
#include "parse/parse_output.h"
#include "parse/parse_step.h"
#include "parse/pdf_links.h"
#include "parse/tag_scan.h"
#include "parse/walk_helpers.h"

namespace tw {
namespace {

std::string_view Rest(const ParseState& St) {
    if (!St.LowText || !St.TextPos || St.TextEnd < St.TextPos) return {};
    return {St.TextPos, static_cast<std::size_t>(St.TextEnd - St.TextPos)};
}

std::string_view RowName(TExtractRow Row) {
    switch (Row) {
    case TExtractRow::Anchor: return "<a";
    case TExtractRow::Frame: return "<frame";
    case TExtractRow::Image: return "<im";
    case TExtractRow::Style: return "<style";
    case TExtractRow::Video: return "<video";
    case TExtractRow::Param: return "<param";
    case TExtractRow::Applet: return "<applet";
    }
    return "<a";
}

void SelectRowNamed(ParseState& St, TExtractRow Row) { SelectTag(St, FindTagIndex(RowName(Row), St)); }

// Hands one stretch [Begin, End) of the text to the scanner; the text before it is written
// first. Returns the record made, if any.
TGetRec* ScanSpan(ParseState& St, const char* Begin, const char* End, TExtractRow Row) {
    if (Begin < St.TextPos || End > St.TextEnd || Begin >= End) return nullptr;
    SelectRowNamed(St, Row);
    WriteUpTo(St, Begin);
    const char* P = Begin;
    TGetRec* R = ScanTagForUrls(St, P, End, false, false, true, false, false);
    if (St.TextPos < End) WriteUpTo(St, End);
    return R;
}

void ScanSpans(ParseState& St, const std::vector<TFoundSpan>& Spans) {
    const char* Base = St.TextPos;
    for (const auto& S : Spans) ScanSpan(St, Base + S.Begin, Base + S.End, S.Row);
}

// Mirror lists: the first link is requested; every later one becomes an alternative address of
// it (copied through unchanged, never requested on its own).
void ScanMirrorSpans(ParseState& St, const std::vector<TFoundSpan>& Spans, bool MmsList) {
    const char* Base = St.TextPos;
    TLinkContext& C = LinkContext(St);
    const bool SavedMms = C.MmsList;
    C.MmsList = MmsList;
    TGetRec* First = nullptr;
    std::vector<std::string> Alternatives;
    for (std::size_t I = 0; I < Spans.size(); ++I) {
        const auto& S = Spans[I];
        if (I == 0 || !First) {
            First = ScanSpan(St, Base + S.Begin, Base + S.End, S.Row);
            continue;
        }
        const char* B = Base + S.Begin;
        if (B < St.TextPos || !St.CasedText) continue;
        std::string Url(St.CasedText + (B - St.LowText), S.End - S.Begin);
        if (!HasStreamScheme(Url)) continue;
        if (MmsList && Url.size() > 7 && (Url.compare(0, 7, "http://") == 0 || Url.compare(0, 7, "HTTP://") == 0))
            Url = "mms://" + Url.substr(7);
        AddMirrorAddress(Alternatives, First->URL, Url);
    }
    C.MmsList = SavedMms;
    // The record may be changed only while it is still this thread's: in the parser's found
    // list or the collector, not once the queue manager holds it.
    const bool Ours = C.Collect || St.Parser;
    if (First && Ours && !Alternatives.empty()) {
        auto& Work = First->Work();
        if (!Work.Mirrors) {
            Work.Mirrors = std::make_unique<TStringList>();
            Work.Mirrors->SetSorted(true);
            Work.Mirrors->SetDuplicates(TDuplicates::dupIgnore);
        }
        for (const auto& A : Alternatives) Work.Mirrors->Add(A);
        // Later additions keep their order.
        Work.Mirrors->SetSorted(false);
    }
}

void CssStage(ParseState& St) {
    const char* Base = St.TextPos;
    SelectRowNamed(St, TExtractRow::Style);
    for (const auto Off : FindCssUrlStarts(Rest(St))) {
        const char* Cursor = Base + Off;
        if (Cursor < St.TextPos) continue;
        ExtractCssUrls(St, Cursor);
    }
}

void PlaylistStage(ParseState& St) { ScanSpans(St, FindPlaylistLinks(Rest(St))); }
void TocStage(ParseState& St) { ScanSpans(St, FindTocLinks(Rest(St))); }
void AuthorwareStage(ParseState& St) { ScanSpans(St, FindAuthorwareMapLinks(Rest(St))); }
void DmbStage(ParseState& St) { ScanSpans(St, FindDmbProjectLinks(Rest(St))); }
void UrlLinesStage(ParseState& St) { ScanSpans(St, FindUrlLines(Rest(St))); }

void AsxStage(ParseState& St) {
    const TAsxLinks L = FindAsxLinks(Rest(St));
    if (L.MirrorList) {
        ScanMirrorSpans(St, L.Spans, L.ReferenceList);
        return;
    }
    TLinkContext& C = LinkContext(St);
    const bool Saved = C.MmsList;
    C.MmsList = L.ReferenceList;
    ScanSpans(St, L.Spans);
    C.MmsList = Saved;
}

void MetalinkStage(ParseState& St) { ScanMirrorSpans(St, FindXmlUrlElements(Rest(St)), false); }

// PDF: a link is rewritten only when its local form fits in the string it replaces (padded
// with zero bytes), so the file keeps its length; otherwise it is accepted and left as it is.
void PdfStage(ParseState& St) {
    const char* Base = St.TextPos;
    constexpr std::size_t kMaxRewritten = 4096;
    for (const auto& L : FindPdfLinks(Rest(St))) {
        const char* B = Base + L.Begin;
        const char* E = Base + L.End;
        if (B < St.TextPos) continue;
        SelectRowNamed(St, TExtractRow::Anchor);
        if (L.Escaped) {
            // An escaped string is handed on decoded as a new record and kept as it is.
            const std::string_view Raw(St.CasedText ? St.CasedText + (B - St.LowText) : B, L.End - L.Begin);
            std::string Url = DecodePdfString(Raw);
            if (!HasStreamScheme(Url)) Url = St.Page.Scheme + St.Page.DirectoryPart + Url;
            TGetRecPtr R(new TGetRec());
            R->URL = std::move(Url);
            if (St.ParsedRec) R->Project = St.ParsedRec->Project;
            HandFoundLink(St, std::move(R));
            continue;
        }
        WriteUpTo(St, B);
        const std::size_t Old = L.End - L.Begin;
        const bool CanTakeBack = St.Writable && St.OutBuf && Old <= kMaxRewritten;
        if (CanTakeBack) OutFlush(St);
        const std::int64_t Before = St.OutCount;
        const bool SavedWritable = St.Writable;
        if (!CanTakeBack) St.Writable = false;
        const char* P = B;
        ScanTagForUrls(St, P, E, false, false, true, false, false);
        St.Writable = SavedWritable;
        St.TextPos = const_cast<char*>(E);
        if (!St.Writable) continue;
        const std::string_view Value(St.CasedText ? St.CasedText + (B - St.LowText) : B, Old);
        if (!CanTakeBack) {
            OutWrite(St, Value);
            continue;
        }
        const std::int64_t Written = St.OutCount - Before;
        const bool InBuffer = Written >= 0 && St.OutPos - St.OutBuf.get() == Written;
        if (!InBuffer) continue;  // cannot happen for values this short: the buffer holds them
        const std::string Local(St.OutBuf.get(), static_cast<std::size_t>(Written));
        St.OutPos = St.OutBuf.get();
        St.OutCount = Before;
        const auto Replacement = PdfLinkReplacement(Local, Old);
        OutWrite(St, Replacement ? std::string_view(*Replacement) : Value);
    }
}

}  // namespace

void ReportPageTitle(ParseState& St, const char* Tag, const char* End) {
    if (!St.ParsedRec || !St.CasedText || !St.ParsedRec->HasWork() || !St.ParsedRec->Ext().OnTitle) return;
    if (Tag < St.LowText || End > St.TextEnd || End <= Tag) return;
    const std::string_view Cased(St.CasedText, St.TextLength());
    const std::string Title(PageTitleText(Cased, static_cast<std::size_t>(Tag - St.LowText),
                                          static_cast<std::size_t>(End - St.LowText)));
    if (Title.empty()) return;
    St.ParsedRec->Ext().OnTitle(*St.ParsedRec, Title);
}

void InstallTextExtractorStages() {
    TParseStages S = *CurrentParseStages();
    S.ExtractCssLinks = CssStage;
    S.ExtractPlaylistLinks = PlaylistStage;
    S.ExtractTocLinks = TocStage;
    S.ExtractAuthorwareMapLinks = AuthorwareStage;
    S.ExtractDmbProjectLinks = DmbStage;
    S.ExtractUrlLines = UrlLinesStage;
    S.ExtractAsxLinks = AsxStage;
    S.ExtractXmlUrlElements = MetalinkStage;
    S.ExtractPdfLinks = PdfStage;
    SetParseStages(std::move(S));
}

}  // namespace tw
