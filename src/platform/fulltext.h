// The full-text index of downloaded pages: one SQLite database, "fulltext.db" in the index
// folder, kept in WAL mode, with a documents table (the file's real path, a folded path key,
// URL, title, project ids such as ",3,7,", the file's last-write time in Unix seconds) and an
// FTS5 table of title and body text (unicode61 tokenizer, diacritics removed).
//
// The operations come in the order the indexer and the search use them: a check pass (open
// the searcher and reader, decide per file whether its indexed copy is the same or older,
// close), a write pass (open the writer, add documents, close) and searches. A pass is one
// transaction. Searches take a list of terms (words and phrases, all required) and never hand
// the user's text to FTS5 as query syntax: every term is quoted.
//
// A database that SQLite finds damaged is renamed aside (its name gets ".damaged-" and the
// time) and a new one is made at the next opening; DamageReport tells what was moved.
//
// One object belongs to one thread; two objects (an indexer's and a search's) may use the
// same folder at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class SqlDatabase;

// The database file in the index folder.
inline constexpr std::string_view kFullTextFileName = "fulltext.db";

// What the check pass found for a file.
enum class TOldVersion {
    None,      // the file is not indexed
    Same,      // indexed with this file time: nothing to do
    Replaced,  // an older copy was removed; its project ids are handed back
};

class TFullTextIndex {
public:
    // Keeps a found document when it answers true (path as stored, project ids).
    using TFilter = std::function<bool(const std::string& Path, const std::string& ProjectIds)>;

    TFullTextIndex();
    ~TFullTextIndex();
    TFullTextIndex(const TFullTextIndex&) = delete;
    TFullTextIndex& operator=(const TFullTextIndex&) = delete;

    // Folders are native paths. True when the folder holds an index (nothing is created).
    bool IndexExists(const std::string& Folder);

    // Check pass: opens the index (creating it when missing) and begins a transaction.
    bool OpenIndexSearcherAndReader(const std::string& Folder);
    // Looks the path up: Same when indexed with FileTime; otherwise removes the older copy and
    // hands back its project ids (Replaced), or None.
    TOldVersion DeleteOldVersionOfDocument(const std::string& Path, std::int64_t FileTime,
                                           std::string& OldProjectIds);
    // Commits the check pass (rolls it back after an error).
    void CloseIndexSearcherAndReader();

    // Write pass.
    bool OpenIndexWriter(const std::string& Folder);
    // Adds (or replaces) the document of Path. False on failure (Error tells); the pass is then
    // rolled back when it is closed.
    bool AddHTMLDocument(std::string_view Text, const std::string& Path, const std::string& Url,
                         const std::string& Title, const std::string& ProjectIds,
                         std::int64_t FileTime);
    // Commits the write pass; false when the commit failed (the pass's documents are lost).
    bool CloseIndexWriter();

    // Finds the documents holding every term (a term of several words is a phrase) whose file
    // time lies within [After, Before] (0: no bound), best first by bm25, kept by Filter when
    // given. The result text has one line per document, "path|URL|title|project ids", lines
    // ended by CR LF; none when nothing was found or on error.
    std::optional<std::string> EnumerateFoundHTMLDocuments(const std::string& Folder,
                                                           const std::vector<std::string>& Terms,
                                                           std::int64_t After,
                                                           std::int64_t Before,
                                                           const TFilter& Filter);
    // Releases a result text.
    static void CloseFind(std::optional<std::string>& Text) { Text.reset(); }

    // Closes the database (the next operation opens it again).
    void Close();

    // The text of the last error.
    const std::string& Error() const { return error_; }
    // The name a damaged database was moved to, once (empty when none was moved since the
    // last call).
    std::string TakeDamageReport();

    // The FTS5 query that Terms give: each term quoted, a term without any letter or digit left
    // out; empty when none is left.
    static std::string QueryText(const std::vector<std::string>& Terms);

private:
    bool Ensure(const std::string& Folder, bool Create);
    bool Begin();
    void Fail(const char* What);
    bool Damaged() const;
    void MoveAside();

    std::unique_ptr<SqlDatabase> db_;
    std::string folder_;
    std::string error_;
    std::string damage_;
    bool inPass_ = false;
    bool passFailed_ = false;
    bool damaged_ = false;
};

}  // namespace tw
