// Why a client's transfer failed, as the client saw it; the engine turns it into a reason a
// person reads. The numbers are the ones the log and the saved records have always carried:
// keep them.
#pragma once

namespace tw {

enum class ClientFailure : int {
    None = -1,                // no failure noted for this transfer
    ConnectFailed = 0,        // the connect failed after its time
    NotStarted = 1,           // the delayed start found no connection to make
    ConnectFailedAtOnce = 2,  // the connect failed at once, also after the short wait
    HostNotFound = 3,         // the name did not resolve, or no address answered
    NoSocket = 4,             // no socket could be made or watched
    ProtocolError = 5,        // the reply broke the protocol
    SecureFailed = 6,         // no secure connection (certificate or handshake)
    HeaderTooLarge = 7,       // the reply header went over its size or line limit
};

}  // namespace tw
