/*
 * Carries a string list to and from disk through the file routines: loading gathers the file in
 * pieces of up to 65536 bytes and replaces the list only once the end was reached without an
 * error.
 */
#include "foundation/file_strings.h"

#include <string>

#include "foundation/file_util.h"
#include "foundation/string_list.h"

namespace tw {

bool LoadFromFile(TStringList& List, std::string_view Name) {
    FileHandle h = OpenFileRead(Name);
    if (h == InvalidHandle) return false;
    std::string text;
    char buf[65536];
    int64_t n = 0;
    bool ok = true;
    for (;;) {
        if (!ReadSome(h, buf, sizeof buf, n)) {
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
    }
    CloseFile(h);
    if (!ok) return false;
    List.SetText(text);
    return true;
}

bool SaveToFile(const TStringList& List, std::string_view Name) {
    return SaveStrToFile(Name, List.Text());
}

}  // namespace tw
