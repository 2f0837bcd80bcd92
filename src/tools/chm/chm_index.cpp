// The full-text index of a compiled help file ("$FIftiMain"): the words of every indexed page,
// title words apart, each with the topics and word positions where it occurs, written as a
// B-tree of 4096-byte nodes whose leaves point to bit-packed location lists.
#include <cstring>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "foundation/utf8.h"
#include "server/text_extract.h"
#include "tools/chm/chm_file.h"

namespace tw::chm {

namespace {

// Turns HTML pages into folded words, notes where they occur, and writes the result as a search
// tree. IndexPageText converts a page to the header's code page, takes out the title and strips
// the markup; SplitWords cuts the text into words, and AddWord appends topic and position to the
// word's list. FtsIndex later walks the words in tree order and feeds them to TFtsWriter, which
// appends leaves and index nodes to one growing string. Words are credited to the newest topic, so
// a page is indexed after its AddTopic and before Finish.
constexpr std::size_t kMaxWord = 99;
constexpr std::size_t kNodeSize = 4096;
constexpr std::size_t kHeaderSize = 1024;
// Four bytes for the next leaf's offset, two left zero, and two for the number of unused bytes.
constexpr std::size_t kLeafHeader = 8;
constexpr std::size_t kIndexHeader = 2;
constexpr std::size_t kLongestEntity = 8;  // "&Ccedil;"
constexpr int kTopicRoot = 4, kCountRoot = 1, kLocationRoot = 5;
constexpr std::int64_t kMaxIndexedPage = 10000000;

// Beyond ASCII the values are the letters of Windows-1252; 215 and 247, the multiplication and
// division signs, are left out and so end a word.
bool IsWordByte(std::uint8_t B) {
    if ((B >= '0' && B <= '9') || (B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || B == '_')
        return true;
    return B == 138 || B == 140 || B == 154 || B == 156 || B == 159 || (B >= 192 && B <= 214) ||
           (B >= 216 && B <= 246) || B >= 248;
}

// The folded form of one word byte.
void AppendFolded(std::string& W, std::uint8_t B) {
    if (B >= 'A' && B <= 'Z') { W += char(B + 32); return; }
    // Accents are dropped so that accented and plain spellings meet in one key. Ligatures and the
    // sharp s yield two letters, so a folded word can be longer than its source.
    switch (B) {
        case 138: case 154: W += 's'; return;
        case 140: case 156: W += "oe"; return;
        case 159: case 221: case 253: case 255: W += 'y'; return;
        case 198: case 230: W += "ae"; return;
        case 199: case 231: W += 'c'; return;
        case 208: W += 'd'; return;
        case 209: case 241: W += 'n'; return;
        case 223: W += "ss"; return;
        default: break;
    }
    if ((B >= 192 && B <= 197) || (B >= 224 && B <= 229)) W += 'a';
    else if ((B >= 200 && B <= 203) || (B >= 232 && B <= 235)) W += 'e';
    else if ((B >= 204 && B <= 207) || (B >= 236 && B <= 239)) W += 'i';
    else if ((B >= 210 && B <= 214) || B == 216 || B == 240 || (B >= 242 && B <= 246) || B == 248) W += 'o';
    else if ((B >= 217 && B <= 220) || (B >= 249 && B <= 252)) W += 'u';
    else W += char(B);
}

// The text of a named entity of the table, or null.
const char* EntityText(std::string_view E) {
    // The names are case-sensitive, hence separate entries for capitals. The texts are already
    // folded, because SplitWords appends them directly.
    static constexpr std::pair<const char*, const char*> kEntities[] = {
        {"&Yacute;", "y"}, {"&yacute;", "y"}, {"&yuml;", "y"},
        {"&Agrave;", "a"}, {"&Aacute;", "a"}, {"&Acirc;", "a"}, {"&Atilde;", "a"}, {"&Auml;", "a"},
        {"&Aring;", "a"}, {"&agrave;", "a"}, {"&aacute;", "a"}, {"&acirc;", "a"}, {"&atilde;", "a"},
        {"&auml;", "a"}, {"&aring;", "a"}, {"&AElig;", "ae"}, {"&aelig;", "ae"},
        {"&Ccedil;", "c"}, {"&ccedil;", "c"},
        {"&Egrave;", "e"}, {"&Eacute;", "e"}, {"&Ecirc;", "e"}, {"&Euml;", "e"}, {"&egrave;", "e"},
        {"&eacute;", "e"}, {"&ecirc;", "e"}, {"&euml;", "e"},
        {"&Igrave;", "i"}, {"&Iacute;", "i"}, {"&Icirc;", "i"}, {"&Iuml;", "i"}, {"&igrave;", "i"},
        {"&iacute;", "i"}, {"&icirc;", "i"}, {"&iuml;", "i"},
        {"&ETH;", "d"}, {"&ntilde;", "n"}, {"&Ntilde;", "n"},
        {"&eth;", "o"}, {"&Ograve;", "o"}, {"&Oacute;", "o"}, {"&Ocirc;", "o"}, {"&Otilde;", "o"},
        {"&Ouml;", "o"}, {"&Oslash;", "o"}, {"&ograve;", "o"}, {"&oacute;", "o"}, {"&ocirc;", "o"},
        {"&otilde;", "o"}, {"&ouml;", "o"}, {"&oslash;", "o"},
        {"&Ugrave;", "u"}, {"&Uacute;", "u"}, {"&Ucirc;", "u"}, {"&Uuml;", "u"}, {"&ugrave;", "u"},
        {"&uacute;", "u"}, {"&ucirc;", "u"}, {"&uuml;", "u"},
        {"&szlig;", "ss"}, {"&thorn;", "\xFE"}, {"&THORN;", "\xDE"}};
    for (const auto& [Name, Text] : kEntities)
        if (E == Name) return Text;
    return nullptr;
}

void Put16(std::string& S, std::uint16_t V) {
    S += char(V & 0xFF);
    S += char(V >> 8);
}
void Put32(std::string& S, std::uint32_t V) {
    for (int I = 0; I < 4; ++I) S += char((V >> (8 * I)) & 0xFF);
}
void Set16(std::string& S, std::size_t At, std::uint16_t V) {
    S[At] = char(V & 0xFF);
    S[At + 1] = char(V >> 8);
}
void Set32(std::string& S, std::size_t At, std::uint32_t V) {
    for (int I = 0; I < 4; ++I) S[At + std::size_t(I)] = char((V >> (8 * I)) & 0xFF);
}
// 7 bits a byte, least significant group first, the high bit on every byte but the last.
void PutEncInt(std::string& S, std::uint64_t V) {
    // Runs at least once, so 0 still takes one byte. 300 becomes AC 02: the low seven bits 2C with
    // the high bit set, then 2.
    do {
        const auto Low = std::uint8_t(V & 0x7F);
        V >>= 7;
        S += char(Low | (V ? 0x80 : 0));
    } while (V);
}
// The front of an entry: length of the new part + 1, the shared prefix, the new part.
void PutKey(std::string& S, std::string_view Word, std::string_view Previous) {
    // After "help", the word "helper" shares 4 bytes and is stored as 3, 4, "er". Words are at
    // most 99 bytes, so both numbers fit in a byte.
    const std::size_t Prefix = std::min<std::size_t>(CommonPrefixLength(Word, Previous), 255);
    S += char(std::uint8_t(Word.size() - Prefix + 1));
    S += char(std::uint8_t(Prefix));
    S.append(Word.substr(Prefix));
}

}  // namespace

// Splits Text into words and adds them (title words with the flag).
static void SplitWords(TChmFile& F, std::string_view T, bool Title) {
    std::size_t P = 0;
    const std::size_t N = T.size();
    std::string W;
    while (P < N) {
        while (P < N && !IsWordByte(std::uint8_t(T[P])) && T[P] != '&') ++P;
        if (P >= N) break;
        // The first byte alone decides: "1,234.5" becomes "1234.5", while "v1.2" splits into "v1"
        // and "2".
        const bool Numeric = T[P] >= '0' && T[P] <= '9';
        W.clear();
        while (P < N) {
            const auto B = std::uint8_t(T[P]);
            if (B == '&') {
                const std::size_t Semi = T.find(';', P);
                const char* Text = nullptr;
                // The distance from "&" to ";" is at most 7 in the table, so a semicolon farther
                // off cannot end a known entity.
                if (Semi != std::string_view::npos && Semi - P < kLongestEntity)
                    Text = EntityText(T.substr(P, Semi - P + 1));
                if (Text) {
                    W += Text;
                    P = Semi + 1;
                    // A known entity continues the word: "&eacute;t&eacute;" is read as "ete".
                    continue;
                }
                ++P;  // the "&" ends the word; the entity's name is read as the next word
                break;
            }
            if (B == ',' && Numeric) { ++P; continue; }
            if (B == '.' && Numeric) { W += '.'; ++P; continue; }
            if (!IsWordByte(B)) break;
            AppendFolded(W, B);
            ++P;
        }
        // A lone "&" leaves nothing behind; skipping it keeps the word positions unbroken.
        if (!W.empty()) F.AddWord(W, Title);
    }
}

void TChmFile::AddWord(std::string_view Word, bool Title) {
    // Without a topic there is no number to credit the word to, so it is dropped.
    if (titles_.empty() || Word.empty()) return;
    // Longer words are cut, so words that agree in their first 99 bytes share one key.
    const std::string_view W = Word.substr(0, kMaxWord);
    wordKey_.assign(W);
    // The suffix keeps title words under a key of their own. SplitWords produces no spaces, so a
    // body word cannot look like one.
    if (Title) wordKey_ += " t";
    TIntList* List;
    if (const auto Hit = wordLists_.find(wordKey_); Hit != wordLists_.end()) {
        List = Hit->second;
    } else {
        const auto Node = words_.FindOrAdd(wordKey_, std::make_unique<TIntList>());
        List = Node->second.get();
        // The map's key must view the tree's own string: wordKey_ is overwritten by the next call.
        // This relies on tree entries staying where they are.
        wordLists_.emplace(std::string_view(Node->first), List);
        ++uniqueWords_;
        uniqueLength_ += W.size();
        longestWord_ = std::max<std::uint32_t>(longestWord_, std::uint32_t(W.size()));
    }
    // Entries go in as pairs of topic number and position. As words go to the newest topic, the
    // list stays sorted by topic, which the distances in EncodeLocations need.
    List->Add(std::int32_t(titles_.size() - 1));
    List->Add(location_);
    // Title and body words share this counter, so they form one run of positions within a topic.
    ++location_;
    ++totalWords_;
    totalLength_ += W.size();
}

void TChmFile::IndexPageFile(std::string_view Path) {
    if (!fullText_) return;
    const FileHandle H = OpenFileRead(Path);
    // A file that cannot be opened is skipped without an error; its topic simply has no words from
    // it.
    if (H == InvalidHandle) return;
    const std::string Page = ReadStrFromHandle(H, kMaxIndexedPage);
    CloseFile(H);
    IndexPageText(Page);
}

void TChmFile::IndexPageText(std::string_view Page, std::string_view Charset) {
    if (!fullText_ || Page.empty()) return;
    std::u16string Wide;
    bool Ok;
    // A character set given by the caller wins over a byte order mark, and a mark wins over what
    // the page declares.
    if (!Charset.empty()) {
        Ok = ConvertToUnicode(Charset, Page, Wide);
    } else if (HasUtf8Signature(Page)) {
        Ok = ConvertToUnicode("UTF-8", Page.substr(3), Wide);
    } else if (HasUtf16LEMark(Page)) {
        // Skips the two-byte mark and rounds down to whole 16-bit units: a 7-byte page leaves 5
        // bytes, of which 4 are used.
        Ok = ConvertToUnicode("UTF-16LE", Page.substr(2, (Page.size() - 2) & ~std::size_t(1)), Wide);
    } else if (HasUtf16BEMark(Page)) {
        Ok = ConvertToUnicode("UTF-16BE", Page.substr(2, (Page.size() - 2) & ~std::size_t(1)), Wide);
    } else {
        std::string Declared = PageCharset(Page);
        // A page that names no character set and is valid UTF-8 is read as UTF-8.
        if (Declared.empty()) Declared = IsUtf8Text(Page) ? "UTF-8" : "WINDOWS-1251";
        Ok = ConvertToUnicode(Declared, Page, Wide);
    }
    // A page that cannot be converted stays out of the index, and the caller is not told.
    if (!Ok) return;
    // The word tests work on single bytes, so the text has to be in the help file's code page
    // first.
    std::string Text = UnicodeToCodePage(Wide, int(header_.CodePage));

    // The title, when it comes before the body or frameset.
    std::string Rest = Text;
    // The position counts from 1, with 0 for not found; hence the test above zero and the
    // subtraction further down.
    const std::ptrdiff_t TitleAt = PosLower("<title", Text);
    if (TitleAt > 0) {
        const std::ptrdiff_t Body = PosLower("<body", Text);
        const std::ptrdiff_t Frames = PosLower("<frameset", Text);
        // A tag that is absent does not count against the title; a title after the body or
        // frameset starts stays ordinary text.
        const bool Before = (Body <= 0 || TitleAt < Body) && (Frames <= 0 || TitleAt < Frames);
        if (Before) {
            std::string Name;
            std::vector<std::string> Names, Values;
            std::size_t End = 0;
            const std::size_t From = std::size_t(TitleAt - 1);
            if (ParseTag(std::string_view(Text).substr(From), Name, Names, Values, End)) {
                const std::size_t Start = From + End;
                // The title text runs to the next "<", or to the end of the page if there is none.
                std::size_t Stop = Text.find('<', Start);
                if (Stop == std::string::npos) Stop = Text.size();
                // Split before the body, so title words take the topic's first positions.
                SplitWords(*this, std::string_view(Text).substr(Start, Stop - Start), true);
                // Cuts out the title's text and keeps its tags, so that its words are not counted
                // a second time as body words.
                Rest = Text.substr(0, Start) + Text.substr(Stop);
            }
        }
    }
    Rest.push_back('\0');
    // Both passes work inside the buffer and return the new length. Rest is not shortened, so only
    // End tells how much of it counts; the added zero lies outside the length passed.
    std::size_t End = StripCommentsAndScripts(Rest.data(), Rest.size() - 1, true);
    End = HtmlToText(Rest.data(), End, true, true);
    SplitWords(*this, std::string_view(Rest.data(), End), false);
}

// ---- $FIftiMain -----------------------------------------------------------------------------------

namespace {

// An index node being filled. Its two leading bytes are reserved for the unused-space count;
// Previous shortens the next key, and Last is handed to the level above when the node is full.
struct TIndexNode {
    std::string Bytes = std::string(kIndexHeader, '\0');
    std::string Previous, Last;
};

// Appends to the file in one pass, so offsets are final once a part is written; only a leaf's link
// to the next one is patched later. Call StartLeaf, then AddKey in key order, then Finish.
class TFtsWriter {
public:
    // The string must outlive the writer and already hold the file header. That way no leaf lies
    // at offset 0, which stands for "none" in lastLeaf_.
    explicit TFtsWriter(std::string& File) : file_(File) {}

