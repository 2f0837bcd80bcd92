/*
 * Scans a folder for language files, takes each one's display name from its head and picks the
 * file to start with. ListLanguageFiles builds the list that ChooseLanguageFile searches. File
 * names are compared without regard to case, but a match is returned as the list spells it. Both
 * fall back to the English file without checking that it exists.
 */
#include "setup/language_files.h"

#include <algorithm>
#include <system_error>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "platform/desktop_apps.h"
#include "platform/paths.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

// A language file's header is at its start; more is never needed for the name.
constexpr std::int64_t kHeadBytes = 64 * 1024;

bool Listed(const std::vector<LanguageEntry>& list, std::string_view file) {
    return std::any_of(list.begin(), list.end(),
                       [&](const LanguageEntry& e) { return LowerAscii(e.file) == LowerAscii(file); });
}

}  // namespace

std::vector<LanguageEntry> ListLanguageFiles(const fs::path& folder) {
    std::vector<LanguageEntry> list;
    std::error_code ec;
    // With ec, a folder that cannot be opened gives no entries instead of an exception, and the
    // list ends up with just English.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string file = e.path().filename().string();
        const std::string lower = LowerAscii(file);
        if (!lower.starts_with("zq_") || !lower.ends_with(".int") || !e.is_regular_file(ec)) continue;
        const std::string head = LoadFileHeadUtf8(ToInternalSpelling(e.path()), kHeadBytes);
        const auto value = KeyFileValue(ParseKeyFile(head), "Intl File 4.0", "Language");
        if (!value) continue;
        std::string name;
        for (char c : *value) {
            // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and
            // so drop as control characters.
            if (c != '&' && static_cast<unsigned char>(c) >= 0x20) name += c;
        }
        name = std::string(TrimBlanks(name));
        if (name.empty()) continue;
        list.push_back({name, file});
    }
    // unique drops only neighbours, so equal names must be adjacent; the file name as tie-break
    // decides which one stays, whatever order the folder was read in.
    std::sort(list.begin(), list.end(), [](const LanguageEntry& a, const LanguageEntry& b) {
        return a.name != b.name ? a.name < b.name : a.file < b.file;
    });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const LanguageEntry& a, const LanguageEntry& b) { return a.name == b.name; }),
               list.end());
    if (list.empty()) list.push_back({"English", std::string(kEnglishLanguageFile)});
    return list;
}

std::string ChooseLanguageFile(const std::vector<LanguageEntry>& list, std::string_view preferred,
                               std::string_view systemLanguage) {
    auto spelled = [&](std::string_view file) {
        for (const LanguageEntry& e : list) {
            if (LowerAscii(e.file) == LowerAscii(file)) return e.file;
        }
        return std::string();
    };
    if (!preferred.empty() && Listed(list, preferred)) return spelled(preferred);
    std::string code = LowerAscii(systemLanguage);
    // Without zq_src.int the code stays "sr", and zq_sr.int is tried next.
    if (code == "sr" && Listed(list, "zq_src.int")) code = "src";
    if (!code.empty() && Listed(list, "zq_" + code + ".int")) return spelled("zq_" + code + ".int");
    return std::string(kEnglishLanguageFile);
}

}  // namespace tw
