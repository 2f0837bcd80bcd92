/*
 * Compiles script source to stack-machine code in one pass, without a syntax tree: statements by
 * recursive descent, expressions with a stack of waiting operators. The parse methods return true
 * on failure, start on their construct's first token and leave Token on the one after it. Forward
 * jumps are emitted with operand 0 and patched later; break and continue wait in S.PendingJumps
 * until their statement ends. S describes the unit being compiled and is swapped out around a
 * nested function, while the lexer runs on through it.
 */
#include "js/compiler.h"

#include <algorithm>
#include <new>

#include "js/host.h"
#include "js/scope.h"

namespace tw::js {

namespace {

using K = TTokenKind;
using Op = TOpcode;

// Operator precedence levels (ECMAScript 3rd edition order, lowest first).
constexpr double kAssign = 1, kCond = 2, kOr = 3, kAnd = 4, kBitOr = 5, kBitXor = 6,
                 kBitAnd = 7, kEquality = 8, kRelational = 9, kShift = 10, kAdditive = 11,
                 kMultiplicative = 12, kPrefix = 13;

// Tells reduce in ParseExpression how to finish a waiting operator: emit its opcode, patch a
// short-circuit jump, store a value, or construct without arguments.
enum class TOprKind : uint8_t { Plain, Logical, Assign, New };

struct TOprEntry {
  TOprKind Kind = TOprKind::Plain;
  Op Opcode = Op::oc_noop;
  double Precedence = 0;
  int Extra = -1;  // the jump of && and ||; the arithmetic opcode of a compound assignment
};

// Gives -1 for a character that is no hex digit, which UnescapeLiteral uses as its test.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Counts one level of recursion; the compile fails beyond the cap.
struct NestGuard {
  int& n;
  bool tooDeep;
  // The counter goes up even when the cap is passed, and the destructor takes it down again, so an
  // early return leaves it balanced.
  NestGuard(int& counter, int cap) : n(counter), tooDeep(++counter > cap) {}
  ~NestGuard() { --n; }
};

// Leaves op and prec unset when it returns false. Plus and minus appear here as binary operators;
// ParseExpression asks only when a left operand is complete and handles the prefix forms itself.
bool BinaryOf(K k, Op& op, double& prec) {
  switch (k) {
    case K::tkBitOr: op = Op::oc_bitwiseor; prec = kBitOr; return true;
    case K::tkBitXor: op = Op::oc_bitwisexor; prec = kBitXor; return true;
    case K::tkBitAnd: op = Op::oc_bitwiseand; prec = kBitAnd; return true;
    case K::tkEqual: op = Op::oc_equal; prec = kEquality; return true;
    case K::tkNotEqual: op = Op::oc_notequal; prec = kEquality; return true;
    case K::tkStrictEqual: op = Op::oc_strictequal; prec = kEquality; return true;
    case K::tkStrictNotEqual: op = Op::oc_strictnotequal; prec = kEquality; return true;
    case K::tkGreater: op = Op::oc_greaterthan; prec = kRelational; return true;
    case K::tkLess: op = Op::oc_lessthan; prec = kRelational; return true;
    case K::tkLessEqual: op = Op::oc_lessthanequal; prec = kRelational; return true;
    case K::tkGreaterEqual: op = Op::oc_greaterthanequal; prec = kRelational; return true;
    case K::tkInstanceof: op = Op::oc_instanceof; prec = kRelational; return true;
    case K::tkIn: op = Op::oc_in; prec = kRelational; return true;
    case K::tkShiftLeft: op = Op::oc_leftshift; prec = kShift; return true;
    case K::tkShiftRight: op = Op::oc_rightshift; prec = kShift; return true;
    case K::tkShiftRightUnsigned: op = Op::oc_unsignedrightshift; prec = kShift; return true;
    case K::tkPlus: op = Op::oc_plus; prec = kAdditive; return true;
    case K::tkMinus: op = Op::oc_minus; prec = kAdditive; return true;
    case K::tkStar: op = Op::oc_multiply; prec = kMultiplicative; return true;
    case K::tkSlash: op = Op::oc_divide; prec = kMultiplicative; return true;
    case K::tkPercent: op = Op::oc_modulo; prec = kMultiplicative; return true;
    default: return false;
  }
}

// Assignment operators: the arithmetic opcode of a compound one, -1 for "=".
bool AssignOf(K k, int& arith) {
  switch (k) {
    case K::tkAssign: arith = -1; return true;
    case K::tkPlusAssign: arith = static_cast<int>(Op::oc_plus); return true;
    case K::tkMinusAssign: arith = static_cast<int>(Op::oc_minus); return true;
    case K::tkStarAssign: arith = static_cast<int>(Op::oc_multiply); return true;
    case K::tkSlashAssign: arith = static_cast<int>(Op::oc_divide); return true;
    case K::tkPercentAssign: arith = static_cast<int>(Op::oc_modulo); return true;
    case K::tkAndAssign: arith = static_cast<int>(Op::oc_bitwiseand); return true;
    case K::tkOrAssign: arith = static_cast<int>(Op::oc_bitwiseor); return true;
    case K::tkXorAssign: arith = static_cast<int>(Op::oc_bitwisexor); return true;
    case K::tkShiftLeftAssign: arith = static_cast<int>(Op::oc_leftshift); return true;
    case K::tkShiftRightAssign: arith = static_cast<int>(Op::oc_rightshift); return true;
    case K::tkShiftRightUnsignedAssign: arith = static_cast<int>(Op::oc_unsignedrightshift); return true;
    default: return false;
  }
}

// Tokens that can only begin a new operand, so after a complete one they end the expression or
// make it fail. Parentheses, square brackets, plus, minus and slash are left out because they can
// also continue an operand.
bool IsOperandToken(K k) {
  switch (k) {
    case K::tkIdentifier: case K::tkThis: case K::tkNull: case K::tkTrue: case K::tkFalse:
    case K::tkString: case K::tkInteger: case K::tkNumber: case K::tkLeftBrace:
    case K::tkFunction: case K::tkNot: case K::tkTilde: case K::tkDelete: case K::tkVoid:
    case K::tkTypeof: case K::tkNew:
      return true;
    default: return false;
  }
}

// The text of a string token between its quotes; an unterminated one runs to the end.
std::string StringBody(const std::string& t) {
  size_t i = 1;
  while (i < t.size()) {
    // Stepping over the character after a backslash keeps an escaped quote from ending the string:
    // 'a\'b' yields a\'b, still escaped.
    if (t[i] == '\\') {
      i += 2;
      continue;
    }
    if (t[i] == t[0]) return t.substr(1, i - 1);
    ++i;
  }
  return t.size() > 1 ? t.substr(1) : std::string();
}

}  // namespace

// Decodes the escapes of a string body into bytes. The loop's own increment takes one character,
// so each branch advances i by one less than the length of its escape.
std::string UnescapeLiteral(const std::string& body) {
  if (body.find('\\') == std::string::npos) return body;
  std::string out;
  out.reserve(body.size());
  size_t n = body.size();
  for (size_t i = 0; i < n; ++i) {
    char c = body[i];
    // A backslash that is the last character has nothing to escape and is copied as it is.
    if (c != '\\' || i + 1 >= n) {
      out += c;
      continue;
    }
    char e = body[i + 1];
    if (e == 'x') {
      if (i + 3 < n && HexDigit(body[i + 2]) >= 0 && HexDigit(body[i + 3]) >= 0) {
        out += static_cast<char>(HexDigit(body[i + 2]) * 16 + HexDigit(body[i + 3]));
        i += 3;
      } else {
        out += '\\';  // the backslash and the letter stay
      }
      continue;
    }
    if (e == 'u') {
      if (i + 5 < n && HexDigit(body[i + 2]) >= 0 && HexDigit(body[i + 3]) >= 0 &&
          HexDigit(body[i + 4]) >= 0 && HexDigit(body[i + 5]) >= 0) {
        out += static_cast<char>(HexDigit(body[i + 4]) * 16 + HexDigit(body[i + 5]));
        i += 5;
      } else {
        out += '\\';
      }
      continue;
    }
    if (e >= '0' && e <= '9') {
      // A zero with no further digit is the NUL character; with more digits it starts the octal
      // run below.
      if (e == '0' && !(i + 2 < n && body[i + 2] >= '0' && body[i + 2] <= '9')) {
        out += '\0';
        i += 1;
        continue;
      }
      unsigned v = 0;
      size_t j = i + 1;
      while (j < n && body[j] >= '0' && body[j] <= '9') {
        // The whole run of digits is read in base 8 and its low byte kept: \101 gives 64 + 0 + 1 =
        // 65, the letter A. The mask stops v from overflowing on a long run and cannot change that
        // low byte.
        v = (v * 8 + static_cast<unsigned>(body[j] - '0')) & 0xFFFFFF;
        ++j;
      }
      out += static_cast<char>(v & 0xFF);
      i = j - 1;
      continue;
    }
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      // Any other escaped character stands for itself, which is how quotes and the backslash lose
      // their prefix.
      default: out += e; break;
    }
    ++i;
  }
  return out;
}

