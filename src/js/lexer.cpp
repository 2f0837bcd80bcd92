/*
 * Splits script text into tokens on demand, one per NextToken call, skipping white space and
 * comments on the way. A token holds no text, only a kind, a 1-based start, a length and whether a
 * line break came before it; TokenText cuts the characters out later. The scanners share Pos (the
 * next character), Mark (the token's first character) and NewLine, and finish through Make, which
 * reads all three. ReadRegExp stands apart: the characters of a regular expression are read as
 * such only when the caller asks for it after a slash. Malformed text raises no error here;
 * unterminated strings and comments simply run to the end.
 */
#include "js/lexer.h"

#include <cstring>

namespace tw::js {

namespace {

struct RKeyWord {
  TTokenKind Kind;
  const char* Word;
};

// The size is written out and must equal the number of entries: a larger one would leave a null
// Word, which the lookup in NextToken hands to strlen.
const RKeyWord kKeyWords[28] = {
    {TTokenKind::tkBreak, "break"},       {TTokenKind::tkCase, "case"},
    {TTokenKind::tkCatch, "catch"},       {TTokenKind::tkContinue, "continue"},
    {TTokenKind::tkDefault, "default"},   {TTokenKind::tkDelete, "delete"},
    {TTokenKind::tkDo, "do"},             {TTokenKind::tkElse, "else"},
    {TTokenKind::tkFalse, "false"},       {TTokenKind::tkFinally, "finally"},
    {TTokenKind::tkFor, "for"},           {TTokenKind::tkFunction, "function"},
    {TTokenKind::tkIf, "if"},             {TTokenKind::tkIn, "in"},
    {TTokenKind::tkInstanceof, "instanceof"}, {TTokenKind::tkNew, "new"},
    {TTokenKind::tkNull, "null"},         {TTokenKind::tkReturn, "return"},
    {TTokenKind::tkSwitch, "switch"},     {TTokenKind::tkThis, "this"},
    {TTokenKind::tkThrow, "throw"},       {TTokenKind::tkTry, "try"},
    {TTokenKind::tkTypeof, "typeof"},     {TTokenKind::tkTrue, "true"},
    {TTokenKind::tkVar, "var"},           {TTokenKind::tkVoid, "void"},
    {TTokenKind::tkWhile, "while"},       {TTokenKind::tkWith, "with"},
};

// Indexed by the numeric value of TTokenKind, so the order must follow the enum. A name too few
// still compiles and leaves a null pointer at the end.
const char* const kKindNames[kTokenKindCount] = {
    "tkUnknown", "tkEnd", "tkIf", "tkFor", "tkDo", "tkWhile", "tkContinue", "tkBreak",
    "tkReturn", "tkWith", "tkSwitch", "tkThrow", "tkTry", "tkVar", "tkFunction",
    "tkLeftBrace", "tkSemicolon", "tkNull", "tkTrue", "tkFalse", "tkThis", "tkIdentifier",
    "tkString", "tkInteger", "tkNumber", "tkLeftParen", "tkLeftBracket", "tkDot", "tkNot",
    "tkTilde", "tkDelete", "tkVoid", "tkTypeof", "tkPlusPlus", "tkMinusMinus", "tkPlus",
    "tkMinus", "tkOrOr", "tkAndAnd", "tkBitOr", "tkBitXor", "tkBitAnd", "tkEqual",
    "tkNotEqual", "tkStrictEqual", "tkStrictNotEqual", "tkGreater", "tkLess", "tkLessEqual",
    "tkGreaterEqual", "tkShiftLeft", "tkShiftRight", "tkShiftRightUnsigned", "tkStar",
    "tkSlash", "tkPercent", "tkInstanceof", "tkIn", "tkAssign", "tkPlusAssign",
    "tkMinusAssign", "tkStarAssign", "tkSlashAssign", "tkAndAssign", "tkOrAssign",
    "tkXorAssign", "tkPercentAssign", "tkShiftLeftAssign", "tkShiftRightAssign",
    "tkShiftRightUnsignedAssign", "tkQuestion", "tkColon", "tkComma", "tkCase", "tkCatch",
    "tkDefault", "tkElse", "tkFinally", "tkNew", "tkRightParen", "tkRightBrace",
    "tkRightBracket"};

bool IsIdentStart(unsigned char c) {
  return c == '$' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsIdentPart(unsigned char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Covers 10 to 13, so vertical tab and form feed also end a line comment or abandon a regular
// expression, although NextToken sets NewLine only for 10 and 13.
bool IsLineBreak(unsigned char c) { return c >= 10 && c <= 13; }

}  // namespace

const char* TokenKindName(TTokenKind k) {
  auto i = static_cast<size_t>(k);
  return i < kTokenKindCount ? kKindNames[i] : "?";
}

CLexer::CLexer(std::string text) : text_(std::move(text)) {}

// Pos must already be behind the token's last character. With Mark 1 and Pos 3 the token starts at
// 1 and has length 2.
void CLexer::Make(TToken& t, TTokenKind k) {
  t.Kind = k;
  t.Start = Mark;
  t.Length = Pos - Mark;
  t.NewLineBefore = NewLine;
}

// Returns the raw source slice: a string token comes back with its quotes and escapes undecoded.
// An end token has length 0 and gives an empty string.
std::string CLexer::TokenText(const TToken& t) const {
  if (t.Start < 1 || t.Length <= 0 || static_cast<size_t>(t.Start - 1) >= text_.size()) return {};
  return text_.substr(static_cast<size_t>(t.Start - 1), static_cast<size_t>(t.Length));
}

void CLexer::NextToken(TToken& t) {
  // Reset once per call, not per skipped piece, so a break anywhere between the previous token and
  // this one is remembered.
  NewLine = false;
  for (;;) {
    unsigned char c = At(Pos);
    Mark = Pos;
    // Pos stays put, so further calls keep returning tkEnd.
    if (c == 0) {
      Make(t, TTokenKind::tkEnd);
      return;
    }
    if ((c >= 9 && c <= 13) || c == 32) {
      if (c == 10 || c == 13) NewLine = true;
      ++Pos;
      continue;
    }
    if (IsIdentStart(c)) {
      while (IsIdentPart(At(Pos))) ++Pos;
      size_t len = static_cast<size_t>(Pos - Mark);
      const char* s = text_.data() + (Mark - 1);
      TTokenKind k = TTokenKind::tkIdentifier;
      // The length is compared first because the slice in text_ is not terminated; it also keeps
      // "dot" from matching "do".
      for (const auto& kw : kKeyWords)
        if (std::strlen(kw.Word) == len && std::memcmp(kw.Word, s, len) == 0) {
          k = kw.Kind;
          break;
        }
      Make(t, k);
      return;
    }
    // Has to come before the operator test, or ".5" would become tkDot and an integer.
    if (IsDigit(c) || (c == '.' && IsDigit(At(Pos + 1)))) {
      ScanNumber(t);
      return;
    }
    if (c == '"' || c == '\'') {
      ScanString(t);
      return;
    }
    if (c == '/') {
      ++Pos;
      unsigned char n = At(Pos);
      if (n == '/') {
        while (At(Pos) != 0 && !IsLineBreak(At(Pos))) ++Pos;
        // Pos rests on the line break itself, so the next pass sees it and sets NewLine.
        continue;
      }
      if (n == '*') {
        ++Pos;  // on the "*": a "/*/" does not close itself
        for (;;) {
          unsigned char d = At(Pos);
          if (d == 0) break;
          // A block comment that spans lines counts as a line break before the next token.
          if (d == 10 || d == 13) NewLine = true;
          if (d == '*' && At(Pos + 1) == '/') {
            Pos += 2;
            break;
          }
          ++Pos;
        }
        continue;
      }
      if (n == '=') {
        ++Pos;
        Make(t, TTokenKind::tkSlashAssign);
        return;
      }
      Make(t, TTokenKind::tkSlash);
      return;
    }
    // Only the four characters of the marker are dropped; what follows on the same line is still
    // read as script.
    if (c == '<' && At(Pos + 1) == '!' && At(Pos + 2) == '-' && At(Pos + 3) == '-') {
      Pos += 4;
      continue;
    }
    if (c == '-' && At(Pos + 1) == '-' && At(Pos + 2) == '>') {
      Pos += 3;
      continue;
    }
    // strchr would also find the terminator for a zero character, but c is nonzero here because
    // the end was handled above.
    if (std::strchr("!%&()*+,-./:;<=>?[]^{|}~", c)) {
      ScanOperator(t);
      return;
    }
    ++Pos;  // any other character is dropped
  }
}

// Only a plain run of digits becomes tkInteger; a hex prefix, a point or an exponent makes it
// tkNumber. For ".5" the digit loop takes nothing and the point branch does the work.
void CLexer::ScanNumber(TToken& t) {
  if (At(Pos) == '0' && (At(Pos + 1) == 'x' || At(Pos + 1) == 'X')) {
    Pos += 2;
    while (IsHex(At(Pos))) ++Pos;
    Make(t, TTokenKind::tkNumber);
    return;
  }
  while (IsDigit(At(Pos))) ++Pos;
  // Starts on the "e" and accepts an optional sign, then digits, so "1e+5" is one token of length
  // 4.
  auto exponent = [&] {
    ++Pos;
    if (At(Pos) == '+' || At(Pos) == '-') ++Pos;
    while (IsDigit(At(Pos))) ++Pos;
  };
  if (At(Pos) == 'E' || At(Pos) == 'e') {
    exponent();
    Make(t, TTokenKind::tkNumber);
    return;
  }
  if (At(Pos) == '.') {
    ++Pos;
    while (IsDigit(At(Pos))) ++Pos;
    if (At(Pos) == 'E' || At(Pos) == 'e') exponent();
    Make(t, TTokenKind::tkNumber);
    return;
  }
  Make(t, TTokenKind::tkInteger);
}

void CLexer::ScanString(TToken& t) {
  // A backslash escapes the character after it, so 'a\\' ends at its last quote.
  unsigned char quote = At(Pos);
  ++Pos;
  for (;;) {
    unsigned char c = At(Pos);
    if (c == 0) break;
    if (c == '\\') {
      // With nothing after the backslash, a step of two would carry Pos beyond the end of the
      // text.
      if (At(Pos + 1) == 0) {
        ++Pos;
        break;
      }
      Pos += 2;
      continue;
    }
    ++Pos;
    if (c == quote) break;
  }
  // Reached for a closed string and for one cut off by the end of the text; a line break inside
  // does not end it.
  Make(t, TTokenKind::tkString);
}

void CLexer::ScanOperator(TToken& t) {
  using K = TTokenKind;
  unsigned char c = At(Pos);
  ++Pos;
  // Consumes the wanted character only on a match, so chained calls take the longest operator:
  // ">>>=" succeeds three times and gives tkShiftRightUnsignedAssign, while ">>5" stops after the
  // second ">" and leaves the 5.
  auto next = [&](unsigned char want) {
    if (At(Pos) == want) {
      ++Pos;
      return true;
    }
    return false;
  };
  K k = K::tkUnknown;
  switch (c) {
    case '!': k = next('=') ? (next('=') ? K::tkStrictNotEqual : K::tkNotEqual) : K::tkNot; break;
    case '=': k = next('=') ? (next('=') ? K::tkStrictEqual : K::tkEqual) : K::tkAssign; break;
    case '<':
      if (next('<')) k = next('=') ? K::tkShiftLeftAssign : K::tkShiftLeft;
      else k = next('=') ? K::tkLessEqual : K::tkLess;
      break;
    case '>':
      if (next('>')) {
        if (next('>')) k = next('=') ? K::tkShiftRightUnsignedAssign : K::tkShiftRightUnsigned;
        else k = next('=') ? K::tkShiftRightAssign : K::tkShiftRight;
      } else {
        k = next('=') ? K::tkGreaterEqual : K::tkGreater;
      }
      break;
    case '+': k = next('+') ? K::tkPlusPlus : next('=') ? K::tkPlusAssign : K::tkPlus; break;
    case '-': k = next('-') ? K::tkMinusMinus : next('=') ? K::tkMinusAssign : K::tkMinus; break;
    case '&': k = next('&') ? K::tkAndAnd : next('=') ? K::tkAndAssign : K::tkBitAnd; break;
    case '|': k = next('|') ? K::tkOrOr : next('=') ? K::tkOrAssign : K::tkBitOr; break;
    case '*': k = next('=') ? K::tkStarAssign : K::tkStar; break;
    case '%': k = next('=') ? K::tkPercentAssign : K::tkPercent; break;
    case '^': k = next('=') ? K::tkXorAssign : K::tkBitXor; break;
    case '(': k = K::tkLeftParen; break;
    case ')': k = K::tkRightParen; break;
    case '[': k = K::tkLeftBracket; break;
    case ']': k = K::tkRightBracket; break;
    case '{': k = K::tkLeftBrace; break;
    case '}': k = K::tkRightBrace; break;
    case '.': k = K::tkDot; break;
    case ',': k = K::tkComma; break;
    case ':': k = K::tkColon; break;
    case ';': k = K::tkSemicolon; break;
    case '?': k = K::tkQuestion; break;
    case '~': k = K::tkTilde; break;
    default: break;
  }
  Make(t, k);
}

// Scans for real and then puts back the three fields NextToken changes; any further scanning state
// must be saved here too.
void CLexer::PeekToken(TToken& t) {
  int32_t savedPos = Pos, savedMark = Mark;
  bool savedNewLine = NewLine;
  NextToken(t);
  Pos = savedPos;
  Mark = savedMark;
  NewLine = savedNewLine;
}

// On a mismatch neither the position nor t changes, so t keeps whatever the caller had in it.
void CLexer::AcceptToken(TToken& t, TTokenKind kind) {
  TToken peek;
  PeekToken(peek);
  if (peek.Kind == kind) NextToken(t);
}

// Expects Pos just behind the opening slash, where NextToken leaves it after tkSlash. For a\/b/gi
// the pattern is a\/b, backslash kept, and the flags are gi.
void CLexer::ReadRegExp(std::string& pattern, std::string& flags) {
  pattern.clear();
  flags.clear();
  Mark = Pos;
  for (;;) {
    unsigned char c = At(Pos);
    if (c == 0 || IsLineBreak(c)) return;  // abandoned: pattern and flags stay empty
    if (c == '\\') {
      if (At(Pos + 1) == 0 || IsLineBreak(At(Pos + 1))) {
        ++Pos;
        return;
      }
      // Skips the escaped character unseen, so an escaped slash does not end the pattern.
      Pos += 2;
      continue;
    }
    if (c == '/') break;
    ++Pos;
  }
  pattern = text_.substr(static_cast<size_t>(Mark - 1), static_cast<size_t>(Pos - Mark));
  // Steps over the closing slash; the first letter other than g, i or m stays for the next token.
  ++Pos;
  while (At(Pos) == 'g' || At(Pos) == 'i' || At(Pos) == 'm') flags += static_cast<char>(At(Pos++));
}

}  // namespace tw::js
