// Finding, accepting and rewriting the links of a page.
//
// The HTML tag walk moves through the lower-cased working text from tag to tag, finds the
// attribute values that hold links and hands each one to ScanTagForUrls, which resolves it
// (absolute forms in their encodings, or relative to the base href, the referrer, the code base
// or the page), passes a new download record through AddFoundLink (levels, content filter,
// normalisation and the project's filters, the visited set, the found-link list) and writes
// what replaces the value in the saved page: a link relative to the saved page that names the
// target file as it lies on disk, the absolute URL, or the value unchanged.
//
// Everything runs on the thread of one parse and touches only that parse's state; the
// per-parse link state lives in TLinkContext, made on first use (LinkContext).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/get_rec.h"
#include "parse/parse_state.h"

namespace tw {

namespace js { class TJSParser; }
struct TScriptGate;

// Limits of hostile input.
inline constexpr int kImageMapMaxCells = 1000;      // cells of one converted image map
inline constexpr std::size_t kMaxLinkValue = 65536;  // longer values are copied, not followed
inline constexpr int kImageMapCellSize = 30;

struct TLinkContext {
    // Per link.
    std::string ResolvedUrl;  // one-shot override of the next link's URL
    std::string LinkRewrite;  // the normalised URL + fragment of the last link
    std::string LastPageLink, LastLocalLink;
    std::string AttrValue;
    bool LinkSeen = false;
    bool StylesheetLink = false;
    bool ScriptHrefValue = false, MmsList = false, UrlParamPlayer = false;
    bool DirectoryValue = false;
    int ExtraUpCount = 0;
    bool SkipLocalLink = false;
    // Base href.
    bool HasBase = false;
    std::string BaseFull;   // the base href as given (cut at "?" and "#")
    std::string BaseHref;   // up to its last "/"
    std::string BaseRoot;   // scheme, "://" and host
    std::int32_t BaseDepth = 0;
    // Applet code base.
    std::string CodeBase;
    bool CodeBaseActive = false;
    // Page.
    int PageCodePage = 0;
    const char* ScriptEnd = nullptr;  // end of the text a CSS scan may read
    // The record kept for the form being collected, and records kept for callers (NoQueue).
    TGetRecPtr FormRec;
    std::vector<TGetRecPtr> Kept;
    // Accepted records go here when set (callers that only list links, tests); otherwise to the
    // running parser's list, or to the queue manager.
    std::vector<TGetRecPtr>* Collect = nullptr;
    // Directories already offered (the project explores directories).
    std::vector<std::string> ExploredDirs;
    // Form capture: called for rows 9, 10, 11 and a textarea; unset: the tag is stepped over.
    std::function<void(ParseState&)> OnFormTag;
    // Script link values ("javascript:", "__dopostback('") of page, frame and form-action rows,
    // [Value, End) of the working text with TextPos at Value: true when the hook wrote what
    // stands for the value and moved TextPos to End; unset or false: the value is copied.
    std::function<bool(ParseState&, const char* Value, const char* End)> OnScriptLinkValue;
    // Event attributes ("onclick=..." up to the tag's end [Attr, End)): true when form handling
    // took the value (the script stage then leaves it alone).
    std::function<bool(ParseState&, const char* Attr, const char* End)> OnEventValue;
    // Records handed on while set pass the parser's duplicate test (form requests of a project
    // that allows repeated form requests).
    bool ForceFoundLinks = false;
    // The page's script link finder (script_links.h), made on first use.
    std::shared_ptr<js::TJSParser> ScriptFinder;
    // The script gate as the page's first script found it: one page reads one gate.
    std::shared_ptr<const TScriptGate> ScriptGate;
    // Counters.
    std::int64_t Found = 0, Accepted = 0;
};

// The parse's link context, made on first use.
TLinkContext& LinkContext(ParseState& State);

// ---- CSS url() ---------------------------------------------------------------------------------
// Cursor just after "url(" (or at the quote after "@import"): writes the text before the value,
// hands the value to ScanTagForUrls, leaves TextPos and Cursor at the value's end.
void ExtractCssUrls(ParseState& State, const char*& Cursor);
// Every url() and @import of the stretch [From, To) of the working text.
void ScanCssText(ParseState& State, const char* From, const char* To);

// ---- Values ------------------------------------------------------------------------------------
// One candidate value [P, EndP) of the working text (P is TextPos). Returns what AddFoundLink
// returned for the record made, else null. On return P is EndP when the value was handled
// (written or copied through), unchanged when left to the caller.
TGetRec* ScanTagForUrls(ParseState& State, const char*& P, const char* EndP, bool InScript,
                        bool WantRecord, bool FreeUnqueued, bool LevelRuleOff, bool ScriptFile);

// ---- Acceptance --------------------------------------------------------------------------------
// Takes NewRec (its URL the absolute link); see html_walk.cpp for the steps. The result is the
// accepted record (owned by the parser's list, the queue, the collector or the context) or null.
TGetRec* AddFoundLink(ParseState& State, TGetRecPtr NewRec, bool ScriptContext, bool ScriptFile,
                      bool& Consulted, bool FreeUnqueued, bool NoQueue, bool NoDirExplore,
                      bool LevelRuleOff);
// The stage form: a record made by an extractor.
void AddFoundLinkStage(ParseState& State, TGetRecPtr NewRec);

// ---- Rewriting ---------------------------------------------------------------------------------
// Whether the current LinkRewrite is written as a local name.
enum class TLinkRewrite {
    WhenLoaded,  // when its file was loaded or is saved
    Always,
    Never,
};
TLinkRewrite LinkTranslationMode(ParseState& State);
// The link from the page (PageLocalPath, or RefererLocalPath with UseRefererPath) to LocalName;
// both are names relative to the download folder, "/" or "\" separated.
std::string MakeRelativeLink(const ParseState& State, std::string_view LocalName);
// The pure form: from the file Base to LocalName.
std::string MakeRelativeLinkFrom(std::string_view Base, std::string_view LocalName);

// ---- The walk ----------------------------------------------------------------------------------
void HtmlTagWalk(ParseState& State);
// Form capture: called by every walk for form rows (form, form end, form fields) and for a
// textarea; set once when form capture is built in (null: form tags are stepped over).
using TFormTagHook = void (*)(ParseState& State);
void SetFormTagHook(TFormTagHook Hook);
// Head additions and removals before the walk.
void HtmlAdditions(ParseState& State);
// The "saved from" comment for Url (its "<", ">" and "--" percent-encoded).
std::string SavedFromComment(std::string_view Url);
// Converts the server-side image map of the current "<img" tag; see image_map.cpp.
void ServerMapToClientMap(int CellSize, ParseState& State);

struct TParseStages;
// The stages the parse step starts with: the walk, the additions and link acceptance.
TParseStages DefaultParseStages();
// Installs the walk, the additions and link acceptance into the parse step's stages (keeping
// every other stage already installed).
void InstallHtmlWalkStages();

}  // namespace tw
