// Late-bound calls over arbitrary bytes into every class of the automation: a small tree (a
// folder holding a sub-folder and two projects) and a queue manager. Each call picks a live
// object, a name (a table's own in mixed case, or raw bytes) or a bare number, flags and up to
// four arguments of any variant type, references included. Objects a call answers join the
// objects later calls pick from.
// Besides running clean: every call answers S_OK or one of the dispatch codes; a name a table
// lists is always found; ADDFOLDER/ADDPROJECT grow the tree by exactly one child.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/queue_manager.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/qb_class_names.h"

using namespace tw;

namespace {

class Reader {
public:
    Reader(const std::uint8_t* D, std::size_t N) : d_(D), n_(N) {}
    bool More() const { return p_ < n_; }
    std::uint8_t Byte() { return p_ < n_ ? d_[p_++] : 0; }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }
    std::string Text() {
        const std::size_t len = std::min<std::size_t>(Byte(), n_ - std::min(p_, n_));
        std::string s(reinterpret_cast<const char*>(d_ + p_), len);
        p_ += len;
        return s;
    }

private:
    const std::uint8_t* d_;
    std::size_t n_, p_ = 0;
};

bool KnownResult(THResult R) {
    switch (R) {
        case S_OK:
        case DISP_E_UNKNOWNNAME:
        case DISP_E_BADPARAMCOUNT:
        case DISP_E_BADVARTYPE:
        case DISP_E_BADINDEX:
        case DISP_E_EXCEPTION:
        case E_NOTIMPL:
            return true;
        default:
            return false;
    }
}

std::span<const TDispMember> TableOf(const TQBClass& Obj) {
    if (Obj.Kind == nkFolder) return FolderDispNames();
    if (Obj.Kind == nkProject) return ProjectDispNames();
    return QueueManagerDispNames();
}

TVariant MakeArg(Reader& R, std::vector<TVariant>& Pool) {
    const std::uint8_t t = R.Byte();
    switch (t % 12) {
        case 0: return TVariant::I4(std::int32_t(R.U32()));
        case 1: return TVariant::I2(std::int16_t(R.U32()));
        case 2: return TVariant::Ansi(R.Text());
        case 3: return TVariant::Bool(R.Byte() & 1);
        case 4: return TVariant::R8(double(std::int32_t(R.U32())) / double(1 + R.Byte()));
        case 5: return TVariant::I8(std::int64_t(R.U32()) << (R.Byte() % 33));
        case 6: return TVariant::UI1(R.Byte());
        case 7: return TVariant::Currency(double(std::int32_t(R.U32())));
        case 8:
            // A reference to a value kept for the whole call (the pool does not move).
            if (!Pool.empty()) return TVariant::ByRef(Pool[R.Byte() % Pool.size()], R.Byte() & 1);
            return TVariant::Empty();
        case 9: {
            TVariant v;
            v.Type = TVarType(R.Byte() | (R.Byte() & 0x40 ? VT_BYREF : 0));
            v.Int = std::int32_t(R.U32());
            if (v.IsByRef()) v.Ref = Pool.empty() ? nullptr : &Pool[0];
            return v;
        }
        case 10: return TVariant::Date(double(R.U32() % 100000));
        default: return TVariant::Empty();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    Reader r(Data, Size);
    TDContainer root;
    root.Caption = "root";
    auto* sub = static_cast<TDContainer*>(root.AddChild(std::make_unique<TDContainer>()));
    (void)sub;
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_unique<TDClass>();
        p->IID = 1000 + i;
        p->URL = "http://a.test/";
        root.AddChild(std::move(p));
    }
    static TQueueManager* manager = new TQueueManager(2);

    std::vector<std::uint64_t> objects = {root.ObjectId(), root.Children[0]->ObjectId(),
                                          root.Children[1]->ObjectId(),
                                          root.Children[2]->ObjectId(), manager->ObjectId()};
    for (int call = 0; call < 64 && r.More(); ++call) {
        TQBClass* obj = TQBClass::FindLiveObject(objects[r.Byte() % objects.size()]);
        if (!obj) std::abort();  // nothing here frees an object
        const std::uint8_t how = r.Byte();
        std::int32_t id = 0;
        if (how < 128) {
            auto table = TableOf(*obj);
            std::string name(table[how % table.size()].Name);
            const std::uint8_t mask = r.Byte();
            for (size_t i = 0; i < name.size(); ++i)
                if ((mask >> (i % 8)) & 1) name[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
            if (obj->GetIDOfName(name, id) != S_OK) std::abort();
        } else if (how < 192) {
            if (obj->GetIDOfName(r.Text(), id) != S_OK) id = std::int32_t(r.U32());
        } else {
            id = std::int32_t(r.U32());
        }
        const std::uint16_t flags = std::uint16_t(r.Byte());
        const int argc = r.Byte() % 5;
        std::vector<TVariant> pool;
        pool.reserve(8);
        for (int i = 0; i < 4; ++i) pool.push_back(MakeArg(r, pool));
        std::vector<TVariant> args;
        for (int i = 0; i < argc; ++i) args.push_back(MakeArg(r, pool));
        const int before = obj->Kind == nkFolder ? static_cast<TDContainer*>(obj)->ChildCount() : 0;
        TVariant result;
        const THResult res = obj->Invoke(id, flags, args, result);
        if (!KnownResult(res)) std::abort();
        if (obj->Kind == nkFolder && (id == 200 || id == 201)) {
            const int after = static_cast<TDContainer*>(obj)->ChildCount();
            if (res == S_OK && after != before + 1) std::abort();
        }
        if (res == S_OK && result.BaseType() == VT_DISPATCH && result.Obj)
            objects.push_back(result.Obj->ObjectId());
    }
    return 0;
}
