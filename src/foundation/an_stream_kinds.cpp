/*
 * Adds streams that create objects from the "Type" code of each block, using a mapping that the
 * program can replace. TNewAStream works on a file, while TClpStream and TStringsStream work on a
 * list of lines, either their own copy of the clipboard text or a list lent by the caller. Each
 * stream copies the mapping when it is built, so a later SetStreamObjectTypes affects new streams
 * only. Reading gathers a block, picks the class by its code, lets the object load and then drops
 * the level.
 */
#include "foundation/an_stream_kinds.h"

#include <mutex>

#include "foundation/string_list.h"
#include "foundation/textconv.h"

namespace tw {

namespace {

constexpr std::string_view kObjectLine = "[Object]";

// Guards gTypes. Streams use their own copy, so the lock is not held while objects are created.
std::mutex gTypesMutex;
TStreamObjectTypes gTypes = DefaultStreamObjectTypes();

bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

std::string_view Trim(std::string_view S) {
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
    return S;
}

// May return null for a code the mapping does not know, so callers test the result before loading.
std::unique_ptr<TClass> Make(const TStreamObjectTypes& Types, int Code) {
    if (Types.Create) return Types.Create(Code);
    return DefaultStreamObjectTypes().Create(Code);
}

int CodeOf(const TStreamObjectTypes& Types, const TClass& Obj) {
    if (Types.CodeOf) return Types.CodeOf(Obj);
    return sotOther;
}

}  // namespace

// ---- Class mapping ------------------------------------------------------------------------------

TStreamObjectTypes DefaultStreamObjectTypes() {
    TStreamObjectTypes t;
    t.Create = [](int Code) -> std::unique_ptr<TClass> {
        // Codes other than sotBare give no object.
        if (Code == sotBare) return std::make_unique<TClass>();
        return nullptr;
    };
    t.CodeOf = [](const TClass&) { return int(sotOther); };
    return t;
}

void SetStreamObjectTypes(TStreamObjectTypes Types) {
    TStreamObjectTypes d = DefaultStreamObjectTypes();
    // Gaps are filled before the mapping is stored, so gTypes has both functions at all times.
    if (!Types.Create) Types.Create = d.Create;
    if (!Types.CodeOf) Types.CodeOf = d.CodeOf;
    std::lock_guard<std::mutex> lock(gTypesMutex);
    gTypes = std::move(Types);
}

TStreamObjectTypes StreamObjectTypes() {
    std::lock_guard<std::mutex> lock(gTypesMutex);
    // The copy is made while the lock is still held.
    return gTypes;
}

// ---- TNewAStream
// ----------------------------------------------------------------------------------

TNewAStream::TNewAStream(std::string_view FileName, int Mode)
    : TAnStream(FileName, Mode), Types(StreamObjectTypes()) {}

TNewAStream::TNewAStream(int Mode) : TAnStream(Mode), Types(StreamObjectTypes()) {}

// Stricter than the base: only a line that equals "[Object]" ends the block, so "[object]" or a
// marker with a trailing blank stays a data line. The header was already read by the base
// constructor with its looser test.
void TNewAStream::ReadBlock() {
    TStreamLevel& level = PushLevel();
    Cursor_ = 0;
    std::string line;
    while (!Eof()) {
        if (!ReadLine(line)) break;
        level.push_back(line);
        if (line == kObjectLine) break;
    }
    AtEnd = Eof();
}

void TNewAStream::ReadProjectObject(std::unique_ptr<TClass>& Obj) {
    ReadBlock();
    // Whatever Obj held is replaced. A block without a valid "Type" counts as sotProject. The code
    // must be read before PopLevel drops the lines.
    Obj = Make(Types, ReadIntegerDef("Type", sotProject));
    if (Obj) Obj->LoadFrom(*this);
    PopLevel();
}

void TNewAStream::WriteProjectObject(TClass& Obj) {
    PutLine(kObjectLine);
    if (!ExtraLine.empty()) {
        PutLine(ExtraLine);
        ExtraLine.clear();
    }
    // This code is what ReadProjectObject later hands to Create, so CodeOf and Create have to
    // agree.
    WriteInteger("Type", CodeOf(Types, Obj));
    Obj.SaveTo(*this);
}

// ---- TClpStream
// -----------------------------------------------------------------------------------

TClpStream::TClpStream(int Mode, TClipboard* Clipboard)
    : TAnStream(Mode),
      Types(StreamObjectTypes()),
      OwnLines_(std::make_unique<TStringList>()),
      Lines_(OwnLines_.get()),
      Clipboard_(Clipboard ? Clipboard : GetClipboard()) {
    if (Mode == smRead) {
        std::string text;
        // A failed read counts as empty text, whatever GetText left behind.
        if (!Clipboard_ || !Clipboard_->GetText(text)) text.clear();
        Lines_->SetText(Trim(text));
        ReadHeader(false);
    } else {
        // Lines are only gathered for now; the destructor hands them over, so the clipboard object
        // must outlive the stream.
        ToClipboard_ = true;
    }
}

// The list is borrowed and must outlive the stream. No header is read here; TStringsStream does
// that itself.
TClpStream::TClpStream(TStringList& List, int Mode)
    : TAnStream(Mode), Types(StreamObjectTypes()), Lines_(&List) {}

TClpStream::~TClpStream() {
    // The whole text is set in one call, after all objects are written.
    if (ToClipboard_ && Clipboard_) Clipboard_->SetText(Lines_->Text());
}

void TClpStream::ReadHeader(bool ExactObjectLine) {
    TStreamLevel& header = PushLevel();
    while (LineIndex < Lines_->Count()) {
        std::string_view line = Lines_->Get(LineIndex++);
        if (ExactObjectLine) {
            // The exact form keeps indentation, so an indented marker does not end the header; the
            // other form strips it first.
            header.emplace_back(line);
            if (line == kObjectLine) break;
        } else {
            header.emplace_back(StripLineIndent(line));
            if (IsObjectLine(header.back())) break;
        }
    }
    Count = ReadInteger("Count");
    AtEnd = LineIndex >= Lines_->Count();
}

// Counts lines, not bytes, so unlike in a file, empty lines at the end still count as data.
bool TClpStream::Eof() const { return LineIndex >= Lines_->Count(); }

void TClpStream::ReadBlock() {
    TStreamLevel& level = PushLevel();
    Cursor_ = 0;
    while (LineIndex < Lines_->Count()) {
        // Blocks use the loose marker test even when the header was read with the exact one. Empty
        // lines are kept in the level.
        level.emplace_back(StripLineIndent(Lines_->Get(LineIndex++)));
        if (IsObjectLine(level.back())) break;
    }
    AtEnd = LineIndex >= Lines_->Count();
}

void TClpStream::ReadObject(std::unique_ptr<TClass>& Obj) {
    ReadBlock();
    // Unlike the base version, this replaces the caller's object and does not load into it.
    Obj = Make(Types, ReadIntegerDef("Type", sotProject));
    if (Obj) Obj->LoadFrom(*this);
    PopLevel();
}

void TClpStream::WriteObject(TClass& Obj) {
    PutLine(kObjectLine);
    if (!ExtraLine.empty()) {
        PutLine(ExtraLine);
        ExtraLine.clear();
    }
    WriteInteger("Type", CodeOf(Types, Obj));
    Obj.SaveTo(*this);
}

// Lines are stored without CR LF, one list entry each.
void TClpStream::PutLine(std::string_view Line) { Lines_->Add(std::string(Line)); }

// ---- TStringsStream
// -------------------------------------------------------------------------------

TStringsStream::TStringsStream(TStringList& List, int Mode) : TClpStream(List, Mode) {
    // The header is read here because the base constructor has to attach the list first.
    if (Mode == smRead) ReadHeader(true);
}

}  // namespace tw
