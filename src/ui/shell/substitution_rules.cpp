// The rule editor's rows and their outside forms.
#include "ui/shell/substitution_rules.h"

#include <charconv>

#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "parse/substitutions.h"

namespace tw {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// A field as it may stand in a rule line: TAB, CR and LF become blanks.
std::string CleanField(std::string_view Field) {
    std::string Out(Field);
    for (char& C : Out)
        if (C == '\t' || C == '\r' || C == '\n') C = ' ';
    return Out;
}

// The lines of Text split at CR LF, LF or CR; a final line break ends the last line.
std::vector<std::string_view> Lines(std::string_view Text, std::size_t Limit) {
    // The views point into Text, which must outlive them. "a\r\n" gives one line, because Start
    // then equals the size; "\r\n\r\n" gives two empty ones. Empty lines are kept here, since the
    // clipboard form finds its values by line position.
    std::vector<std::string_view> Out;
    std::size_t Start = 0;
    while (Start < Text.size() && Out.size() < Limit) {
        std::size_t End = Start;
        while (End < Text.size() && Text[End] != '\r' && Text[End] != '\n') ++End;
        Out.push_back(Text.substr(Start, End - Start));
        // Steps over the CR of a pair so that CR LF counts as one break; LF followed by CR counts
        // as two, with an empty line between.
        if (End < Text.size() && Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n') ++End;
        Start = End + 1;
    }
    return Out;
}

// The cast keeps bytes from 0x80 up from turning negative and passing as blanks where char is
// signed. NUL is left out because the CSV splitter handles it separately.
bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' ' && C != '\0'; }

}  // namespace

const char* SubstKindText(int Kind) {
    switch (Kind) {
        case 1: return "Filenames";
        case 2: return "Disabled";
        case 3: return "HTML Text";
        default: return "URLs";
    }
}

// "URLs" has no case of its own: it fails as a number and so gives 0. The whole word must be a
// number that fits an int, so "7" gives 7, while "7x" and an overflowing number give 0.
int SubstKindFromWord(std::string_view Word) {
    const std::string W = LowerAscii(Word);
    if (W == "filenames") return 1;
    if (W == "disabled") return 2;
    if (W == "html text") return 3;
    std::string_view Digits = W;
    // from_chars accepts a minus but no plus sign, so one leading plus is removed first.
    if (!Digits.empty() && Digits.front() == '+') Digits.remove_prefix(1);
    int Value = 0;
    const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
    if (Error != std::errc() || End != Digits.data() + Digits.size() || Digits.empty()) return 0;
    return Value;
}

std::vector<TSubstRow> SubstRowsFromText(std::string_view Rules) {
    std::vector<TSubstRow> Rows;
    // Empty lines count towards the 40000 lines split here but not towards the 10000 rows, so a
    // text made mostly of line breaks cannot grow the list without bound.
    for (std::string_view Line : Lines(Rules, kMaxSubstRows * 4)) {
        if (Line.empty()) continue;
        if (Rows.size() >= kMaxSubstRows) break;
        const TSubstitutionRule R = ParseSubstitutionRule(Line);
        Rows.push_back({int(R.Kind), R.Mask, R.Search, R.Replacement});
    }
    return Rows;
}

std::string SubstRowsToText(const std::vector<TSubstRow>& Rows) {
    std::string Out;
    for (const TSubstRow& R : Rows) {
        Out += CleanField(R.Mask) + '\t' + CleanField(R.Search) + '\t' + CleanField(R.Replacement);
        // Choosing the letter by the text rather than by the code makes an unknown kind such as 7
        // count as "URLs", and its line gets no letter.
        const std::string_view Text = SubstKindText(R.Kind);
        if (Text == "HTML Text")
            Out += "\tT";
        else if (Text == "Disabled")
            Out += "\tD";
        else if (Text != "URLs")
            Out += "\tX";
        Out += kCrLf;
    }
    return Out;
}

std::string SubstRowToClipboard(const TSubstRow& Row) {
    std::string Out;
    // Labels and values alike take exactly one line each, even when a value is empty.
    // SubstRowFromClipboard depends on this, as it takes the values from fixed positions.
    for (std::string_view Part : {std::string_view("URL:"), std::string_view(Row.Mask), std::string_view("Replace:"),
                                  std::string_view(Row.Search), std::string_view("With:"),
                                  std::string_view(Row.Replacement), std::string_view("Apply to:"),
                                  std::string_view(SubstKindText(Row.Kind))}) {
        Out += CleanField(Part);
        Out += kCrLf;
    }
    return Out;
}

