// Regular expressions: the pattern compiler, the backtracking matcher, the last-match record and
// the script's RegExp objects with their constructor and prototype methods.
//
// A pattern compiles into a graph of nodes (JSRegExp) that the matcher walks recursively. The
// syntax is that of the ECMAScript 3rd edition over single bytes (escapes naming larger code
// points keep their low byte). A pattern that does not compile gives no expression; a RegExp
// object keeps that state and every operation that would run it raises a SyntaxError.
//
// Matching backtracks, so a hostile pattern can take time exponential in its input. Each run
// has a budget of node visits and a bound on its recursion depth; going past either raises
// EjsRangeError "RegExp", and the visits are also charged to the interpreter's step limit.
// Expressions are never shared between interpreters; class bitmaps are built on first use.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "js/builtins.h"

namespace tw::js {

enum class TRENodeKind : uint8_t {
  rkEmpty = 0, rkAlt = 1, rkBol = 2, rkEol = 3, rkWordBoundary = 4, rkNonWordBoundary = 5,
  rkQuant = 6, rkStar = 7, rkPlus = 8, rkOpt = 9, rkLParen = 10, rkRParen = 11, rkDot = 12,
  rkClass = 13, rkDigit = 14, rkNonDigit = 15, rkWord = 16, rkNonWord = 17, rkSpace = 18,
  rkNonSpace = 19, rkBackRef = 20, rkFlat = 21, rkFlat1 = 22, rkJump = 23, rkDotStar = 24,
  rkEolOnly = 26, rkDotStarLazy = 38, rkLParenNon = 39, rkRParenNon = 40, rkAssert = 41,
  rkAssertNot = 42, rkEnd = 43,
};

inline constexpr uint8_t reFold = 1;
inline constexpr uint8_t reGlobal = 2;
inline constexpr uint8_t reMultiline = 4;

enum class TClassState : uint8_t { NotBuilt, Built, Failed };

struct RENode {
  TRENodeKind Kind = TRENodeKind::rkEmpty;
  bool Lazy = false;
  RENode* Next = nullptr;
  RENode* Kid = nullptr;
  uint32_t Num = 0;
  uint16_t Min = 0;
  uint16_t Max = 0;  // 0: unbounded
  uint8_t Chr = 0;
  size_t TextStart = 0;  // literal runs and classes: their text in Source
  size_t TextEnd = 0;
  TClassState ClassState = TClassState::NotBuilt;
  std::bitset<256> Bitmap;
};

// One compiled expression. Shared by holders through shared_ptr (hold and release).
class JSRegExp {
 public:
  static constexpr int kMaxNesting = 200;
  static constexpr size_t kMaxNodes = 200000;
  uint32_t ParenCount = 0;
  uint8_t Flags = 0;
  RENode* Program = nullptr;
  std::string Source;
  std::vector<std::unique_ptr<RENode>> Nodes;
};
using TRegExpRef = std::shared_ptr<JSRegExp>;

// Null when the flags or the pattern do not compile. Literal: the whole text matches literally.
TRegExpRef CompileRegExp(const std::string& pattern, const std::string& flags, bool literal);
TRegExpRef CompilePattern(const std::string& pattern, uint8_t flags, bool literal);

// The last-match record of one global object. It shares the input string and keeps positions,
// so a run over a long text records its match without copying the text.
struct TJSRegExpStatics {
  struct TSpan {
    size_t Start = 0;
    size_t Length = 0;
  };
  TStr Input;
  bool Multiline = false;
  uint32_t ParenCount = 0;
  std::vector<TSpan> Parens;  // group 1 is Parens[0]
  size_t MatchStart = 0, MatchEnd = 0;

  std::string_view View(size_t start, size_t length) const {
    return std::string_view(Input.str()).substr(std::min(start, Input.size()), length);
  }
  std::string_view LastMatch() const { return View(MatchStart, MatchEnd - MatchStart); }
  std::string_view LeftContext() const { return View(0, MatchStart); }
  std::string_view RightContext() const { return View(MatchEnd, std::string_view::npos); }
  std::string_view LastParen() const {
    return ParenCount ? View(Parens[ParenCount - 1].Start, Parens[ParenCount - 1].Length) : std::string_view();
  }
  // Match i + 1; false when i is not below ParenCount.
  bool ParenMatch(size_t i, std::string_view& out) const {
    if (i >= ParenCount || i >= Parens.size()) return false;
    out = View(Parens[i].Start, Parens[i].Length);
    return true;
  }
};

// The matcher's limits for one run: node visits (a base plus a share per input byte, so a plain
// scan of a long text fits) and recursion depth.
inline constexpr uint64_t kRegExpVisitBase = 2000000;
inline constexpr uint64_t kRegExpVisitsPerByte = 32;
inline constexpr int kRegExpMaxDepth = 2500;

// Runs the expression on input from index. Test mode: result is true or null; otherwise the
// match array or null. On a match index becomes the end of the match and the last-match record
// is updated. Raises EjsRangeError "RegExp" when the run goes past its budget or depth.
bool ExecuteRegExp(JSRegExp& re, const TStr& input, int64_t& index, JSGlobal* global, TVart& result,
                   bool test);

class TJSRegExp : public TJSObject {
 public:
  TJSRegExp(JSGlobal* global, const std::string& flags, const std::string& pattern,
            TJSObject* prototype);
  // The compiled expression; raises EjsSyntaxError "RegExp" when the pattern did not compile.
  JSRegExp& Require() const;
  TRegExpRef Compiled;
};

class JSRegExpConstr : public JSConstr {
 public:
  using JSConstr::JSConstr;
  void Init();
  TVart Execute(TArgs& args) override;
  TVart Construct(TArgs& args) override;
  TJSObject* InstancePrototype = nullptr;
};

// String.prototype.match, replace, search and split (installed by the String constructor).
TVart StringMatch(JSNative& self, TArgs& args);
TVart StringReplace(JSNative& self, TArgs& args);
TVart StringSearch(JSNative& self, TArgs& args);
TVart StringSplit(JSNative& self, TArgs& args);

}  // namespace tw::js
