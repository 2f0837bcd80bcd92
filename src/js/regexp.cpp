/*
 * Compiles regular expression patterns into a graph of nodes, runs the graph as a backtracking
 * matcher over Latin-1 bytes, and builds the RegExp objects and the String match, search, replace
 * and split methods on top. CompilePattern turns source text into a JSRegExp; ExecuteRegExp tries
 * it from a start index and, on a match, records the spans in statics shared through the global.
 * The string methods read text and positions back from those statics, so they must do so before
 * another match replaces them. Node visits are counted and charged to the interpreter, and too
 * many end in a range error.
 */
#include "js/regexp.h"

#include <algorithm>
#include <cstring>

#include "js/interpreter.h"

namespace tw::js {

using K = TRENodeKind;

namespace {

// ---- Byte properties (Latin-1) --------------------------------------------------------------

bool IsWordByte(uint8_t c) {
  // Latin-1 letters count as word bytes besides the ASCII ones, so \w and \b treat 0xE9 as part of
  // a word. The gaps at 0xD7 and 0xF7 are the multiplication and division signs.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
         c >= 0xF8;
}
bool IsSpaceByte(uint8_t c) { return (c >= 9 && c <= 13) || c == 32 || c == 0xA0; }
bool IsDigitByte(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLineTerm(uint8_t c) { return c == 10 || c == 13; }
uint8_t UpperOf(uint8_t c) {
  if (c >= 0x61 && c <= 0x7A) return static_cast<uint8_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 32);
  if (c == 0xFF) return 0x78;
  return c;
}
uint8_t LowerOf(uint8_t c) {
  if (c >= 0x41 && c <= 0x5A) return static_cast<uint8_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<uint8_t>(c + 32);
  return c;
}
// Under reFold, bytes agree if their upper forms do, or the lower forms of those. BuildClassBitmap
// folds with the same two steps, so literals and classes should be changed together.
bool CharMatch(uint8_t flags, uint8_t x, uint8_t y) {
  if (x == y) return true;
  if (!(flags & reFold)) return false;
  uint8_t ux = UpperOf(x), uy = UpperOf(y);
  return ux == uy || LowerOf(ux) == LowerOf(uy);
}
// Answers -1 for a non-hex byte. Since At() gives 0 past the end of the pattern, the same answer
// also reveals an escape that is cut short.
int HexVal(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- Compiler -------------------------------------------------------------------------------

// A piece of graph: its first node and the Next slots still to be pointed at what follows.
struct TFrag {
  RENode* First = nullptr;
  // These are addresses of Next members inside nodes. They stay valid while the node list grows
  // because New allocates each node separately and the list holds pointers.
  std::vector<RENode**> Open;
};

// Recursive descent parser: expression, alternative, item, atom. Each step returns false on a
// syntax error, or hands back a TFrag whose open ends the caller points at what follows. Text and
// class nodes keep offsets into Source instead of copies, so Source must not change after
// compiling.
class CRegExpCompiler {
 public:
  CRegExpCompiler(JSRegExp& re) : re_(re), s_(re.Source) {}

  bool Compile(bool literal) {
    TFrag f;
    // Literal text is cut into nodes of at most 255 bytes: 600 bytes give 255, 255 and 90. An
    // empty literal takes the parser path instead, which yields an rkEmpty node.
    if (literal && !s_.empty()) {
      size_t at = 0;
      while (at < s_.size()) {
        size_t n = std::min<size_t>(255, s_.size() - at);
        RENode* node = n == 1 ? New(K::rkFlat1) : New(K::rkFlat);
        if (n == 1) node->Chr = static_cast<uint8_t>(s_[at]);
        node->TextStart = at;
        node->TextEnd = at + n;
        Append(f, Single(node));
        at += n;
      }
    } else {
      if (!ParseExpression(f, 0)) return false;
    }
    // New reports the node limit through failed_, not through its result, so it is tested here and
    // once more after the end node is made.
    if (failed_) return false;
    RENode* end = New(K::rkEnd);
    if (!f.First) f = Single(end);
    else Patch(f, end);
    re_.Program = f.First;
    re_.ParenCount = parens_;
    return !failed_;
  }

 private:
  RENode* New(K kind) {
    // At the limit a shared scratch node is handed out, so the parsing code can go on writing
    // without null tests. It is wiped on each use and does not reach the matcher, because Compile
    // then returns false and CompilePattern drops the graph.
    if (re_.Nodes.size() >= JSRegExp::kMaxNodes) {
      failed_ = true;
      static thread_local RENode scratch;
      scratch = RENode{};
      return &scratch;
    }
    re_.Nodes.push_back(std::make_unique<RENode>());
    RENode* n = re_.Nodes.back().get();
    n->Kind = kind;
    return n;
  }
  static TFrag Single(RENode* n) {
    TFrag f;
    f.First = n;
    f.Open.push_back(&n->Next);
    return f;
  }
  static void Patch(TFrag& f, RENode* target) {
    for (RENode** slot : f.Open) *slot = target;
    f.Open.clear();
  }
  // Points the exits of f at the start of g and takes over the exits of g. An empty f becomes g,
  // and an empty g changes nothing.
  static void Append(TFrag& f, TFrag g) {
    if (!g.First) return;
    if (!f.First) {
      f = std::move(g);
      return;
    }
    Patch(f, g.First);
    f.Open = std::move(g.Open);
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  uint8_t Cur() const { return static_cast<uint8_t>(s_[pos_]); }
  uint8_t At(size_t p) const { return p < s_.size() ? static_cast<uint8_t>(s_[p]) : 0; }

  bool ParseExpression(TFrag& out, int depth) {
    // Groups recurse through ParseAtom back to here, so this limit bounds the native stack used by
    // a deeply nested pattern.
    if (depth > JSRegExp::kMaxNesting) return false;
    TFrag first;
    if (!ParseAlternative(first, depth)) return false;
    if (AtEnd() || Cur() != '|') {
      out = std::move(first);
      return true;
    }
    std::vector<TFrag> alts;
    alts.push_back(std::move(first));
    while (!AtEnd() && Cur() == '|') {
      ++pos_;
      TFrag next;
      if (!ParseAlternative(next, depth)) return false;
      alts.push_back(std::move(next));
    }
    // Alternatives form a chain of rkAlt nodes through Next, with the branch in Kid. For a|b, the
    // first rkAlt has Kid a and leads to the second, which has Kid b; a, b and the second rkAlt
    // all stay open for the same follower.
    TFrag result;
    RENode* prev = nullptr;
    for (auto& a : alts) {
      RENode* alt = New(K::rkAlt);
      if (!a.First) a = Single(New(K::rkEmpty));
      alt->Kid = a.First;
      for (RENode** slot : a.Open) result.Open.push_back(slot);
      if (prev) prev->Next = alt;
      else result.First = alt;
      prev = alt;
    }
    // The last rkAlt leads to what follows the alternation, not to another rkAlt. MatchNode
    // recognizes the last branch by that.
    result.Open.push_back(&prev->Next);
    out = std::move(result);
    return true;
  }

  bool ParseAlternative(TFrag& out, int depth) {
    TFrag seq;
    while (!AtEnd() && Cur() != '|' && Cur() != ')') {
      TFrag item;
      if (!ParseItem(item, depth)) return false;
      Append(seq, std::move(item));
    }
    // An empty branch, as after the bar in "a|", still gets a node, so a fragment returned from
    // here has First set.
    if (!seq.First) seq = Single(New(K::rkEmpty));
    out = std::move(seq);
    return true;
  }

  bool ParseItem(TFrag& out, int depth) {
    uint8_t c = Cur();
    // The anchors and word boundaries return before the quantifier loop. A '*' right after one
    // becomes the next item and is taken literally, so "^*" matches an asterisk at the start.
    if (c == '^') {
      ++pos_;
      out = Single(New(K::rkBol));
      return true;
    }
    if (c == '$') {
      bool only = pos_ == 0 || ((s_[pos_ - 1] == '(' || s_[pos_ - 1] == '|') &&
                                (pos_ < 2 || s_[pos_ - 2] != '\\'));
      ++pos_;
      out = Single(New(only ? K::rkEolOnly : K::rkEol));
      return true;
    }
    if (c == '\\' && (At(pos_ + 1) == 'b' || At(pos_ + 1) == 'B')) {
      out = Single(New(At(pos_ + 1) == 'b' ? K::rkWordBoundary : K::rkNonWordBoundary));
      pos_ += 2;
      return true;
    }
    TFrag atom;
    if (!ParseAtom(atom, depth)) return false;
    // Quantifiers, each applying to what precedes it.
    while (!AtEnd()) {
      uint8_t q = Cur();
      RENode* node = nullptr;
      if (q == '*' || q == '+' || q == '?') {
        node = New(q == '*' ? K::rkStar : q == '+' ? K::rkPlus : K::rkOpt);
        ++pos_;
      } else if (q == '{') {
        // "{3}" gives Min 3 and Max 3, "{2,5}" gives 2 and 5, and "{2,}" leaves Max 0, which the
        // matcher reads as no upper limit. An explicit upper bound of zero is refused for that
        // reason, and "{,3}" fails because a digit must follow the brace.
        ++pos_;
        if (AtEnd() || !IsDigitByte(Cur())) return false;
        uint32_t m = 0, n = 0;
        if (!ReadBound(m)) return false;
        bool bounded = true;
        n = m;
        if (!AtEnd() && Cur() == ',') {
          ++pos_;
          if (!AtEnd() && IsDigitByte(Cur())) {
            if (!ReadBound(n)) return false;
            if (n == 0 || n < m) return false;
          } else {
            bounded = false;
          }
        } else if (m == 0) {
          return false;
        }
        if (AtEnd() || Cur() != '}') return false;
        ++pos_;
        node = New(K::rkQuant);
        node->Min = static_cast<uint16_t>(m);
        node->Max = bounded ? static_cast<uint16_t>(n) : 0;
      } else {
        break;
      }
      if (!AtEnd() && Cur() == '?') {
        node->Lazy = true;
        ++pos_;
      }
      // The exits of the body stay open together with the quantifier's own Next, so both are
      // patched to the same follower. That makes node->Next the stop mark for one repetition: in
      // (ab)*c, the star and the closing parenthesis both lead to c.
      node->Kid = atom.First;
      TFrag q2 = Single(node);
      for (RENode** slot : atom.Open) q2.Open.push_back(slot);
      atom = std::move(q2);
    }
    out = std::move(atom);
    return true;
  }

  bool ReadBound(uint32_t& v) {
    v = 0;
    while (!AtEnd() && IsDigitByte(Cur())) {
      v = v * 10 + static_cast<uint32_t>(Cur() - '0');
      // The bound must fit the 16-bit Min and Max. Testing after each digit also keeps v far from
      // overflowing.
      if (v > 65535) return false;
      ++pos_;
    }
    return true;
  }

  TFrag Flat1(uint8_t c) {
    RENode* n = New(K::rkFlat1);
    n->Chr = c;
    return Single(n);
  }

  bool ParseAtom(TFrag& out, int depth) {
    if (AtEnd() || Cur() == '|') {
      out = Single(New(K::rkEmpty));
      return true;
    }
    uint8_t c = Cur();
    switch (c) {
      case '(': {
        ++pos_;
        K open = K::rkLParen, close = K::rkRParen;
        bool capture = true;
        if (At(pos_) == '?' && (At(pos_ + 1) == ':' || At(pos_ + 1) == '=' || At(pos_ + 1) == '!')) {
          uint8_t t = At(pos_ + 1);
          pos_ += 2;
          capture = false;
          if (t == ':') {
            open = K::rkLParenNon;
            close = K::rkRParenNon;
          } else {
            open = t == '=' ? K::rkAssert : K::rkAssertNot;
          }
        }
        uint32_t num = 0;
        // The number is taken when the parenthesis opens, before the contents are parsed, so an
        // outer group comes before its inner ones. Numbers start at 0: \1 refers to Num 0.
        if (capture) num = parens_++;
        TFrag contents;
        if (!ParseExpression(contents, depth + 1)) return false;
        if (AtEnd() || Cur() != ')') return false;
        ++pos_;
        RENode* o = New(open);
        o->Num = num;
        o->Kid = contents.First;
        // An assertion has no closing node. Its contents exit to the same follower as the
        // assertion itself, which lets the matcher stop them at node->Next and go on from the old
        // position.
        if (open == K::rkAssert || open == K::rkAssertNot) {
          TFrag f = Single(o);
          for (RENode** slot : contents.Open) f.Open.push_back(slot);
          out = std::move(f);
          return true;
        }
        RENode* cl = New(close);
        cl->Num = num;
        Patch(contents, cl);
        o->Next = cl;
        TFrag f;
        f.First = o;
        f.Open.push_back(&cl->Next);
        out = std::move(f);
        return true;
      }
      case '.': {
        ++pos_;
        // A dot followed directly by '*' is fused into one node, so the matcher can scan to the
        // end of the line in one loop.
        if (At(pos_) == '*') {
          ++pos_;
          if (At(pos_) == '?') {
            ++pos_;
            out = Single(New(K::rkDotStarLazy));
          } else {
            out = Single(New(K::rkDotStar));
          }
          return true;
        }
        out = Single(New(K::rkDot));
        return true;
      }
      case '[': {
        // This step finds the closing bracket and stores the offsets; the set is built at the
        // first test of a byte, so a reversed range such as [z-a] still compiles. A backslash
        // skips the byte after it, so "[\]]" ends at the second closing bracket.
        size_t start = pos_ + 1;
        size_t p = start;
        if (At(p) == '^') ++p;
        if (p < s_.size() && s_[p] == ']') {
          // "[]" or "[^]": the class ends at once.
        } else {
          while (p < s_.size() && s_[p] != ']') {
            if (s_[p] == '\\') ++p;
            ++p;
          }
          if (p >= s_.size()) return false;
        }
        RENode* n = New(K::rkClass);
        n->TextStart = start;
        n->TextEnd = p;
        pos_ = p + 1;
        out = Single(n);
        return true;
      }
      case '\\': return ParseEscape(out);
      default: out = LiteralRun(pos_); return true;
    }
  }

  bool ParseEscape(TFrag& out) {
    size_t p = pos_ + 1;
    if (p >= s_.size()) return false;
    uint8_t c = static_cast<uint8_t>(s_[p]);
    // Sets pos_ and out itself. With no octal digit at from, v stays 0 and pos_ equals from: \0
    // relies on the first, and the test after the multi-digit case on the second.
    auto octal = [&](size_t from) {
      uint32_t v = 0;
      size_t q = from;
      while (q < s_.size() && s_[q] >= '0' && s_[q] <= '7') {
        uint32_t nv = v * 8 + static_cast<uint32_t>(s_[q] - '0');
        if (nv > 377) break;
        v = nv;
        ++q;
      }
      pos_ = q;
      out = Flat1(static_cast<uint8_t>(v % 256));
    };
    if (c >= '1' && c <= '9') {
      size_t q = p;
      uint64_t v = 0;
      while (q < s_.size() && IsDigitByte(static_cast<uint8_t>(s_[q])) && v < 100000000) {
        v = v * 10 + static_cast<uint64_t>(s_[q] - '0');
        ++q;
      }
      // A single digit is a back reference whether or not that group exists. Longer numbers need
      // that many groups opened so far: with 3 groups, \12 is read as octal, 1 * 8 + 2 = 10, while
      // with 12 groups it refers to Num 11.
      if (v < 10 || v <= parens_) {
        RENode* n = New(K::rkBackRef);
        n->Num = static_cast<uint32_t>(v - 1);
        pos_ = q;
        out = Single(n);
        return true;
      }
      octal(p);
      if (pos_ == p) out = LiteralRun(p);  // "\8" and "\9" above the groups: the digit itself
      return true;
    }
    switch (c) {
      case '0': octal(p + 1); return true;
      case 'd': pos_ = p + 1; out = Single(New(K::rkDigit)); return true;
      case 'D': pos_ = p + 1; out = Single(New(K::rkNonDigit)); return true;
      case 'w': pos_ = p + 1; out = Single(New(K::rkWord)); return true;
      case 'W': pos_ = p + 1; out = Single(New(K::rkNonWord)); return true;
      case 's': pos_ = p + 1; out = Single(New(K::rkSpace)); return true;
      case 'S': pos_ = p + 1; out = Single(New(K::rkNonSpace)); return true;
      case 'f': pos_ = p + 1; out = Flat1(12); return true;
      case 'n': pos_ = p + 1; out = Flat1(10); return true;
      case 'r': pos_ = p + 1; out = Flat1(13); return true;
      case 't': pos_ = p + 1; out = Flat1(9); return true;
      case 'v': pos_ = p + 1; out = Flat1(11); return true;
      case 'c': {
        uint8_t l = At(p + 1);
        if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
          pos_ = p + 2;
          // Clearing bit 64 of the capital letter gives the control code: both \cJ and \cj give 74
          // ^ 64 = 10.
          out = Flat1(static_cast<uint8_t>(UpperOf(l) ^ 64));
        } else {
          out = LiteralRun(pos_);  // the backslash itself is matched literally
        }
        return true;
      }
      case 'x': {
        int h1 = HexVal(At(p + 1)), h2 = HexVal(At(p + 2));
        // \x41 gives 4 * 16 + 1 = 65. Without two hex digits the escape stands for a plain 'x',
        // and the bytes after it are parsed as usual.
        if (p + 2 < s_.size() && h1 >= 0 && h2 >= 0) {
          pos_ = p + 3;
          out = Flat1(static_cast<uint8_t>(h1 * 16 + h2));
        } else {
          pos_ = p + 1;
          out = Flat1('x');
        }
        return true;
      }
      case 'u': {
        bool ok = p + 4 < s_.size();
        for (size_t i = 1; ok && i <= 4; ++i) ok = HexVal(At(p + i)) >= 0;
        if (ok) {
          pos_ = p + 5;
          out = Flat1(static_cast<uint8_t>(HexVal(At(p + 3)) * 16 + HexVal(At(p + 4))));
        } else {
          out = LiteralRun(p);
        }
        return true;
      }
      default: out = LiteralRun(p); return true;
    }
  }

  // A literal run from p; its first character is taken whatever it is.
  TFrag LiteralRun(size_t p) {
    size_t start = p;
    size_t q = p + 1;
    // A NUL byte also ends the run, because strchr finds the terminator of kStops for it. It is
    // then taken as the first byte of the next run.
    static const char* const kStops = "|^${*+?().[\\}";
    while (q < s_.size() && q - start < 255 && !std::strchr(kStops, s_[q])) ++q;
    // A run that stops at a quantifier gives its last byte back, so the quantifier binds to that
    // byte alone: "abc*" gives a node for "ab", and the next item is "c" with the star. A run of
    // one byte has nothing to give back.
    if (q < s_.size() && q - start > 1 && q - start < 255 &&
        (s_[q] == '{' || s_[q] == '*' || s_[q] == '+' || s_[q] == '?'))
      --q;
    else if (q - start == 255 && q < s_.size() &&
             (s_[q] == '{' || s_[q] == '*' || s_[q] == '+' || s_[q] == '?'))
      --q;
    pos_ = q;
    if (q - start == 1) return Flat1(static_cast<uint8_t>(s_[start]));
    RENode* n = New(K::rkFlat);
    n->TextStart = start;
    n->TextEnd = q;
    return Single(n);
  }

  JSRegExp& re_;
  const std::string& s_;
  size_t pos_ = 0;
  uint32_t parens_ = 0;
  bool failed_ = false;
};

// ---- Matcher --------------------------------------------------------------------------------

constexpr size_t kNone = static_cast<size_t>(-1);

// A span in input bytes. Length 0 stands for an empty group as well as for one that is open but
// not yet closed.
struct TParen {
  size_t Position = 0;
  size_t Length = 0;
};

// State of one run, passed by reference through the whole recursion. A result of kNone can mean an
// ordinary mismatch, a pattern that cannot be run (Ok false, ending in a null result) or an
// exhausted limit (Aborted, ending in a range error), so the code must look at both flags before
// it tries another path.
struct TMatchState {
  const JSRegExp* Re = nullptr;
  const uint8_t* Cp = nullptr;
  size_t CpEnd = 0;  // input length
  size_t Start = 0;
  size_t Skipped = 0;
  uint8_t Flags = 0;
  bool Multiline = false;
  // One more than the highest group index entered on the current path, not the number of groups in
  // the pattern. It is lowered again when a path is given up.
  uint32_t ParenCount = 0;
  std::vector<TParen> Parens;
  bool Ok = true;
  bool Aborted = false;  // budget or depth exceeded
  uint64_t Visits = 0;
  uint64_t VisitBudget = kRegExpVisitBase;
  int Depth = 0;
};

// Turns the class text into a 256-bit set and answers false for a reversed range. Negation comes
// last, over the folded set, so [^a] under reFold refuses both 'a' and 'A', and "[^]" negates an
// empty set and accepts every byte.
bool BuildClassBitmap(const TMatchState& st, RENode* node) {
  const std::string& s = st.Re->Source;
  size_t p = node->TextStart, end = node->TextEnd;
  std::bitset<256> set;
  bool negate = false;
  if (p < end && s[p] == '^') {
    negate = true;
    ++p;
  }
  bool fold = st.Flags & reFold;
  auto add = [&](uint8_t c) {
    set.set(c);
    if (fold) {
      uint8_t u = UpperOf(c);
      set.set(u);
      set.set(LowerOf(u));
    }
  };
  auto addProp = [&](uint8_t esc) {
    for (int b = 0; b < 256; ++b) {
      uint8_t c = static_cast<uint8_t>(b);
      bool has = false;
      switch (esc) {
        case 'd': case 'D': has = IsDigitByte(c); break;
        case 'w': case 'W': has = IsWordByte(c); break;
        default: has = IsSpaceByte(c); break;
      }
      // Lowercase ASCII letters sort after uppercase ones, so this takes has for \d and its
      // opposite for \D.
      if (esc >= 'a' ? has : !has) set.set(c);
    }
  };
  bool rangeOpen = false;
  uint8_t rangeFirst = 0;
  while (p < end) {
    // Read one item: a byte, or a class escape.
    uint8_t c = static_cast<uint8_t>(s[p]);
    bool isProp = false;
    uint8_t prop = 0;
    if (c == '\\' && p + 1 < end) {
      uint8_t e = static_cast<uint8_t>(s[p + 1]);
      p += 2;
      switch (e) {
        case 'b': c = 8; break;
        case 'f': c = 12; break;
        case 'n': c = 10; break;
        case 'r': c = 13; break;
        case 't': c = 9; break;
        case 'v': c = 11; break;
        case 'c':
          if (p < end) {
            c = static_cast<uint8_t>(UpperOf(static_cast<uint8_t>(s[p])) ^ 64);
            ++p;
          } else {
            c = 'c';
          }
          break;
        case 'x': {
          int h1 = p < end ? HexVal(static_cast<uint8_t>(s[p])) : -1;
          if (h1 < 0) {
            c = 'x';
            break;
          }
          // The first digit is consumed before the second is checked, so \x4g gives byte 4
          // followed by a separate 'g'. Outside a class, ParseEscape treats the same text as a
          // plain 'x'.
          ++p;
          int h2 = p < end ? HexVal(static_cast<uint8_t>(s[p])) : -1;
          if (h2 >= 0) {
            ++p;
            c = static_cast<uint8_t>(h1 * 16 + h2);
          } else {
            c = static_cast<uint8_t>(h1);
          }
          break;
        }
        case 'u': {
          bool ok = p + 4 <= end;
          for (size_t i = 0; ok && i < 4; ++i) ok = HexVal(static_cast<uint8_t>(s[p + i])) >= 0;
          if (ok) {
            c = static_cast<uint8_t>(HexVal(static_cast<uint8_t>(s[p + 2])) * 16 +
                                     HexVal(static_cast<uint8_t>(s[p + 3])));
            p += 4;
          } else {
            c = 'u';
          }
          break;
        }
        case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
          isProp = true;
          prop = e;
          break;
        default:
          if (e >= '0' && e <= '7') {
            uint32_t v = static_cast<uint32_t>(e - '0');
            // At most two more octal digits are read: \101 goes through 1 and 8 to 65, the letter
            // A.
            for (int i = 0; i < 2 && p < end && s[p] >= '0' && s[p] <= '7'; ++i) {
              uint32_t nv = v * 8 + static_cast<uint32_t>(s[p] - '0');
              if (nv > 377) break;
              v = nv;
              ++p;
            }
            c = static_cast<uint8_t>(v % 256);
          } else {
            c = e;
          }
          break;
      }
    } else {
      ++p;
    }
    if (isProp) {
      // A class escape cannot end a range. In [a-\d] the pending start and the dash are added as
      // plain bytes, and then the digits.
      if (rangeOpen) {
        add(rangeFirst);
        add('-');
        rangeOpen = false;
      }
      addProp(prop);
      continue;
    }
    if (rangeOpen) {
      rangeOpen = false;
      // A range that ends below its start fails the class. SingleAccepts then clears Ok, so the
      // run ends with a null result.
      if (c < rangeFirst) return false;
      for (int b = rangeFirst; b <= c; ++b) add(static_cast<uint8_t>(b));
      continue;
    }
    // The dash opens a range when another byte follows it inside the class. In [a-] it comes last,
    // so the next pass adds it as an ordinary byte.
    if (p < end && s[p] == '-' && p + 1 < end && s[p + 1] != ']') {
      rangeOpen = true;
      rangeFirst = c;
      ++p;
      continue;
    }
    add(c);
  }
  if (rangeOpen) add(rangeFirst);
  node->Bitmap = negate ? ~set : set;
  return true;
}

class CMatcher {
 public:
  explicit CMatcher(TMatchState& st) : st_(st) {}

  // Answers the end of the first match found; its start is s0 plus Skipped. The end of the input
  // is tried as a start too, since an empty match can succeed there.
  size_t MatchFromEachPosition(RENode* program, size_t s0) {
    for (size_t s = s0; s <= st_.CpEnd; ++s) {
      st_.Skipped = s - s0;
      st_.ParenCount = 0;
      size_t r = MatchNode(program, nullptr, s);
      if (!st_.Ok || st_.Aborted) return kNone;
      if (r != kNone) return r;
    }
    return kNone;
  }

 private:
  struct DepthGuard {
    TMatchState& st;
    explicit DepthGuard(TMatchState& s) : st(s) { ++st.Depth; }
    ~DepthGuard() { --st.Depth; }
  };

  // Counts one unit of work and enforces the visit and depth limits, the latter bounding native
  // stack use. Aborted stays set, so the pending recursion unwinds without doing more matching.
  bool Charge() {
    if (st_.Aborted) return false;
    if (++st_.Visits > st_.VisitBudget || st_.Depth > kRegExpMaxDepth) {
      st_.Aborted = true;
      return false;
    }
    return true;
  }

  uint8_t Byte(size_t pos) const { return st_.Cp[pos]; }
  bool Multi() const { return st_.Multiline || (st_.Flags & reMultiline); }

  // Drops the groups entered since a choice point, so that a path tried next does not see what an
  // abandoned one captured.
  void ResetGroups(uint32_t from) {
    for (uint32_t i = from; i < st_.ParenCount && i < st_.Parens.size(); ++i) st_.Parens[i].Length = 0;
    st_.ParenCount = from;
  }

  // A node that consumes exactly one byte: whether it accepts the byte at pos (pos < end).
  bool IsSingle(const RENode* n) const {
    switch (n->Kind) {
      case K::rkFlat1: case K::rkDot: case K::rkClass: case K::rkDigit: case K::rkNonDigit:
      case K::rkWord: case K::rkNonWord: case K::rkSpace: case K::rkNonSpace:
        return true;
      default: return false;
    }
  }
  bool SingleAccepts(RENode* n, size_t pos) {
    if (pos >= st_.CpEnd) return false;
    uint8_t c = Byte(pos);
    switch (n->Kind) {
      case K::rkFlat1: return CharMatch(st_.Flags, n->Chr, c);
      case K::rkDot: return !IsLineTerm(c);
      case K::rkClass:
        // The bitmap depends on Flags, which belong to the same JSRegExp as the node, so it is
        // built once and reused by later runs.
        if (n->ClassState == TClassState::NotBuilt)
          n->ClassState = BuildClassBitmap(st_, n) ? TClassState::Built : TClassState::Failed;
        if (n->ClassState == TClassState::Failed) {
          st_.Ok = false;
          return false;
        }
        return n->Bitmap.test(c);
      case K::rkDigit: return IsDigitByte(c);
      case K::rkNonDigit: return !IsDigitByte(c);
      case K::rkWord: return IsWordByte(c);
      case K::rkNonWord: return !IsWordByte(c);
      case K::rkSpace: return IsSpaceByte(c);
      case K::rkNonSpace: return !IsSpaceByte(c);
      default: return false;
    }
  }

  // A quantifier over one single-byte node: repetitions tried without recursion.
  bool SimpleQuant(const RENode* q) const {
    // The last test proves that the body is this one node, because its exit is already the
    // quantifier's follower. In (ab)* the body starts with a parenthesis and takes the general
    // path.
    return q->Kid && IsSingle(q->Kid) && q->Kid->Next == q->Next;
  }
  // Answers the position after the repetitions, not the end of the match; the caller then walks
  // node->Next from there. For a*ab on "aaab", three bytes fit, "ab" fails at 3 and matches at 2,
  // so the answer is 2.
  size_t SimpleRepeat(RENode* node, RENode* stop, size_t pos, uint32_t min, uint32_t max, bool lazy) {
    RENode* kid = node->Kid;
    size_t n = 0;
    // A max of 0 means no limit, so what remains of the input is the bound.
    size_t limit = max == 0 ? st_.CpEnd - pos : std::min<size_t>(max, st_.CpEnd - pos);
    while (n < min) {
      if (!SingleAccepts(kid, pos + n)) return kNone;
      ++n;
    }
    if (lazy) {
      // The lazy form tries the rest of the program before taking each further byte, so the
      // smallest workable count wins.
      for (size_t k = n;; ++k) {
        if (!Charge()) return kNone;
        if (MatchNode(node->Next, nullptr, pos + k) != kNone) return pos + k;
        if (!st_.Ok || st_.Aborted) return kNone;
        if (k >= limit || !SingleAccepts(kid, pos + k)) return kNone;
      }
    }
    size_t m = n;
    while (m < limit && SingleAccepts(kid, pos + m)) {
      ++m;
      // The scan itself costs one visit per 1024 bytes, so long runs of accepted bytes are counted
      // too.
      if ((m & 1023) == 0 && !Charge()) return kNone;
    }
    // Round 0 looks for a count that lets the whole rest of the program match. Round 1 applies
    // inside a repeated or asserted body and settles for reaching stop, which leaves the
    // surrounding loop free to go round again.
    for (int round = 0; round < 2; ++round) {
      RENode* s = round == 0 ? nullptr : stop;
      if (round == 1 && !stop) break;
      for (size_t k = m + 1; k-- > n;) {
        if (!Charge()) return kNone;
        if (MatchNode(node->Next, s, pos + k) != kNone) return pos + k;
        if (!st_.Ok || st_.Aborted) return kNone;
      }
    }
    return kNone;
  }

 public:
  // Walks the graph from node and answers the position at stop or at the end of the program, or
  // kNone. In the switch, break moves on to node->Next, while continue follows the node already
  // chosen. Sequences advance in this loop; recursion serves the choices and look-aheads, so a
  // failure comes back to the place that can try something else.
  size_t MatchNode(RENode* node, RENode* stop, size_t pos) {
    DepthGuard guard(st_);
    for (;;) {
      if (!node || node == stop) return pos;
      if (!Charge()) return kNone;
      switch (node->Kind) {
        case K::rkAlt: {
          // The exits of a branch lead on to what follows the alternation, so the recursive call
          // matches the branch and the rest up to stop, and its result is final. The last branch
          // needs no way back and continues in the loop.
          if (node->Next && node->Next->Kind == K::rkAlt) {
            uint32_t saved = st_.ParenCount;
            size_t r = MatchNode(node->Kid, stop, pos);
            if (r != kNone) return r;
            if (!st_.Ok || st_.Aborted) return kNone;
            ResetGroups(saved);
            node = node->Next;
            continue;
          }
          node = node->Kid;
          continue;
        }
        case K::rkLParenNon: node = node->Kid; continue;
        case K::rkBol:
          if (pos == 0 || (pos < st_.CpEnd && Multi() && IsLineTerm(Byte(pos - 1)))) break;
          return kNone;
        case K::rkEol: case K::rkEolOnly:
          // The end of input is tested first, which keeps Byte(pos) inside the input.
          if (pos == st_.CpEnd || (Multi() && IsLineTerm(Byte(pos)))) break;
          return kNone;
        case K::rkWordBoundary: case K::rkNonWordBoundary: {
          // Positions outside the input count as non-word, so \b holds at both ends of "ab".
          bool before = pos > 0 && IsWordByte(Byte(pos - 1));
          bool after = pos < st_.CpEnd && IsWordByte(Byte(pos));
          if ((before != after) == (node->Kind == K::rkWordBoundary)) break;
          return kNone;
        }
        case K::rkQuant: {
          if (SimpleQuant(node)) {
            pos = SimpleRepeat(node, stop, pos, node->Min, node->Max, node->Lazy);
            if (pos == kNone) return kNone;
            break;
          }
          uint32_t c = 0;
          size_t prev = kNone;
          // Mandatory repetitions. prev keeps the start of the latest one, so that it can be run
          // again below.
          while (c < node->Min) {
            size_t r = MatchNode(node->Kid, node->Next, pos);
            if (r == kNone) return kNone;
            prev = pos;
            pos = r;
            ++c;
          }
          // The count test excludes 0 because "{0,}" has Max 0, meaning no limit, and is not
          // finished at that point.
          if (c == node->Max && c != 0) break;
          if (node->Lazy) {
            pos = MatchLazyKid(node, c, pos, node->Max);
            if (pos == kNone) return kNone;
            break;
          }
          size_t r = MatchGreedyKid(node, stop, prev, pos, c);
          if (r != kNone) pos = r;
          else if (st_.Aborted || !st_.Ok) return kNone;
          else if (prev != kNone) {
            // The failed greedy tries have overwritten the groups. Running the last mandatory
            // repetition again from its start brings back its captures and its end position.
            size_t again = MatchNode(node->Kid, node->Next, prev);
            if (again == kNone) return kNone;
            pos = again;
          }
          break;
        }
        case K::rkStar: {
          if (SimpleQuant(node)) {
            pos = SimpleRepeat(node, stop, pos, 0, 0, node->Lazy);
            if (pos == kNone) return kNone;
            break;
          }
          if (node->Lazy) {
            pos = MatchLazyKid(node, 0, pos, 0);
            if (pos == kNone) return kNone;
            break;
          }
          size_t r = MatchGreedyKid(node, stop, kNone, pos, 0);
          if (st_.Aborted || !st_.Ok) return kNone;
          // With no usable repetition pos stays where it was, and the rest is tried after zero
          // repetitions.
          if (r != kNone) pos = r;
          break;
        }
        case K::rkPlus: {
          if (SimpleQuant(node)) {
            pos = SimpleRepeat(node, stop, pos, 1, 0, node->Lazy);
            if (pos == kNone) return kNone;
            break;
          }
          size_t r = MatchNode(node->Kid, node->Next, pos);
          if (r == kNone) return kNone;
          size_t np;
          if (node->Lazy) {
            np = MatchLazyKid(node, 1, r, 0);
          } else {
            // The first repetition began at pos, so pos is passed as prev. If no further
            // repetition helps, that first one is run again to restore its groups and its end.
            np = MatchGreedyKid(node, stop, pos, r, 1);
            if (np == kNone && !st_.Aborted && st_.Ok) np = MatchNode(node->Kid, node->Next, pos);
          }
          if (np == kNone) return kNone;
          pos = np;
          break;
        }
        case K::rkOpt: {
          // Body and rest are tried together up to stop, so a success is returned as the final
          // position. If they fail, the groups entered by the body are dropped before the body is
          // skipped; the lazy form tries skipping first.
          uint32_t saved = st_.ParenCount;
          if (node->Lazy) {
            size_t r = MatchNode(node->Next, stop, pos);
            if (r != kNone) return r;
          }
          size_t r = MatchNode(node->Kid, node->Next, pos);
          if (r != kNone) {
            size_t r2 = MatchNode(node->Next, stop, r);
            if (r2 != kNone) return r2;
          }
          if (st_.Aborted || !st_.Ok) return kNone;
          ResetGroups(saved);
          break;
        }
        case K::rkLParen: {
          // Length goes back to 0 on entry, so a back reference inside its own group, as in (a\1),
          // matches the empty string until the group closes.
          if (node->Num < st_.Parens.size()) st_.Parens[node->Num] = {pos, 0};
          if (node->Num + 1 > st_.ParenCount) st_.ParenCount = node->Num + 1;
          node = node->Kid;
          continue;
        }
        case K::rkRParen:
          if (node->Num < st_.Parens.size()) {
            TParen& p = st_.Parens[node->Num];
            p.Length = pos >= p.Position ? pos - p.Position : 0;
          }
          break;
        case K::rkDot: case K::rkClass: case K::rkDigit: case K::rkNonDigit: case K::rkWord:
        case K::rkNonWord: case K::rkSpace: case K::rkNonSpace: case K::rkFlat1:
          if (!SingleAccepts(node, pos)) return kNone;
          ++pos;
          break;
        case K::rkBackRef: {
          // A reference to a group not entered on this path ends the whole run through Ok, instead
          // of failing just this path.
          if (node->Num >= st_.ParenCount || node->Num >= st_.Parens.size()) {
            st_.Ok = false;
            return kNone;
          }
          const TParen& p = st_.Parens[node->Num];
          size_t n = p.Length;
          if (pos + n > st_.CpEnd) return kNone;
          for (size_t i = 0; i < n; ++i)
            if (!CharMatch(st_.Flags, Byte(p.Position + i), Byte(pos + i))) return kNone;
          pos += n;
          break;
        }
        case K::rkFlat: {
          const std::string& s = st_.Re->Source;
          size_t n = node->TextEnd - node->TextStart;
          if (pos + n > st_.CpEnd) return kNone;
          for (size_t i = 0; i < n; ++i)
            if (!CharMatch(st_.Flags, static_cast<uint8_t>(s[node->TextStart + i]), Byte(pos + i)))
              return kNone;
          pos += n;
          break;
        }
        case K::rkDotStar: {
          size_t e = pos;
          while (e < st_.CpEnd && !IsLineTerm(Byte(e))) ++e;
          // Tries the longest stretch first. For .*b on "abab" the scan reaches 4, 'b' fails there
          // and matches at 3, so pos becomes 3. The break inside leaves just this for loop; the
          // walk then goes on with node->Next.
          for (size_t s = e + 1; s-- > pos;) {
            if (!Charge()) return kNone;
            if (MatchNode(node->Next, nullptr, s) != kNone) {
              pos = s;
              break;
            }
            if (st_.Aborted || !st_.Ok) return kNone;
          }
          break;
        }
        case K::rkDotStarLazy: {
          for (size_t s = pos;; ++s) {
            if (!Charge()) return kNone;
            // The rest is run up to stop here, so its position is returned directly. The stretch
            // grows one byte at a time until a line terminator or the end of input.
            size_t r = MatchNode(node->Next, stop, s);
            if (r != kNone) return r;
            if (st_.Aborted || !st_.Ok) return kNone;
            if (s == st_.CpEnd || IsLineTerm(Byte(s))) return kNone;
          }
        }
        case K::rkAssert:
          // The position reached by the look-ahead is discarded on purpose: the walk continues
          // from the old pos.
          if (MatchNode(node->Kid, node->Next, pos) == kNone) return kNone;
          break;
        case K::rkAssertNot:
          if (MatchNode(node->Kid, node->Next, pos) != kNone) return kNone;
          // An aborted or failed run also answers kNone, which would otherwise pass for a
          // successful negative look-ahead.
          if (st_.Aborted || !st_.Ok) return kNone;
          break;
        default: break;  // rkEmpty, rkJump, rkRParenNon, rkEnd
      }
      node = node->Next;
    }
  }

 private:
  struct TGreedy {
    RENode* Kid;
    RENode* Next;
    RENode* Stop;
    uint32_t Count;
    uint32_t MaxKid;
  };

  // Makes the same two passes as SimpleRepeat, for bodies of more than one byte: first the rest
  // must match to the end of the program, then, if a stop was given, up to that stop.
  size_t MatchGreedyKid(RENode* node, RENode* stop, size_t prev, size_t pos, uint32_t count) {
    TGreedy g{node->Kid, node->Next, nullptr, count, node->Kind == K::rkQuant ? node->Max : 0u};
    size_t r = GreedyRecurse(g, pos, prev);
    if (r == kNone && stop && !st_.Aborted && st_.Ok) {
      g.Count = count;
      g.Stop = stop;
      r = GreedyRecurse(g, pos, prev);
    }
    return r;
  }

  // Takes as many repetitions as it can and answers the position after the last one kept, or kNone
  // if no count lets the rest match. For (ab)*abc on "ababc" the body matches at 0 and 2 and fails
  // at 4; "abc" fails at 4 and then matches at 2, so the answer is 2.
  size_t GreedyRecurse(TGreedy& g, size_t pos, size_t prev) {
    DepthGuard guard(st_);
    if (!Charge()) return kNone;
    uint32_t saved = st_.ParenCount;
    size_t k = MatchNode(g.Kid, g.Next, pos);
    if (st_.Aborted || !st_.Ok) return kNone;
    if (k == kNone) {
      if (MatchNode(g.Next, g.Stop, pos) != kNone) {
        st_.ParenCount = saved;
        // The attempts made since have disturbed the captures. The last kept repetition is run
        // again for its groups; its result is not needed.
        if (prev != kNone) MatchNode(g.Kid, g.Next, prev);
        return pos;
      }
      return kNone;
    }
    // A repetition that consumed nothing would come back to the same position without end, so the
    // loop closes here.
    if (k == pos) {
      if (prev != kNone) MatchNode(g.Kid, g.Next, prev);
      return pos;
    }
    if (g.MaxKid == 0) {
      size_t r = GreedyRecurse(g, k, pos);
      if (r != kNone) return r;
    } else {
      // Count includes the repetitions made before the recursion. For {1,3} it starts at 1,
      // reaches 2 and recurses, then reaches 3 and takes no more. It is lowered on the way back
      // after a failure.
      ++g.Count;
      if (g.Count < g.MaxKid) {
        size_t r = GreedyRecurse(g, k, pos);
        if (r != kNone) return r;
      }
      --g.Count;
    }
    if (st_.Aborted || !st_.Ok) return kNone;
    st_.ParenCount = saved;
    if (MatchNode(g.Next, g.Stop, k) != kNone) {
      MatchNode(g.Kid, g.Next, pos);
      return k;
    }
    return kNone;
  }

  size_t MatchLazyKid(RENode* node, uint32_t count, size_t pos, uint32_t max) {
    // Iterative form of the tail recursion.
    for (;;) {
      if (!Charge()) return kNone;
      // The rest of the program is tried before another repetition, so the fewest repetitions win.
      // What is returned is the position after them, from which the caller walks the rest.
      if (MatchNode(node->Next, nullptr, pos) != kNone) return pos;
      if (st_.Aborted || !st_.Ok) return kNone;
      if (max != 0 && count >= max) return kNone;
      size_t k = MatchNode(node->Kid, node->Next, pos);
      if (k == kNone) return kNone;
      if (k == pos) return pos;
      pos = k;
      ++count;
    }
  }

  TMatchState& st_;
};

// Creates the statics on first use. Callers get a reference to the one shared object, so what they
// read through it changes with the next match.
TJSRegExpStatics& StaticsOf(JSGlobal* g) {
  if (!g->RegExpStatics) g->RegExpStatics = std::make_shared<TJSRegExpStatics>();
  return *g->RegExpStatics;
}

}  // namespace

// Answers null for a syntax error as well as for a pattern that needs too many nodes; the caller
// decides what to throw.
TRegExpRef CompilePattern(const std::string& pattern, uint8_t flags, bool literal) {
  auto re = std::make_shared<JSRegExp>();
  re->Source = pattern;
  re->Flags = flags;
  CRegExpCompiler c(*re);
  if (!c.Compile(literal)) return nullptr;
  return re;
}

TRegExpRef CompileRegExp(const std::string& pattern, const std::string& flags, bool literal) {
  uint8_t bits = 0;
  // Repeated flag letters are accepted, while an unknown one gives null, just like a pattern that
  // does not compile.
  for (char f : flags) {
    if (f == 'g') bits |= reGlobal;
    else if (f == 'i') bits |= reFold;
    else if (f == 'm') bits |= reMultiline;
    else return nullptr;
  }
  return CompilePattern(pattern, bits, literal);
}

// Answers true with or without a match; a miss is told by a null result. Only a match moves index,
// to the match end, and updates the recorded spans, so after a miss the statics still describe the
// previous match. With test set, the result is plain true and no array is built.
bool ExecuteRegExp(JSRegExp& re, const TStr& inputStr, int64_t& index, JSGlobal* global, TVart& result,
                   bool test) {
  const std::string& input = inputStr.str();
  TJSRegExpStatics& statics = StaticsOf(global);
  statics.Multiline = re.Flags & reMultiline;
  TMatchState st;
  st.Re = &re;
  st.Cp = reinterpret_cast<const uint8_t*>(input.data());
  st.CpEnd = input.size();
  // The budget grows linearly with the input, so long subjects get more visits while runaway
  // backtracking still ends.
  st.VisitBudget = kRegExpVisitBase + kRegExpVisitsPerByte * input.size();
  uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(index));
  st.Start = std::min<size_t>(low, input.size());
  st.Flags = re.Flags;
  st.Multiline = statics.Multiline;
  st.Parens.assign(re.ParenCount, TParen{});
  CMatcher m(st);
  size_t p = m.MatchFromEachPosition(re.Program, st.Start);
  // The work is charged before the abort check, so a run that gave up is accounted for as well.
  if (global && global->Interpreter) global->Interpreter->ChargeWork(st.Visits);
  if (st.Aborted) throw EjsRangeError("RegExp");
  if (!st.Ok || p == kNone) {
    result = TVart::Null();
    return true;
  }
  size_t matchStart = st.Start + st.Skipped;
  index = static_cast<int64_t>(p);
  statics.Input = inputStr;
  statics.Parens.resize(re.ParenCount);
  for (uint32_t i = 0; i < re.ParenCount; ++i) {
    const TParen& g = st.Parens[i];
    statics.Parens[i] = g.Position <= input.size() ? TJSRegExpStatics::TSpan{g.Position, g.Length}
                                                    : TJSRegExpStatics::TSpan{};
  }
  statics.ParenCount = re.ParenCount;
  statics.MatchStart = matchStart;
  statics.MatchEnd = p;
  if (test) {
    result = TVart::Boolean(true);
    return true;
  }
  JSArray* array = NewArray(global);
  result = TVart::Object(array);
  array->Put("0", TVart::String(std::string(statics.LastMatch())));
  // Property "0" holds the whole match, so the group with index 0 goes under "1".
  for (uint32_t i = 0; i < re.ParenCount; ++i) {
    std::string_view text;
    statics.ParenMatch(i, text);
    array->Put(std::to_string(i + 1), TVart::String(std::string(text)));
  }
  array->Put("index", TVart::Number(static_cast<double>(matchStart)));
  array->Put("input", TVart::String(inputStr));
  return true;
}

// ---- RegExp objects -------------------------------------------------------------------------

TJSRegExp::TJSRegExp(JSGlobal* global, const std::string& flags, const std::string& pattern,
                     TJSObject* prototype)
    : TJSObject(global, prototype) {
  ClassName = "RegExp";
  // A pattern or flag string that does not compile leaves Compiled null and throws nothing here.
  // Require raises the syntax error when the object is used.
  Compiled = CompileRegExp(pattern, flags, false);
  DefineProperty("source", TVart::String(pattern), paFixed);
  DefineProperty("global", TVart::Boolean(flags.find('g') != std::string::npos), paFixed);
  DefineProperty("ignoreCase", TVart::Boolean(flags.find('i') != std::string::npos), paFixed);
  DefineProperty("multiline", TVart::Boolean(flags.find('m') != std::string::npos), paFixed);
  DefineProperty("lastIndex", TVart::Number(0), paKept);
}

JSRegExp& TJSRegExp::Require() const {
  if (!Compiled) throw EjsSyntaxError("RegExp");
  return *Compiled;
}

namespace {

TJSRegExp* ThisRegExp(JSNative& self) {
  auto* r = dynamic_cast<TJSRegExp*>(self.This());
  if (!r) throw EjsTypeError(self.NativeClass);
  return r;
}

TVart RegExpExec(JSNative& self, TArgs& a, bool test) {
  TJSRegExp* r = ThisRegExp(self);
  // re is a plain reference, so this copy of the shared pointer keeps the compiled pattern alive
  // until the call returns.
  TRegExpRef hold = r->Compiled;
  JSRegExp& re = r->Require();
  bool global = ToBoolean(r->Get("global"));
  int64_t i = global ? ToInteger(r->Get("lastIndex")) : 0;
  TStr s = ToString(Arg(a, 1));
  // A lastIndex outside the string counts as a miss and starts the next call from 0. The end of
  // the string itself is allowed, since an empty match can succeed there.
  if (i < 0 || i > static_cast<int64_t>(s.size())) {
    r->Put("lastIndex", TVart::Number(0), paKept);
    return TVart::Null();
  }
  TVart result;
  ExecuteRegExp(re, s, i, self.Global, result, test);
  if (global)
    r->Put("lastIndex", TVart::Number(result.IsNull() ? 0 : static_cast<double>(i)), paKept);
  return result;
}

TVart ReExec(JSNative& self, TArgs& a) { return RegExpExec(self, a, false); }
// The matcher leaves null in the result on a miss, so being non-null is the answer.
TVart ReTest(JSNative& self, TArgs& a) { return TVart::Boolean(!RegExpExec(self, a, true).IsNull()); }
TVart ReToString(JSNative& self, TArgs&) {
  TJSRegExp* r = ThisRegExp(self);
  std::string s = "/" + ToString(r->Get("source")).str() + "/";
  if (ToBoolean(r->Get("global"))) s += 'g';
  if (ToBoolean(r->Get("ignoreCase"))) s += 'i';
  if (ToBoolean(r->Get("multiline"))) s += 'm';
  return MakeString(self.Global, std::move(s));
}

}  // namespace

void JSRegExpConstr::Init() {
  // The prototype object must exist first: the definitions below attach to it, and Construct
  // passes it to each new RegExp.
  InstancePrototype = New<TJSObject>(Global, Global->ObjectPrototype);
  DefineProperty("prototype", TVart::Object(InstancePrototype), paFixed);
  InstancePrototype->DefineProperty("constructor", TVart::Object(this), paHidden);
  DefineNative(InstancePrototype, "exec", "bi_reexec", 1, 1, ReExec);
  DefineNative(InstancePrototype, "test", "bi_retest", 1, 1, ReTest);
  DefineNative(InstancePrototype, "toString", "bi_retoString", 0, 0, ReToString);
}

TVart JSRegExpConstr::Execute(TArgs& args) {
  const TVart& a1 = Arg(args, 1);
  // Called as a function with a RegExp and no flags, it answers that same object; otherwise it
  // behaves like new.
  if (a1.IsObject() && dynamic_cast<TJSRegExp*>(a1.Obj) && Arg(args, 2).IsUndefined()) return a1;
  return Construct(args);
}

TVart JSRegExpConstr::Construct(TArgs& args) {
  const TVart& a1 = Arg(args, 1);
  const TVart& a2 = Arg(args, 2);
  std::string pattern, flags;
  if (a1.IsObject() && dynamic_cast<TJSRegExp*>(a1.Obj)) {
    // Flags cannot be combined with an existing RegExp. Without them its source and flags are read
    // back through the properties and compiled afresh, giving an independent object.
    if (!a2.IsUndefined()) throw EjsTypeError("JSRegExpConstr");
    pattern = ToString(a1.Obj->Get("source")).str();
    if (ToBoolean(a1.Obj->Get("global"))) flags += 'g';
    if (ToBoolean(a1.Obj->Get("ignoreCase"))) flags += 'i';
    if (ToBoolean(a1.Obj->Get("multiline"))) flags += 'm';
  } else {
    if (!a1.IsUndefined()) pattern = ToString(a1).str();
    if (!a2.IsUndefined()) flags = ToString(a2).str();
  }
  return TVart::Object(New<TJSRegExp>(Global, flags, pattern, InstancePrototype));
}

// ---- String pattern methods -----------------------------------------------------------------

namespace {

enum class TMatchMode : uint8_t { Match, Replace, Search };

// Work area of one match, search or replace call, filled by PrepareRegExp and the string method
// and then used by MatchOrReplace.
struct MatchData {
  TMatchMode Mode = TMatchMode::Match;
  // Applies to patterns given as strings: when set, their text is matched as it is, without
  // special characters.
  bool Literal = false;
  bool Global = false;
  TStr Str;
  TRegExpRef RegExp;
  TJSRegExp* RegExpObject = nullptr;
  // Stays null until the first global match, so a global match without hits answers null instead
  // of an empty array.
  TVart ArrayVal = TVart::Null();
  JSFunc* Lambda = nullptr;
  std::string RepStr;
  std::string Chars;
  // End of the previous match: where the text not yet copied into Chars begins.
  size_t LeftIndex = 0;
  bool Matched = false;
};

void PrepareRegExp(JSGlobal* g, const TVart& pattern, MatchData& d) {
  TJSRegExp* ro = pattern.IsObject() ? dynamic_cast<TJSRegExp*>(pattern.Obj) : nullptr;
  if (ro) {
    // Throws for an uncompiled pattern, so the Flags read below has something to point at.
    ro->Require();
    d.RegExp = ro->Compiled;
    d.RegExpObject = ro;
  } else {
    // String patterns are compiled with no flags, so they are not global: replace with a string
    // changes the first occurrence.
    d.RegExp = CompilePattern(ToString(pattern).str(), 0, d.Literal);
    if (!d.RegExp) throw EjsSyntaxError("RegExp");
  }
  d.Global = d.RegExp->Flags & reGlobal;
  (void)g;
}

void AppendChars(JSGlobal* g, std::string& out, std::string_view piece) {
  // The length is checked and the bytes are charged before the string grows, so an oversized
  // result fails before the append.
  CheckStringLength(out.size() + piece.size());
  WallOf(g)->Budget.ChargeChurn(piece.size());
  out.append(piece);
}

std::string ExpandDollars(JSGlobal* g, const std::string& rep, const TJSRegExpStatics& st) {
  std::string out;
  size_t i = 0;
  while (i < rep.size()) {
    size_t d = rep.find('$', i);
    // A '$' at the very end has nothing to introduce and is copied as text with the remainder.
    if (d == std::string::npos || d + 1 >= rep.size()) {
      AppendChars(g, out, std::string_view(rep).substr(i));
      break;
    }
    AppendChars(g, out, std::string_view(rep).substr(i, d - i));
    char c = rep[d + 1];
    switch (c) {
      case '$': AppendChars(g, out, "$"); i = d + 2; continue;
      case '&': AppendChars(g, out, st.LastMatch()); i = d + 2; continue;
      case '`': AppendChars(g, out, st.LeftContext()); i = d + 2; continue;
      case '\'': AppendChars(g, out, st.RightContext()); i = d + 2; continue;
      case '+': AppendChars(g, out, st.LastParen()); i = d + 2; continue;
      default: break;
    }
    if (c >= '0' && c <= '9') {
      int n1 = c - '0';
      // Two digits are preferred when that group exists. With 3 groups, "$12" fails the test for
      // 12 and becomes group 1 followed by the text "2".
      if (d + 2 < rep.size() && rep[d + 2] >= '0' && rep[d + 2] <= '9') {
        int n2 = n1 * 10 + (rep[d + 2] - '0');
        if (n2 >= 1 && static_cast<uint32_t>(n2) <= st.ParenCount) {
          std::string_view m;
          if (st.ParenMatch(static_cast<size_t>(n2 - 1), m)) AppendChars(g, out, m);
          i = d + 3;
          continue;
        }
      }
      if (n1 >= 1 && static_cast<uint32_t>(n1) <= st.ParenCount) {
        std::string_view m;
        if (st.ParenMatch(static_cast<size_t>(n1 - 1), m)) AppendChars(g, out, m);
        i = d + 2;
        continue;
      }
    }
    // Not a known form, such as "$0" or "$x": the dollar is copied, and scanning resumes at the
    // next character, which then goes out as text.
    AppendChars(g, out, "$");
    i = d + 1;
  }
  return out;
}

// A function receives the match, the groups, the match position and the whole string. Its result
// is used as it is; dollar forms are expanded just for a replacement string.
std::string Replacement(JSGlobal* g, MatchData& d) {
  TJSRegExpStatics& st = StaticsOf(g);
  if (!d.Lambda) return ExpandDollars(g, d.RepStr, st);
  std::vector<TVart> list;
  list.push_back(TVart::String(std::string(st.LastMatch())));
  for (uint32_t i = 0; i < d.RegExp->ParenCount; ++i) {
    std::string_view m;
    list.push_back(st.ParenMatch(i, m) ? TVart::String(std::string(m)) : TVart{});
  }
  list.push_back(TVart::Number(static_cast<double>(st.MatchStart)));
  list.push_back(TVart::String(d.Str));
  // Expressions run inside the function cannot change what replace goes on with.
  TJSRegExpStatics saved = st;
  TArgs args = MakeArgs(std::move(list));
  if (!d.Lambda->IsUserFunc()) d.Lambda->PadArgs(args);
  TVart r = d.Lambda->Call(nullptr, args);
  StaticsOf(g) = std::move(saved);
  return ToString(r).str();
}

// Runs the expression per the mode; answers the result value (search: the position).
TVart MatchOrReplace(JSGlobal* g, MatchData& d) {
  TRegExpRef hold = d.RegExp;
  JSRegExp& re = *d.RegExp;
  const std::string& s = d.Str.str();
  if (d.Mode == TMatchMode::Search) {
    int64_t index = 0;
    TVart r;
    // Test mode is enough here, since the position comes from the statics and no array is needed.
    ExecuteRegExp(re, d.Str, index, g, r, true);
    if (r.IsNull()) return TVart::Number(-1);
    return TVart::Number(static_cast<double>(StaticsOf(g).MatchStart));
  }
  if (d.Global) {
    if (d.RegExpObject) d.RegExpObject->Put("lastIndex", TVart::Number(0), paKept);
    int64_t index = 0;
    for (size_t i = 0; index <= static_cast<int64_t>(s.size()); ++i) {
      TVart r;
      int64_t from = index;
      ExecuteRegExp(re, d.Str, index, g, r, true);
      if (r.IsNull()) break;
      d.Matched = true;
      TJSRegExpStatics& st = StaticsOf(g);
      if (d.Mode == TMatchMode::Match) {
        if (d.ArrayVal.IsNull()) d.ArrayVal = TVart::Object(NewArray(g));
        d.ArrayVal.Obj->Put(std::to_string(i), TVart::String(std::string(st.LastMatch())));
      } else {
        // The positions are copied out before Replacement runs, as a replacement function may
        // execute script that matches on the same global.
        size_t left = d.LeftIndex;
        size_t matchStart = st.MatchStart;
        d.LeftIndex = st.MatchEnd;
        std::string rep = Replacement(g, d);
        AppendChars(g, d.Chars, std::string_view(s).substr(left, matchStart - left));
        AppendChars(g, d.Chars, rep);
      }
      g->Interpreter->ChargeWork(1);
      if (StaticsOf(g).LastMatch().empty()) {
        if (from >= static_cast<int64_t>(s.size()) || index >= static_cast<int64_t>(s.size())) break;
        index = index + 1;
      }
    }
    return d.ArrayVal;
  }
  int64_t index = 0;
  TVart r;
  // Replace needs just the statics, while a plain match returns the full result array.
  ExecuteRegExp(re, d.Str, index, g, r, d.Mode == TMatchMode::Replace);
  d.Matched = !r.IsNull();
  return r;
}

TStr ThisStr(JSNative& self) { return ThisString(self); }

}  // namespace

TVart StringMatch(JSNative& self, TArgs& a) {
  MatchData d;
  d.Mode = TMatchMode::Match;
  d.Str = ThisStr(self);
  PrepareRegExp(self.Global, Arg(a, 1), d);
  return MatchOrReplace(self.Global, d);
}

TVart StringSearch(JSNative& self, TArgs& a) {
  MatchData d;
  d.Mode = TMatchMode::Search;
  d.Str = ThisStr(self);
  PrepareRegExp(self.Global, Arg(a, 1), d);
  return MatchOrReplace(self.Global, d);
}

TVart StringReplace(JSNative& self, TArgs& a) {
  JSGlobal* g = self.Global;
  MatchData d;
  d.Mode = TMatchMode::Replace;
  d.Literal = true;
  d.Str = ThisStr(self);
  PrepareRegExp(g, Arg(a, 1), d);
  const TVart& rep = Arg(a, 2);
  // The test on the type comes first, so the static_cast acts on an object already known to be a
  // JSFunc.
  if (rep.IsObject() && dynamic_cast<JSFunc*>(rep.Obj)) d.Lambda = static_cast<JSFunc*>(rep.Obj);
  else d.RepStr = ToString(rep).str();
  MatchOrReplace(g, d);
  if (!d.Matched) return TVart::String(d.Str);
  TJSRegExpStatics& st = StaticsOf(g);
  if (d.Global) {
    // Chars reaches up to the end of the last match. The final failed search left the spans alone,
    // so the right context is still the text after that match.
    AppendChars(g, d.Chars, st.RightContext());
    return TVart::String(std::move(d.Chars));
  }
  // Replacement restores the statics after a function call, so the contexts read below still
  // belong to this match.
  std::string rtext = Replacement(g, d);
  const TJSRegExpStatics& st2 = StaticsOf(g);
  std::string out;
  AppendChars(g, out, st2.LeftContext());
  AppendChars(g, out, rtext);
  AppendChars(g, out, st2.RightContext());
  return TVart::String(std::move(out));
}

TVart StringSplit(JSNative& self, TArgs& a) {
  JSGlobal* g = self.Global;
  TStr ts = ThisStr(self);
  const std::string& s = ts.str();
  JSArray* A = NewArray(g);
  const TVart& sep = Arg(a, 1);
  const TVart& limit = Arg(a, 2);
  if (sep.IsUndefined() && limit.IsUndefined()) {
    A->Put("0", TVart::String(s));
    return TVart::Object(A);
  }
  uint64_t lim = UINT64_MAX;
  if (!limit.IsUndefined()) lim = std::min<uint64_t>(ToUint32(limit), s.size() + 1);
  uint64_t count = 0;
  // Adds one element and answers false once the limit is reached, upon which the callers return
  // the array at once.
  auto push = [&](TVart v) {
    A->Put(std::to_string(count++), v);
    g->Interpreter->ChargeWork(1);
    return count < lim;
  };
  // Must come before the first push, because push adds its element before it compares with the
  // limit.
  if (lim == 0) return TVart::Object(A);
  TJSRegExp* ro = sep.IsObject() ? dynamic_cast<TJSRegExp*>(sep.Obj) : nullptr;
  if (!ro) {
    std::string t = ToString(sep).str();
    // An empty separator gives one element per byte, and therefore an empty array for an empty
    // string.
    if (t.empty()) {
      for (size_t i = 0; i < s.size(); ++i)
        if (!push(TVart::String(s.substr(i, 1)))) return TVart::Object(A);
      return TVart::Object(A);
    }
    size_t p = 0;
    for (;;) {
      size_t q = s.find(t, p);
      if (q == std::string::npos) break;
      if (!push(TVart::String(s.substr(p, q - p)))) return TVart::Object(A);
      p = q + t.size();
    }
    // What follows the last separator is added even when empty: "a," split at "," gives "a" and
    // "".
    push(TVart::String(s.substr(p)));
    return TVart::Object(A);
  }
  TRegExpRef hold = ro->Compiled;
  JSRegExp& re = ro->Require();
  // An empty subject gives an empty array if the expression matches it, and otherwise one empty
  // string.
  if (s.empty()) {
    int64_t idx = 0;
    TVart r;
    ExecuteRegExp(re, ts, idx, g, r, true);
    if (r.IsNull()) push(TVart::String(s));
    return TVart::Object(A);
  }
  size_t p = 0;  // start of the current piece
  size_t q = p;  // where the next search starts
  while (q < s.size()) {
    int64_t idx = static_cast<int64_t>(q);
    TVart r;
    ExecuteRegExp(re, ts, idx, g, r, true);
    if (r.IsNull()) break;
    const TJSRegExpStatics& st = StaticsOf(g);
    size_t m = st.MatchStart;
    size_t e = static_cast<size_t>(idx);
    if (e == m && m == p) {
      // An empty match where the piece begins: retried one character further on.
      q = m + 1;
      continue;
    }
    // An empty match at the end of the string does not split off a further empty piece.
    if (e == m && m >= s.size()) break;
    if (!push(TVart::String(s.substr(p, m - p)))) return TVart::Object(A);
    // Group texts go into the array between the pieces and count towards the limit: "a1b" split at
    // /(\d)/ gives "a", "1", "b". They are copied from the statics before being added.
    std::vector<std::string> groups;
    for (uint32_t gi = 0; gi < st.ParenCount; ++gi) {
      std::string_view text;
      st.ParenMatch(gi, text);
      groups.emplace_back(text);
    }
    for (const auto& grp : groups)
      if (!push(TVart::String(grp))) return TVart::Object(A);
    p = e;
    q = p;
  }
  push(TVart::String(s.substr(std::min(p, s.size()))));
  return TVart::Object(A);
}

}  // namespace tw::js
