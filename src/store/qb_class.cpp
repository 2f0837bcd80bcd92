/*
 * Carries a scripted call from a name and a block of variants to a class's own handler and back as
 * a result code. GetIDsOfNames asks the virtual GetIDOfName for a number; Invoke then wraps the
 * reversed arguments in TDispArgs and passes them to the virtual InvokeId. The DispArgAs
 * conversions read a variant through its references, and text that is no number raises an error
 * that Invoke turns into a code. Construction and destruction keep a shared registry of objects
 * under gLiveMutex, which FindLiveObject searches.
 */
#include "store/qb_class.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "foundation/textconv.h"

namespace tw {

namespace {

// ---- Live objects ----

std::mutex gLiveMutex;
std::unordered_map<std::uint64_t, TQBClass*>& LiveObjects() {
    // Allocated once and never freed, so objects destroyed during program exit can still erase
    // their entries. Callers hold gLiveMutex while they use the map.
    static auto* m = new std::unordered_map<std::uint64_t, TQBClass*>();
    return *m;
}
// Guarded by gLiveMutex. Counting starts at 1, so the default ObjectId_ of 0 never names a
// registered object.
std::uint64_t gNextObjectId = 1;

// The value a by-reference variant points at (followed through a chain of references).
const TVariant& Deref(const TVariant& V) {
    const TVariant* p = &V;
    // The limit of 16 steps ends the walk even if references form a ring. A reference whose Ref is
    // null is itself the answer.
    for (int guard = 0; p->IsByRef() && p->Ref && guard < 16; ++guard) p = p->Ref;
    return *p;
}

// Out is written only on success. A sign or a hexadecimal prefix with no digits after it is
// refused, as is an empty text.
bool ParseStrictInt(std::string_view S, std::int32_t& Out) {
    // The platform's strict conversion: optional blanks in front, a sign, decimal digits or
    // "$"/"0x" hexadecimal; nothing after.
    while (!S.empty() && S.front() == ' ') S.remove_prefix(1);
    bool neg = false;
    if (!S.empty() && (S.front() == '-' || S.front() == '+')) {
        neg = S.front() == '-';
        S.remove_prefix(1);
    }
    int base = 10;
    if (!S.empty() && S.front() == '$') {
        base = 16;
        S.remove_prefix(1);
    } else if (S.size() > 1 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) {
        base = 16;
        S.remove_prefix(2);
    }
    if (S.empty()) return false;
    std::uint64_t v = 0;
    // The sign is already gone and v is unsigned, so a second sign fails here. Parsing into 64
    // bits lets the checks below see values just past 32 bits; still longer numbers come back as
    // an error in ec.
    auto [p, ec] = std::from_chars(S.data(), S.data() + S.size(), v, base);
    if (ec != std::errc() || p != S.data() + S.size()) return false;
    if (base == 10) {
        // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
        if (neg ? v > 2147483648ull : v > 2147483647ull) return false;
        Out = neg ? std::int32_t(-std::int64_t(v)) : std::int32_t(v);
    } else {
        if (v > 0xFFFFFFFFull) return false;
        // Hexadecimal may fill all 32 bits and is read as a bit pattern: "$FFFFFFFF" gives -1.
        // Negating in unsigned arithmetic avoids signed overflow for "$80000000".
        std::int32_t r = std::int32_t(std::uint32_t(v));
        Out = neg ? std::int32_t(0u - std::uint32_t(r)) : r;
    }
    return true;
}

std::int32_t TextToIntStrict(const std::u16string& W) {
    std::string s = WideToAnsi(W);
    std::int32_t v = 0;
    if (!ParseStrictInt(s, v)) throw EDispConvertError{"'" + s + "' is not a valid integer value"};
    return v;
}

std::int32_t RoundToInt32(double D) {
    // NaN and the infinities have no integer value and become 0.
    if (!std::isfinite(D)) return 0;
    // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
    // 4.
    D = std::nearbyint(D);
    if (D >= 2147483648.0 || D < -2147483648.0) return std::int32_t(std::uint32_t(std::int64_t(D)));
    return std::int32_t(D);
}

// By the type codes, 2 to 6 take in the floating types and currency, while VT_DATE, VT_BSTR and
// the one-byte types stay outside, although DispArgAsInteger could convert them.
bool InSet(TVarType T, bool WithBool) {
    if (T >= 2 && T <= 6) return true;
    if (T == VT_VARIANT) return true;
    if (T >= 18 && T <= 23) return true;
    return WithBool && T == VT_BOOL;
}

}  // namespace

// ---- TVariant -----------------------------------------------------------------------------------

TVariant TVariant::I2(std::int16_t V) {
    TVariant r;
    r.Type = VT_I2;
    r.Int = V;
    return r;
}
TVariant TVariant::I4(std::int32_t V) {
    TVariant r;
    r.Type = VT_I4;
    r.Int = V;
    return r;
}
TVariant TVariant::I8(std::int64_t V) {
    TVariant r;
    r.Type = VT_I8;
    r.Int = V;
    return r;
}
TVariant TVariant::UI1(std::uint8_t V) {
    TVariant r;
    r.Type = VT_UI1;
    r.Int = V;
    return r;
}
TVariant TVariant::R8(double V) {
    TVariant r;
    r.Type = VT_R8;
    r.Real = V;
    return r;
}
TVariant TVariant::Currency(double V) {
    TVariant r;
    r.Type = VT_CY;
    // Fixed point with four decimals: 1.5 is stored as 15000. Readers must divide by 10000 again.
    r.Int = std::int64_t(std::llround(V * 10000.0));
    return r;
}
TVariant TVariant::Date(TDateTime V) {
    TVariant r;
    r.Type = VT_DATE;
    r.Real = V;
    return r;
}
TVariant TVariant::Bool(bool V) {
    TVariant r;
    r.Type = VT_BOOL;
    r.Int = V ? -1 : 0;
    return r;
}
TVariant TVariant::Wide(std::u16string V) {
    TVariant r;
    r.Type = VT_BSTR;
    r.Str = std::move(V);
    return r;
}
TVariant TVariant::Ansi(std::string_view V) { return Wide(AnsiToWide(V)); }
TVariant TVariant::Dispatch(TQBClass* V) {
    TVariant r;
    r.Type = VT_DISPATCH;
    r.Obj = V;
    return r;
}
TVariant TVariant::ByRef(TVariant& Target, bool AsVariant) {
    TVariant r;
    // Taking BaseType first drops a by-reference flag that Target may carry itself. An I4 target
    // gives 0x4003, or 0x400C with AsVariant. Only the address is kept, so Target must outlive the
    // result.
    r.Type = TVarType((AsVariant ? VT_VARIANT : Target.BaseType()) | VT_BYREF);
    r.Ref = &Target;
    return r;
}

// ---- TDispArgs
// ------------------------------------------------------------------------------------

TDispArgs::TDispArgs(const std::vector<TVariant>& ReversedBlock) : Block_(&ReversedBlock) {
    const int n = int(ReversedBlock.size());
    Index_.resize(size_t(n));
    // With three arguments the list is 2, 1, 0, so Arg(0) reads the last element of the block. The
    // block is not copied and has to outlive this object.
    for (int i = 0; i < n; ++i) Index_[size_t(i)] = n - 1 - i;
}

const TVariant& TDispArgs::Arg(int I) const { return (*Block_)[size_t(Index_[size_t(I)])]; }

// ---- Conversions
// ----------------------------------------------------------------------------------

std::int32_t DispArgAsInteger(const TVariant& V) {
    const TVariant& v = Deref(V);
    switch (v.BaseType()) {
        case VT_I2:
            return std::int32_t(std::int16_t(v.Int));
        case VT_BSTR:
            return TextToIntStrict(v.Str);
        case VT_I1:
        case VT_UI1:
            // VT_I1 is read as an unsigned byte as well, so -1 comes out as 255.
            return std::int32_t(std::uint8_t(v.Int));
        case VT_R4:
        case VT_R8:
        case VT_DATE:
            return RoundToInt32(v.Real);
        case VT_CY:
            return RoundToInt32(double(v.Int) / 10000.0);
        case VT_BOOL:
            return v.Int ? -1 : 0;
        default:
            // The upper half is dropped: a VT_I8 of 4294967301 gives 5. An empty variant gives 0
            // through the default of Int.
            return std::int32_t(std::uint32_t(std::uint64_t(v.Int)));
    }
}

std::string VariantToText(const TVariant& V) {
    const TVariant& v = Deref(V);
    switch (v.BaseType()) {
        case VT_EMPTY:
        case VT_NULL:
            return {};
        case VT_BSTR:
            return WideToAnsi(v.Str);
        case VT_BOOL:
            return v.Int ? "True" : "False";
        case VT_R4:
        case VT_R8: {
            char buf[64];
            // This form writes the shortest digits that read back as the same double, with a point
            // whatever the locale: 0.1 gives "0.1".
            auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.Real);
            return ec == std::errc() ? std::string(buf, p) : std::string();
        }
        case VT_DATE:
            return FormatDateTimeText(v.Real);
        case VT_CY: {
            char buf[64];
            auto [p, ec] = std::to_chars(buf, buf + sizeof buf, double(v.Int) / 10000.0);
            return ec == std::errc() ? std::string(buf, p) : std::string();
        }
        case VT_DISPATCH:
            return {};
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UINT:
        case VT_UI8:
            // Int is signed, so a VT_UI8 above the signed range is held as a negative number; the
            // cast restores it, and -1 prints as 18446744073709551615.
            return std::to_string(std::uint64_t(v.Int));
        default:
            return std::to_string(v.Int);
    }
}

