// Building blocks of the compiled-help writer.
#include "tools/chm/chm_support.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "foundation/strsearch.h"
#include "foundation/textconv.h"

namespace tw::chm {

// ---- TBitsWriterStream --------------------------------------------------------------------------

void TBitsWriterStream::WriteBit(bool B) {
    // A full byte stays in pending_ until the next bit or Flush, so after exactly eight bits
    // Size() is still unchanged. Call Flush before relying on Bytes() or Size().
    if (count_ == 8) {
        bytes_ += char(pending_);
        pending_ = 0;
        count_ = 0;
    }
    // The first bit of a byte lands in bit 7: writing 1, 0, 1 and then Flush yields 0xA0.
    if (B) pending_ |= std::uint8_t(1u << (7 - count_));
    ++count_;
}

void TBitsWriterStream::WriteBits(std::uint32_t Value, int N) {
    for (int I = N - 1; I >= 0; --I) WriteBit((Value >> I) & 1u);
}

void TBitsWriterStream::WriteScaleRoot(int Root, std::uint32_t Value) {
    // With Root 2, the value 3 is below 4 and becomes 0 11. The value 9 has H = 3, so it becomes
    // two one bits, a 0 and the low bits 001: 110 001.
    if (Value < (1u << Root)) {
        WriteBit(false);
        WriteBits(Value, Root);
        return;
    }
    // Value is at least 1 here, since it reached 1 << Root, so the search for the top set bit must
    // end. That top bit is not written, because the number of one bits already tells H.
    int H = 31;
    while (!((Value >> H) & 1u)) --H;
    for (int I = 0; I < H - Root + 1; ++I) WriteBit(true);
    WriteBit(false);
    WriteBits(Value, H);
}

void TBitsWriterStream::Flush() {
    // Covers a partial byte and also a full one that no later bit pushed out. With count_ at 0
    // nothing is added, so a second Flush changes nothing.
    if (count_ > 0) bytes_ += char(pending_);
    pending_ = 0;
    count_ = 0;
}

void TBitsWriterStream::Clear() {
    bytes_.clear();
    pending_ = 0;
    count_ = 0;
}

void TBitsWriterStream::Truncate(std::size_t Size) {
    // Only shortens: a Size at or beyond the current length leaves the bytes as they are and never
    // pads them.
    if (Size < bytes_.size()) bytes_.resize(Size);
}

// ---- TIntList ---------------------------------------------------------------------------------

std::int32_t TIntList::Add(std::int32_t Value) {
    if (count_ == capacity_) {
        // From an empty list the capacity runs 0, 4, 8, 12, 28, 44, 60, 76, 95: the step is picked
        // from the capacity before growing.
        const std::int32_t Grow = capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
        auto Bigger = std::make_unique<std::int32_t[]>(std::size_t(capacity_ + Grow));
        // On the first growth items_ is still null, and memcpy must not be given a null source
        // even for zero bytes.
        if (count_ > 0) std::memcpy(Bigger.get(), items_.get(), std::size_t(count_) * sizeof(std::int32_t));
        items_ = std::move(Bigger);
        capacity_ += Grow;
    }
    items_[std::size_t(count_)] = Value;
    // Returns the index of the new value, which is the count before the increment.
    return count_++;
}

std::int32_t TIntList::Get(std::int32_t Index) const {
    // A stored 0 looks the same as an index out of range; compare with Count() where the
    // difference matters.
    return Index >= 0 && Index < count_ ? items_[std::size_t(Index)] : 0;
}

void TIntList::Clear() {
    // The memory is released too, so the next Add starts again with a capacity of 4.
    items_.reset();
    count_ = capacity_ = 0;
}

// ---- Folded order -------------------------------------------------------------------------------

std::uint8_t Upper1251(std::uint8_t B) {
    if (B >= 'a' && B <= 'z') return std::uint8_t(B - 32);
    if (B >= 0xE0) return std::uint8_t(B - 32);  // а..я
    // These letters lie outside the two contiguous ranges and have no common distance to their
    // capitals (0xB8 is 16 above its capital, 0xB3 only 1), so each pair is listed.
    switch (B) {
        case 0xB8: return 0xA8;  // ё
        case 0xBA: return 0xAA;  // є
        case 0xBF: return 0xAF;  // ї
        case 0xB3: return 0xB2;  // і
        case 0xBE: return 0xBD;  // ѕ
        case 0xBC: return 0xA3;  // ј
        case 0xA2: return 0xA1;  // ў
        case 0xB4: return 0xA5;  // ґ
        case 0x90: return 0x80;  // ђ
        case 0x83: return 0x81;  // ѓ
        case 0x9A: return 0x8A;  // љ
        case 0x9C: return 0x8C;  // њ
        case 0x9D: return 0x8D;  // ќ
        case 0x9E: return 0x8E;  // ћ
        case 0x9F: return 0x8F;  // џ
        default: return B;
    }
}

int CompareFolded1251(std::string_view A, std::string_view B) {
    const std::size_t N = std::min(A.size(), B.size());
    for (std::size_t I = 0; I < N; ++I) {
        // The casts to unsigned put bytes from 0x80 up after ASCII whatever the sign of char.
        // Folding goes to capitals, so "a" (0x41 once folded) sorts before "_" (0x5F). Keys that
        // differ only in case compare equal and share one node in a folded TStringRedBlackTree.
        const int X = Upper1251(std::uint8_t(A[I])), Y = Upper1251(std::uint8_t(B[I]));
        if (X != Y) return X < Y ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : A.size() < B.size() ? -1 : 1;
}

// ---- ParseTag ---------------------------------------------------------------------------------

namespace {

// Where the tag tokenizer is.
enum class TTagState {
    TagName,       // reading the tag's name (ends at a tab, LF, CR or blank)
    BetweenAttrs,  // blanks skipped; a character starts a name; "=" is a failure
    InName,        // an attribute name (ends at a blank or "=")
    AfterName,     // blanks skipped; "=" expects a value; anything else starts a new name
    ExpectValue,   // blanks skipped; a quote starts a quoted value, anything else a bare one
    BareValue,     // ends at a blank, tab, CR or LF
    QuotedValue,   // ends at the matching quote
};

bool IsBlankish(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

}  // namespace

bool ParseTag(std::string_view Text, std::string& Name, std::vector<std::string>& AttrNames,
              std::vector<std::string>& AttrValues, std::size_t& End) {
    // The outputs are emptied first because PageCharset reuses the same objects for tag after tag.
    // End stays 0 only when Text does not start with "<".
    Name.clear();
    AttrNames.clear();
    AttrValues.clear();
    End = 0;
    if (Text.empty() || Text[0] != '<') return false;
    TTagState State = TTagState::TagName;
    std::string Cur;
    char Quote = 0;
    std::size_t I = 1;
    bool Ok = true;
    for (; I < Text.size() && Text[I] != '>' && Ok; ++I) {
        const char C = Text[I];
        switch (State) {
            case TTagState::TagName:
                // Everything up to the first blank belongs to the name, slashes included: "</b>"
                // gives "/b" and "<br/>" gives "br/".
                if (IsBlankish(C)) State = TTagState::BetweenAttrs;
                else Name += C;
                break;
            case TTagState::BetweenAttrs:
                if (C == ' ' || C == '\t' || C == '\r' || C == '\n') break;
                if (C == '=') { Ok = false; break; }
                Cur.assign(1, C);
                State = TTagState::InName;
                break;
            case TTagState::InName:
                if (C == ' ' || C == '=') {
                    AttrNames.push_back(Cur);
                    Cur.clear();
                    State = C == '=' ? TTagState::ExpectValue : TTagState::AfterName;
                } else {
                    Cur += C;
                }
                break;
            case TTagState::AfterName:
                if (C == ' ') break;
                if (C == '=') { State = TTagState::ExpectValue; break; }
                // The previous name had no "=", so it gets an empty value now; this keeps names
                // and values paired by index.
                AttrValues.emplace_back();
                Cur.assign(1, C);
                State = TTagState::InName;
                break;
            case TTagState::ExpectValue:
                if (C == ' ') break;
                if (C == '=') { Ok = false; break; }
                if (C == '"' || C == '\'') {
                    // Only the same kind of quote closes the value, so an apostrophe inside double
                    // quotes is ordinary text.
                    Quote = C;
                    Cur.clear();
                    State = TTagState::QuotedValue;
                } else {
                    Cur.assign(1, C);
                    State = TTagState::BareValue;
                }
                break;
            case TTagState::BareValue:
                if (IsBlankish(C)) {
                    AttrValues.push_back(Cur);
                    Cur.clear();
                    State = TTagState::BetweenAttrs;
                } else {
                    Cur += C;
                }
                break;
            case TTagState::QuotedValue:
                if (C == Quote) {
                    AttrValues.push_back(Cur);
                    Cur.clear();
                    State = TTagState::BetweenAttrs;
                } else {
                    Cur += C;
                }
                break;
        }
    }
    End = std::min(I + 1, Text.size());
    if (!Ok) return false;
    // The last item of a tag has no terminator of its own and is stored here. For "<meta name=x
    // checked>" the loop leaves "checked" in Cur; it becomes the second name, and the padding
    // below gives it an empty value beside "x".
    switch (State) {
        case TTagState::InName: AttrNames.push_back(Cur); break;
        case TTagState::BareValue: AttrValues.push_back(Cur); break;
        case TTagState::ExpectValue:
        case TTagState::QuotedValue: return false;
        default: break;
    }
    while (AttrValues.size() < AttrNames.size()) AttrValues.emplace_back();
    return true;
}

std::string PageCharset(std::string_view Page) {
    std::string_view Region = Page;
    // PosLower counts from 1 and gives 0 for no match, hence the Head - 1. Without "</head" the
    // whole page is searched.
    if (const std::ptrdiff_t Head = PosLower("</head", Page); Head > 0)
        Region = Page.substr(0, std::size_t(Head - 1));
    std::string Name;
    std::vector<std::string> Names, Values;
    while (true) {
        const std::ptrdiff_t At = PosLower("<meta", Region);
        if (At <= 0) return {};
        // Region now begins at the "<" of the match, as ParseTag requires.
        Region = Region.substr(std::size_t(At - 1));
        std::size_t End = 0;
        if (ParseTag(Region, Name, Names, Values, End)) {
            std::string Equiv, Content;
            bool HasEquiv = false, HasContent = false;
            // Values is as long as Names after a successful parse, so the same index is valid in
            // both. If an attribute is repeated, the last one counts.
            for (std::size_t I = 0; I < Names.size(); ++I) {
                const std::string N = LowerAscii(Names[I]);
                if (N == "http-equiv") { HasEquiv = true; Equiv = Values[I]; }
                if (N == "content") { HasContent = true; Content = Values[I]; }
            }
            // A content value of "text/html; charset=Windows-1251" yields "windows-1251". A
            // content-type element without "charset" does not end the search; the next meta
            // element is tried.
            if (HasEquiv && HasContent && LowerAscii(Equiv) == "content-type") {
                const std::string C = LowerAscii(Content);
                const std::size_t Cs = C.find("charset");
                if (Cs != std::string::npos) {
                    const std::size_t Eq = C.find('=', Cs);
                    if (Eq == std::string::npos) return {};
                    return std::string(TrimBlanks(std::string_view(C).substr(Eq + 1)));
                }
            }
        }
        // Each pass must cut at least one character from Region, or the loop would not end.
        if (End == 0 || End > Region.size()) return {};
        Region = Region.substr(End);
    }
}

// ---- Conversions ------------------------------------------------------------------------------

bool ConvertToUnicode(std::string_view Charset, std::string_view Bytes, std::u16string& Wide) {
    Wide.clear();
    const std::string Name(Charset);
    // Some iconv implementations take an empty name to mean the character set of the locale, so it
    // is refused here.
    if (Name.empty()) return false;
    // Naming the byte order keeps iconv from putting a byte order mark in front of the text.
    iconv_t Cd = iconv_open("UTF-16LE", Name.c_str());
    if (Cd == reinterpret_cast<iconv_t>(-1)) return false;
    // The buffer is sized once and not enlarged; running out of room ends in false, just like
    // invalid bytes.
    std::string Out(Bytes.size() * 4 + 16, '\0');
    char* In = const_cast<char*>(Bytes.data());
    std::size_t InLeft = Bytes.size();
    char* OutP = Out.data();
    std::size_t OutLeft = Out.size();
    // Bytes that stop in the middle of a character make iconv return -1 as well, so truncated
    // input fails.
    bool Ok = iconv(Cd, &In, &InLeft, &OutP, &OutLeft) != static_cast<std::size_t>(-1) && InLeft == 0;
    // The call without input writes out whatever a stateful encoding still holds back; skipping it
    // could lose the end of the text.
    if (Ok) Ok = iconv(Cd, nullptr, nullptr, &OutP, &OutLeft) != static_cast<std::size_t>(-1);
    iconv_close(Cd);
    if (!Ok) return false;
    const std::size_t Len = (Out.size() - OutLeft) / 2;
    Wide.resize(Len);
    // Each unit is put together from its low and high byte (0x10, 0x04 gives 0x0410), so the
    // result does not depend on the byte order of the machine.
    for (std::size_t I = 0; I < Len; ++I)
        Wide[I] = char16_t(std::uint8_t(Out[2 * I]) | (std::uint8_t(Out[2 * I + 1]) << 8));
    return true;
}

std::string UnicodeToCodePage(std::u16string_view Wide, int CodePage) {
    return WideToCodePage(CodePage, Wide, '?');
}

int CodePageOfLocale(std::uint32_t Lcid) {
    // Masking drops the sublanguage: 0x0419 becomes 0x19 and gives 1251.
    switch (Lcid & 0x3FF) {  // the primary language
        case 0x19: case 0x02: case 0x22: case 0x23: return 1251;  // ru bg uk be
        // Czech, Hungarian, Polish, Slovak, Slovenian, Romanian and Albanian.
        case 0x05: case 0x0E: case 0x15: case 0x1B: case 0x24: case 0x18: case 0x1C: return 1250;
        case 0x08: return 1253;  // Greek
        case 0x1F: return 1254;  // Turkish
        case 0x0D: return 1255;  // Hebrew
        case 0x01: return 1256;  // Arabic
        case 0x25: case 0x26: case 0x27: return 1257;  // Baltic
        case 0x11: return 932;   // Japanese
        case 0x12: return 949;   // Korean
        case 0x1E: return 874;   // Thai
        case 0x2A: return 1258;  // Vietnamese
        // Chinese needs the whole identifier, since the primary language does not tell the
        // traditional script (0x0404 gives 950) from the simplified one (0x0804 gives 936).
        case 0x04: return (Lcid == 0x0404 || Lcid == 0x0C04 || Lcid == 0x1404) ? 950 : 936;
        default: return 1252;
    }
}

bool HasUtf8Signature(std::string_view S) { return S.size() >= 3 && S.substr(0, 3) == "\xEF\xBB\xBF"; }
bool HasUtf16LEMark(std::string_view S) { return S.size() >= 2 && S.substr(0, 2) == "\xFF\xFE"; }
bool HasUtf16BEMark(std::string_view S) { return S.size() >= 2 && S.substr(0, 2) == "\xFE\xFF"; }

// Counts bytes, not characters: "index" and "indent" share 4. In multi-byte text the prefix may
// end inside a character.
std::size_t CommonPrefixLength(std::string_view A, std::string_view B) {
    std::size_t N = 0;
    while (N < A.size() && N < B.size() && A[N] == B[N]) ++N;
    return N;
}

}  // namespace tw::chm
