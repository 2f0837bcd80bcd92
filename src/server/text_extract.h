// Plain text out of downloaded pages, and the word search over it: the routines that the
// full-text indexer, the project word search, the download engine's keyword filter, the text
// export and the content search share.
//
// The conversions work in place on a byte buffer (UTF-8, or single-byte text): the output is
// written over the input, never overtakes it, and is followed by a zero byte whenever it came
// out shorter than the input. They never fail: an unterminated comment or script drops the
// rest of the text, a malformed entity is copied or dropped.
//
// End is a position in the buffer (kToZero: up to the first zero byte). Without StepOverZero a
// zero byte before End also ends the work; with it zero bytes are stepped over (and dropped
// from the text). The buffer must hold one writable byte at End.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

inline constexpr std::size_t kToZero = static_cast<std::size_t>(-1);

// Removes comments ("<!--" to "-->") and script blocks ("<script" followed by a space or ">",
// to "/script>") in place and answers the new end, where a zero byte is written. Inside a
// script, "/script>" right after a backslash or after "write('<" is text the script writes,
// not the block's end. A block without its end drops everything from its "<" on. Every
// "</script>" left afterwards is blanked.
std::size_t StripCommentsAndScripts(char* Buf, std::size_t End, bool StepOverZero);

// Options of the tag walk beyond the buffer limits.
struct THtmlTextOptions {
    // Tabs, CR and LF become single spaces (a break after "-" joins the two parts).
    bool CollapseBreaks = true;
    // CR LF stands where a "<br", "<p" or "<div" tag stood; tabs, CR and LF are kept.
    bool KeepBreaks = false;
    // The option texts of select elements are dropped (the text export asks for it).
    bool SkipSelect = false;
    // The buffer is UTF-8: a numeric entity of 128 to 255 is written as its UTF-8 form.
    bool Utf8 = false;
};

// HTML to plain text in place: tags go (inline ones such as "<b>" without a word break, the
// others leaving one space), the content of style and leftover script elements goes, named
// entities become word breaks and numeric ones ("&#65;", "&#X41;") their byte, runs of spaces
// shrink to one. Answers the length of the text.
std::size_t HtmlToText(char* Buf, std::size_t End, bool StepOverZero,
                       const THtmlTextOptions& Options);
std::size_t HtmlToText(char* Buf, std::size_t End, bool StepOverZero, bool CollapseBreaks);
// The indexer's form: breaks collapsed, select elements kept.
std::size_t IndexHtmlToText(char* Buf, std::size_t End, bool StepOverZero, bool Utf8 = false);
// The text export's form: CR LF where "<br", "<p" and "<div" stood, breaks kept.
std::size_t HtmlToTextWithBreaks(char* Buf, std::size_t End, bool StepOverZero,
                                 bool SkipSelect = false, bool Utf8 = false);

// One entry of a split query: a word or a quoted phrase, or the UTF-8 form of the entry that
// follows it.
struct TQueryWord {
    std::string Text;
    bool Utf8Form = false;
};
using TQueryWords = std::vector<TQueryWord>;

// Splits a query into words and double-quoted phrases and appends them to List. Two double
// quotes in a row (not ending the query) stand for one literal quote; text after a quote that
// is never closed is ignored. Entries are trimmed; empty ones are not added. With
// AddUtf8Forms each entry whose UTF-8 form (read as Windows-1252) differs is preceded by that
// form.
void SplitSearchQuery(std::string_view Query, TQueryWords& List, bool AddUtf8Forms);

// Where a search matched: the match and up to four words of text on either side.
struct TMatchContext {
    std::string Before, Match, After;
};

// Searches Text[0, End) for the words (lower case; letters folded in the text, ASCII and the
// Latin-1 letters of UTF-8). Unless AlreadyPlain the text is first stripped and converted in
// place. MatchAll: 1 every word found (a word is also tried as its UTF-8 form), 0 some, -1 none;
// the context is that of the first word when it was found. Otherwise 1 with the context of
// the earliest match of any word, or -1.
int FindWordsInBuffer(char* Text, const TQueryWords& Words, std::size_t End, bool AlreadyPlain,
                      TMatchContext& Context, bool MatchAll, bool StepOverZero);

// The checksum that tells changed content apart: rotate-left-by-1 of (sum + byte) over the
// bytes; never 0 (a 0 is reported as 1).
std::uint32_t ContentChecksum(std::string_view Bytes);

// What FindWordsInFile answers besides its result.
struct TFileSearch {
    TMatchContext Context;
    std::uint32_t Checksum = 0;
};

// Files larger than this are not searched (the result is -1).
inline constexpr std::int64_t kMaxSearchedFileBytes = 256ll << 20;

// Searches a file (or Data when given) for the words of Query: the page is decoded to UTF-8
// first (byte-order mark, declared charset, valid UTF-8, else Windows-1252), a PDF ("%PDF")
// is searched through the text of its pages, and unless AlreadyPlain the HTML is turned into
// text. MatchAll: 1 all words found, 0 some, -1 none; otherwise 1 a word found, -1 none. -1
// too when the file cannot be read.
int FindWordsInFile(const std::string& FileName, const char* Data, std::size_t DataLength,
                    bool AlreadyPlain, TFileSearch& Out, bool MatchAll, std::string_view Query);

// Lower-cases ASCII letters and the Latin-1 capitals of UTF-8 (two-byte forms), in place; the
// length never changes.
void FoldTextCase(char* Text, std::size_t Length);
std::string FoldTextCase(std::string_view Text);

}  // namespace tw
