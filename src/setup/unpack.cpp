// Unpacking: the member writer (temporary beside the target, checksum, times, rename), the
// record walk with its checks, ZIP bundles and the program image.
#include "setup/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "foundation/zip_reader.h"
#include "platform/digest.h"
#include "platform/paths.h"
#include "setup/install_log.h"
#include "setup/install_places.h"
#include "setup/lzh_decode.h"
#include "setup/pending_renames.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

// Members and bundle entries get this mode: the owner may write them, others may only read them.
// Finish sets it with fchmod, so the umask of the process does not narrow it.
constexpr mode_t kFileMode = 0644;
constexpr mode_t kProgramMode = 0755;
// Bytes of the program image copied at a time.
constexpr std::int64_t kCopyPiece = 256 * 1024;
// The patch list is read whole into memory.
constexpr std::uint32_t kMaxPatchListSize = 256 * 1024;

std::string SystemError(int err) { return std::strerror(err); }

// The folders of `relFolder` (internal spelling, below the install folder) are made where
// missing, each logged before it is made.
bool EnsureFolders(const fs::path& installFolder, std::string_view relFolder, TInstallLog* log) {
    // ParentRel gives an empty path for a file directly in the install folder; there is nothing
    // below that folder to make then.
    if (relFolder.empty()) return true;
    const std::string root = ToInternalSpelling(installFolder);
    fs::path native = installFolder;
    std::size_t start = 0;
    // Each turn takes one more part of the path. For "a\b" the first turn has cut = 1 and sees to
    // "a"; the second finds no further separator, so cut is npos, substr(0, cut) is the whole
    // "a\b", and the loop ends after it.
    for (;;) {
        const std::size_t cut = relFolder.find('\\', start);
        native /= std::string(relFolder.substr(start, cut == std::string_view::npos ? cut : cut - start));
        std::error_code ec;
        // symlink_status does not follow links, so a link to a folder does not pass for the folder
        // here. A folder that already exists gets no log entry.
        if (!fs::is_directory(fs::symlink_status(native, ec))) {
            if (log) log->AddFolder(native.string());
            // Member builds its message from errno after a false return, so no call that may
            // change errno belongs between this failure and the return.
            if (!CreateFoldersBeneath(root, InternalJoin(root, relFolder.substr(0, cut)))) return false;
        }
        if (cut == std::string_view::npos) return true;
        start = cut + 1;
    }
}

// True when the file at `rel` below the install folder is a regular file whose SHA-256 is
// `digest`.
bool SameContent(const std::string& root, const std::string& rel, const std::string& digest) {
    const FileHandle h = OpenFileBeneath(root, InternalJoin(root, rel), BeneathAccess::Read);
    // A target that does not exist yet ends here and counts as different, which makes the caller
    // write it.
    if (h == InvalidHandle) return false;
    Digester d(DigestKind::Sha256);
    std::string buf(std::size_t(kCopyPiece), '\0');
    bool ok = true;
    for (;;) {
        std::int64_t got = 0;
        if (!ReadSome(h, buf.data(), kCopyPiece, got)) {
            // A read error counts as different content too: the caller then writes the file anew
            // instead of failing.
            ok = false;
            break;
        }
        if (got == 0) break;
        d.Update(buf.data(), std::size_t(got));
    }
    CloseFile(h);
    return ok && d.Final() == digest;
}

// One file being placed: written to a temporary beside its target, renamed over it at the end.
class PlacedFile {
public:
    // Only stores names; the disk is untouched until Open. Callers can therefore ask for Target
    // before the parent folders exist. The order after that is Open, Write for each piece, Digest
    // to compare, then Finish.
    PlacedFile(const fs::path& installFolder, std::string rel)
        : folder_(installFolder), root_(ToInternalSpelling(installFolder)), rel_(std::move(rel)) {}
    ~PlacedFile() {
        if (file_ != InvalidHandle) CloseFile(file_);
        // Any early return of a caller lands here, so a failed or cancelled file leaves no
        // temporary behind. After a successful rename tempRel_ is empty, and after a put-off one
        // kept_ is set; in both cases nothing is deleted.
        if (!tempRel_.empty() && !kept_) DeleteFileBeneath(root_, InternalJoin(root_, tempRel_));
    }
    PlacedFile(const PlacedFile&) = delete;
    PlacedFile& operator=(const PlacedFile&) = delete;

