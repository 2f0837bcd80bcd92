// A project's file table (see files_table.h).
#include "store/files_table.h"

#include <charconv>

#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/map_strings.h"
#include "foundation/strsearch.h"
#include "platform/paths.h"
#include "store/descr_file.h"
#include "store/project.h"

namespace tw {

namespace {

// The order of the values is the contract here: it must match the column order in
// FilesTableDefinition and the indices FromRow reads. A column added or moved in one place has to
// change in all three. Flags are stored as the integers 0 and 1.
TableRow ToRow(const TFilesRow& r) {
    return TableRow{r.FN,
                    r.Modf,
                    r.MIME,
                    std::int64_t{r.SubD ? 1 : 0},
                    r.OLen,
                    std::int64_t{r.Levl},
                    std::int64_t{r.AbsLevl},
                    std::int64_t{r.NeedPrimary ? 1 : 0}};
}

// Reads a cell whatever type it came back with: an integer turns into its decimal text, and a
// value that is neither text nor integer gives an empty string.
std::string TextOf(const TableValue& v) {
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return {};
}
std::int64_t IntOf(const TableValue& v) {
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto s = std::get_if<std::string>(&v)) {
        std::int64_t n = 0;
        // The result of from_chars is not looked at, so leading digits count: "12x" gives 12,
        // while text without a leading number leaves n at 0. FieldNumber is stricter and gives 0
        // for "12x".
        std::from_chars(s->data(), s->data() + s->size(), n);
        return n;
    }
    return 0;
}

TFilesRow FromRow(const TableRow& row) {
    TFilesRow r;
    // A row with too few columns gives the default record, with an empty FN and both levels at -1,
    // instead of reading past the end.
    if (row.size() < 8) return r;
    r.FN = TextOf(row[0]);
    r.Modf = TextOf(row[1]);
    r.MIME = TextOf(row[2]);
    r.SubD = IntOf(row[3]) != 0;
    r.OLen = IntOf(row[4]);
    r.Levl = static_cast<std::int32_t>(IntOf(row[5]));
    r.AbsLevl = static_cast<std::int32_t>(IntOf(row[6]));
    r.NeedPrimary = IntOf(row[7]) != 0;
    return r;
}

// The decimal number after a field's two-character name; a bad number reads 0.
std::int32_t FieldNumber(std::string_view field) {
    // Callers check that the field has at least two characters before calling, since the parse
    // starts at offset 2. "l=3" gives 3; "l=" and "l=3x" both give 0.
    std::int32_t n = 0;
    auto res = std::from_chars(field.data() + 2, field.data() + field.size(), n);
    if (res.ec != std::errc() || res.ptr != field.data() + field.size()) return 0;
    return n;
}

}  // namespace

// Built on the first call and shared afterwards, so the reference stays valid for callers that
// keep it. FN is the key that Update and Find go by.
const TableDefinition& FilesTableDefinition() {
    static const TableDefinition def{
        "Files",
        {{"FN", TableFieldType::Text, true},
         {"Modf", TableFieldType::Text},
         {"MIME", TableFieldType::Text},
         {"SubD", TableFieldType::Integer},
         {"OLen", TableFieldType::Integer},
         {"Levl", TableFieldType::Integer},
         {"AbsLevl", TableFieldType::Integer},
         {"NeedPrimary", TableFieldType::Integer}},
        {"FN"},
        {}};
    return def;
}

// The name uses the internal backslash spelling and has to pass through ToSystemPath before it
// reaches the file system. IID 12 gives "DB\P12.dat" below the data folder.
std::string FilesTableFileName(std::int32_t IID) {
    return DefaultDataFolder() + "DB\\P" + std::to_string(IID) + ".dat";
}

// Tries the update first and inserts only on NotFound, so any other status goes back to the caller
// unchanged. FN is stored as given; it must already be lower case, because Find lower-cases its
// argument and would miss a mixed-case key.
TableStatus TFilesTable::Put(const TFilesRow& Row) {
    if (!Rows) return TableStatus::Failed;
    const TableRow row = ToRow(Row);
    TableStatus st = Rows->Update(row);
    if (st == TableStatus::NotFound) st = Rows->Insert(row);
    return st;
}

bool TFilesTable::Find(const std::string& FN, TFilesRow& Row) {
    if (!Rows) return false;
    TableRow row;
    if (Rows->Find(TableRow{LowerAscii(FN)}, &row) != TableStatus::Ok) return false;
    Row = FromRow(row);
    return true;
}

