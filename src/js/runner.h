// The script runner: runs the scripts of one page through one interpreter and collects the
// URL-like strings they store into properties or pass to host functions.
//
// The owner makes one runner per page, sets PageURL, and runs the page's scripts in document
// order (globals persist from one to the next). Each Run is bounded by kStepLimit instructions.
// Host questions (user agent, location parts) are answered with fixed values and parts of
// PageURL. A runner belongs to one thread; runners on different threads are independent.
#pragma once

#include <string>
#include <vector>

#include "js/interpreter.h"

namespace tw::js {

class TJSParser {
 public:
  static constexpr int32_t kStepLimit = 50000;

  TJSParser();
  TJSParser(const TJSParser&) = delete;
  TJSParser& operator=(const TJSParser&) = delete;

  // Runs one script; Result receives the candidates found (also after a failed run), Info the
  // outcome text. Returns what TInterpret::Run returns; an empty script returns 0 and leaves
  // both untouched.
  int Run(const std::string& script, std::vector<std::string>& result, std::string& info);

  // The interpreter's hooks.
  void StringAssigned(const std::string& name, const std::string& value);
  void ReadHostProperty(const std::string& name, uint8_t& kind, double& number, std::string& text);

  TInterpret Interpreter;
  std::vector<std::string> Found;
  std::string PageURL;

 private:
  const std::string& Host();
  const std::string& Path();
  bool cachesMade_ = false;
  std::string hostCache_, pathCache_;
};

// The second step of StringAssigned: undoes backslash escapes.
std::string UndoBackslashEscapes(const std::string& value);
// Whether a cleaned string is kept as a URL candidate.
bool IsUrlCandidate(const std::string& value);

}  // namespace tw::js
