// The full-text index on SQLite FTS5 (see fulltext.h).
#include "platform/fulltext.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/sql_db.h"

namespace tw {

namespace {

namespace fs = std::filesystem;

// A document is one row in each table, tied together by documents.id = document_text.rowid. The
// list runs whenever Ensure opens an index with Create, so each statement must bear being run
// again on an existing index.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS documents(id INTEGER PRIMARY KEY, path TEXT NOT NULL,"
    " path_key TEXT NOT NULL UNIQUE, url TEXT NOT NULL, title TEXT NOT NULL,"
    " project_ids TEXT NOT NULL, file_time INTEGER NOT NULL)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS document_text USING fts5(title, body,"
    " tokenize='unicode61 remove_diacritics 2')",
    // New terms are kept in memory up to 64 MB before they are written out as a segment:
    // fewer, larger segments and fewer merges while a batch is added.
    "INSERT INTO document_text(document_text, rank) VALUES('hashsize', 67108864)",
};

// The comparison key of a path: ASCII letters folded, as the download store names files.
std::string PathKey(std::string_view Path) {
    // Bytes outside A-Z are kept, so UTF-8 sequences stay whole: "Docs/A.HTML" gives
    // "docs/a.html". Stored keys were made by this rule; changing it would stop old rows from
    // being found.
    std::string K(Path);
    for (char& C : K)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
    return K;
}

// A field of a result line: the separators of the line format become spaces.
std::string LineField(std::string_view S) {
    // Each separator is replaced by one space, so a title such as "a|b" can't add a fifth field to
    // its line or break it in two.
    std::string F(S);
    for (char& C : F)
        if (C == '|' || C == '\r' || C == '\n') C = ' ';
    return F;
}

// Tells whether a term has anything to search for. Bytes from 0x80 up count as word characters
// without being decoded, so non-Latin terms pass.
bool HasTokenChar(std::string_view S) {
    for (const char C : S) {
        const auto B = static_cast<unsigned char>(C);
        if ((B >= '0' && B <= '9') || (B >= 'a' && B <= 'z') || (B >= 'A' && B <= 'Z') ||
            B >= 0x80)
            return true;
    }
    return false;
}

fs::path DatabasePath(const std::string& Folder) { return fs::path(Folder) / kFullTextFileName; }

}  // namespace

TFullTextIndex::TFullTextIndex() : db_(std::make_unique<SqlDatabase>()) {}

TFullTextIndex::~TFullTextIndex() { Close(); }

void TFullTextIndex::Close() {
    // An unfinished pass is dropped, not committed; CloseIndexWriter must run first if its
    // documents are to stay.
    if (inPass_) db_->Exec("ROLLBACK");
    inPass_ = false;
    db_->Close();
    folder_.clear();
}

std::string TFullTextIndex::TakeDamageReport() {
    std::string R;
    // The swap empties damage_, so each report is handed out once; an empty string means there is
    // nothing to tell.
    R.swap(damage_);
    return R;
}

// Looks at the code of the connection's latest error, so it has to be asked before another
// statement runs.
bool TFullTextIndex::Damaged() const {
    const int Code = db_->ErrorCode();
    return Code == SQLITE_CORRUPT || Code == SQLITE_NOTADB;
}

// Call it right after the failing statement and before any ROLLBACK, which could replace the error
// text and code. damaged_ is only ever set here; MoveAside clears it.
void TFullTextIndex::Fail(const char* What) {
    error_ = std::string(What) + ": " + db_->Error();
    if (Damaged()) damaged_ = true;
}

void TFullTextIndex::MoveAside() {
    // Copied first because Close clears folder_. Closing comes before the rename so that the
    // connection no longer holds the file.
    const std::string Folder = folder_;
    Close();
    damaged_ = false;
    const fs::path Db = DatabasePath(Folder);
    const auto Stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    fs::path Aside = Db;
    Aside += ".damaged-" + std::to_string(Stamp);
    std::error_code Ec;
    fs::rename(Db, Aside, Ec);
    if (Ec) {
        // It cannot even be moved: take it away so that a new index can be made.
        fs::remove(Db, Ec);
        damage_ = Db.string() + " (removed)";
    } else {
        damage_ = Aside.string();
    }
    // These side files belong to the database just taken away; a new one under the same name must
    // not find them.
    for (const char* Side : {"-wal", "-shm"}) {
        fs::path P = Db;
        P += Side;
        fs::remove(P, Ec);
    }
}