    fs::path Target() const { return NativeOf(rel_); }

    bool Open() {
        // The temporary shares the target's folder, and so normally its file system, which lets
        // the final rename replace the target in one step.
        const fs::path temp = MakeUniqueSiblingName(Target());
        const std::size_t cut = rel_.rfind('\\');
        // The same place is spelled again relative to the install folder: for "maps\a.dat" cut is
        // 4, so the prefix "maps\" is put before the temporary's file name. Without a separator
        // the file name stands alone.
        tempRel_ = (cut == std::string::npos ? std::string() : rel_.substr(0, cut + 1)) +
                   temp.filename().string();
        file_ = CreateFileBeneath(root_, InternalJoin(root_, tempRel_), false);
        if (file_ == InvalidHandle) {
            error_ = errno;
            // No file was made under this name by this object, so the destructor must not delete
            // one.
            tempRel_.clear();
            return false;
        }
        return true;
    }
    bool Write(const void* data, std::size_t count) {
        // The digest is taken from the bytes as they are handed over, so the later comparison
        // needs no second read of the file. Bytes written through Handle() bypass it.
        digest_.Update(data, count);
        size_ += std::int64_t(count);
        if (WriteExact(file_, data, std::int64_t(count))) return true;
        error_ = errno;
        return false;
    }
    FileHandle Handle() const { return file_; }
    std::int64_t Size() const { return size_; }
    std::string Digest() { return digest_.Final(); }

    // Gives the file its mode and times, flushes it and renames it over the target. A rename
    // that fails is put off to the next start (*putOff); false when the file could not be
    // finished at all.
    bool Finish(mode_t mode, const struct timespec& time, bool* putOff) {
        const struct timespec times[2] = {time, time};
        // The times are set after the last write, since a write would change the modification time
        // again. fsync comes last so that contents, mode and times are on the disk before the
        // rename makes the file visible under its final name.
        if (::fchmod(file_, mode) != 0 || ::futimens(file_, times) != 0 || ::fsync(file_) != 0) {
            error_ = errno;
            return false;
        }
        const bool closed = CloseFile(file_);
        // Cleared even when closing failed, so that the destructor does not close the same handle
        // a second time.
        file_ = InvalidHandle;
        if (!closed) {
            error_ = errno;
            return false;
        }
        if (RenameBeneath(root_, InternalJoin(root_, tempRel_), InternalJoin(root_, rel_), true)) {
            tempRel_.clear();
            return true;
        }
        // Saved before the pending rename is recorded, which may change errno. If recording fails
        // as well, kept_ stays false and the destructor deletes the temporary.
        error_ = errno;
        if (!RecordPendingRename(folder_, {NativeOf(tempRel_), Target()})) return false;
        // The recorded rename needs the temporary at the next start, so the destructor has to
        // leave it. The caller sees true together with *putOff and must not treat the target as
        // replaced yet.
        kept_ = true;
        *putOff = true;
        return true;
    }
    std::string Error() const { return SystemError(error_); }

private:
    fs::path NativeOf(const std::string& rel) const {
        std::string n = rel;
        for (char& c : n) {
            if (c == '\\') c = '/';
        }
        return folder_ / n;
    }

    fs::path folder_;
    std::string root_;
    std::string rel_;
    // Not empty exactly while this object answers for a temporary on the disk; Open fills it, a
    // successful rename empties it.
    std::string tempRel_;
    FileHandle file_ = InvalidHandle;
    Digester digest_{DigestKind::Sha256};
    std::int64_t size_ = 0;
    // errno of the step that failed, kept because later calls, clean-up among them, may overwrite
    // errno before Error() is asked.
    int error_ = 0;
    bool kept_ = false;
};

std::string ParentRel(const std::string& rel) {
    const std::size_t cut = rel.rfind('\\');
    return cut == std::string::npos ? std::string() : rel.substr(0, cut);
}

fs::path NativeBelow(const fs::path& folder, const std::string& rel) {
    std::string n = rel;
    for (char& c : n) {
        if (c == '\\') c = '/';
    }
    return folder / n;
}

