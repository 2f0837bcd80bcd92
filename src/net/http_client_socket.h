// The few socket and name-resolution calls the Internet client makes, over the platform's
// socket layer: non-blocking IPv4 TCP sockets whose connect, read, write and close events
// arrive as WM_CLIENT_SOCKET messages at the client's message target (wParam the socket,
// lParam the event with its error code in the upper 16 bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/message.h"

namespace tw {

// Socket events, with the values of the design.
inline constexpr int FD_READ_EVENT = 1;
inline constexpr int FD_WRITE_EVENT = 2;
inline constexpr int FD_CONNECT_EVENT = 16;
inline constexpr int FD_CLOSE_EVENT = 32;

// No address (a name that could not be resolved).
inline constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

// A new non-blocking TCP socket; -1 on failure.
int CreateClientSocket();
// Reports the socket's connect, read, write and close events to `window` as `msg`.
bool WatchClientSocket(int socket, WindowHandle window, MsgId msg);
// Starts connecting to an IPv4 address (network byte order); false when it failed at once.
bool ConnectClientSocket(int socket, std::uint32_t address, int port);
// Bytes taken by the system (0 when it can take none now), -1 on error.
long SendClientSocket(int socket, const char* data, std::size_t count);
// Bytes read; 0 at the end of the stream or when nothing is waiting; -1 on error.
long ReceiveClientSocket(int socket, char* buffer, std::size_t count);
// Shuts down the sending side.
void ShutdownClientSocket(int socket);
void CloseClientSocket(int socket);

// The address of a host at once (a dotted IPv4 literal or a fresh cache entry), else
// kNoAddress; never waits for the network.
std::uint32_t ClientLookupHost(const std::string& host);
// Starts or joins a look-up; the answer arrives as `msg` with wParam the address (kNoAddress
// when not found) and lParam `param`.
void ClientResolveHost(WindowHandle window, MsgId msg, const std::string& host, LParam param);

}  // namespace tw
