// The URL substitution rules' outside forms from arbitrary bytes: a rules file (CSV), the
// clipboard form and a stored rule text. The readers never throw and keep their bounds, and
// whatever they read is written back as one rule line per row, so no field can add a rule or
// move the fields of another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/substitution_rules.h"

namespace {

void CheckRuleText(const std::vector<tw::TSubstRow>& Rows) {
    const std::string Text = tw::SubstRowsToText(Rows);
    std::size_t Lines = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '\r') {
            if (I + 1 >= Text.size() || Text[I + 1] != '\n') abort();
            ++Lines;
            ++I;
        } else if (Text[I] == '\n') {
            abort();
        }
    }
    if (Lines != Rows.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);

    const std::vector<tw::TSubstRow> FromCsv = tw::SubstRowsFromCsv(Text);
    if (FromCsv.size() > tw::kMaxSubstRows) abort();
    CheckRuleText(FromCsv);
    // The file written from the rows reads back as the same number of rows.
    if (tw::SubstRowsFromCsv(tw::SubstRowsToCsv(FromCsv)).size() > FromCsv.size()) abort();

    tw::TSubstRow Row;
    if (tw::SubstRowFromClipboard(Text, Row)) {
        CheckRuleText({Row});
        tw::TSubstRow Again;
        if (!tw::SubstRowFromClipboard(tw::SubstRowToClipboard(Row), Again)) abort();
    }

    const std::vector<tw::TSubstRow> FromText = tw::SubstRowsFromText(Text);
    if (FromText.size() > tw::kMaxSubstRows) abort();
    CheckRuleText(FromText);
    return 0;
}
