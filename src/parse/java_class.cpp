/*
 * Walks the constant pool of a compiled Java class once, then turns the names found there into
 * download addresses. ReadJavaClassRefs collects names while it walks, but keeps class and
 * name-and-type entries as indexes until the walk ends, because they may point to texts that come
 * later. JavaClassLinks takes that result and joins each name to a base address. Both expect
 * directory strings that end in "/", since names are appended without a separator.
 */
#include "parse/java_class.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tw {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Constant-pool tags of the class-file format.
enum class TPoolTag : std::uint8_t {
    Utf8 = 1, Integer = 3, Float = 4, Long = 5, Double = 6, Class = 7, String = 8,
    FieldRef = 9, MethodRef = 10, InterfaceMethodRef = 11, NameAndType = 12,
    MethodHandle = 15, MethodType = 16, Dynamic = 17, InvokeDynamic = 18, Module = 19,
    Package = 20,
};

// The size of an entry with that tag (0 for a tag the format does not have), the Utf8 length
// not included.
std::size_t EntrySize(std::uint8_t Tag) {
    // Sizes count the tag byte itself, so adding one to the position lands on the next entry's
    // tag.
    switch (static_cast<TPoolTag>(Tag)) {
    case TPoolTag::Utf8: return 3;
    case TPoolTag::Integer: case TPoolTag::Float: return 5;
    case TPoolTag::Long: case TPoolTag::Double: return 9;
    case TPoolTag::Class: case TPoolTag::String: case TPoolTag::MethodType:
    case TPoolTag::Module: case TPoolTag::Package: return 3;
    case TPoolTag::FieldRef: case TPoolTag::MethodRef: case TPoolTag::InterfaceMethodRef:
    case TPoolTag::NameAndType: case TPoolTag::Dynamic: case TPoolTag::InvokeDynamic: return 5;
    case TPoolTag::MethodHandle: return 4;
    }
    // Zero makes the caller stop: without a known length the start of the next entry cannot be
    // found.
    return 0;
}

// Class files store numbers high byte first. The casts keep bytes above 127 from being
// sign-extended, and the caller must have checked that At + 1 lies inside B.
std::uint16_t U16(std::string_view B, std::size_t At) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(B[At]) << 8) |
                                      static_cast<unsigned char>(B[At + 1]));
}

// Filters out texts that cannot be a name to download. The "java" prefix drops the runtime's own
// packages, such as "java/lang/Object" and "javax/swing/JFrame", but also any other name that
// starts so.
bool Passes(std::string_view S, bool ClassName) {
    if (S.empty() || S.starts_with("java")) return false;
    for (const char C : S) {
        if (static_cast<unsigned char>(C) < 32 || C == ' ' || C == '(' || C == ')' || C == ':' ||
            C == ';' || C == '<' || C == '[')
            return false;
        if (ClassName && C == '.') return false;
    }
    return true;
}

// "host/dir/" gives "dir"; for a page at the root, "host/" gives "host".
std::string_view LastDirSegment(std::string_view HostDir) {
    if (HostDir.ends_with('/')) HostDir.remove_suffix(1);
    const std::size_t S = HostDir.rfind('/');
    return S == npos ? HostDir : HostDir.substr(S + 1);
}

// Only a name with exactly one "/" is shortened: with DirSeg "dir", "dir/Name" becomes "Name",
// while "dir/sub/Name" stays whole.
std::string Shortened(std::string_view Name, std::string_view DirSeg) {
    if (std::count(Name.begin(), Name.end(), '/') == 1) {
        const std::size_t S = Name.find('/');
        // A name that is only the page's folder ("dir/") keeps its folder: nothing would be left.
        if (!DirSeg.empty() && Name.substr(0, S) == DirSeg && S + 1 < Name.size())
            return std::string(Name.substr(S + 1));
    }
    return std::string(Name);
}

bool LooksLikeFile(std::string_view S) {
    if (!Passes(S, false) || S.find(':') != npos) return false;
    // An extension is looked for in the last six characters only, and a digit after the dot rules
    // it out. "images/logo.gif" is searched from offset 9, finds the dot at 11 and passes; "1.0"
    // does not.
    const std::size_t From = S.size() > 6 ? S.size() - 6 : 0;
    const std::size_t Dot = S.find('.', From);
    if (Dot != npos && Dot + 1 < S.size() && S[Dot + 1] != '.' &&
        !(S[Dot + 1] >= '0' && S[Dot + 1] <= '9'))
        return true;
    return S.ends_with('/');
}

void SortUnique(std::vector<std::string>& V) {
    std::sort(V.begin(), V.end());
    // std::unique drops only neighbouring equals, so the sort has to come first.
    V.erase(std::unique(V.begin(), V.end()), V.end());
}

}  // namespace