std::string DispArgAsString(const TVariant& V) {
    if (V.IsByRef() && V.BaseType() == VT_VARIANT) return VariantToText(V);
    const TVariant& v = Deref(V);
    if (v.BaseType() == VT_BSTR) return WideToAnsi(v.Str);
    return VariantToText(v);
}

bool DispArgAsBool(const TVariant& V) {
    const TVariant& v = Deref(V);
    switch (v.BaseType()) {
        case VT_I2:
        case VT_BOOL:
            return std::int16_t(v.Int) != 0;
        case VT_BSTR:
            // Only numeric text works here: "0" is false and "-1" true, while "True" raises
            // EDispConvertError.
            return TextToIntStrict(v.Str) != 0;
        case VT_R4:
        case VT_R8:
        case VT_DATE:
            return v.Real != 0;
        default:
            return v.Int != 0;
    }
}

// These three tests look at the argument's own type and do not follow its reference. A VT_VARIANT
// reference therefore passes whatever it points at, and the later conversion may still raise an
// error.
bool DispIsIntegerType(const TVariant& V) { return InSet(V.BaseType(), false); }
bool DispIsBoolType(const TVariant& V) { return InSet(V.BaseType(), true); }
bool DispIsStringType(const TVariant& V) {
    return V.BaseType() == VT_BSTR || V.BaseType() == VT_VARIANT;
}

