// The script runner over arbitrary script text, twice on one runner (as the scripts of one
// page): every run ends with one of its results and an info text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "js/runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  tw::js::TJSParser runner;
  runner.PageURL = "http://www.example.com/dir/page.htm?id=1";
  runner.Interpreter.StepLimit = 20000;
  runner.Interpreter.Wall->Budget.Limit = size_t{16} << 20;
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> found;
    std::string info;
    int r = runner.Run(text, found, info);
    if (r < -3 || r > 1) std::abort();
    if (!text.empty() && info.empty()) std::abort();
  }
  return 0;
}