// Each row is converted to a temporary record that lives only for the duration of one Visit call,
// so Visit must copy what it wants to keep.
TableStatus TFilesTable::ForEach(const std::function<bool(const TFilesRow&)>& Visit) {
    if (!Rows) return TableStatus::Failed;
    return Rows->ForEach([&](const TableRow& row) { return Visit(FromRow(row)); });
}

bool OpenFilesTable(TDClass& Project) {
    // The project lets go of its previous table before the file is opened again, and FilesTable
    // stays null on failure.
    Project.FilesTable.reset();
    const std::string name = FilesTableFileName(Project.IID);
    ForceDirectoriesFull(DefaultDataFolder() + "DB");
    const std::filesystem::path file = ToSystemPath(name);
    TableStatus status = TableStatus::Ok;
    auto table = Table::Open(file, FilesTableDefinition(), true, &status);
    // Only a Damaged status leads to the rebuild and, after it, to deletion. With any other
    // failure the file is left as it is and the function answers false.
    if (!table && status == TableStatus::Damaged) {
        // One rebuild per opening; when even that fails the file starts empty.
        if (Table::Rebuild(file, FilesTableDefinition()) == TableStatus::Ok)
            table = Table::Open(file, FilesTableDefinition(), true, &status);
        if (!table) {
            Table::DeleteFiles(file);
            table = Table::Open(file, FilesTableDefinition(), true, &status);
        }
    }
    if (!table) return false;
    auto ft = std::make_shared<TFilesTable>();
    ft->Rows = std::move(table);
    Project.FilesTable = std::move(ft);
    return true;
}

// Drops the project's shared reference; the table itself closes when the last holder lets go.
void CloseFilesTable(TDClass& Project) { Project.FilesTable.reset(); }

bool DeleteFilesTable(std::int32_t IID) {
    return Table::DeleteFiles(ToSystemPath(FilesTableFileName(IID)));
}

void FillFilesTable(TDClass& Project) {
    // What was open on entry is remembered so that the end closes only what this call opened and a
    // caller's own table or map stays usable.
    const bool tableWasOpen = Project.FilesTable != nullptr;
    const bool mapWasOpen = Project.UrlMap != nullptr;
    if (!tableWasOpen && !OpenFilesTable(Project)) return;
    TMapStrings* map = Project.GetUrlMap();
    if (map && Project.FilesTable) {
        TFilesTable& ft = *Project.FilesTable;
        // One transaction spans all rows of the fill. It lives in this inner block so that it is
        // gone before CloseFilesTable can release the table it refers to.
        Table::Transaction batch(*ft.Rows);
        const std::int32_t count = map->Count();
        std::string entry;
        for (std::int32_t i = 0; i < count; ++i) {
            map->Get(i, entry);
            // Lower-casing the whole entry makes the key fit Find and also lets "L=" and "A="
            // match the field tests below.
            entry = LowerAscii(entry);
            TFilesRow row;
            size_t tab = entry.find('\t');
            row.FN = entry.substr(0, tab);
            // Walks the TAB-separated fields after the path. "a.htm<TAB>l=2<TAB>a=x" gives Levl 2
            // and AbsLevl 0, as the second number is bad; a field that is absent leaves its level
            // at -1.
            while (tab != std::string::npos) {
                size_t next = entry.find('\t', tab + 1);
                std::string_view field(entry.data() + tab + 1,
                                       (next == std::string::npos ? entry.size() : next) - tab - 1);
                if (field.size() >= 2 && field.compare(0, 2, "l=") == 0) row.Levl = FieldNumber(field);
                if (field.size() >= 2 && field.compare(0, 2, "a=") == 0)
                    row.AbsLevl = FieldNumber(field);
                tab = next;
            }
            TDescr3Rec rec;
            if (row.FN.empty() || !ReadDescrForPath(row.FN, rec)) continue;
            row.Modf = rec.Modf;
            row.MIME = rec.MIME;
            row.SubD = rec.SubD != 0;
            row.OLen = rec.OLen;
            row.NeedPrimary = rec.NeedPrimary != 0;
            if (ft.Put(row) != TableStatus::Ok) break;  // any failure ends the filling quietly
        }
        // Also reached after the break above, so the rows put before a failure are committed too.
        batch.Commit();
    }
    if (!mapWasOpen) Project.CloseUrlMap();
    if (!tableWasOpen) CloseFilesTable(Project);
}

}  // namespace tw