// Gets the index of Folder open, reusing the connection when it already is. With Create a missing
// folder, file or schema is made; without it a missing index is an error and nothing is created.
bool TFullTextIndex::Ensure(const std::string& Folder, bool Create) {
    // Damage met by an earlier call is dealt with here, at the next use, and not in the middle of
    // the pass that found it.
    if (damaged_ && !folder_.empty()) MoveAside();
    if (db_->IsOpen() && folder_ == Folder) return true;
    Close();
    std::error_code Ec;
    if (!Create && !fs::exists(DatabasePath(Folder), Ec)) {
        error_ = "no index in " + Folder;
        return false;
    }
    // The second attempt is for a damaged index: the first moves it aside, the second makes a new
    // one in its place. Any other failure ends the loop at once.
    for (int Attempt = 0; Attempt < 2; ++Attempt) {
        if (Create) fs::create_directories(Folder, Ec);
        if (!db_->Open(DatabasePath(Folder).string())) {
            Fail("cannot open the index");
            return false;
        }
        // Set before the statements below can fail, because MoveAside takes the folder from here.
        folder_ = Folder;
        // A larger page cache keeps the term index's pages in memory through a pass.
        bool Ok = db_->Exec("PRAGMA journal_mode=WAL") && db_->Exec("PRAGMA synchronous=NORMAL") &&
                  db_->Exec("PRAGMA cache_size=-65536");
        if (Ok && Create)
            for (const char* Statement : kSchema) Ok = Ok && db_->Exec(Statement);
        // An opened file without the documents table is not taken for an index, and a reader
        // doesn't add the table.
        if (Ok && !Create) Ok = db_->TableExists("documents");
        if (Ok) return true;
        Fail("cannot open the index");
        if (!damaged_) break;
        MoveAside();
        // A reader has nothing left to search once the damaged file is gone; making the new index
        // is left to a later call with Create.
        if (!Create) return false;
    }
    Close();
    return false;
}

bool TFullTextIndex::Begin() {
    passFailed_ = false;
    // IMMEDIATE asks for the write lock now, so a competing writer shows up here and not halfway
    // through the pass.
    if (!db_->Exec("BEGIN IMMEDIATE")) {
        Fail("cannot begin a pass");
        return false;
    }
    inPass_ = true;
    return true;
}

bool TFullTextIndex::IndexExists(const std::string& Folder) { return Ensure(Folder, false); }

// Opens a write pass despite its name, since DeleteOldVersionOfDocument removes rows. It does the
// same as OpenIndexWriter.
bool TFullTextIndex::OpenIndexSearcherAndReader(const std::string& Folder) {
    return Ensure(Folder, true) && Begin();
}

// Same means the stored copy has this file time and stays; Replaced means an old copy was removed
// and its project ids are in OldProjectIds; None means no copy was found or a statement failed. A
// failure also marks the pass, so it will be rolled back.
TOldVersion TFullTextIndex::DeleteOldVersionOfDocument(const std::string& Path,
                                                       std::int64_t FileTime,
                                                       std::string& OldProjectIds) {
    OldProjectIds.clear();
    std::string Id, Time;
    const bool Ok = db_->Query("SELECT id, file_time, project_ids FROM documents WHERE path_key=?",
                               {PathKey(Path)}, [&](const std::vector<std::string>& Row) {
                                   Id = Row[0];
                                   Time = Row[1];
                                   OldProjectIds = Row[2];
                                   return false;
                               });
    if (!Ok) {
        Fail("cannot look up a document");
        passFailed_ = true;
        return TOldVersion::None;
    }
    if (Id.empty()) return TOldVersion::None;
    // Times are compared as decimal text and only for equality: a stored 200 against a given 100
    // counts as replaced just like the reverse.
    if (Time == std::to_string(FileTime)) {
        OldProjectIds.clear();
        return TOldVersion::Same;
    }
    // Both rows must go, or the text would stay behind without its document. Parameters are handed
    // over as strings, hence the CASTs to integer.
    if (!db_->Exec("DELETE FROM document_text WHERE rowid=CAST(? AS INTEGER)", {Id}) ||
        !db_->Exec("DELETE FROM documents WHERE id=CAST(? AS INTEGER)", {Id})) {
        Fail("cannot remove an older copy");
        passFailed_ = true;
        OldProjectIds.clear();
        return TOldVersion::None;
    }
    return TOldVersion::Replaced;
}

// Ends the pass like CloseIndexWriter but drops its result; a failed commit shows only in error_.
void TFullTextIndex::CloseIndexSearcherAndReader() { CloseIndexWriter(); }

bool TFullTextIndex::OpenIndexWriter(const std::string& Folder) {
    return Ensure(Folder, true) && Begin();
}

