// A checked list read from arbitrary bytes: every entry is one line, the text written back reads
// as the same entries once written (a stable round trip), and the count stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/checked_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    for (bool Skip : {false, true}) {
        const auto Read = tw::ReadCheckedList(Text, Skip);
        if (Read.size() > tw::kMaxCheckedEntries) abort();
        for (const auto& E : Read)
            if (E.Text.find_first_of("\r\n") != std::string::npos) abort();
        const std::string Once = tw::CheckedListText(Read);
        const auto Again = tw::ReadCheckedList(Once, Skip);
        const std::string Twice = tw::CheckedListText(Again);
        if (tw::ReadCheckedList(Twice, Skip) != Again) abort();
        if (Twice != tw::CheckedListText(tw::ReadCheckedList(Twice, Skip))) abort();
        // Each entry written keeps its marks.
        if (!Skip && !Read.empty() && Again.size() == Read.size())
            for (std::size_t I = 0; I < Read.size(); ++I)
                if (Again[I].Checked != Read[I].Checked || Again[I].Protected != Read[I].Protected) abort();
    }
    return 0;
}
