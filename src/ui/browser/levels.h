// The Levels page without widgets: the link structure of a project's downloaded pages, one page
// at a time. A page's links are not taken from a stored map: its saved file is parsed again by
// the engine's own parse step (a record without a project, so nothing of the project changes)
// and what the parse reports is collected, cleaned, kept to the chosen scope and sorted.
//
// ReadLevelsPage reads the disk and runs on a worker (StartLevelsRead); the rest is text work.
// The parse uses a URL-database session of its own, named uniquely and closed however the parse
// ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TDClass;

// Which links a page shows.
enum class TLevelsScope : std::uint8_t {
    All = 0,       // every link
    Site = 1,      // links that begin with the site root
    External = 2,  // links that do not
};

// The kind given to links that are no page (images, style sheets, scripts, media files): they
// are listed but never opened as a level of their own.
inline constexpr std::int32_t kLevelsNotAPage = 1000;
// The separator between a link's text and its URL in a row's caption.
inline constexpr std::string_view kLevelsCaptionSeparator = " -- ";

// The page a project's view starts from: PrevURL when set, else the first line of the URL text
// that begins (any case) with a scheme the engine downloads ("http://", "https://", "ftp://",
// "mms://", "mmst://", "rtsp://", "pnm://"); the last line when none does.
std::string LevelsStartUrl(std::string_view PrevUrl, std::string_view UrlText);
// The site root of a start URL: up to and including the first "/" from its ninth character on;
// the whole URL when there is none.
std::string LevelsSiteRoot(std::string_view StartUrl);
// A link text or a page title as the view shows it (UTF-8): text that is not well-formed UTF-8
// is taken as the ANSI code page; "&nbsp;", "&quot;" and "&amp;" become a blank, '"' and "&";
// blanks trimmed; a lone non-breaking space becomes empty.
std::string LevelsCleanText(std::string_view Text);
// The kind the view keeps for a parser's link kind: embedded parts, link tags and scripts, and
// text-only links that name a picture, style sheet, script or video file, are kLevelsNotAPage.
std::int32_t LevelsKind(std::int32_t ParserKind, std::string_view Url);
// The URL a row caption names: the text after the first separator, else the whole caption.
std::string LevelsUrlOfCaption(std::string_view Caption);

// One link of a page, as a row shows it.
struct TLevelsLink {
    std::string Caption;  // the cleaned link text + kLevelsCaptionSeparator + Url, or Url alone
    std::string Url;
    std::int32_t Kind = 0;  // LevelsKind of the parser's kind
    std::string LocalFile;  // the project's local name of Url (internal spelling)
    bool Exists = false;    // LocalFile lies on the disk
    bool Expandable() const { return Exists && Kind < kLevelsNotAPage; }
};

// What the parse of one page reports, kept as the view wants it.
class TLevelsCollector {
public:
    // DefaultDoc: the default document name taken off the end of a link.
    TLevelsCollector(TLevelsScope Scope, std::string SiteRoot, std::string DefaultDoc);
    // A link the parse found: the default document taken off its end, "http://https?" turned
    // into "https://", a URL met before on this page ignored, the scope applied; then kept with
    // its caption and kind.
    void LinkFound(std::string Url, std::string_view Text, std::int32_t Kind);
    // The page's title (cleaned as a link text).
    void PageTitle(std::string_view Title);
    const std::string& Title() const { return title_; }
    // The links, by kind, then by caption (byte order).
    std::vector<TLevelsLink> Sorted() const;

private:
    TLevelsScope scope_;
    std::string siteRoot_;
    std::string defaultDoc_;
    std::string title_;
    std::set<std::string> seen_;
    std::vector<TLevelsLink> links_;
};

// One page to read: a snapshot taken on the main thread.
struct TLevelsJob {
    // A private copy of the project's settings whose download folder is fixed (LevelsProjectCopy),
    // shared by the reads of one view.
    std::shared_ptr<TDClass> Project;
    std::string PageUrl;
    TLevelsScope Scope = TLevelsScope::All;
    std::string SiteRoot;
};

// What a read found.
struct TLevelsPage {
    std::string Url;
    std::string Title;      // the cleaned title; empty when the page has none
    std::string Mime;       // from the file's description record; empty when it has none
    std::string LocalFile;  // internal spelling
    bool Exists = false;
    std::vector<TLevelsLink> Links;
    std::string Error;  // why the file could not be parsed; empty when it was
};

// The copy a job reads with: the project's settings, start URLs and download folder, held apart
// from the project tree so that a worker may use it while the project changes or goes. Main
// thread.
std::shared_ptr<TDClass> LevelsProjectCopy(const TDClass& Project);
// Parses the page's saved file and lists its links with their local files. Reads the disk:
// never on the window's thread.
TLevelsPage ReadLevelsPage(const TLevelsJob& Job);
// Runs ReadLevelsPage on a worker thread and hands the page to Done on the main thread. The
// thread is counted until it ends, so the program's shut-down waits for it.
void StartLevelsRead(TLevelsJob Job, std::function<void(TLevelsPage)> Done);

}  // namespace tw
