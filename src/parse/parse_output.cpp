// The buffered output writer of the parse step and its file wrappers.
#include "parse/parse_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "parse/parse_files.h"

namespace tw {

// The cursors and the tag walk's state are reset together, because pointers left from an earlier
// text would point into the wrong buffer. CurKind is read from row 0, so the table has to be
// copied first.
void ParseState::SetText(char* Low, char* Cased, std::size_t Len) {
    LowText = Low;
    CasedText = Cased;
    TextEnd = Low + Len;
    TextPos = Low;
    TagTable = TemplateTagTable();
    CurTag = 0;
    CurKind = TagTable[0].Kind;
    PendingTag = -1;
    PendingTagPos = nullptr;
    UsingAttr3 = false;
    HasPendingInsertion = false;
    PendingInsertionPos = nullptr;
    PendingInsertion.clear();
}

// The block is left uninitialised; only the bytes before OutPos count as content.
void AllocOutputBuffer(ParseState& State) {
    State.OutBuf = std::make_unique_for_overwrite<char[]>(kOutBufSize);
    State.OutPos = State.OutBuf.get();
    State.OutCount = 0;
}

namespace {

void WriteOut(ParseState& State, const char* Buf, std::int64_t Len) {
    if (Len <= 0) return;
    // An output put off is made by its first write to the file.
    if (State.TargetDeferred) MakeDeferredParseTarget(State);
    if (!WriteExact(State.OutFile, Buf, Len)) {
        // Only the first failure's errno is kept; OutFailed stays set, since the writers return
        // nothing to their callers.
        if (!State.OutFailed) State.OutError = errno;
        State.OutFailed = true;
        return;
    }
    State.OutAt += Len;
    // After RewindOutput, OutAt can lie below OutEnd, so the larger value is kept.
    State.OutEnd = std::max(State.OutEnd, State.OutAt);
}

}  // namespace

// With 30,000 bytes buffered, a write of 40,000 first adds 2,768 to fill the block and writes it
// out, then sends 32,768 directly and leaves 4,464 in the buffer.
void OutWrite(ParseState& State, const char* Buf, std::int64_t Len) {
    if (Len <= 0 || Buf == nullptr || !State.Writable) return;
    State.OutCount += Len;
    char* const Start = State.OutBuf.get();
    if (Start == nullptr) {
        WriteOut(State, Buf, Len);
        return;
    }
    const std::int64_t Free = kOutBufSize - (State.OutPos - Start);
    const std::int64_t First = Len < Free ? Len : Free;
    std::memcpy(State.OutPos, Buf, static_cast<std::size_t>(First));
    State.OutPos += First;
    // A block filled exactly is written at once, so the next call finds at least one byte free.
    if (State.OutPos - Start < kOutBufSize) return;  // everything fitted
    WriteOut(State, Start, kOutBufSize);
    State.OutPos = Start;
    Buf += First;
    std::int64_t Rest = Len - First;
    const std::int64_t Whole = Rest - Rest % kOutBufSize;
    if (Whole > 0) {
        WriteOut(State, Buf, Whole);  // straight from the caller's memory
        Buf += Whole;
        Rest -= Whole;
    }
    if (Rest > 0) {
        std::memcpy(Start, Buf, static_cast<std::size_t>(Rest));
        State.OutPos = Start + Rest;
    }
}

// OutCount and OutEnd keep their values. Without an open file, as when the target is still put
// off, dropping the buffered bytes is enough.
void RewindOutput(ParseState& State) {
    State.OutPos = State.OutBuf.get();
    if (State.OutFile == InvalidHandle) return;
    if (!Seek64(State.OutFile, 0)) {
        // The next bytes would land after the old ones: the output is not what it should be.
        if (!State.OutFailed) State.OutError = errno != 0 ? errno : EIO;
        State.OutFailed = true;
        return;
    }
    State.OutAt = 0;
}

void OutFlush(ParseState& State) {
    char* const Start = State.OutBuf.get();
    if (Start == nullptr || State.OutPos == Start) return;
    if (State.Writable) WriteOut(State, Start, State.OutPos - Start);
    // The buffer is emptied even when Writable is false or the write failed, so those bytes are
    // not tried again.
    State.OutPos = Start;
}

FileHandle CreateOutputFile(const ParseState& State, std::string_view Name) {
    return State.Utf8Names ? CreateNewFileUtf8(Name) : CreateNewFile(Name);
}

FileHandle OpenSourceFile(const ParseState& State, std::string_view Name) {
    return State.Utf8Names ? OpenFileReadUtf8(Name) : OpenFileRead(Name);
}

bool LocalDirExists(const ParseState& State, std::string_view Name) {
    return State.Utf8Names ? DirectoryExistsUtf8(Name) : DirectoryExistsW(Name);
}

}  // namespace tw
