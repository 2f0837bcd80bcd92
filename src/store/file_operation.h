// The file-save thread: when a download finishes, its bytes (in memory or in a temporary file)
// are put in their final place in the download store on a background thread, so that the main
// thread returns at once. One operation writes the data or moves / copies the source into place,
// decodes a gzip body on the way when asked, sets the file's date, and then tells whoever waits.
//
// Contract:
//   - The destination is replaced atomically: the new content goes to a temporary name in the
//     destination's folder and is renamed over the final name (or the temporary source file is
//     renamed there when it lies on the same file system), so a crash never leaves a half-written
//     file under the final name. Writes go beneath Root without following links.
//   - A gzip body is decoded into place with a cap on the unpacked size (SizeLimit, else
//     kFileOperationMaxUnpacked); data over the cap ends the operation with TooLarge and leaves no
//     file. Data that is not gzip, or gzip data that is corrupt or cut short, is stored as received.
//   - The file date is set only on a destination that exists afterwards; it never creates one.
//   - The signal (when given) is always set at the end, also when the operation failed or could
//     not be started, and tells the outcome and the system error.
//   - While an operation runs, its Marker (the identity of the project the file belongs to) is on
//     the pending-write list, from the moment StartFileOperation returns; other threads poll the
//     list before they read files of that project. Operations of one marker are counted, so the
//     marker stays listed until the last of them ends.
// The copy into a browser's cache has no counterpart on this system and is not done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/datetime.h"
#include "platform/thread.h"

namespace tw {

// Unpacked-size cap of a gzip body when the project sets no size limit.
inline constexpr std::uint64_t kFileOperationMaxUnpacked = 4ull << 30;

enum class FileOperationOutcome {
    Pending,          // not ended yet
    Stored,           // the destination holds the data (decoded when asked)
    StoredUndecoded,  // gzip asked, but the data was not valid gzip: stored as received
    NothingToDo,      // neither data nor a source
    ReadFailed,       // the source could not be opened or read
    WriteFailed,      // the destination (or its folder) could not be written; see the error
    TooLarge,         // the unpacked size would pass the cap
};

// What the waiting side sees: set once when the operation ends.
class FileOperationSignal {
public:
    // Waits up to TimeoutMs (kInfinite: no limit); true once the operation ended.
    bool Wait(unsigned TimeoutMs = kInfinite) { return done_.WaitFor(TimeoutMs); }
    bool IsSet() const { return done_.IsSet(); }
    FileOperationOutcome Outcome() const;
    bool Succeeded() const;
    // The system error (errno) of a failed write or read, 0 when none.
    int SystemError() const;
    // The error as a Windows file error code and its text ("Disk full" ...), for the log.
    int WindowsError() const;
    std::string ErrorText() const;

    // Called once by the operation.
    void Finish(FileOperationOutcome Outcome, int SystemError);

private:
    mutable std::mutex mutex_;
    FileOperationOutcome outcome_ = FileOperationOutcome::Pending;
    int error_ = 0;
    Event done_{true};
};

struct TFileOperation {
    std::string Source;       // a temporary or downloaded file to move or decode; may be empty
    std::string Destination;  // the final file (internal spelling)
    std::string Root;         // the folder the destination must lie beneath; empty: its own folder
    bool SourceIsTemporary = false;  // the source may be moved, and is deleted afterwards
    TDateTime FileDate = 0;          // modification time to set (local time); 0 for none
    bool Utf8 = false;               // the destination is UTF-8 text (names are bytes here)
    std::optional<std::string> Data;  // bytes to write instead of a source
    bool Gunzip = false;              // the bytes are gzip-encoded: decode them into place
    std::uint64_t SizeLimit = 0;      // the project's size limit for the unpacked data; 0: none
    const void* Marker = nullptr;     // pending-write identity (the project); may be null
    // Run first on the thread (turning the file that stands where a folder is needed into one).
    std::function<void()> PrepareTarget;
    std::shared_ptr<FileOperationSignal> Signal;
};

// Starts the operation on a background thread and returns at once. When none can be started, the
// operation runs here instead, so it is never lost.
void StartFileOperation(TFileOperation Operation);
// Runs the operation on the calling thread (the thread's body); answers its outcome. Callers
// other than StartFileOperation put the marker on the pending list themselves if they need it.
FileOperationOutcome RunFileOperation(TFileOperation& Operation, int* SystemError = nullptr);

// The pending-write list.
void AddPendingWrite(const void* Marker);
void RemovePendingWrite(const void* Marker);
bool IsWritePending(const void* Marker);
int PendingWriteCount();
// Waits until no operation of Marker runs (running the main thread's queued calls when called
// there); false when TimeoutMs passed first.
bool WaitForPendingWrites(const void* Marker, unsigned TimeoutMs);

}  // namespace tw
