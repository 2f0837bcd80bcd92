// Applying video-site rules; see video_apply.h.
#include "parse/video_apply.h"

#include <algorithm>
#include <cstdio>

#include "foundation/debug_log.h"
#include "foundation/encodings.h"
#include "foundation/strsearch.h"
#include "js/interpreter.h"
#include "js/value.h"

namespace tw {
namespace {

// Turns a web page and its addresses into download addresses, titles or a follow-up request by
// running one step of a matching video rule. Values gathered from the page, and values computed by
// the rule's operations or scripts, travel as "name=value" strings whose names compare without
// ASCII case. A step that needs another page stores its progress as a session under a numeric id,
// and a later call with that id resumes at the next step. The sessions and their counter are the
// engine's shared state, used under its lock; parsing and scripts run outside it.
char Low(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

bool EqualCI(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (Low(A[I]) != Low(B[I])) return false;
    return true;
}

// Position of Needle in Hay (any case) from From; npos when missing.
std::size_t FindCI(std::string_view Hay, std::string_view Needle, std::size_t From = 0) {
    // An empty needle matches right at From, so a text search with an empty start marker begins at
    // the start of the text.
    if (Needle.empty()) return From <= Hay.size() ? From : std::string_view::npos;
    if (Hay.size() < Needle.size()) return std::string_view::npos;
    const char First = Low(Needle[0]);
    // Written as a sum because Hay.size() - From would wrap around for a From past the end; here
    // such a From simply finds nothing.
    for (std::size_t I = From; I + Needle.size() <= Hay.size(); ++I) {
        if (Low(Hay[I]) != First) continue;
        std::size_t K = 1;
        while (K < Needle.size() && Low(Hay[I + K]) == Low(Needle[K])) ++K;
        if (K == Needle.size()) return I;
    }
    return std::string_view::npos;
}

// The TAB-separated fields of a source or operation.
std::vector<std::string_view> Fields(std::string_view S) {
    // The result has at least one entry, and empty fields keep their place: "a<TAB><TAB>b" gives
    // "a", "" and "b". The views point into S, which must outlive them.
    std::vector<std::string_view> F;
    std::size_t P = 0;
    for (;;) {
        const std::size_t T = S.find('\t', P);
        F.push_back(S.substr(P, T == std::string_view::npos ? std::string_view::npos : T - P));
        if (T == std::string_view::npos) break;
        P = T + 1;
    }
    return F;
}

// A missing field reads as an empty one, so rules may leave out trailing fields and callers need
// no count check.
std::string_view FieldAt(const std::vector<std::string_view>& F, std::size_t I) {
    return I < F.size() ? F[I] : std::string_view();
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// "%" and two hex digits give that byte, "+" a blank; an invalid pair and a "%" with fewer
// than two characters after it are dropped.
std::string UrlDecodeRule(std::string_view S) {
    std::string Out;
    Out.reserve(S.size());
    for (std::size_t I = 0; I < S.size(); ++I) {
        const char C = S[I];
        if (C == '+') {
            Out.push_back(' ');
        } else if (C == '%') {
            if (S.size() - I - 1 < 2) break;  // fewer than two characters follow: dropped
            // For "%41" the digits are 4 and 1, giving 4 * 16 + 1 = 65, the letter A. An invalid
            // pair such as "%4G" adds nothing.
            const int H = HexDigit(S[I + 1]), L = HexDigit(S[I + 2]);
            if (H >= 0 && L >= 0) Out.push_back(static_cast<char>(H * 16 + L));
            // Both characters after the "%" are skipped even when they were no hex digits, so they
            // don't show up as plain text.
            I += 2;
        } else {
            Out.push_back(C);
        }
    }
    return Out;
}

// The value of attribute Name (any case) in Tag: quoted or not, it ends at a blank or ">",
// a quoted one also at its quote.
std::string AttrValue(std::string_view Tag, std::string_view Name) {
    // Name must not be empty: the search moves on by its length after a rejected match and would
    // otherwise stay in place.
    std::size_t P = 0;
    for (;;) {
        P = FindCI(Tag, Name, P);
        if (P == std::string_view::npos) return {};
        // The character before the match must be a separator, so that looking for "name" does not
        // stop at the end of "classname=".
        const bool Bounded = P == 0 || Tag[P - 1] == ' ' || Tag[P - 1] == '\t' || Tag[P - 1] == '\n' ||
                             Tag[P - 1] == '\r' || Tag[P - 1] == '<';
        std::size_t Q = P + Name.size();
        if (Bounded && Q < Tag.size() && Tag[Q] == '=') {
            ++Q;
            char Quote = 0;
            if (Q < Tag.size() && (Tag[Q] == '"' || Tag[Q] == '\'')) Quote = Tag[Q++];
            // A blank ends even a quoted value, so value="a b" yields just "a".
            std::size_t E = Q;
            while (E < Tag.size() && Tag[E] != ' ' && Tag[E] != '>' && (Quote == 0 || Tag[E] != Quote)) ++E;
            return std::string(Tag.substr(Q, E - Q));
        }
        P += Name.size();
    }
}

// The tags starting Open (any case) inside Block, each up to its ">".
std::vector<std::string_view> TagsIn(std::string_view Block, std::string_view Open) {
    std::vector<std::string_view> Out;
    std::size_t P = 0;
    while ((P = FindCI(Block, Open, P)) != std::string_view::npos) {
        // A last tag without ">" is still returned, running to the end of the block. The views
        // point into the page text.
        const std::size_t E = Block.find('>', P);
        Out.push_back(Block.substr(P, E == std::string_view::npos ? std::string_view::npos : E + 1 - P));
        if (E == std::string_view::npos) break;
        P = E + 1;
    }
    return Out;
}

// The JavaScript string literal of S (every byte that is not a plain printable one escaped).
std::string JsLiteral(std::string_view S) {
    // Quotes, backslashes and line breaks are escaped, so the text cannot end the literal early.
    // Each byte becomes one script character: the UTF-8 bytes C3 A9 arrive as two characters,
    // "\xc3\xa9". The loop reads unsigned bytes because a negative char would print as eight hex
    // digits.
    std::string Out = "\"";
    for (unsigned char C : S) {
        if (C >= 0x20 && C < 0x7f && C != '"' && C != '\\') {
            Out.push_back(static_cast<char>(C));
        } else {
            char Buf[8];
            std::snprintf(Buf, sizeof Buf, "\\x%02x", C);
            Out += Buf;
        }
    }
    Out += '"';
    return Out;
}

// The names the interpreter's stub of the browser world defines on the global object; a rule
// script gets none of them.
constexpr const char* kHostNames[] = {
    "window", "self", "location", "document", "parent", "event", "history", "navigator", "screen",
    "clientInformation", "alert", "attachEvent", "blur", "clearInterval", "clearTimeout", "close",
    "confirm", "detachEvent", "execScript", "focus", "moveBy", "moveTo", "navigate", "open", "print",
    "prompt", "resizeBy", "resizeTo", "scroll", "scrollBy", "scrollTo", "setInterval", "setTimeout",
    "show", "showHelp", "showModalDialog", "showModelessDialog", "Image"};

// Global variable that receives the result of Main; RunRuleScript declares it in the appended code
// and reads it back after the run.
constexpr const char* kAnswerName = "__rule_answer__";

}  // namespace

// Adds a value or replaces the one with the same name in place, so a name keeps its position. An
// empty value is ignored and does not erase an older one. With a full list new names are dropped,
// while existing ones can still be updated.
void SetVideoValue(std::vector<std::string>& Values, std::string_view Name, std::string_view Value) {
    if (Value.empty() || Name.empty()) return;
    Value = Value.substr(0, kMaxVideoValue);
    for (std::string& L : Values) {
        // The search starts at 1 because the name has at least one character.
        const std::size_t Eq = L.find('=', 1);
        if (Eq != std::string::npos && EqualCI(std::string_view(L).substr(0, Eq), Name)) {
            L = std::string(Name) + "=" + std::string(Value);
            return;
        }
    }
    if (Values.size() < kMaxVideoValues) Values.push_back(std::string(Name) + "=" + std::string(Value));
}

// The first match wins, so the order of the list decides between duplicate names.
std::string VideoValue(const std::vector<std::string>& Values, std::string_view Name) {
    for (const std::string& L : Values)
        if (L.size() > Name.size() && L[Name.size()] == '=' && EqualCI(std::string_view(L).substr(0, Name.size()), Name))
            return L.substr(Name.size() + 1);
    return {};
}

// In "a=1&b=2" with Start "a=" and End "&", the text runs from 2 up to 3 and gives "1". Without
// Start the result is empty; without End, or with an empty one, everything after Start is taken.
std::string TextBetween(std::string_view Text, std::string_view Start, std::string_view End) {
    const std::size_t S = FindCI(Text, Start);
    if (S == std::string_view::npos) return {};
    const std::size_t From = S + Start.size();
    std::size_t E = End.empty() ? std::string_view::npos : FindCI(Text, End, From);
    if (E == std::string_view::npos) E = Text.size();
    return std::string(Text.substr(From, E - From));
}

std::vector<std::string> GetEmbedSrc(std::string_view Page, std::string_view PlayerUrl) {
    // The <title> and <object> blocks, in page order.
    struct TBlock {
        std::string_view Text;
        bool Object;
    };
    std::vector<TBlock> Blocks;
    std::size_t P = 0;
    // Title blocks count towards the limit too. They are collected so that an object tag written
    // inside a title is skipped with it and not taken for a real object.
    while (Blocks.size() < kMaxVideoPageBlocks) {
        std::size_t Best = std::string_view::npos;
        bool Object = false;
        for (std::string_view Open : {"<title ", "<title>", "<object ", "<object>"}) {
            const std::size_t At = FindCI(Page, Open, P);
            // npos is the largest value, so an opening that isn't found never wins and the
            // earliest one in the page does.
            if (At < Best) {
                Best = At;
                // The second character tells the two kinds apart: "<object" has an "o" there,
                // "<title" a "t".
                Object = Open[1] == 'o';
            }
        }
        if (Best == std::string_view::npos) break;
        const std::size_t Close = FindCI(Page, Object ? "</object" : "</title", Best);
        // A block that is never closed ends the scan, and whatever follows it is not looked at.
        if (Close == std::string_view::npos) break;
        const std::size_t Gt = Page.find('>', Close);
        const std::size_t End = Gt == std::string_view::npos ? Page.size() : Gt + 1;
        Blocks.push_back({Page.substr(Best, End - Best), Object});
        P = End;
    }
    std::vector<std::string> Values;
    // Set by the first object that has param tags, even if none of them has both a name and a
    // value; the search through objects without params is then skipped.
    bool WithParams = false;
    for (const TBlock& B : Blocks) {
        if (!B.Object) continue;
        const auto Params = TagsIn(B.Text, "<param");
        if (Params.empty()) continue;
        WithParams = true;
        for (std::string_view T : Params) {
            const std::string Name = AttrValue(T, "name"), Value = AttrValue(T, "value");
            // Appended directly rather than through SetVideoValue, so repeated names stay in the
            // list and VideoValue returns the first.
            if (!Name.empty() && !Value.empty() && Values.size() < kMaxVideoValues)
                Values.push_back(Name + "=" + Value.substr(0, kMaxVideoValue));
        }
        const auto Embeds = TagsIn(B.Text, "<embed");
        if (!Embeds.empty()) SetVideoValue(Values, "{:EMBED.SRC}", AttrValue(Embeds.front(), "src"));
        break;
    }
    if (!WithParams) {
        // Without any params the last object of the page is used, and only that one: the loop
        // stops there even when it holds no embed tag.
        for (auto It = Blocks.rbegin(); It != Blocks.rend(); ++It) {
            if (!It->Object) continue;
            const auto Embeds = TagsIn(It->Text, "<embed");
            if (!Embeds.empty()) SetVideoValue(Values, "{:EMBED.SRC}", AttrValue(Embeds.front(), "src"));
            break;
        }
    }
    // The player address is the last resort, used just when the page gave no value at all.
    if (Values.empty() && !PlayerUrl.empty()) SetVideoValue(Values, "{:EMBED.SRC}", PlayerUrl);
    return Values;
}

// Searches the page itself instead of the blocks of GetEmbedSrc, so a title that is never closed
// still counts and runs to the end of the page.
std::string GetPageTitle(std::string_view Page) {
    const std::size_t S = FindCI(Page, "<title");
    if (S == std::string_view::npos) return {};
    const std::size_t Gt = Page.find('>', S);
    if (Gt == std::string_view::npos) return {};
    std::size_t E = FindCI(Page, "</title", Gt + 1);
    if (E == std::string_view::npos) E = Page.size();
    std::string T;
    // Tabs and CR LF pairs vanish without a blank in their place, while a lone CR or LF stays:
    // "A<TAB>B<CR><LF>C" becomes "ABC". The length limit applies to the cleaned text.
    for (std::size_t I = Gt + 1; I < E && T.size() < kMaxVideoValue; ++I) {
        if (Page[I] == '\t') continue;
        if (Page[I] == '\r' && I + 1 < E && Page[I + 1] == '\n') {
            ++I;
            continue;
        }
        T.push_back(Page[I]);
    }
    return T;
}

// Each call gets its own interpreter, so scripts share nothing but Values. False means the script
// did not finish acceptably or gave no readable answer, and Apply then gives up the whole step.
bool RunRuleScript(std::string_view Code, std::string_view Argument, std::vector<std::string>& Values) {
    js::TInterpret I;
    I.StepLimit = kRuleScriptSteps;
    // The limit is counted from what the interpreter already uses after its construction, so the
    // script gets the full allowance.
    I.Wall->Budget.Limit = I.Wall->Budget.Used + kRuleScriptMemory;
    I.Wall->Budget.ChurnLimit = 4 * kRuleScriptMemory;
    // Has to happen before the run, since the code could use these names as soon as it starts.
    for (const char* Name : kHostNames) I.Global->Delete(Name);
    std::string Source(Code);
    // The line break ends a "//" comment on the script's last line, and the semicolon ends a last
    // statement that lacks one; otherwise the appended call could be swallowed or misread.
    Source += "\n;var ";
    Source += kAnswerName;
    Source += " = Main(";
    Source += JsLiteral(Argument);
    Source += ");\n";
    const int R = I.Run(Source);
    if (R != 0 && R != 1) return false;
    js::TVart Answer;
    try {
        Answer = I.Global->Get(kAnswerName);
        if (Answer.IsUndefined() || Answer.Kind == js::TVartKind::vkNull) return false;
        // The conversion can throw, which is why it stands inside the try.
        const std::string Text = js::ToString(Answer).str();
        std::size_t P = 0;
        while (P < Text.size()) {
            // CR and LF each end a line, so a CR LF pair yields an extra empty line, which has no
            // "=" and is skipped.
            std::size_t E = Text.find_first_of("\r\n", P);
            if (E == std::string::npos) E = Text.size();
            const std::string_view Line = std::string_view(Text).substr(P, E - P);
            const std::size_t Eq = Line.find('=');
            if (Eq != std::string_view::npos && Eq > 0) SetVideoValue(Values, Line.substr(0, Eq), Line.substr(Eq + 1));
            P = E + 1;
        }
    } catch (const std::exception& E) {
        // A script error while reading the answer (or out of memory): no values.
        WriteDebugLog(std::string("Video rule answer unreadable: ") + E.what(), true);
        return false;
    }
    return true;
}

// Runs one operation on Text and stores what it finds in Values. The first field picks the kind,
// and the second is usually the name to store under. An unknown kind does nothing and still
// returns true; only a script can report failure.
bool RunParsingRules(std::string_view Text, std::string_view Operation, std::vector<std::string>& Values) {
    const auto F = Fields(Operation);
    const std::string Kind = LowerAscii(FieldAt(F, 0));
    const std::string_view Name = FieldAt(F, 1);
    if (Kind == "urlparams") {
        std::string_view Q = Text;
        // Of a full address just the part after the first "?" is split, and without a "?" nothing
        // is. Any other text is taken as a parameter list already.
        if (FindCI(Q, "http://") == 0 || FindCI(Q, "https://") == 0) {
            const std::size_t Mark = Q.find('?');
            Q = Mark == std::string_view::npos ? std::string_view() : Q.substr(Mark + 1);
        }
        std::size_t P = 0;
        // The loop ends because the last part sets P to one past the size. Values are stored as
        // written, without decoding: "a=1&b=%20" gives "1" and "%20".
        while (P <= Q.size()) {
            std::size_t E = Q.find('&', P);
            if (E == std::string_view::npos) E = Q.size();
            const std::string_view Part = Q.substr(P, E - P);
            const std::size_t Eq = Part.find('=');
            if (Eq != std::string_view::npos) SetVideoValue(Values, Part.substr(0, Eq), Part.substr(Eq + 1));
            P = E + 1;
        }
    } else if (Kind == "string") {
        SetVideoValue(Values, Name, TextBetween(Text, FieldAt(F, 2), FieldAt(F, 3)));
    } else if (Kind == "decode") {
        if (EqualCI(FieldAt(F, 2), "urlencoding")) SetVideoValue(Values, Name, UrlDecodeRule(Text));
    } else if (Kind == "replaceall") {
        const std::string_view Old = FieldAt(F, 2), New = FieldAt(F, 3);
        std::string Out;
        // An empty search text would match at the same place forever, so the text is passed on
        // unchanged.
        if (Old.empty()) {
            Out = std::string(Text);
        } else {
            std::size_t P = 0;
            for (;;) {
                const std::size_t At = Text.find(Old, P);
                if (At == std::string_view::npos) break;
                Out.append(Text.substr(P, At - P));
                Out.append(New);
                // SetVideoValue cuts the value to this length anyway, so further replacing could
                // not change the result.
                if (Out.size() > kMaxVideoValue) break;
                P = At + Old.size();
            }
            Out.append(Text.substr(std::min(P, Text.size())));
        }
        SetVideoValue(Values, Name, Out);
    } else if (Kind == "script") {
        // The argument template sees the values with SOURCEHTML holding the parameter's text.
        std::vector<std::string> WithSource = Values;
        // Set in a copy, so the source text never reaches the caller's values. It is cut to
        // kMaxVideoValue like any other value.
        SetVideoValue(WithSource, "SOURCEHTML", Text);
        // For a script the second field is the argument template, not a name; the script's answer
        // names its own values.
        const std::string Argument = FillUrlTemplate(Name, &WithSource);
        // Padding left off in the rule is restored up to a multiple of four: six characters get
        // two "=".
        std::string Code(FieldAt(F, 2));
        while (Code.size() % 4 != 0) Code.push_back('=');
        return RunRuleScript(Base64DecodeLoose(Code), Argument, Values);
    }
    return true;
}

bool IsVideoSessionId(std::string_view Mark) {
    // Nineteen digits always fit into 64 bits, while twenty might overflow. Apply relies on this
    // when it converts the id again.
    if (Mark.empty() || Mark.size() > 19) return false;
    std::uint64_t Id = 0;
    for (char C : Mark) {
        if (C < '0' || C > '9') return false;
        Id = Id * 10 + static_cast<std::uint64_t>(C - '0');
    }
    return Id >= kFirstVideoSessionId;
}

TVideoRuleEngine::TVideoRuleEngine(std::shared_ptr<const TVideoRuleSet> Rules) : rules_(std::move(Rules)) {}

// Counts what is stored, including sessions that are past their lifetime but not yet removed.
std::size_t TVideoRuleEngine::WaitingSessions() const {
    std::lock_guard<std::mutex> G(lock_);
    return sessions_.size();
}

// The caller must hold lock_. Only the front entry is examined, and the loop stops at the first
// one that may stay, so this relies on sessions_ keeping the oldest first.
void TVideoRuleEngine::ExpireLocked(Clock::time_point Now) {
    while (!sessions_.empty() &&
           (Now - sessions_.begin()->second.Created > kVideoSessionLifetime || sessions_.size() > kMaxVideoSessions))
        sessions_.erase(sessions_.begin());
}

std::string TVideoRuleEngine::AddSession(TSession S, Clock::time_point Now) {
    S.Created = Now;
    std::lock_guard<std::mutex> G(lock_);
    ExpireLocked(Now);
    // The id is one above the increased counter: from 5 the counter goes to 6 and the id is 7.
    const std::uint64_t Id = ++counter_ + 1;
    sessions_.emplace(Id, std::move(S));
    // ExpireLocked ran before the insertion and allows a full table, so the new entry can exceed
    // the limit by one.
    if (sessions_.size() > kMaxVideoSessions) sessions_.erase(sessions_.begin());
    return std::to_string(Id);
}

// Runs a single step per call. An answer without results means that no rule or step applied or
// that the step produced nothing; Failed is set only when an operation failed.
TVideoAnswer TVideoRuleEngine::Apply(std::string_view PageText, std::string_view PageUrl, std::string_view PlayerUrl,
                                     std::string_view SessionId, std::string_view AltText, Clock::time_point Now) {
    TVideoAnswer A;
    if (!rules_ || rules_->Rules.empty()) return A;
    if (PageUrl.empty()) PageUrl = PlayerUrl;
    if (PageText.empty()) PageText = AltText;

    int RuleIndex = -1, StepIndex = 0;
    std::string Direct, Title;
    if (IsVideoSessionId(SessionId)) {
        std::uint64_t Id = 0;
        for (char C : SessionId) Id = Id * 10 + static_cast<std::uint64_t>(C - '0');
        // Held just for this block. It must be released before AddSession, which locks the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> G(lock_);
        ExpireLocked(Now);
        auto It = sessions_.find(Id);
        if (It != sessions_.end()) {
            RuleIndex = It->second.Rule;
            StepIndex = It->second.NextStep;
            Direct = std::move(It->second.Direct);
            Title = std::move(It->second.Title);
            // A session can be used once: a repeated call with the same id finds nothing and
            // starts again from the page's rule.
            sessions_.erase(It);
        }
    }
    // Also reached with an unknown or expired id, which is treated like a first call.
    if (RuleIndex < 0) {
        RuleIndex = FindVideoRuleForPage(*rules_, PageUrl, PlayerUrl);
        StepIndex = 0;
        Direct.clear();
        Title.clear();
    }
    if (RuleIndex < 0 || RuleIndex >= static_cast<int>(rules_->Rules.size())) return A;
    const TVHRule& Rule = rules_->Rules[static_cast<std::size_t>(RuleIndex)];
    if (StepIndex < 0 || StepIndex >= static_cast<int>(Rule.Steps.size())) return A;
    const TStep& Step = Rule.Steps[static_cast<std::size_t>(StepIndex)];

    // Page values: built for this call only.
    std::vector<std::string> PageValues = GetEmbedSrc(PageText, PlayerUrl);
    SetVideoValue(PageValues, "{:PAGETITLE}", GetPageTitle(PageText));

    // The step: each parameter's first source with text, then its operations.
    std::vector<std::string> Values;
    // Parameters run in order, because "calculated_param" can read only values that earlier ones
    // have stored.
    for (const TParamParsing& P : Step.Params) {
        std::string Text;
        for (const std::string& Src : P.Sources) {
            const auto F = Fields(Src);
            const std::string Kind = LowerAscii(FieldAt(F, 0));
            if (Kind == "url") Text = std::string(PageUrl);
            else if (Kind == "embed_url" || Kind == "embedded_url") Text = VideoValue(PageValues, "{:EMBED.SRC}");
            else if (Kind == "param") Text = VideoValue(PageValues, FieldAt(F, 1));
            else if (Kind == "string") Text = TextBetween(PageText, FieldAt(F, 1), FieldAt(F, 2));
            else if (Kind == "calculated_param") Text = VideoValue(Values, FieldAt(F, 1));
            if (!Text.empty()) break;
        }
        // A parameter without text is skipped and the step goes on; it does not count as a
        // failure.
        if (Text.empty()) continue;
        // Every operation gets the same Text, not the result of the one before. Chaining needs
        // another parameter with a "calculated_param" source.
        for (const std::string& Op : P.Operations) {
            if (!RunParsingRules(Text, Op, Values)) {
                A.Failed = true;
                return A;
            }
        }
    }
    // Templates see the computed values first, then the page values.
    std::vector<std::string> All = Values;
    All.insert(All.end(), PageValues.begin(), PageValues.end());
    // Without a template the value carried over from the session stays; with one it is replaced,
    // even by an empty result.
    if (!Step.TemplateDirectDownloadURL.empty()) Direct = FillUrlTemplate(Step.TemplateDirectDownloadURL, &All);
    if (!Step.TemplateVideoTitleExtract.empty()) Title = FillUrlTemplate(Step.TemplateVideoTitleExtract, &All);

    std::vector<std::string> Lines;
    // A request is made only if a later step exists to handle its response.
    if (!Step.TemplateRequestURL.empty() && StepIndex + 1 < static_cast<int>(Rule.Steps.size())) {
        const std::string Request = FillUrlTemplate(Step.TemplateRequestURL, &All);
        TSession S;
        S.Rule = RuleIndex;
        S.NextStep = StepIndex + 1;
        // Carried along so that a later step without its own templates can still deliver them.
        S.Direct = Direct;
        S.Title = Title;
        const std::string Id = AddSession(std::move(S), Now);
        Lines.push_back("RequestURL=" + Id + "=" + Base64Encode(Request));
    }
    if (!Direct.empty()) Lines.push_back("DirectDownloadURL=" + Direct);
    if (!Title.empty()) Lines.push_back("VideoTitle=" + Title);
    if (Lines.empty()) return A;
    // Added after the check for emptiness, so a rule name alone never counts as a result.
    Lines.insert(Lines.begin(), "RuleName=" + Rule.Name);

    // The answer.
    for (const std::string& L : Lines) {
        const std::string_view V(L);
        if (V.starts_with("DirectDownloadURL=")) {
            A.DirectUrls += std::string(V.substr(18)) + "\r\n";
        } else if (V.starts_with("RequestURL=")) {
            const std::string_view R = V.substr(11);
            // The id consists of digits, so the first "=" ends it, and any "=" padding of the
            // Base64 text stays with the request. RequestUrls keeps that text encoded.
            const std::size_t Eq = R.find('=');
            A.SessionId = std::string(R.substr(0, Eq));
            A.RequestUrls += std::string(R.substr(Eq + 1)) + "\r\n";
        } else if (V.starts_with("VideoTitle=")) {
            A.Titles += std::string(V.substr(11)) + "\r\n";
        }
    }
    A.Results = std::move(Lines);
    return A;
}

// One engine serves the whole process and is never deleted. Folder matters only in the call that
// creates it; later calls get the same engine whatever they pass.
TVideoRuleEngine& VideoRuleEngineOnce(const std::string& Folder) {
    static TVideoRuleEngine* Engine = nullptr;
    static std::once_flag Once;
    std::call_once(Once, [&] { Engine = new TVideoRuleEngine(BuildVideoRuleSet(LoadVideoRulesFromFolder(Folder))); });
    return *Engine;
}

}  // namespace tw