    void StartLeaf() {
        ++leaves_;
        bits_.Clear();
        leaf_.assign(kLeafHeader, '\0');
        // FinishLeaf writes the location data ahead of the leaf, so the data will start at the
        // present end of the file.
        dataBase_ = file_.size();
        // The first key of a leaf is stored in full, so a leaf can be read without the one before
        // it.
        previous_.clear();
    }

    // The location data of one key: per topic its number's distance from the previous one,
    // the count and the positions' distances, each topic's code ending on a byte boundary.
    void EncodeLocations(const TIntList& Pairs) {
        // The pairs (2,5), (2,9), (4,0) are written as 2, 2, 5, 4 and, after the flush, 2, 1, 0:
        // topic distance, count, position distances.
        std::int32_t PrevTopic = 0;
        for (std::int32_t I = 0; I < Pairs.Count();) {
            const std::int32_t Topic = Pairs.Get(I);
            std::int32_t J = I;
            while (J < Pairs.Count() && Pairs.Get(J) == Topic) J += 2;
            bits_.WriteScaleRoot(kTopicRoot, std::uint32_t(Topic - PrevTopic));
            bits_.WriteScaleRoot(kCountRoot, std::uint32_t((J - I) / 2));
            // Positions restart in each topic, so their distances do too.
            std::int32_t PrevLoc = 0;
            for (std::int32_t K = I; K < J; K += 2) {
                bits_.WriteScaleRoot(kLocationRoot, std::uint32_t(Pairs.Get(K + 1) - PrevLoc));
                PrevLoc = Pairs.Get(K + 1);
            }
            bits_.Flush();
            PrevTopic = Topic;
            I = J;
        }
    }

