// The store's door for the tools and project deletion.
#include "store/store_door.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/safe_files.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "platform/thread.h"
#include "store/download_store.h"

namespace tw {

namespace {

// Runs Op after the store's requests for Target (and for the names Also) taken so far (see the
// header); errno as Op left it.
bool InStoreOrder(std::string_view Root, std::string_view Target, const std::function<bool()>& Op,
                  std::vector<std::string> Also = {}) {
    // The main thread must not wait for the store, and a store writer that queued here would wait
    // for work of its own kind, so both run Op directly.
    if (IsMainThread() || OnStoreWriter()) return Op();
    bool Ok = false;
    int Error = 0;
    StoreRequest R;
    R.Root = std::string(Root);
    R.Target = std::string(Target);
    R.AlsoOrdered = std::move(Also);
    // Op, Ok and Error are captured by reference, which holds only because RunInStore returns
    // after the request has run. errno belongs to one thread, so the writer's value is carried
    // back in Error and set again for the caller, where MoveStoreFile tests it for EXDEV.
    R.Prepare = [&] {
        errno = 0;
        Ok = Op();
        Error = errno;
    };
    RunInStore(std::move(R));
    errno = Error;
    return Ok;
}

}  // namespace

TStoreFileWriter::TStoreFileWriter() = default;
TStoreFileWriter::~TStoreFileWriter() = default;

bool TStoreFileWriter::Open(std::string_view Root, std::string_view Path, bool KeepExisting) {
    writer_ = std::make_unique<AtomicFileWriter>();
    root_ = std::string(Root);
    path_ = std::string(Path);
    keepExisting_ = KeepExisting;
    // Root and path are kept because Commit and the batch need them later to order the file. After
    // a failed open the writer is dropped, so Write and Commit then simply return false.
    if (writer_->Open(Root, Path, KeepExisting)) return true;
    writer_.reset();
    return false;
}

bool TStoreFileWriter::Write(std::string_view Bytes) {
    return writer_ && writer_->Write(Bytes.data(), std::int64_t(Bytes.size()));
}

// Works on the open handle, so it must come before the writer commits or is handed to a batch. A
// time of 0 or less leaves the file's times alone.
void TStoreFileWriter::SetTime(std::int64_t UnixTime) {
    if (!writer_ || UnixTime <= 0) return;
    const struct timespec Times[2] = {{time_t(UnixTime), 0}, {time_t(UnixTime), 0}};
    (void)::futimens(writer_->Handle(), Times);
}

bool TStoreFileWriter::Commit(std::int64_t UnixTime, bool Flush) {
    if (!writer_) return false;
    SetTime(UnixTime);
    AtomicFileWriter& W = *writer_;
    // Only a file that replaces nothing may take its name before its content is on the disk.
    const bool FlushFile = Flush || !keepExisting_;
    const bool Ok = InStoreOrder(root_, path_, [&W, FlushFile] { return W.Commit(false, FlushFile); });
    // The writer goes whether or not the commit worked, so a second Commit returns false; a retry
    // has to start with Open.
    writer_.reset();
    return Ok;
}

void TStoreFileWriter::Abandon() { writer_.reset(); }

// The inner batch gets a limit one higher than this class uses: with 128, Flush runs here at 128
// waiting files while the inner limit is 129. That way the store's earlier requests are waited for
// before the names are given.
TStoreFileBatch::TStoreFileBatch(std::size_t MaxPending, BatchNaming Naming)
    : batch_(std::make_unique<AtomicFileBatch>(MaxPending + 1, Naming)),
      maxPending_(MaxPending ? MaxPending : 1),
      naming_(Naming) {}

// A failure in this last flush is not reported to anyone; a caller that needs the result calls
// Flush itself first.
TStoreFileBatch::~TStoreFileBatch() { (void)Flush(); }

bool TStoreFileBatch::Add(TStoreFileWriter& Writer, std::int64_t UnixTime) {
    if (!Writer.writer_) return false;
    Writer.SetTime(UnixTime);
    if (naming_ == BatchNaming::NewNamesAtOnce) {
        // A free name is taken in the store's order for the file; a file that waits for its
        // flush (its name is in use) is ordered again when it is named.
        const std::size_t Before = batch_->PendingCount();
        std::unique_ptr<AtomicFileWriter> W = std::move(Writer.writer_);
        const bool Ok = InStoreOrder(Writer.root_, Writer.path_, [this, &W] { return batch_->Add(std::move(W)); });
        // A grown count means the file did not get its name yet. Only such files are remembered
        // for ordering, so files named at once do not count toward maxPending_.
        if (batch_->PendingCount() > Before) pending_.emplace_back(std::move(Writer.root_), std::move(Writer.path_));
        if (!Ok) return false;
        return pending_.size() < maxPending_ || Flush();
    }
    // Recorded before the file is handed over and taken back if the batch refuses it, so pending_
    // lists only files that the batch holds.
    pending_.emplace_back(std::move(Writer.root_), std::move(Writer.path_));
    if (!batch_->Add(std::move(Writer.writer_))) {
        pending_.pop_back();
        return false;
    }
    return pending_.size() < maxPending_ || Flush();
}

bool TStoreFileBatch::Flush() {
    // With NewNamesAtOnce an empty list does not mean nothing is left to do: files already named
    // may still need their content flushed.
    if (pending_.empty() && naming_ == BatchNaming::AfterFlush) return true;
    // The store's requests for these files taken so far run first; then the files are flushed
    // together and named.
    for (const auto& [Root, Path] : pending_) (void)InStoreOrder(Root, Path, [] { return true; });
    // Cleared before the outcome is known, so files that fail are not ordered or tried again by a
    // later Flush.
    pending_.clear();
    return batch_->Flush();
}

std::size_t TStoreFileBatch::Failures() const { return batch_->Failures(); }

bool CreateStoreFolders(std::string_view Root, std::string_view Folder) {
    return CreateFoldersBeneath(Root, Folder);
}

bool DeleteStoreFile(std::string_view Root, std::string_view Path) {
    return InStoreOrder(Root, Path, [Root, Path] { return DeleteFileBeneath(Root, Path); });
}

bool DeleteStoreFileAndCompanion(std::string_view Root, std::string_view Path) {
    const bool Gone = DeleteStoreFile(Root, Path);
    // The companion's result is ignored; only the main file decides what is returned.
    DeleteStoreFile(Root, std::string(Path) + ".primary");
    return Gone;
}

TStoreDeletion DeleteStoreFiles(std::string_view Root, std::string_view Folder,
                                const std::vector<std::string>& Names, bool WithCompanions,
                                bool RemoveFolder) {
    TStoreDeletion Out;
    if (Names.empty() && !RemoveFolder) return Out;
    Out.Errors.reserve(Names.size());
    std::string Base(Folder);
    if (!Base.empty() && Base.back() != '\\') Base += '\\';
    std::size_t From = 0;
    // The body runs at least once, so an empty list with RemoveFolder still sends the request that
    // removes the folder. 600 names go as 0 to 255, 256 to 511 and 512 to 599, and only the last
    // part touches the folder.
    do {
        const std::size_t To = std::min(Names.size(), From + kStoreDeletionBatch);
        const bool Last = To == Names.size();
        const std::vector<std::string> Part(Names.begin() + std::ptrdiff_t(From),
                                            Names.begin() + std::ptrdiff_t(To));
        // Companions holds plain names in the same order as Part, so index K means the same file
        // in both error lists. Ordered holds the paths with their folder, companions included, so
        // the request waits for earlier work on each of them.
        std::vector<std::string> Companions, Ordered;
        for (const std::string& Name : Part) {
            Ordered.push_back(Base + Name);
            if (!WithCompanions) continue;
            Companions.push_back(Name + ".primary");
            Ordered.push_back(Base + Companions.back());
        }
        std::vector<int> Errors, CompanionErrors;
        (void)InStoreOrder(
            Root, {},
            [&] {
                (void)DeleteFilesBeneath(Root, Folder, Part, Errors);
                if (!Companions.empty()) (void)DeleteFilesBeneath(Root, Folder, Companions, CompanionErrors);
                if (Last && RemoveFolder) {
                    Out.FolderRemoved = RemoveFolderBeneath(Root, Folder);
                    // errno is read inside the request, on the thread where the removal failed.
                    // EIO stands in for 0, so a folder that stayed always has a reason.
                    if (!Out.FolderRemoved) Out.FolderError = errno != 0 ? errno : EIO;
                }
                return true;
            },
            std::move(Ordered));
        for (std::size_t K = 0; K < Part.size(); ++K) {
            // A name without a result counts as an I/O error, never as deleted.
            int E = K < Errors.size() ? Errors[K] : EIO;
            if (E == 0) ++Out.Deleted;
            const int C = K < CompanionErrors.size() ? CompanionErrors[K] : 0;
            // A companion's failure replaces only a 0 or ENOENT of the main file. If the file went
            // but its companion gave EACCES, the name counts in both Deleted and Failed and its
            // entry is EACCES.
            if ((E == 0 || E == ENOENT) && C != 0 && C != ENOENT) E = C;
            if (E != 0 && E != ENOENT) ++Out.Failed;
            Out.Errors.push_back(E);
        }
        From = To;
    } while (From < Names.size());
    return Out;
}

bool RemoveStoreFolder(std::string_view Root, std::string_view Folder) {
    return RemoveFolderBeneath(Root, Folder);
}

bool IsStoreFolderFile(std::string_view Name) {
    const std::string L = LowerAscii(Name);
    for (const char* F : kStoreFolderFiles)
        if (L == F) return true;
    return false;
}

bool RemoveFolderIfOnlyStoreFiles(std::string_view Root, std::string_view Folder) {
    TStringList Entries;
    ListFolderEntries(Folder, Entries, false);
    std::string Base(Folder);
    if (!Base.empty() && Base.back() != '\\') Base += '\\';
    // Everything is checked before anything is deleted, so one foreign entry leaves the folder's
    // own files in place too.
    for (int I = 0; I < Entries.Count(); ++I)
        if (!IsStoreFolderFile(Entries[I]) || Entries.ObjectInt(I) == 1) return false;
    // Single results need no check: a file that stayed keeps the folder from being empty, and the
    // removal below then fails.
    for (int I = 0; I < Entries.Count(); ++I) DeleteStoreFile(Root, Base + Entries[I]);
    return RemoveStoreFolder(Root, Folder);
}

bool CopyStoreFile(std::string_view FromRoot, std::string_view From, std::string_view ToRoot,
                   std::string_view To, bool ReplaceExisting, bool Flush) {
    const FileHandle In = OpenFileBeneath(FromRoot, From, BeneathAccess::Read);
    if (In == InvalidHandle) return false;
    TStoreFileWriter Out;
    bool Ok = Out.Open(ToRoot, To, !ReplaceExisting);
    if (!Ok) {
        // Closing the source may change errno, so the reason Open failed is saved and restored
        // around it.
        const int Error = errno;
        CloseFile(In);
        errno = Error;
        return false;
    }
    std::string Buffer(1 << 16, '\0');
    while (Ok) {
        std::int64_t Got = 0;
        if (!ReadSome(In, Buffer.data(), std::int64_t(Buffer.size()), Got)) Ok = false;
        else if (Got == 0) break;
        else Ok = Out.Write(std::string_view(Buffer.data(), std::size_t(Got)));
    }
    struct stat St {};
    // When the source's time cannot be read, 0 is passed on and Commit leaves the copy's times as
    // they are.
    const std::int64_t Time = ::fstat(In, &St) == 0 ? std::int64_t(St.st_mtime) : 0;
    const int Error = errno;
    CloseFile(In);
    if (!Ok) {
        errno = Error;
        // Leaving without Commit destroys Out, so an incomplete copy never takes the target's
        // name.
        return false;
    }
    return Out.Commit(Time, Flush);
}

bool MoveStoreFile(std::string_view FromRoot, std::string_view From, std::string_view ToRoot,
                   std::string_view To, bool ReplaceExisting, bool* Copied) {
    const bool Moved = InStoreOrder(FromRoot, From, [&] {
        return MoveBetweenRoots(FromRoot, From, ToRoot, To, ReplaceExisting);
    });
    if (Moved) return true;
    // Only a move across file systems falls back to copying; any other error, such as EEXIST, is
    // left in errno for the caller.
    if (errno != EXDEV) return false;
    // Another file system: a copy that is whole on the disk before the original goes.
    if (Copied) *Copied = true;
    // The original is deleted only if the copy was committed, here with the default flush. If that
    // deletion fails, the result is false although the copy is in place. Copied is set before the
    // attempt, so it tells which way was taken, not that it worked.
    return CopyStoreFile(FromRoot, From, ToRoot, To, ReplaceExisting) && DeleteStoreFile(FromRoot, From);
}

}  // namespace tw
