// The automation base: names to numbers, the call with its argument order, the argument
// conversions, the reference count and the registry of live objects.
#include "store/qb_class.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/folder.h"
#include "store/project.h"

using namespace tw;

namespace {

// A class with one method that hands its arguments back converted.
class Probe : public TQBClass {
public:
    // Holds the arguments of the latest ECHO call as text, in the order in which the client wrote
    // them.
    std::vector<std::string> Seen;
    // Adds one name and leaves the others to the base class, so ITYPE keeps working on a Probe.
    THResult GetIDOfName(std::string_view Name, std::int32_t& Id) override {
        if (SameDispName(Name, "ECHO")) {
            Id = 50;
            return S_OK;
        }
        return TQBClass::GetIDOfName(Name, Id);
    }
    // Numbers other than 50 go on to the base, which answers the type entry and rejects unknown
    // ones.
    THResult InvokeId(std::int32_t Id, std::uint16_t Flags, const TDispArgs& Args, TVariant& Result,
                      std::uint32_t* ArgErr) override {
        if (Id != 50) return TQBClass::InvokeId(Id, Flags, Args, Result, ArgErr);
        Seen.clear();
        for (int i = 0; i < Args.Count(); ++i) Seen.push_back(DispArgAsString(Args.Arg(i)));
        // A text that is no number makes the conversion throw. The exception is left to Invoke,
        // which turns it into DISP_E_EXCEPTION.
        if (Args.Count() == 1) Result = TVariant::I4(DispArgAsInteger(Args.Arg(0)));
        return S_OK;
    }
};

TEST(QBClass, NamesAndTheTypeEntry) {
    TDClass project;
    TDContainer folder;
    TQBClass manager;
    for (const char* name : {"itype", "IType", "ITYPE"}) {
        std::int32_t id = 0;
        EXPECT_EQ(project.GetIDOfName(name, id), S_OK);
        EXPECT_EQ(id, kDispIdIType);
    }
    std::int32_t id = -5;
    EXPECT_EQ(project.GetIDOfName("NOSUCHNAME", id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(folder.GetIDOfName("ITYP", id), DISP_E_UNKNOWNNAME);

    std::vector<std::int32_t> ids;
    // Only the first name is resolved. The second gets -1, and the call still succeeds.
    EXPECT_EQ(folder.GetIDsOfNames({u"iType", u"ignored"}, ids), S_OK);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, -1}));
    EXPECT_EQ(folder.GetIDsOfNames({}, ids), DISP_E_UNKNOWNNAME);

    // A plain TQBClass reports kind 0; projects and folders report their own numbers through the
    // same entry.
    const std::pair<TQBClass*, std::int32_t> kinds[] = {
        {&project, 102}, {&folder, 101}, {&manager, 0}};
    for (auto [obj, kind] : kinds) {
        TVariant r;
        EXPECT_EQ(obj->Invoke(kDispIdIType, DISPATCH_PROPERTYGET, {}, r), S_OK);
        EXPECT_EQ(r.Type, VT_I4);
        EXPECT_EQ(r.Int, kind);
        EXPECT_EQ(obj->Invoke(4242, DISPATCH_METHOD, {}, r), DISP_E_UNKNOWNNAME);
    }
}

TEST(QBClass, ArgumentsReachTheCallInTheClientsOrder) {
    Probe p;
    // The caller passes the last argument first.
    std::vector<TVariant> block = {TVariant::Ansi("third"), TVariant::I4(2),
                                   TVariant::Ansi("first")};
    TVariant r;
    ASSERT_EQ(p.Invoke(50, DISPATCH_METHOD, block, r), S_OK);
    EXPECT_EQ(p.Seen, (std::vector<std::string>{"first", "2", "third"}));
    TDispArgs args(block);
    // Entry i is the position of the client's argument i in the reversed block, so the first
    // argument sits at index 2.
    EXPECT_EQ(args.IndexList(), (std::vector<int>{2, 1, 0}));

    // A conversion that raises inside the call answers DISP_E_EXCEPTION.
    EXPECT_EQ(p.Invoke(50, DISPATCH_METHOD, {TVariant::Ansi("12x")}, r), DISP_E_EXCEPTION);
    // A leading blank is accepted in a number, while a trailing one is refused, as the conversion
    // test below shows.
    ASSERT_EQ(p.Invoke(50, DISPATCH_METHOD, {TVariant::Ansi(" -12")}, r), S_OK);
    EXPECT_EQ(r.Int, -12);
}

TEST(QBClass, IntegerConversions) {
    TVariant i4 = TVariant::I4(7), bstr = TVariant::Ansi("41");
    struct Case {
        const char* Name;
        TVariant V;
        std::int32_t Expected;
    };
    // Covers the ways a value becomes a 32-bit integer. An I8 keeps only its low half, so
    // 0x100000005 gives 5, and fractions are rounded, with 2.5 going to the even neighbour 2.
    const Case cases[] = {
        {"I2 sign-extended", TVariant::I2(-5), -5},
        {"I4", TVariant::I4(-70000), -70000},
        {"string", TVariant::Ansi("123"), 123},
        {"hexadecimal string", TVariant::Ansi("$1F"), 31},
        {"byte", TVariant::UI1(200), 200},
        {"I8 low half", TVariant::I8(0x100000005LL), 5},
        {"Boolean", TVariant::Bool(true), -1},
        {"double rounded", TVariant::R8(2.6), 3},
        {"double half to even", TVariant::R8(2.5), 2},
        {"negative double", TVariant::R8(-7.4), -7},
        {"currency", TVariant::Currency(12.75), 13},
        {"by reference", TVariant::ByRef(i4), 7},
        {"variant reference to a string", TVariant::ByRef(bstr, true), 41},
    };
    for (const Case& c : cases) EXPECT_EQ(DispArgAsInteger(c.V), c.Expected) << c.Name;
    // Text has to be a complete integer that fits into 32 bits; 99999999999 is too large, and an
    // empty text does not count as 0.
    for (const char* bad : {"", "1.5", "abc", "99999999999", "12 "})
        EXPECT_THROW(DispArgAsInteger(TVariant::Ansi(bad)), EDispConvertError) << bad;
}

