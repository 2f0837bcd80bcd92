// The local path scheme, link form: the relative path by which rewritten pages, exported
// contents pages and site copies link to a saved file.
//
// UrlToLocalFileName gives the same relative path as the file-name form (store/local_path.h),
// spelt for a link: the escapes a browser decodes on its way to the disk are kept (%20 for a
// blank), the separators are "/", a folder URL gets the default document, an "mms@" name ending
// in ".htm" ends in ".asf", and a fragment of the URL follows the name. A drive path
// ("file://C:/x") is linked as the drive path itself ("C:/x"; callers that copy files give it
// the "Local Files" form); a network path is linked under "Local Files" as it is saved. A browser
// that follows the link from a page saved in the same download folder arrives at the file that the
// file-name form wrote: the link takes the spelling the file has on disk where the two differ only
// in letter case (the download folder of the record's project is looked at).
//
// When the mapping has to alter the URL in a way that undoing escapes cannot reverse
// (substitutions, removed user information, device names, shortened names and components,
// dropped trailing dots and blanks, escaped control bytes), the pair (name, URL) is recorded in
// the URL database so that the way back (store/local_to_url.h) finds the URL again.
//
// Called from the main thread and from parser threads at once; settings are only read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tw {

class TDClass;
class TDBURLs2;
class TStringList;

// What the link form reads of the download record it maps for.
struct TLocalNameRecord {
    // The record's project, or none.
    TDClass* Project = nullptr;
    // International file names for this record (set by the parse step).
    bool UnicodeNames = false;
    // Called with the record, the computed name (which it may change), the mapping mode and
    // the caller's flag byte; none by default.
    std::function<void(TLocalNameRecord& Rec, std::string& Name, std::int32_t Mode,
                       std::uint8_t Flag)>
        OnLocalName;
};

// The link form of Url for Rec (null: no record, hence no project).
//  - ShortenWithoutProject: shorten long names also for a record without a project.
//  - KeepQueryEscapes: "%3f" and "%3d" stay escapes (unless the URL names a ".js"). A "\" in
//    the query is escaped all the same: browsers read it as "/".
//  - SecondSubstitutionPass: after the rules of kind "X", apply the rules without a kind too.
//  - Db: the URL-database handle through which altered names are recorded (null: the caller
//    keeps the pair itself and Changed tells it so).
//  - Substitutions: the project's URL substitution rules, or null.
//  - HookFlag, SuppressHook: handed to / skip the record's OnLocalName.
//  - Mode: 3 gives a folder URL no default document; handed to the hook.
//  - Changed is set (never cleared) when the name differs from the plain mapping of the URL and
//    was not stored in the URL database.
// An empty URL gives the empty text.
std::string UrlToLocalFileName(TLocalNameRecord* Rec, std::string_view Url,
                               bool ShortenWithoutProject, bool KeepQueryEscapes,
                               bool SecondSubstitutionPass, TDBURLs2* Db,
                               const TStringList* Substitutions, std::uint8_t HookFlag,
                               bool SuppressHook, std::int32_t Mode, bool& Changed);

// The first value of each shop session parameter that the link form cut from a URL of the
// project ("BV_SessionID=..." and "BV_EngineID=..."); empty until one was cut. The request step
// puts them back into later requests.
std::string RememberedShopSessionId(const TDClass& Project);
std::string RememberedShopEngineId(const TDClass& Project);
// Forgets both values of the project (at the end of its run).
void ForgetShopSessionIds(const TDClass& Project);

}  // namespace tw
