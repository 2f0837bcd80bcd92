// IP-location answers: each row of the whois panel from any bytes, the labels and tags searched
// in any answer, and the map address and the copied text built from what the rows hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/browser/whois_panel.h"

using namespace tw;

namespace {

// A row holds no control character and keeps to its bound (three values and two separators).
void CheckRow(const std::string& Row) {
    if (Row.size() > 3 * kMaxGeoValue + 4) std::abort();
    for (char C : Row)
        if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Answer(reinterpret_cast<const char*>(Data), Size);
    std::string Rows[3];
    int I = 0;
    for (TGeoRow R : {TGeoRow::Location, TGeoRow::Coordinates, TGeoRow::Provider}) {
        Rows[I] = ParseGeoAnswer(Answer, R);
        CheckRow(Rows[I]);
        if (Rows[I].empty()) std::abort();  // a row always says something
        ++I;
    }
    // The answer's first line as a label and a tag searched in the rest.
    const std::size_t Cut = Answer.find('\n');
    if (Cut != std::string_view::npos) {
        const std::string_view Key = Answer.substr(0, Cut), Rest = Answer.substr(Cut + 1);
        CheckRow(ExtractBoldValue(Rest, Key));
        CheckRow(ExtractTagValue(Rest, Key, Key.substr(0, Key.size() / 2)));
    }
    // The map address carries what the rows hold only encoded.
    const std::string Map = BuildMapUrl(kDefaultMapService, Rows[1], Rows[0], Rows[2]);
    for (char C : Map.substr(kDefaultMapService.size()))
        if (C == ' ' || C == '#' || static_cast<unsigned char>(C) >= 0x7f || static_cast<unsigned char>(C) < 0x20)
            std::abort();
    if (Map.find("&iwloc=A&hl=en") != Map.size() - 14) std::abort();
    (void)WhoisCopyText({{"IP Location:", Rows[0]}, {"Registrant:", std::string(Answer.substr(0, 256))}});
    (void)WhoisStartEnabled(Answer);
    return 0;
}