bool SameDispName(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// ---- TQBClass
// -------------------------------------------------------------------------------------

TQBClass::TQBClass() {
    std::lock_guard<std::mutex> lock(gLiveMutex);
    // Taking the number and adding the entry under one lock keeps ids distinct when objects are
    // created on several threads.
    ObjectId_ = gNextObjectId++;
    LiveObjects().emplace(ObjectId_, this);
}

TQBClass::~TQBClass() {
    std::lock_guard<std::mutex> lock(gLiveMutex);
    LiveObjects().erase(ObjectId_);
}

TQBClass* TQBClass::FindLiveObject(std::uint64_t Id) {
    std::lock_guard<std::mutex> lock(gLiveMutex);
    auto it = LiveObjects().find(Id);
    // The lock covers the lookup only; nothing keeps the object alive once the pointer is
    // returned.
    return it == LiveObjects().end() ? nullptr : it->second;
}

THResult TQBClass::GetIDOfName(std::string_view Name, std::int32_t& Id) {
    if (SameDispName(Name, "ITYPE")) {
        Id = kDispIdIType;
        return S_OK;
    }
    return DISP_E_UNKNOWNNAME;
}

THResult TQBClass::InvokeId(std::int32_t Id, std::uint16_t, const TDispArgs&, TVariant& Result,
                            std::uint32_t*) {
    if (Id == kDispIdIType) {
        Result = TVariant::I4(Kind);
        return S_OK;
    }
    return DISP_E_UNKNOWNNAME;
}

bool TQBClass::SupportsInterface(std::string_view) const { return false; }

THResult TQBClass::QueryInterface(std::string_view InterfaceName, TQBClass** Out) {
    // Interface names are compared exactly, unlike dispatch names, which ignore ASCII case.
    if (InterfaceName == "IUnknown" || InterfaceName == "IDispatch" ||
        SupportsInterface(InterfaceName)) {
        if (Out) *Out = this;
        AddRef();
        return S_OK;
    }
    if (Out) *Out = nullptr;
    return E_NOINTERFACE;
}

// fetch_add answers the count before the change, hence the added 1; Release corrects the other
// way.
std::int32_t TQBClass::AddRef() { return RefCount.fetch_add(1) + 1; }
std::int32_t TQBClass::Release() { return RefCount.fetch_sub(1) - 1; }

THResult TQBClass::GetTypeInfoCount(std::uint32_t& Count) {
    Count = 0;
    return E_NOTIMPL;
}

THResult TQBClass::GetTypeInfo() { return E_NOTIMPL; }

THResult TQBClass::GetIDsOfNames(const std::vector<std::u16string>& Names,
                                 std::vector<std::int32_t>& Ids) {
    // Filling with -1 first covers the ignored names and an unknown first name: a known name
    // followed by one argument name gives its id and -1.
    Ids.assign(Names.size(), -1);
    if (Names.empty()) return DISP_E_UNKNOWNNAME;
    std::int32_t id = -1;
    THResult r = GetIDOfName(WideToAnsi(Names[0]), id);
    Ids[0] = id;
    return r;
}

THResult TQBClass::Invoke(std::int32_t Id, std::uint16_t Flags,
                          const std::vector<TVariant>& ReversedArgs, TVariant& Result,
                          std::uint32_t* ArgErr) {
    try {
        // Built inside the try, so a failure while making the index list is also answered by code.
        // The list refers to ReversedArgs, which lives through the call.
        TDispArgs args(ReversedArgs);
        return InvokeId(Id, Flags, args, Result, ArgErr);
    } catch (...) {
        // The dispatch boundary: a script's caller learns of any error by this code alone.
        return DISP_E_EXCEPTION;
    }
}

}  // namespace tw
