// TQBClass: the base of the objects that automation clients reach by name (folders, projects,
// the queue manager), and the dispatch core behind them.
//
// A client turns a name into a number (GetIDsOfNames: a case-insensitive table lookup in each
// class) and calls the number with its arguments (Invoke). Arguments travel as TVariant values
// in the reversed order of the call, as a dispatch caller passes them; Invoke builds the index
// list that lets InvokeId read the first argument of the call as argument 0.
//
// The reference count of the dispatch face never controls an object's lifetime: the project
// tree owns folders and projects, the program owns the queue manager. Every object carries a
// process-unique ObjectId and is listed in a registry while it lives, so that an outside face
// (the session-bus export) names objects by id and a call for an object that has gone finds
// nothing instead of reaching freed memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/an_stream.h"
#include "foundation/datetime.h"

namespace tw {

// ---- Dispatch result codes (the standard values) ------------------------------------------------

using THResult = std::int32_t;
inline constexpr THResult S_OK = 0;
inline constexpr THResult DISP_E_UNKNOWNNAME = THResult(0x80020006u);
inline constexpr THResult DISP_E_BADPARAMCOUNT = THResult(0x8002000Eu);
inline constexpr THResult DISP_E_BADVARTYPE = THResult(0x80020008u);
inline constexpr THResult DISP_E_BADINDEX = THResult(0x8002000Bu);
inline constexpr THResult DISP_E_EXCEPTION = THResult(0x80020009u);
inline constexpr THResult DISP_E_MEMBERNOTFOUND = THResult(0x80020003u);
inline constexpr THResult E_NOTIMPL = THResult(0x80004001u);
inline constexpr THResult E_NOINTERFACE = THResult(0x80004002u);

// Invoke flags.
inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 8;

// ---- Variant values
// ------------------------------------------------------------------------------

// Variant type codes (the standard numbers); VT_BYREF is a flag added to a type code.
using TVarType = std::uint16_t;
inline constexpr TVarType VT_EMPTY = 0;
inline constexpr TVarType VT_NULL = 1;
inline constexpr TVarType VT_I2 = 2;
inline constexpr TVarType VT_I4 = 3;
inline constexpr TVarType VT_R4 = 4;
inline constexpr TVarType VT_R8 = 5;
inline constexpr TVarType VT_CY = 6;
inline constexpr TVarType VT_DATE = 7;
inline constexpr TVarType VT_BSTR = 8;
inline constexpr TVarType VT_DISPATCH = 9;
inline constexpr TVarType VT_ERROR = 10;
inline constexpr TVarType VT_BOOL = 11;
inline constexpr TVarType VT_VARIANT = 12;
inline constexpr TVarType VT_I1 = 16;
inline constexpr TVarType VT_UI1 = 17;
inline constexpr TVarType VT_UI2 = 18;
inline constexpr TVarType VT_UI4 = 19;
inline constexpr TVarType VT_I8 = 20;
inline constexpr TVarType VT_UI8 = 21;
inline constexpr TVarType VT_INT = 22;
inline constexpr TVarType VT_UINT = 23;
inline constexpr TVarType VT_BYREF = 0x4000;

class TQBClass;

// One dispatch value. Integers of every width and Booleans (-1 true, 0 false) live in Int,
// currency as its value times 10000; R4, R8 and DATE in Real; BSTR in Str (UTF-16); DISPATCH in
// Obj (not owned). A by-reference value (VT_BYREF set) points at the variant that holds the
// referenced value in Ref (not owned); for VT_VARIANT | VT_BYREF that variant may be of any type.
struct TVariant {
    TVarType Type = VT_EMPTY;
    std::int64_t Int = 0;
    double Real = 0;
    std::u16string Str;
    TQBClass* Obj = nullptr;
    TVariant* Ref = nullptr;

    static TVariant Empty() { return {}; }
    static TVariant I2(std::int16_t V);
    static TVariant I4(std::int32_t V);
    static TVariant I8(std::int64_t V);
    static TVariant UI1(std::uint8_t V);
    static TVariant R8(double V);
    static TVariant Currency(double V);
    static TVariant Date(TDateTime V);
    static TVariant Bool(bool V);
    static TVariant Wide(std::u16string V);
    // An OLE string made from an ANSI text with the system code page.
    static TVariant Ansi(std::string_view V);
    static TVariant Dispatch(TQBClass* V);
    // A by-reference argument to Target, of Target's type (or VT_VARIANT | VT_BYREF when
    // AsVariant is set).
    static TVariant ByRef(TVariant& Target, bool AsVariant = false);

