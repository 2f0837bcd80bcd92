// Helpers of the reply side.
#include "engine/reply_common.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/get_rec.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "net/http_client.h"
#include "store/project.h"

namespace tw {

namespace {

// Replacements are made one at a time under the mutex; readers load the current table's
// address without it (tables are never freed, see Retired).
std::mutex gHooksMutex;
std::shared_ptr<const TReplyHooks> gHooks = std::make_shared<TReplyHooks>();
std::shared_ptr<const TReplySiteRules> gRules = std::make_shared<TReplySiteRules>();
std::atomic<const TReplyHooks*> gHooksNow{gHooks.get()};
std::atomic<const TReplySiteRules*> gRulesNow{gRules.get()};

// Texts up to this length are searched byte by byte (see ContainsCI).
constexpr std::size_t kShortSearchText = 32;

}  // namespace

bool ContainsCI(std::string_view S, std::string_view Sub) {
    if (Sub.empty()) return true;
    if (S.size() < Sub.size()) return false;
    const char Lower = LowerAsciiChar(Sub[0]);
    // A short text (a content type, a file name) is cheaper to walk byte by byte than to hand
    // to memchr twice.
    if (S.size() <= kShortSearchText) {
        for (std::size_t At = 0; At + Sub.size() <= S.size(); ++At) {
            if (LowerAsciiChar(S[At]) != Lower) continue;
            std::size_t i = 1;
            while (i < Sub.size() && LowerAsciiChar(S[At + i]) == LowerAsciiChar(Sub[i])) ++i;
            if (i == Sub.size()) return true;
        }
        return false;
    }
    // Bodies are searched whole (a page's end tag is near its end), so the places where the
    // first character stands are found with memchr, once for each of its two cases; each
    // case's next place is kept until the search passes it, so no byte is scanned twice.
    const char Upper = (Lower >= 'a' && Lower <= 'z') ? char(Lower - 'a' + 'A') : Lower;
    const std::string_view Rest = Sub.substr(1);
    const char* P = S.data();
    const char* const Last = S.data() + (S.size() - Sub.size());  // the last place a match fits
    struct NextPlace {
        char Ch;
        const char* At = nullptr;
        bool None = false;
    };
    NextPlace Places[2] = {{Lower}, {Upper}};
    const int Cases = Upper == Lower ? 1 : 2;
    auto Next = [&](NextPlace& N) -> const char* {
        if (N.None) return nullptr;
        if (N.At == nullptr || N.At < P) {
            N.At = static_cast<const char*>(std::memchr(P, N.Ch, std::size_t(Last - P) + 1));
            if (N.At == nullptr) N.None = true;
        }
        return N.At;
    };
    while (P <= Last) {
        const char* At = Next(Places[0]);
        if (Cases == 2) {
            const char* Other = Next(Places[1]);
            if (Other != nullptr && (At == nullptr || Other < At)) At = Other;
        }
        if (At == nullptr) return false;
        std::size_t i = 0;
        while (i < Rest.size() && LowerAsciiChar(At[1 + i]) == LowerAsciiChar(Rest[i])) ++i;
        if (i == Rest.size()) return true;
        P = At + 1;
    }
    return false;
}

namespace {

// A and B (of one length) spell the same name in any ASCII letter case.
bool SameNameIgnoringCase(std::string_view A, std::string_view B) {
    for (std::size_t I = 0; I < A.size(); ++I)
        if (LowerAsciiChar(A[I]) != LowerAsciiChar(B[I])) return false;
    return true;
}

}  // namespace

std::string HeaderField(std::string_view Header, std::string_view Name) {
    if (Header.size() > kMaxHeaderScan) Header = Header.substr(0, kMaxHeaderScan);
    // A line never holds a line feed: no line has a name with one.
    if (Name.find('\n') != std::string_view::npos) return {};
    // Each line is tested where it begins (its first byte, the colon after the name, then the
    // name) before its end is looked for: the name holds no line feed, so a line that passes
    // is long enough and the colon stands before its end. The value ends at the line feed;
    // a CR before it is trimmed with the blanks. (The first byte of a line that has an empty
    // name is its colon.)
    const std::size_t N = Name.size();
    const char First = N > 0 ? LowerAsciiChar(Name[0]) : ':';
    const char* P = Header.data();
    const char* const End = P + Header.size();
    while (P < End) {
        const std::size_t Left = std::size_t(End - P);
        const auto* Eol = static_cast<const char*>(std::memchr(P, '\n', Left));
        if (Left > N && P[N] == ':' && LowerAsciiChar(P[0]) == First &&
            SameNameIgnoringCase(std::string_view(P, N), Name)) {
            const char* const ValueEnd = Eol ? Eol : End;
            return std::string(
                TrimBlanks(std::string_view(P + N + 1, std::size_t(ValueEnd - P - N - 1))));
        }
        if (!Eol) break;
        P = Eol + 1;
    }
    return {};
}

int RecordGroup(const TGetRec& Rec) {
    if (!Rec.Project || !Rec.ContentGroup) return -1;
    const TFTRec* First = &Rec.Project->FT[0];
    const std::ptrdiff_t I = Rec.ContentGroup - First;
    return (I >= 0 && I < kFTGroupCount) ? int(I) : -1;
}

bool GroupSkipped(const TGetRec& Rec) {
    const int G = RecordGroup(Rec);
    return G >= 0 && Rec.Project->FT[std::size_t(G)].Skip;
}

bool TextGroupKept(const TDClass& Project) { return !Project.FT[ftText].Skip; }

bool GroupRuleHolds(const TGetRec& Rec) {
    const int G = RecordGroup(Rec);
    return G < 0 || !GroupSkipped(Rec) || Rec.Forced || (Rec.StartingURL && G != ftText);
}

std::string DefaultDocument() {
    const auto Opt = CurrentOptions();
    return Opt && !Opt->DefaultDoc.empty() ? Opt->DefaultDoc : std::string("default.htm");
}

std::string DownloadRootOf(const TDClass* Project) {
    if (!Project) return {};
    std::string Dd =
        Project->DownloadDir.empty() ? Project->GetDownloadDir() : Project->DownloadDir;
    if (!Dd.empty() && Dd.back() != '\\') Dd += '\\';
    return Dd;
}

namespace {
std::function<TReplyFacts(const THTTPClient&)> gFactsSource;
}

TReplyFacts ReplyFactsOf(const THTTPClient& C, TReplyTexts Texts) {
    if (gFactsSource) return gFactsSource(C);
    TReplyFacts F;
    F.Status = C.Status();
    if (Texts != TReplyTexts::None) F.Header = C.HeaderText();
    F.ContentLength = C.GetContentLength();
    F.Complete = C.IsComplete();
    F.Cut = C.IsCut();
    F.Address = C.ConnectedAddress();
    if (Texts == TReplyTexts::All) F.RequestText = C.RequestText();
    F.HeaderReceived = C.HeaderReceived();
    F.Failure = C.FailureReason();
    F.BodyDecoded = C.BodyDecoded();
    return F;
}

void SetReplyFactsSource(std::function<TReplyFacts(const THTTPClient&)> Source) {
    gFactsSource = std::move(Source);
}

// Replaced hook tables are kept: a caller may still hold a reference to one (a hook that sets
// the hooks again while it runs). They are set a few times in the life of the process.
namespace {
std::vector<std::shared_ptr<const void>>& Retired() {
    static std::vector<std::shared_ptr<const void>> R;
    return R;
}
}  // namespace

void SetReplyHooks(TReplyHooks Hooks) {
    std::lock_guard<std::mutex> Lock(gHooksMutex);
    Retired().push_back(gHooks);
    gHooks = std::make_shared<TReplyHooks>(std::move(Hooks));
    gHooksNow.store(gHooks.get(), std::memory_order_release);
}

const TReplyHooks& ReplyHooks() {
    // Hooks are set at start-up on the main thread, before any reply arrives; callers read
    // them on the main thread (and the file-save thread only through copies).
    return *gHooksNow.load(std::memory_order_acquire);
}

void SetReplySiteRules(TReplySiteRules Rules) {
    std::lock_guard<std::mutex> Lock(gHooksMutex);
    Retired().push_back(gRules);
    gRules = std::make_shared<TReplySiteRules>(std::move(Rules));
    gRulesNow.store(gRules.get(), std::memory_order_release);
}

const TReplySiteRules& ReplySiteRules() {
    return *gRulesNow.load(std::memory_order_acquire);
}

}  // namespace tw
