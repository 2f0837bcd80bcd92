// The engine's object streams: the object text stream made self-describing. Every block carries
// a class code in its "Type=" line; reading a block creates an object of the matching class and
// lets it load itself.
//
//   TNewAStream / TNewStream  over a disk file (project tree file, project lists, templates,
//                             queue files)
//   TClpStream                over the clipboard text (copy and paste of projects and folders)
//   TStringsStream            over a caller's string list (project text copies, templates,
//                             the exporter)
//
// Which class belongs to which code is the project model's knowledge: it registers a
// TStreamObjectTypes once at start-up (SetStreamObjectTypes), and every stream made afterwards
// uses it. Until then only code 65535 makes an object (a bare TClass), and every object is
// written with code 32767.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/an_stream.h"
#include "foundation/clipboard.h"

namespace tw {

class TStringList;

// The class codes written in "Type=" lines.
enum TStreamObjectType : int {
    sotProject = 0,         // TDClass; also what a block without a "Type=" line is
    sotFolder = 1,          // TDContainer
    sotGetRec = 2,          // TGetRec (download record)
    sotQueueDesc = 3,       // TQueueDesc
    sotUILayout = 4,        // TUILayout
    sotLockedDownload = 5,  // TLockedDownload
    sotOther = 32767,       // any other class; read back as a project
    sotBare = 65535,        // never written; read back as a bare TClass
};

// The mapping between classes and codes.
struct TStreamObjectTypes {
    // A new object for a class code; null for a code that makes no object.
    std::function<std::unique_ptr<TClass>(int Code)> Create;
    // The code an object is written with (the classes tested in the order of the codes, so a
    // class derived from a project class is written as a project).
    std::function<int(const TClass& Obj)> CodeOf;
};

// The defaults: Create makes a bare TClass for 65535 and nothing else; CodeOf answers 32767.
TStreamObjectTypes DefaultStreamObjectTypes();
// Registers the process-wide mapping (any part left empty falls back to the default).
void SetStreamObjectTypes(TStreamObjectTypes Types);
// The process-wide mapping.
TStreamObjectTypes StreamObjectTypes();

// The object stream over a disk file.
class TNewAStream : public TAnStream {
public:
    TNewAStream(std::string_view FileName, int Mode);

    // Reads the next block (up to and including a line equal to "[Object]"), creates the object
    // of its class code (no "Type=" line: 0) and lets it load; Obj is null for a code that makes
    // no object (the block is consumed all the same).
    void ReadProjectObject(std::unique_ptr<TClass>& Obj);
    // Writes "[Object]", the ExtraLine once, "Type=" and the object's code, then its values.
    void WriteProjectObject(TClass& Obj);

    void ReadObject(std::unique_ptr<TClass>& Obj) override { ReadProjectObject(Obj); }
    void WriteObject(TClass& Obj) override { WriteProjectObject(Obj); }

    // The class mapping this stream uses (the process-wide one when it was made).
    TStreamObjectTypes Types;

protected:
    // For streams that keep their lines elsewhere (in memory): no file is opened.
    explicit TNewAStream(int Mode);
    // Blocks end at a line equal to "[Object]".
    void ReadBlock() override;
};

// The project tree file's stream.
class TNewStream : public TNewAStream {
public:
    using TNewAStream::TNewAStream;
};

// The object stream over clipboard text. Mode smRead takes the clipboard's text when it is
// made (a clipboard that can't be read gives an empty stream: no header, Count 0, AtEnd set);
// modes 1 and 2 collect the written lines and put them on the clipboard as plain text, each
// line ended by CR LF, when the stream goes away.
class TClpStream : public TAnStream {
public:
    // Clipboard null means the process-wide clipboard (GetClipboard()).
    explicit TClpStream(int Mode, TClipboard* Clipboard = nullptr);
    ~TClpStream() override;

    // Reads the next block from Lines (indentation stripped, up to and including a line that
    // begins with "[object]" in any letter case), creates the object of its code and lets it
    // load; Obj is null for a code that makes no object.
    void ReadObject(std::unique_ptr<TClass>& Obj) override;
    // Appends "[Object]", the ExtraLine once, "Type=" and the object's code, then its values.
    void WriteObject(TClass& Obj) override;
    bool Eof() const override;

    // The text's lines.
    TStringList& Lines() { return *Lines_; }
    // Index of the next line to read.
    int LineIndex = 0;
    // The class mapping this stream uses (the process-wide one when it was made).
    TStreamObjectTypes Types;

protected:
    // For TStringsStream: the caller's list, never freed and never put on the clipboard.
    TClpStream(TStringList& List, int Mode);
    void PutLine(std::string_view Line) override;
    void ReadBlock() override;
    // Moves the header lines into the header level and reads Count. ExactObjectLine: the header
    // ends only at a line equal to "[Object]" and lines keep their indentation.
    void ReadHeader(bool ExactObjectLine);

private:
    std::unique_ptr<TStringList> OwnLines_;
    TStringList* Lines_ = nullptr;
    TClipboard* Clipboard_ = nullptr;
    bool ToClipboard_ = false;
};

// The object stream over a caller's string list: mode smRead reads the list (its header ends at
// a line equal to "[Object]"), mode smRewrite appends to it. The list stays the caller's.
class TStringsStream : public TClpStream {
public:
    TStringsStream(TStringList& List, int Mode);
};

}  // namespace tw