// The state of one UnpackArchive call. Request, events and result are held by reference and must
// outlive it. What the first records deliver (checksums, patchText) is used by later records and
// by CopyImage.
struct Walk {
    Walk(const UnpackRequest& q, TInstallLog* l, const UnpackEvents& e, UnpackResult& r)
        : request(q), log(l), events(e), result(r) {}

    const UnpackRequest& request;
    TInstallLog* log;
    const UnpackEvents& events;
    UnpackResult& result;
    FileHandle source = InvalidHandle;
    std::int64_t sourceSize = 0;
    struct timespec time {};
    ArchiveBounds bounds;
    std::optional<MemberChecksums> checksums;
    std::string patchText;

    // Answers false in every case, so a caller can record the failure and leave with one return
    // statement.
    bool Fail(const std::string& name, const std::string& reason) {
        result.outcome = UnpackOutcome::Failed;
        result.failedName = name;
        result.reason = reason;
        return false;
    }
    // Sets the outcome itself; a caller that gets true has only to return false and must not call
    // Fail, which would overwrite it.
    bool Cancelled() {
        if (events.cancelled && events.cancelled()) {
            result.outcome = UnpackOutcome::Cancelled;
            return true;
        }
        return false;
    }
    void Progress(std::int64_t done) {
        if (events.onProgress) events.onProgress(done, sourceSize);
    }

    // Decodes the current record into memory (the checksum and patch lists).
    bool DecodeToMemory(ArchiveWalker& walker, const ArchiveRecord& r, std::uint32_t limit,
                        std::string* out) {
        // Tested before decoding, because the whole member is collected in memory and the size
        // comes from the archive's record.
        if (r.unpackedSize > limit) return Fail(r.name, "too large");
        const LzhResult lr = LzhDecode(
            r.unpackedSize,
            [&](unsigned char* b, std::size_t n) { return walker.ReadPacked(b, n); },
            [&](const char* d, std::size_t n) {
                out->append(d, n);
                return true;
            });
        if (lr != LzhResult::Ok) return Fail(r.name, "the member ends early");
        return true;
    }

    bool Member(ArchiveWalker& walker, const ArchiveRecord& r);
    bool Run();
    bool CopyImage();
};

// Handles one record in one of three ways: the checksum list and the patch list are decoded into
// memory and kept for later, anything else is placed as a file. False ends the whole walk, with
// the outcome already set by Fail.
bool Walk::Member(ArchiveWalker& walker, const ArchiveRecord& r) {
    if (IsChecksumList(r.name)) {
        std::string text;
        if (!DecodeToMemory(walker, r, std::uint32_t(kMaxChecksumListSize), &text)) return false;
        checksums = MemberChecksums::Parse(text);
        if (!checksums) return Fail(r.name, "the checksum list is damaged");
        return true;
    }
    // Until the checksum list has been read no name can be found, so that list has to come before
    // every other member in the archive.
    const std::string* listed = checksums ? checksums->Find(r.name) : nullptr;
    if (!listed) return Fail(r.name, "no checksum is listed for it");
    if (IsPatchList(r.name)) {
        std::string text;
        if (!DecodeToMemory(walker, r, kMaxPatchListSize, &text)) return false;
        if (Sha256Digest(text) != *listed) return Fail(r.name, "its checksum does not match");
        patchText = std::move(text);
        return true;
    }
    // The name comes from the archive and is checked before any path is built from it; below this
    // line only *rel is used for paths, r.name for messages and tests of its kind.
    const std::optional<std::string> rel = CheckMemberName(r.name);
    if (!rel) return Fail(r.name, "the name leads outside the install folder");

    PlacedFile file(request.installFolder, *rel);
    const fs::path target = file.Target();
    bool putOff = false;
    if (events.onFile) events.onFile(target);
    if (!EnsureFolders(request.installFolder, ParentRel(*rel), log))
        return Fail(r.name, "its folder cannot be made: " + SystemError(errno));
    if (log) log->AddFile(target.string());
    const std::string root = ToInternalSpelling(request.installFolder);
    if (SameContent(root, *rel, *listed)) {
        // Already installed as it is: nothing to decode.
        result.written.push_back(target);
    } else {
        if (!file.Open()) return Fail(r.name, "it cannot be written: " + file.Error());
        // Tells a failed write, such as on a full disk, from packed data that runs out. It is
        // tested before lr, since stopping the decoder from the callback must not be reported as a
        // member that ends early.
        bool writeFailed = false;
        const LzhResult lr = LzhDecode(
            r.unpackedSize,
            [&](unsigned char* b, std::size_t n) { return walker.ReadPacked(b, n); },
            [&](const char* d, std::size_t n) {
                if (file.Write(d, n)) return true;
                writeFailed = true;
                return false;
            });
        if (writeFailed) return Fail(r.name, "it cannot be written: " + file.Error());
        if (lr != LzhResult::Ok) return Fail(r.name, "the member ends early");
        // Compared while the bytes are still in the temporary: on a mismatch the old target stays
        // as it was and the destructor removes the new file.
        if (file.Digest() != *listed) return Fail(r.name, "its checksum does not match");
        if (!file.Finish(kFileMode, time, &putOff))
            return Fail(r.name, "it cannot be written: " + file.Error());
        result.written.push_back(target);
    }
    if (putOff) {
        // The new file waits for the next start; a bundle is unpacked then too late to be
        // of use, so it fails now.
        result.renamesPutOff = true;
        if (log) log->AddFile((request.installFolder / kPendingRenamesName).string());
        if (IsBundle(r.name)) return Fail(r.name, "it cannot be put in place");
        return true;
    }
    // Reached for a bundle that was kept as identical too, so its entries are unpacked again in
    // that case.
    if (IsBundle(r.name)) {
        std::string reason;
        if (!ExtractIuzMember(target, request.installFolder, log, &reason))
            return Fail(r.name, reason);
    }
    // An older rename still waiting for this target would put its outdated file over the one just
    // placed at the next start, so it is dropped.
    RemovePendingRenames(request.installFolder, {target});
    return true;
}