    // The type without the by-reference flag.
    TVarType BaseType() const { return TVarType(Type & ~VT_BYREF); }
    bool IsByRef() const { return (Type & VT_BYREF) != 0; }
};

// Raised by the argument conversions (a text that is not a number); Invoke answers
// DISP_E_EXCEPTION for it.
struct EDispConvertError {
    std::string Message;
};

// The arguments of one call: the block as the caller passed it (last argument first) and the
// index list built by Invoke (entry i is Count - 1 - i).
class TDispArgs {
public:
    TDispArgs() = default;
    explicit TDispArgs(const std::vector<TVariant>& ReversedBlock);
    // Number of arguments.
    int Count() const { return int(Index_.size()); }
    // Argument I of the call (0 = the first one written by the client). I must be below Count.
    const TVariant& Arg(int I) const;
    // The index list.
    const std::vector<int>& IndexList() const { return Index_; }

private:
    const std::vector<TVariant>* Block_ = nullptr;
    std::vector<int> Index_;
};

// ---- Argument conversions (a by-reference argument is read through its reference) ----------

// As an integer: I2 sign-extended; a string through the strict text-to-integer conversion
// (raises EDispConvertError for a bad number); a one-byte type its byte; a variant reference
// the referenced variant's integer value; floating and currency values rounded to the nearest
// integer; every other type its low 32 bits.
std::int32_t DispArgAsInteger(const TVariant& V);
// As a text: integers in decimal, a wide string converted to ANSI with the system code page, a
// variant reference through the general variant-to-text conversion.
std::string DispArgAsString(const TVariant& V);
// As a Boolean: I2 and BOOL true when not 0; a string converted to an integer first (strict);
// other types true when not 0.
bool DispArgAsBool(const TVariant& V);
// Accepted types (with or without VT_BYREF): for integer arguments 2 to 6, 12, 18 to 23; for
// Boolean arguments the same plus 11; for string arguments 8 and 12.
bool DispIsIntegerType(const TVariant& V);
bool DispIsBoolType(const TVariant& V);
bool DispIsStringType(const TVariant& V);
// The general conversion of a variant to text (numbers in decimal, Booleans "True"/"False",
// dates in the stored form, strings to ANSI); used for variant references.
std::string VariantToText(const TVariant& V);

// ---- The base class ----------------------------------------------------------------------------

// Object kinds (the Kind field): what tree walks test.
enum TProjectNodeKind : std::int32_t {
    nkQueueManager = 0,
    nkFolder = 101,   // TDContainer
    nkProject = 102,  // TDClass
};

// Dispatch id of ITYPE, the one name every class answers.
inline constexpr std::int32_t kDispIdIType = 1;

class TQBClass : public TClass {
public:
    TQBClass();
    ~TQBClass() override;
    TQBClass(const TQBClass&) = delete;
    TQBClass& operator=(const TQBClass&) = delete;

    // The object's type number: 101 folder, 102 project, 0 queue manager.
    std::int32_t Kind = 0;
    // The object's name (a project's or folder's caption).
    std::string Caption;
    // The dispatch reference count.
    std::atomic<std::int32_t> RefCount{0};

    // ---- Name tables (overridden by each class) ----

    // The number of a name; S_OK or DISP_E_UNKNOWNNAME. The base knows only "ITYPE" (any case).
    virtual THResult GetIDOfName(std::string_view Name, std::int32_t& Id);
    // Performs a number. The base answers ITYPE with Kind and DISP_E_UNKNOWNNAME for any
    // other id. ArgErr (when given) receives the index of a bad argument.
    virtual THResult InvokeId(std::int32_t Id, std::uint16_t Flags, const TDispArgs& Args,
                              TVariant& Result, std::uint32_t* ArgErr);

    // ---- The dispatch interface ----

    // Answers S_OK (and AddRef) for "IUnknown", "IDispatch" and the interfaces the class
    // declares (SupportsInterface); E_NOINTERFACE otherwise.
    THResult QueryInterface(std::string_view InterfaceName, TQBClass** Out);
    // Atomic increment and decrement of RefCount; the new count. Release never frees.
    std::int32_t AddRef();
    std::int32_t Release();
    // No type information: Count 0 and E_NOTIMPL.
    THResult GetTypeInfoCount(std::uint32_t& Count);
    THResult GetTypeInfo();
    // The first name converted to ANSI with the system code page, looked up by GetIDOfName;
    // further names (argument names) are ignored. Ids receives one id per name (-1 for the
    // ignored ones).
    THResult GetIDsOfNames(const std::vector<std::u16string>& Names,
                           std::vector<std::int32_t>& Ids);
    // Builds the argument index list and calls InvokeId; anything raised inside answers
    // DISP_E_EXCEPTION.
    THResult Invoke(std::int32_t Id, std::uint16_t Flags, const std::vector<TVariant>& ReversedArgs,
                    TVariant& Result, std::uint32_t* ArgErr = nullptr);

    // ---- Identity ----

    // The process-unique number of this object (never reused while the process runs).
    std::uint64_t ObjectId() const { return ObjectId_; }
    // The live object with that number; null when it has been freed (or never existed). Only
    // meaningful on the thread that frees such objects (the main thread).
    static TQBClass* FindLiveObject(std::uint64_t Id);

protected:
    // Further interface names this class answers in QueryInterface ("TDClass" and so on).
    virtual bool SupportsInterface(std::string_view InterfaceName) const;

private:
    std::uint64_t ObjectId_ = 0;
};

// Case-insensitive (ASCII letters only) equality of two names.
bool SameDispName(std::string_view A, std::string_view B);

}  // namespace tw
