/*
 * Keeps a small text file of renames to retry, one tab-separated pair per line. Each change reads
 * the whole list, alters it in memory and writes it back through WriteList. Usable is the common
 * gate: it filters lines on reading, vets a new rename before it is recorded, and supplies the
 * internal names that the delete and rename calls take.
 */
#include "setup/pending_renames.h"

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "platform/paths.h"
#include "setup/install_places.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxListSize = 1u << 20;

std::string ListText(const std::vector<PendingRename>& list) {
    std::string text;
    for (const PendingRename& r : list) {
        text += r.temporary.string();
        text += '\t';
        text += r.target.string();
        text += "\r\n";
    }
    return text;
}

bool WriteList(const fs::path& installFolder, const std::vector<PendingRename>& list) {
    const std::string root = ToInternalSpelling(installFolder);
    // An empty list is stored as no file at all, which ReadPendingRenames reads back as an empty
    // list.
    if (list.empty()) {
        DeleteFileBeneath(root, InternalJoin(root, kPendingRenamesName));
        return true;
    }
    return ReplaceFileBeneath(root, InternalJoin(root, kPendingRenamesName), ListText(list));
}

// The line's paths as internal names below the install folder, when the line may be carried
// out.
bool Usable(const fs::path& installFolder, const PendingRename& r, std::string* temporary,
            std::string* target) {
    // Both outputs are written only after every check has passed, so a refused pair leaves the
    // caller's strings as they were.
    const auto t = InternalPathInside(installFolder, r.temporary);
    const auto g = InternalPathInside(installFolder, r.target);
    if (!t || !g) return false;
    if (r.temporary.parent_path() != r.target.parent_path()) return false;
    if (!IsTemporarySibling(r.temporary.filename().string())) return false;
    *temporary = *t;
    *target = *g;
    return true;
}

}  // namespace

std::vector<PendingRename> ReadPendingRenames(const fs::path& installFolder) {
    std::vector<PendingRename> list;
    const std::string name = ToInternalSpelling(installFolder / kPendingRenamesName);
    const FileHandle h = OpenFileRead(name);
    if (h == InvalidHandle) return list;
    const std::string text = ReadStrFromHandle(h, std::int64_t(kMaxListSize));
    CloseFile(h);
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t tab = line.find('\t');
        // A malformed line is skipped without giving up the rest; since it never enters the list,
        // the next write drops it from the file.
        if (tab == std::string_view::npos) continue;
        PendingRename r{fs::path(std::string(line.substr(0, tab))),
                        fs::path(std::string(line.substr(tab + 1)))};
        std::string t, g;
        if (Usable(installFolder, r, &t, &g)) list.push_back(std::move(r));
    }
    return list;
}

bool RecordPendingRename(const fs::path& installFolder, const PendingRename& rename) {
    std::string t, g;
    if (!Usable(installFolder, rename, &t, &g)) return false;
    std::vector<PendingRename> list = ReadPendingRenames(installFolder);
    // A newer temporary for the same target replaces the older one.
    const std::string root = ToInternalSpelling(installFolder);
    for (auto it = list.begin(); it != list.end();) {
        if (it->target == rename.target) {
            // When the same temporary is recorded again, only its old line goes: the file itself
            // is the one the new line needs.
            std::string oldTemp, oldTarget;
            if (Usable(installFolder, *it, &oldTemp, &oldTarget) && it->temporary != rename.temporary)
                DeleteFileBeneath(root, oldTemp);
            // erase already yields the next element, so only the other branch advances.
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    list.push_back(rename);
    return WriteList(installFolder, list);
}

void RemovePendingRenames(const fs::path& installFolder, const std::vector<fs::path>& targets) {
    std::vector<PendingRename> list = ReadPendingRenames(installFolder);
    if (list.empty()) return;
    const std::string root = ToInternalSpelling(installFolder);
    const std::size_t before = list.size();
    // The predicate also deletes files; this is sound because erase_if calls it exactly once for
    // each element.
    std::erase_if(list, [&](const PendingRename& r) {
        for (const fs::path& t : targets) {
            if (r.target == t) {
                std::string temp, target;
                if (Usable(installFolder, r, &temp, &target)) DeleteFileBeneath(root, temp);
                return true;
            }
        }
        return false;
    });
    if (list.size() != before) WriteList(installFolder, list);
}

int ApplyPendingRenames(const fs::path& installFolder) {
    std::vector<PendingRename> list = ReadPendingRenames(installFolder);
    if (list.empty()) return 0;
    const std::string root = ToInternalSpelling(installFolder);
    int done = 0;
    std::erase_if(list, [&](const PendingRename& r) {
        std::string temp, target;
        // Returning true takes the line off the list, whether it was carried out or given up.
        if (!Usable(installFolder, r, &temp, &target)) return true;
        if (RenameBeneath(root, temp, target, true)) {
            ++done;
            return true;
        }
        // A temporary that has gone cannot be renamed any more.
        return !FileExistsNotDir(ToInternalSpelling(r.temporary));
    });
    // The list is written only after all the renames. If the program ends before this, finished
    // lines are still listed; at the next start their temporaries are gone, so they are dropped
    // then.
    WriteList(installFolder, list);
    // Counts successes, not dropped lines: with one rename done, one temporary gone and one
    // failing again, the result is 1 and one line stays.
    return done;
}

}  // namespace tw