bool ApplyPatchList(FileHandle file, const std::string& text, std::string* reason) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
    if (!ParsePatchList(text, &lines)) {
        *reason = "the patch list is damaged";
        return false;
    }
    for (const auto& [offset, value] : lines) {
        unsigned char bytes[4];
        // The value is stored lowest byte first, whatever the byte order of the machine. The line
        // "16=258" (258 is 0x0102) writes 02 01 00 00 at offsets 16 to 19.
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
        if (!Seek64(file, offset) || !WriteExact(file, bytes, 4)) {
            *reason = "the program cannot be patched: " + SystemError(errno);
            return false;
        }
    }
    return true;
}

bool Walk::CopyImage() {
    const std::string name(kInstalledProgramName);
    const std::string* listed = checksums ? checksums->Find(name) : nullptr;
    if (!listed) return Fail(name, "no checksum is listed for the program");
    PlacedFile file(request.installFolder, name);
    const fs::path target = file.Target();
    if (events.onFile) events.onFile(target);
    if (log) log->AddFile(target.string());
    // With a patch list the installed program differs from the listed checksum, which is that of
    // the unpatched image, so the comparison is only of use without one.
    if (patchText.empty() && SameContent(ToInternalSpelling(request.installFolder), name, *listed)) {
        result.written.push_back(target);
        Progress(sourceSize);
        return true;
    }
    if (!file.Open()) return Fail(name, "it cannot be written: " + file.Error());
    // The image ends before the four bytes of the magic that precede bounds.start. Progress
    // continues so that it ends at the full size: with sourceSize 1000 and bounds.start 604,
    // length is 600, base is 400, and the copy reports from above 400 up to 1000.
    const std::int64_t length = bounds.start - 4;
    const std::int64_t base = sourceSize - length;
    std::string buf(std::size_t(kCopyPiece), '\0');
    // The archive walk has used the same handle, so its position must be set back to the start of
    // the image.
    if (!Seek64(source, 0)) return Fail(name, "the program file cannot be read");
    for (std::int64_t copied = 0; copied < length;) {
        if (Cancelled()) return false;
        const std::int64_t piece = std::min(kCopyPiece, length - copied);
        if (!ReadExact(source, buf.data(), piece))
            return Fail(name, "the program file cannot be read");
        if (!file.Write(buf.data(), std::size_t(piece)))
            return Fail(name, "it cannot be written: " + file.Error());
        copied += piece;
        Progress(base + copied);
    }
    // Must stay ahead of the patching: the list holds the checksum of the image as it is carried,
    // and the patches go straight to the handle without entering the digest.
    if (file.Digest() != *listed) return Fail(name, "its checksum does not match");
    if (!patchText.empty()) {
        std::string reason;
        if (!ApplyPatchList(file.Handle(), patchText, &reason)) return Fail(name, reason);
    }
    bool putOff = false;
    if (!file.Finish(kProgramMode, time, &putOff))
        return Fail(name, "it cannot be written: " + file.Error());
    if (putOff) {
        result.renamesPutOff = true;
        if (log) log->AddFile((request.installFolder / kPendingRenamesName).string());
    } else {
        RemovePendingRenames(request.installFolder, {target});
    }
    result.written.push_back(target);
    return true;
}

