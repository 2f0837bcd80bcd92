// Small helpers shared by the reply side of a download record (header and data callbacks, the
// done handling, redirects and storing): header fields, case-insensitive searches, the
// record's file-type group, and the hooks through which later parts of the program (the parse
// backlog, the full-text index, the content search, the external download manager, the link
// database, the parse step used when a file becomes a folder) take part. Each hook does nothing
// until it is set; hooks are set at start-up on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/client_failure.h"

namespace tw {

class TGetRec;
class TDClass;
class THTTPClient;
struct TFTRec;

// ---- Texts ----------------------------------------------------------------------------------

// True when Sub (any case) occurs in S without regard to ASCII case.
bool ContainsCI(std::string_view S, std::string_view Sub);
// The value of the first header line whose name is Name (compared without case; Name without
// the colon), trimmed of blanks; empty when there is none. Only the first kMaxHeaderScan bytes
// of Header are looked at.
std::string HeaderField(std::string_view Header, std::string_view Name);
inline constexpr std::size_t kMaxHeaderScan = 1 << 20;

// ---- Groups ---------------------------------------------------------------------------------

// The index (ftText ... ftOther) of the record's group; -1 when it has none.
int RecordGroup(const TGetRec& Rec);
// The files of the group are not kept (its Skip switch).
bool GroupSkipped(const TGetRec& Rec);
// The Text group's files are kept.
bool TextGroupKept(const TDClass& Project);
// The group rule of storing: no group, or its files are kept, or Forced, or a starting URL
// outside the Text group.
bool GroupRuleHolds(const TGetRec& Rec);
// The options' default document.
std::string DefaultDocument();
// The project's download folder with its trailing backslash (empty without a project).
std::string DownloadRootOf(const TDClass* Project);

// ---- What the record reads of its client's reply -----------------------------------------------

struct TReplyFacts {
    int Status = 0;
    std::string Header;              // as received
    std::int64_t ContentLength = 0;  // announced; 0 when none
    bool Complete = false;           // all announced bytes arrived
    bool Cut = false;                // the body broke off before the end its framing promised
    std::uint32_t Address = 0;       // server's IPv4 address, network order
    std::string RequestText;         // as sent
    bool HeaderReceived = true;      // false: the transfer ended before any reply
    ClientFailure Failure = ClientFailure::None;  // why the client ended it, when it failed
    bool BodyDecoded = false;        // the client undid the body's content coding itself
};
// Which of the reply's texts ReplyFactsOf copies (Header, RequestText); every other fact
// always comes. A caller that reads neither does not pay for their copies.
enum class TReplyTexts { None, Header, All };
TReplyFacts ReplyFactsOf(const THTTPClient& Client, TReplyTexts Texts = TReplyTexts::All);
// Test seam: replaces where the facts come from (null: the client itself).
void SetReplyFactsSource(std::function<TReplyFacts(const THTTPClient&)> Source);

// ---- Hooks of later parts -------------------------------------------------------------------

struct TReplyHooks {
    // Takes a record into the parse backlog (its ParseSource, ParseTarget, Writable and
    // DeleteTemp set); the parser then owns it and lowers the parse-pending count when done.
    std::function<void(TGetRec& Rec)> ParseBacklog;
    // Queues a stored file for the full-text index.
    std::function<void(TGetRec& Rec)> IndexFile;
    // The content search: -1 none of the words, 0 or 1 the strength of the match. Body is null
    // when the file is to be read from FileName.
    std::function<int(const std::string& FileName, const char* Body, std::size_t Length, bool Flag,
                      const std::string& Keywords)>
        FindWords;
    // Expands the project's macros in a text (content-search keywords).
    std::function<std::string(TDClass& Project, const std::string& Text)> ExpandMacros;
    // Hands a big file to the external download manager.
    std::function<void(TGetRec& Rec, const std::string& Url)> HandOff;
    // Link database: a finished transfer and its link.
    std::function<void(TGetRec& Rec)> LinkDbAdd;
    // The parse step run when a stored file becomes the default document of a folder: Source
    // is the renamed file, Target the new name. Without it the file is moved unchanged.
    std::function<void(TGetRec& Rec, const std::string& Source, const std::string& Target)>
        ProcessDownloadedFile;
};
void SetReplyHooks(TReplyHooks Hooks);
const TReplyHooks& ReplyHooks();

// Configured site data of the reply side (empty: the rule is off).
struct TReplySiteRules {
    // Replay prefixes of a web archive (its "http" and "https" forms).
    std::string ArchivePrefixHttp, ArchivePrefixHttps;
    // A news site whose 404 pages with a refresh are kept as pages (a host name).
    std::string NewsHost;
    // A site whose login page a redirect may lead to (prefix of the location).
    std::string LoginPagePrefix;
    // A sign-in page (lower case), the site's login handler that replaces it.
    std::string SignInPage, LoginHandler;
    // A video site's name (host part) whose player links become download links.
    std::string VideoSite;
};
void SetReplySiteRules(TReplySiteRules Rules);
const TReplySiteRules& ReplySiteRules();

}  // namespace tw
