// The file-save thread and the pending-write list.
#include "store/file_operation.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <unordered_map>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/gunzip.h"
#include "foundation/safe_files.h"
#include "store/overflow_dirs.h"

namespace tw {

namespace {

// Unit in which data is fed to the decoder and files are read: 262,144 bytes.
constexpr std::size_t kChunk = 256 * 1024;

// ---- The pending-write list ---------------------------------------------------------------------

struct PendingList {
    // Guards Counts and Total. Total is the sum of all counts, and a marker whose count reaches 0
    // is erased, so being in the map means having a write pending.
    std::mutex Mutex;
    std::condition_variable Changed;
    std::unordered_map<const void*, int> Counts;
    int Total = 0;
};

PendingList& Pending() {
    // Never destroyed, so a save thread still running at process exit can take its marker off the
    // list.
    static auto* P = new PendingList();
    return *P;
}

// Result of one stage: the outcome and the errno value that goes with it, 0 where no system call
// failed.
struct Step {
    FileOperationOutcome Outcome;
    int Error = 0;
};

// Decodes gzip data handed over by Read (which answers false on a read failure and sets End at
// the end) into Writer, within Limit.
template <class Reader>
Step DecodeInto(Reader Read, AtomicFileWriter& Writer, std::uint64_t Limit) {
    // The caller keeps control of Writer: this function never commits, and on StoredUndecoded the
    // caller has to abandon the writer and store the original bytes itself.
    GunzipStream Z(Limit);
    std::string In, Out;
    auto R = GunzipStream::Result::More;
    bool End = false;
    while (R == GunzipStream::Result::More) {
        In.clear();
        if (!Read(In, End)) return {FileOperationOutcome::ReadFailed, errno};
        // Data from memory ends with a filled last chunk, which is fed and then finished by the
        // next line; a file ends with an empty read, which goes straight to Finish.
        R = End && In.empty() ? Z.Finish(Out) : Z.Feed(In.data(), In.size(), Out);
        if (R == GunzipStream::Result::More && End) R = Z.Finish(Out);
        // Output is written before R is judged, so Writer may hold part of the data when the
        // result is an error or TooLarge.
        if (!Out.empty() && !Writer.Write(Out.data(), std::int64_t(Out.size())))
            return {FileOperationOutcome::WriteFailed, errno};
        Out.clear();
    }
    if (R == GunzipStream::Result::TooLarge) return {FileOperationOutcome::TooLarge, EFBIG};
    // Input that is damaged or isn't gzip at all is no failure here; it asks the caller to store
    // the bytes as they came.
    if (R == GunzipStream::Result::Error || !Z.IsGzip())
        return {FileOperationOutcome::StoredUndecoded, 0};
    return {FileOperationOutcome::Stored, 0};
}

Step WriteBytes(const std::string& Root, const std::string& Dest, const std::string& Data) {
    AtomicFileWriter W;
    if (!W.Open(Root, Dest)) return {FileOperationOutcome::WriteFailed, errno};
    // Commit is reached only after all the data was written.
    if (!W.Write(Data.data(), std::int64_t(Data.size())) || !W.Commit())
        return {FileOperationOutcome::WriteFailed, errno};
    return {FileOperationOutcome::Stored, 0};
}

Step CopyInto(const std::string& Root, const std::string& Dest, const std::string& Source) {
    const FileHandle In = OpenFileRead(Source);
    if (In == InvalidHandle) return {FileOperationOutcome::ReadFailed, errno};
    AtomicFileWriter W;
    Step S{FileOperationOutcome::Stored, 0};
    if (!W.Open(Root, Dest)) {
        S = {FileOperationOutcome::WriteFailed, errno};
    } else {
        std::string Buf(kChunk, '\0');
        for (;;) {
            std::int64_t Got = 0;
            if (!ReadSome(In, Buf.data(), std::int64_t(Buf.size()), Got)) {
                S = {FileOperationOutcome::ReadFailed, errno};
                break;
            }
            // An empty read is the end of the file and the only way out of the loop that leaves S
            // at Stored, so a partial copy is never committed.
            if (Got == 0) break;
            if (!W.Write(Buf.data(), Got)) {
                S = {FileOperationOutcome::WriteFailed, errno};
                break;
            }
        }
        if (S.Outcome == FileOperationOutcome::Stored && !W.Commit())
            S = {FileOperationOutcome::WriteFailed, errno};
    }
    // Reached on every path once the source is open. The errno values are already in S, so closing
    // can't change what is reported.
    CloseFile(In);
    return S;
}

// Moves or copies the plain source into place.
Step PlaceSource(const TFileOperation& Op, const std::string& Root) {
    // Only a temporary source may be renamed, since that takes it away from its old place; any
    // other source is copied and stays.
    if (Op.SourceIsTemporary) {
        if (!CreateFoldersBeneath(Root, FolderOf(Op.Destination)))
            return {FileOperationOutcome::WriteFailed, errno};
        // A rename keeps the old file or the new one whole; across file systems it fails and
        // the bytes are copied instead.
        if (RenameFile(Op.Source, Op.Destination, true)) return {FileOperationOutcome::Stored, 0};
    }
    return CopyInto(Root, Op.Destination, Op.Source);
}

// Carries its own copy of the operation. The marker is removed after RunFileOperation returns, so
// when the pending-write list lets a waiter go, the file's date is set and the signal has its
// result.
class TDFileOperation : public Thread {
public:
    explicit TDFileOperation(TFileOperation Op) : op_(std::move(Op)) {}

protected:
    void Execute() override {
        RunFileOperation(op_);
        RemovePendingWrite(op_.Marker);
    }

private:
    TFileOperation op_;
};

}  // namespace

// ---- Signal -------------------------------------------------------------------------------------

FileOperationOutcome FileOperationSignal::Outcome() const {
    std::lock_guard<std::mutex> L(mutex_);
    return outcome_;
}

bool FileOperationSignal::Succeeded() const {
    // StoredUndecoded counts as success because the original bytes were stored. Pending gives
    // false too, so false alone doesn't mean that the save failed.
    const auto O = Outcome();
    return O == FileOperationOutcome::Stored || O == FileOperationOutcome::StoredUndecoded;
}

int FileOperationSignal::SystemError() const {
    std::lock_guard<std::mutex> L(mutex_);
    return error_;
}

int FileOperationSignal::WindowsError() const { return WindowsFileError(SystemError()); }

std::string FileOperationSignal::ErrorText() const { return FileErrorTextForErrno(SystemError()); }

void FileOperationSignal::Finish(FileOperationOutcome Outcome, int SystemError) {
    {
        std::lock_guard<std::mutex> L(mutex_);
        // The first result stands; later calls change nothing and don't set the event again.
        if (outcome_ != FileOperationOutcome::Pending) return;
        outcome_ = Outcome;
        error_ = SystemError;
    }
    // Set after the mutex is released, so a woken thread can read the outcome without waiting for
    // this one.
    done_.Set();
}

// ---- The operation ------------------------------------------------------------------------------

FileOperationOutcome RunFileOperation(TFileOperation& Op, int* SystemError) {
    // Remains the answer when the operation has neither Data nor Source. When both are given, Data
    // is used.
    Step S{FileOperationOutcome::NothingToDo, 0};
    try {
        // Runs before Root is read and before a folder is made for the destination.
        if (Op.PrepareTarget) Op.PrepareTarget();
        std::string Root = Op.Root;
        if (Root.empty()) {
            // Without a Root the destination's own folder takes that part, and it must exist
            // before a writer opens beneath it.
            Root = FolderOf(Op.Destination);
            ForceDirectoriesFull(Root);
        }
        // A SizeLimit of 0 means the default limit. It bounds only unpacked output; bytes stored
        // as they came are not measured against it.
        const std::uint64_t Limit = Op.SizeLimit ? Op.SizeLimit : kFileOperationMaxUnpacked;
        if (Op.Data && Op.Gunzip) {
            AtomicFileWriter W;
            if (!W.Open(Root, Op.Destination)) {
                S = {FileOperationOutcome::WriteFailed, errno};
            } else {
                std::size_t Pos = 0;
                S = DecodeInto(
                    [&](std::string& In, bool& End) {
                        // For 600,000 bytes the chunks are 262,144, 262,144 and 75,712, and End is
                        // set with the third. Empty data gives an empty chunk with End set at
                        // once.
                        const std::size_t N = std::min(kChunk, Op.Data->size() - Pos);
                        In.assign(*Op.Data, Pos, N);
                        Pos += N;
                        End = Pos >= Op.Data->size();
                        return true;
                    },
                    W, Limit);
                if (S.Outcome == FileOperationOutcome::Stored && !W.Commit())
                    S = {FileOperationOutcome::WriteFailed, errno};
                if (S.Outcome == FileOperationOutcome::StoredUndecoded) {
                    // The half-used writer is dropped before WriteBytes opens another for the same
                    // destination.
                    W.Abandon();
                    S = WriteBytes(Root, Op.Destination, *Op.Data);
                    // Only a successful store is relabelled, so a WriteFailed from WriteBytes
                    // reaches the caller unchanged.
                    if (S.Outcome == FileOperationOutcome::Stored)
                        S.Outcome = FileOperationOutcome::StoredUndecoded;
                }
            }
        } else if (Op.Data) {
            S = WriteBytes(Root, Op.Destination, *Op.Data);
        } else if (!Op.Source.empty() && Op.Gunzip) {
            const FileHandle In = OpenFileRead(Op.Source);
            if (In == InvalidHandle) {
                S = {FileOperationOutcome::ReadFailed, errno};
            } else {
                AtomicFileWriter W;
                if (!W.Open(Root, Op.Destination)) {
                    S = {FileOperationOutcome::WriteFailed, errno};
                } else {
                    S = DecodeInto(
                        [&](std::string& Buf, bool& End) {
                            Buf.resize(kChunk);
                            std::int64_t Got = 0;
                            if (!ReadSome(In, Buf.data(), std::int64_t(Buf.size()), Got)) return false;
                            // Cut to the bytes really read, so the decoder never sees the unused
                            // rest of the buffer.
                            Buf.resize(std::size_t(Got));
                            End = Got == 0;
                            return true;
                        },
                        W, Limit);
                    if (S.Outcome == FileOperationOutcome::Stored && !W.Commit())
                        S = {FileOperationOutcome::WriteFailed, errno};
                }
                // Closed before PlaceSource, which renames the same file or opens it again.
                CloseFile(In);
                if (S.Outcome == FileOperationOutcome::StoredUndecoded) {
                    W.Abandon();
                    S = PlaceSource(Op, Root);
                    if (S.Outcome == FileOperationOutcome::Stored)
                        S.Outcome = FileOperationOutcome::StoredUndecoded;
                }
            }
        } else if (!Op.Source.empty()) {
            S = PlaceSource(Op, Root);
        }
        // A successful rename has already taken the source away; this removes one that was decoded
        // or copied, whatever the outcome.
        if (Op.SourceIsTemporary && !Op.Source.empty() && FileExistsNotDir(Op.Source))
            DeleteFile(Op.Source);
        Op.Data.reset();
        if (Op.FileDate != 0 && FileExistsNotDir(Op.Destination))
            SetFileDateTime(Op.Destination, Op.FileDate);
    } catch (...) {
        // An exception turns an apparent success, or work not yet begun, into WriteFailed with
        // ENOMEM; a failure already recorded keeps its own outcome and error.
        if (S.Outcome == FileOperationOutcome::NothingToDo ||
            S.Outcome == FileOperationOutcome::Stored)
            S = {FileOperationOutcome::WriteFailed, ENOMEM};
    }
    if (SystemError) *SystemError = S.Error;
    // Comes last and also after an exception, so a thread waiting on the signal is always released
    // and finds the file work over.
    if (Op.Signal) Op.Signal->Finish(S.Outcome, S.Error);
    return S.Outcome;
}

void StartFileOperation(TFileOperation Op) {
    // Listed before the thread exists, so the caller sees the write as pending at once and the
    // thread can't remove the marker before it was added.
    AddPendingWrite(Op.Marker);
    TDFileOperation* T = nullptr;
    try {
        // Op is copied, not moved, because the fallback below still needs it if no thread starts.
        T = new TDFileOperation(Op);
        // Must come before Start: the thread may finish at once, and after a successful start T is
        // not touched again here.
        T->SetFreeOnTerminate(true);
        if (T->Start()) return;
        delete T;
    } catch (...) {
        delete T;
    }
    // No thread: do the work here rather than lose it.
    RunFileOperation(Op);
    RemovePendingWrite(Op.Marker);
}

// ---- Pending-write list -------------------------------------------------------------------------

void AddPendingWrite(const void* Marker) {
    auto& P = Pending();
    std::lock_guard<std::mutex> L(P.Mutex);
    // Counted per marker: two saves under one marker make 2, and it stays pending until both are
    // removed.
    ++P.Counts[Marker];
    ++P.Total;
}

void RemovePendingWrite(const void* Marker) {
    auto& P = Pending();
    {
        std::lock_guard<std::mutex> L(P.Mutex);
        const auto It = P.Counts.find(Marker);
        // An unknown marker is ignored, so Total can't fall below the sum of the counts.
        if (It == P.Counts.end()) return;
        if (--It->second == 0) P.Counts.erase(It);
        --P.Total;
    }
    // Wakes all waiters, since they may be waiting for different markers; each checks its own
    // again.
    P.Changed.notify_all();
}

bool IsWritePending(const void* Marker) {
    auto& P = Pending();
    std::lock_guard<std::mutex> L(P.Mutex);
    return P.Counts.count(Marker) != 0;
}

int PendingWriteCount() {
    auto& P = Pending();
    std::lock_guard<std::mutex> L(P.Mutex);
    // Counts operations, not markers: two saves under one marker and one under another give 3.
    return P.Total;
}

bool WaitForPendingWrites(const void* Marker, unsigned TimeoutMs) {
    auto& P = Pending();
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::unique_lock<std::mutex> L(P.Mutex);
    while (P.Counts.count(Marker) != 0) {
        // Checked before each wait, so a TimeoutMs of 0 answers immediately. With kInfinite the
        // deadline is ignored. The limit can be overrun by one short wait or by the queued calls.
        if (TimeoutMs != kInfinite && std::chrono::steady_clock::now() >= Deadline) return false;
        // Short waits, so the main thread's queued calls keep running while it waits.
        P.Changed.wait_for(L, std::chrono::milliseconds(10));
        if (IsMainThread()) {
            // Released while queued calls run, because one that uses the pending-write list would
            // lock this same mutex. The loop then looks the marker up afresh.
            L.unlock();
            CheckSynchronize();
            L.lock();
        }
    }
    return true;
}

}  // namespace tw