// Removes temporaries that a killed install left in the install folder.
void SweepLeftovers(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    const std::string root = ToInternalSpelling(folder);
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // is_regular_file follows links, so links are ruled out by the second test. An error from
        // either test does not end the loop, because a successful increment clears ec again.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (!IsTemporarySibling(it->path().filename().string())) continue;
        // A temporary that waits for a put-off rename stays.
        bool pending = false;
        for (const PendingRename& p : ReadPendingRenames(folder)) pending |= p.temporary == it->path();
        if (pending) continue;
        if (const auto name = InternalPathInside(folder, it->path())) DeleteFileBeneath(root, *name);
    }
}

// The order matters: the bounds are found first, the install folder is made before it is swept,
// and the sweep comes before this run creates temporaries of its own. The source handle stays open
// on return; UnpackArchive closes it on every outcome.
bool Walk::Run() {
    const std::optional<ArchiveBounds> found = OpenArchiveTail(request.source);
    if (!found) {
        result.outcome = UnpackOutcome::NoArchive;
        return false;
    }
    bounds = *found;
    source = OpenFileRead(ToInternalSpelling(request.source));
    struct stat st {};
    if (source == InvalidHandle || ::fstat(source, &st) != 0)
        return Fail(request.source.string(), "the program file cannot be read");
    sourceSize = st.st_size;
    time = st.st_mtim;

    if (!EnsureFolderLogged(request.installFolder, log))
        return Fail(request.installFolder.string(), "the folder cannot be made: " + SystemError(errno));
    SweepLeftovers(request.installFolder);
    Progress(0);

    ArchiveWalker walker(source, bounds, request.extensionFilter);
    ArchiveRecord record;
    std::set<std::string, std::less<>> seen;
    for (;;) {
        if (Cancelled()) return false;
        const ArchiveWalker::Step step = walker.Next(record);
        // Any step but Member ends the walk without an error here; a listed member that was not
        // reached is found by the comparison with the list below.
        if (step != ArchiveWalker::Step::Member) break;
        Progress(walker.Position() - bounds.start);
        if (!Member(walker, record)) return false;
        if (walker.ReadFailed()) return Fail(record.name, "the program file cannot be read");
        seen.insert(record.name);
    }
    // Every member the list names must have come (only those of the filter, with one).
    if (!checksums) return Fail(std::string(kChecksumListName), "the archive has no checksum list");
    for (const auto& [name, digest] : checksums->Entries()) {
        // The program is in the list but is no record of the archive; CopyImage deals with it.
        if (name == kInstalledProgramName || seen.count(name)) continue;
        if (!request.extensionFilter.empty() &&
            MemberExtension(name) != UpperAscii(request.extensionFilter))
            continue;
        return Fail(name, "it is missing from the archive");
    }
    // The program comes last, so it is replaced only after every member has been placed or put
    // off.
    if (request.extensionFilter.empty() && !CopyImage()) return false;
    result.outcome = UnpackOutcome::Done;
    Progress(sourceSize);
    return true;
}

}  // namespace

UnpackResult UnpackArchive(const UnpackRequest& request, TInstallLog* log,
                           const UnpackEvents& events) {
    UnpackResult result;
    Walk walk(request, log, events, result);
    walk.Run();
    if (walk.source != InvalidHandle) CloseFile(walk.source);
    return result;
}

