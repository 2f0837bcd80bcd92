/*
 * Reads and writes objects as lines of text in a file. For reading, the file is mapped or loaded
 * whole, ReadLine moves Pos_ through it, ReadBlock gathers lines into a new level, and an object's
 * LoadFrom picks its values from that level through FindValue. For writing, the value writers
 * build lines that pass through PutLine into OutBuf_, which Flush sends to the file. A block ends
 * with the marker line of the block after it, so the header has to be read first, and blocks have
 * to be read in the order they were written.
 */
#include "foundation/an_stream.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/textconv.h"

namespace tw {

namespace {

// Writes are gathered and go to the file in blocks of this size.
constexpr size_t kOutBlock = 64 * 1024;

constexpr std::string_view kObjectLine = "[Object]";

// A run of zero bytes this long makes the reader look for the end of a hole.
constexpr int64_t kHoleProbe = 64 * 1024;

bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

// The result is a view into the caller's text, so that text must outlive it.
std::string_view Trim(std::string_view S) {
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
    return S;
}

// A signed decimal integer filling the whole text; false for anything else or overflow.
template <typename Int>
bool ParseInt(std::string_view S, Int& Out) {
    // from_chars takes a minus sign but no plus, so one plus is dropped first: "+7" gives 7, while
    // "++7" is refused by the next test.
    if (!S.empty() && S.front() == '+') S.remove_prefix(1);
    if (S.empty() || S.front() == '+') return false;
    Int v{};
    auto [p, ec] = std::from_chars(S.data(), S.data() + S.size(), v, 10);
    // Both tests are needed: for "12x" from_chars succeeds with 12 but stops at the "x", and the
    // text is refused. Out is untouched on failure.
    if (ec != std::errc() || p != S.data() + S.size()) return false;
    Out = v;
    return true;
}

bool ContainsLineBreak(std::string_view S) {
    // Two scans of the whole text: a search for either byte would ask memchr once per byte.
    return !S.empty() && (std::memchr(S.data(), '\n', S.size()) != nullptr ||
                          std::memchr(S.data(), '\r', S.size()) != nullptr);
}

}  // namespace

// ---- TClass -----------------------------------------------------------------------------------

void TClass::LoadFrom(TAnStream&) {}
void TClass::SaveTo(TAnStream&) {}

// ---- Helpers
// --------------------------------------------------------------------------------------

std::string_view StripLineIndent(std::string_view Line) {
    while (!Line.empty() && (Line.front() == ' ' || Line.front() == '\t' || Line.front() == '>'))
        Line.remove_prefix(1);
    return Line;
}

// This is a prefix test, so "[OBJECT] abc" ends a block just as "[Object]" does. The case folding
// covers ASCII letters and does not depend on the locale.
bool IsObjectLine(std::string_view Line) {
    static constexpr std::string_view kLower = "[object]";
    if (Line.size() < kLower.size()) return false;
    for (size_t i = 0; i < kLower.size(); ++i) {
        char c = Line[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kLower[i]) return false;
    }
    return true;
}

// ---- Opening and closing ----------------------------------------------------------------------

TAnStream::TAnStream(int Mode) : Mode(Mode) {}

// Virtual calls made from here reach this class's own versions, even when a derived stream is
// being built. So the first line goes through this PutLine, and the header is read by the rules of
// this file. A Mode other than smRewrite and smAppend is treated as reading.
TAnStream::TAnStream(std::string_view FileName, int Mode) : Mode(Mode), FileName_(FileName) {
    if (Mode == smRewrite) {
        Out_ = CreateNewPrivateFile(FileName);
        Ok_ = Out_ != InvalidHandle;
        // If the file could not be created, PutLine drops the line and leaves Ok_ false.
        PutLine(kStreamFileHeader);
    } else if (Mode == smAppend) {
        Out_ = OpenFileAppend(FileName);
        Ok_ = Out_ != InvalidHandle;
    } else {
        OpenForReading();
    }
}

void TAnStream::OpenForReading() {
    // The file is mapped for reading and writing so that BlankConsumed can reach it; a file that
    // may only be read is mapped for reading; one that can't be mapped (an empty file) is read.
    if (MapFileReadWrite(FileName_, Map_, false) || MapFileReadOnly(FileName_, Map_)) {
        Begin_ = Map_.View();
        End_ = Begin_ + Map_.Size();
    } else if (FileExistsNotDir(FileName_)) {
        FileHandle h = OpenFileRead(FileName_);
        if (h == InvalidHandle) {
            AtEnd = true;
            Count = 0;
            return;
        }
        char buf[65536];
        int64_t n = 0;
        while (ReadSome(h, buf, sizeof buf, n) && n > 0) Loaded_.append(buf, size_t(n));
        CloseFile(h);
        // The read pointers point into Loaded_, so it must not change from here on. An empty file
        // gives Begin_ equal to End_: the header level stays empty, Count is 0 and AtEnd is set.
        Begin_ = Loaded_.data();
        End_ = Begin_ + Loaded_.size();
    } else {
        AtEnd = true;
        Count = 0;
        return;
    }
    Pos_ = Begin_;
    AtEnd = false;
    // The header level stays at the bottom of the stack. Once an object's level is popped it is
    // current again, and its values can still be read.
    TStreamLevel& header = PushLevel();
    std::string line;
    while (!Eof()) {
        if (!ReadLine(line)) break;
        header.push_back(line);
        // The first marker is consumed with the header, so the first ReadBlock starts directly at
        // the first object's values.
        if (IsObjectLine(line)) break;
    }
    Count = ReadInteger("Count");
    AtEnd = Eof();
}

TAnStream::~TAnStream() { Close(); }

// Can be called again: a closed handle and an unmapped view are skipped, and the remembered result
// is returned. Levels already read stay usable, because their lines are copies and not views of
// the mapping.
bool TAnStream::Close() {
    if (Out_ != InvalidHandle) {
        // The buffered lines must go out before the handle is closed, and a failure here shows in
        // the result through Ok_.
        Flush();
        if (!CloseFile(Out_)) Ok_ = false;
        Out_ = InvalidHandle;
    }
    if (Map_.IsMapped()) {
        UnmapFile(Map_);
        Begin_ = Pos_ = End_ = nullptr;
        AtEnd = true;
    }
    return Ok_;
}

bool TAnStream::Flush() {
    if (OutBuf_.empty()) return Ok_;
    if (Out_ == InvalidHandle || !WriteExact(Out_, OutBuf_.data(), int64_t(OutBuf_.size())))
        Ok_ = false;
    // The buffer is emptied after a failed write too, so the same block is not tried again. Ok_
    // keeps the failure.
    OutBuf_.clear();
    return Ok_;
}

void TAnStream::PutLine(std::string_view Line) {
    if (Out_ == InvalidHandle) {
        Ok_ = false;
        return;
    }
    OutBuf_.append(Line);
    OutBuf_.append("\r\n");
    // The line is added whole before the size is tested, so a block may exceed kOutBlock by part
    // of a line but does not split one here.
    if (OutBuf_.size() >= kOutBlock) Flush();
}

// The line is handed over in one PutLine call, so an override that stores lines receives name and
// value together.
void TAnStream::PutValue(std::string_view Name, std::string_view Value) {
    std::string line;
    line.reserve(Name.size() + 1 + Value.size());
    line.append(Name);
    line.push_back('=');
    line.append(Value);
    PutLine(line);
}

// ---- Lines and levels ---------------------------------------------------------------------------

bool TAnStream::Eof() const { return Pos_ >= End_; }

bool TAnStream::ReadLine(std::string& Line) {
    // Pos_ is null when no data was opened or the mapping has been released.
    if (!Pos_) {
        AtEnd = true;
        return false;
    }
    // This loop also eats the line ending left by the previous call, which stops in front of it.
    // From "Count=2", CR LF, "  >[Object]" the calls give "Count=2" and then "[Object]". Empty
    // lines are therefore not returned.
    while (Pos_ < End_ && (static_cast<unsigned char>(*Pos_) < '!' || *Pos_ == '>')) {
        // Long runs of zero bytes (a sparse or blanked region) are stepped over a word at a time.
        if (*Pos_ == 0) {
            const char* run = Pos_;
            while (End_ - Pos_ >= 8) {
                uint64_t w;
                // memcpy allows the eight bytes to start at any address; reading them through a
                // uint64_t pointer would need alignment.
                std::memcpy(&w, Pos_, 8);
                if (w != 0) break;
                Pos_ += 8;
                // A long run may be a hole of a sparse file: ask where the data goes on
                // instead of touching every page of it.
                if (Pos_ - run >= kHoleProbe && Map_.IsMapped()) {
                    int64_t next = Map_.NextDataOffset(Pos_ - Begin_);
                    if (next > Pos_ - Begin_) Pos_ = Begin_ + next;
                    // Restarting the run means the next query comes after another kHoleProbe zero
                    // bytes, not after each further word.
                    run = Pos_;
                }
            }
            // Back to the outer test, which decides whether the byte found is a blank or starts
            // the line. A zero byte still here lies in a mixed word or in the last seven bytes and
            // is stepped over singly.
            if (Pos_ >= End_ || *Pos_ != 0) continue;
        }
        ++Pos_;
    }
    if (Pos_ >= End_) {
        AtEnd = true;
        return false;
    }
    const char* start = Pos_;
    while (Pos_ < End_ && *Pos_ != '\r' && *Pos_ != '\n') ++Pos_;
    Line.assign(start, size_t(Pos_ - start));
    // Set here only if the last line has no line ending. With a final CR LF the next call finds
    // nothing but blanks and sets it, so loops must test the result of ReadLine as well as Eof.
    if (Pos_ >= End_) AtEnd = true;
    return true;
}

// Each level is allocated separately, so the returned reference stays valid when nested blocks
// make Levels_ grow. The change count tells HasName that its names belong to another level.
TStreamLevel& TAnStream::PushLevel() {
    Levels_.push_back(std::make_unique<TStreamLevel>());
    Current_ = Levels_.back().get();
    ++LevelChanges_;
    return *Current_;
}

// Cursor_ is not restored, so a parent may start its next search at an index left by a child. The
// second pass in FindValue still reaches the earlier lines.
void TAnStream::PopLevel() {
    if (Levels_.empty()) return;
    Levels_.pop_back();
    Current_ = Levels_.empty() ? nullptr : Levels_.back().get();
    ++LevelChanges_;
}

// Needs a current level, which FindValue checks first. Names_ holds views into the lines, so it is
// rebuilt when the level or its line count changes; adding a line may move the strings. A line
// edited in place is not noticed.
bool TAnStream::HasName(std::string_view Name) {
    const TStreamLevel& lines = *Current_;
    if (NamesOfChange_ != LevelChanges_ || NamesOfSize_ != lines.size()) {
        Names_.clear();
        Names_.reserve(lines.size());
        for (const std::string& s : lines) {
            // The name ends at the first "=", so "a=b=c" is entered as "a".
            const std::size_t Eq = s.find('=');
            if (Eq != std::string::npos) Names_.insert(std::string_view(s).substr(0, Eq));
        }
        NamesOfChange_ = LevelChanges_;
        NamesOfSize_ = lines.size();
    }
    return Names_.count(Name) != 0;
}

// Works because a block's reader has already consumed the next marker. With blocks A and B, after
// reading A the position is behind B's marker; A's lines and that marker become spaces, and the
// first marker now introduces B. The header, with its Count, is not changed.
bool TAnStream::BlankConsumed() {
    if (!Map_.IsMapped() || !Map_.Writable() || !Pos_) return false;
    char* begin = Map_.View();
    char* pos = begin + (Pos_ - Begin_);
    // The first "[Object]" before the read position; zero bytes do not stop the search.
    char* found = nullptr;
    for (char* p = begin; p + kObjectLine.size() <= pos; ++p) {
        p = static_cast<char*>(std::memchr(p, '[', size_t(pos - p)));
        if (!p || p + kObjectLine.size() > pos) break;
        if (std::memcmp(p, kObjectLine.data(), kObjectLine.size()) == 0) {
            found = p;
            break;
        }
    }
    if (!found) return false;
    // The line break after the kept marker must survive, or the marker and the text after the
    // spaces would become one line.
    char* from = found + kObjectLine.size();
    while (from < pos && (*from == '\r' || *from == '\n')) ++from;
    if (from >= pos) return false;
    // Spaces keep the file length and all offsets, and ReadLine skips them as indentation.
    std::memset(from, ' ', size_t(pos - from));
    return true;
}

// ---- Objects
// --------------------------------------------------------------------------------------

void TAnStream::ReadBlock() {
    PushLevel();
    // The old index refers to another level's lines.
    Cursor_ = 0;
    std::string line;
    while (!Eof()) {
        if (!ReadLine(line)) break;
        // The marker is stored as the level's last line, so a block that is not the final one ends
        // with it.
        Current_->push_back(line);
        if (IsObjectLine(line)) break;
    }
    AtEnd = Eof();
}

// With a null Obj the block is still consumed. The level is popped after LoadFrom returns, since
// LoadFrom reads from it and may read child blocks in between.
void TAnStream::ReadObject(std::unique_ptr<TClass>& Obj) {
    ReadBlock();
    if (Obj) Obj->LoadFrom(*this);
    PopLevel();
}

void TAnStream::ReadObjectInto(TClass& Obj) {
    ReadBlock();
    Obj.LoadFrom(*this);
    PopLevel();
}

// Starts with no object, so the result is whatever an override of ReadObject creates.
std::unique_ptr<TClass> TAnStream::ReadNextObject() {
    std::unique_ptr<TClass> obj;
    ReadObject(obj);
    return obj;
}

void TAnStream::WriteObject(TClass& Obj) {
    PutLine(kObjectLine);
    if (!ExtraLine.empty()) {
        PutLine(ExtraLine);
        // Cleared before SaveTo, or the first child written there would repeat the line.
        ExtraLine.clear();
    }
    WriteInteger("Type", kAnStreamTypeCode);
    Obj.SaveTo(*this);
}

// ---- Reading values
// -------------------------------------------------------------------------------

bool TAnStream::FindValue(std::string_view Name, std::string& Value) {
    Value.clear();
    if (!Current_) return false;
    // A line matches when it begins with Name and "="; a name holding "=" itself can still
    // match a longer line's beginning, so only names without one are looked up first.
    if (Name.find('=') == std::string_view::npos && !HasName(Name)) return false;
    const TStreamLevel& lines = *Current_;
    // The length of the name plus "=", which is where the value starts: for "IID=7" it is 4.
    // "IID=" is a match with an empty value.
    const size_t l = Name.size() + 1;
    auto matches = [&](const std::string& s) {
        return s.size() >= l && s[Name.size()] == '=' && s.compare(0, Name.size(), Name) == 0;
    };
    const int n = int(lines.size());
    // Values read in the order they were written are found at or just after the cursor. At 0 this
    // pass is skipped, as the full pass below would do the same work.
    if (Cursor_ > 0 && Cursor_ < n) {
        for (int i = Cursor_; i < n; ++i) {
            if (matches(lines[size_t(i)])) {
                Value.assign(lines[size_t(i)], l);
                Cursor_ = i;
                return true;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        if (matches(lines[size_t(i)])) {
            Value.assign(lines[size_t(i)], l);
            Cursor_ = i;
            return true;
        }
    }
    return false;
}

// Scans the lines directly, because a const method cannot refresh the name set.
bool TAnStream::ValueExists(std::string_view Name) const {
    if (!Current_) return false;
    for (const std::string& s : *Current_)
        if (s.size() > Name.size() && s[Name.size()] == '=' && s.compare(0, Name.size(), Name) == 0)
            return true;
    return false;
}

int32_t TAnStream::ReadIntegerDef(std::string_view Name, int32_t Default) {
    std::string v;
    FindValue(Name, v);
    int32_t r;
    // A missing name leaves v empty, which ParseInt refuses, so the result of FindValue is not
    // needed. 3000000000 does not fit 32 bits and gives Default.
    return ParseInt(Trim(v), r) ? r : Default;
}

int64_t TAnStream::ReadInt64Def(std::string_view Name, int32_t Default) {
    std::string v;
    FindValue(Name, v);
    int64_t r;
    return ParseInt(Trim(v), r) ? r : int64_t(Default);
}

void TAnStream::ReadString(std::string_view Name, std::string& Value) { FindValue(Name, Value); }

// The text comes back as stored: line breaks encoded by WriteString are not decoded here.
std::string TAnStream::ReadString(std::string_view Name) {
    std::string v;
    FindValue(Name, v);
    return v;
}

void TAnStream::ReadText(std::string_view Name, std::string& Value) { ReadString(Name, Value); }

bool TAnStream::ReadBool(std::string_view Name) {
    std::string v;
    FindValue(Name, v);
    // The comparison is exact, so "true" and "1" read as false.
    return Trim(v) == "True";
}

int32_t TAnStream::ReadInteger(std::string_view Name) { return ReadIntegerDef(Name, 0); }

int64_t TAnStream::ReadComp(std::string_view Name) {
    std::string v;
    FindValue(Name, v);
    std::string_view t = Trim(v);
    if (t.empty()) return 0;
    if (t.front() == '+') t.remove_prefix(1);
    double d = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // from_chars accepts "inf" and "nan", hence the isfinite test.
    if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(d)) return 0;
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    d = std::nearbyint(d);
    // 2^63 itself is out of range; every double below it converts exactly.
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return 0;
    return int64_t(d);
}

TDateTime TAnStream::ReadDate(std::string_view Name) {
    std::string v;
    FindValue(Name, v);
    TDateTime d = 0;
    if (!TryParseStoredDate(Trim(v), d)) return 0;
    return d;
}

// ---- Writing values
// -------------------------------------------------------------------------------

void TAnStream::WriteInteger(std::string_view Name, int32_t Value) {
    PutValue(Name, std::to_string(Value));
}

void TAnStream::WriteInt64(std::string_view Name, int64_t Value) {
    PutValue(Name, std::to_string(Value));
}

// A left-out zero reads back as 0 through ReadInteger, but ReadIntegerDef gives its own default
// instead.
void TAnStream::WriteIntegerNZ(std::string_view Name, int32_t Value) {
    if (Value != 0) WriteInteger(Name, Value);
}

void TAnStream::WriteInt64NZ(std::string_view Name, int64_t Value) {
    if (Value != 0) WriteInt64(Name, Value);
}

void TAnStream::WriteString(std::string_view Name, std::string_view Value) {
    // Without the encoding, the part after a line break would be read back as a line of its own.
    if (ContainsLineBreak(Value))
        PutValue(Name, EncodeLineBreaks(Value));
    else
        PutValue(Name, Value);
}

void TAnStream::WriteStringNE(std::string_view Name, std::string_view Value) {
    if (!Value.empty()) WriteString(Name, Value);
}

void TAnStream::WriteText(std::string_view Name, std::string_view Value) {
    WriteString(Name, Value);
}

void TAnStream::WriteBool(std::string_view Name, bool Value) {
    PutValue(Name, Value ? "True" : "False");
}

void TAnStream::WriteBoolTrue(std::string_view Name, bool Value) {
    if (Value) WriteBool(Name, true);
}

void TAnStream::WriteNumber(std::string_view Name, int32_t Value) { WriteInteger(Name, Value); }

void TAnStream::WriteComp(std::string_view Name, int64_t Value) {
    PutValue(Name, std::to_string(Value));
}

void TAnStream::WriteDate(std::string_view Name, TDateTime Value) {
    PutValue(Name, FormatStoredDate(Value));
}

// Must be called before the first WriteObject, because readers look for Count in the lines ahead
// of the first marker.
void TAnStream::WriteCount(int32_t N) {
    if (Mode != smRewrite) return;
    Count = N;
    PutValue("Count", std::to_string(N));
}

}  // namespace tw
