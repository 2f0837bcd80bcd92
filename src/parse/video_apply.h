// Applying video-site rules to a downloaded page: one step of a rule computes named values from
// texts of the page, and from them the video's direct address, its title, or a further page to
// request first. A step that requests a page leaves a session behind; the requested page comes
// back with the session's id and the next step continues with the earlier values.
//
// The rule set and its sessions live in one engine object: the rule set is an immutable
// snapshot, the sessions a locked list. Page values and computed values are built per call, so
// parser threads may apply the same rule at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "parse/video_rules.h"

namespace tw {

// Caps of hostile pages and rules.
inline constexpr std::size_t kMaxVideoValue = 64u << 10;       // one computed value
inline constexpr std::size_t kMaxVideoValues = 256;            // values of one application
inline constexpr std::size_t kMaxVideoSessions = 4096;         // waiting sessions
inline constexpr std::size_t kMaxVideoPageBlocks = 64;         // <title>/<object> blocks looked at
inline constexpr std::int32_t kRuleScriptSteps = 200000;       // steps of one rule script
inline constexpr std::size_t kRuleScriptMemory = 16u << 20;    // memory of one rule script
inline constexpr std::chrono::seconds kVideoSessionLifetime{600};

// Session ids are decimal numbers from kFirstVideoSessionId on: the counter starts at
// kVideoSessionBase when an engine is made over a rule set, and each new session takes the
// counter incremented, plus 1. The base keeps them apart from the short site markers ("2", "3")
// a video record's mark may hold instead, so a page queued for a site's player never takes a
// waiting session, and a page fetched for a rule step is never taken for a site's player page.
inline constexpr std::uint64_t kVideoSessionBase = 1000;
inline constexpr std::uint64_t kFirstVideoSessionId = kVideoSessionBase + 2;
// Whether Mark (a video record's mark) is a rule session id: decimal digits only (at most 19)
// naming a number from kFirstVideoSessionId on. Site markers and other texts are not.
bool IsVideoSessionId(std::string_view Mark);

// Named values ("name=value" lines): an empty value is never stored, an existing name (any
// case) gets the new value, otherwise the line is appended (up to kMaxVideoValues lines).
void SetVideoValue(std::vector<std::string>& Values, std::string_view Name, std::string_view Value);
// The value of Name (any case); empty when missing.
std::string VideoValue(const std::vector<std::string>& Values, std::string_view Name);

// The page text between Start (searched case-insensitively; empty: the text's beginning) and End
// (case-insensitively after it; empty: the text's end). Nothing when Start is missing.
std::string TextBetween(std::string_view Text, std::string_view Start, std::string_view End);

// The page values of a step: the plug-in parameters of the page's first object block that has
// any, "{:EMBED.SRC}" and "{:PAGETITLE}".
std::vector<std::string> GetEmbedSrc(std::string_view PageText, std::string_view PlayerUrl);
std::string GetPageTitle(std::string_view PageText);

// Runs one operation ("urlparams", "string", "decode", "replaceall", "script") on Text.
// False when a rule script failed (the application of the rule ends).
bool RunParsingRules(std::string_view Text, std::string_view Operation, std::vector<std::string>& Values);

// Runs a rule script in the project's own interpreter with no host objects, under its step and
// memory caps: Code defines Main, which is called with Argument; the answer's lines holding "="
// set values. False when the script did not compile, failed or hit a cap.
bool RunRuleScript(std::string_view Code, std::string_view Argument, std::vector<std::string>& Values);

// What one application answers.
struct TVideoAnswer {
    std::string DirectUrls;    // lines ending CR LF
    std::string RequestUrls;   // lines ending CR LF, each in standard Base64
    std::string Titles;        // lines ending CR LF
    std::string SessionId;     // the last session id emitted
    std::vector<std::string> Results;  // the result blocks' lines ("RuleName=...", ...)
    bool Failed = false;       // a rule script failed
};

class TVideoRuleEngine {
public:
    using Clock = std::chrono::steady_clock;
    explicit TVideoRuleEngine(std::shared_ptr<const TVideoRuleSet> Rules);

    const std::shared_ptr<const TVideoRuleSet>& Rules() const { return rules_; }

    // One step of the rule for the page, or the next step of the session named by SessionId.
    // A SessionId that is not a session id (a site marker) is not looked up; one whose session
    // no longer waits starts the page's rule from its first step. Now is the time sessions are
    // measured against (sessions older than kVideoSessionLifetime are gone).
    TVideoAnswer Apply(std::string_view PageText, std::string_view PageUrl, std::string_view PlayerUrl,
                       std::string_view SessionId, std::string_view AltText, Clock::time_point Now = Clock::now());

    std::size_t WaitingSessions() const;

private:
    struct TSession {
        int Rule = -1;
        int NextStep = 0;
        std::string Direct, Title;
        Clock::time_point Created;
    };
    void ExpireLocked(Clock::time_point Now);
    std::string AddSession(TSession S, Clock::time_point Now);

    std::shared_ptr<const TVideoRuleSet> rules_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, TSession> sessions_;  // by id; ids grow, so the oldest come first
    std::uint64_t counter_ = kVideoSessionBase;
};

// The process's engine over the rule files of Folder (a system path), made once.
TVideoRuleEngine& VideoRuleEngineOnce(const std::string& Folder);

}  // namespace tw
