#include "ui/shell/descr_rtf.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "foundation/textconv.h"
#include "foundation/utf8.h"

namespace tw {

namespace {

constexpr char32_t kLineSeparator = 0x2028;
// The code page of "\ansi" documents without "\ansicpg".
constexpr int kDefaultCodePage = 1252;
// Code points that stand in for bytes that a code page cannot give.
constexpr char32_t kReplacement = 0xFFFD;

bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// The Windows code page of an RTF character set number ("\fcharset"); 0 when the document's
// own code page applies.
int CodePageOfCharset(int Charset) {
    switch (Charset) {
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        default: return 0;
    }
}

// Where the text of a group goes.
enum class TDest : std::uint8_t {
    Text,        // the document
    Skip,        // nowhere (unknown or unwanted destinations)
    FontTable,   // "\fonttbl": font entries
    FontEntry,   // one "{\fN name;}" entry of the font table
    ColorTable,  // "\colortbl": colour entries separated by ";"
};

struct TFontDef {
    std::string Name;
    int CodePage = 0;  // 0: the document's
};

// What a group inherits from its parent and may change for itself.
struct TGroupState {
    TRtfFormat Format;
    int FontNumber = -1;
    TDest Dest = TDest::Text;
    int UnicodeSkip = 1;  // "\ucN": characters standing in for each "\uN"
};

// Destinations whose text is not document text.
constexpr std::array<std::string_view, 30> kSkippedDestinations = {
    "stylesheet", "info",        "pict",        "header",     "footer",      "headerl",
    "headerr",    "headerf",     "footerl",     "footerr",    "footerf",     "listtable",
    "listoverridetable", "rsidtbl", "generator", "xmlnsttbl", "themedata",   "colorschememapping",
    "latentstyles", "datastore", "pgdsctbl",    "pntext",     "pntxtb",      "pntxta",
    "fldinst",    "object",      "objdata",     "footnote",   "revtbl",      "filetbl"};

bool IsSkippedDestination(std::string_view Word) {
    return std::find(kSkippedDestinations.begin(), kSkippedDestinations.end(), Word) !=
           kSkippedDestinations.end();
}

class TRtfReader {
public:
    explicit TRtfReader(std::string_view Text) : in_(Text) {}

    bool Read(TRtfDocument& Doc, std::string& Error);

private:
    // The reader's position within the text.
    enum class State : std::uint8_t {
        Text,         // plain characters of the current group
        Backslash,    // just after "\": a control word, a control symbol or "'"
        Word,         // inside a control word's letters
        Param,        // inside a control word's numeric parameter (with its sign)
        HexFirst,     // after "\'": the first hexadecimal digit
        HexSecond,    // the second hexadecimal digit
    };

    bool Fail(std::string Why) {
        error_ = std::move(Why);
        return false;
    }
    TGroupState& Top() { return stack_.back(); }

    bool OpenGroup();
    bool CloseGroup();
    void ControlWord(std::string_view Word, bool HasParam, long Param);
    void ControlSymbol(char C);
    // A character of text (a byte of the current code page, or a code point).
    void TextByte(unsigned char B);
    void TextCodePoint(char32_t C);
    // Consumes one character of a "\uN" stand-in; true when it was one.
    bool SkipStandIn();
    void FlushBytes();
    void EndParagraph();
    void EndDocument();
    int CurrentCodePage() const;

