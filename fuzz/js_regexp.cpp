// Regular expressions on arbitrary bytes: the first line is the pattern, the second the flags,
// the rest the subject. Compiling never raises; matching ends within its budget or raises the
// interpreter's RangeError, and a match lies inside the subject.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "js/interpreter.h"
#include "js/regexp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t a = in.find('\n');
  std::string pattern(in.substr(0, a));
  std::string flags, subject;
  if (a != std::string_view::npos) {
    size_t b = in.find('\n', a + 1);
    flags = std::string(in.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
    if (b != std::string_view::npos) subject = std::string(in.substr(b + 1));
  }
  static thread_local tw::js::TInterpret interp;
  interp.StepsDone = 0;
  interp.StepLimit = 2000000;
  for (bool literal : {false, true}) {
    tw::js::TRegExpRef re = tw::js::CompileRegExp(pattern, flags, literal);
    if (!re) continue;
    for (bool test : {true, false}) {
      int64_t index = 0;
      tw::js::TVart result;
      try {
        tw::js::ExecuteRegExp(*re, tw::js::TStr(subject), index, interp.Global, result, test);
      } catch (const tw::js::Ejs&) {
        continue;
      }
      if (!result.IsNull() && (index < 0 || static_cast<size_t>(index) > subject.size())) std::abort();
    }
  }
  return 0;
}
