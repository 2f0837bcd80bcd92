// Differential tests against node: the conversions on generated numbers and strings, and Math,
// parseInt, string slicing and regular expressions through generated scripts. Node runs as a
// child process with a time-out; the test fails when it is missing. Inputs stay outside the
// differences this interpreter keeps on purpose (number text with "," or a lone ".", octal
// parseInt without a radix, lastIndexOf with a position, Latin-1 word characters, and so on).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "js/interpreter.h"
#include "support/test_support.h"

namespace tw::js {
namespace {

// Builds a single-quoted literal in printable ASCII, writing other bytes as \xNN, so the bytes a,
// newline, 0xE9 become 'a\x0a\xe9'. Node decodes its input as UTF-8, where a raw 0xE9 byte would
// not arrive as the one character U+00E9. Backslashes are doubled, which lets a pattern such as \d
// pass through a string literal and reach RegExp intact.
std::string JsQuote(const std::string& s) {
  std::string out = "'";
  // The loop variable is unsigned because a signed char would make 0xE9 negative: it would count
  // as below 32 and print as more than two hex digits.
  for (unsigned char c : s) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

// Seventeen significant digits are enough for any finite double to read back as the same value, so
// node works on exactly the number the C++ side holds. NaN and the infinities need their script
// names, since printf spells them differently.
std::string NumLiteral(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == 0 && std::signbit(d)) return "-0";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// Runs the script in node; it must print one result line per value.
std::vector<std::string> NodeLines(const std::string& script) {
  // The script goes in through standard input, which avoids the length limit on command-line
  // arguments. If the time runs out, timeout exits with a non-zero code, so a hang fails the check
  // on the next line as well.
  twtest::RunResult r = twtest::RunProgram({"timeout", "120", "node", "-"}, script);
  // A function that returns a value cannot use ASSERT, so a failure here still returns whatever
  // lines arrived. Callers must check the line count before they index.
  EXPECT_EQ(r.exitCode, 0) << "node failed or is missing";
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Equality as the tests need it: NaN matches NaN alone, and 0 and -0 differ, which plain == would
// miss. A relTol of 0 accepts no other difference; otherwise the margin scales with the larger
// operand, so 1e-13 allows about 1e-10 around 1000.
bool SameNumber(double a, double b, double relTol) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return std::signbit(a) == std::signbit(b) || a != 0;
  if (relTol == 0) return false;
  return std::fabs(a - b) <= relTol * std::max(std::fabs(a), std::fabs(b));
}

// Node prints the shortest text that reads back as the same double, so strtod recovers the exact
// value. The three names are matched first, in the spelling String() gives them.
double ParseNodeNumber(const std::string& t) {
  if (t == "NaN") return NaNValue;
  if (t == "Infinity") return PosInfinity;
  if (t == "-Infinity") return NegInfinity;
  return std::strtod(t.c_str(), nullptr);
}

// Starts with fixed edge values around the 16-bit and 32-bit limits, 2^53 and the points where
// number text changes notation, then fills up to n with random ones. The fixed values are returned
// even when n is smaller than their count.
std::vector<double> GeneratedNumbers(std::mt19937_64& rng, size_t n) {
  std::vector<double> v = {0, -0.0, 1, -1, 0.5, -0.5, 1.5, -1.5, 2147483647, 2147483648, -2147483648,
                           -2147483649, 4294967295, 4294967296, 65535, 65536, 1e15, 1e16, 1e21,
                           9007199254740992, 1e-7, 123456789012345, 0.1 + 0.2, 1.0 / 3};
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> exp10(-20, 25);
  while (v.size() < n) {
    // The four kinds are integers up to ten billion either way, which wrap in 32-bit conversions;
    // magnitudes spread from about 1e-20 to 1e25; fractions scaled by up to 2^79; and values
    // within 1000 with at most three decimals, as 0.1234567 becoming 123.457.
    int kind = static_cast<int>(rng() % 4);
    double d;
    // The cast to signed has to come before the subtraction: in unsigned arithmetic a remainder
    // below ten billion would wrap to a huge value.
    if (kind == 0) d = static_cast<double>(static_cast<int64_t>(rng() % 20000000000ull) - 10000000000);
    else if (kind == 1) d = unit(rng) * std::pow(10.0, exp10(rng));
    else if (kind == 2) d = std::ldexp(unit(rng), static_cast<int>(rng() % 80));
    else d = std::round(unit(rng) * 1e6) / 1000;
    v.push_back(d);
  }
  return v;
}

// Mixes well-formed and malformed number texts, since both sides must also agree on what is not a
// number. Candidates that hit a kept difference are dropped and drawn again, so the result still
// reaches n entries.
std::vector<std::string> GeneratedNumberTexts(std::mt19937_64& rng, size_t n) {
  std::vector<std::string> v = {"", "  12  ", "1e3", "-2", "1.2.3", "0x1f", "0x7FFFFFFF",
                                "+5", "1e", "e5", "--1", "12abc", "\t\n 7", "0x", "0xG", ".5",
                                "5.", "-.5e-3", "1E+2"};
  const char* ws[] = {"", "", " ", "\t", "\n", "\r ", "\v"};
  while (v.size() < n) {
    std::string s = ws[rng() % 7];
    int kind = static_cast<int>(rng() % 5);
    if (kind == 0) {
      s += "0x";
      int digits = 1 + static_cast<int>(rng() % 9);
      for (int i = 0; i < digits; ++i) s += "0123456789abcdefABCDEF"[rng() % 22];
    } else {
      if (rng() % 3 == 0) s += (rng() % 2) ? "-" : "+";
      // Each part may have zero digits, so the loop yields valid forms such as ".5" and "5." as
      // well as broken ones such as "1e" or a sign with nothing after it.
      int intDigits = static_cast<int>(rng() % 12);
      for (int i = 0; i < intDigits; ++i) s += static_cast<char>('0' + rng() % 10);
      if (rng() % 2) {
        s += '.';
        int frac = static_cast<int>(rng() % 8);
        for (int i = 0; i < frac; ++i) s += static_cast<char>('0' + rng() % 10);
      }
      if (rng() % 3 == 0) {
        s += (rng() % 2) ? 'e' : 'E';
        if (rng() % 2) s += (rng() % 2) ? "-" : "+";
        int e = static_cast<int>(rng() % 3);
        for (int i = 0; i < e; ++i) s += static_cast<char>('0' + rng() % 10);
      }
      // One text kind in five gets a tail: an x spoils the number, a 1 extends it, and a space
      // must be ignored.
      if (kind == 4) s += "x1 "[rng() % 3];
    }
    if (rng() % 4 == 0) s += " ";
    // Kept differences: a lone point reads 0 here, white space alone is not a number, and
    // hexadecimal text is a 32-bit two's-complement integer (so only values below 2^31 agree).
    std::string core = s;
    // For a text of white space alone the search returns npos, and erasing that many characters
    // empties core, which the test below then drops.
    core.erase(0, core.find_first_not_of(" \t\n\r\v"));
    while (!core.empty() && core.back() == ' ') core.pop_back();
    if (core == "." || core == "+." || core == "-." || core.empty()) continue;
    // The second character is an x in a text this long only for the hexadecimal kind, which has no
    // sign. At most nine digits follow, so the value fits in 64 bits: 0x7FFFFFFF stays and
    // 0x80000000 is drawn again.
    if (core.size() > 2 && core[1] == 'x' && std::strtoull(core.c_str() + 2, nullptr, 16) > 0x7FFFFFFFu)
      continue;
    v.push_back(s);
  }
  return v;
}

TEST(JsDifferential, ConversionsAgainstNode) {
  // The fixed seed makes failures repeatable. Numbers and texts draw from the same generator in
  // turn, so changing the amount of numbers also changes the texts that follow.
  std::mt19937_64 rng(28);
  std::vector<double> nums = GeneratedNumbers(rng, 5000);
  std::vector<std::string> texts = GeneratedNumberTexts(rng, 5000);
  std::string script = "var nums = [";
  for (size_t i = 0; i < nums.size(); ++i) script += (i ? "," : "") + NumLiteral(nums[i]);
  script += "];\nvar texts = [";
  for (size_t i = 0; i < texts.size(); ++i) script += (i ? "," : "") + JsQuote(texts[i]);
  // Each number gives one line of five fields: signed 32-bit, unsigned 32-bit, low 16 bits, the
  // 15-digit rounding and the expected notation. For -1.5 that is "-1 4294967295 65535 -1.5 f".
  // Each text then gives one line, with -0 spelled out because String(-0) is "0".
  script +=
      "];\nvar out = [];\n"
      "for (const x of nums) out.push([x | 0, x >>> 0, (x >>> 0) & 65535, Number(x.toPrecision(15)), x >= 1e15 || x <= -1e15 || (x !== 0 && Math.abs(x) < 1e-4) ? 'e' : 'f'].join(' '));\n"
      "for (const t of texts) { const v = Number(t); out.push(Object.is(v, -0) ? '-0' : String(v)); }\n"
      "console.log(out.join('\\n'));\n";
  std::vector<std::string> lines = NodeLines(script);
  // The loops below index lines by position, numbers first and texts after them, so a short or
  // long reply has to stop the test here.
  ASSERT_EQ(lines.size(), nums.size() + texts.size());
  int bad = 0;
  for (size_t i = 0; i < nums.size() && bad < 20; ++i) {
    std::istringstream in(lines[i]);
    double i32, u32, u16;
    std::string p15, form;
    in >> i32 >> u32 >> u16 >> p15 >> form;
    TVart v = TVart::Number(nums[i]);
    bool ok = ToInt32(v) == i32 && ToUint32(v) == u32 && ToUint16(v) == u16;
    std::string ours = NumberToStr(nums[i]);
    // The text keeps 15 significant digits: it reads back as node's 15-digit rounding.
    ok = ok && SameNumber(StrToNumber(ours), ParseNodeNumber(p15), 0);
    // Checks the notation as well as the value: 1e15 must be written with an E and 123456789012345
    // without one. Zero is left out of this check.
    if (nums[i] != 0) ok = ok && ((ours.find('E') != std::string::npos) == (form == "e"));
    if (!ok) {
      ++bad;
      ADD_FAILURE() << NumLiteral(nums[i]) << ": node " << lines[i] << ", ours " << ToInt32(v) << " "
                    << ToUint32(v) << " " << ToUint16(v) << " " << ours;
    }
  }
  // The failure count carries over from the numbers, which stop at 20, so the texts can still
  // report at least 20 of their own.
  for (size_t i = 0; i < texts.size() && bad < 40; ++i) {
    const std::string& line = lines[nums.size() + i];
    double want = line == "-0" ? -0.0 : ParseNodeNumber(line);
    double got = StrToNumber(texts[i]);
    if (!SameNumber(got, want, 0)) {
      ++bad;
      ADD_FAILURE() << JsQuote(texts[i]) << ": node " << lines[nums.size() + i] << ", ours " << got;
    }
  }
}

// A script both sides run; it fills the array "out". Node prints each element; the test reads
// the same array from the interpreter.
struct Compared {
  std::string kind;  // "n", "s", "u" (undefined), "z" (null), "b"
  // Stays empty for undefined and null, where the kind says everything.
  std::string text;  // number text, hex bytes, "true"/"false"
};

// Runs the body in node with a printing loop appended, giving one line per element of out. Strings
// travel as hex of their Latin-1 bytes, so a newline inside a value cannot split its line and high
// bytes survive the pipe.
std::vector<Compared> ReadNode(const std::string& body) {
  std::string script = body +
                       "\nfor (const v of out) {\n"
                       "  if (typeof v === 'number') console.log('n ' + (Object.is(v, -0) ? '-0' : String(v)));\n"
                       "  else if (typeof v === 'string') console.log('s ' + Buffer.from(v, 'latin1').toString('hex'));\n"
                       "  else if (v === undefined) console.log('u');\n"
                       "  else if (v === null) console.log('z');\n"
                       "  else console.log('b ' + v);\n"
                       "}\n";
  std::vector<Compared> r;
  for (const auto& line : NodeLines(script)) {
    Compared c;
    c.kind = line.substr(0, 1);
    // A bare "u" or "z" has no third character, and substr(2) on a one-character line would throw.
    // An empty string arrives as "s " and gives empty text too.
    c.text = line.size() > 2 ? line.substr(2) : "";
    r.push_back(c);
  }
  return r;
}

// Two lower-case digits per byte, the same form node's Buffer prints, so strings can be compared
// as text and shown readably in failures.
std::string Hex(const std::string& s) {
  std::string h;
  char buf[3];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    h += buf;
  }
  return h;
}

// Compares the interpreter's "out" array with node's; relTol for numbers (0: exact).
void CompareWithNode(const std::string& body, double relTol, const std::vector<std::string>& labels) {
  // The same body runs on both sides, so it must be valid in both and leave its results in a
  // global array named out. An ASSERT here leaves this function but not the calling test.
  TInterpret I;
  ASSERT_EQ(I.Run(body), 0);
  TVart out = I.Global->Get("out");
  ASSERT_TRUE(out.IsObject());
  std::vector<Compared> node = ReadNode(body);
  uint32_t n = ToUint32(out.Obj->Get("length"));
  ASSERT_EQ(node.size(), n);
  int bad = 0;
  for (uint32_t i = 0; i < n && bad < 30; ++i) {
    TVart v = out.Obj->Get(std::to_string(i));
    const Compared& w = node[i];
    bool ok = false;
    std::string ours;
    // The kind is compared as well as the value, so the number 1 and the string "1" do not match.
    // An object or function ends in the default branch and counts as a failure.
    switch (v.Kind) {
      case TVartKind::vkNumber:
        ours = "n " + NumLiteral(v.Num);
        ok = w.kind == "n" && SameNumber(v.Num, w.text == "-0" ? -0.0 : ParseNodeNumber(w.text), relTol);
        break;
      case TVartKind::vkString:
        ours = "s " + Hex(v.Str.str());
        ok = w.kind == "s" && w.text == Hex(v.Str.str());
        break;
      case TVartKind::vkUndefined: ours = "u"; ok = w.kind == "u"; break;
      case TVartKind::vkNull: ours = "z"; ok = w.kind == "z"; break;
      case TVartKind::vkBoolean:
        ours = v.Bool ? "b true" : "b false";
        ok = w.kind == "b" && w.text == (v.Bool ? "true" : "false");
        break;
      default: ours = "?"; break;
    }
    if (!ok) {
      ++bad;
      // Labels are optional: with an empty or short list the message falls back to the element's
      // index.
      ADD_FAILURE() << (i < labels.size() ? labels[i] : std::to_string(i)) << ": node " << w.kind << " "
                    << w.text << ", ours " << ours;
    }
  }
}

TEST(JsDifferential, MathAgainstNode) {
  std::mt19937_64 rng(29);
  std::vector<double> xs = GeneratedNumbers(rng, 300);
  // The halves matter for round, where JavaScript takes ties towards positive infinity: 2.5 gives
  // 3 and -2.5 gives -2, unlike C's round.
  for (double d : {0.0, -0.0, 0.5, -0.5, 2.5, -2.5, 1.0, -1.0, 2.0, 1e300, -1e300})
    xs.push_back(d);
  xs.push_back(PosInfinity);
  xs.push_back(NegInfinity);
  xs.push_back(NaNValue);
  std::string body = "var xs = [";
  for (size_t i = 0; i < xs.size(); ++i) body += (i ? "," : "") + NumLiteral(xs[i]);
  body += "];\nvar out = [];\n";
  std::vector<std::string> labels;
  // Exact ones first, then the transcendental ones (last-bit differences between libraries).
  const char* exact[] = {"abs", "ceil", "floor", "round", "sqrt"};
  const char* approx[] = {"acos", "asin", "atan", "cos", "exp", "log", "sin", "tan"};
  for (const char* f : exact) {
    body += std::string("for (var i = 0; i < xs.length; i++) out[out.length] = Math.") + f + "(xs[i]);\n";
    for (double x : xs) labels.push_back(std::string(f) + "(" + NumLiteral(x) + ")");
  }
  // Stepping j by 37 keeps the work down: the 314 values are each paired with 9 others instead of
  // all 314.
  body += "for (var i = 0; i < xs.length; i++) for (var j = 0; j < xs.length; j += 37) { out[out.length] = Math.max(xs[i], xs[j]); out[out.length] = Math.min(xs[i], xs[j]); }\n";
  // These loops must repeat the script's bounds, steps and push order exactly, or each later
  // failure would carry the label of another call.
  for (size_t i = 0; i < xs.size(); ++i)
    for (size_t j = 0; j < xs.size(); j += 37) {
      labels.push_back("max(" + NumLiteral(xs[i]) + "," + NumLiteral(xs[j]) + ")");
      labels.push_back("min(" + NumLiteral(xs[i]) + "," + NumLiteral(xs[j]) + ")");
    }
  CompareWithNode(body, 0, labels);

  // A second script is needed because the tolerance applies to a whole comparison, and the exact
  // functions above must not gain any slack. It declares xs again since each script runs on its
  // own.
  std::string body2 = "var xs = [";
  for (size_t i = 0; i < xs.size(); ++i) body2 += (i ? "," : "") + NumLiteral(xs[i]);
  body2 += "];\nvar out = [];\n";
  std::vector<std::string> labels2;
  for (const char* f : approx) {
    body2 += std::string("for (var i = 0; i < xs.length; i++) out[out.length] = Math.") + f + "(xs[i]);\n";
    for (double x : xs) labels2.push_back(std::string(f) + "(" + NumLiteral(x) + ")");
  }
  body2 += "for (var i = 0; i < xs.length; i += 3) for (var j = 0; j < xs.length; j += 29) { out[out.length] = Math.pow(xs[i], xs[j]); out[out.length] = Math.atan2(xs[i], xs[j]); }\n";
  for (size_t i = 0; i < xs.size(); i += 3)
    for (size_t j = 0; j < xs.size(); j += 29) {
      labels2.push_back("pow(" + NumLiteral(xs[i]) + "," + NumLiteral(xs[j]) + ")");
      labels2.push_back("atan2(" + NumLiteral(xs[i]) + "," + NumLiteral(xs[j]) + ")");
    }
  CompareWithNode(body2, 1e-13, labels2);
}

TEST(JsDifferential, ParseIntAndSlicingAgainstNode) {
  std::mt19937_64 rng(30);
  std::vector<std::string> texts;
  std::vector<std::string> radixes;
  const char* alphabet = "0123456789abcdefxyzXZ-+ .";
  while (texts.size() < 1500) {
    std::string s;
    // At most ten digits, so node's value stays exact below 2^53.
    int len = static_cast<int>(rng() % 11);
    if (rng() % 4 == 0) s += "0x";
    for (int i = 0; i < len; ++i) s += alphabet[rng() % std::strlen(alphabet)];
    // The range 0 to 39 takes in radixes outside the valid 2 to 36, for which parseInt gives NaN,
    // and 0, which counts as no radix given.
    std::string radix = rng() % 3 == 0 ? "undefined" : std::to_string(rng() % 40);
    // Kept difference: without a radix a leading "0" reads octal here.
    std::string t = s;
    // Strips what parseInt passes over before the digits, leading spaces and one sign, so " -017"
    // is recognised as a leading zero too.
    t.erase(0, t.find_first_not_of(" "));
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.erase(0, 1);
    // Wider than real octal text: "0.5" also matches and is drawn again when no radix applies.
    // With an explicit radix such as 8, "017" is kept.
    bool octalCase = t.size() >= 2 && t[0] == '0' && t[1] != 'x' && t[1] != 'X';
    if (octalCase && (radix == "undefined" || radix == "0")) continue;
    texts.push_back(s);
    radixes.push_back(radix);
  }
  std::string body = "var out = [], v;\n";
  std::vector<std::string> labels;
  // In the generated line v === v is false for NaN alone, which is then stored unchanged; v | 0
  // would turn it into 0 and hide a difference. A value such as 4294967297 is compared as 1.
  for (size_t i = 0; i < texts.size(); ++i) {
    // Kept difference: the value is taken in 32 bits (wrapping), so both sides compare it so.
    body += "v = parseInt(" + JsQuote(texts[i]) + ", " + radixes[i] + "); out[out.length] = v === v ? v | 0 : v;\n";
    labels.push_back("parseInt(" + JsQuote(texts[i]) + ", " + radixes[i] + ")");
  }
  // Slicing over a text with high Latin-1 bytes (no 0x80-0x9F, where code page 1252 differs).
  std::string text = "abc\xe9 d\xff\xa0-xyz.ABC";
  // These are pieces of script text, so 'undefined' and NaN are real values there and '2' is a
  // string to be converted. The text has 16 characters, so 100 and -100 lie beyond its ends, and
  // 1e10 is also beyond 32 bits.
  const char* args[] = {"0", "1", "3", "-1", "-4", "100", "-100", "NaN", "undefined", "2.7", "-2.7", "1e10", "'2'"};
  const size_t na = sizeof args / sizeof *args;
  for (size_t i = 0; i < na; ++i)
    for (size_t j = 0; j < na; ++j)
      for (const char* m : {"slice", "substr", "substring"}) {
        // Kept difference: substr counts a negative start as 0.
        if (std::strcmp(m, "substr") == 0 && args[i][0] == '-') continue;
        body += std::string("out[out.length] = ") + JsQuote(text) + "." + m + "(" + args[i] + ", " + args[j] + ");\n";
        labels.push_back(std::string(m) + "(" + args[i] + "," + args[j] + ")");
      }
  for (size_t i = 0; i < na; ++i) {
    // Positions outside the text are part of the check: there charAt gives an empty string and
    // charCodeAt gives NaN.
    for (const char* m : {"charAt", "charCodeAt"}) {
      body += std::string("out[out.length] = ") + JsQuote(text) + "." + m + "(" + args[i] + ");\n";
      labels.push_back(std::string(m) + "(" + args[i] + ")");
    }
    // The doubled backslash leaves the escape for the script to decode, so the needle reaches both
    // sides as one Latin-1 letter and a space.
    for (const char* needle : {"'c'", "'abc'", "'ABC'", "'z'", "'\\xe9 '"}) {
      body += std::string("out[out.length] = ") + JsQuote(text) + ".indexOf(" + needle + ", " + args[i] + ");\n";
      labels.push_back(std::string("indexOf(") + needle + "," + args[i] + ")");
    }
  }
  for (const char* needle : {"'c'", "'abc'", "'ABC'", "'z'", "'q'"}) {
    body += std::string("out[out.length] = ") + JsQuote(text) + ".lastIndexOf(" + needle + ");\n";
    labels.push_back(std::string("lastIndexOf(") + needle + ")");
  }
  CompareWithNode(body, 0, labels);
}

// Regular expressions of the supported grammar in which the matcher's repetition rules agree with
// full backtracking: quantifiers on single characters, groups and alternatives without
// quantifiers, anchors; ASCII text plus two Latin-1 letters outside the word-character tests.
std::string GenPattern(std::mt19937_64& rng, int depth, bool& words) {
  // Joins one to four items, each a group, a leading anchor or an atom with a quantifier. Groups
  // and anchors skip the quantifier step through continue. Groups can open at depths 0 and 1, so
  // recursion ends at depth 2, where that draw falls through to an atom.
  std::string p;
  int items = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < items; ++i) {
    int k = static_cast<int>(rng() % 10);
    if (k == 0 && depth < 2) {
      std::string inner = GenPattern(rng, depth + 1, words);
      if (rng() % 2) inner += "|" + GenPattern(rng, depth + 1, words);
      p += (rng() % 3 == 0 ? "(?:" : "(") + inner + ")";
      continue;
    }
    if (k == 1 && i == 0) {
      p += "^";
      continue;
    }
    static const char* atoms[] = {"a", "b", "c", ".", "\\d", "\\s", "[ab]", "[^a]", "[a-c]", "x",
                                  "\\w", "\\.", "[0-9]", "\\xe9", "A"};
    int a = static_cast<int>(rng() % 15);
    // Index 10 is \w in the table above, so reordering the atoms means changing this number. The
    // flag is set but not cleared, even from nested calls, so the caller must start it at false.
    if (a == 10) words = true;
    p += atoms[a];
    static const char* quants[] = {"", "", "", "*", "+", "?", "{1,2}", "*?", "+?", "{2}", "??"};
    p += quants[rng() % 11];
  }
  if (rng() % 8 == 0) p += "$";
  return p;
}

TEST(JsDifferential, RegExpAgainstNode) {
  std::mt19937_64 rng(31);
  const char* alphabet = "abcaab x1 2.A\n";
  // A failed match records a single null; a successful one records its index, the whole match and
  // each group. Unmatched groups become empty strings, so /(a)|(b)/ on 'b' records 0, 'b', '',
  // 'b'.
  std::string body = "var out = [];\nfunction rec(m) { if (m === null) { out[out.length] = null; return; }"
                     " out[out.length] = m.index; for (var i = 0; i < m.length; i++) out[out.length] = m[i] === undefined ? '' : m[i]; }\n";
  std::vector<std::string> labels;
  int made = 0;
  while (made < 400) {
    bool words = false;
    std::string pat = GenPattern(rng, 0, words);
    std::string text;
    int len = static_cast<int>(rng() % 16);
    for (int i = 0; i < len; ++i) text += alphabet[rng() % std::strlen(alphabet)];
    // The two bytes are the small and capital form of one Latin-1 letter, so with the i flag \xe9
    // can match either. They are kept away from patterns with \w, where the two sides classify
    // such letters differently.
    if (!words && rng() % 3 == 0) text += "\xe9\xc9";
    std::string flags = rng() % 4 == 0 ? "g" : "";
    if (!words && rng() % 5 == 0) flags += "i";
    // This is a constructor call rather than a shared variable, so exec, replace and search each
    // get a new object and no lastIndex from a g pattern carries over.
    std::string lit = "new RegExp(" + JsQuote(pat) + ", '" + flags + "')";
    body += "rec(" + lit + ".exec(" + JsQuote(text) + "));\n";
    // The brackets show where each match starts and ends, including empty ones: /a/g on 'aab'
    // gives '<a><a>b', and without g just the first match is marked.
    body += "out[out.length] = " + JsQuote(text) + ".replace(" + lit + ", '<$&>');\n";
    body += "out[out.length] = " + JsQuote(text) + ".search(" + lit + ");\n";
    std::string label = "/" + pat + "/" + flags + " on " + JsQuote(text);
    for (int i = 0; i < 3; ++i) labels.push_back(label);
    ++made;
  }
  // Labels for the variable-length exec records cannot be lined up exactly; the first mismatch
  // message names the nearest pattern.
  CompareWithNode(body, 0, {});
  (void)labels;
}

}  // namespace
}  // namespace tw::js
