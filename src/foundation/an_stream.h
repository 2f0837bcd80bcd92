// The object text stream: the one line-oriented format in which the program keeps objects in
// text (the project tree file, queue files and their spill files, clipboard copies, backups).
//
// A stream file is single-byte text, every line written ending with CR LF:
//
//   Stream 1.2 File          first line, written when a file is rewritten; never checked
//   Count=2                  header lines: any name=value lines before the first object
//   [Object]                 one block per object ...
//   Note=first               ... the one-shot ExtraLine, when it was set
//   Type=32767               ... the class code
//   IID=7                    ... the object's own name=value lines, then its children's blocks
//
// Reading accepts lines ended by CR, LF or CR LF and ignores indentation (leading blanks and
// ">"). Nesting has no closing marker: each block runs up to and including the next line that
// begins with "[object]" in any letter case, and a parent reads as many child blocks as the
// count it wrote among its own values. A name=value line matches a name when it begins with the
// name exactly (letter case counts) followed by "=".
//
// Sturdiness: a value holding CR or LF is written with its line breaks in the stored single-line
// form (EncodeLineBreaks: LF as byte 1, CR as byte 2), so no value can start a line, a key or an
// "[Object]" of its own. Dates use one fixed form whatever the locale (yyyy-mm-dd). Reading never
// throws: a value that does not convert gives that value's missing result and nothing else is
// lost. Write failures are remembered: Ok() answers false after any failed write, and Close()
// answers whether everything reached the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/file_map.h"

namespace tw {

class TAnStream;

// A persistable object: takes its values from, and writes them to, an object text stream.
class TClass {
public:
    TClass() = default;
    virtual ~TClass() = default;
    // Takes the object's values from the current level of Stream. Does nothing here.
    virtual void LoadFrom(TAnStream& Stream);
    // Writes the object's values (and its children's blocks) to Stream. Does nothing here.
    virtual void SaveTo(TAnStream& Stream);
};

// One level of the stream while reading: the lines of one object block (or of the header).
using TStreamLevel = std::vector<std::string>;

// Stream modes.
inline constexpr int smRead = 0;
inline constexpr int smRewrite = 1;
inline constexpr int smAppend = 2;

// The class code that TAnStream itself writes.
inline constexpr int kAnStreamTypeCode = 32767;

// The first line of a rewritten stream file.
inline constexpr std::string_view kStreamFileHeader = "Stream 1.2 File";

// Removes leading blanks (spaces and tabs) and ">" characters from a line.
std::string_view StripLineIndent(std::string_view Line);
// True when Line begins with "[object]" in any letter case.
bool IsObjectLine(std::string_view Line);

class TAnStream {
public:
    // Opens FileName. Mode smRead maps the whole existing file for reading (a missing file is
    // not created; it reads as empty: Count 0, AtEnd set) and reads the header level (lines up
    // to the first "[object]" line) and Count from its "Count" value. Mode smRewrite creates or
    // truncates the file (readable by the user only) and writes "Stream 1.2 File". Mode
    // smAppend opens an existing file for appending and writes nothing. When the file can't be
    // created or opened, the stream still exists and every write fails (see Ok).
    TAnStream(std::string_view FileName, int Mode);
    // Closes the file (write modes: flushes first; a failure is only remembered).
    virtual ~TAnStream();
    TAnStream(const TAnStream&) = delete;
    TAnStream& operator=(const TAnStream&) = delete;

    // ---- Objects -----------------------------------------------------------------------------

    // Reads the next block into a new level and lets Obj (when set) load from it; descendants
    // create Obj from the block's class code instead. The level is gone afterwards.
    virtual void ReadObject(std::unique_ptr<TClass>& Obj);
    // Loads an object that the caller owns from the next block (cut as this stream cuts
    // blocks); no object is created.
    void ReadObjectInto(TClass& Obj);
    // Reads the next block and answers the object made from it (none from TAnStream itself).
    std::unique_ptr<TClass> ReadNextObject();
    // Writes "[Object]", the ExtraLine once (then clears it), "Type=" and the class code, then
    // lets Obj write itself.
    virtual void WriteObject(TClass& Obj);

    // ---- Reading values of the current level ------------------------------------------------
    // The value of a name is the rest of its line after the name and "=". Trimmed means blanks
    // and control characters removed at both ends.

    // The trimmed value as a 32-bit integer; Default when missing, empty or not an integer.
    int32_t ReadIntegerDef(std::string_view Name, int32_t Default);
    // The same for a 64-bit integer.
    int64_t ReadInt64Def(std::string_view Name, int32_t Default);
    // Value becomes the raw rest of the line (not trimmed); empty when the name is missing.
    void ReadString(std::string_view Name, std::string& Value);
    std::string ReadString(std::string_view Name);
    // Same as ReadString.
    void ReadText(std::string_view Name, std::string& Value);
    // True only when the trimmed value is "True" exactly.
    bool ReadBool(std::string_view Name);
    // The trimmed value as a 32-bit integer; 0 when missing, empty or not an integer.
    int32_t ReadInteger(std::string_view Name);
    // The trimmed value read as a decimal number ("." as the decimal mark, an exponent allowed)
    // rounded to the nearest integer, ties to even; 0 when missing, empty, not a number or out
    // of the 64-bit range.
    int64_t ReadComp(std::string_view Name);
    // The trimmed value read as a stored date (yyyy-mm-dd, a time may follow); 0 when missing,
    // empty or not such a date.
    TDateTime ReadDate(std::string_view Name);
    // True when a line for Name is in the current level (the cursor is neither used nor moved).
    bool ValueExists(std::string_view Name) const;
    // The value lookup behind every read: from the cursor to the last line, then from the first
    // line; the first match wins and becomes the cursor. Value is empty and false is answered
    // when there is no match.
    bool FindValue(std::string_view Name, std::string& Value);

