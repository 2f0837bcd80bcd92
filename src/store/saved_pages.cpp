/*
 * Keeps one SQLite file per project, named after its IID, and records in it each page handed to
 * StoreSavedPage. The values are prepared first: quotes dropped, text brought to UTF-8, the file
 * name cut down to its part below the download folder. That stored name is the key: it is looked
 * up, and the result decides between inserting a row and refreshing the one found. The database is
 * opened anew for each call.
 */
#include "store/saved_pages.h"

#include <cstdio>

#include "foundation/datetime.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/utf8.h"
#include "platform/sql_db.h"
#include "store/project.h"

namespace tw {

namespace {

constexpr std::string_view kCreateSavedPages =
    "CREATE TABLE \"SavedPages\" (\"ID\" INTEGER PRIMARY KEY NOT NULL UNIQUE, \"SaveDate\" "
    "DATETIME, \"Title\" VARCHAR, \"URL\" VARCHAR, \"FN\" VARCHAR)";

std::string WithoutQuotes(std::string_view S) {
    std::string R;
    R.reserve(S.size());
    for (char C : S)
        if (C != '"') R += C;
    return R;
}

std::string AsUtf8(std::string_view S) { return Utf8Kind(S) != 2 ? std::string(S) : AnsiToUtf8(S); }

std::string LocalStamp(TDateTime T) {
    int Y = 0, Mo = 0, D = 0, H = 0, Mi = 0, S = 0, Ms = 0;
    DecodeDate(T, Y, Mo, D);
    DecodeTime(T, H, Mi, S, Ms);
    char B[32];
    std::snprintf(B, sizeof B, "%04d-%02d-%02d %02d:%02d:%02d", Y, Mo, D, H, Mi, S);
    return B;
}

}  // namespace

std::string SavedPagesFileName(const TDClass& Project) {
    std::string Dir = GetDataDir();
    if (!Dir.empty() && Dir.back() != '\\') Dir += '\\';
    return Dir + std::to_string(Project.IID) + ".sqlite";
}

bool StoreSavedPage(TDClass& Project, std::string_view Title, std::string_view URL,
                    std::string_view FileName, std::string* Error) {
    std::string Name(FileName);
    const std::string Dir = Project.GetDownloadDir();
    // Only a name that starts with the download folder is cut; with "D:\Sites\" as the folder,
    // "D:\Sites\a\b.htm" is stored as "a\b.htm". A file elsewhere keeps its full path.
    if (!Dir.empty() && StartsWithLower(Name, LowerAscii(Dir))) Name.erase(0, Dir.size());
    SqlDatabase Db;
    auto Fail = [&]() {
        if (Error) *Error = Db.Error();
        return false;
    };
    if (!Db.Open(ToSystemPath(SavedPagesFileName(Project)))) return Fail();
    if (!Db.TableExists("SavedPages") && !Db.Exec(kCreateSavedPages)) return Fail();
    const std::string T = AsUtf8(WithoutQuotes(Title));
    const std::string U = AsUtf8(WithoutQuotes(URL));
    const std::string F = AsUtf8(Name);
    const std::string Date = LocalStamp(Now());
    const std::int64_t Id = Db.QueryInt("SELECT ID FROM SavedPages WHERE FN=?", {F}).value_or(0);
    // A failed query and an absent row both give Id 0, so the error must be checked before 0 may
    // mean a new page.
    if (!Db.Error().empty()) return Fail();
    if (Id <= 0) {
        if (!Db.Exec("INSERT INTO \"SavedPages\" (\"SaveDate\", \"Title\", \"URL\", \"FN\") "
                     "VALUES (?, ?, ?, ?)",
                     {Date, T, U, F}))
            return Fail();
        // Counted only after the insert succeeded, so a failure leaves the count unchanged.
        ++Project.SavedPagesCnt;
    } else {
        if (!Db.Exec("UPDATE \"SavedPages\" SET SaveDate=?, Title=? WHERE ID=?",
                     {Date, T, std::to_string(Id)}))
            return Fail();
    }
    return true;
}

}  // namespace tw
