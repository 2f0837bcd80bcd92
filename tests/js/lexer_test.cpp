// Token streams of the script lexer.
#include <gtest/gtest.h>

#include <string>

#include "js/lexer.h"

namespace tw::js {
namespace {

// "kind:text" of every token up to the end, separated by spaces; a "^" marks a token that has
// a line break before it.
std::string Tokens(const std::string& text) {
  CLexer lex(text);
  std::string out;
  // The bound of 1000 tokens ends the loop even if the lexer stops advancing, so such a bug shows
  // as a wrong string rather than a hang.
  for (int guard = 0; guard < 1000; ++guard) {
    TToken t;
    lex.NextToken(t);
    if (t.Kind == TTokenKind::tkEnd) break;
    if (!out.empty()) out += ' ';
    // The mark goes in front of the kind, after the separating space, so "a\n=b" reads
    // "Identifier:a ^Assign:=".
    if (t.NewLineBefore) out += '^';
    std::string name = TokenKindName(t.Kind);
    // Dropping two characters removes the "tk" prefix of the kind's name. The text half is the
    // source spelling: strings keep their quotes and backslashes, and 0x1 stays 0x1.
    out += name.substr(2) + ":" + lex.TokenText(t);
  }
  return out;
}

TEST(JsLexer, TokenStreams) {
  struct Case {
    // This has to be a std::string, because the last row holds a zero byte with "b" behind it; a
    // plain C string would end at that byte and lose the rest.
    std::string text;
    const char* want;
  } cases[] = {
      {"x-->y", "Identifier:x Identifier:y"},
      {"<!-- x = 1", "Identifier:x Assign:= Integer:1"},
      {"a <!-- b", "Identifier:a Identifier:b"},
      {".5", "Number:.5"},
      {"5.", "Number:5."},
      {"0x1G", "Number:0x1 Identifier:G"},
      {"1e", "Number:1e"},
      {"1e+5 2E-3 3.25e1", "Number:1e+5 Number:2E-3 Number:3.25e1"},
      {"017 42", "Integer:017 Integer:42"},
      {"a.b", "Identifier:a Dot:. Identifier:b"},
      {"IF True if true", "Identifier:IF Identifier:True If:if True:true"},
      {"undefined NaN Infinity", "Identifier:undefined Identifier:NaN Identifier:Infinity"},
      {"a # b", "Identifier:a Identifier:b"},
      {"a \\ b \x01 c \xE9 d", "Identifier:a Identifier:b Identifier:c Identifier:d"},
      {"'it\\'s'", "String:'it\\'s'"},
      {"'a\\\\' + 'b'", "String:'a\\\\' Plus:+ String:'b'"},
      {"\"unterminated", "String:\"unterminated"},
      {"'line\nbreak' x", "String:'line\nbreak' Identifier:x"},
      {"a\n=b", "Identifier:a ^Assign:= Identifier:b"},
      {"a\r=b", "Identifier:a ^Assign:= Identifier:b"},
      {"a\v=b", "Identifier:a Assign:= Identifier:b"},
      {"a\f=b", "Identifier:a Assign:= Identifier:b"},
      {"a // comment\nb", "Identifier:a ^Identifier:b"},
      {"a /* x\n y */ b", "Identifier:a ^Identifier:b"},
      {"a /* x */ b", "Identifier:a Identifier:b"},
      {"a /*/ b */ c", "Identifier:a Identifier:c"},
      {"a /* open", "Identifier:a"},
      {"a /= b / c", "Identifier:a SlashAssign:/= Identifier:b Slash:/ Identifier:c"},
      {"$_a1 _ $", "Identifier:$_a1 Identifier:_ Identifier:$"},
      {"!== != ! === == =", "StrictNotEqual:!== NotEqual:!= Not:! StrictEqual:=== Equal:== Assign:="},
      {">>>= >>> >>= >> >= > <<= << <= <",
       "ShiftRightUnsignedAssign:>>>= ShiftRightUnsigned:>>> ShiftRightAssign:>>= ShiftRight:>> "
       "GreaterEqual:>= Greater:> ShiftLeftAssign:<<= ShiftLeft:<< LessEqual:<= Less:<"},
      {"++ += + -- -= - && &= & || |= | ^= ^ *= * %= %",
       "PlusPlus:++ PlusAssign:+= Plus:+ MinusMinus:-- MinusAssign:-= Minus:- AndAnd:&& "
       "AndAssign:&= BitAnd:& OrOr:|| OrAssign:|= BitOr:| XorAssign:^= BitXor:^ StarAssign:*= "
       "Star:* PercentAssign:%= Percent:%"},
      {"( ) [ ] { } , : ; ? ~",
       "LeftParen:( RightParen:) LeftBracket:[ RightBracket:] LeftBrace:{ RightBrace:} Comma:, "
       "Colon:: Semicolon:; Question:? Tilde:~"},
      {"break case catch continue default delete do else false finally for function",
       "Break:break Case:case Catch:catch Continue:continue Default:default Delete:delete Do:do "
       "Else:else False:false Finally:finally For:for Function:function"},
      {"if in instanceof new null return switch this throw try typeof var void while with",
       "If:if In:in Instanceof:instanceof New:new Null:null Return:return Switch:switch This:this "
       "Throw:throw Try:try Typeof:typeof Var:var Void:void While:while With:with"},
      {std::string("a\0b", 3), "Identifier:a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.want) << c.text;
}

// Peeking fills a token of its own and must leave the read position alone: the semicolon seen
// through p is still there for AcceptToken to take afterwards.
TEST(JsLexer, PeekAndAccept) {
  CLexer lex("a ; b");
  TToken t, p;
  lex.NextToken(t);
  lex.PeekToken(p);
  EXPECT_EQ(p.Kind, TTokenKind::tkSemicolon);
  lex.AcceptToken(t, TTokenKind::tkComma);  // not a comma: nothing taken
  // A refused accept leaves t as it was, so it still holds the identifier "a".
  EXPECT_EQ(t.Kind, TTokenKind::tkIdentifier);
  lex.AcceptToken(t, TTokenKind::tkSemicolon);
  EXPECT_EQ(t.Kind, TTokenKind::tkSemicolon);
  // Reading "b" next shows that the successful accept consumed the semicolon, and nothing beyond
  // it.
  lex.NextToken(t);
  EXPECT_EQ(lex.TokenText(t), "b");
}

// The body ends at the first "/" without a backslash before it, even inside a class, so "a[/]b/g"
// yields the pattern "a[". Flags are taken while they are g, i or m, repeats included, and the
// first other letter stays unread. A line break or the end of the text before the closing slash
// gives an empty pattern and empty flags, with the line break itself left unread.
TEST(JsLexer, RegularExpressionBodies) {
  struct Case {
    std::string text;  // begins just after the opening "/"
    const char* pattern;
    const char* flags;
    const char* rest;  // text left after the literal
  } cases[] = {
      {"abc/g;", "abc", "g", ";"},
      {"a[/]b/g", "a[", "", "]b/g"},
      {"a\\/b/igmgx", "a\\/b", "igmg", "x"},
      {"abc\nx/", "", "", "\nx/"},
      {"abc", "", "", ""},
      {"=a/g", "=a", "g", ""},
      {"/", "", "", ""},
  };
  for (const auto& c : cases) {
    CLexer lex(c.text);
    // Starting from junk proves that ReadRegExp overwrites both strings, also when it finds no
    // complete literal.
    std::string pattern = "junk", flags = "junk";
    lex.ReadRegExp(pattern, flags);
    EXPECT_EQ(pattern, c.pattern) << c.text;
    EXPECT_EQ(flags, c.flags) << c.text;
    // Pos counts from 1, hence the minus one. In "abc/g;" five characters are consumed, Pos is 6,
    // and substr(5) gives ";".
    EXPECT_EQ(c.text.substr(static_cast<size_t>(lex.Pos - 1)), c.rest) << c.text;
  }
}

}  // namespace
}  // namespace tw::js
