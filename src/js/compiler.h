// The one-pass script compiler: script text to byte code (bytecode.h), no syntax tree.
//
// The language is ECMAScript 3rd edition without try, catch, finally and throw. Compiling
// yields success or failure, nothing else: no message and no position. Expressions are compiled
// by operator precedence with the levels and associativity of the 3rd edition (assignment
// associates to the right; ||, &&, |, ^ and & each have their own level; the last part of a
// conditional ends before a comma). Kept on purpose: "return" outside a function evaluates its
// expression and carries on; commas between formal parameters are optional; a "\u" escape keeps
// only the low byte (strings are single bytes).
//
// Outside input cannot overflow the native stack or make a unit jump to the wrong place:
// nesting of statements, expressions and functions is capped at kMaxNesting (the compile
// fails), and a unit whose jumps or literal indexes do not fit their 16-bit operands fails too.
// The parser is used by one thread at a time, the one that owns its interpreter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "js/bytecode.h"
#include "js/lexer.h"
#include "js/object.h"

namespace tw::js {

class JSUserFunc;

// Runs the body of a user function: (global object, function, argument array) -> result.
using TRunner = TVart (*)(JSGlobal* global, JSUserFunc* function, TArgs& args);

class CParser {
 public:
  static constexpr int kMaxNesting = 400;

  CParser(TRunner runner, JSGlobal* global);
  // Compiles a whole program or eval text; null when it does not compile.
  std::unique_ptr<TByteCod> Compile(const std::string& source);
  // Compiles "(params){body}" from the given text into a new user function (true on failure).
  bool CompileFunction(bool fromSource, TVart& out, const std::string& source = {});

  JSGlobal* FunctionGlobal = nullptr;
  // Where the last failed Compile stopped (1-based), for diagnostics only; 0 after a success.
  int32_t FailedAt = 0;

 private:
  struct TLabl {
    std::string Name;
    int Position = 0;
    bool IsLoop = false;
    int WithDepth = 0;
    int ForInDepth = 0;
  };
  struct TAbr {
    bool IsBreak = false;
    std::string Label;
    int JumpIndex = 0;
  };
  struct TStops {
    bool Paren = false, Colon = false, In = false, Assign = false, Bracket = false, Comma = false;
  };
  struct TState {
    bool InBraces = false, InFunction = false;
    int LoopDepth = 0, ForInDepth = 0, SwitchDepth = 0, WithDepth = 0, LoopWithDepth = 0;
    int ContinueWithDepth = 0;
    TByteCod* CodeUnit = nullptr;
    std::vector<TLabl> Labels;
    std::vector<TAbr> PendingJumps;
  };

  bool ParseFunction(bool isExpression);
  bool ParseStatement();
  bool ParseStatementBody(size_t labelBase);
  void SkipSemicolons();
  bool ParseExpression(const TStops& stops);
  bool ParseCond();  // "(" expression ")", then reads the token after it
  bool ParseIf();
  bool ParseDo(size_t labelBase);
  bool ParseWhile(size_t labelBase);
  bool ParseFor(size_t labelBase);
  bool ParseJump();
  bool ParseReturn();
  bool ParseWith();
  bool ParseSwitch(size_t labelBase);
  bool ParseVar(const TStops& initStops);
  bool ParseBlock();
  bool ParseVarAssignment(const TToken& name, const TStops& stops);
  void Resolve(size_t pendingStart, size_t labelBase, int breakTarget, int continueTarget,
               bool breaksOnly);
  void NextToken() { lexer_->NextToken(Token); }
  bool Is(TTokenKind k) const { return Token.Kind == k; }
  std::string Text(const TToken& t) const { return lexer_->TokenText(t); }
  TVart MakeRegExp(const std::string& pattern, const std::string& flags);

  TRunner Runner;
  JSGlobal* Global;
  TToken Token;
  TState S;
  std::unique_ptr<CLexer> lexer_;
  std::string Source;
  int nesting_ = 0;
};

// Unescapes the text of a string literal (without its quotes).
std::string UnescapeLiteral(const std::string& body);
// The value of a number token's text.
double NumberLiteral(const std::string& text);

}  // namespace tw::js
