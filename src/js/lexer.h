// The script lexer: a pull scanner over one single-byte text that never fails.
//
// The compiler asks for the next token, peeks one ahead, and asks for a regular-expression body
// when a "/" stands where an operand is expected. Characters the lexer does not know are
// dropped, an unterminated string or comment ends at the end of the text, and a zero byte ends
// the input. The HTML comment markers "<!--" and "-->" are skipped wherever a token would start.
// Each token records whether a line feed or carriage return came before it. Positions are
// 1-based indexes into the text.
#pragma once

#include <cstdint>
#include <string>

namespace tw::js {

enum class TTokenKind : uint8_t {
  tkUnknown, tkEnd, tkIf, tkFor, tkDo, tkWhile, tkContinue, tkBreak, tkReturn, tkWith,
  tkSwitch, tkThrow, tkTry, tkVar, tkFunction, tkLeftBrace, tkSemicolon, tkNull, tkTrue,
  tkFalse, tkThis, tkIdentifier, tkString, tkInteger, tkNumber, tkLeftParen, tkLeftBracket,
  tkDot, tkNot, tkTilde, tkDelete, tkVoid, tkTypeof, tkPlusPlus, tkMinusMinus, tkPlus,
  tkMinus, tkOrOr, tkAndAnd, tkBitOr, tkBitXor, tkBitAnd, tkEqual, tkNotEqual, tkStrictEqual,
  tkStrictNotEqual, tkGreater, tkLess, tkLessEqual, tkGreaterEqual, tkShiftLeft,
  tkShiftRight, tkShiftRightUnsigned, tkStar, tkSlash, tkPercent, tkInstanceof, tkIn,
  tkAssign, tkPlusAssign, tkMinusAssign, tkStarAssign, tkSlashAssign, tkAndAssign,
  tkOrAssign, tkXorAssign, tkPercentAssign, tkShiftLeftAssign, tkShiftRightAssign,
  tkShiftRightUnsignedAssign, tkQuestion, tkColon, tkComma, tkCase, tkCatch, tkDefault,
  tkElse, tkFinally, tkNew, tkRightParen, tkRightBrace, tkRightBracket,
};
inline constexpr int kTokenKindCount = 82;
const char* TokenKindName(TTokenKind k);

struct TToken {
  TTokenKind Kind = TTokenKind::tkUnknown;
  int32_t Start = 0;
  int32_t Length = 0;
  bool NewLineBefore = false;
};

class CLexer {
 public:
  explicit CLexer(std::string text);
  void NextToken(TToken& t);
  void PeekToken(TToken& t);
  void AcceptToken(TToken& t, TTokenKind kind);
  void ReadRegExp(std::string& pattern, std::string& flags);
  // The token's text.
  std::string TokenText(const TToken& t) const;
  const std::string& Text() const { return text_; }

  int32_t Mark = 0;
  int32_t Pos = 1;
  bool NewLine = false;

 private:
  unsigned char At(int32_t pos) const {  // 1-based; 0 past the end
    return pos >= 1 && static_cast<size_t>(pos) <= text_.size()
               ? static_cast<unsigned char>(text_[static_cast<size_t>(pos - 1)])
               : 0;
  }
  void Make(TToken& t, TTokenKind k);
  void ScanNumber(TToken& t);
  void ScanString(TToken& t);
  void ScanOperator(TToken& t);
  std::string text_;
};

}  // namespace tw::js