// Converts a number token by its prefix: 0x1F gives 1 * 16 + 15 = 31, and the bare prefix 0x gives
// NaN.
double NumberLiteral(const std::string& text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (text.size() == 2) return NaNValue;
    double v = 0;
    for (size_t i = 2; i < text.size(); ++i) v = v * 16 + HexDigit(text[i]);
    return v;
  }
  // A leading zero means octal unless a point, an exponent letter, an 8 or a 9 shows the number is
  // decimal: 017 gives 15, while 019 and 0.5 go to StrToNumber. A lone 0 is too short for this
  // branch.
  if (text.size() > 1 && text[0] == '0' && text.find_first_of(".eE89") == std::string::npos) {
    double v = 0;
    for (size_t i = 1; i < text.size(); ++i) v = v * 8 + (text[i] - '0');
    return v;
  }
  return StrToNumber(text);
}

CParser::CParser(TRunner runner, JSGlobal* global)
    : FunctionGlobal(global), Runner(runner), Global(global) {}

// Compiles a whole program and returns null on failure, with FailedAt at the start of the token
// where parsing stopped. S, lexer_ and Token are set aside first and put back on both outcomes, so
// a compile can run while another is under way.
std::unique_ptr<TByteCod> CParser::Compile(const std::string& source) {
  auto unit = std::make_unique<TByteCod>();
  TState saved = std::move(S);
  auto savedLexer = std::move(lexer_);
  TToken savedToken = Token;
  S = TState{};
  S.CodeUnit = unit.get();
  Source = source;
  lexer_ = std::make_unique<CLexer>(source);
  bool fail = false;
  // Errors thrown while parsing become an ordinary failure here, so the restoring code below still
  // runs.
  try {
    NextToken();
    while (!fail && !Is(K::tkEnd)) {
      fail = ParseStatement();
      if (!fail) SkipSemicolons();
    }
  } catch (const Ejs&) {
    fail = true;
  } catch (const std::bad_alloc&) {
    fail = true;
  }
  if (unit->Overflow) fail = true;
  // Must be read before Token is restored, or it would point into the outer source.
  FailedAt = fail ? Token.Start : 0;
  S = std::move(saved);
  lexer_ = std::move(savedLexer);
  Token = savedToken;
  if (fail) return nullptr;
  return unit;
}

// Compiles an optional name, a parameter list and a braced body into a function object. Without
// fromSource, Token stands on the word before the name and the current lexer continues; with it,
// the given text must begin at the name or the opening parenthesis. S is overwritten and not put
// back here, which is why ParseFunction saves it first.
bool CParser::CompileFunction(bool fromSource, TVart& out, const std::string& source) {
  NestGuard guard(nesting_, kMaxNesting);
  if (guard.tooDeep) return true;
  std::unique_ptr<CLexer> savedLexer;
  TToken savedToken = Token;
  if (fromSource) {
    savedLexer = std::move(lexer_);
    lexer_ = std::make_unique<CLexer>(source);
  }
  auto unit = std::make_unique<TByteCod>();
  S.InBraces = false;
  S.InFunction = true;
  // A function body starts with no enclosing loop, switch or with, so a break inside it cannot
  // reach a statement around the function.
  S.LoopDepth = S.ForInDepth = S.SwitchDepth = S.WithDepth = S.LoopWithDepth = 0;
  S.ContinueWithDepth = 0;
  // S.CodeUnit borrows the unit, which this method owns until the function object takes it over.
  // The caller's S must be back in place before more code is emitted.
  S.CodeUnit = unit.get();
  S.Labels.clear();
  S.PendingJumps.clear();
  bool fail = true;
  int params = 0;
  std::string name;
  try {
    NextToken();
    // Runs once; a break leaves it with fail still true, so only the path that reaches the end
    // succeeds.
    do {
      if (Is(K::tkIdentifier)) {
        name = Text(Token);
        NextToken();
      }
      if (!Is(K::tkLeftParen)) break;
      NextToken();
      bool bad = false;
      while (!Is(K::tkRightParen)) {
        if (!Is(K::tkIdentifier)) {
          bad = true;
          break;
        }
        unit->AddParam(Text(Token));
        ++params;
        NextToken();
        if (Is(K::tkComma)) NextToken();
      }
      if (bad) break;
      NextToken();
      if (!Is(K::tkLeftBrace)) break;
      // Token is on the opening brace, so the body is parsed as a block and Token ends up after
      // its closing brace.
      if (ParseStatement()) break;
      // Checked for each function, because Compile looks only at the flag of the outermost unit.
      if (unit->Overflow) break;
      auto* f = New<JSUserFunc>(FunctionGlobal, Runner, std::move(unit), params, name);
      f->InitPrototype();
      out = TVart::Object(f);
      fail = false;
    } while (false);
  } catch (const Ejs&) {
    fail = true;
  } catch (const std::bad_alloc&) {
    fail = true;
  }
  S.Labels.clear();
  S.PendingJumps.clear();
  if (fromSource) {
    lexer_ = std::move(savedLexer);
    Token = savedToken;
  }
  return fail;
}

