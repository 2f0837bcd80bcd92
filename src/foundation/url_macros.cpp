/*
 * Expands "{:...}" macros in a URL template, to one text or, when collecting, to a list of results
 * for the values of its series and lists. Expand takes the leftmost macro, removes it, inserts its
 * text and scans again, so inserted text may hold macros itself. When collecting, a series or list
 * macro ends that pass: Series or ListFanOut starts a nested expansion per value, and Finish takes
 * a text once no macro is left in it. Date and month names travel by value in a Frame, while
 * variables, the work count and the limit flags are shared by the whole run.
 */
#include "foundation/url_macros.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/datetime.h"
#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/web_util.h"

namespace tw {

// ---- Small routines ---------------------------------------------------------------------------

std::string ZeroPadLeft(std::string_view Text, int Width) {
    std::string out;
    // The sign of Width is tested before the cast, because a negative one would turn into a huge
    // size. Longer text is kept whole: "123" at width 2 stays "123".
    if (Width > 0 && Text.size() < static_cast<std::size_t>(Width))
        out.assign(static_cast<std::size_t>(Width) - Text.size(), '0');
    out += Text;
    return out;
}

// Looks at the characters only, not at the place of a "-" or the size of the number.
// ApplyMacroBackRefs chooses arithmetic by it and then parses with a fallback of 0.
bool IsIntegerText(std::string_view Text) {
    if (Text.empty()) return false;
    return std::all_of(Text.begin(), Text.end(),
                       [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

// Subtracts the largest form that fits until nothing is left. The pairs such as CM and IV are
// forms of their own and the table must stay in falling order: 1994 gives M, CM, XC, IV.
std::string IntToRoman(int Value) {
    if (Value < 1 || Value > 3999) return "Invalid";
    static constexpr std::pair<int, const char*> kForms[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    std::string out;
    for (const auto& [value, form] : kForms)
        while (Value >= value) {
            out += form;
            Value -= value;
        }
    return out;
}

namespace {

// Expects an upper-case letter; 0 marks a character that is no Roman digit.
int RomanLetterValue(char c) {
    switch (c) {
        case 'I':
            return 1;
        case 'V':
            return 5;
        case 'X':
            return 10;
        case 'L':
            return 50;
        case 'C':
            return 100;
        case 'D':
            return 500;
        case 'M':
            return 1000;
        default:
            return 0;
    }
}

}  // namespace

// Splits the text into groups, a smaller letter before one 5 or 10 times as large forming a single
// group by subtraction, then checks the order of the groups and adds them: "XIV" gives 10 and 4,
// so 14. Case is ignored; a malformed text answers -1 and an empty one 0.
int RomanToInt(std::string_view Text) {
    const std::string s = UpperAscii(Text);
    std::vector<int> groups;
    for (std::size_t i = 0; i < s.size();) {
        const int v = RomanLetterValue(s[i]);
        if (v == 0) return -1;
        const int next = i + 1 < s.size() ? RomanLetterValue(s[i + 1]) : 0;
        // A next of 0 means either the end of the text or a foreign character; the index test
        // tells them apart, as only the second is an error.
        if (next == 0 && i + 1 < s.size()) return -1;
        if (next == 5 * v || next == 10 * v) {
            groups.push_back(next - v);
            i += 2;
        } else {
            groups.push_back(v);
            i += 1;
        }
    }
    int sum = 0;
    int run = 0;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        const int g = groups[k];
        if (k > 0) {
            const int prev = groups[k - 1];
            // Groups may not rise: "IIX" splits into 1 and 9 and is refused.
            if (g > prev) return -1;
            if (g == prev) {
                // Equal groups may stand three in a row at most, and only for 1, 10, 100 and 1000:
                // "XXX" passes, "XXXX" and "VV" do not.
                if (++run > 3) return -1;
                if (g != 1 && g != 10 && g != 100 && g != 1000) return -1;
            } else {
                run = 1;
            }
            // A group of 4 or 9 units followed by that unit; 9 units followed by 4 or 5 of them.
            for (int unit : {1, 10, 100}) {
                if ((prev == 4 * unit || prev == 9 * unit) && g == unit) return -1;
                if (prev == 9 * unit && (g == 4 * unit || g == 5 * unit)) return -1;
            }
        } else {
            run = 1;
        }
        sum += g;
    }
    return sum;
}

std::string StripFirstHostLabel(std::string_view Host) {
    const std::size_t dot = Host.find('.');
    return std::string(dot == std::string_view::npos ? Host : Host.substr(dot + 1));
}

namespace {

// Only body is folded to lower case, so word must be given in lower case or it can never match.
bool BeginsWithWord(std::string_view body, std::string_view word) {
    if (body.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (LowerAsciiChar(body[i]) != word[i]) return false;
    return true;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && BeginsWithWord(a, LowerAscii(b));
}

// A whole text as a decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> ParseInteger(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    std::uint64_t v = 0;
    // A negative number may have a magnitude of 2^63, one more than the largest positive number.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(s[i] - '0');
        // Tested before multiplying, so v cannot overflow: v * 10 + d stays within limit exactly
        // when v is at most (limit - d) / 10.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // The negation is done unsigned, so a magnitude of 2^63 yields the lowest 64-bit value without
    // signed overflow.
    return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

std::int64_t IntegerOr(std::string_view s, std::int64_t fallback) {
    return ParseInteger(s).value_or(fallback);
}

// Wrapping arithmetic: results outside 64 bits wrap instead of being undefined.
std::int64_t Wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Month names of one expansion; English until a "#longmonths:" or "#shortmonths:" changes them.
struct MonthNames {
    std::array<std::string, 12> longNames;
    std::array<std::string, 12> shortNames;
    MonthNames() {
        for (int m = 1; m <= 12; ++m) {
            longNames[m - 1] = std::string(EnglishLongMonthName(m));
            shortNames[m - 1] = std::string(EnglishShortMonthName(m));
        }
    }
};

// The pieces after the first ":" become names 1, 2, ...; the twelfth takes the rest of the text.
void SetMonthNames(std::string_view body, std::array<std::string, 12>& names) {
    // Names without a piece of their own stay as they are: "#longmonths:Jan,Feb" changes the first
    // two and leaves ten.
    const std::size_t colon = body.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view rest = body.substr(colon + 1);
    for (int m = 0; m < 12; ++m) {
        if (m == 11) {
            if (!rest.empty()) names[11] = std::string(rest);
            return;
        }
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) {
            // An empty last piece keeps the old name, whereas an empty piece before a comma sets
            // an empty one.
            if (!rest.empty()) names[m] = std::string(rest);
            return;
        }
        names[m] = std::string(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
}

// The state that a "setdate=" or a month-name change alters for the rest of a template and for
// the expansions started from it.
struct Frame {
    TDateTime date = 0;
    std::shared_ptr<const MonthNames> months;  // shared until changed
};

// Inserted text and how many rounds of insertion led to it.
struct Region {
    // Half-open range in the current text; Expand moves it along with every removal and insertion,
    // so it is valid for the present text only.
    std::size_t begin, end;
    int round;
};

// Keeps references and a view to the caller's arguments instead of copies, so it must not outlive
// the call that created it.
class Expander {
public:
    Expander(const UrlMacroSources& src, TStringList* results, void* tag, std::string_view ref,
             TStringList& vars, std::string& expanded)
        : src_(src),
          lim_(src.limits),
          results_(results),
          tag_(tag),
          ref_(ref),
          vars_(vars),
          expanded_(expanded) {}

    void Run(std::string_view templ, TDateTime date) {
        Frame f;
        f.date = date;
        f.months = std::make_shared<const MonthNames>();
        Expand(std::string(templ), f, 0);
    }
    // False as soon as a limit ended the run or dropped a part; what was produced before that
    // stays in the results.
    bool Complete() const { return !stopped_ && !cut_; }

private:
    const UrlMacroSources& src_;
    const UrlMacroLimits& lim_;
    TStringList* results_;  // null in single mode
    void* tag_;
    std::string_view ref_;
    TStringList& vars_;
    // Overwritten by each finished text, so when collecting it ends up holding the last result.
    std::string& expanded_;
    // Counts the results of this run only; lines that were in the list beforehand do not use up
    // maxResults.
    std::size_t produced_ = 0;
    std::size_t work_ = 0;
    bool stopped_ = false;  // a limit ends everything
    bool cut_ = false;      // a limit dropped part of the work

    bool Collecting() const { return results_ != nullptr; }

    // The 16 extra units give even an empty text a price, so a long run of tiny steps reaches
    // maxWork too. Nothing resets stopped_, so callers can simply return on false.
    bool Spend(std::size_t units) {
        work_ += units + 16;
        if (work_ > lim_.maxWork) stopped_ = true;
        return !stopped_;
    }

    TDateTime NowTime() const { return src_.clock ? src_.clock() : Now(); }

    void Finish(const std::string& text) {
        if (Collecting()) {
            // The limit trips on the first result too many, so a run with exactly maxResults
            // results still counts as complete.
            if (produced_ >= lim_.maxResults) {
                stopped_ = true;
                return;
            }
            results_->AddObject(text, tag_);
            ++produced_;
        }
        expanded_ = text;
    }

    // One nested expansion of a new template.
    void Nested(std::string text, const Frame& f, int depth) {
        if (stopped_ || !Spend(text.size())) return;
        // Too deep a branch is dropped alone and its sibling values go on, which is why this sets
        // cut_ and not stopped_.
        if (depth + 1 > lim_.maxNesting) {
            cut_ = true;
            return;
        }
        Expand(std::move(text), f, depth + 1);
    }

    void Expand(std::string t, Frame f, int depth);
    void Series(std::string_view body, std::string_view prefix, std::string_view rest,
                const Frame& f, int depth);
    void ListFanOut(const TStringList* list, bool domain, std::string_view prefix,
                    std::string_view rest, const Frame& f, int depth);
    std::optional<std::string> UrlPart(std::string_view word, const TStringList* list);
    std::optional<std::string> DatePart(std::string_view body, const Frame& f);
    std::string LookUp(std::string_view body) const;
    std::vector<std::string> ReadNamedFile(std::string_view name) const;
    void ApplySetDate(std::string_view body, TDateTime& date) const;
    std::string JulianDayText(std::string_view body) const;
};

// ---- Files --------------------------------------------------------------------------------------

std::vector<std::string> Expander::ReadNamedFile(std::string_view rawName) const {
    const std::string name = TrimOneQuote(rawName);
    bool named = false;
    // Only a name listed in namedFiles is opened, compared after TrimOneQuote on both sides. An
    // empty or unlisted name gives no lines.
    for (const std::string& n : src_.namedFiles)
        if (!name.empty() && TrimOneQuote(n) == name) named = true;
    if (!named) return {};
    TStringList lines;
    lines.SetText(LoadFileToStr(name));
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(lines.Count()));
    for (const auto& item : lines) out.push_back(item.str);
    return out;
}

// ---- Dates
// ----------------------------------------------------------------------------------------

void Expander::ApplySetDate(std::string_view body, TDateTime& date) const {
    // Skips the 8 characters of "setdate=". Offsets count from the present time and not from the
    // date in force, so two of them in one template do not add up. A text of no known form leaves
    // date as it was.
    const std::string_view s = body.substr(8);
    const TDateTime now = NowTime();
    if (SameTextAscii(s, "date")) {
        date = now;
        return;
    }
    const bool isTime = BeginsWithWord(s, "time");
    const bool isDate = BeginsWithWord(s, "date");
    // Six characters mean that at least one follows the sign, which number.back() below relies on.
    if ((!isTime && !isDate) || s.size() < 6 || (s[4] != '+' && s[4] != '-')) return;
    const int sign = s[4] == '-' ? -1 : 1;
    std::string_view number = s.substr(5);
    if (isTime) {
        // The number is in minutes and a date value counts days: "time+90" adds 90 / 1440 =
        // 0.0625.
        if (auto n = ParseInteger(number))
            date = now + sign * static_cast<double>(*n) / (24.0 * 60.0);
        return;
    }
    if (number.back() == 'M' || number.back() == 'm') {
        number.remove_suffix(1);
        auto n = ParseInteger(number);
        // The bound keeps the cast to int exact. The month form also drops the time of day, while
        // the day form below keeps it.
        if (!n || *n > 120000 || *n < -120000) return;
        date = DateOf(IncMonth(DateOf(now), sign * static_cast<int>(*n)));
        return;
    }
    if (auto n = ParseInteger(number)) date = now + sign * static_cast<double>(*n);
}

std::string Expander::JulianDayText(std::string_view body) const {
    const std::string_view s = body.substr(6);
    // Starts from the clock and not from the frame's date, so "setdate=" has no effect here. A
    // clock value of 45000.75 gives floor(2460019.75) = 2460019.
    const double day = std::floor(NowTime() + 2415019.0);
    double offset = 0;
    if (s.size() >= 2 && (s[0] == '+' || s[0] == '-'))
        if (auto n = ParseInteger(s.substr(1)))
            offset = (s[0] == '-' ? -1.0 : 1.0) * static_cast<double>(*n);
    const double v = day + offset;
    // Beyond this range the cast to 64 bits would be undefined; the negated comparison catches NaN
    // as well. The empty text makes the macro vanish.
    if (!(std::fabs(v) < 9.0e18)) return {};
    return std::to_string(static_cast<std::int64_t>(v));
}

// Matches by beginning, so trailing characters are ignored and "{:days}" gives the day. As Expand
// asks here before it looks at series and variables, a word added here also takes away all
// variable names that begin with it. No match answers nullopt, which lets Expand try the other
// kinds.
std::optional<std::string> Expander::DatePart(std::string_view body, const Frame& f) {
    const DateTimeParts p = DecodeDateTime(f.date);
    auto num = [](int v) { return std::to_string(v); };
    auto two = [](int v) { return ZeroPadLeft(std::to_string(v), 2); };
    if (BeginsWithWord(body, "day")) return num(p.day);
    if (BeginsWithWord(body, "0day")) return two(p.day);
    if (BeginsWithWord(body, "shortday")) return std::string(EnglishShortDayName(p.dayOfWeek));
    if (BeginsWithWord(body, "longday")) return std::string(EnglishLongDayName(p.dayOfWeek));
    if (BeginsWithWord(body, "month")) return num(p.month);
    if (BeginsWithWord(body, "0month")) return two(p.month);
    if (BeginsWithWord(body, "shortmonth")) return f.months->shortNames[p.month - 1];
    if (BeginsWithWord(body, "longmonth")) return f.months->longNames[p.month - 1];
    // Two digits of the year, so 2005 gives "05"; "longyear" gives "2005".
    if (BeginsWithWord(body, "year")) return two(p.year % 100);
    if (BeginsWithWord(body, "longyear")) return ZeroPadLeft(num(p.year), 4);
    if (BeginsWithWord(body, "week")) return num(IsoWeekOf(f.date));
    if (BeginsWithWord(body, "0week")) return ZeroPadLeft(num(IsoWeekOf(f.date)), 2);
    if (BeginsWithWord(body, "hour")) return num(p.hour);
    if (BeginsWithWord(body, "0hour")) return two(p.hour);
    if (BeginsWithWord(body, "minute")) return num(p.minute);
    if (BeginsWithWord(body, "0minute")) return two(p.minute);
    if (BeginsWithWord(body, "second")) return num(p.second);
    if (BeginsWithWord(body, "0second")) return two(p.second);
    if (BeginsWithWord(body, "javascripttime")) {
        // The text after the 14 characters of the word is an offset in milliseconds:
        // "javascripttime+5000" lies five seconds later. Anything that is not an integer counts as
        // 0.
        const std::int64_t add = IntegerOr(body.substr(14), 0);
        return std::to_string(Wrap(static_cast<std::uint64_t>(DateTimeToUnixMs(f.date)) +
                                   static_cast<std::uint64_t>(add)));
    }
    return std::nullopt;
}

// ---- URL parts
// ------------------------------------------------------------------------------------

// Single mode: the part of the reference URL, or else the list's last line.
std::optional<std::string> Expander::UrlPart(std::string_view word, const TStringList* list) {
    const bool domain = word == "domain";
    // A reference URL takes precedence even when the part it yields is empty; the list is
    // consulted only without one.
    if (!ref_.empty()) {
        std::string host, folder, file;
        SplitUrlParts(ref_, host, folder, file);
        if (word == "server") return host;
        if (domain) return StripFirstHostLabel(host);
        if (word == "dir") return folder;
        return file;
    }
    if (!list || list->Empty()) return std::string();
    const std::string& last = list->Get(list->Count() - 1);
    return domain ? StripFirstHostLabel(last) : last;
}

void Expander::ListFanOut(const TStringList* list, bool domain, std::string_view prefix,
                          std::string_view rest, const Frame& f, int depth) {
    for (int i = 0; i < list->Count() && !stopped_; ++i) {
        // An entry whose object value is 1 is left out for "domain" but still used for "server",
        // which reads the same list.
        if (domain && list->ObjectInt(i) == 1) continue;
        std::string text(prefix);
        text += domain ? StripFirstHostLabel(list->Get(i)) : list->Get(i);
        text += rest;
        Nested(std::move(text), f, depth);
    }
}

// ---- Variables
// ------------------------------------------------------------------------------------

std::string Expander::LookUp(std::string_view body) const {
    // The search runs from the front and the first matching name wins, so an earlier line hides a
    // later one. The value is everything after the first "=", further "=" included; lines without
    // one are passed over.
    const std::string name = LowerAscii(body);
    for (const auto& item : vars_) {
        const std::size_t eq = item.str.find('=');
        if (eq == std::string::npos) continue;
        if (SameTextAscii(std::string_view(item.str).substr(0, eq), name))
            return item.str.substr(eq + 1);
    }
    return {};
}

// ---- Series
// ---------------------------------------------------------------------------------------

// Replaces the back-references of Label in Text by Value: the label followed by "}" inserts the
// value, followed by "*", "+", "-", "/" or "\" and a number up to the "}" the product, sum,
// difference, quotient or remainder when the value is an integer (division by 0 gives 0).
std::string ApplyMacroBackRefs(std::string_view text, std::string_view value,
                               std::string_view label) {
    // Works on a copy. With the label "{:#a" and the value "7", "{:#a}" becomes "7", "{:#a*2}"
    // becomes "14" and "{:#a\3}" becomes "1".
    std::string out(text);
    if (label.empty()) return out;
    const bool numeric = IsIntegerText(value);
    std::size_t from = 0;
    while (true) {
        const std::size_t at = out.find(label, from);
        if (at == std::string::npos) break;
        const std::size_t after = at + label.size();
        const std::size_t close = out.find('}', after);
        // The reference reaches through its "}"; without one it takes in the rest of the text.
        const std::size_t end = close == std::string::npos ? out.size() : close + 1;
        std::string replacement(value);
        if (numeric && after < out.size() &&
            std::string_view("*+-/\\").find(out[after]) != std::string_view::npos) {
            const std::size_t opEnd = close == std::string::npos ? out.size() : close;
            const std::string_view operandText =
                after + 1 <= opEnd ? std::string_view(out).substr(after + 1, opEnd - after - 1)
                                   : std::string_view{};
            // An operand that is no integer counts as 0. The unsigned copies let sums and products
            // wrap instead of overflowing.
            const std::int64_t v = IntegerOr(value, 0);
            const std::int64_t o = IntegerOr(operandText, 0);
            const auto uv = static_cast<std::uint64_t>(v), uo = static_cast<std::uint64_t>(o);
            std::int64_t r = 0;
            switch (out[after]) {
                case '*':
                    r = Wrap(uv * uo);
                    break;
                case '+':
                    r = Wrap(uv + uo);
                    break;
                case '-':
                    r = Wrap(uv - uo);
                    break;
                case '/':
                    // Division by -1 is done as a negation, because the lowest 64-bit value
                    // divided by -1 overflows; the remainder below avoids the same case.
                    if (o == 0)
                        r = 0;
                    else if (o == -1)
                        r = Wrap(0 - uv);
                    else
                        r = v / o;
                    break;
                default:
                    r = (o == 0 || o == -1) ? 0 : v % o;
                    break;
            }
            // The result is written without zero padding: the value "08" with "+1" gives "9",
            // whereas a plain reference inserts "08" unchanged.
            replacement = std::to_string(r);
        }
        out.replace(at, end - at, replacement);
        from = at + replacement.size();  // a value holding the label is not replaced again
    }
    return out;
}

void Expander::Series(std::string_view bodyIn, std::string_view prefix, std::string_view rest,
                      const Frame& f, int depth) {
    std::string_view body = bodyIn;
    std::string label;
    // In "1..3#a" the part from "#" on names the series. The label becomes "{:#a", the beginning
    // of its back-references, and only "1..3" is read as the series.
    if (const std::size_t hash = body.find('#'); hash != std::string_view::npos) {
        label = "{:";
        label += body.substr(hash);
        body = body.substr(0, hash);
    }
    // Back-references are resolved only to the right of the series, before the nested expansion
    // would take them for macros. The value goes in unaltered, so macros inside it are expanded
    // there too.
    auto emit = [&](std::string_view value) {
        std::string text(prefix);
        text += value;
        text += ApplyMacroBackRefs(rest, value, label);
        Nested(std::move(text), f, depth);
    };

    // Files come before the comma and ".." tests, since a file name may contain either. A file
    // without lines emits nothing, so the template then gives no result on this path.
    const bool plainFile = BeginsWithWord(body, "file=");
    if (plainFile || BeginsWithWord(body, "fileurlencode=")) {
        std::vector<std::string> lines = ReadNamedFile(body.substr(plainFile ? 5 : 14));
        if (!lines.empty() && lines[0].starts_with(kUtf8Bom)) lines[0].erase(0, kUtf8Bom.size());
        for (const std::string& line : lines) {
            if (stopped_) return;
            emit(plainFile ? line : FormEncodeSpecials(line));
        }
        return;
    }

    if (body.find(',') != std::string_view::npos) {
        std::vector<std::string_view> items;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = body.find(',', start);
            if (comma == std::string_view::npos) {
                // A trailing comma adds no empty item, but an empty item before a comma counts:
                // "a,,b" gives "a", "" and "b", while "a," gives only "a".
                if (start < body.size()) items.push_back(body.substr(start));
                break;
            }
            items.push_back(body.substr(start, comma - start));
            start = comma + 1;
        }
        for (std::string_view item : items) {
            if (stopped_) return;
            // A range inside a list is wrapped as a macro again and left to the nested expansion,
            // at the cost of one more nesting level: "1..3,7" gives 1, 2, 3 and 7.
            if (item.find("..") != std::string_view::npos) {
                std::string text(prefix);
                text += "{:";
                text += item;
                text += "}";
                text += ApplyMacroBackRefs(rest, item, label);
                Nested(std::move(text), f, depth);
            } else {
                emit(item);
            }
        }
        return;
    }

    bool roman = false;
    if (BeginsWithWord(body, "roman:")) {
        roman = true;
        body.remove_prefix(6);
    }
    const std::size_t dots = body.find("..");
    if (dots == std::string_view::npos) return;

    // Single characters such as "a..e". A digit at the end is left to the number branch, so "1..5"
    // counts as numbers.
    if (!roman && dots == 1 && body.size() == 4 && IsAsciiAlnum(body[0]) && IsAsciiAlnum(body[3]) &&
        !(body[3] >= '0' && body[3] <= '9')) {
        auto lo = static_cast<unsigned char>(body[0]), hi = static_cast<unsigned char>(body[3]);
        // Reversed bounds are swapped, so "e..a" still runs from a to e, unlike numbers, which
        // count down. Codes between the bounds that are neither letter nor digit are skipped.
        if (lo > hi) std::swap(lo, hi);
        for (unsigned c = lo; c <= hi && !stopped_; ++c)
            if (IsAsciiAlnum(static_cast<char>(c))) emit(std::string(1, static_cast<char>(c)));
        return;
    }

    const std::string_view startText = TrimBlanks(body.substr(0, dots));
    std::string_view endText = TrimBlanks(body.substr(dots + 2));
    std::int64_t start = IntegerOr(startText, 0);
    // Roman bounds may be given as numbers or as numerals; a numeral is tried only when the number
    // reading gave 0, and a malformed one counts as 0.
    if (roman && start == 0) start = std::max(0, RomanToInt(startText));
    std::int64_t step = 1;
    if (const std::size_t bar = endText.find('|'); bar != std::string_view::npos) {
        step = IntegerOr(TrimBlanks(endText.substr(bar + 1)), 1);
        endText = TrimBlanks(endText.substr(0, bar));
    }
    // The direction comes from the bounds, so the step must be positive; this also guarantees that
    // the loop below moves on.
    if (step <= 0) step = 1;
    std::int64_t end = IntegerOr(endText, 0);
    bool lowerRoman = false;
    if (roman && end == 0) {
        const int r = RomanToInt(endText);
        end = std::max(0, r);
        lowerRoman = r > 0 && endText[0] >= 'a' && endText[0] <= 'z';
    }
    int width = 0;
    // A leading zero asks for padding, and the end bound decides first: "1..010" gives 001 to 010.
    // Otherwise the start does: "08..11" gives 08, 09, 10, 11. A lone "0" asks for none.
    if (!endText.empty() && endText[0] == '0' && endText != "0")
        width = static_cast<int>(endText.size());
    else if (!body.empty() && body[0] == '0' && !body.starts_with("0."))
        width = static_cast<int>(body.find('.'));

    auto valueText = [&](std::int64_t v) {
        if (roman) {
            // Values outside 1 to 3999 are passed as 0, for which IntToRoman answers "Invalid";
            // this also keeps the cast to int in range.
            std::string r = IntToRoman(v >= 1 && v <= 3999 ? static_cast<int>(v) : 0);
            return lowerRoman ? LowerAscii(r) : r;
        }
        return ZeroPadLeft(std::to_string(v), width);
    };
    const bool up = end >= start;
    for (std::int64_t v = start; !stopped_;) {
        // The start is emitted even when the step jumps past the end at once. "1..10|2" gives 1,
        // 3, 5, 7, 9, and "10..1|3" gives 10, 7, 4, 1.
        emit(valueText(v));
        std::int64_t next;
        // Ends the series when the next value would leave the 64-bit range; without this check a
        // series close to the limit would overflow.
        if (up ? __builtin_add_overflow(v, step, &next) : __builtin_sub_overflow(v, step, &next))
            break;
        if (up ? next > end : next < end) break;
        v = next;
    }
}

// ---- The expansion of one template
// ----------------------------------------------------------------

void Expander::Expand(std::string t, Frame f, int depth) {
    // Tracks which parts of t were inserted and after how many rounds. Each nested expansion
    // starts with none, so maxInsertRounds bounds a single text and maxNesting the chain of
    // expansions.
    std::vector<Region> regions;
    std::size_t scanFrom = 0;
    while (!stopped_) {
        const std::size_t at = t.find("{:", scanFrom);
        if (at == std::string::npos) {
            Finish(t);
            return;
        }
        if (!Spend(t.size())) return;
        // The first "}" ends the macro, so a macro written inside another does not nest. Without a
        // "}" everything from "{:" on is cut off.
        const std::size_t close = t.find('}', at + 2);
        if (close == std::string::npos) {
            t.erase(at);
            continue;
        }
        // A copy, because t is changed below while the body is still being read.
        const std::string body = t.substr(at + 2, close - at - 2);
        const std::size_t macroEnd = close + 1;

        // How many insertions led to this macro: the deepest inserted text it touches.
        int round = 0;
        for (const Region& r : regions)
            if (r.begin < macroEnd && r.end > at) round = std::max(round, r.round);

        t.erase(at, macroEnd - at);
        const std::size_t removed = macroEnd - at;
        // Maps a position to the text after the removal: those up to the macro stay, those behind
        // it move left, and those inside fall onto its start.
        auto shiftOut = [&](std::size_t x) {
            return x <= at ? x : (x >= macroEnd ? x - removed : at);
        };
        // The predicate also updates the region it tests. Emptied regions go, and so do those
        // ending left of the macro, which the scan no longer reaches; one ending exactly at it
        // stays, since its last character may begin the next macro.
        std::erase_if(regions, [&](Region& r) {
            r.begin = shiftOut(r.begin);
            r.end = shiftOut(r.end);
            return r.end <= r.begin || r.end < at;
        });
        // Steps back one character because the removal may join a "{" to a following ":". In
        // "{{:x}:day}" with x unset, removing "{:x}" leaves "{:day}", which must be found.
        scanFrom = at > 0 ? at - 1 : 0;
        // Stops text that inserts itself, such as a variable a with the value "{:a}". With a limit
        // of 3, rounds 0 to 3 still insert and the macro of round 4 is dropped.
        if (round > lim_.maxInsertRounds) {
            cut_ = true;
            continue;
        }

        std::optional<std::string> text;
        const std::string_view b = body;
        if (BeginsWithWord(b, "setdate=")) {
            ApplySetDate(b, f.date);
        } else if (BeginsWithWord(b, "julian")) {
            text = JulianDayText(b);
        } else if (auto part = DatePart(b, f)) {
            text = std::move(part);
        } else if (BeginsWithWord(b, "#longmonths:") || BeginsWithWord(b, "#shortmonths:")) {
            // Changes a copy, because expansions that started from the same frame may still share
            // the old names.
            auto names = std::make_shared<MonthNames>(*f.months);
            SetMonthNames(b,
                          BeginsWithWord(b, "#longmonths:") ? names->longNames : names->shortNames);
            f.months = std::move(names);
        } else if (BeginsWithWord(b, "server") || BeginsWithWord(b, "domain") ||
                   BeginsWithWord(b, "dir") || BeginsWithWord(b, "filename")) {
            const std::string_view word = BeginsWithWord(b, "server")   ? "server"
                                          : BeginsWithWord(b, "domain") ? "domain"
                                          : BeginsWithWord(b, "dir")    ? "dir"
                                                                        : "filename";
            const TStringList* list = word == "dir"        ? src_.folders
                                      : word == "filename" ? src_.fileNames
                                                           : src_.servers;
            // With a list, the nested expansions deliver the results and this text delivers none,
            // so an empty list gives no result here. Without a list the macro just vanishes.
            if (Collecting()) {
                if (list) {
                    ListFanOut(list, word == "domain", std::string_view(t).substr(0, at),
                               std::string_view(t).substr(at), f, depth);
                    return;
                }
            } else {
                text = UrlPart(word, list);
            }
        } else if (BeginsWithWord(b, "refserver") || BeginsWithWord(b, "refdomain") ||
                   BeginsWithWord(b, "refdir") || BeginsWithWord(b, "reffilename")) {
            // Unlike the words without "ref", these read only the reference URL, in both modes,
            // and vanish when there is none.
            if (!ref_.empty()) {
                std::string host, folder, file;
                SplitUrlParts(ref_, host, folder, file);
                text = BeginsWithWord(b, "refserver")   ? host
                       : BeginsWithWord(b, "refdomain") ? StripFirstHostLabel(host)
                       : BeginsWithWord(b, "refdir")    ? folder
                                                        : file;
            }
        } else if ((BeginsWithWord(b, "file=") || BeginsWithWord(b, "fileurlencode=")) &&
                   !Collecting()) {
            // A single text has room for one value only, so the file's first line is used; when
            // collecting, Series goes through all lines.
            const bool plain = BeginsWithWord(b, "file=");
            std::vector<std::string> lines = ReadNamedFile(b.substr(plain ? 5 : 14));
            if (!lines.empty()) {
                std::string first = lines[0];
                if (first.starts_with(kUtf8Bom)) first.erase(0, kUtf8Bom.size());
                text = plain ? first : FormEncodeSpecials(first);
            }
        } else if (Collecting() &&
                   (BeginsWithWord(b, "file=") || BeginsWithWord(b, "fileurlencode=") ||
                    b.find("..") != std::string_view::npos ||
                    b.find(',') != std::string_view::npos)) {
            // The views into t stay valid because t is not touched again before the return. This
            // case comes before the "=" test, so when collecting, a body with a comma or ".." is a
            // series even if it contains "=".
            Series(b, std::string_view(t).substr(0, at), std::string_view(t).substr(at), f, depth);
            return;
        } else if (const std::size_t eq = b.find('='); eq != std::string_view::npos) {
            // Inserts no text. The variable list belongs to the whole run, so later branches see
            // the assignment as well, unlike a changed date.
            vars_.Add(LowerAscii(b.substr(0, eq)) + "=" + std::string(b.substr(eq + 1)));
        } else {
            text = LookUp(b);
        }

        if (!text || text->empty()) continue;
        // The macro is already removed, so only its text is lost and the expansion goes on with
        // what remains.
        if (t.size() + text->size() > lim_.maxTextLength) {
            cut_ = true;
            continue;
        }
        t.insert(at, *text);
        // Regions behind the insertion move right and one around it grows. A region ending exactly
        // at the insertion stays as it is, as the new text gets its own region below.
        for (Region& r : regions) {
            if (r.begin >= at) r.begin += text->size();
            if (r.end > at) r.end += text->size();
        }
        regions.push_back({at, at + text->size(), round + 1});
    }
}

}  // namespace

bool ExpandUrlMacros(std::string_view Template, bool Collect, TStringList* Results, void* Tag,
                     TDateTime WorkingDate, std::string_view ReferenceUrl, TStringList& Variables,
                     const UrlMacroSources& Sources, std::string& Expanded) {
    // Cleared before the template is read, so Template and ReferenceUrl must not be views into
    // Expanded. It stays empty when a limit ends the run before a text is finished.
    Expanded.clear();
    // Without a Results list the run falls back to a single text, even if Collect is set. Results
    // are appended to the list, which is not cleared here.
    Expander e(Sources, Collect ? Results : nullptr, Tag, ReferenceUrl, Variables, Expanded);
    e.Run(Template, WorkingDate);
    return e.Complete();
}

}  // namespace tw
