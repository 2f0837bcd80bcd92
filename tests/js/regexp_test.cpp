// The regular-expression compiler's graph and its refusals, and the matcher's limits.
#include <gtest/gtest.h>

#include "js/interpreter.h"
#include "js/regexp.h"

namespace tw::js {
namespace {

using K = TRENodeKind;

// The kinds along the Next chain from the program start.
std::vector<K> Chain(const JSRegExp& re) {
  // Only Next is followed, so whatever hangs below a node's Kid, such as the repeated part of a
  // star, does not show. The limit of 50 nodes keeps a chain that loops back on itself from
  // running forever.
  std::vector<K> kinds;
  for (const RENode* n = re.Program; n && kinds.size() < 50; n = n->Next) kinds.push_back(n->Kind);
  return kinds;
}

// A null result is the refusal. Repeated flags pass but unknown ones do not. A count must have a
// lower bound, must not run backwards and must not have zero as its upper bound, so "a{0,}"
// compiles while "a{0}" fails. A brace with nothing before it to repeat is plain text, as are a
// stray ")" and "]".
TEST(JsRegExp, CompileRefusals) {
  struct {
    const char* pattern;
    const char* flags;
    bool compiles;
  } cases[] = {
      {"abc", "gim", true},  {"abc", "gg", true},   {"abc", "gx", false}, {"a{,3}", "", false},
      {"a{0}", "", false},   {"a{0,}", "", true},   {"a{2,1}", "", false}, {"a{1,0}", "", false},
      {"a{70000}", "", false}, {"a{2", "", false},  {"(a", "", false},    {"[a", "", false},
      {"a\\", "", false},    {"a)b", "", true},     {"{x", "", true},     {"x}", "", true},
      {"[]", "", true},      {"[^]", "", true},     {"a**", "", true},    {"^*", "", true},
      {"(?:a)(?=b)(?!c)", "", true}, {"\\1(a)", "", true}, {"]", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompileRegExp(c.pattern, c.flags, false) != nullptr, c.compiles) << c.pattern << "/" << c.flags;
}

TEST(JsRegExp, CompiledShapes) {
  auto abc = CompileRegExp("abc*", "", false);
  ASSERT_TRUE(abc);
  // The star binds to the last character only, so the literal is split: "ab" stays a two-character
  // run and "c" becomes the single-character Kid of the star.
  EXPECT_EQ(Chain(*abc), (std::vector<K>{K::rkFlat, K::rkStar, K::rkEnd}));
  EXPECT_EQ(abc->Program->TextEnd - abc->Program->TextStart, 2u);
  EXPECT_EQ(abc->Program->Next->Kid->Kind, K::rkFlat1);
  EXPECT_EQ(abc->Program->Next->Kid->Chr, 'c');

  std::string lit300(300, 'q');
  auto run = CompileRegExp(lit300, "", false);
  ASSERT_TRUE(run);
  // One run holds at most 255 characters, so 300 are split into 255 and 45.
  ASSERT_EQ(Chain(*run), (std::vector<K>{K::rkFlat, K::rkFlat, K::rkEnd}));
  EXPECT_EQ(run->Program->TextEnd - run->Program->TextStart, 255u);
  EXPECT_EQ(run->Program->Next->TextEnd - run->Program->Next->TextStart, 45u);

  // With the last argument true the pattern is plain text: the dot joins the run instead of
  // matching any character.
  auto literal = CompileRegExp("a.b", "", true);
  ASSERT_TRUE(literal);
  EXPECT_EQ(Chain(*literal), (std::vector<K>{K::rkFlat, K::rkEnd}));

  auto alt = CompileRegExp("a|b|", "", false);
  ASSERT_TRUE(alt);
  // Each alternative has its own node, including the empty one after the last bar.
  EXPECT_EQ(Chain(*alt), (std::vector<K>{K::rkAlt, K::rkAlt, K::rkAlt, K::rkEnd}));

  auto groups = CompileRegExp("(a)(?:b)(c(d))", "", false);
  ASSERT_TRUE(groups);
  // Capturing groups count, nested ones too: (a), (c(d)) and (d) make 3, while (?:b) adds none.
  EXPECT_EQ(groups->ParenCount, 3u);
  EXPECT_EQ(Chain(*groups), (std::vector<K>{K::rkLParen, K::rkRParen, K::rkLParenNon, K::rkRParenNon,
                                            K::rkLParen, K::rkRParen, K::rkEnd}));

  struct {
    const char* pattern;
    uint8_t chr;
  } escapes[] = {{"\\x41", 'A'}, {"\\u0041", 'A'}, {"\\u1234", 0x34}, {"\\0", 0},   {"\\012", 10},
                 {"\\cj", 10},   {"\\n", 10},      {"\\v", 11},       {"\\.", '.'}, {"\\377", 0xFF}};
  for (const auto& e : escapes) {
    auto re = CompileRegExp(e.pattern, "", false);
    ASSERT_TRUE(re) << e.pattern;
    EXPECT_EQ(re->Program->Kind, K::rkFlat1) << e.pattern;
    EXPECT_EQ(re->Program->Chr, e.chr) << e.pattern;
  }
  // \x needs two hex digits. With one it is no escape, and the pattern becomes two separate
  // characters.
  auto x4 = CompileRegExp("\\x4", "", false);
  ASSERT_TRUE(x4);
  EXPECT_EQ(Chain(*x4), (std::vector<K>{K::rkFlat1, K::rkFlat1, K::rkEnd}));
  auto eol = CompileRegExp("$a|$", "", false);
  ASSERT_TRUE(eol);
  EXPECT_EQ(eol->Program->Kid->Kind, K::rkEolOnly);
}

// Compiling must return null at such depth instead of exhausting the native stack, yet 50 balanced
// levels have to stay within the cap.
TEST(JsRegExp, NestingCapFailsCompile) {
  std::string deep(100000, '(');
  EXPECT_EQ(CompileRegExp(deep, "", false), nullptr);
  std::string ok;
  for (int i = 0; i < 50; ++i) ok += "(";
  ok += "a";
  for (int i = 0; i < 50; ++i) ok += ")";
  EXPECT_NE(CompileRegExp(ok, "", false), nullptr);
}

TEST(JsRegExp, MatchRecordsAndLimits) {
  TInterpret I;
  auto re = CompileRegExp("b(c)", "", false);
  ASSERT_TRUE(re);
  int64_t index = 0;
  TVart result;
  ExecuteRegExp(*re, TStr("abcd"), index, I.Global, result, true);
  ASSERT_FALSE(result.IsNull());
  // The index goes in as the search start and comes back as the offset just past the match: "bc"
  // covers offsets 1 and 2 of "abcd", so it is 3.
  EXPECT_EQ(index, 3);
  const TJSRegExpStatics& st = *I.Global->RegExpStatics;
  EXPECT_EQ(st.LastMatch(), "bc");
  EXPECT_EQ(st.LeftContext(), "a");
  EXPECT_EQ(st.RightContext(), "d");
  EXPECT_EQ(st.LastParen(), "c");
  std::string_view g1;
  // Groups are numbered from 0 here, so 0 is the first parenthesis; the pattern has no second one,
  // and asking for it returns false.
  EXPECT_TRUE(st.ParenMatch(0, g1));
  EXPECT_EQ(g1, "c");
  EXPECT_FALSE(st.ParenMatch(1, g1));

  // A starred group over a long text ends at the recursion bound with a RangeError.
  std::string longText;
  for (int i = 0; i < 20000; ++i) longText += "ab";
  auto star = CompileRegExp("(ab)*", "", false);
  index = 0;
  EXPECT_THROW(ExecuteRegExp(*star, TStr(longText), index, I.Global, result, true), EjsRangeError);
  // A single-character repetition over the same text needs no recursion.
  auto flat = CompileRegExp("[ab]*$", "", false);
  // The index is both input and output, so it is set back to 0 before each search.
  index = 0;
  ExecuteRegExp(*flat, TStr(longText), index, I.Global, result, true);
  // The class takes all 40000 characters and "$" holds there, so the index ends at the length of
  // the text.
  EXPECT_EQ(index, static_cast<int64_t>(longText.size()));
}

}  // namespace
}  // namespace tw::js
