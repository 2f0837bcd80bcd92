#include "foundation/translation.h"

namespace tw {

TStringList& UIStringTable() {
    static TStringList Table;
    return Table;
}

}  // namespace tw
