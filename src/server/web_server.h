// The local web server: browsers browse the downloaded projects through it as if they were
// online, and the program shows pages of its own in them.
//
// One listener thread per listening address (127.0.0.1 and ::1, or every interface when remote
// clients are let in) accepts connections; each connection gets a thread of its own (a pooled
// worker) that reads its one request, answers it and closes the socket (no keep-alive). At most
// kMaxConnections are served at once; further clients wait in the listen queue.
//
// The server never changes the project tree itself. Pages that read the tree are built on the
// main thread (Thread::Synchronize); commands are handed to the tree's owner through the hooks
// below, run on the main thread without the connection waiting for them (the one wait, for a
// download asked for by the not-found page, is for its event).
//
// The host names, tokens and checks that keep downloaded pages away from the commands are in
// web_security.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tw {
class Event;
class TDClass;
class TDContainer;
class TRegistryE;
}  // namespace tw

namespace tw::web {

inline constexpr int kMaxConnections = 256;
// Ports tried after the configured one when it cannot be bound: 7000 and the 2,000 after it.
inline constexpr int kFallbackPortStart = 7000;

// The server's settings, replaced as a whole by the main thread and read by the connections.
struct TWebServerSettings {
    bool LocalAccess = true;       // only clients of this machine; listen on loopback only
    bool PasswordProtect = false;  // remote clients must give the credentials below
    std::string User;              // the server's user name
    std::string PasswordHash;      // the salted hash of its password (never the password)
    std::string ExtraHead;         // markup after "<head>" of the start and not-found pages
    bool SlowServer = false;       // pace file bodies at 4096 bytes per 200 ms
};
void SetServerSettings(TWebServerSettings Settings);
std::shared_ptr<const TWebServerSettings> ServerSettings();
// Reads "HTTPLocalAccess", "HTTPSrv.PasswordProtect", "HU" (in the program's credential
// encoding) and "HP" (a salted hash; an older encoded password is hashed as it is read) from an
// open settings key into the settings.
void LoadServerSettings(TRegistryE& Store);

// What the tree's owner (the main window, or the command-line run) does for the server. Every
// hook runs on the main thread; an empty one means the owner does not offer that command.
struct TWebServerHooks {
    // Adds a link to the selected project: Text is the URL, optionally followed by
    // "\r\nPOST=" data and "\r\nReferer=" lines. Done (may be null) is set when the link's
    // download has ended or the project refused it; the owner sets it at once when it cannot
    // take the link.
    std::function<void(const std::string& Text, std::shared_ptr<Event> Done)> AddLink;
    // The New Project wizard (24) and the options at the server's page (27).
    std::function<void(int Command, std::int32_t Param)> ProjectCommand;
    // A project's properties at the page for a reject reason.
    std::function<void(std::int32_t IID, std::int32_t Reason)> ShowProjectProperties;
    // The add-page dialog with the posted data.
    std::function<void(const std::string& Data)> AddPage;
    // A folder that a script page appended to the top level.
    std::function<void(TDContainer& Folder)> NodeAdded;
    // The project selected in the tree (null when none).
    std::function<TDClass*()> SelectedProject;
};
void SetServerHooks(TWebServerHooks Hooks);
std::shared_ptr<const TWebServerHooks> ServerHooks();

// Starts the server on Port (0: any free port; a taken port falls back to 7000 and up); a
// running server is stopped first. Also publishes the project tree's snapshot. Main thread.
// False when no port could be bound (the server then does not run).
bool StartWebServer(int Port);
// Stops the listeners, ends the connections under way (their sockets are shut down and their
// waits cut short) and waits for them. Main thread.
void StopWebServer();
bool WebServerRunning();
// The port bound; 0 when the server does not run.
int WebServerPort();
// "http://127.0.0.1:<port>/" (stored files) and "http://localhost:<port>/" (own pages); empty
// when the server does not run.
std::string StoreBaseUrl();
std::string PagesBaseUrl();

// Run-time switches.
void SetAutoSave(bool On);  // missing pages are downloaded when a browser asks for them
bool AutoSave();
void SetShowWelcomePage(bool On);
bool ShowWelcomePage();
void SetLastBrowsedProject(std::int32_t IID);
std::int32_t LastBrowsedProject();
// The User-Agent and Accept-Language of the first client that identified as Internet Explorer.
std::string BrowserUserAgent();
std::string BrowserAcceptLanguage();

}  // namespace tw::web
