// The queue manager's automation names: the pool's clients by index.
#include <gtest/gtest.h>

#include "engine/queue_manager.h"
#include "queue_support.h"
#include "store/qb_class_names.h"

using namespace tw;
using namespace h18test;

namespace {

class ManagerNames : public QueueFixture {};

// Resolves the name to an id and invokes it, as an automation caller would. A failed lookup is
// returned unchanged and nothing is invoked. Arguments are given last first, the order IDispatch
// uses.
THResult CallByName(TQBClass& Obj, std::string_view Name, std::vector<TVariant> Reversed,
                    TVariant& Result) {
    std::int32_t id = 0;
    if (THResult r = Obj.GetIDOfName(Name, id); r != S_OK) return r;
    return Obj.Invoke(id, DISPATCH_METHOD, Reversed, Result);
}

}  // namespace

TEST_F(ManagerNames, ChannelsAnswerByIndexWithinThePool) {
    MakeManager(3);
    TQueueManager& m = *Manager;
    for (const TDispMember& row : QueueManagerDispNames()) {
        std::int32_t id = 0;
        ASSERT_EQ(m.GetIDOfName(row.Name, id), S_OK) << row.Name;
        EXPECT_EQ(id, row.Id);
    }
    TVariant r;
    ASSERT_EQ(CallByName(m, "channelcount", {}, r), S_OK);
    EXPECT_EQ(r.Int, 3);
    // Both spellings reach the same member, so the refusal here comes from the extra argument and
    // not from the name.
    EXPECT_EQ(CallByName(m, "CHANNELCOUNT", {TVariant::I4(1)}, r), DISP_E_BADPARAMCOUNT);
    ASSERT_EQ(CallByName(m, "ITYPE", {}, r), S_OK);
    EXPECT_EQ(r.Int, 0);

    struct Case {
        const char* Name;
        std::vector<TVariant> Args;
        THResult Expected;
    };
    // With three clients the valid indexes are 0 to 2. Both 3 and -1 give the same error as an
    // argument of the wrong type, while a wrong number of arguments has its own code.
    const Case cases[] = {
        {"CHANNELURL", {TVariant::I4(0)}, S_OK},
        {"CHANNELMSG", {TVariant::I4(2)}, S_OK},
        {"CHANNELREAD", {TVariant::I4(1)}, S_OK},
        {"CHANNELLENGTH", {TVariant::I4(2)}, S_OK},
        {"CHANNELURL", {TVariant::I4(3)}, DISP_E_BADVARTYPE},
        {"CHANNELMSG", {TVariant::I4(-1)}, DISP_E_BADVARTYPE},
        {"CHANNELREAD", {TVariant::Ansi("1")}, DISP_E_BADVARTYPE},
        {"CHANNELLENGTH", {}, DISP_E_BADPARAMCOUNT},
        {"CHANNELURL", {TVariant::I4(0), TVariant::I4(0)}, DISP_E_BADPARAMCOUNT},
        {"TAG", {TVariant::I4(5)}, S_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(CallByName(m, c.Name, c.Args, r), c.Expected) << c.Name;
    // Called again because the loop's later calls share r.
    ASSERT_EQ(CallByName(m, "CHANNELREAD", {TVariant::I4(1)}, r), S_OK);
    EXPECT_EQ(r.Type, VT_I8);
}
