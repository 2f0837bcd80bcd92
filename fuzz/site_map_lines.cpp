// Stored URL map lines as the Map page reads them: the details of a file row (its level, size
// and date) and whether a row's file is streaming media for the desktop's player.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/browser/browse_rules.h"
#include "ui/browser/site_map.h"
#include "ui/shell/ui_strings.h"

using namespace tw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool Loaded = [] {
        LoadBuiltInUIStrings();
        return true;
    }();
    (void)Loaded;
    if (Size == 0) return 0;
    const int Levels = static_cast<int>(static_cast<std::int8_t>(Data[0]));
    const std::string_view Line(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    const std::size_t Tab = Line.find('\t');
    const std::string_view Path = Line.substr(0, Tab);
    const std::string_view Fields = Tab == std::string_view::npos ? std::string_view() : Line.substr(Tab + 1);
    const std::string Details = SiteMapFileDetails(Fields, Levels, ", Downloaded: D");
    // Either nothing, or a text that begins with the level and holds no line break of the line.
    if (!Details.empty() && Details.rfind(UIString(101) + " ", 0) != 0) std::abort();
    if (Details.size() > Line.size() + 96) std::abort();
    const bool Plays = PlaysAsStream(Path, Tab != std::string_view::npos, Fields);
    if (Plays && !HasStreamingExtension(Path)) std::abort();
    (void)IsStreamingMime(Fields);
    return 0;
}