TEST(QBClass, StringAndBooleanConversions) {
    TVariant i4 = TVariant::I4(42);
    EXPECT_EQ(DispArgAsString(TVariant::I4(-3)), "-3");
    EXPECT_EQ(DispArgAsString(TVariant::Wide(u"caf\u00e9")), "caf\xE9");  // ANSI code page
    EXPECT_EQ(DispArgAsString(TVariant::ByRef(i4, true)), "42");
    EXPECT_EQ(DispArgAsString(TVariant::Bool(true)), "True");

    EXPECT_TRUE(DispArgAsBool(TVariant::I2(2)));
    EXPECT_FALSE(DispArgAsBool(TVariant::Bool(false)));
    EXPECT_TRUE(DispArgAsBool(TVariant::Ansi("1")));
    EXPECT_FALSE(DispArgAsBool(TVariant::Ansi("0")));
    // The low 16 bits of 0x10000 are zero, so the whole value has to be tested, not just a 16-bit
    // part.
    EXPECT_TRUE(DispArgAsBool(TVariant::I4(0x10000)));
    // Strings are converted through a number, so "yes" raises instead of counting as true.
    EXPECT_THROW(DispArgAsBool(TVariant::Ansi("yes")), EDispConvertError);
}

// Tries type numbers 0 to 29 against the three type tests. These are stricter than the
// conversions: a Boolean converts to -1, yet it is not accepted as an integer.
TEST(QBClass, AcceptedArgumentTypes) {
    for (TVarType t = 0; t < 30; ++t) {
        TVariant v;
        v.Type = t;
        const bool integer = (t >= 2 && t <= 6) || t == 12 || (t >= 18 && t <= 23);
        EXPECT_EQ(DispIsIntegerType(v), integer) << t;
        EXPECT_EQ(DispIsBoolType(v), integer || t == 11) << t;
        EXPECT_EQ(DispIsStringType(v), t == 8 || t == 12) << t;
        // The by-reference flag must not change the answer.
        v.Type = TVarType(t | VT_BYREF);
        EXPECT_EQ(DispIsIntegerType(v), integer) << t;
    }
}

TEST(QBClass, ReferenceCountNeverFreesAndInterfaces) {
    TDClass p;
    EXPECT_EQ(p.AddRef(), 1);
    EXPECT_EQ(p.Release(), 0);
    // The object lives on the stack, so a Release that deleted it at zero would be fatal. The
    // count merely goes below zero, and the owner decides the lifetime.
    EXPECT_EQ(p.Release(), -1);  // still alive
    EXPECT_EQ(p.Kind, nkProject);
    std::uint32_t n = 9;
    EXPECT_EQ(p.GetTypeInfoCount(n), E_NOTIMPL);
    // The count is set to 0 even though the call reports E_NOTIMPL.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(p.GetTypeInfo(), E_NOTIMPL);

    TQBClass* out = nullptr;
    EXPECT_EQ(p.QueryInterface("IDispatch", &out), S_OK);
    EXPECT_EQ(out, &p);
    EXPECT_EQ(p.QueryInterface("TDClass", &out), S_OK);
    EXPECT_EQ(p.QueryInterface("TDContainer", &out), E_NOINTERFACE);
    // A failed query clears the pointer, so the result of the earlier successful one cannot be
    // used by mistake.
    EXPECT_EQ(out, nullptr);
    TDContainer f;
    EXPECT_EQ(f.QueryInterface("TDContainer", &out), S_OK);
}

// Ids let a holder find out that an object is gone without touching its memory. Freeing one object
// must not affect the entry of another.
TEST(QBClass, LiveObjectsAreFoundByIdUntilFreed) {
    auto p = std::make_unique<TDClass>();
    auto f = std::make_unique<TDContainer>();
    const std::uint64_t pid = p->ObjectId(), fid = f->ObjectId();
    EXPECT_NE(pid, fid);
    EXPECT_EQ(TQBClass::FindLiveObject(pid), p.get());
    EXPECT_EQ(TQBClass::FindLiveObject(fid), f.get());
    p.reset();
    EXPECT_EQ(TQBClass::FindLiveObject(pid), nullptr);
    EXPECT_EQ(TQBClass::FindLiveObject(fid), f.get());
    auto q = std::make_unique<TDClass>();
    // The new project may be placed at the freed address, so an id must not depend on where the
    // object lives.
    EXPECT_NE(q->ObjectId(), pid);  // ids are not reused
    EXPECT_EQ(TQBClass::FindLiveObject(0), nullptr);
}

}  // namespace
