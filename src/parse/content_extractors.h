// Link finders of the non-HTML text formats: style sheets, tables of contents, playlists,
// stream reference lists, metalink files, Authorware maps, DMB projects and ".url" files.
//
// Each finder reads the lower-cased working text (from TextPos to its end) and returns the
// stretches that hold links, as offsets into that text, in text order and without overlap,
// with the tag-table row the link stands for. The parse step's glue (content_stages.cpp) then
// writes the text between them, hands each stretch to the link scanner and collects mirror
// alternatives. The finders copy nothing and never read past the view they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The tag-table row made current while a link is handed on.
enum class TExtractRow : std::uint8_t { Anchor, Frame, Image, Style, Video, Param, Applet };

struct TFoundSpan {
    std::size_t Begin = 0;  // first byte of the value
    std::size_t End = 0;    // one past its last byte
    TExtractRow Row = TExtractRow::Anchor;
    bool operator==(const TFoundSpan&) const = default;
};

// Style sheets: positions for the CSS url() reader: the offset just after each "url(" that is
// taken, and of the opening quote after each "@import" followed by a quoted name.
std::vector<std::size_t> FindCssUrlStarts(std::string_view Low);

std::vector<TFoundSpan> FindTocLinks(std::string_view Low);
// An RPM package (leading bytes 237, 171) gives nothing.
std::vector<TFoundSpan> FindPlaylistLinks(std::string_view Low);

struct TAsxLinks {
    std::vector<TFoundSpan> Spans;
    bool ReferenceList = false;  // the text begins "[reference]": request http:// as mms://
    bool MirrorList = false;     // every later link is an alternative address of the first
};
TAsxLinks FindAsxLinks(std::string_view Low);
// Metalink "<url" elements with a "type" attribute (every metalink file is a mirror list).
std::vector<TFoundSpan> FindXmlUrlElements(std::string_view Low);
std::vector<TFoundSpan> FindAuthorwareMapLinks(std::string_view Low);
std::vector<TFoundSpan> FindDmbProjectLinks(std::string_view Low);
std::vector<TFoundSpan> FindUrlLines(std::string_view Low);

// The title text of a title element: from after the first ">" at or after TagStart up to End
// (both offsets into Cased); empty when there is none.
std::string_view PageTitleText(std::string_view Cased, std::size_t TagStart, std::size_t End);

// Mirror lists: Url added to a record's alternative addresses (sorted, no duplicates) unless it
// is the record's own URL.
void AddMirrorAddress(std::vector<std::string>& Alternatives, std::string_view OwnUrl,
                      std::string_view Url);

}  // namespace tw
