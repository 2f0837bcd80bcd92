// The URL database on indexed tables: the engine behind the URL database handles
// (store/url_db_iface.h) that keeps the (local name, URL) pairs in the data folder.
//
// The pairs live in one table file, "URL2s.dat" in the data folder: the table "URLs" with the
// fields FN (the local name in key form, compared without regard to ASCII letter case, no length
// limit) and URL, FN being the primary key. Each session (each handle) has its own connection to
// the file, made on its first add or look-up; sessions in different threads store and look up at
// the same time. Every add is its own small commit to the write-ahead log, which is not flushed
// to the disk per commit, so a crawl that stores a pair per file is not bound by disk flushes.
//
// Preparing a session: a legacy table "URLs.dat" (with its companions ".blb" and ".idx") is
// moved to the current name when no current table exists and handed to the legacy upgrade hook;
// a file the tables cannot read afterwards is deleted. The first session of the run puts the
// marker row (FN "c:\download\Local Files\default2.html", URL the run's day number) in the
// table when it is missing.
//
// Damage: when the table file turns out corrupt or not a database, the session rebuilds it once
// (keeping every pair that can still be read) and tries again; a second damage report within the
// same session is not repaired again, the operation then simply fails (an add is lost, a look-up
// misses). When another session rebuilt the file in the meantime, or the file was deleted or
// replaced while a session had it open, the session only reconnects (a deleted file is made
// again, empty).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/table.h"
#include "store/url_db_iface.h"

namespace tw {

// The table file's name in the data folder, and the legacy one.
inline constexpr const char* kUrlTableFile = "URL2s.dat";
inline constexpr const char* kLegacyUrlTableFile = "URLs.dat";
// FN of the marker row.
inline constexpr const char* kUrlMarkerName = "c:\\download\\Local Files\\default2.html";

// Converts a legacy table moved to Folder + "URL2s.dat" (with "URL2s.blb" and "URL2s.idx" next
// to it) into the current format in place; false when it cannot. Installed by whoever can read
// the legacy format; without one the moved file is used as it is (and deleted when unreadable).
using LegacyUrlTableUpgrade = std::function<bool(const std::string& Folder)>;
void SetLegacyUrlTableUpgrade(LegacyUrlTableUpgrade Upgrade);

class SqliteUrlDatabase : public UrlDatabaseEngine,
                          public std::enable_shared_from_this<SqliteUrlDatabase> {
public:
    // Folder: the data folder in internal spelling (a trailing "\" is added when missing); it is
    // created on first use.
    explicit SqliteUrlDatabase(std::string Folder);
    std::unique_ptr<UrlDatabaseSession> OpenSession(std::string_view SessionName) override;

    const std::string& Folder() const { return folder_; }
    // The table file in internal spelling.
    std::string TableFile() const { return folder_ + kUrlTableFile; }
    // The table's layout.
    static const TableDefinition& Definition();
    // How often a damaged table file was rebuilt through this engine.
    int RebuildCount() const { return rebuilds_.load(); }

private:
    class Session;
    friend class Session;
    // Makes the folder, migrates a legacy table, and adds the marker row once.
    void PrepareFiles();
    // Called by a session that met damage; Generation is the file generation it connected to.
    // Rebuilds the file unless another session did since; answers the new generation.
    int RepairDamage(int Generation);

    std::string folder_;
    std::mutex mutex_;  // file preparation and rebuilds
    bool markerDone_ = false;
    std::atomic<int> generation_{0};
    std::atomic<int> rebuilds_{0};
};

}  // namespace tw
