// Building blocks of the compiled-help writer and its full-text index: a bit writer, a growable
// integer list, a string tree in byte or folded order, the tag tokenizer that finds a page's
// title and declared character set, and the character-set conversions (through iconv).
// Nothing here keeps global state besides constant tables; every object belongs to one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::chm {

// Bits written most significant first into bytes.
class TBitsWriterStream {
public:
    void WriteBit(bool B);
    // The N low bits of Value, most significant first (N up to 32).
    void WriteBits(std::uint32_t Value, int N);
    // The scale-2 root-R code of Value: below 2^R a 0 bit and R bits; otherwise, with H the
    // position of the highest set bit, (H - R + 1) one bits, a 0 bit and the H low bits.
    void WriteScaleRoot(int Root, std::uint32_t Value);
    // Writes a pending partial byte (its low bits 0).
    void Flush();
    const std::string& Bytes() const { return bytes_; }
    std::size_t Size() const { return bytes_.size(); }
    void Clear();
    void Truncate(std::size_t Size);  // drops bytes after Size (no pending bits may exist)

private:
    std::string bytes_;
    std::uint8_t pending_ = 0;
    int count_ = 0;
};

// A list of 32-bit values that grows by a quarter above 64 entries, by 16 above 8, else by 4.
class TIntList {
public:
    std::int32_t Add(std::int32_t Value);
    // 0 for an index outside the list.
    std::int32_t Get(std::int32_t Index) const;
    std::int32_t Count() const { return count_; }
    std::int32_t Capacity() const { return capacity_; }
    void Clear();

private:
    std::unique_ptr<std::int32_t[]> items_;
    std::int32_t count_ = 0, capacity_ = 0;
};

// Keys ordered byte by byte (shorter first on a common prefix), or after folding through the
// Windows-1251 upper-case table; each key holds an owned object.
template <typename T>
class TStringRedBlackTree {
    struct Less {
        bool ByteOrder;
        bool operator()(const std::string& A, const std::string& B) const;
    };

public:
    using Map = std::map<std::string, std::unique_ptr<T>, Less>;
    using Node = typename Map::iterator;

    explicit TStringRedBlackTree(bool ByteOrder) : map_(Less{ByteOrder}) {}
    // The node of Key, or End().
    Node Find(const std::string& Key) { return map_.find(Key); }
    // The node of Key; a new one holding Object (ignored when the key exists).
    Node FindOrAdd(const std::string& Key, std::unique_ptr<T> Object, bool* Added = nullptr) {
        auto [It, New] = map_.try_emplace(Key, nullptr);
        if (New) It->second = std::move(Object);
        if (Added) *Added = New;
        return It;
    }
    Node First() { return map_.begin(); }
    Node End() { return map_.end(); }
    bool IsEmpty() const { return map_.empty(); }
    std::size_t Count() const { return map_.size(); }
    void Clear() { map_.clear(); }

private:
    Map map_;
};

// Byte i folded through the Windows-1251 upper-case table (a-z and the small Cyrillic letters
// to their capitals).
std::uint8_t Upper1251(std::uint8_t B);
int CompareFolded1251(std::string_view A, std::string_view B);

template <typename T>
bool TStringRedBlackTree<T>::Less::operator()(const std::string& A, const std::string& B) const {
    if (ByteOrder) return A < B;  // std::string compares bytes as unsigned
    return CompareFolded1251(A, B) < 0;
}

// One tag of Text (which starts with "<"): its name, attribute names and values. Scanning stops
// at the first ">" or the end of the text, whatever the state; stopping inside a quoted value or
// while a value is expected is a failure, and so is an "=" where a name or a value must start.
// End receives the position after the stop.
bool ParseTag(std::string_view Text, std::string& Name, std::vector<std::string>& AttrNames,
              std::vector<std::string>& AttrValues, std::size_t& End);

// The character set named by the page's content-type meta element before "</head" (lower case),
// or empty.
std::string PageCharset(std::string_view Page);

// Bytes in the character set Charset (an IANA name) to UTF-16; false when it is unknown or the
// bytes are not valid in it.
bool ConvertToUnicode(std::string_view Charset, std::string_view Bytes, std::u16string& Wide);
// UTF-16 to the Windows code page (characters it lacks become "?").
std::string UnicodeToCodePage(std::u16string_view Wide, int CodePage);
// The default ANSI code page of a language identifier (1252 when not known).
int CodePageOfLocale(std::uint32_t Lcid);

// Helpers.
bool HasUtf8Signature(std::string_view S);
bool HasUtf16LEMark(std::string_view S);
bool HasUtf16BEMark(std::string_view S);
std::size_t CommonPrefixLength(std::string_view A, std::string_view B);

}  // namespace tw::chm