bool IsSubstClipboardText(std::string_view Text) { return Text.starts_with("URL:"); }

bool SubstRowFromClipboard(std::string_view Text, TSubstRow& Row) {
    const std::vector<std::string_view> L = Lines(Text, 8);
    if (L.size() <= 7 || !L[0].starts_with("URL:")) return false;
    Row = {SubstKindFromWord(L[7]), std::string(L[1]), std::string(L[3]), std::string(L[5])};
    return true;
}

// Every round of the outer loop consumes at least one character, so the loop ends on any input. A
// comma where a value should begin gives an empty field and is consumed by the separator step. For
// example, a b,,"c,d" gives four fields: a, b, an empty one and c,d.
std::vector<std::string> SplitSubstCsvLine(std::string_view Line) {
    std::vector<std::string> Fields;
    std::size_t P = 0;
    const std::size_t N = Line.size();
    auto SkipBlanks = [&] {
        while (P < N && IsBlank(Line[P])) ++P;
    };
    SkipBlanks();
    while (P < N) {
        std::string Field;
        if (Line[P] == '"') {
            // A quoted value: up to the closing quote; "" stands for one quote. An unclosed
            // value runs to the end of the line.
            ++P;
            while (P < N) {
                if (Line[P] == '"') {
                    // Looks one character ahead to tell a doubled quote from the closing one:
                    // "a""b" in the file becomes a"b.
                    if (P + 1 < N && Line[P + 1] == '"') {
                        Field += '"';
                        P += 2;
                        continue;
                    }
                    ++P;
                    break;
                }
                Field += Line[P++];
            }
        } else {
            while (P < N && !IsBlank(Line[P]) && Line[P] != ',' && Line[P] != '\0') Field += Line[P++];
            if (P < N && Line[P] == '\0') ++P;  // a NUL is dropped, never ends the reading
        }
        Fields.push_back(std::move(Field));
        SkipBlanks();
        if (P < N && Line[P] == ',') {
            ++P;
            if (P == N) Fields.emplace_back();  // a trailing comma ends with an empty value
            SkipBlanks();
        }
    }
    return Fields;
}

std::vector<TSubstRow> SubstRowsFromCsv(std::string_view Text) {
    // The cut comes before the split, so it may fall inside a line, whose first part is then read
    // as a whole line. As each line takes at least one byte of the text, the same number as line
    // limit below never cuts anything more.
    if (Text.size() > kMaxSubstFileBytes) Text = Text.substr(0, kMaxSubstFileBytes);
    std::vector<TSubstRow> Rows;
    for (std::string_view Line : Lines(Text, kMaxSubstFileBytes)) {
        if (Rows.size() >= kMaxSubstRows) break;
        std::vector<std::string> F = SplitSubstCsvLine(Line);
        if (F.size() < 2) continue;
        // Pads short lines so that F[2] and F[3] exist. The line a,b gives mask a, search b, an
        // empty replacement and kind 0; fields after the fourth are ignored.
        F.resize(std::max<std::size_t>(F.size(), 4));
        Rows.push_back({SubstKindFromWord(F[3]), CleanField(F[0]), CleanField(F[1]), CleanField(F[2])});
    }
    return Rows;
}

std::string SubstRowsToCsv(const std::vector<TSubstRow>& Rows) {
    // Quoting every value keeps commas, blanks and empty values intact when SplitSubstCsvLine
    // reads the line back. An unknown kind does not survive the trip: it is written as "URLs" and
    // returns as 0.
    auto Quoted = [](std::string_view V) {
        std::string Out = "\"";
        for (char C : CleanField(V)) {
            if (C == '"') Out += '"';
            Out += C;
        }
        return Out + '"';
    };
    std::string Out;
    for (const TSubstRow& R : Rows)
        Out += Quoted(R.Mask) + ',' + Quoted(R.Search) + ',' + Quoted(R.Replacement) + ',' +
               Quoted(SubstKindText(R.Kind)) + std::string(kCrLf);
    return Out;
}

void SubstTestRules(const std::vector<TSubstRow>& Rows, TStringList& Rules) {
    // File-name rows and rows of unknown kind pass this test too, and are added without their
    // kind.
    for (const TSubstRow& R : Rows)
        if (R.Kind != 2 && R.Kind != 3)
            Rules.Add(CleanField(R.Mask) + '\t' + CleanField(R.Search) + '\t' + CleanField(R.Replacement));
}

}  // namespace tw