    std::string_view in_;
    std::string error_;
    std::vector<TGroupState> stack_;
    std::vector<TFontDef> fonts_;
    std::map<int, std::size_t> fontIndex_;  // font number -> fonts_ index
    std::vector<std::int32_t> colors_;
    std::int32_t colorRed_ = 0, colorGreen_ = 0, colorBlue_ = 0;
    bool colorSet_ = false;
    int docCodePage_ = kDefaultCodePage;
    int defaultFont_ = -1;
    int standInsLeft_ = 0;    // stand-in characters still to skip after "\uN"
    char16_t highSurrogate_ = 0;
    std::string bytes_;       // pending code-page bytes of the current run
    int bytesCodePage_ = 0;
    TRtfParagraph para_;
    bool ended_ = false;      // the outermost group closed
    TRtfDocument doc_;
};

bool TRtfReader::OpenGroup() {
    if (int(stack_.size()) >= kMaxRtfGroupDepth)
        return Fail("groups are nested deeper than " + std::to_string(kMaxRtfGroupDepth) + " levels");
    TGroupState Next = stack_.empty() ? TGroupState{} : Top();
    if (Next.Dest == TDest::FontTable) Next.Dest = TDest::FontEntry;
    stack_.push_back(std::move(Next));
    return true;
}

bool TRtfReader::CloseGroup() {
    if (stack_.empty()) return Fail("a group is closed that was never opened");
    FlushBytes();
    stack_.pop_back();
    if (stack_.empty()) {
        EndDocument();
        ended_ = true;
    }
    return true;
}

int TRtfReader::CurrentCodePage() const {
    const TGroupState& G = stack_.back();
    if (G.FontNumber >= 0) {
        auto It = fontIndex_.find(G.FontNumber);
        if (It != fontIndex_.end() && fonts_[It->second].CodePage) return fonts_[It->second].CodePage;
    }
    return docCodePage_;
}

void TRtfReader::FlushBytes() {
    if (bytes_.empty()) return;
    std::string Bytes;
    Bytes.swap(bytes_);
    std::string Utf8 = CodePageToUtf8(bytesCodePage_ ? bytesCodePage_ : kDefaultCodePage, Bytes);
    if (Utf8.empty()) {
        for (std::size_t I = 0; I < Bytes.size(); ++I) AppendUtf8(Utf8, kReplacement);
    }
    // The run the bytes belong to is the current one (they were taken in this group).
    std::size_t Pos = 0;
    while (Pos < Utf8.size()) {
        std::size_t Len = 1;
        const char32_t C = DecodeUtf8At(Utf8, Pos, Len);
        Pos += Len ? Len : 1;
        TextCodePoint(C);
    }
}

void TRtfReader::TextByte(unsigned char B) {
    if (SkipStandIn()) return;
    const TGroupState& G = Top();
    if (G.Dest == TDest::Skip) return;
    if (B < 0x80 && G.Dest == TDest::Text) {
        FlushBytes();
        TextCodePoint(B);
        return;
    }
    if (G.Dest != TDest::Text) {
        // Table entries: names are taken as code-page bytes as well.
        TextCodePoint(B < 0x80 ? char32_t(B) : kReplacement);
        return;
    }
    const int Cp = CurrentCodePage();
    if (!bytes_.empty() && Cp != bytesCodePage_) FlushBytes();
    bytesCodePage_ = Cp;
    bytes_.push_back(char(B));
}

void TRtfReader::TextCodePoint(char32_t C) {
    TGroupState& G = Top();
    switch (G.Dest) {
        case TDest::Skip:
            return;
        case TDest::FontTable:
        case TDest::FontEntry: {
            if (G.FontNumber < 0) return;
            auto It = fontIndex_.find(G.FontNumber);
            if (It == fontIndex_.end()) return;
            TFontDef& F = fonts_[It->second];
            if (C == ';') {
                // The name is complete: the rest of an entry group adds nothing; in a table
                // without entry groups the next "\fN" starts the next entry.
                if (G.Dest == TDest::FontEntry) G.Dest = TDest::Skip;
                else G.FontNumber = -1;
                return;
            }
            if (C >= 0x20 && F.Name.size() < 256) AppendUtf8(F.Name, C);
            return;
        }
        case TDest::ColorTable:
            if (C == ';') {
                if (colors_.size() < kMaxRtfTableEntries)
                    colors_.push_back(colorSet_ ? (colorRed_ << 16 | colorGreen_ << 8 | colorBlue_) : -1);
                colorRed_ = colorGreen_ = colorBlue_ = 0;
                colorSet_ = false;
            }
            return;
        case TDest::Text:
            break;
    }
    if (C == '\r' || C == '\n') return;  // line ends of the RTF text itself
    if (C < 0x20 && C != '\t') return;
    // Join to the last run when the format is the same.
    if (para_.Runs.empty() || !(para_.Runs.back().Format == G.Format)) para_.Runs.push_back({G.Format, {}});
    AppendUtf8(para_.Runs.back().Text, C);
}

bool TRtfReader::SkipStandIn() {
    if (standInsLeft_ <= 0) return false;
    --standInsLeft_;
    return true;
}

void TRtfReader::EndParagraph() {
    FlushBytes();
    TRtfParagraph Next;
    Next.Align = para_.Align;
    Next.Bullet = para_.Bullet;
    doc_.Paragraphs.push_back(std::move(para_));
    para_ = std::move(Next);
}

void TRtfReader::EndDocument() {
    FlushBytes();
    // The paragraph after the last "\par" counts only when it holds text (or is the only one).
    if (!para_.Runs.empty() || doc_.Paragraphs.empty()) doc_.Paragraphs.push_back(std::move(para_));
    para_ = {};
}

void TRtfReader::ControlSymbol(char C) {
    switch (C) {
        case '\\':
        case '{':
        case '}':
            TextByte(static_cast<unsigned char>(C));
            return;
        case '~':  // non-breaking space
            if (SkipStandIn()) return;
            FlushBytes();
            TextCodePoint(0xA0);
            return;
        case '_':  // non-breaking hyphen
            if (SkipStandIn()) return;
            FlushBytes();
            TextCodePoint(0x2011);
            return;
        case '-':  // optional hyphen
            SkipStandIn();
            return;
        case '*':
            // "{\* ..." : a destination that readers that do not know it skip. The bullet
            // destination "\pn" still marks its paragraph.
            Top().Dest = TDest::Skip;
            return;
        case '\n':
        case '\r':
            // "\" before a line end is a paragraph end.
            if (Top().Dest == TDest::Text) EndParagraph();
            return;
        default:
            SkipStandIn();
            return;
    }
}

void TRtfReader::ControlWord(std::string_view W, bool HasParam, long P) {
    TGroupState& G = Top();
    // In a skipped group only the bullet marker of "{\*\pn ...}" matters.
    if (G.Dest == TDest::Skip) {
        if (W == "pnlvlblt") para_.Bullet = true;
        return;
    }
    if (standInsLeft_ > 0 && W != "u") {
        --standInsLeft_;
        return;
    }
    const int N = int(std::clamp<long>(P, -1000000000L, 1000000000L));
    if (G.Dest == TDest::ColorTable) {
        if (W == "red") colorRed_ = std::clamp(N, 0, 255), colorSet_ = true;
        else if (W == "green") colorGreen_ = std::clamp(N, 0, 255), colorSet_ = true;
        else if (W == "blue") colorBlue_ = std::clamp(N, 0, 255), colorSet_ = true;
        return;
    }
    if (G.Dest == TDest::FontTable || G.Dest == TDest::FontEntry) {
        if (W == "f" && HasParam) {
            G.FontNumber = N;
            if (!fontIndex_.count(N) && fonts_.size() < kMaxRtfTableEntries) {
                fontIndex_[N] = fonts_.size();
                fonts_.push_back({});
            }
        } else if (W == "fcharset" && G.FontNumber >= 0) {
            auto It = fontIndex_.find(G.FontNumber);
            if (It != fontIndex_.end()) fonts_[It->second].CodePage = CodePageOfCharset(N);
        } else if (W == "cpg" && G.FontNumber >= 0 && N > 0) {
            auto It = fontIndex_.find(G.FontNumber);
            if (It != fontIndex_.end()) fonts_[It->second].CodePage = N;
        } else if (W == "u" && HasParam) {
            const char16_t Unit = char16_t(N < 0 ? N + 65536 : N);
            TextCodePoint(Unit >= 0xD800 && Unit <= 0xDFFF ? kReplacement : char32_t(Unit));
            standInsLeft_ = G.UnicodeSkip;
        } else if (IsSkippedDestination(W) || W == "panose") {
            G.Dest = TDest::Skip;
        }
        return;
    }

    // Destinations.
    if (W == "fonttbl") {
        G.Dest = TDest::FontTable;
        G.FontNumber = -1;
        return;
    }
    if (W == "colortbl") {
        G.Dest = TDest::ColorTable;
        colors_.clear();
        return;
    }
    if (W == "pntext") {
        // The bullet's own text, written for readers without bullets.
        para_.Bullet = true;
        G.Dest = TDest::Skip;
        return;
    }
    if (IsSkippedDestination(W)) {
        FlushBytes();
        G.Dest = TDest::Skip;
        return;
    }

    // Document and character properties.
    if (W == "ansicpg" && N > 0) {
        docCodePage_ = N;
    } else if (W == "ansi") {
        docCodePage_ = kDefaultCodePage;
    } else if (W == "deff") {
        defaultFont_ = N;
    } else if (W == "uc") {
        G.UnicodeSkip = std::clamp(N, 0, 16);
    } else if (W == "u" && HasParam) {
        FlushBytes();
        const char16_t Unit = char16_t(N < 0 ? N + 65536 : N);
        if (Unit >= 0xD800 && Unit <= 0xDBFF) {
            highSurrogate_ = Unit;
        } else if (Unit >= 0xDC00 && Unit <= 0xDFFF) {
            if (highSurrogate_) TextCodePoint(0x10000 + ((char32_t(highSurrogate_) - 0xD800) << 10) + (Unit - 0xDC00));
            else TextCodePoint(kReplacement);
            highSurrogate_ = 0;
        } else {
            highSurrogate_ = 0;
            TextCodePoint(Unit ? char32_t(Unit) : kReplacement);
        }
        standInsLeft_ = G.UnicodeSkip;
    } else if (W == "par" || W == "sect" || W == "page" || W == "row") {
        EndParagraph();
    } else if (W == "line") {
        FlushBytes();
        TextCodePoint(kLineSeparator);
    } else if (W == "tab" || W == "cell") {
        FlushBytes();
        TextCodePoint('\t');
    } else if (W == "emdash" || W == "endash" || W == "bullet" || W == "lquote" || W == "rquote" ||
               W == "ldblquote" || W == "rdblquote") {
        FlushBytes();
        const char32_t C = W == "emdash" ? 0x2014 : W == "endash" ? 0x2013 : W == "bullet" ? 0x2022
                         : W == "lquote" ? 0x2018 : W == "rquote" ? 0x2019 : W == "ldblquote" ? 0x201C : 0x201D;
        TextCodePoint(C);
    } else {
        FlushBytes();
        const bool On = !HasParam || N != 0;
        if (W == "b") G.Format.Bold = On;
        else if (W == "i") G.Format.Italic = On;
        else if (W == "ul" || W == "uld" || W == "uldb" || W == "uldash" || W == "ulw" || W == "ulth" || W == "ulwave")
            G.Format.Underline = On;
        else if (W == "ulnone") G.Format.Underline = false;
        else if (W == "fs") G.Format.HalfPoints = HasParam ? std::clamp(N, 0, 3276) : 24;
        else if (W == "cf") G.Format.Color = (N > 0 && std::size_t(N) < colors_.size()) ? colors_[std::size_t(N)] : -1;
        else if (W == "f" && HasParam) {
            G.FontNumber = N;
            auto It = fontIndex_.find(N);
            G.Format.Font = It == fontIndex_.end() ? std::string() : fonts_[It->second].Name;
        } else if (W == "plain") {
            G.Format = {};
            G.FontNumber = defaultFont_;
            auto It = fontIndex_.find(defaultFont_);
            if (It != fontIndex_.end()) G.Format.Font = fonts_[It->second].Name;
        } else if (W == "pard") {
            para_.Align = TRtfAlign::Left;
            para_.Bullet = false;
        } else if (W == "ql") para_.Align = TRtfAlign::Left;
        else if (W == "qr") para_.Align = TRtfAlign::Right;
        else if (W == "qc") para_.Align = TRtfAlign::Center;
        else if (W == "qj") para_.Align = TRtfAlign::Justify;
        else if (W == "ls" || W == "pnlvlblt") para_.Bullet = true;
        // Every other control word is ignored.
    }
}

bool TRtfReader::Read(TRtfDocument& Doc, std::string& Error) {
    State S = State::Text;
    std::string Word;
    std::string Param;
    int Hex = 0;
    std::size_t I = 0;
    const std::size_t End = in_.size();

    auto FinishWord = [&]() -> bool {
        long P = 0;
        const bool HasParam = !Param.empty() && Param != "-";
        if (HasParam) P = std::strtol(Param.c_str(), nullptr, 10);
        if (Word == "bin" && HasParam) {
            // Binary data: skipped whole (at most what is left).
            const std::size_t Skip = P > 0 ? std::min<std::size_t>(std::size_t(P), End - I) : 0;
            I += Skip;
        } else {
            ControlWord(Word, HasParam, P);
        }
        Word.clear();
        Param.clear();
        return true;
    };

    while (I < End && !ended_) {
        const char C = in_[I];
        switch (S) {
            case State::Text:
                ++I;
                if (C == '\\') S = State::Backslash;
                else if (C == '{') {
                    if (!OpenGroup()) break;
                } else if (C == '}') {
                    if (!CloseGroup()) break;
                } else if (stack_.empty()) {
                    // Before the first group only blanks may stand (checked by the caller).
                } else {
                    TextByte(static_cast<unsigned char>(C));
                }
                break;
            case State::Backslash:
                if (IsLetter(C)) {
                    Word.assign(1, C);
                    ++I;
                    S = State::Word;
                } else if (C == '\'') {
                    ++I;
                    S = State::HexFirst;
                } else {
                    ++I;
                    ControlSymbol(C);
                    S = State::Text;
                }
                break;
            case State::Word:
                if (IsLetter(C)) {
                    if (Word.size() >= kMaxRtfWordLength) {
                        Fail("a control word is longer than " + std::to_string(kMaxRtfWordLength) + " letters");
                        break;
                    }
                    Word.push_back(C);
                    ++I;
                } else if (IsDigit(C) || C == '-') {
                    Param.assign(1, C);
                    ++I;
                    S = State::Param;
                } else {
                    if (C == ' ') ++I;  // the delimiting blank belongs to the word
                    FinishWord();
                    S = State::Text;
                }
                break;
            case State::Param:
                if (IsDigit(C)) {
                    if (Param.size() >= kMaxRtfParamLength) {
                        Fail("a control word's number is longer than " + std::to_string(kMaxRtfParamLength) +
                             " digits");
                        break;
                    }
                    Param.push_back(C);
                    ++I;
                } else {
                    if (C == ' ') ++I;
                    FinishWord();
                    S = State::Text;
                }
                break;
            case State::HexFirst:
                if (HexValue(C) < 0) {
                    // Not a byte after all: the characters are read as text.
                    S = State::Text;
                    break;
                }
                Hex = HexValue(C);
                ++I;
                S = State::HexSecond;
                break;
            case State::HexSecond:
                if (HexValue(C) >= 0) {
                    Hex = Hex * 16 + HexValue(C);
                    ++I;
                }
                if (!stack_.empty()) TextByte(static_cast<unsigned char>(Hex));
                S = State::Text;
                break;
        }
        if (!error_.empty()) {
            Error = error_;
            Doc = {};
            return false;
        }
    }
    if ((S == State::Word || S == State::Param) && !stack_.empty()) FinishWord();
    if (!ended_) {
        Error = "the text ends inside " + std::to_string(stack_.size()) + " open group" +
                (stack_.size() == 1 ? "" : "s");
        Doc = {};
        return false;
    }
    // After the document only blanks and line ends may follow.
    for (; I < End; ++I) {
        const char C = in_[I];
        if (C == '}') {
            Error = "a group is closed that was never opened";
            Doc = {};
            return false;
        }
    }
    Doc = std::move(doc_);
    return true;
}

std::string EscapeRtfText(std::string_view Utf8) {
    std::string Out;
    std::size_t Pos = 0;
    while (Pos < Utf8.size()) {
        std::size_t Len = 1;
        const char32_t C = DecodeUtf8At(Utf8, Pos, Len);
        Pos += Len ? Len : 1;
        if (C == '\\' || C == '{' || C == '}') {
            Out += '\\';
            Out += char(C);
        } else if (C == '\t') {
            Out += "\\tab ";
        } else if (C == kLineSeparator) {
            Out += "\\line ";
        } else if (C < 0x20) {
            continue;
        } else if (C < 0x80) {
            Out += char(C);
        } else {
            auto Unit = [&](char16_t U) {
                Out += "\\u" + std::to_string(int(std::int16_t(U))) + "?";
            };
            if (C > 0xFFFF) {
                const char32_t V = C - 0x10000;
                Unit(char16_t(0xD800 + (V >> 10)));
                Unit(char16_t(0xDC00 + (V & 0x3FF)));
            } else {
                Unit(char16_t(C));
            }
        }
    }
    return Out;
}

}  // namespace

std::string TRtfDocument::PlainText() const {
    std::string Out;
    for (std::size_t P = 0; P < Paragraphs.size(); ++P) {
        if (P) Out += '\n';
        for (const auto& R : Paragraphs[P].Runs) {
            std::size_t Pos = 0;
            while (Pos < R.Text.size()) {
                std::size_t Len = 1;
                const char32_t C = DecodeUtf8At(R.Text, Pos, Len);
                if (C == kLineSeparator) Out += '\n';
                else Out.append(R.Text, Pos, Len ? Len : 1);
                Pos += Len ? Len : 1;
            }
        }
    }
    return Out;
}

bool LooksLikeRtf(std::string_view Text) {
    std::size_t I = 0;
    while (I < Text.size() && (Text[I] == ' ' || Text[I] == '\t' || Text[I] == '\r' || Text[I] == '\n')) ++I;
    return Text.substr(I, 5) == "{\\rtf";
}

bool ReadRtf(std::string_view Text, TRtfDocument& Doc, std::string& Error) {
    Doc = {};
    Error.clear();
    if (Text.size() > kMaxRtfBytes) {
        Error = "the description is larger than " + std::to_string(kMaxRtfBytes >> 20) + " MB";
        return false;
    }
    if (!LooksLikeRtf(Text)) {
        Doc = PlainTextDocument(Text);
        return true;
    }
    TRtfReader Reader(Text);
    return Reader.Read(Doc, Error);
}

TRtfDocument PlainTextDocument(std::string_view Input) {
    // Plain text is UTF-8, or else text of the ANSI code page; control characters other than
    // tabs and line ends are not kept.
    std::string Converted = IsUtf8(Input) ? std::string(Input) : AnsiToUtf8(Input);
    Converted.erase(std::remove_if(Converted.begin(), Converted.end(),
                                   [](char C) {
                                       const auto B = static_cast<unsigned char>(C);
                                       return B < 0x20 && C != '\t' && C != '\r' && C != '\n';
                                   }),
                    Converted.end());
    const std::string_view Text = Converted;
    TRtfDocument Doc;
    std::size_t Start = 0;
    while (true) {
        std::size_t I = Start;
        while (I < Text.size() && Text[I] != '\r' && Text[I] != '\n') ++I;
        TRtfParagraph P;
        if (I > Start) P.Runs.push_back({{}, std::string(Text.substr(Start, I - Start))});
        Doc.Paragraphs.push_back(std::move(P));
        if (I >= Text.size()) break;
        if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        Start = I + 1;
    }
    // A line end at the end of the text starts no paragraph of its own (as in RTF).
    if (Doc.Paragraphs.size() > 1 && Doc.Paragraphs.back().Runs.empty()) Doc.Paragraphs.pop_back();
    return Doc;
}

std::string WriteRtf(const TRtfDocument& Doc) {
    // The tables of the fonts and colours used, in order of first use.
    std::vector<std::string> Fonts{""};
    std::vector<std::int32_t> Colors;
    auto FontNumber = [&](const std::string& Name) {
        auto It = std::find(Fonts.begin(), Fonts.end(), Name);
        if (It != Fonts.end()) return int(It - Fonts.begin());
        Fonts.push_back(Name);
        return int(Fonts.size() - 1);
    };
    auto ColorNumber = [&](std::int32_t C) {
        if (C < 0) return 0;
        auto It = std::find(Colors.begin(), Colors.end(), C);
        if (It != Colors.end()) return int(It - Colors.begin()) + 1;
        Colors.push_back(C);
        return int(Colors.size());
    };
    std::string Body;
    for (std::size_t P = 0; P < Doc.Paragraphs.size(); ++P) {
        const auto& Para = Doc.Paragraphs[P];
        Body += "\\pard";
        switch (Para.Align) {
            case TRtfAlign::Left: Body += "\\ql"; break;
            case TRtfAlign::Right: Body += "\\qr"; break;
            case TRtfAlign::Center: Body += "\\qc"; break;
            case TRtfAlign::Justify: Body += "\\qj"; break;
        }
        if (Para.Bullet) Body += "{\\*\\pn\\pnlvlblt\\pnf0\\pnindent0{\\pntxtb\\'b7}}\\fi-200\\li200";
        // Runs of the same format are written as one.
        const TRtfFormat* Last = nullptr;
        for (const auto& R : Para.Runs) {
            if (R.Text.empty()) continue;
            if (!Last || !(*Last == R.Format)) {
                const auto& F = R.Format;
                Body += "\\plain\\f" + std::to_string(FontNumber(F.Font));
                if (F.HalfPoints > 0) Body += "\\fs" + std::to_string(F.HalfPoints);
                if (F.Bold) Body += "\\b";
                if (F.Italic) Body += "\\i";
                if (F.Underline) Body += "\\ul";
                if (F.Color >= 0) Body += "\\cf" + std::to_string(ColorNumber(F.Color));
                Body += ' ';
                Last = &R.Format;
            }
            Body += EscapeRtfText(R.Text);
        }
        // Every paragraph ends with "\par": the reader then keeps a last empty paragraph.
        Body += "\\par\n";
    }
    std::string Out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (std::size_t F = 0; F < Fonts.size(); ++F) {
        std::string Name = Fonts[F];
        // Names are kept without the characters that end or escape an entry.
        Name.erase(std::remove_if(Name.begin(), Name.end(),
                                  [](char C) { return C == ';' || C == '{' || C == '}' || C == '\\' ||
                                                      static_cast<unsigned char>(C) < 0x20; }),
                   Name.end());
        Out += "{\\f" + std::to_string(F) + "\\fnil " + EscapeRtfText(Name) + ";}";
    }
    Out += "}\n{\\colortbl;";
    for (std::int32_t C : Colors) {
        char Buf[64];
        std::snprintf(Buf, sizeof Buf, "\\red%d\\green%d\\blue%d;", (C >> 16) & 255, (C >> 8) & 255, C & 255);
        Out += Buf;
    }
    Out += "}\n";
    Out += Body;
    Out += "}\n";
    return Out;
}

}  // namespace tw