bool TFullTextIndex::AddHTMLDocument(std::string_view Text, const std::string& Path,
                                     const std::string& Url, const std::string& Title,
                                     const std::string& ProjectIds, std::int64_t FileTime) {
    if (!inPass_) {
        error_ = "no write pass is open";
        return false;
    }
    const std::string Key = PathKey(Path);
    const std::string Time = std::to_string(FileTime);
    // No savepoint per document: FTS5 writes its pending terms out at every savepoint, which
    // would undo the batching. A failed document fails the pass, which is rolled back.
    std::string Id;
    // Finds out whether the path is already indexed, so that its id can be kept; path_key is
    // unique, so one row is enough.
    bool Ok = db_->Query("SELECT id FROM documents WHERE path_key=?", {Key},
                         [&](const std::vector<std::string>& Row) {
                             Id = Row[0];
                             return false;
                         });
    if (Ok && !Id.empty()) {
        // The old text goes first because the insert below, shared by both branches, uses the same
        // rowid again.
        Ok = db_->Exec("DELETE FROM document_text WHERE rowid=CAST(? AS INTEGER)", {Id}) &&
             db_->Exec("UPDATE documents SET path=?, url=?, title=?, project_ids=?,"
                       " file_time=CAST(? AS INTEGER) WHERE id=CAST(? AS INTEGER)",
                       {Path, Url, Title, ProjectIds, Time, Id});
    } else if (Ok) {
        Ok = db_->Exec("INSERT INTO documents(path, path_key, url, title, project_ids, file_time)"
                       " VALUES(?, ?, ?, ?, ?, CAST(? AS INTEGER))",
                       {Path, Key, Url, Title, ProjectIds, Time});
        // Read before the text is inserted, since that insert would change the last row id.
        if (Ok) Id = std::to_string(db_->LastInsertRowId());
    }
    Ok = Ok && db_->Exec("INSERT INTO document_text(rowid, title, body)"
                         " VALUES(CAST(? AS INTEGER), ?, ?)",
                         {Id, Title, std::string(Text)});
    if (!Ok) {
        Fail("cannot add a document");
        passFailed_ = true;
        return false;
    }
    return true;
}

// Commits only if no step of the pass failed and no damage was seen; otherwise the whole pass is
// undone. Returns false as well when no pass is open.
bool TFullTextIndex::CloseIndexWriter() {
    if (!inPass_) return false;
    inPass_ = false;
    if (passFailed_ || damaged_) {
        db_->Exec("ROLLBACK");
        return false;
    }
    if (!db_->Exec("COMMIT")) {
        Fail("cannot finish a pass");
        // A COMMIT that fails, for instance on a busy database, can leave the transaction open,
        // and the next BEGIN would then fail.
        db_->Exec("ROLLBACK");
        return false;
    }
    return true;
}

// Puts each term in double quotes, so words such as OR or NEAR are searched for and not obeyed.
// The space between quoted terms means all must match: the terms foo and a"b become "foo" "a""b".
// Terms without a word character are left out.
std::string TFullTextIndex::QueryText(const std::vector<std::string>& Terms) {
    std::string Q;
    for (const std::string& T : Terms) {
        if (!HasTokenChar(T)) continue;
        if (!Q.empty()) Q += ' ';
        Q += '"';
        for (const char C : T) {
            // Adds the extra quote; the next statement then appends the character itself, giving
            // the doubled form.
            if (C == '"') Q += '"';
            // A zero byte would end the string early; control characters only separate words.
            Q += static_cast<unsigned char>(C) < 0x20 ? ' ' : C;
        }
        Q += '"';
    }
    return Q;
}

// Returns one line per hit: path, url, title and project ids, split by '|' and ended by CR LF.
// Finding nothing gives nullopt just as a failure does, but sets no error text.
std::optional<std::string> TFullTextIndex::EnumerateFoundHTMLDocuments(
    const std::string& Folder, const std::vector<std::string>& Terms, std::int64_t After,
    std::int64_t Before, const TFilter& Filter) {
    const std::string Match = QueryText(Terms);
    if (Match.empty()) {
        error_ = "nothing to search for";
        return std::nullopt;
    }
    if (!Ensure(Folder, false)) return std::nullopt;
    std::string Result;
    // A bound of 0 switches that limit off, and both limits include their own value. Each is
    // passed twice because each ? takes its own parameter. bm25 gives better matches lower values,
    // so ascending order puts the best first.
    const bool Ok = db_->Query(
        "SELECT d.path, d.url, d.title, d.project_ids FROM document_text"
        " JOIN documents d ON d.id = document_text.rowid"
        " WHERE document_text MATCH ?"
        " AND (CAST(? AS INTEGER) = 0 OR d.file_time >= CAST(? AS INTEGER))"
        " AND (CAST(? AS INTEGER) = 0 OR d.file_time <= CAST(? AS INTEGER))"
        " ORDER BY bm25(document_text)",
        {Match, std::to_string(After), std::to_string(After), std::to_string(Before),
         std::to_string(Before)},
        [&](const std::vector<std::string>& Row) {
            // Returning true skips only this row and lets the query go on; the filter sees the
            // path and the project ids as stored.
            if (Filter && !Filter(Row[0], Row[3])) return true;
            Result += Row[0];
            Result += '|';
            Result += LineField(Row[1]);
            Result += '|';
            Result += LineField(Row[2]);
            Result += '|';
            Result += LineField(Row[3]);
            Result += "\r\n";
            return true;
        });
    if (!Ok) {
        Fail("search failed");
        return std::nullopt;
    }
    if (Result.empty()) return std::nullopt;
    return Result;
}

}  // namespace tw
