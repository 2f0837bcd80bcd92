// URL substitution rules: an ordered list of rules per project that rewrite URLs before they
// are requested, the names under which downloaded files are stored, or the text of pages.
//
// A rule line has up to four fields separated by TAB characters: URL mask, search text,
// replacement, kind. Missing fields are empty; the last field present runs to the end of the
// line (so a line without any tab is a mask alone, and empties every URL it matches).
//   - URL mask: a wildcard mask (foundation/masks.h), matched against the lower-cased URL.
//   - Search text: plain text (every occurrence, any case); text ending in "$" (at the end of
//     the URL; ".$" appends to an extensionless URL); "$" alone (append); star forms: a
//     trailing "*" (the rest of the URL), an inner "*" (first match only), and capture runs of
//     2 to 5 stars whose captured text replaces the same run in the replacement.
//   - Replacement: the new text; "*" in it stands for what the single star matched.
//   - Kind: empty URL rule, "X" file-name rule, "T" page-text rule, "D" disabled (exact case).
// Without the apply-all flag the first rule whose mask matches ends the pass, whatever its kind.
// A fragment ("#...") is never seen or changed by a rule; "&amp;" in a URL is matched as "&"
// and written back as "&amp;".
//
// Everything here is re-entrant and never throws; the configured prefixes are published as
// immutable snapshots.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tw {

class TDClass;
class TStringList;

// Rule kinds as the rule editor shows them.
enum class TSubstKind : int {
    Urls = 0,       // empty kind
    FileNames = 1,  // any non-empty kind other than "T" and "D"
    Disabled = 2,   // "D"
    HtmlText = 3,   // "T"
};

struct TSubstitutionRule {
    TSubstKind Kind = TSubstKind::Urls;
    std::string Mask;
    std::string Search;
    std::string Replacement;
};

// Splits a rule line at its first three tabs; no field is trimmed.
TSubstitutionRule ParseSubstitutionRule(std::string_view Line);

// Rewrites Url in place by the rules of Rules (one rule a line). FileNamePass: the rules of
// kind "X", else those of empty kind. ApplyAll: every matching rule is applied, else the first
// rule whose mask matches ends the pass.
void ApplySubstitutions(std::string& Url, const TStringList& Rules, bool FileNamePass,
                        bool ApplyAll);
// One rule line applied to Url as ApplySubstitutions would (for the rule editor's test).
// Answers whether the line's mask matched.
bool ApplySubstitutionLine(std::string& Url, std::string_view Line, bool FileNamePass);

// True when no "." stands after the last "/" or "\" of Url; a URL without any separator is
// extensionless only when it holds no "." at all.
bool IsExtensionless(std::string_view Url);

// A new list of the project's rules for one page: "{:refserver}", "{:refdir}" and
// "{:reffilename}" (any case) become the host, folder and file name of ReferrerUrl (empty
// without one), then the project's macros are expanded. Empty for a project without rules.
std::unique_ptr<TStringList> GetProjectSubstitutions(TDClass& Project, std::string_view ReferrerUrl);

// Replaces a web-archive snapshot URL by the URL it captured; other URLs stay unchanged. The
// archive host comes from the shipped host tables (or SetArchiveHostForUnwrap).
void UnwrapArchiveUrl(std::string& Url);

// The URL prefix of the web-translation service whose rules "^http://" + TAB + "http://" +
// TAB + prefix would wrap its own URLs again (lower case; empty: no such guard, the default).
void SetTranslationServicePrefix(std::string Prefix);
// Overrides the archive host of UnwrapArchiveUrl (lower case; empty: the host tables' one).
void SetArchiveHostForUnwrap(std::string Host);

// Installs ApplySubstitutions and UnwrapArchiveUrl as the operations the local path scheme and
// the URL filter call (store/local_path_hooks.h). Called at engine start-up; harmless twice.
void InstallSubstitutionHook();

}  // namespace tw