    // The result depends on previous_ and dataBase_, so an entry built for one leaf cannot be
    // moved to another. Start becomes an absolute file offset here.
    std::string LeafEntry(std::string_view Word, bool Title, std::uint32_t Topics, std::size_t Start,
                          std::size_t Length) const {
        std::string E;
        PutKey(E, Word, previous_);
        E += char(Title ? 1 : 0);
        PutEncInt(E, Topics);
        Put32(E, std::uint32_t(dataBase_ + Start));
        Put16(E, 0);
        PutEncInt(E, Length);
        return E;
    }

    void AddKey(std::string_view Word, bool Title, const TIntList& Pairs) {
        std::uint32_t Topics = 0;
        // Counts the changes of topic number, which is the number of topics because equal ones
        // stand together.
        for (std::int32_t I = 0; I < Pairs.Count(); I += 2)
            if (I == 0 || Pairs.Get(I) != Pairs.Get(I - 2)) ++Topics;
        // Remembered so that this key's data can be taken back if its entry does not fit in the
        // leaf.
        std::size_t Start = bits_.Size();
        EncodeLocations(Pairs);
        std::string E = LeafEntry(Word, Title, Topics, Start, bits_.Size() - Start);
        if (leaf_.size() + E.size() > kNodeSize) {
            // The data must go before the leaf is finished, or it would be written with the old
            // leaf while its entry stands in the new one.
            bits_.Truncate(Start);
            FinishLeaf();
            AddIndexEntry(0, lastWord_, lastLeaf_);
            // Comes after FinishLeaf because it reads the file's length. With the data start moved
            // and the previous key cleared, both the locations and the entry are made again.
            StartLeaf();
            Start = bits_.Size();
            EncodeLocations(Pairs);
            E = LeafEntry(Word, Title, Topics, Start, bits_.Size() - Start);
        }
        leaf_ += E;
        previous_ = std::string(Word);
        lastWord_ = previous_;
    }

