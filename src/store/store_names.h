// The names the download store keeps for itself. Beside the saved files, a folder of the store
// may hold its description file ("Descr.QB3"), the overflow marker ("%&Ovrl.tmp") and overflow
// folders ("%&Ovr" + a number, or the OvrSymbol option + "ovr" + a number), ".primary"
// companions (the page as the server sent it, beside the rewritten one), ".$$$" names (a
// file on its way to becoming a folder) and the temporaries of files being written
// (".~tw<hex>-<hex>-<hex>.tmp", see store/stale_temporaries.h). Downloaded content never takes one of these names: the
// local path scheme and the Content-Disposition rename give such a name another one, by the
// scheme's rule for names the system keeps (a "_" is appended), and links point to that name.
// Every test here ignores ASCII letter case.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// True when Component (one name, no folder) is one the store keeps for itself.
bool IsReservedStoreName(std::string_view Component);
// Component itself, or Component + "_" when the store keeps that name.
std::string AvoidReservedStoreName(std::string_view Component);

}  // namespace tw
