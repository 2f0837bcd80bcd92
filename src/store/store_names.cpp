// The names the download store keeps for itself.
#include "store/store_names.h"

#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"

namespace tw {

namespace {

// Prefix + "ovr" + at least one digit, nothing else.
bool IsOverflowFolderName(std::string_view Name, std::string_view Prefix) {
    if (Prefix.empty() || Name.size() <= Prefix.size() + 3) return false;
    if (LowerAscii(Name.substr(0, Prefix.size() + 3)) != LowerAscii(Prefix) + "ovr") return false;
    for (char C : Name.substr(Prefix.size() + 3))
        if (C < '0' || C > '9') return false;
    return true;
}

}  // namespace

bool IsReservedStoreName(std::string_view Component) {
    const std::string L = LowerAscii(Component);
    if (L == "descr.qb3" || L == "%&ovrl.tmp") return true;
    if (EndsWith(L, ".primary") || EndsWith(L, ".$$$")) return true;
    // The form of the store's temporaries: a leftover of a killed write is removed by that name.
    if (IsAtomicTemporaryName(L)) return true;
    if (L.find("ovr") == std::string::npos) return false;
    if (IsOverflowFolderName(L, "%&")) return true;
    const auto Options = CurrentOptions();
    return Options && IsOverflowFolderName(L, Options->OvrSymbol);
}

std::string AvoidReservedStoreName(std::string_view Component) {
    std::string Out(Component);
    if (IsReservedStoreName(Component)) Out += '_';
    return Out;
}

}  // namespace tw
