// The queue manager's automation names: the clients of the download pool by index.
#include "engine/queue_manager.h"
#include "net/http_client.h"
#include "store/qb_class_names.h"

namespace tw {

// The name table and the switch in InvokeId() have to agree on the ids.
THResult TQueueManager::GetIDOfName(std::string_view Name, std::int32_t& Id) {
    return DispIdOfName(QueueManagerDispNames(), Name, Id);
}

// Ids not handled here go on to TQBClass; Flags and ArgErr are used only by that base call.
THResult TQueueManager::InvokeId(std::int32_t Id, std::uint16_t Flags, const TDispArgs& Args,
                                 TVariant& Result, std::uint32_t* ArgErr) {
    switch (Id) {
        case 1001:
            return DispReadOnly(Args, Result, TVariant::I4(std::int32_t(Clients.size())));
        case 5:
            return DispReadOnly(Args, Result, TVariant::Ansi(Caption));
        case 22:
            // Accepted without effect: Result stays as the caller passed it.
            return S_OK;
        case 1000:
        case 1002:
        case 1003:
        case 1004: {
            // The four indexed names share these checks, and each takes exactly one integer
            // argument.
            if (Args.Count() != 1) return DISP_E_BADPARAMCOUNT;
            if (!DispIsIntegerType(Args.Arg(0))) return DISP_E_BADVARTYPE;
            const std::int32_t i = DispArgAsInteger(Args.Arg(0));
            // With 4 clients, indexes 0 to 3 pass. An empty slot is refused like a bad index,
            // because the reference below needs a real client.
            if (i < 0 || std::size_t(i) >= Clients.size() || !Clients[std::size_t(i)])
                return DISP_E_BADVARTYPE;
            THTTPClient& c = *Clients[std::size_t(i)];
            if (Id == 1000) Result = TVariant::Ansi(c.GetURL());
            if (Id == 1002) Result = TVariant::Ansi(ClientStatus(i));
            if (Id == 1003) Result = TVariant::I8(c.GetContentLength());
            if (Id == 1004) Result = TVariant::I8(c.GetPosition());
            return S_OK;
        }
        default:
            return TQBClass::InvokeId(Id, Flags, Args, Result, ArgErr);
    }
}

}  // namespace tw
