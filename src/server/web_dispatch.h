// The steps that the answering modules of the server share (implemented in web_server.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tw {
class Event;
}

namespace tw::web {

class TEvent;

// Access for a remote client: it must give the server's credentials (the server then has a
// user name and protection on) or, for a folder protected by its own, that folder's. Answers
// 401 (with the realm, "Zq" when empty) and true when the client gave neither; false (and
// nothing sent) for a client of this machine or one that gave them.
bool RefuseRemoteClient(TEvent& C, std::string_view FolderCredential = {},
                        std::string_view Realm = {});

// Posts the request's log line ("<status> <path>") to the queue window when the server's
// requests are logged.
void PostServerLog(const TEvent& C, std::string_view Path);

// Registers the event a connection waits on for a download, so that stopping the server cuts
// the wait short (set at once when the server is not running); and forgets it again.
void AddDownloadWait(const std::shared_ptr<Event>& E);
void RemoveDownloadWait(const std::shared_ptr<Event>& E);

// The not-found answer for a local path that names nothing (web_notfound.cpp).
void AnswerNotFound(TEvent& C, const std::string& LocalPath);

}  // namespace tw::web
