#include "net/http_client_socket.h"

// Placeholder until the platform socket layer is in place: no socket can be created, so every
// start of a network transfer fails cleanly.

namespace tw {

int CreateClientSocket() { return -1; }
bool WatchClientSocket(int, WindowHandle, MsgId) { return false; }
bool ConnectClientSocket(int, std::uint32_t, int) { return false; }
long SendClientSocket(int, const char*, std::size_t) { return -1; }
long ReceiveClientSocket(int, char*, std::size_t) { return -1; }
void ShutdownClientSocket(int) {}
void CloseClientSocket(int) {}
std::uint32_t ClientLookupHost(const std::string&) { return kNoAddress; }
void ClientResolveHost(WindowHandle, MsgId, const std::string&, LParam) {}

}  // namespace tw