bool ExtractIuzMember(const fs::path& bundle, const fs::path& installFolder, TInstallLog* log,
                      std::string* reason) {
    const std::optional<std::string> bundleName = InternalPathInside(installFolder, bundle);
    // Cuts the install folder and one separator off the name: with the root "R", "R\maps\a.iuz"
    // becomes "maps\a.iuz". folderRel is then "maps", and an entry "x\y.txt" goes to
    // "maps\x\y.txt".
    const std::optional<std::string> bundleRel =
        bundleName ? std::optional<std::string>(bundleName->substr(
                         ToInternalSpelling(installFolder).size() + 1))
                   : std::nullopt;
    if (!bundleRel) {
        *reason = "the bundle lies outside the install folder";
        return false;
    }
    const std::string root = ToInternalSpelling(installFolder);
    const std::string folderRel = ParentRel(*bundleRel);
    struct stat st {};
    if (::stat(bundle.c_str(), &st) != 0) {
        *reason = "the bundle cannot be read";
        return false;
    }
    bool ok = true;
    {
        // The block ends the reader's life before the bundle is deleted below. A bundle that
        // cannot be opened as ZIP returns from inside it and stays on the disk.
        TZipReader zip(ToInternalSpelling(bundle));
        if (!zip.Ok()) {
            *reason = "the bundle is no ZIP archive";
            return false;
        }
        for (const TZipReader::Entry& e : zip.Entries()) {
            std::string name = e.name;
            // A folder entry ends in a separator, which has to go before the name is checked and
            // joined like a file's.
            if (e.folder) name.pop_back();
            const std::optional<std::string> rel = CheckMemberName(name);
            if (!rel || e.link) {
                *reason = "the entry \"" + e.name + "\" is refused";
                ok = false;
                break;
            }
            const std::string targetRel = folderRel.empty() ? *rel : folderRel + "\\" + *rel;
            if (e.folder) {
                if (!EnsureFolders(installFolder, targetRel, log)) {
                    *reason = "the folder of \"" + e.name + "\" cannot be made";
                    ok = false;
                    break;
                }
                continue;
            }
            if (!EnsureFolders(installFolder, ParentRel(targetRel), log)) {
                *reason = "the folder of \"" + e.name + "\" cannot be made";
                ok = false;
                break;
            }
            PlacedFile file(installFolder, targetRel);
            if (log) log->AddFile(NativeBelow(installFolder, targetRel).string());
            bool putOff = false;
            // The steps run strictly in this order and the first failure skips the rest, so an
            // entry that was not read completely is never renamed over its target.
            if (!file.Open() ||
                !zip.ReadEntry(e.index, kArchiveMaxMemberSize,
                               [&](std::string_view part) {
                                   return file.Write(part.data(), part.size());
                               }) ||
                !file.Finish(kFileMode, st.st_mtim, &putOff)) {
                *reason = "the entry \"" + e.name + "\" cannot be written";
                ok = false;
                break;
            }
        }
    }
    // Also done after a refused or failed entry; the entries placed before it stay.
    DeleteFileBeneath(root, *bundleName);
    return ok;
}

bool ParsePatchList(std::string_view text,
                    std::vector<std::pair<std::uint32_t, std::uint32_t>>* out) {
    auto number = [](std::string_view s, std::uint64_t limit, std::uint32_t* v) {
        // Ten digits are enough for 4294967295, and no ten-digit number can overflow the 64-bit
        // sum, so the limit can be tested once at the end, before narrowing to 32 bits.
        if (s.empty() || s.size() > 10) return false;
        std::uint64_t n = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + std::uint64_t(c - '0');
        }
        if (n > limit) return false;
        *v = std::uint32_t(n);
        return true;
    };
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        std::uint32_t offset = 0, value = 0;
        // The offset limit leaves room for the four bytes written there. Blanks, signs or a second
        // "=" fail as non-digits. On false, out may already hold the lines before the bad one.
        if (eq == std::string_view::npos ||
            !number(line.substr(0, eq), std::uint64_t(kArchiveMaxFileSize) - 4, &offset) ||
            !number(line.substr(eq + 1), 0xFFFFFFFFull, &value))
            return false;
        out->emplace_back(offset, value);
    }
    return true;
}

}  // namespace tw
