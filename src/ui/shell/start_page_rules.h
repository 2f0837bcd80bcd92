// What the start page decides without widgets: the unit and texts of its file-type chart, the
// look of a template's tile, and the captions its buttons take from the window's commands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/stats_project.h"

namespace tw {

// The file-type chart's bars, top to bottom.
inline constexpr std::array<TFileKind, 6> kChartKinds = {TFileKind::Other, TFileKind::Archive, TFileKind::Video,
                                                         TFileKind::Audio, TFileKind::Image, TFileKind::Text};

enum class TChartUnit { Kb, Mb };
// How the chart writes sizes: the unit and the divisor that turns bytes into tenths of it.
struct TChartScale {
    TChartUnit Unit = TChartUnit::Kb;
    std::int64_t Divisor = 102;
    bool operator==(const TChartScale&) const = default;
};
// Projects whose files total less than this many bytes are shown in Kb, others in Mb.
inline constexpr std::int64_t kChartMbFrom = 10485761;
TChartScale ChartScaleFor(std::int64_t TotalBytes);

// One bar's text: the file count with thousands separators, two blanks, the bytes in tenths of
// the unit, a blank and UnitWord; when Total is not 0, two blanks, the share of Total in whole
// percent and "%". "1,024  2.0 Kb  50%".
std::string FormatCategoryText(std::int64_t Files, std::int64_t Bytes, std::int64_t Total, const TChartScale& Scale,
                               std::string_view UnitWord);

// A template tile's picture (an index into the task pictures) and colour (0xRRGGBB): built-in
// templates 7001..7011 their own picture on the darker blue, every other template picture 0 on
// the lighter blue.
struct TTileLook {
    int Glyph = 0;
    std::uint32_t Color = 0;
    bool operator==(const TTileLook&) const = default;
};
TTileLook TemplateTileLook(std::int32_t TemplateId);

// A window command's caption as a start page button shows it: its first "&" removed and, when
// DropEllipsis, its first "..." too.
std::string StartPageButtonCaption(std::string_view Caption, bool DropEllipsis);

}  // namespace tw
