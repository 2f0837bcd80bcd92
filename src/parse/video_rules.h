// Video-site rule files (".fmc"): the rule model, reading a rule from its lines, the rule set
// with its lookup lists (an immutable snapshot), and the lookup of the rule for a page.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

// Caps of hostile rule files.
inline constexpr std::size_t kMaxRuleFileSize = 1u << 20;
inline constexpr int kMaxRuleSteps = 16;
inline constexpr int kMaxRuleParams = 16;
inline constexpr int kMaxRuleEntries = 64;

struct TParamParsing {
    std::vector<std::string> Sources, Operations;  // fields separated by TAB
};

struct TStep {
    std::vector<TParamParsing> Params;
    std::vector<std::string> DomainNames, PlayerDomainNames;
    std::string TemplateRequestURL, TemplateDirectDownloadURL, TemplateVideoTitleExtract;
};

struct TVHRule {
    std::string Name, TestURL, FileName;
    std::vector<std::string> KeySubstrings;
    std::vector<TStep> Steps;
    // Reads a rule from "key=value" lines; nothing when it has no step.
    static std::optional<TVHRule> ReadFromStrings(std::string_view Text);
};

// Items of a comma text: separated by commas or blanks; a double-quoted item may hold blanks.
std::vector<std::string> CommaTextItems(std::string_view Text);

struct TVideoRuleSet {
    std::vector<TVHRule> Rules;
    std::vector<std::pair<std::string, int>> Domains, PlayerDomains;  // lower-cased, in rule order
    std::vector<std::pair<std::string, int>> Keys;                    // exact case, sorted
};
// Builds the lookup lists over Rules.
std::shared_ptr<const TVideoRuleSet> BuildVideoRuleSet(std::vector<TVHRule> Rules);
// Every "*.fmc" file of Folder (sorted by name); unreadable or step-less files are skipped.
std::vector<TVHRule> LoadVideoRulesFromFolder(const std::string& Folder);

// Fills the "{:name}" placeholders of Template from Values ("name=value" lines; the first line
// with a name wins; unknown names give empty text). "{:hex-bin=...}" turns its hexadecimal digit
// pairs into bytes. Inserted text is never searched again, so a value holding its own placeholder
// cannot make the filling endless. An opening "{:" without a "}" leaves the rest unchanged.
std::string FillUrlTemplate(std::string_view Template, const std::vector<std::string>* Values);

// The process's rule set: the first call loads Folder's rule files (once, also when several
// parser threads ask at the same time); later calls return the same snapshot.
std::shared_ptr<const TVideoRuleSet> VideoRulesOnce(const std::string& Folder);

// The host of a URL, lower-cased (drive and network paths have none here).
std::string VideoUrlHost(std::string_view Url);
// The first rule whose domain entry is the host itself or a "." + entry ending of it; -1: none.
int FindRuleIndexByHost(const TVideoRuleSet& Set, std::string_view Url);
int FindVideoRuleForPage(const TVideoRuleSet& Set, std::string_view PageUrl, std::string_view PlayerUrl);
// Whether PageUrl (else OtherUrl) contains a key substring (exact case).
bool FindVideoRule(const TVideoRuleSet& Set, std::string_view PageUrl, std::string_view OtherUrl);

}  // namespace tw
