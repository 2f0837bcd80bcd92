#include "ui/shell/start_page_rules.h"

#include "foundation/textconv.h"

namespace tw {

namespace {

constexpr std::int64_t kKbTenths = 102;      // bytes in a tenth of a Kb, as the chart counts
constexpr std::int64_t kMbTenths = 104448;   // 102 x 1024

constexpr std::int32_t kFirstOwnGlyphTemplate = 7001;
constexpr std::int32_t kLastOwnGlyphTemplate = 7011;
constexpr std::uint32_t kBuiltInTileColor = 0x266C9F;  // red 38, green 108, blue 159
constexpr std::uint32_t kUserTileColor = 0x4395D1;     // red 67, green 149, blue 209

// Whole percent of Part in Total (Total > 0) without overflowing for any file size.
std::int64_t Percent(std::int64_t Part, std::int64_t Total) {
    return static_cast<std::int64_t>(static_cast<__int128>(Part) * 100 / Total);
}

}  // namespace

TChartScale ChartScaleFor(std::int64_t TotalBytes) {
    if (TotalBytes < kChartMbFrom) return {TChartUnit::Kb, kKbTenths};
    return {TChartUnit::Mb, kMbTenths};
}

std::string FormatCategoryText(std::int64_t Files, std::int64_t Bytes, std::int64_t Total, const TChartScale& Scale,
                               std::string_view UnitWord) {
    std::string S = Int64ToStrSep(Files) + "  " + FormatTenths(Bytes / Scale.Divisor) + " " + std::string(UnitWord);
    if (Total > 0) S += "  " + std::to_string(Percent(Bytes, Total)) + "%";
    return S;
}

TTileLook TemplateTileLook(std::int32_t TemplateId) {
    if (TemplateId >= kFirstOwnGlyphTemplate && TemplateId <= kLastOwnGlyphTemplate)
        return {int(TemplateId - kFirstOwnGlyphTemplate + 1), kBuiltInTileColor};
    return {0, kUserTileColor};
}

std::string StartPageButtonCaption(std::string_view Caption, bool DropEllipsis) {
    std::string S(Caption);
    if (const auto Amp = S.find('&'); Amp != std::string::npos) S.erase(Amp, 1);
    if (DropEllipsis)
        if (const auto Dots = S.find("..."); Dots != std::string::npos) S.erase(Dots, 3);
    return S;
}

}  // namespace tw