    void FinishLeaf() {
        // The location data goes first, at the offset StartLeaf noted for the entries.
        file_ += bits_.Bytes();
        // Links the leaf before to this one. The length is read after the location data is
        // appended, so it is the position of the leaf itself; the last leaf keeps 0.
        if (lastLeaf_ != 0) Set32(file_, lastLeaf_, std::uint32_t(file_.size()));
        lastLeaf_ = file_.size();
        // Must be computed before the padding: a leaf with 4000 bytes in use records 96.
        Set16(leaf_, 6, std::uint16_t(kNodeSize - leaf_.size()));
        leaf_.resize(kNodeSize, '\0');
        file_ += leaf_;
    }

    std::size_t WriteNode(TIndexNode& Node) {
        Set16(Node.Bytes, 0, std::uint16_t(kNodeSize - Node.Bytes.size()));
        Node.Bytes.resize(kNodeSize, '\0');
        const std::size_t Offset = file_.size();
        file_ += Node.Bytes;
        return Offset;
    }

    void AddIndexEntry(std::size_t Level, const std::string& Key, std::size_t Child) {
        // A level appears when the first entry for it arrives. The depth starts at 1 for the
        // leaves and grows with it.
        if (Level >= levels_.size()) {
            levels_.emplace_back();
            ++depth_;
        }
        std::string E;
        PutKey(E, Key, levels_[Level].Previous);
        Put32(E, std::uint32_t(Child));
        Put16(E, 0);
        if (levels_[Level].Bytes.size() + E.size() > kNodeSize) {
            // Copied because the node is reset before the call to the level above. That call can
            // also enlarge levels_ and move its nodes, so they are reached by index and not
            // through a kept reference.
            const std::string Last = levels_[Level].Last;
            const std::size_t Offset = WriteNode(levels_[Level]);
            levels_[Level] = TIndexNode();
            AddIndexEntry(Level + 1, Last, Offset);
            E.clear();
            // The entry opens a new node, so its key is written whole instead of against the old
            // node's last key.
            PutKey(E, Key, "");
            Put32(E, std::uint32_t(Child));
            Put16(E, 0);
        }
        levels_[Level].Bytes += E;
        levels_[Level].Previous = Key;
        levels_[Level].Last = Key;
    }

