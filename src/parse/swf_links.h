// Links inside SWF movies: names of movies loaded by name, GetURL action records, URLs and file
// names in text fields and action strings. A compressed movie ("CWS") is inflated first and
// kept uncompressed. A link is rewritten in place only when its new text is no longer than the
// old one, so no tag, action record or file length changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The largest inflated movie, whatever its header claims.
inline constexpr std::size_t kMaxSwfInflated = 64u << 20;
// The longest absolute or GetURL candidate read.
inline constexpr std::size_t kMaxSwfUrl = 300;

// Buf starting "CWS": replaced by the uncompressed movie ("FWS", the same version, the real
// length in the header). False (Buf unchanged) when it is not compressed, the stream is
// damaged, or it inflates beyond kMaxSwfInflated.
bool InflateSwf(std::string& Buf);

enum class TSwfLinkKind : std::uint8_t {
    MovieName,  // a movie loaded by name: Text is the name (".swf" to be added)
    GetUrl,     // the URL string of a GetURL action record
    Absolute,   // "http://", "https://" or "/" in a string
    Relative,   // "../" or a file name with a known extension
};

struct TSwfLink {
    std::size_t Begin = 0, End = 0;  // the bytes of the candidate in the movie
    TSwfLinkKind Kind = TSwfLinkKind::Relative;
    std::string Text;                // the link as taken (a trailing "'" dropped)
    bool InHref = false;             // the candidate follows href=" of a text field
    bool operator==(const TSwfLink&) const = default;
};

// The candidates of an uncompressed movie (or of any bytes), in order, without overlap.
std::vector<TSwfLink> FindSwfLinks(std::string_view Buf);

// Writes NewText over the candidate when it is not empty and not longer: a GetURL record gets
// the text, a zero byte and its target name moved up behind it; other candidates are padded
// with blanks (inside href="...": the closing quote follows the text). False: left alone.
bool RewriteSwfLink(std::string& Buf, const TSwfLink& Link, std::string_view NewText);

// ---- Flash parameters of a page ---------------------------------------------------------------

// What the value stands in.
struct TFlashValueKind {
    bool FlashVars = false;  // "flashvars" stands in the 35 characters before the value
    bool Param = false;      // the value of a <param>
    bool CodeBase = false;   // the value of <param name='codebase'>
};

// One piece of a parameter value that is offered as a link, with what it changes for the call.
struct TFlashPiece {
    std::size_t Begin = 0, End = 0;  // in the value
    bool Player = false;             // a player's media file (UrlParamPlayer)
    bool LevelStep = false;          // following it costs a level
    bool CodeBaseActive = false;     // a ".cab" file: resolved against the applet's code base
    bool CodeBaseParam = false;      // an image of the applet
    bool operator==(const TFlashPiece&) const = default;
};

// The pieces of a (lower-cased) parameter value that are links, in order, without overlap;
// everything between them stays as it is.
std::vector<TFlashPiece> SplitFlashValue(std::string_view Value, const TFlashValueKind& Kind);

}  // namespace tw
