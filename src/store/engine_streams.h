// The engine's classes in the object streams: which class each "Type=" code makes and which
// code each object is written with, and small helpers over the streams.
//
//   code  class            read back as
//   0     TDClass          a new TDClass (also a block without a "Type=" line)
//   1     TDContainer      a new TDContainer
//   2     TGetRec          a new TGetRec (registered by the download queue)
//   3     TQueueDesc       a new TQueueDesc (registered by the download queue)
//   4     TUILayout        a new TUILayout
//   5     TLockedDownload  a new TLockedDownload
//   32767 any other class  a new TDClass
//   65535 (never written)  a bare TClass, which reads nothing
// Any other code gives no object (its block is consumed and reading goes on). Writers test the
// classes in the order of the table, so a class derived from TDClass is written with code 0.
//
// The stream classes themselves (TNewAStream, TNewStream, TClpStream, TStringsStream) are in
// foundation/an_stream_kinds.h; a stream takes the mapping that is registered when it is made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/an_stream_kinds.h"

namespace tw {

class TStringList;

// Registers the engine's mapping of classes and codes for every stream made afterwards.
// Idempotent; the engine start-up (ResetEngineGlobals) calls it, and so do the helpers below.
void InstallEngineStreamTypes();

// The mapping itself (for a stream's Types member).
TStreamObjectTypes EngineStreamObjectTypes();

// Lets the download queue register its classes for codes 2 (TGetRec) and 3 (TQueueDesc): Create
// makes a new object, IsOfClass tells whether an object belongs to the class. Registering again
// replaces; empty functions unregister (the code then gives no object).
void RegisterEngineStreamClass(int Code, std::function<std::unique_ptr<TClass>()> Create,
                               std::function<bool(const TClass&)> IsOfClass);

// The code Obj is written with.
int EngineStreamCodeOf(const TClass& Obj);
// A new object for a code; null for a code that makes no object.
std::unique_ptr<TClass> CreateEngineStreamObject(int Code);

// Appends one object (a project, a folder with its children, ...) to Lines as object text:
// "[Object]", "Type=" and its code, then its values.
void SaveObjectToStrings(TClass& Obj, TStringList& Lines);
void WriteObjectToStrings(TClass& Obj, TStringList& Lines);

// ---- Project ids while a tree is read
// -------------------------------------------------------------

// While a scope lives on a thread (scopes nest; the outermost one counts), the ids that the
// projects read on that thread keep are remembered, and a later project of the same read whose
// id was already kept takes the next free id, as one whose id is in the project tree does.
// A folder opens one while it reads its children; the tree readers open one for the whole file.
class TIIDReadScope {
public:
    TIIDReadScope();
    ~TIIDReadScope();
    TIIDReadScope(const TIIDReadScope&) = delete;
    TIIDReadScope& operator=(const TIIDReadScope&) = delete;
};
// True when a scope is open and IID was kept by a project read in it.
bool IIDKeptInRead(std::int32_t IID);
// Remembers IID when a scope is open.
void NoteIIDKept(std::int32_t IID);
// True when a project of the tree has IID or a project read in the open scope kept it. Inside a
// scope the tree's ids are taken once when the outermost scope opens (the tree does not change
// on this thread while it reads), so a large tree is not walked for every project read.
bool IIDTakenInTreeOrRead(std::int32_t IID);

// ---- Secrets in object text
// ----------------------------------------------------------------------

// While an object of this class lives on a thread, objects written on that thread leave their
// passwords out (for text that leaves the program: templates, exports, published lists).
// Nestable.
class TOmitSecrets {
public:
    TOmitSecrets();
    ~TOmitSecrets();
    TOmitSecrets(const TOmitSecrets&) = delete;
    TOmitSecrets& operator=(const TOmitSecrets&) = delete;
};

// True when an object written to Stream must leave its passwords out: the clipboard stream
// (not the string-list stream), or a TOmitSecrets in force.
bool OmitSecretsFor(const TAnStream& Stream);

// True for the clipboard stream itself (not its string-list descendant).
bool IsClipboardStream(const TAnStream& Stream);

// True for a stream over a file (neither the clipboard stream nor the string-list stream).
bool IsFileStream(const TAnStream& Stream);

// The stored form of a password in object text: byte 1 followed by its nibble letters (empty
// for an empty password); reading takes a value without the leading byte 1 as plain text.
std::string EncodeStoredPassword(std::string_view Plain);
std::string DecodeStoredPassword(std::string_view Stored);

}  // namespace tw