    // Ends the tree; answers the root's offset.
    std::size_t Finish() {
        FinishLeaf();
        // If everything fitted in one leaf, that leaf is the root and no index node is written.
        if (levels_.empty()) return lastLeaf_;
        // The other leaves were entered when they overflowed; the last one is still missing from
        // the index.
        AddIndexEntry(0, lastWord_, lastLeaf_);
        std::size_t Root = 0;
        // Closes the levels from the bottom up. Entering a node in the level above can fill that
        // one and create another level, so the size is read again on each pass; the last node
        // written is the root.
        for (std::size_t L = 0; L < levels_.size(); ++L) {
            Root = WriteNode(levels_[L]);
            if (L + 1 < levels_.size()) AddIndexEntry(L + 1, lastWord_, Root);
        }
        return Root;
    }

    std::uint32_t Leaves() const { return leaves_; }
    std::uint16_t Depth() const { return depth_; }

private:
    std::string& file_;
    TBitsWriterStream bits_;
    std::string leaf_, previous_, lastWord_;
    std::size_t dataBase_ = 0, lastLeaf_ = 0;
    std::uint32_t leaves_ = 0;
    std::uint16_t depth_ = 1;
    std::vector<TIndexNode> levels_;
};

}  // namespace

std::vector<std::string> TChmFile::WordKeys() {
    std::vector<std::string> Keys;
    for (auto It = words_.First(); It != words_.End(); ++It) Keys.push_back(It->first);
    return Keys;
}

std::string TChmFile::FtsIndex() {
    if (words_.IsEmpty()) return {};
    // The header's space is reserved first, since offsets count from the start of the file, and
    // filled in at the end when the root and the number of leaves are known.
    std::string File(kHeaderSize, '\0');
    TFtsWriter W(File);
    W.StartLeaf();
    for (auto It = words_.First(); It != words_.End(); ++It) {
        const std::string& Key = It->first;
        // Recovers the flag from the suffix AddWord appended. The suffix is then cut off, so a
        // word found in titles and in text gives two entries with the same text and different
        // flags.
        const bool Title = Key.size() > 2 && Key.compare(Key.size() - 2, 2, " t") == 0;
        W.AddKey(Title ? std::string_view(Key).substr(0, Key.size() - 2) : std::string_view(Key),
                 Title, *It->second);
    }
    const std::size_t Root = W.Finish();
    const auto Topics = std::uint32_t(titles_.size());
    Set32(File, 0, 0x00280000);
    Set32(File, 4, Topics);
    Set32(File, 8, std::uint32_t(Root));
    Set32(File, 16, W.Leaves());
    Set32(File, 20, std::uint32_t(Root));
    Set16(File, 24, W.Depth());
    Set32(File, 26, 7);
    File[30] = 2;
    // The three roots must be those EncodeLocations writes with, or the location lists cannot be
    // decoded.
    File[31] = kTopicRoot;
    File[32] = 2;
    File[33] = kCountRoot;
    File[34] = 2;
    File[35] = kLocationRoot;
    Set32(File, 46, kNodeSize);
    Set32(File, 50, 1);
    Set32(File, 54, 1);
    Set32(File, 58, 1);
    // Measured without the title suffix and after the cut to 99 bytes.
    Set32(File, 62, longestWord_);
    Set32(File, 66, totalWords_);
    Set32(File, 70, uniqueWords_);
    // The sums are kept in 64 bits, but the header has room for the low 32.
    Set32(File, 74, std::uint32_t(totalLength_));
    Set32(File, 82, std::uint32_t(uniqueLength_));
    Set32(File, 86, 1);
    // The highest topic number, as topics count from 0.
    Set32(File, 94, Topics ? Topics - 1 : 0);
    // The words are stored in this code page, so a reader needs it to interpret their bytes.
    Set32(File, 122, header_.CodePage);
    Set32(File, 126, header_.Language);
    return File;
}

}  // namespace tw::chm
