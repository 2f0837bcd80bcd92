/*
 * Runs a script in the embedded interpreter and gathers the strings it assigns that look like URLs
 * or link markup. The constructor hooks two interpreter callbacks: one passes assigned strings
 * through unescaping, trimming and filtering into Found, the other answers reads of browser
 * properties with fixed Internet Explorer values or pieces of PageURL. Run drives the interpreter
 * and then copies Found to the caller. PageURL has to be in place before the first host or path
 * read, because both pieces are cached then.
 */
#include "js/runner.h"

#include <algorithm>
#include <cctype>

namespace tw::js {

namespace {

// Folds only s, so p must already be lower case; an upper-case letter in p would never match.
bool StartsNoCase(const std::string& s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
  return true;
}

bool ContainsNoCase(const std::string& s, std::string_view p) {
  auto it = std::search(s.begin(), s.end(), p.begin(), p.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return it != s.end();
}

bool EndsWith(const std::string& s, std::string_view p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

// Each escape collapses in one left-to-right pass, so output is not unescaped again. A lone
// trailing backslash is kept, and an unknown escape loses its backslash: \/ gives /.
std::string UndoBackslashEscapes(const std::string& v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c != '\\' || i + 1 >= v.size()) {
      out += c;
      continue;
    }
    char e = v[++i];
    switch (e) {
      case 'n': out += "\r\n"; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\n'; break;
      default:
        if (e >= '0' && e <= '7') {
          unsigned v8 = static_cast<unsigned>(e - '0');
          // Takes at most two more octal digits, three in all, and keeps the low byte: \101 gives
          // 65, \777 gives 511 and is stored as 255.
          for (int k = 0; k < 2 && i + 1 < v.size() && v[i + 1] >= '0' && v[i + 1] <= '7'; ++k)
            v8 = v8 * 8 + static_cast<unsigned>(v[++i] - '0');
          out += static_cast<char>(v8 % 256);
        } else {
          out += e;
        }
        break;
    }
  }
  return out;
}

bool IsUrlCandidate(const std::string& v) {
  static const std::string_view kPrefixes[] = {"http://", "https://", "mms://", "mmst://", "rtsp://",
                                               "ftp://", "pnm://", "../", "javascript:"};
  for (auto p : kPrefixes)
    if (StartsNoCase(v, p)) return true;
  // A string that both starts and ends with a slash counts as a path, such as /img/ and also a
  // single slash.
  if (!v.empty() && v.front() == '/' && v.back() == '/') return true;
  if (v.find('?') != std::string::npos || v.find('@') != std::string::npos) return true;
  return ContainsNoCase(v, "src=") || ContainsNoCase(v, "href=") || ContainsNoCase(v, "onclick=");
}

TJSParser::TJSParser() {
  // The callbacks hold this, so they work only while the parser stays alive at the same address.
  Interpreter.OnStringAssigned = [this](TInterpret&, const std::string& n, const std::string& v) {
    StringAssigned(n, v);
  };
  Interpreter.OnReadHostProperty = [this](TInterpret&, const std::string& n, uint8_t& kind,
                                          double& number, std::string& text) {
    ReadHostProperty(n, kind, number, text);
  };
  Interpreter.StepLimit = kStepLimit;
}

int TJSParser::Run(const std::string& script, std::vector<std::string>& result, std::string& info) {
  // An empty script leaves result and info as the caller passed them.
  if (script.empty()) return 0;
  Found.clear();
  std::string text = script;
  // An HTML comment opener at the very start of a line becomes a // comment, hiding the rest of
  // that line from the parser. Overwriting two characters in place keeps the text length
  // unchanged.
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    if ((i == 0 || text[i - 1] == '\n' || text[i - 1] == '\r') && text.compare(i, 4, "<!--") == 0) {
      text[i] = '/';
      text[i + 1] = '/';
    }
  }
  int r = Interpreter.Run(text);
  switch (r) {
    case TInterpret::kParseError: info = "Parsing Error"; break;
    case TInterpret::kExecutionError: info = "Execution Error"; break;
    case TInterpret::kStepLimit: info = "Execution Steps Limit"; break;
    default:
      info = "Stack Depth = " + std::to_string(Interpreter.Stack.Size()) + "\r\nSteps = " + std::to_string(r);
      break;
  }
  // Copied whatever the outcome, so strings found before an error or the step limit still reach
  // the caller.
  result = Found;
  return r;
}

void TJSParser::StringAssigned(const std::string&, const std::string& value) {
  // Measures the raw value; unescaping and trimming can still leave less, even nothing, hence the
  // empty test before back() below.
  if (value.size() < 4) return;
  std::string v = UndoBackslashEscapes(value);
  size_t b = 0, e = v.size();
  while (b < e && static_cast<unsigned char>(v[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(v[e - 1]) <= 32) --e;
  v = v.substr(b, e - b);
  // Drops strings that begin like a user agent, which could otherwise pass once a script appends
  // text containing a question mark.
  if (StartsNoCase(v, "mozilla/")) return;
  if (v.empty() || !IsUrlCandidate(v) || v.back() == '?') return;
  // Bounded: a script that reports in a loop cannot grow the list past the step limit's reach.
  if (Found.size() >= 100000) return;
  Found.push_back(std::move(v));
}

const std::string& TJSParser::Path() {
  // Host fills both caches together.
  if (!cachesMade_) Host();
  return pathCache_;
}

const std::string& TJSParser::Host() {
  if (!cachesMade_) {
    cachesMade_ = true;
    size_t s = PageURL.size() > 8 ? PageURL.find('/', 8) : std::string::npos;
    pathCache_ = s == std::string::npos ? "/" : PageURL.substr(s);
    std::string before = s == std::string::npos ? PageURL : PageURL.substr(0, s);
    size_t last = before.rfind('/');
    hostCache_ = last == std::string::npos ? before : before.substr(last + 1);
  }
  return hostCache_;
}

void TJSParser::ReadHostProperty(const std::string& name, uint8_t& kind, double& number,
                                 std::string& text) {
  // Kind 3 goes with text and is the default; the branches that answer otherwise replace it and
  // return early.
  kind = 3;
  if (name == "window.frames" || name == "window.document.layers") {
    kind = 8;
    return;
  }
  if (name == "window.length") {
    kind = 4;
    number = 0;
    return;
  }
  if (name == "window.navigator.appVersion") {
    text = "4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
    return;
  }
  if (name == "window.navigator.appName") {
    text = "Microsoft Internet Explorer";
    return;
  }
  if (name == "window.navigator.userAgent") {
    text = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
    return;
  }
  // Names outside window.location get a fixed filler that IsUrlCandidate rejects on its own.
  if (name.compare(0, 15, "window.location") != 0) {
    text = "50/50";
    return;
  }
  if (EndsWith(name, ".search")) {
    size_t q = PageURL.find('?');
    if (q == std::string::npos) q = PageURL.find('@');
    text = q == std::string::npos ? std::string() : PageURL.substr(q);
  } else if (EndsWith(name, ".href") || name == "window.location") {
    text = PageURL;
  } else if (EndsWith(name, ".hash")) {
    text.clear();
  } else if (EndsWith(name, ".pathname")) {
    text = Path();
  } else if (EndsWith(name, ".host")) {
    text = Host();
  } else {
    text.clear();
  }
}

}  // namespace tw::js
