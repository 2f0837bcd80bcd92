// Forwarding pages and file-to-folder conversion in the download store.
//
// When a URL was redirected, or stored under a Content-Disposition name, saved pages may still
// link to its old local name: WriteMovedStub leaves a small HTML page there that sends the
// browser on to the new name. When a URL needs a folder where an earlier download stored a
// file, ConvertFileToFolder turns that file into the folder's default document. Every file
// written, renamed or deleted here lies beneath the project's download folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tw {

class TGetRec;

// The relative path from the folder of FromName to ToName ("../" once per extra folder of
// FromName), with the common folder part of ToName dropped. Separators are kept as written.
std::string RelativeLink(std::string_view FromName, std::string_view ToName);

// The stub page that forwards to Link.
std::string MovedStubText(std::string_view Link);
// The link a stub writes: RelativeLink of the two names, bytes from 0x80 up written as %XX when
// Utf8, backslashes made slashes up to the first '#' or '?', the fragment appended; quotes and
// angle brackets are escaped so that the link cannot leave its attribute.
std::string MovedStubLink(std::string_view From, std::string_view To, bool Utf8,
                          std::string_view Fragment);

// Writes the stub for MovedFrom -> MovedTo through the download store: the conversion of a file
// standing where the stub's folder is needed, the page (replaced atomically) and, once it is in
// place, its description record. With ReturnRecord the caller (a parser) waits for the stub and
// gets a new record describing it (the caller owns it; null when the stub could not be written).
// Otherwise null is returned at once and the stub, once in place, is reported to the queue
// manager's OnFileSaved callback on the main thread.
TGetRec* WriteMovedStub(TGetRec& Rec, bool ReturnRecord);

// Converts the nearest existing file among the parent folders of ConvertPath into a folder
// holding it as the default document, then clears ConvertPath. The work runs on a writer of the
// download store; a worker thread that calls it waits for it (never the main thread).
void ConvertFileToFolder(TGetRec& Rec);

// The second half of a conversion, on a writer of the store: the file Moved (the file that stood
// under the name Cand, moved aside) becomes the default document of the folder Cand (made when
// missing), parsed into it for Rec's project; its ".primary" companion follows and its
// description record is copied into the folder. False (reported) when the document could not be
// written: the file then stays under Moved.
bool MoveIntoItsFolder(TGetRec& Rec, const std::string& Root, const std::string& Cand,
                       const std::string& Moved);

// For a store request writing FileName for Rec: the step that makes the file, put aside because
// a folder took its name meanwhile (StoreRequest::FolderInTheWay), that folder's default
// document, as a conversion does. Empty without a project.
std::function<bool(const std::string&)> FileIntoFolderOnceAside(const TGetRec& Rec,
                                                                 const std::string& FileName);

}  // namespace tw
