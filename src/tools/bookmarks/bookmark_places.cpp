// Firefox's bookmark database. The file is copied first (the running browser keeps it locked
// and writes it while we read), together with its write-ahead log: a running browser keeps its
// newest changes there, often every bookmark it ever took. The copy is opened read-only
// (immutable when there is no log to apply), with a statement budget so that a crafted schema
// cannot keep the reader busy. The folder tree is built in memory from one query, with a cycle
// guard and the builder's depth limit.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/bookmarks/bookmark_builder.h"
#include "tools/bookmarks/bookmarks.h"

namespace tw {

namespace {

// A places database larger than this is not copied (history makes them large, bookmarks
// alone never are).
constexpr std::int64_t kMaxPlacesBytes = std::int64_t(512) * 1024 * 1024;
// Progress callbacks (one per kStepsPerCallback virtual machine steps) before a query is
// abandoned.
constexpr int kStepsPerCallback = 10000;
constexpr int kMaxCallbacks = 20000;
// Rows of moz_bookmarks read at most (tags and their entries count as rows too).
constexpr std::size_t kRowsPerItem = 4;

struct TRow {
    std::int64_t Id = 0;
    int Type = 0;
    std::int64_t Position = 0;
    std::string Title;
    std::string Url;
};

constexpr int kTypeLink = 1;
constexpr int kTypeFolder = 2;

class TPlacesDb {
public:
    ~TPlacesDb() {
        if (db_) sqlite3_close(db_);
    }
    // WithLog: a "-wal" file lies beside File and is applied (the copy's folder is private, so
    // the shared-memory file SQLite makes for it is ours too); else nothing beside File is read.
    bool Open(const std::string& File, bool WithLog, std::string& Error) {
        // A URI names the file: every byte that is not plainly safe is percent-encoded.
        std::string Uri = "file:";
        static const char kHex[] = "0123456789ABCDEF";
        for (unsigned char C : File) {
            if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '/' || C == '.' ||
                C == '-' || C == '_') {
                Uri += static_cast<char>(C);
            } else {
                Uri += '%';
                Uri += kHex[C >> 4];
                Uri += kHex[C & 15];
            }
        }
        Uri += WithLog ? "?mode=ro" : "?mode=ro&immutable=1";
        if (sqlite3_open_v2(Uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
            Error = db_ ? sqlite3_errmsg(db_) : "out of memory";
            return false;
        }
        // The schema comes from the file: none of its functions, triggers or views is trusted.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_progress_handler(db_, kStepsPerCallback, &TPlacesDb::Progress, this);
        return true;
    }
    // Runs Sql with Params bound as text; OnRow gets each row's statement. False on an error.
    template <typename F>
    bool Query(const char* Sql, const std::vector<std::string>& Params, F&& OnRow, std::string& Error) {
        callbacks_ = 0;
        sqlite3_stmt* Stmt = nullptr;
        if (sqlite3_prepare_v2(db_, Sql, -1, &Stmt, nullptr) != SQLITE_OK) {
            Error = sqlite3_errmsg(db_);
            return false;
        }
        for (std::size_t I = 0; I < Params.size(); ++I)
            sqlite3_bind_text(Stmt, static_cast<int>(I + 1), Params[I].data(), static_cast<int>(Params[I].size()),
                              SQLITE_TRANSIENT);
        int Rc;
        while ((Rc = sqlite3_step(Stmt)) == SQLITE_ROW)
            if (!OnRow(Stmt)) break;
        const bool Ok = Rc == SQLITE_ROW || Rc == SQLITE_DONE;
        if (!Ok) Error = callbacks_ > kMaxCallbacks ? "the database takes too long to read" : sqlite3_errmsg(db_);
        sqlite3_finalize(Stmt);
        return Ok;
    }
    // Whether Name is a real table (not a view that could compute anything).
    bool IsTable(const char* Name) {
        bool Found = false;
        std::string Ignored;
        Query("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {Name},
              [&](sqlite3_stmt*) { return !(Found = true); }, Ignored);
        return Found;
    }

private:
    static int Progress(void* Self) { return ++static_cast<TPlacesDb*>(Self)->callbacks_ > kMaxCallbacks ? 1 : 0; }
    sqlite3* db_ = nullptr;
    int callbacks_ = 0;
};

std::string ColumnText(sqlite3_stmt* Stmt, int Column) {
    const auto* Text = sqlite3_column_text(Stmt, Column);
    return Text ? std::string(reinterpret_cast<const char*>(Text), static_cast<std::size_t>(sqlite3_column_bytes(Stmt, Column)))
                : std::string();
}

// The id of a root folder: from moz_bookmarks_roots in older databases, else by its fixed guid.
std::int64_t RootId(TPlacesDb& Db, bool HasRootsTable, const char* RootName, const char* Guid, std::int64_t Fallback) {
    std::int64_t Id = 0;
    std::string Ignored;
    auto Take = [&](sqlite3_stmt* S) {
        Id = sqlite3_column_int64(S, 0);
        return false;
    };
    if (HasRootsTable) Db.Query("SELECT folder_id FROM moz_bookmarks_roots WHERE root_name=?", {RootName}, Take, Ignored);
    if (Id == 0) Db.Query("SELECT id FROM moz_bookmarks WHERE guid=?", {Guid}, Take, Ignored);
    return Id != 0 ? Id : Fallback;
}

class TPlacesTree {
public:
    TPlacesTree(std::unordered_map<std::int64_t, std::vector<TRow>>& Children, TBookmarkBuilder& B)
        : children_(Children), b_(B) {}
    // Adds the contents of folder Id at the builder's current level.
    void Fill(std::int64_t Id) {
        if (!visited_.insert(Id).second) return;  // a folder that is its own ancestor
        auto It = children_.find(Id);
        if (It == children_.end()) return;
        for (const TRow& Row : It->second) {
            if (b_.Full()) return;
            if (Row.Type == kTypeLink) {
                b_.AddLink(Row.Title, Row.Url);
            } else if (Row.Type == kTypeFolder) {
                if (visited_.count(Row.Id)) continue;
                b_.OpenFolder(Row.Title);
                if (b_.Keeping()) Fill(Row.Id);
                b_.CloseFolder();
            }
        }
    }
    bool Has(std::int64_t Id) const {
        auto It = children_.find(Id);
        return It != children_.end() && !It->second.empty();
    }

private:
    std::unordered_map<std::int64_t, std::vector<TRow>>& children_;
    TBookmarkBuilder& b_;
    std::unordered_set<std::int64_t> visited_;
};

TBookmarkRead ReadPlaces(const std::string& CopyFile, bool WithLog, const TBookmarkLimits& Limits) {
    TBookmarkRead Out;
    TBookmarkBuilder B(Limits, Out);
    TPlacesDb Db;
    std::string Error;
    if (!Db.Open(CopyFile, WithLog, Error)) {
        B.Fail("The bookmark database could not be opened: " + Error + ".");
        return Out;
    }
    if (!Db.IsTable("moz_bookmarks") || !Db.IsTable("moz_places")) {
        B.Fail("The file is not a Firefox bookmark database (no bookmark tables).");
        return Out;
    }
    const bool HasRoots = Db.IsTable("moz_bookmarks_roots");
    const std::int64_t Menu = RootId(Db, HasRoots, "menu", "menu________", 2);
    const std::int64_t Toolbar = RootId(Db, HasRoots, "toolbar", "toolbar_____", 0);
    const std::int64_t Unfiled = RootId(Db, HasRoots, "unfiled", "unfiled_____", 0);

    std::unordered_map<std::int64_t, std::vector<TRow>> Children;
    const std::size_t MaxRows = Limits.MaxItems * kRowsPerItem;
    std::size_t Rows = 0;
    bool TooMany = false;
    const bool Ok = Db.Query(
        "SELECT b.id, b.type, b.parent, b.position, b.title, p.url FROM moz_bookmarks b "
        "LEFT JOIN moz_places p ON p.id = b.fk",
        {},
        [&](sqlite3_stmt* S) {
            if (++Rows > MaxRows) return !(TooMany = true);
            TRow Row;
            Row.Id = sqlite3_column_int64(S, 0);
            Row.Type = sqlite3_column_int(S, 1);
            Row.Position = sqlite3_column_int64(S, 3);
            if (Row.Type != kTypeLink && Row.Type != kTypeFolder) return true;
            Row.Title = ColumnText(S, 4).substr(0, 4 * Limits.MaxCaptionChars + 64);
            Row.Url = ColumnText(S, 5);
            Children[sqlite3_column_int64(S, 2)].push_back(std::move(Row));
            return true;
        },
        Error);
    if (!Ok) B.Fail("The bookmark database could not be read: " + Error + ".");
    if (TooMany) B.Fail("The bookmark database holds too many rows; only the first ones were read.");
    for (auto& [Parent, List] : Children)
        std::stable_sort(List.begin(), List.end(), [](const TRow& A, const TRow& Z) {
            return A.Position != Z.Position ? A.Position < Z.Position : A.Id < Z.Id;
        });

    TPlacesTree Tree(Children, B);
    Tree.Fill(Menu);
    struct TOtherRoot {
        std::int64_t Id;
        const char* Caption;
    };
    for (const TOtherRoot& Root : {TOtherRoot{Toolbar, "Bookmarks Toolbar"}, TOtherRoot{Unfiled, "Other Bookmarks"}}) {
        if (Root.Id == 0 || Root.Id == Menu || !Tree.Has(Root.Id)) continue;
        B.OpenFolder(Root.Caption);
        if (B.Keeping()) Tree.Fill(Root.Id);
        B.CloseFolder();
    }
    return Out;
}

// Copies Source into a new file CopyName, keeping the bytes copied so far (Copied, across the
// database and its log) within kMaxPlacesBytes; Error is set on a failure.
bool CopyFileInto(QFile& Source, const QString& CopyName, std::int64_t& Copied, const std::string& PlacesFile,
                  std::string& Error) {
    QFile Copy(CopyName);
    if (!Copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        Error = "The bookmark database could not be copied: " + Copy.errorString().toStdString();
        return false;
    }
    char Buffer[64 * 1024];
    for (;;) {
        const qint64 N = Source.read(Buffer, sizeof Buffer);
        if (N < 0) {
            Error = "The bookmark database could not be read: " + Source.errorString().toStdString();
            return false;
        }
        if (N == 0) break;
        Copied += N;
        if (Copied > kMaxPlacesBytes) {
            Error = "The bookmark database " + PlacesFile + " is larger than 512 MB and was not read.";
            return false;
        }
        if (Copy.write(Buffer, N) != N) {
            Error = "The bookmark database could not be copied: " + Copy.errorString().toStdString();
            return false;
        }
    }
    if (!Copy.flush()) {
        Error = "The bookmark database could not be copied: " + Copy.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace

TBookmarkRead ReadPlacesCopy(const std::string& CopyFile, const TBookmarkLimits& Limits) {
    return ReadPlaces(CopyFile, false, Limits);
}

TBookmarkRead ReadFirefoxPlaces(const std::string& PlacesFile, const TBookmarkLimits& Limits) {
    TBookmarkRead Out;
    QFile Source(QString::fromStdString(PlacesFile));
    if (!Source.open(QIODevice::ReadOnly)) {
        Out.Error = "The bookmark database " + PlacesFile + " could not be opened: " + Source.errorString().toStdString();
        return Out;
    }
    // The write-ahead log beside it, when there is one, is copied with it.
    QFile Log(QString::fromStdString(PlacesFile + "-wal"));
    const bool WithLog = Log.open(QIODevice::ReadOnly);
    if (Source.size() + (WithLog ? Log.size() : 0) > kMaxPlacesBytes) {
        Out.Error = "The bookmark database " + PlacesFile + " is larger than 512 MB and was not read.";
        return Out;
    }
    // The copy lives in a private folder (mode 0700) removed with it.
    QTemporaryDir Folder(QDir::tempPath() + QStringLiteral("/tarnwell-places-XXXXXX"));
    if (!Folder.isValid()) {
        Out.Error = "No temporary folder for a copy of the bookmark database: " + Folder.errorString().toStdString();
        return Out;
    }
    const QString CopyName = Folder.filePath(QStringLiteral("places.sqlite"));
    std::int64_t Copied = 0;
    if (!CopyFileInto(Source, CopyName, Copied, PlacesFile, Out.Error)) return Out;
    if (WithLog && !CopyFileInto(Log, CopyName + QStringLiteral("-wal"), Copied, PlacesFile, Out.Error)) return Out;
    return ReadPlaces(CopyName.toStdString(), WithLog, Limits);
}

}  // namespace tw
