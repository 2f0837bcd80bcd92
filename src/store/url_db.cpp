// The URL database engine on the indexed-table layer.
#include "store/url_db.h"

#include <cmath>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "store/engine_globals.h"

namespace tw {

namespace {

std::mutex& UpgradeMutex() {
    static std::mutex M;
    return M;
}

// Callers hold UpgradeMutex while they use the reference. The slot is never destroyed, so it can
// still be used during static destruction.
LegacyUrlTableUpgrade& UpgradeSlot() {
    static auto* Slot = new LegacyUrlTableUpgrade();
    return *Slot;
}

std::filesystem::path SystemFile(const std::string& Internal) {
    return std::filesystem::path(ToSystemPath(Internal));
}

}  // namespace

void SetLegacyUrlTableUpgrade(LegacyUrlTableUpgrade Upgrade) {
    std::lock_guard<std::mutex> Lock(UpgradeMutex());
    UpgradeSlot() = std::move(Upgrade);
}

const TableDefinition& SqliteUrlDatabase::Definition() {
    static const TableDefinition D = [] {
        TableDefinition T;
        T.Name = "URLs";
        T.Fields = {{"FN", TableFieldType::Text, true}, {"URL", TableFieldType::Text, false}};
        T.PrimaryKey = {"FN"};
        return T;
    }();
    return D;
}

SqliteUrlDatabase::SqliteUrlDatabase(std::string Folder) : folder_(std::move(Folder)) {
    // Lets file names be appended directly: "d:\data" becomes "d:\data\". An empty folder stays
    // empty, which leaves the file names relative.
    if (!folder_.empty() && folder_.back() != '\\') folder_ += '\\';
}

void SqliteUrlDatabase::PrepareFiles() {
    // Under mutex_.
    if (!DirectoryExistsW(folder_)) ForceDirectoriesFull(folder_);
    const std::string Current = TableFile();
    const std::string Legacy = folder_ + kLegacyUrlTableFile;
    // An existing current table wins, so a legacy file never overwrites newer pairs.
    if (FileExistsNotDir(Legacy) && !PathExists(Current)) {
        const std::string Base = folder_ + "URL2s";
        // The table and its companions must carry the new base name before the upgrade hook runs,
        // since the hook is given only the folder.
        RenameFile(Legacy, Current);
        RenameFile(folder_ + "URLs.blb", Base + ".blb");
        RenameFile(folder_ + "URLs.idx", Base + ".idx");
        LegacyUrlTableUpgrade Upgrade;
        {
            std::lock_guard<std::mutex> Lock(UpgradeMutex());
            // The hook is copied out so that it runs without UpgradeMutex held; a long conversion
            // then does not block SetLegacyUrlTableUpgrade.
            Upgrade = UpgradeSlot();
        }
        // Without a hook the moved file goes straight to the trial open below; a hook that answers
        // false skips that open and has the file deleted.
        bool Usable = !Upgrade || Upgrade(folder_);
        if (Usable) {
            TableStatus S = TableStatus::Failed;
            Usable = Table::Open(SystemFile(Current), Definition(), false, &S) != nullptr;
        }
        if (!Usable) Table::DeleteFiles(SystemFile(Current));
        // The legacy companions go whether or not the upgrade worked, as the current format does
        // not use them.
        for (const char* Ext : {".blb", ".idx", ".dup", ".bup", ".iup"}) DeleteFile(Base + Ext);
    }
    if (!markerDone_) {
        TableStatus S = TableStatus::Failed;
        if (auto T = Table::Open(SystemFile(Current), Definition(), true, &S)) {
            // Set only once the table opened or proved damaged. After another failure it stays
            // false, so the next session to prepare tries the marker again.
            markerDone_ = true;
            const std::int32_t Day =
                Engine().StartDay != 0 ? Engine().StartDay : std::int32_t(std::lround(Now()));
            // The result is ignored because on later runs the row is normally there already, and
            // it then keeps its first day number.
            T->Insert({std::string(kUrlMarkerName), std::to_string(Day)});
        } else if (S == TableStatus::Damaged) {
            markerDone_ = true;  // the sessions meet the damage and repair it
        }
    }
}

// The generation check lets one rebuild serve every session that met the same damage. Two sessions
// at generation 0 both report it: the first rebuilds and moves the number to 1, the second finds 1
// instead of 0, skips the rebuild and just takes 1 as its own.
int SqliteUrlDatabase::RepairDamage(int Generation) {
    std::lock_guard<std::mutex> Lock(mutex_);
    if (generation_.load() == Generation) {
        Table::Rebuild(SystemFile(TableFile()), Definition());
        ++rebuilds_;
        ++generation_;
    }
    return generation_.load();
}

// One connection to the table file. Store and Find pass their operation to Run, which connects
// through Connect and retries after a repair. The shared pointer keeps the engine alive as long as
// a session exists.
class SqliteUrlDatabase::Session : public UrlDatabaseSession {
public:
    explicit Session(std::shared_ptr<SqliteUrlDatabase> Owner) : owner_(std::move(Owner)) {}

