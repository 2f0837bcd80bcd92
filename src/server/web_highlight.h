// Search-word highlighting: every occurrence of the searched words in a page's text (never
// inside a tag or a comment) is wrapped in a bold element with a background colour, one colour
// per word, so that the reader finds the hits at a glance.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::web {

// The opening tags, chosen by a word's number modulo 9; each highlighted word ends with "</B>".
inline constexpr std::string_view kHighlightTags[9] = {
    "<B style=\"color:black;background-color:#ffff66\">",
    "<B style=\"color:black;background-color:#A0FFFF\">",
    "<B style=\"color:black;background-color:#99ff99\">",
    "<B style=\"color:black;background-color:#ff9999\">",
    "<B style=\"color:black;background-color:#ff66ff\">",
    "<B style=\"color:white;background-color:#880000\">",
    "<B style=\"color:white;background-color:#00aa00\">",
    "<B style=\"color:white;background-color:#886800\">",
    "<B style=\"color:white;background-color:#004699\">"};

// The words of a "?highlight=" text: lower-cased (ASCII letters), "%20" as a line break,
// trimmed, one word or phrase per non-empty line, in order.
std::vector<std::string> HighlightWordList(std::string_view Text);

// The earliest position in [From, To] where one of the (lower-case) words starts, matching the
// text with its ASCII letters lowered; at one position the first word of the list wins. A match
// may run past To. Answers false when none starts there.
bool FindFirstWord(std::string_view Text, std::size_t From, std::size_t To,
                   const std::vector<std::string>& Words, std::size_t& Position,
                   std::size_t& WordNumber);

// Highlights the words of WordsText in Page (only a page that holds "<html" or "<body").
void HighlightWords(std::string& Page, std::string_view WordsText);

}  // namespace tw::web