TJavaRefs ReadJavaClassRefs(std::string_view Buf, std::string_view PageHostDir) {
    TJavaRefs R;
    // Ten bytes cover the signature, the two version numbers and the pool count read at offset 8.
    if (Buf.size() < 10 || Buf.substr(0, 4) != "\xCA\xFE\xBA\xBE") return R;
    const std::string_view DirSeg = LastDirSegment(PageHostDir);
    const std::size_t Count = U16(Buf, 8);
    // Slots are views into Buf, numbered as in the pool. Slot 0 and those of other entries or of
    // unsuitable lengths stay empty.
    std::vector<std::string_view> Texts(Count);
    std::vector<std::uint16_t> ClassRefs;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> NameTypes;
    std::size_t Pos = 10;
    // The stored count is one more than the highest index, and index 0 is not used.
    for (std::size_t Index = 1; Index < Count && Pos < Buf.size();) {
        const auto Tag = static_cast<std::uint8_t>(Buf[Pos]);
        std::size_t Size = EntrySize(Tag);
        if (Size == 0 || Pos + Size > Buf.size()) break;  // unknown tag or truncated pool
        if (Tag == static_cast<std::uint8_t>(TPoolTag::Utf8)) {
            const std::size_t Len = U16(Buf, Pos + 1);
            // The check above covered only the three fixed bytes; the text's own length needs its
            // own.
            if (Pos + 3 + Len > Buf.size()) break;
            Size += Len;
            const std::string_view Text = Buf.substr(Pos + 3, Len);
            if (Len >= 1 && Len <= kMaxJavaText) {
                Texts[Index] = Text;
                // Class names inside descriptors: "L" name ";".
                std::string D(Text);
                // Each turn takes the first "L" before the first ";" and cuts that piece out, so
                // the loop must end. "(La/B;Lc/D;)V" gives "a/B", leaves "(Lc/D;)V", then gives
                // "c/D".
                for (;;) {
                    const std::size_t Semi = D.find(';');
                    if (Semi == npos) break;
                    const std::size_t L = D.substr(0, Semi).find('L');
                    if (L == npos) break;
                    const std::string Name = D.substr(L + 1, Semi - L - 1);
                    if (Passes(Name, true)) R.Classes.push_back(Shortened(Name, DirSeg));
                    D.erase(L, Semi - L + 1);
                }
                if (Text.find('L') == npos && Text.find(';') == npos && Text.find('/') != npos &&
                    Passes(Text, true)) {
                    // Such a text may be a plain class name, so the shortened and the full form
                    // are both kept; when they are equal, SortUnique removes one.
                    R.Classes.push_back(Shortened(Text, DirSeg));
                    R.Classes.emplace_back(Text);
                }
                if (LooksLikeFile(Text)) R.Files.emplace_back(Text);
            }
        } else if (Tag == static_cast<std::uint8_t>(TPoolTag::Class)) {
            ClassRefs.push_back(U16(Buf, Pos + 1));
        } else if (Tag == static_cast<std::uint8_t>(TPoolTag::NameAndType)) {
            NameTypes.emplace_back(U16(Buf, Pos + 1), U16(Buf, Pos + 3));
        }
        Pos += Size;
        const bool TwoSlots = Tag == static_cast<std::uint8_t>(TPoolTag::Long) ||
                              Tag == static_cast<std::uint8_t>(TPoolTag::Double);
        // A long or double takes up two pool indexes. Counting one would shift every later text
        // away from the index that refers to it.
        Index += TwoSlots ? 2 : 1;
    }
    // Indexes come from the file and may lie past the pool; those give an empty text, which the
    // checks below reject.
    auto TextAt = [&](std::size_t I) { return I < Texts.size() ? Texts[I] : std::string_view(); };
    for (const auto I : ClassRefs) {
        const auto T = TextAt(I);
        if (Passes(T, true)) R.Classes.push_back(Shortened(T, DirSeg));
    }
    for (const auto& [N, D] : NameTypes) {
        const auto Name = TextAt(N), Desc = TextAt(D);
        if (Name.empty() || Desc.empty()) continue;
        if (Name == "java/awt/Component" && Passes(Desc, true)) R.Classes.emplace_back(Desc);
        if (Desc == "java/awt/Component" && Passes(Name, true)) R.Classes.emplace_back(Name);
    }
    SortUnique(R.Classes);
    SortUnique(R.Files);
    return R;
}

std::vector<TJavaLink> JavaClassLinks(const TJavaRefs& Refs, std::string_view ClassBase,
                                      std::string_view PageHost, std::string_view PageHostDir) {
    std::vector<TJavaLink> Out;
    const std::string PageForm = "http://" + std::string(PageHostDir);
    for (const auto& C : Refs.Classes) {
        if (C.find_first_of("<>") != npos) continue;
        if (!ClassBase.empty()) {
            Out.push_back({std::string(ClassBase) + C + ".class", TExtractRow::Applet});
            // A name without a package may lie beside the page instead of under the code base, so
            // both addresses are offered.
            if (C.find('/') == npos) Out.push_back({PageForm + C + ".class", TExtractRow::Applet});
        } else {
            Out.push_back({PageForm + C + ".class", TExtractRow::Applet});
        }
    }
    for (const auto& F : Refs.Files) {
        std::string Url;
        // A leading "/" counts from the host's root, so neither ClassBase nor the page's directory
        // applies.
        if (F.starts_with('/'))
            Url = "http://" + std::string(PageHost) + F;
        else if (F.size() >= 7 && std::equal(F.begin(), F.begin() + 7, "http://",
                                             [](char A, char B) { return (A | 0x20) == B || A == B; }))
            Url = F;
        else if (!ClassBase.empty())
            Url = std::string(ClassBase) + F;
        else
            Url = PageForm + F;
        Out.push_back({std::move(Url), TExtractRow::Param});
    }
    return Out;
}

}  // namespace tw