// Places the compiled function in the enclosing unit. An expression pushes it as a literal; a
// named declaration emits no code and is recorded with AddFunction, to be bound before the unit
// runs; a declaration without a name is treated as an expression statement.
bool CParser::ParseFunction(bool isExpression) {
  TState saved = std::move(S);
  S = TState{};
  TVart fn;
  bool fail = CompileFunction(false, fn);
  S = std::move(saved);
  if (fail) return true;
  // Read only after the failure test, since fn holds a function object only on success.
  auto* f = static_cast<JSUserFunc*>(fn.Obj);
  if (isExpression) {
    S.CodeUnit->EmitLiteral(Op::oc_func, fn);
  } else if (!f->FuncName.empty()) {
    S.CodeUnit->AddFunction(f->FuncName, fn);
  } else {
    S.CodeUnit->EmitLiteral(Op::oc_func, fn);
    S.CodeUnit->Emit(Op::oc_setval);
    S.CodeUnit->Emit(Op::oc_drop);
  }
  return false;
}

void CParser::SkipSemicolons() {
  while (Is(K::tkSemicolon)) NextToken();
}

// Collects the labels in front of a statement, then parses the statement itself. Labels from
// labelBase on belong to this statement, and loops mark them as valid targets for continue.
bool CParser::ParseStatement() {
  NestGuard guard(nesting_, kMaxNesting);
  if (guard.tooDeep) return true;
  size_t labelBase = S.Labels.size();
  while (Is(K::tkIdentifier)) {
    TToken peek;
    // An identifier may also start an expression, so the colon is looked for without consuming
    // anything.
    lexer_->PeekToken(peek);
    if (peek.Kind != K::tkColon) break;
    // The label keeps the current with and for-in depths, from which ParseJump works out how many
    // scopes and lists a jump to it leaves behind.
    S.Labels.push_back({Text(Token), S.CodeUnit->GetCount(), false, S.WithDepth, S.ForInDepth});
    NextToken();
    NextToken();
  }
  // Jumps recorded before this index belong to statements further out and must stay pending.
  size_t pendingStart = S.PendingJumps.size();
  if (ParseStatementBody(labelBase)) return true;
  // Labels of a statement that is not a loop: break goes past it.
  if (S.Labels.size() > labelBase) Resolve(pendingStart, labelBase, S.CodeUnit->GetCount(), -1, true);
  return false;
}

