// The URL macro language of starting URLs and option lines: "{:" body "}".
//
// ExpandUrlMacros turns a template either into a list of texts (collecting mode: number, letter
// and Roman ranges "{:1..10|2}", "{:roman:i..x}", comma lists "{:a,b}", the lines of a file
// "{:file=name}", one text per starting server, folder or file name) or into one text (single
// mode: dates and times, parts of a reference URL, variables). Macros are found from the start
// of the text again after each one, so text that a macro inserts may hold macros too. A
// malformed or unknown macro disappears; a "{:" without "}" removes the rest of the text.
//
// Macro words (the body's beginning decides, without regard to ASCII case, in this order):
//   setdate=date|date+N|date-N|date+NM|time+N|time-N   working date from now (N days, months
//        or minutes); "julian[+N|-N]" today's Julian day number;
//   day 0day shortday longday month 0month shortmonth longmonth year longyear week 0week
//   hour 0hour minute 0minute second 0second: parts of the working date (English names, no
//        locale); "javascripttime[+N|-N]" its Unix milliseconds plus N;
//   #longmonths:a,b,...  #shortmonths:a,b,...  month names for the rest of this expansion;
//   server domain dir filename (over the project's lists, or of the reference URL in single
//        mode) and refserver refdomain refdir reffilename (of the reference URL);
//   file=name, fileurlencode=name; ranges and lists (collecting mode); "name=value" sets a
//        variable; any other body inserts the variable of that name.
// A range or list may end in "#label"; "{:#label}" later in the text inserts the current value,
// "{:#label*N}", "+N", "-N", "/N", "\N" an integer computed from it.
//
// Safety and bounds: "file=" reads only files that the project itself names (the sources'
// namedFiles); a macro that arrives in other text reads nothing. The number of results, the
// depth of nested expansions, the rounds of macros found in inserted text, the growth of one
// text and the total work are capped (UrlMacroLimits); a range step of 0 or less counts as 1;
// a back-reference that divides by 0 gives 0. Month-name changes never leave the expansion.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/datetime.h"

namespace tw {

class TStringList;

// Bounds of one expansion, all of its nested expansions together.
struct UrlMacroLimits {
    // Collected texts; the expansion stops when it has produced this many.
    std::size_t maxResults = 1'000'000;
    // Nested expansions inside one another (one per range, list, file or URL-part macro); a
    // series that would go deeper produces nothing.
    int maxNesting = 32;
    // Rounds of macros inside text that a macro inserted (a variable holding a macro, and so
    // on); a macro found deeper is removed without effect.
    int maxInsertRounds = 8;
    // A text that would grow past this many bytes by an insertion gets nothing inserted.
    std::size_t maxTextLength = 1 << 20;
    // Work units (bytes scanned or copied, plus a fixed cost per step); the expansion stops
    // when they run out.
    std::size_t maxWork = 1'000'000'000;
};

// What an expansion may draw on besides its template: the project's lists, the files the user
// named in the project, the clock and the limits.
struct UrlMacroSources {
    // Starting servers (object tag 1 marks a variant form of a host that is also listed plainly,
    // which "domain" skips), folders and file names; each may be missing.
    const TStringList* servers = nullptr;
    const TStringList* folders = nullptr;
    const TStringList* fileNames = nullptr;
    // The only files that "file=" and "fileurlencode=" may read, as the project names them
    // (compared byte for byte after blanks and one pair of quotes are trimmed).
    std::vector<std::string> namedFiles;
    // The current local date and time for "setdate=" and "julian"; Now() when not set.
    std::function<TDateTime()> clock;
    UrlMacroLimits limits;
};

// Expands Template. Collecting mode (Collect and a Results list): every finished text is
// appended to Results with Tag as its object. Single mode: series insert nothing. Expanded
// receives the finished text (in collecting mode the last one). Variables holds "name=value"
// lines; assignments are appended to it and stay for later expansions. WorkingDate is the date
// the date macros show until a "setdate=" changes it. File read failures are silent. Answers
// false when a limit cut the expansion short, true otherwise.
bool ExpandUrlMacros(std::string_view Template, bool Collect, TStringList* Results, void* Tag,
                     TDateTime WorkingDate, std::string_view ReferenceUrl, TStringList& Variables,
                     const UrlMacroSources& Sources, std::string& Expanded);

// Text with "0" in front up to Width characters; a text already as long is unchanged.
std::string ZeroPadLeft(std::string_view Text, int Width);

// True when Text is not empty and holds only "-" and the digits 0 to 9 (so "--" counts).
bool IsIntegerText(std::string_view Text);

// Value from 1 to 3999 as an upper-case Roman numeral with the subtractive forms; "Invalid"
// for any other value.
std::string IntToRoman(int Value);

// The value of a Roman numeral in either case; 0 for the empty text, -1 for an invalid one
// (a letter other than I V X L C D M, a larger group after a smaller one, a group four times in
// a row, a repeated V, L or D, and the forms IVI, IXI, IXIV, IXV and their tens and hundreds).
int RomanToInt(std::string_view Text);

// The host without its first label: the text after the first "."; the host itself when it has
// no ".".
std::string StripFirstHostLabel(std::string_view Host);

}  // namespace tw
