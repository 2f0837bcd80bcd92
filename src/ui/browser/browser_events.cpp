/*
 * Maps a page's requests for windows and downloads to action values for the caller to carry out,
 * prepares tab captions and remembers closed tabs. The stored pop-up setting becomes a
 * TPopupBehavior first, which DecidePopup then weighs against the request. Only TClosedTabs keeps
 * state, a bounded list used as a stack.
 */
#include "ui/browser/browser_events.h"

#include "foundation/strsearch.h"

namespace tw {

TPopupBehavior PopupBehaviorFrom(int Setting) {
    switch (Setting) {
        case 0: return TPopupBehavior::Window;
        case 1: return TPopupBehavior::SameTab;
        default: return TPopupBehavior::NewTab;
    }
}

TPopupAction DecidePopup(const TPopupRequest& R, TPopupBehavior Behavior) {
    if (R.FromSaveTab) return TPopupAction::Cancel;
    // Position 1 is the start of the address, so "about:blank#blocked" is caught as well.
    if (R.Url.empty() || PosLower("about:blank", R.Url) == 1) return TPopupAction::Cancel;
    if (R.Kind == TNewWindowKind::BackgroundTab) return TPopupAction::BackgroundTab;
    switch (Behavior) {
        case TPopupBehavior::SameTab: return TPopupAction::SameTab;
        case TPopupBehavior::NewTab: return TPopupAction::NewTab;
        case TPopupBehavior::Window: return TPopupAction::Window;
    }
    // Reached only when Behavior holds a value outside its enumerators.
    return TPopupAction::NewTab;
}

TDownloadAction DecideDownload(std::string_view Url, bool FromSaveTab) {
    if (FromSaveTab || Url.empty()) return TDownloadAction::Drop;
    return TDownloadAction::HandToProgram;
}

std::string TabCaption(std::string_view Title, std::string_view Fallback) {
    std::string Clean;
    std::size_t Chars = 0;
    bool Cut = false;
    for (std::size_t I = 0; I < Title.size(); ++I) {
        const auto Ch = static_cast<unsigned char>(Title[I]);
        const bool Starts = (Ch & 0xC0) != 0x80;  // the first byte of a UTF-8 character
        // Testing before counting means a title of exactly 40 characters gets no ellipsis, and the
        // last character keeps its continuation bytes.
        if (Starts && Chars == kMaxTabCaptionChars) {
            Cut = true;
            break;
        }
        if (Starts) ++Chars;
        if (Ch < 0x20 || Ch == 0x7F)
            Clean += ' ';
        else
            Clean += static_cast<char>(Ch);
    }
    if (TrimBlanks(Clean).empty()) Clean = Fallback;
    else if (Cut) Clean += "\xE2\x80\xA6";
    // Doubling comes after the cut, so added "&" signs do not use up the limit and no pair is
    // split. Fallback is doubled too, but not cut.
    std::string Out;
    for (char Ch : Clean) {
        Out += Ch;
        if (Ch == '&') Out += '&';
    }
    return Out;
}

void TClosedTabs::Add(std::string_view Url) {
    if (Url.empty() || Url == "about:blank") return;
    urls_.emplace_back(Url);
    if (urls_.size() > kMaxClosedTabs) urls_.pop_front();
}

std::string TClosedTabs::TakeLast() {
    if (urls_.empty()) return {};
    std::string Url = std::move(urls_.back());
    urls_.pop_back();
    return Url;
}

}  // namespace tw