void CParser::Resolve(size_t pendingStart, size_t labelBase, int breakTarget, int continueTarget,
                      bool breaksOnly) {
  // Patches the pending jumps that end at this statement and removes its labels. A loop passes
  // both targets; a switch or a labelled plain statement passes -1 and breaksOnly, so only jumps
  // that name one of its labels are patched. Jumps to outer labels stay in the list.
  TByteCod& u = *S.CodeUnit;
  // Unlabelled jumps added since the statement began (not for a labelled plain statement,
  // whose caller passes continueTarget -1 and whose unlabelled jumps belong further out).
  if (continueTarget >= 0 || !breaksOnly) {
    for (size_t i = pendingStart; i < S.PendingJumps.size();) {
      TAbr& a = S.PendingJumps[i];
      if (a.Label.empty() && (a.IsBreak || !breaksOnly)) {
        u.Patch(a.JumpIndex, a.IsBreak ? breakTarget : continueTarget);
        // Erasing moves the next entry to index i, so i must not advance.
        S.PendingJumps.erase(S.PendingJumps.begin() + static_cast<ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  while (S.Labels.size() > labelBase) {
    const TLabl& l = S.Labels.back();
    // Loops supply their own continue target. For other statements the label's position fills the
    // variable, and ParseJump refuses a continue to such a label.
    int cont = continueTarget >= 0 ? continueTarget : l.Position;
    for (size_t i = pendingStart; i < S.PendingJumps.size();) {
      TAbr& a = S.PendingJumps[i];
      if (a.Label == l.Name) {
        u.Patch(a.JumpIndex, a.IsBreak ? breakTarget : cont);
        S.PendingJumps.erase(S.PendingJumps.begin() + static_cast<ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    S.Labels.pop_back();
  }
}

// Chooses the parser by the first token; anything that starts no known statement is an expression.
// Loops and switch receive labelBase so that they can claim the labels in front of them.
bool CParser::ParseStatementBody(size_t labelBase) {
  TByteCod& u = *S.CodeUnit;
  switch (Token.Kind) {
    case K::tkIf: return ParseIf();
    case K::tkDo: return ParseDo(labelBase);
    case K::tkWhile: return ParseWhile(labelBase);
    case K::tkFor: return ParseFor(labelBase);
    case K::tkContinue: case K::tkBreak: return ParseJump();
    case K::tkReturn: return ParseReturn();
    case K::tkWith: return ParseWith();
    case K::tkSwitch: return ParseSwitch(labelBase);
    case K::tkVar: {
      if (ParseVar(TStops{.Comma = true})) return true;
      if (Is(K::tkSemicolon)) NextToken();
      return false;
    }
    case K::tkFunction: return ParseFunction(false);
    case K::tkLeftBrace: return ParseBlock();
    case K::tkSemicolon: NextToken(); return false;
    default: {
      if (ParseExpression(TStops{})) return true;
      u.Emit(Op::oc_setval);
      // Drops the expression's value so that the stack is level again for the next statement.
      u.Emit(Op::oc_drop);
      if (Is(K::tkSemicolon)) NextToken();
      return false;
    }
  }
}

// InBraces lets an expression end at the closing brace, so the last statement needs no semicolon.
// The end of the source also closes the block.
bool CParser::ParseBlock() {
  bool savedBraces = S.InBraces;
  S.InBraces = true;
  NextToken();
  while (!Is(K::tkRightBrace) && !Is(K::tkEnd)) {
    if (ParseStatement()) return true;
    SkipSemicolons();
  }
  if (Is(K::tkRightBrace)) NextToken();
  S.InBraces = savedBraces;
  return false;
}

// Parses the parenthesised expression after a keyword, starting on the keyword itself. Its value
// is left on the stack for the instruction the caller emits next.
bool CParser::ParseCond() {
  NextToken();
  if (!Is(K::tkLeftParen)) return true;
  NextToken();
  if (ParseExpression(TStops{.Paren = true})) return true;
  if (!Is(K::tkRightParen)) return true;
  NextToken();
  return false;
}

bool CParser::ParseIf() {
  TByteCod& u = *S.CodeUnit;
  if (ParseCond()) return true;
  // Jumps when the condition is false, so the code that follows is the true branch.
  int j1 = u.EmitOperand(Op::oc_if, 0);
  if (ParseStatement()) return true;
  if (Is(K::tkElse)) {
    int j2 = u.EmitOperand(Op::oc_jmp, 0);
    // Patched after the jump over the else branch is emitted, so a false condition lands behind
    // that jump. With oc_if at 1, a true branch at 2 and 3 and the jump at 4, the else branch
    // starts at 5 and oc_if holds 4.
    u.Patch(j1, u.GetCount());
    NextToken();
    if (ParseStatement()) return true;
    u.Patch(j2, u.GetCount());
  } else {
    u.Patch(j1, u.GetCount());
  }
  if (Is(K::tkSemicolon)) NextToken();
  return false;
}

// Saves and restores the loop bookkeeping around one loop or switch.
#define TW_LOOP_ENTER(isLoop)                                   \
  int savedLoopWith = S.LoopWithDepth;                          \
  int savedContinueWith = S.ContinueWithDepth;                  \
  S.LoopWithDepth = S.WithDepth;                                \
  if (isLoop) {                                                 \
    S.ContinueWithDepth = S.WithDepth;                          \
    ++S.LoopDepth;                                              \
    for (size_t i = labelBase; i < S.Labels.size(); ++i) S.Labels[i].IsLoop = true; \
  } else {                                                      \
    ++S.SwitchDepth;                                            \
  }                                                             \
  size_t pendingStart = S.PendingJumps.size();
// Undoes TW_LOOP_ENTER in the same function, whose saved variables it uses. The failing returns in
// between skip it, because a failure abandons the whole unit and its S.
#define TW_LOOP_LEAVE(isLoop)                 \
  S.LoopWithDepth = savedLoopWith;            \
  S.ContinueWithDepth = savedContinueWith;    \
  if (isLoop) --S.LoopDepth; else --S.SwitchDepth;

// Places the test after the body: the body starts at l, and oc_ifnot at the end jumps back there
// while the condition holds. A continue goes to lc, so it still evaluates the condition.
bool CParser::ParseDo(size_t labelBase) {
  TByteCod& u = *S.CodeUnit;
  TW_LOOP_ENTER(true)
  int l = u.GetCount();
  NextToken();
  if (ParseStatement()) return true;
  SkipSemicolons();
  if (!Is(K::tkWhile)) return true;
  int lc = u.GetCount();
  if (ParseCond()) return true;
  int j = u.EmitOperand(Op::oc_ifnot, 0);
  u.Patch(j, l);
  if (Is(K::tkSemicolon)) NextToken();
  Resolve(pendingStart, labelBase, u.GetCount(), lc, false);
  TW_LOOP_LEAVE(true)
  return false;
}

// Layout: condition at l, oc_if to lx, body, jump back to l. A continue therefore re-evaluates the
// condition, and a break lands at lx behind the backward jump.
bool CParser::ParseWhile(size_t labelBase) {
  TByteCod& u = *S.CodeUnit;
  TW_LOOP_ENTER(true)
  int l = u.GetCount();
  if (ParseCond()) return true;
  int j = u.EmitOperand(Op::oc_if, 0);
  if (ParseStatement()) return true;
  int back = u.EmitOperand(Op::oc_jmp, 0);
  u.Patch(back, l);
  int lx = u.GetCount();
  u.Patch(j, lx);
  if (Is(K::tkSemicolon)) NextToken();
  Resolve(pendingStart, labelBase, lx, l, false);
  TW_LOOP_LEAVE(true)
  return false;
}

// Moves the lexer back to the variable's name so that "name = value" compiles as an ordinary
// assignment expression. The drop removes the value the assignment leaves behind.
bool CParser::ParseVarAssignment(const TToken& name, const TStops& stops) {
  lexer_->Pos = name.Start;
  NextToken();
  if (ParseExpression(stops)) return true;
  S.CodeUnit->Emit(Op::oc_drop);
  return false;
}

// Starts on "var" and goes round again on a comma. The names are bound before the unit runs, so a
// variable without an initializer emits no code.
bool CParser::ParseVar(const TStops& initStops) {
  for (;;) {
    NextToken();
    if (!Is(K::tkIdentifier)) return true;
    TToken name = Token;
    S.CodeUnit->AddVar(Text(name));
    NextToken();
    if (Is(K::tkAssign)) {
      if (ParseVarAssignment(name, initStops)) return true;
    }
    if (Is(K::tkComma)) continue;
    // A declaration must end at a semicolon, a closing brace, the end of the source or a line
    // break; another token makes it fail.
    return !(Is(K::tkSemicolon) || Is(K::tkRightBrace) || Is(K::tkEnd) || Token.NewLineBefore);
  }
}

// Both loop forms can begin alike, so the first clause is parsed once on trial just to see which
// token stops it. The trial code is then discarded, the lexer goes back, and the clause is
// compiled again in the right form.
bool CParser::ParseFor(size_t labelBase) {
  TByteCod& u = *S.CodeUnit;
  TW_LOOP_ENTER(true)
  NextToken();
  if (!Is(K::tkLeftParen)) return true;
  NextToken();
  TToken first = Token;
  int e = u.GetCount();
  bool withVar = Is(K::tkVar);
  // Look ahead to find whether this is a for-in loop.
  if (withVar) {
    NextToken();
    if (ParseExpression(TStops{.In = true, .Comma = true})) return true;
  } else {
    // An assignment sign stops the trial too: it cannot belong to a for-in target without "var",
    // so the loop is of the three-part form.
    if (ParseExpression(TStops{.In = true, .Assign = true, .Comma = true})) return true;
  }
  K stoppedAt = Token.Kind;
  // Lowering Count discards the trial instructions, which later ones overwrite. Literals the trial
  // added stay in the pool.
  u.Count = e;
  lexer_->Pos = first.Start;
  NextToken();
  if (stoppedAt != K::tkIn) {
    // for (init; cond; update) body
    if (withVar) {
      if (ParseVar(TStops{.Comma = true})) return true;
    } else {
      int before = u.GetCount();
      if (ParseExpression(TStops{})) return true;
      // An empty clause emits nothing, and a drop would then remove a value this loop did not
      // push.
      if (u.GetCount() != before) u.Emit(Op::oc_drop);
    }
    if (!Is(K::tkSemicolon)) return true;
    // The update stands before the body in the source and so also in the code: condition at lc,
    // exit test, jump to the body, update at lu, jump to lc, body, jump to lu. For example, with
    // the condition from 5, oc_if at 8, the jump at 9 and the update from 10 to its jump at 13,
    // the body starts at 14: the jump at 9 holds 5 and the one at 13 holds -8.
    int lc = u.GetCount();
    NextToken();
    int before = u.GetCount();
    if (ParseExpression(TStops{})) return true;
    // Stays -1 when the condition is empty; the loop then has no exit test and ends only through a
    // jump or return in its body.
    int j1 = -1;
    if (u.GetCount() != before) j1 = u.EmitOperand(Op::oc_if, 0);
    if (!Is(K::tkSemicolon)) return true;
    int j2 = u.EmitOperand(Op::oc_jmp, 0);
    int lu = u.GetCount();
    NextToken();
    before = u.GetCount();
    if (ParseExpression(TStops{.Paren = true})) return true;
    if (!Is(K::tkRightParen)) return true;
    if (u.GetCount() != before) u.Emit(Op::oc_drop);
    int back = u.EmitOperand(Op::oc_jmp, 0);
    u.Patch(back, lc);
    u.Patch(j2, u.GetCount());
    NextToken();
    if (ParseStatement()) return true;
    int up = u.EmitOperand(Op::oc_jmp, 0);
    u.Patch(up, lu);
    int lx = u.GetCount();
    if (j1 >= 0) u.Patch(j1, lx);
    // A continue goes to lu, so the update still runs before the next test.
    Resolve(pendingStart, labelBase, lx, lu, false);
  } else {
    int l;
    if (withVar) {
      NextToken();
      if (!Is(K::tkIdentifier)) return true;
      TToken name = Token;
      u.AddVar(Text(name));
      NextToken();
      if (Is(K::tkAssign)) {
        if (ParseVarAssignment(name, TStops{.In = true, .Comma = true})) return true;
      }
      if (!Is(K::tkIn)) return true;
      NextToken();
      if (ParseExpression(TStops{.Paren = true})) return true;
      if (!Is(K::tkRightParen)) return true;
      u.Emit(Op::oc_forin);
      // Each pass returns here: the target is pushed again, and oc_next either goes on to the body
      // or leaves for lx.
      l = u.GetCount();
      u.EmitLiteral(Op::oc_ident, TVart::String(Text(name)));
      NextToken();
    } else {
      // The target comes first in the source but must run on each pass, after the object is
      // evaluated. It is parsed here only to reach "in" and its code is discarded; below, the
      // lexer goes back to compile it again behind oc_forin.
      int before = u.GetCount();
      if (ParseExpression(TStops{.In = true, .Assign = true, .Comma = true})) return true;
      if (!Is(K::tkIn)) return true;
      u.Count = before;
      NextToken();
      if (ParseExpression(TStops{.Paren = true})) return true;
      if (!Is(K::tkRightParen)) return true;
      u.Emit(Op::oc_forin);
      NextToken();
      TToken body = Token;
      l = u.GetCount();
      lexer_->Pos = first.Start;
      NextToken();
      if (ParseExpression(TStops{.In = true, .Assign = true, .Comma = true})) return true;
      // Resumes behind the body's first token, which was already read, and makes that token
      // current again.
      lexer_->Pos = body.Start + body.Length;
      Token = body;
    }
    ++S.ForInDepth;
    // A jump to this loop's own label must keep its list, since lx drops it and a continue still
    // needs it. Raising the label's depth as well has ParseJump drop only the lists of loops
    // further in: a continue from an inner for-in to a labelled outer one emits one oc_droplist.
    for (size_t i = labelBase; i < S.Labels.size(); ++i) ++S.Labels[i].ForInDepth;
    int j = u.EmitOperand(Op::oc_next, 0);
    if (ParseStatement()) return true;
    int back = u.EmitOperand(Op::oc_jmp, 0);
    u.Patch(back, l);
    int lx = u.GetCount();
    u.Patch(j, lx);
    Resolve(pendingStart, labelBase, lx, l, false);
    // This instruction stands at lx, so a break and the normal end of the list both pass through
    // it.
    u.Emit(Op::oc_droplist);
    --S.ForInDepth;
  }
  if (Is(K::tkSemicolon)) NextToken();
  TW_LOOP_LEAVE(true)
  return false;
}

// Emits a jump with an open target and leaves it pending for the statement it ends or continues.
// Before the jump it emits the instructions that leave the scopes and lists of the statements in
// between.
bool CParser::ParseJump() {
  TByteCod& u = *S.CodeUnit;
  bool isBreak = Is(K::tkBreak);
  TToken peek;
  lexer_->PeekToken(peek);
  // The next token is only peeked at, because a line break ends the statement: an identifier on
  // the following line is not a label.
  if (peek.NewLineBefore || peek.Kind == K::tkEnd || peek.Kind == K::tkRightBrace ||
      peek.Kind == K::tkSemicolon) {
    if (isBreak ? (S.LoopDepth == 0 && S.SwitchDepth == 0) : S.LoopDepth == 0) return true;
    // The two depths differ inside a switch. For a loop containing a with that contains a switch,
    // a break leaves only the switch and pops nothing, while a continue pops the scope of the
    // with.
    int withTarget = isBreak ? S.LoopWithDepth : S.ContinueWithDepth;
    for (int i = withTarget; i < S.WithDepth; ++i) u.Emit(Op::oc_popscope);
    int j = u.EmitOperand(Op::oc_jmp, 0);
    S.PendingJumps.push_back({isBreak, std::string(), j});
    lexer_->AcceptToken(Token, K::tkSemicolon);
  } else if (peek.Kind == K::tkIdentifier) {
    std::string name = Text(peek);
    const TLabl* label = nullptr;
    // Searched from the innermost label outwards, so the nearest one of that name wins.
    for (auto it = S.Labels.rbegin(); it != S.Labels.rend(); ++it)
      if (it->Name == name) {
        label = &*it;
        break;
      }
    if (!label) return true;
    // A continue needs a loop to go on with, so a label on another kind of statement is refused.
    if (!isBreak && !label->IsLoop) return true;
    for (int i = label->ForInDepth; i < S.ForInDepth; ++i) u.Emit(Op::oc_droplist);
    for (int i = label->WithDepth; i < S.WithDepth; ++i) u.Emit(Op::oc_popscope);
    int j = u.EmitOperand(Op::oc_jmp, 0);
    S.PendingJumps.push_back({isBreak, name, j});
    NextToken();
    lexer_->AcceptToken(Token, K::tkSemicolon);
  } else {
    return true;
  }
  NextToken();
  return false;
}

bool CParser::ParseReturn() {
  TByteCod& u = *S.CodeUnit;
  NextToken();
  if (S.InFunction) {
    // The lists lie on the stack below the return value, so they are dropped before the value is
    // computed. The with scopes are popped only afterwards, because the expression must still see
    // their names.
    for (int i = 0; i < S.ForInDepth; ++i) u.Emit(Op::oc_droplist);
    if (Token.NewLineBefore) {
      u.Emit(Op::oc_undefined);
    } else {
      int before = u.GetCount();
      if (ParseExpression(TStops{})) return true;
      // A return without an expression still needs a value on the stack for oc_return.
      if (u.GetCount() == before) u.Emit(Op::oc_undefined);
    }
    for (int i = 0; i < S.WithDepth; ++i) u.Emit(Op::oc_popscope);
    u.Emit(Op::oc_return);
  } else if (!Token.NewLineBefore) {
    int before = u.GetCount();
    if (ParseExpression(TStops{})) return true;
    if (u.GetCount() != before) u.Emit(Op::oc_drop);
  }
  if (Is(K::tkSemicolon)) NextToken();
  return false;
}

// WithDepth counts the scopes open at this point. The oc_popscope at the end serves the normal way
// out; break, continue and return emit their own from the recorded depths.
bool CParser::ParseWith() {
  TByteCod& u = *S.CodeUnit;
  ++S.WithDepth;
  if (ParseCond()) return true;
  u.Emit(Op::oc_pushscope);
  if (ParseStatement()) return true;
  u.Emit(Op::oc_popscope);
  --S.WithDepth;
  return false;
}

// The switch value stays on the stack while the cases are tested and is dropped on entry to a
// clause. In "switch (x) { case 1: break; }" x is at 0, a jump at 1, the test at 2 to 5, the drop
// at 6, the break at 7, the fall-through jump at 8 and the final drop at 9. The failed test at 5
// goes to 9, and the other two jumps go to 10, past that drop.
bool CParser::ParseSwitch(size_t labelBase) {
  TByteCod& u = *S.CodeUnit;
  TW_LOOP_ENTER(false)
  bool savedBraces = S.InBraces;
  S.InBraces = true;
  if (ParseCond()) return true;
  if (!Is(K::tkLeftBrace)) return true;
  NextToken();
  int a = u.EmitOperand(Op::oc_jmp, 0);
  // a is the jump taken when no case has matched so far, df the start of the default clause and ft
  // the jump at the end of the previous clause body; -1 means there is none yet.
  int df = -1, ft = -1;
  auto clauseBody = [&]() -> bool {
    while (!Is(K::tkEnd) && !Is(K::tkCase) && !Is(K::tkDefault) && !Is(K::tkRightBrace)) {
      if (ParseStatement()) return true;
      SkipSemicolons();
    }
    // Carries control from the end of one body into the next, past that clause's test and drop.
    ft = u.EmitOperand(Op::oc_jmp, 0);
    if (Is(K::tkSemicolon)) NextToken();
    return false;
  };
  for (;;) {
    if (Is(K::tkCase)) {
      u.Patch(a, u.GetCount());
      // The comparison uses up a copy, so the value itself remains for the next case.
      u.Emit(Op::oc_dup);
      NextToken();
      if (ParseExpression(TStops{.Colon = true})) return true;
      if (!Is(K::tkColon)) return true;
      u.Emit(Op::oc_strictequal);
      a = u.EmitOperand(Op::oc_if, 0);
      u.Emit(Op::oc_drop);
      // Lands behind the drop, because a body that falls through has already lost the switch
      // value.
      if (ft >= 0) u.Patch(ft, u.GetCount());
      NextToken();
      if (clauseBody()) return true;
    } else if (Is(K::tkDefault)) {
      // A second default clause is an error. The open jump in a is left alone here, so the cases
      // after a default are still tested before it is chosen.
      if (df >= 0) return true;
      df = u.GetCount();
      u.Emit(Op::oc_drop);
      NextToken();
      if (!Is(K::tkColon)) return true;
      if (ft >= 0) u.Patch(ft, u.GetCount());
      NextToken();
      if (clauseBody()) return true;
    } else if (Is(K::tkEnd) || Is(K::tkRightBrace)) {
      break;
    } else {
      return true;
    }
  }
  if (df < 0) {
    // Without a default clause the last failed test comes here, where the value still has to be
    // dropped; clauses that ran have dropped it and skip this instruction.
    u.Patch(a, u.GetCount());
    u.Emit(Op::oc_drop);
  } else {
    u.Patch(a, df);
  }
  if (ft >= 0) u.Patch(ft, u.GetCount());
  // Unlabelled breaks of the clauses end the switch; unlabelled continues belong to a loop
  // further out.
  for (size_t i = pendingStart; i < S.PendingJumps.size();) {
    TAbr& j = S.PendingJumps[i];
    if (j.Label.empty() && j.IsBreak) {
      u.Patch(j.JumpIndex, u.GetCount());
      S.PendingJumps.erase(S.PendingJumps.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  Resolve(pendingStart, labelBase, u.GetCount(), -1, true);
  if (Is(K::tkRightBrace)) NextToken();
  if (Is(K::tkSemicolon)) NextToken();
  S.InBraces = savedBraces;
  TW_LOOP_LEAVE(false)
  return false;
}

// Builds the object while compiling, so the literal pool holds the finished object and not the
// pattern text.
TVart CParser::MakeRegExp(const std::string& pattern, const std::string& flags) {
  if (Global->RegExpConstructor) {
    TArgs args = MakeArgs({TVart::String(pattern), TVart::String(flags)});
    // Construct is called directly here, so the argument array must first be padded as built-ins
    // expect.
    Global->RegExpConstructor->PadArgs(args);
    TVart r = Global->RegExpConstructor->Construct(args);
    if (r.Kind != TVartKind::vkObject) throw EjsSyntaxError("parseExpr");
    return r;
  }
  // No regular expressions installed: a placeholder object stands for the literal.
  auto* o = New<TJSObject>(Global, Global->ObjectPrototype);
  o->ClassName = "RegExp";
  return TVart::Object(o);
}

// Emits operands at once and keeps operators on ops until one that binds no tighter arrives: a + b
// * c becomes a, b, c, multiply, plus. Parsing ends at a semicolon, the end of the source or a
// token that stops names. An empty expression succeeds and emits nothing, so callers compare
// GetCount before and after.
bool CParser::ParseExpression(const TStops& stops) {
  NestGuard guard(nesting_, kMaxNesting);
  if (guard.tooDeep) return true;
  TByteCod& u = *S.CodeUnit;
  std::vector<TOprEntry> ops;
  bool have = false;
  bool wantOperand = false;  // an operator or comma waits for its right side
  const int startCount = u.GetCount();

  auto reduce = [&](double p) {
    // Emits the waiting operators of precedence p or higher. Equal precedence is included, which
    // makes binary operators group to the left: in a - b - c the second minus first emits the one
    // before it.
    while (!ops.empty() && ops.back().Precedence >= p) {
      TOprEntry e = ops.back();
      ops.pop_back();
      switch (e.Kind) {
        case TOprKind::Logical:
          // The right side is complete here, so the short-circuit jump lands just behind it, and
          // both paths meet at oc_getval.
          u.Patch(e.Extra, u.GetCount());
          u.Emit(Op::oc_getval);
          break;
        case TOprKind::Assign:
          if (e.Extra != -1) u.Emit(static_cast<Op>(e.Extra));
          u.Emit(Op::oc_setvar);
          break;
        // Reached when no argument list followed "new": "new Foo;" constructs with no arguments.
        case TOprKind::New: u.EmitOperand(Op::oc_new, 0); break;
        case TOprKind::Plain: u.Emit(e.Opcode); break;
      }
    }
  };
  // A token that cannot continue the expression: ends it before a line break, else fails.
  auto endOrFail = [&](bool& done) -> bool {
    // This is where a line break acts as a semicolon; it counts only once this expression has
    // emitted code.
    if (Token.NewLineBefore && u.GetCount() != startCount) {
      done = true;
      return false;
    }
    return true;
  };

  while (!Is(K::tkSemicolon) && !Is(K::tkEnd)) {
    bool advance = true, done = false;
    K k = Token.Kind;
    Op op;
    double prec;
    int arith;
    // An increment sign at the start of a line belongs to the next statement, so "a", line break,
    // "++b" ends the expression after a.
    if (have && (IsOperandToken(k) || ((k == K::tkPlusPlus || k == K::tkMinusMinus) && Token.NewLineBefore))) {
      if (endOrFail(done)) return true;
    } else if (k == K::tkRightParen || k == K::tkColon || k == K::tkRightBracket ||
               k == K::tkRightBrace) {
      // A closing token ends the expression only where the caller or an enclosing brace expects
      // it; elsewhere it is a syntax error.
      bool stop = (k == K::tkRightParen && stops.Paren) || (k == K::tkColon && stops.Colon) ||
                  (k == K::tkRightBracket && stops.Bracket) || (k == K::tkRightBrace && S.InBraces);
      if (!stop) return true;
      done = true;
    } else if (have && k == K::tkLeftParen) {
      // Call (or construction when a "new" waits for its arguments).
      NextToken();
      int count = 0;
      for (;;) {
        int before = u.GetCount();
        if (ParseExpression(TStops{.Paren = true, .Comma = true})) return true;
        // An argument that emits nothing is accepted only while no argument has been counted,
        // which lets f() pass and refuses f(a,).
        if (u.GetCount() != before) ++count;
        else if (count > 0) return true;
        if (Is(K::tkComma)) {
          NextToken();
          continue;
        }
        break;
      }
      if (!Is(K::tkRightParen)) return true;
      // The count must fit the 16-bit operand.
      if (count > 0xFFFF) return true;
      // The first argument list after "new" belongs to it: in new a.b(1)(2) the first list
      // constructs, and the second calls the result.
      if (!ops.empty() && ops.back().Kind == TOprKind::New) {
        u.EmitOperand(Op::oc_new, static_cast<uint16_t>(count));
        ops.pop_back();
      } else {
        u.EmitOperand(Op::oc_call, static_cast<uint16_t>(count));
      }
    } else if (have && k == K::tkLeftBracket) {
      NextToken();
      if (ParseExpression(TStops{.Bracket = true})) return true;
      if (!Is(K::tkRightBracket)) return true;
      u.Emit(Op::oc_memb);
    } else if (k == K::tkDot) {
      if (!have) return true;
      NextToken();
      if (!Is(K::tkIdentifier)) return true;
      // The name becomes a string literal, so a.b yields the same instructions as a["b"].
      u.EmitLiteral(Op::oc_literal, TVart::String(Text(Token)));
      u.Emit(Op::oc_memb);
    } else if (have && (k == K::tkPlusPlus || k == K::tkMinusMinus)) {
      u.Emit(k == K::tkPlusPlus ? Op::oc_postinc : Op::oc_postdec);
    } else if (k == K::tkComma && (have || stops.Comma)) {
      if (stops.Comma) {
        done = true;
      } else {
        // The comma binds weakest, so pending assignments are finished before the left value is
        // dropped.
        reduce(kAssign);
        u.Emit(Op::oc_getval);
        u.Emit(Op::oc_drop);
        have = false;
      }
    } else if (have && k == K::tkIn && stops.In) {
      done = true;
    } else if (have && AssignOf(k, arith)) {
      if (stops.Assign) {
        done = true;
      } else {
        reduce(kCond);  // everything but pending assignments: they associate to the right
        // A compound assignment needs its target twice, to read and to store: a += 1 becomes a,
        // dup, 1, plus, setvar.
        if (arith != -1) u.Emit(Op::oc_dup);
        ops.push_back({TOprKind::Assign, Op::oc_setvar, kAssign, arith});
        have = false;
      }
    } else if (have && (k == K::tkOrOr || k == K::tkAndAnd)) {
      double p = k == K::tkOrOr ? kOr : kAnd;
      reduce(p);
      // The jump stands between the two operands, and its index waits in Extra until reduce knows
      // where the right side ends.
      int j = u.EmitOperand(k == K::tkOrOr ? Op::oc_or : Op::oc_and, 0);
      ops.push_back({TOprKind::Logical, Op::oc_jmp, p, j});
      have = false;
    } else if (have && k == K::tkQuestion) {
      // Completes the test but leaves pending assignments waiting, so x = a ? b : c stores the
      // chosen value.
      reduce(kOr);
      int j1 = u.EmitOperand(Op::oc_if, 0);
      NextToken();
      if (ParseExpression(TStops{.Colon = true})) return true;
      if (!Is(K::tkColon)) return true;
      int j2 = u.EmitOperand(Op::oc_jmp, 0);
      u.Patch(j1, u.GetCount());
      NextToken();
      // The last part keeps the caller's stops and also ends at a comma, which this level then
      // handles. Chained conditionals are parsed by the recursive call and so group to the right.
      TStops last = stops;
      last.Comma = true;
      int before = u.GetCount();
      if (ParseExpression(last)) return true;
      if (u.GetCount() == before) return true;
      u.Patch(j2, u.GetCount());
      u.Emit(Op::oc_getval);
      // The recursive call already left Token on the first token after the conditional.
      advance = false;
    } else if (have && BinaryOf(k, op, prec)) {
      reduce(prec);
      ops.push_back({TOprKind::Plain, op, prec, -1});
      have = false;
    } else if (!have) {
      switch (k) {
        case K::tkIdentifier:
          u.EmitLiteral(Op::oc_ident, TVart::String(Text(Token)));
          have = true;
          break;
        case K::tkThis: u.Emit(Op::oc_this); have = true; break;
        case K::tkNull: u.Emit(Op::oc_null); have = true; break;
        case K::tkTrue: u.Emit(Op::oc_true); have = true; break;
        case K::tkFalse: u.Emit(Op::oc_false); have = true; break;
        case K::tkString: {
          std::string t = Text(Token);
          std::string body = StringBody(t);
          u.EmitLiteral(Op::oc_literal, TVart::String(UnescapeLiteral(body)));
          have = true;
          break;
        }
        case K::tkInteger: case K::tkNumber:
          u.EmitLiteral(Op::oc_literal, TVart::Number(NumberLiteral(Text(Token))));
          have = true;
          break;
        case K::tkLeftParen: {
          NextToken();
          if (ParseExpression(TStops{.Paren = true})) return true;
          if (!Is(K::tkRightParen)) return true;
          have = true;
          break;
        }
        case K::tkLeftBracket: {
          // An array literal becomes a construction of Array followed by one oc_setprop per
          // element. The constructor is an ordinary identifier, looked up by name when the code
          // runs.
          u.EmitLiteral(Op::oc_ident, TVart::String("Array"));
          u.EmitOperand(Op::oc_new, 0);
          NextToken();
          int index = 0;
          bool lastWasElement = false;
          while (!Is(K::tkRightBracket)) {
            if (Is(K::tkComma)) {
              // Only commas advance the index, so holes get no property: [1,,3] sets 0 and 2.
              ++index;
              lastWasElement = false;
              NextToken();
              continue;
            }
            int before = u.GetCount();
            if (ParseExpression(TStops{.Bracket = true, .Comma = true})) return true;
            if (u.GetCount() == before) return true;
            u.EmitLiteral(Op::oc_setprop, TVart::String(std::to_string(index)));
            lastWasElement = true;
            if (!Is(K::tkComma) && !Is(K::tkRightBracket)) return true;
          }
          // The length is stored explicitly because holes leave no trace: [1,,3] gives 2 + 1 = 3,
          // while in [1,] the last comma adds no element and the length is 1.
          u.EmitLiteral(Op::oc_literal, TVart::Number(index + (lastWasElement ? 1 : 0)));
          u.EmitLiteral(Op::oc_setprop, TVart::String("length"));
          have = true;
          break;
        }
        case K::tkLeftBrace: {
          bool savedBraces = S.InBraces;
          // Lets the value of the last property end at the closing brace.
          S.InBraces = true;
          u.EmitLiteral(Op::oc_ident, TVart::String("Object"));
          u.EmitOperand(Op::oc_new, 0);
          NextToken();
          while (!Is(K::tkRightBrace)) {
            std::string name;
            if (Is(K::tkIdentifier) || Is(K::tkInteger) || Is(K::tkNumber)) {
              name = Text(Token);
            } else if (Is(K::tkString)) {
              std::string t = Text(Token);
              name = UnescapeLiteral(StringBody(t));
            } else {
              return true;
            }
            NextToken();
            if (!Is(K::tkColon)) return true;
            NextToken();
            int before = u.GetCount();
            if (ParseExpression(TStops{.Comma = true})) return true;
            if (u.GetCount() == before) return true;
            u.EmitLiteral(Op::oc_setprop, TVart::String(name));
            // A comma directly before the closing brace is accepted, because the loop tests for
            // the brace next.
            if (Is(K::tkComma)) NextToken();
            else if (!Is(K::tkRightBrace)) return true;
          }
          S.InBraces = savedBraces;
          have = true;
          break;
        }
        case K::tkFunction:
          if (ParseFunction(true)) return true;
          have = true;
          // ParseFunction has already moved Token past the body.
          advance = false;
          break;
        case K::tkSlash: case K::tkSlashAssign: {
          // A slash where an operand is due starts a regular expression. The lexer has read "/="
          // as one token, so it steps back to let the equals sign belong to the pattern.
          if (k == K::tkSlashAssign) lexer_->Pos -= 1;
          std::string pattern, flags;
          lexer_->ReadRegExp(pattern, flags);
          u.EmitLiteral(Op::oc_literal, MakeRegExp(pattern, flags));
          have = true;
          break;
        }
        // Prefix operators are pushed without reducing, since their operand is still to come.
        // Member access and calls are emitted directly, so they bind tighter: -a.b reads the
        // member first and then negates it.
        case K::tkPlus: ops.push_back({TOprKind::Plain, Op::oc_uplus, kPrefix, -1}); break;
        case K::tkMinus: ops.push_back({TOprKind::Plain, Op::oc_uminus, kPrefix, -1}); break;
        case K::tkPlusPlus: ops.push_back({TOprKind::Plain, Op::oc_preinc, kPrefix, -1}); break;
        case K::tkMinusMinus: ops.push_back({TOprKind::Plain, Op::oc_predec, kPrefix, -1}); break;
        case K::tkNot: ops.push_back({TOprKind::Plain, Op::oc_logicalnot, kPrefix, -1}); break;
        case K::tkTilde: ops.push_back({TOprKind::Plain, Op::oc_bitwisenot, kPrefix, -1}); break;
        case K::tkDelete: ops.push_back({TOprKind::Plain, Op::oc_delete, kPrefix, -1}); break;
        case K::tkVoid: ops.push_back({TOprKind::Plain, Op::oc_void, kPrefix, -1}); break;
        case K::tkTypeof: ops.push_back({TOprKind::Plain, Op::oc_typeof, kPrefix, -1}); break;
        case K::tkNew: ops.push_back({TOprKind::New, Op::oc_new, kPrefix, -1}); break;
        default:
          if (endOrFail(done)) return true;
          break;
      }
    } else {
      if (endOrFail(done)) return true;
    }
    if (done) break;
    if (have) wantOperand = false;
    else if (!ops.empty() || k == K::tkComma) wantOperand = true;
    if (advance) NextToken();
  }
  // An operator or comma with nothing after it fails here, while an expression that was empty from
  // the start passes.
  if (wantOperand && !have) return true;
  // Zero lies below the lowest precedence, so whatever still waits is emitted.
  reduce(0);
  return false;
}

}  // namespace tw::js
