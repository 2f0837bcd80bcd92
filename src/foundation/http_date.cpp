#include "foundation/http_date.h"

#include <array>
#include <cstdint>

#include "foundation/strsearch.h"

namespace tw {

namespace {

enum class TokenKind { End, Word, Integer, Other };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text;
    // The value of an integer token; -1 when it is larger than any date part can be.
    long value = -1;
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Splits the text into words (a letter or "_" followed by letters, digits or "_"), integers
// (digits) and single other characters; blanks and control characters only separate tokens.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    // Reads the next token and makes it current.
    const Token& Advance() {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
        token_ = Token{};
        if (pos_ >= text_.size()) return token_;
        const std::size_t start = pos_;
        const char c = text_[pos_];
        if (IsLetter(c)) {
            while (pos_ < text_.size() && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]))) ++pos_;
            token_.kind = TokenKind::Word;
        } else if (IsDigit(c)) {
            long value = 0;
            while (pos_ < text_.size() && IsDigit(text_[pos_])) {
                // Beyond eight digits no date part can be valid: stop counting.
                if (value >= 0) value = value * 10 + (text_[pos_] - '0');
                if (value > 99'999'999) value = -1;
                ++pos_;
            }
            token_.kind = TokenKind::Integer;
            token_.value = value;
        } else {
            ++pos_;
            token_.kind = TokenKind::Other;
        }
        token_.text = text_.substr(start, pos_ - start);
        return token_;
    }

    const Token& Current() const { return token_; }
    bool Is(char c) const { return token_.kind == TokenKind::Other && token_.text[0] == c; }
    // Skips the current token when it is the single character c.
    void Skip(char c) {
        if (Is(c)) Advance();
    }
    // The value of the current integer token, or -1 when it is none.
    long Integer() const { return token_.kind == TokenKind::Integer ? token_.value : -1; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    Token token_;
};

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};

// 1 to 12 for a month name of the token (any case), 0 otherwise.
int MonthOf(const Token& t) {
    if (t.kind != TokenKind::Word || t.text.size() != 3) return 0;
    const std::string lower = LowerAscii(t.text);
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (lower == kMonths[i]) return static_cast<int>(i) + 1;
    return 0;
}

// Two-digit years: 69 to 99 mean 1969 to 1999, 0 to 68 mean 2000 to 2068.
long FullYear(long year) {
    if (year < 0 || year >= 100) return year;
    return year >= 69 ? 1900 + year : 2000 + year;
}

struct Clock {
    long hour = -1, minute = -1, second = -1;
};

// hh:nn:ss, each ":" optional; leaves the token after the seconds current.
Clock ReadTime(Tokenizer& t) {
    Clock c;
    c.hour = t.Integer();
    t.Advance();
    t.Skip(':');
    c.minute = t.Integer();
    t.Advance();
    t.Skip(':');
    c.second = t.Integer();
    t.Advance();
    return c;
}

}  // namespace

TDateTime ParseHttpDate(std::string_view text) {
    if (text.empty() || StartsWithLower(text, "csum=")) return 0;

    Tokenizer t(text);
    // The first token is the weekday (or the ":" left from the header name, then the weekday).
    t.Advance();
    t.Skip(':');
    t.Advance();
    t.Skip(',');

    long year = -1, month = 0, day = -1;
    Clock c;
    if (const int m = MonthOf(t.Current())) {
        // asctime: month, day, time, year.
        month = m;
        t.Advance();
        day = t.Integer();
        t.Advance();
        c = ReadTime(t);
        year = t.Integer();
    } else {
        // Day, month and year with blanks or "-" between them, then the time.
        day = t.Integer();
        t.Advance();
        t.Skip('-');
        month = MonthOf(t.Current());
        t.Advance();
        t.Skip('-');
        year = t.Integer();
        t.Advance();
        c = ReadTime(t);
    }
    year = FullYear(year);
    if (year < 1 || year > 9999 || month == 0 || day < 1 || day > 31 || c.hour < 0 ||
        c.minute < 0 || c.second < 0 || c.hour > 23 || c.minute > 59 || c.second > 59)
        return 0;
    // 0 as well for a day past the end of its month.
    return EncodeDateTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                          static_cast<int>(c.hour), static_cast<int>(c.minute),
                          static_cast<int>(c.second));
}

}  // namespace tw
