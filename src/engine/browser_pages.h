// Pages saved through the built-in browser, the project's side: a page the browser rendered is
// stored as if it had been downloaded and goes to the parse backlog (AddBrowserSavedPage); links
// of such pages that need the browser too are put on the process-wide list of pages to save
// (AddBrowserLink), which the main window works through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/message.h"

namespace tw {

class TDClass;
class TGetRec;

// One page waiting to be loaded in the browser. Listed process-wide (TEngine::PagesToSave) and
// in its project's PendingBrowserSaves, both under SavePagesLock; the main window takes it off
// both lists and frees it.
class TSavePage {
public:
    std::string URL;
    std::string Referer;
    std::string PostData;
    TDClass* Project = nullptr;  // not owned
    std::int32_t Level = 0;
};

// Posted to the browser-save window when a page was put on the list.
inline constexpr MsgId WM_PROJECT_COMMAND = WM_APP + 2;
inline constexpr WParam kRefreshQueuePage = 50;
// The main window that hears of new pages to save (kNoWindow: none). LParam of the message is
// the project's serial number.
void SetBrowserSaveWindow(WindowHandle Window);

// Takes the first page to save off both lists (the caller owns it); null when none.
TSavePage* TakeNextPageToSave();

// Stores Data (a page's HTML) as a downloaded page of Project and hands it to the parse
// backlog. LocalName receives the file name (left empty when the URL is refused and
// SkipWhenRefused is set). True when the page was stored.
bool AddBrowserSavedPage(TDClass& Project, const std::string& URL, std::string_view Data,
                         std::string& LocalName, bool SkipWhenRefused, const std::string& AltURL,
                         std::int32_t Level, bool MakeUnique);

// The link visitor of browser pages: true when the link Rec is taken care of here (queued for
// the browser, already seen or dropped), false to let the parser handle it as usual.
bool AddBrowserLink(TDClass& Project, TGetRec& Rec, const std::string& Suffix);

// The name with "(n)" inserted before its extension (appended without one) for the first n
// that names no existing file; the name itself when it is free.
std::string UniqueLocalName(const std::string& Name);

}  // namespace tw