    void Store(const std::string& Name, const std::string& Url) override {
        Run([&](Table& T) {
            const TableStatus S = T.Insert({Name, Url});
            // A name that is already stored keeps its first URL, and that counts as success.
            return S == TableStatus::Exists ? TableStatus::Ok : S;
        });
    }

    bool Find(const std::string& Name, std::string& Url) override {
        TableRow Row;
        const TableStatus S = Run([&](Table& T) { return T.Find({Name}, &Row); });
        if (S != TableStatus::Ok || Row.size() < 2) return false;
        // A value that comes back as an integer is turned into its decimal text; one that is
        // neither text nor integer gives an empty URL but still counts as found.
        if (const auto* Text = std::get_if<std::string>(&Row[1])) Url = *Text;
        else if (const auto* Num = std::get_if<std::int64_t>(&Row[1])) Url = std::to_string(*Num);
        else Url.clear();
        return true;
    }

private:
    // Runs Op on the session's table, connecting first; on damage repairs once per session.
    template <class Fn>
    TableStatus Run(Fn Op) {
        for (int Attempt = 0; Attempt < 2; ++Attempt) {
            TableStatus S = Connect();
            if (S == TableStatus::Ok) S = Op(*table_);
            if (S != TableStatus::Damaged) return S;
            // The connection is closed before the repair because it still holds the damaged file.
            table_.reset();
            if (repaired_) return S;
            repaired_ = true;
            generation_ = owner_->RepairDamage(generation_);
        }
        return TableStatus::Damaged;
    }

    TableStatus Connect() {
        // A file rebuilt by another session, or deleted or replaced from outside, is no longer
        // the one this connection holds: pairs written through it would be lost.
        if (table_ && (generation_ != owner_->generation_.load() || table_->FileReplaced()))
            table_.reset();
        if (table_) return TableStatus::Ok;
        // Read before the file is opened: a rebuild that slips in between then shows up as a
        // generation mismatch on the next call and forces a reconnect.
        if (prepared_) generation_ = owner_->generation_.load();
        {
            std::lock_guard<std::mutex> Lock(owner_->mutex_);
            if (!prepared_) {
                prepared_ = true;
                generation_ = owner_->generation_.load();
                owner_->PrepareFiles();
            } else if (!DirectoryExistsW(owner_->folder_)) {
                ForceDirectoriesFull(owner_->folder_);  // the data folder went with the file
            }
        }
        TableStatus S = TableStatus::Failed;
        table_ = Table::Open(SystemFile(owner_->TableFile()), Definition(), true, &S);
        return table_ ? TableStatus::Ok : S;
    }

    std::shared_ptr<SqliteUrlDatabase> owner_;
    std::unique_ptr<Table> table_;
    bool prepared_ = false;
    bool repaired_ = false;
    int generation_ = 0;
};

std::unique_ptr<UrlDatabaseSession> SqliteUrlDatabase::OpenSession(std::string_view) {
    // Needs the engine to be owned by a shared_ptr already; otherwise shared_from_this throws.
    return std::make_unique<Session>(shared_from_this());
}

}  // namespace tw
