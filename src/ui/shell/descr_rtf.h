// The rich text of project and folder descriptions. Descriptions are stored as RTF text; the
// description editor shows them in a QTextEdit. This module reads RTF into a small document
// model (paragraphs of runs with bold, italic, underline, size, colour and font, paragraph
// alignment and bullets) and writes the model back as RTF. It reads what the editor's toolbar
// makes and what word processors write for the same: "\par", "\line", "\tab", "\b", "\i",
// "\ul", "\fs", "\cf", "\f" with the font and colour tables, "\'hh" bytes in the document's or
// the font's code page and "\uN" characters; every other control word is ignored and every
// destination it does not know ("\*" groups, tables of styles, pictures, document
// information, list tables) is skipped whole.
//
// Descriptions come from project files, templates and pasted text: the reader takes any bytes,
// holds named limits on size and nesting, and answers a clear error instead of a document when
// the text breaks them or its groups do not balance. Text that does not start with "{\rtf" is
// plain text and becomes one paragraph per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Longest RTF text read.
inline constexpr std::size_t kMaxRtfBytes = std::size_t(16) << 20;
// Deepest nesting of groups.
inline constexpr int kMaxRtfGroupDepth = 512;
// Longest control word (letters) and parameter (digits) taken; longer ones are errors.
inline constexpr std::size_t kMaxRtfWordLength = 32;
inline constexpr std::size_t kMaxRtfParamLength = 10;
// Entries kept of the font and colour tables; further entries are ignored.
inline constexpr std::size_t kMaxRtfTableEntries = 4096;

// The character format of a run.
struct TRtfFormat {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    int HalfPoints = 0;         // font size in half points; 0: the default size
    std::int32_t Color = -1;    // 0xRRGGBB; -1: the default colour
    std::string Font;           // face name; empty: the default font

    bool operator==(const TRtfFormat&) const = default;
};

struct TRtfRun {
    TRtfFormat Format;
    std::string Text;  // UTF-8; "\t" a tab, U+2028 a line break inside the paragraph
    bool operator==(const TRtfRun&) const = default;
};

enum class TRtfAlign : std::uint8_t { Left, Right, Center, Justify };

struct TRtfParagraph {
    std::vector<TRtfRun> Runs;
    TRtfAlign Align = TRtfAlign::Left;
    bool Bullet = false;
    bool operator==(const TRtfParagraph&) const = default;
};

struct TRtfDocument {
    std::vector<TRtfParagraph> Paragraphs;
    // The text: paragraphs joined by "\n", line breaks as "\n", tabs as "\t".
    std::string PlainText() const;
    bool operator==(const TRtfDocument&) const = default;
};

// True when Text starts (after blanks and line ends) with "{\rtf".
bool LooksLikeRtf(std::string_view Text);

// Reads Text into Doc. RTF is read as above; any other text is plain text. Answers false with
// Error set (Doc then empty) when the text is longer than kMaxRtfBytes, nests groups deeper
// than kMaxRtfGroupDepth, ends inside a group, closes a group it never opened, or holds a
// control word or parameter beyond the named lengths.
bool ReadRtf(std::string_view Text, TRtfDocument& Doc, std::string& Error);

// The RTF text of Doc: one font table of the fonts used, one colour table, "\par" after each
// paragraph, characters outside ASCII as "\uN?". Adjacent runs of the same format are joined.
// An empty document gives an RTF text with no paragraph text.
std::string WriteRtf(const TRtfDocument& Doc);

// The document of a plain text: one paragraph per line (CR LF, CR or LF), default format.
TRtfDocument PlainTextDocument(std::string_view Text);

}  // namespace tw