    // ---- Writing values ------------------------------------------------------------------------

    // Name, "=" and the signed decimal value.
    virtual void WriteInteger(std::string_view Name, int32_t Value);
    virtual void WriteInt64(std::string_view Name, int64_t Value);
    // Only when Value is not 0.
    void WriteIntegerNZ(std::string_view Name, int32_t Value);
    void WriteInt64NZ(std::string_view Name, int64_t Value);
    // Name, "=" and Value; line breaks in Value are stored in their single-line form.
    virtual void WriteString(std::string_view Name, std::string_view Value);
    // Only when Value is not empty.
    void WriteStringNE(std::string_view Name, std::string_view Value);
    // Always, as WriteString.
    void WriteText(std::string_view Name, std::string_view Value);
    // Name followed by "=True" or "=False".
    virtual void WriteBool(std::string_view Name, bool Value);
    // Only when Value is true.
    void WriteBoolTrue(std::string_view Name, bool Value);
    // The same text as WriteInteger.
    void WriteNumber(std::string_view Name, int32_t Value);
    // Name, "=" and the value as a whole decimal number.
    void WriteComp(std::string_view Name, int64_t Value);
    // Name, "=" and the date part of Value as yyyy-mm-dd.
    void WriteDate(std::string_view Name, TDateTime Value);
    // In the rewrite mode only: sets Count to N and writes "Count=" and N.
    void WriteCount(int32_t N);

    // ---- Lines and levels ----------------------------------------------------------------------

    // The next line of the file (indentation skipped); false, with Line unchanged, when only
    // blank bytes were left (AtEnd is then set).
    bool ReadLine(std::string& Line);
    // True when the read position has reached the end of the data.
    virtual bool Eof() const;
    // Appends an empty level, makes it current and answers it.
    TStreamLevel& PushLevel();
    // Drops the innermost level; the one before it becomes current (none when the stack is
    // empty).
    void PopLevel();
    // The current level; null when there is none.
    TStreamLevel* CurrentLevel() const { return Current_; }
    // Number of levels on the stack (the header level counts): how deep reading has nested.
    int LevelCount() const { return int(Levels_.size()); }

    // Mapped read mode on a writable file only: overwrites with spaces every byte from the end
    // of the first "[Object]" line up to the read position, so that a later reader of the file
    // starts at the first object not yet read. Answers whether anything was overwritten.
    bool BlankConsumed();

    // ---- State
    // -----------------------------------------------------------------------------------

    // False once a write failed or the file could not be opened for writing.
    bool Ok() const { return Ok_; }
    // Write modes: writes what is buffered and closes the file; answers Ok(). Later writes fail.
    // Read mode: releases the file. Called by the destructor.
    bool Close();
    const std::string& FileName() const { return FileName_; }

    // The header's "Count" value after opening for reading, or the number given to WriteCount.
    int32_t Count = 0;
    // smRead, smRewrite or smAppend.
    int Mode = smRead;
    // Set once the reader has reached the end of the data; readers loop while it is false.
    bool AtEnd = false;
    // A line that the next WriteObject writes right after its "[Object]" line, then clears.
    std::string ExtraLine;

protected:
    // For streams that keep their lines elsewhere (in memory): no file is opened.
    explicit TAnStream(int Mode);
    // Pushes a level, resets the cursor and reads the next block into the level (up to and
    // including a line that begins with "[object]" in any letter case); sets AtEnd. The caller
    // pops the level.
    virtual void ReadBlock();
    // Writes one line; the base appends it with CR LF to the file. In-memory streams override
    // it, and every write operation ends here.
    virtual void PutLine(std::string_view Line);
    // "Name=Value" through PutLine.
    void PutValue(std::string_view Name, std::string_view Value);
    // Index of the line where the last value was found; reset by ReadObject.
    int Cursor_ = 0;

private:
    bool Flush();
    void OpenForReading();

    std::string FileName_;
    std::vector<std::unique_ptr<TStreamLevel>> Levels_;
    TStreamLevel* Current_ = nullptr;
    bool Ok_ = true;
    // The names the current level holds, so that a name it lacks (most of a stored object's
    // names, as empty values are not written) is answered without a scan of its lines. Made on
    // the first look-up in a level; a pushed or popped level or a line added makes it again.
    bool HasName(std::string_view Name);
    std::unordered_set<std::string_view> Names_;
    std::uint64_t LevelChanges_ = 0;
    std::uint64_t NamesOfChange_ = ~std::uint64_t(0);
    std::size_t NamesOfSize_ = 0;

    // Writing.
    FileHandle Out_ = InvalidHandle;
    std::string OutBuf_;

    // Reading: the mapped view, or the file's bytes when it could not be mapped.
    TMappedFile Map_;
    std::string Loaded_;
    const char* Begin_ = nullptr;
    const char* Pos_ = nullptr;
    const char* End_ = nullptr;
};

}  // namespace tw
