// Arbitrary bytes as script text: the lexer's token stream to the end, the compiler, and a run
// bounded by a small step limit and memory budget. Nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "js/interpreter.h"
#include "js/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  tw::js::CLexer lexer(text);
  tw::js::TToken t;
  for (size_t i = 0; i <= size + 1; ++i) {
    lexer.NextToken(t);
    if (t.Kind == tw::js::TTokenKind::tkEnd) break;
  }
  tw::js::TInterpret interp;
  interp.StepLimit = 20000;
  interp.Wall->Budget.Limit = size_t{16} << 20;
  interp.Wall->Budget.ChurnLimit = size_t{64} << 20;
  interp.Run(text);
  interp.Run(text);  // globals left by the first run
  return 0;
}
