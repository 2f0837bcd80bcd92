// The tips: short hints on the program's features that its own pages show, one tip a line
// (CR LF between tips; inside a tip "||" marks a line break for HTML output). The program starts
// with the built-in English tips; a language load replaces them with the translated ones
// (ui/main/splash_window.h) and the program's end clears them. Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Number of built-in tips.
inline constexpr int kBuiltInTipCount = 33;

// The built-in English tips, CR LF between them.
std::string_view BuiltInTipsText();
// The tips now in use (the built-in ones until a language replaces them).
const std::string& TipsText();
void SetTipsText(std::string Text);
// The tips of Text, one per line, without empty lines and line ends.
std::vector<std::string> TipLines(std::string_view Text);
// Lines joined by CR LF, the form TipsText keeps.
std::string JoinTipLines(const std::vector<std::string>& Lines);

}  // namespace tw
