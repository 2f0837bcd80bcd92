// FTP listings.
#include "net/ftp_listing.h"

#include <cstdio>
#include <vector>

#include "net/ftp_reply.h"
#include "net/local_file.h"

namespace tw {

namespace {

// Turns directory listings into HTML and reads one file's length and date out of its own listing.
// Both paths cut a line into blank-separated fields, tell the Unix long form from the DOS form by
// its first characters and choose the columns from that. The page path works block by block and
// returns the size of the unfinished tail, which the caller must put in front of the next block.
// The length path takes a whole listing, and what it cannot read keeps its default. No state is
// kept between calls.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Half-open range of offsets into the split line, valid only while that line keeps its length and
// layout.
struct Field {
    std::size_t begin;
    std::size_t end;
};

// Fields: runs of characters above the blank.
std::vector<Field> SplitFields(std::string_view line, std::size_t maxFields) {
    std::vector<Field> f;
    std::size_t i = 0;
    while (i < line.size() && f.size() < maxFields) {
        while (i < line.size() && static_cast<unsigned char>(line[i]) <= ' ') ++i;
        // Trailing blanks end here, so no empty field is added for them.
        if (i >= line.size()) break;
        std::size_t b = i;
        while (i < line.size() && static_cast<unsigned char>(line[i]) > ' ') ++i;
        f.push_back({b, i});
    }
    return f;
}

// A loose test for the first column: Unix rights such as "drwxr-xr-x" (10 characters) or a date
// such as "01-05-99" (8) or "01-05-1999" (10). A line that fails it is shown as plain text.
bool IsListingField(std::string_view f) {
    if (f.size() != 8 && f.size() != 10) return false;
    const char c0 = f[0];
    if (!(c0 == '-' || IsDigit(c0) || c0 == 'd' || c0 == 'f' || c0 == 'l')) return false;
    for (std::size_t i = 1; i < f.size(); ++i) {
        const char c = f[i];
        if (!(c == '-' || IsDigit(c) || c == 'r' || c == 's' || c == 'w' || c == 'x')) return false;
    }
    return true;
}

bool IsTime(std::string_view f) {
    return f.size() == 5 && IsDigit(f[0]) && IsDigit(f[1]) && f[2] == ':' && IsDigit(f[3]) &&
           IsDigit(f[4]);
}

bool IsYear(std::string_view f) {
    return f.size() == 4 && IsDigit(f[0]) && IsDigit(f[1]) && IsDigit(f[2]) && IsDigit(f[3]);
}

// Looks for the column where the name begins and links everything from there to the line end, so
// names with blanks stay whole. A line without a recognised first column, or with too few columns,
// is only escaped.
std::string ConvertLine(std::string_view line) {
    std::string l(line);
    // Must run before the escaping, which would change the angle brackets. The replacement has the
    // same length, and the folder test below searches for the new spelling.
    for (std::size_t at = 0; (at = l.find("<DIR>", at)) != std::string::npos; at += 5) {
        l[at] = '[';
        l[at + 4] = ']';
    }
    const std::vector<Field> f = SplitFields(l, 10);
    if (f.empty()) return HtmlEscape(l);
    std::string_view first(l.data() + f[0].begin, f[0].end - f[0].begin);
    if (!IsListingField(first)) return HtmlEscape(l);
    auto field = [&](std::size_t i) {
        return i < f.size() ? std::string_view(l.data() + f[i].begin, f[i].end - f[i].begin)
                            : std::string_view();
    };
    const bool dos = first[0] >= '0' && first[0] <= '3';
    std::size_t nameField;
    if (dos) {
        // The time or year stands right before the name, so its place tells how many columns the
        // server sends. With rights, links, owner, group, size, month, day and time as fields 0 to
        // 7, the name is field 8; without a group the time moves to 6 and the name to 7.
        nameField = 3;
    } else if (IsTime(field(5)) || IsYear(field(5))) {
        nameField = 6;
    } else if (IsTime(field(6)) || IsYear(field(6))) {
        nameField = 7;
    } else {
        nameField = 8;
    }
    if (nameField >= f.size()) return HtmlEscape(l);
    const std::size_t nameBegin = f[nameField].begin;
    bool folder = first[0] == 'd';
    // The mark counts only between the date and the name, so a DOS file whose own name contains
    // "[DIR]" is not taken for a folder.
    if (dos) folder = l.find("[DIR]", f[0].end) != std::string::npos &&
                      l.find("[DIR]", f[0].end) < nameBegin;
    std::string rest = l.substr(nameBegin);
    std::string href = rest;
    std::string after;
    if (first[0] == 'l') {
        std::size_t arrow = rest.rfind(" -> ");
        if (arrow != std::string::npos) {
            href = rest.substr(0, arrow);
            after = rest.substr(arrow);
        }
    }
    return HtmlEscape(l.substr(0, nameBegin)) + "<a href=\"" + HrefEscape(href) +
           (folder ? "/" : "") + "\">" + HtmlEscape(rest) + "</a>" + HtmlEscape(after);
}

// Returns -1 for text that is not a plain number and -2 for a number of more than 18 digits. Up to
// 18 digits fit in 64 bits, so the sum below cannot overflow.
std::int64_t FieldNumber(std::string_view f) {
    if (f.empty() || f.size() > 18) return f.size() > 18 && f.find_first_not_of("0123456789") ==
                                                                std::string_view::npos
                                               ? -2
                                               : -1;
    std::int64_t v = 0;
    for (char c : f) {
        if (!IsDigit(c)) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Gives 1 to 12, or 0 for no month. Only the first three letters count, in either case: "JAN" and
// "January" both give 1.
int MonthOf(std::string_view f) {
    if (f.size() < 3) return 0;
    for (int m = 0; m < 12; ++m) {
        std::string_view name(kMonths[m], 3);
        bool same = true;
        for (int k = 0; k < 3; ++k) {
            char a = f[k];
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
            char b = name[k];
            if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
            if (a != b) same = false;
        }
        if (same) return m + 1;
    }
    return 0;
}

// Days since 1970-01-01 of a civil date.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day within the March-based year: March 1 gives 0, January 1 gives (153 * 10 + 2) / 5 = 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days. For 1970-01-01, era 4 and day 135080 in it make 584388 +
    // 135080 = 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int MonthDays(int y, int m) {
    static const int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDaysIn[m - 1];
}

// Month must be 1 to 12, since it indexes the name table; the callers check month and day first.
// Seconds are always written as 00 because listings carry none.
std::string DateLine(int year, int month, int day, int hour, int minute) {
    const std::int64_t days = DaysFromCivil(year, month, day);
    const int wd = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    char buf[96];
    std::snprintf(buf, sizeof buf, "Last-Modified: %s, %02d %s %04d %02d:%02d:00 GMT\r\n", kDays[wd],
                  day, kMonths[month - 1], year, hour, minute);
    return buf;
}

// Stricter than IsListingField: each of the ten positions accepts only its own letters, so read,
// write and execute must stand in order.
bool MatchesUnixMask(std::string_view l) {
    static const char* kSets[10] = {"-dfl", "-r", "-w", "-xs", "-r", "-w", "-xs", "-r", "-w", "-xs"};
    if (l.size() < 10) return false;
    for (int i = 0; i < 10; ++i) {
        if (std::string_view(kSets[i]).find(l[i]) == std::string_view::npos) return false;
    }
    return true;
}

// Checks only the first eight characters, so "01-05-99" and "01-05-1999" both pass.
bool MatchesDosMask(std::string_view l) {
    return l.size() >= 8 && l[0] >= '0' && l[0] <= '3' && IsDigit(l[1]) && l[2] == '-' &&
           l[3] >= '0' && l[3] <= '3' && IsDigit(l[4]) && l[5] == '-' && IsDigit(l[6]) &&
           IsDigit(l[7]);
}

// Changes only ASCII letters and keeps the length; other bytes pass through.
std::string LowerText(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

// The name stands at the end of the line (or before " -> " of a link), after a character that
// is not a letter, digit or ".".
bool LineNamesFile(const std::string& lowerLine, const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t at = lowerLine.find(name); at != std::string::npos;
         at = lowerLine.find(name, at + 1)) {
        // Keeps "a.txt" from matching inside "data.txt". The search then goes on, as the same text
        // may also stand earlier in the line, for instance as the owner.
        if (at > 0) {
            const char b = lowerLine[at - 1];
            if (IsDigit(b) || (b >= 'a' && b <= 'z') || b == '.') continue;
        }
        const std::size_t end = at + name.size();
        if (end == lowerLine.size() || lowerLine.compare(end, 4, " -> ") == 0) return true;
    }
    return false;
}

}  // namespace

// "a\r\nb" without flush converts "a", copies the line end and returns 1 for the "b". Line ends
// are copied as they came because the page shows them inside PRE. A CR LF pair split between two
// blocks is still copied whole, since the LF is then taken as the end of an empty line.
std::size_t FtpListingToHtml(std::string_view Block, bool first, bool flush, std::string& Html) {
    if (first) Html += "<HTML><PRE>\r\n";
    std::size_t i = 0;
    while (i < Block.size()) {
        std::size_t e = Block.find_first_of("\r\n", i);
        if (e == std::string_view::npos) {
            if (!flush) return Block.size() - i;
            Html += ConvertLine(Block.substr(i));
            return 0;
        }
        Html += ConvertLine(Block.substr(i, e - i));
        std::size_t j = e;
        while (j < Block.size() && (Block[j] == '\r' || Block[j] == '\n')) ++j;
        Html.append(Block.substr(e, j - e));
        i = j;
    }
    return 0;
}

ListingFacts GetLengthFromListing(std::string_view Listing, std::string_view FilePart,
                                  std::string_view IfModifiedSince, std::time_t now) {
    ListingFacts facts;
    std::string decoded;
    if (!DecodeFtpArgument(FilePart, decoded)) return facts;
    // The cut comes after the decoding, so an encoded "%2F" separates folders too. A path ending
    // in a separator leaves an empty name, which matches no line.
    if (std::size_t cut = decoded.find_last_of("/\\"); cut != std::string::npos) {
        decoded.erase(0, cut + 1);
    }
    const std::string name = LowerText(decoded);
    int lines = 0;
    std::string found;
    bool have = false;
    std::size_t i = 0;
    while (i <= Listing.size()) {
        std::size_t e = Listing.find_first_of(std::string_view("\r\n\0", 3), i);
        if (e == std::string_view::npos) e = Listing.size();
        std::string_view line = Listing.substr(i, e - i);
        i = e + 1;
        // CR LF yields an empty piece between its two characters; it must not count as a line.
        if (line.empty()) continue;
        ++lines;
        if (LineNamesFile(LowerText(line), name)) {
            found = std::string(line);
            have = true;
            break;
        }
    }
    // Set before the early return, so the caller learns it even when no line names the file.
    facts.severalLines = lines > 1;
    if (!have) return facts;

    std::vector<std::string_view> f;
    // The views point into found, which must stay unchanged from here on.
    for (const Field& fl : SplitFields(found, 10)) {
        f.push_back(std::string_view(found).substr(fl.begin, fl.end - fl.begin));
    }
    auto field = [&](std::size_t k) { return k < f.size() ? f[k] : std::string_view(); };
    std::string_view month, day, yearOrTime;
    if (MatchesUnixMask(found)) {
        // The size is looked for in field 4 or 3 only, so a month name in field 3 leaves the
        // length unknown.
        if (MonthOf(field(3)) != 0) return facts;
        const std::int64_t n4 = FieldNumber(field(4));
        const std::int64_t n3 = FieldNumber(field(3));
        if (n4 == -2 || (n4 < 0 && n3 == -2)) return facts;  // a size past 18 digits
        // With a group column, "-rw-r--r-- 1 bob staff 1234 Jan 5 2020 a.txt" has its size in
        // field 4. Without one, field 4 is "Jan", which gives -1, and the size comes from field 3.
        // The date columns shift along with it.
        if (n4 > 0) {
            facts.length = n4;
            month = field(5), day = field(6), yearOrTime = field(7);
        } else if (n3 > 0) {
            facts.length = n3;
            month = field(4), day = field(5), yearOrTime = field(6);
        } else {
            facts.length = 0;
        }
        // The size on a link's line is that of the link, not of the file it points to, so the
        // length goes back to unknown.
        if (found[0] == 'l' && facts.length > 0) {
            facts.length = -1;
            return facts;
        }
    } else if (MatchesDosMask(found)) {
        const std::int64_t n = FieldNumber(field(2));
        if (field(2) == "<DIR>") {
            facts.length = 0;
        } else if (n >= 0) {
            facts.length = n;
        }
        return facts;
    } else {
        return facts;
    }

    const int m = MonthOf(month);
    const std::int64_t d = FieldNumber(day);
    // Without a usable date the length already found is still returned.
    if (m == 0 || d < 1 || d > 31) return facts;
    if (IsYear(yearOrTime)) {
        const int y = static_cast<int>(FieldNumber(yearOrTime));
        if (d > MonthDays(y, m)) return facts;
        facts.lastModified = DateLine(y, m, static_cast<int>(d), 0, 0);
    } else if (IsTime(yearOrTime) || (yearOrTime.size() == 4 && yearOrTime[1] == ':')) {
        const std::size_t colon = yearOrTime.find(':');
        const std::int64_t hh = FieldNumber(yearOrTime.substr(0, colon));
        const std::int64_t mm = FieldNumber(yearOrTime.substr(colon + 1));
        if (hh < 0 || hh > 23 || mm < 0 || mm > 59) return facts;
        std::tm t{};
        gmtime_r(&now, &t);
        int y = t.tm_year + 1900;
        // A date with a time lies at most about six months ahead of now; else it is last year's.
        const std::int64_t today = DaysFromCivil(y, t.tm_mon + 1, t.tm_mday);
        // With now at 2024-01-10, "Dec 20" of 2024 lies 345 days ahead, so it becomes 2023.
        // February 29 in a year without one also steps back a year, and the next line drops the
        // date if that year has none either.
        if (d > MonthDays(y, m) || DaysFromCivil(y, m, static_cast<int>(d)) > today + 183) --y;
        if (d > MonthDays(y, m)) return facts;
        facts.lastModified = DateLine(y, m, static_cast<int>(d), static_cast<int>(hh),
                                      static_cast<int>(mm));
    } else {
        return facts;
    }
    // Compares text, not times: the request's date must be spelled exactly as DateLine writes it.
    // An empty lastModified never matches.
    if (!IfModifiedSince.empty() &&
        "Last-Modified: " + std::string(IfModifiedSince) + "\r\n" == facts.lastModified) {
        facts.length = kListingNotModified;
    }
    return facts;
}

}  // namespace tw
