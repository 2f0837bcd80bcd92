// A project's file table: one row per saved file (its lower-cased local path as the key, the
// stored modification text, content type, the two flags and stored length of its description
// record, and its level and absolute level from the URL map). An update run walks it to queue one
// record per file already on disk; FillFilesTable refills it from the project's URL map.
//
// The table lives in "<data folder>\DB\P<IID>.dat" (platform/table: SQLite). A damaged file is
// rebuilt once per opening (the rows that can still be read are kept); when that fails too the
// file is replaced by an empty table. The table object belongs to the thread that opened it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/table.h"

namespace tw {

class TDClass;

struct TFilesRow {
    std::string FN;    // local path, lower case
    std::string Modf;  // Last-Modified text or checksum text
    std::string MIME;
    bool SubD = false;
    std::int64_t OLen = 0;
    std::int32_t Levl = -1;
    std::int32_t AbsLevl = -1;
    bool NeedPrimary = false;
};

struct TFilesTable {
    std::unique_ptr<Table> Rows;
    // Inserts the row, or updates the one with its key.
    TableStatus Put(const TFilesRow& Row);
    bool Find(const std::string& FN, TFilesRow& Row);
    // Every row in key order until Visit answers false.
    TableStatus ForEach(const std::function<bool(const TFilesRow&)>& Visit);
    std::int64_t Count() { return Rows ? Rows->Count() : -1; }
};

// The table's definition and file.
const TableDefinition& FilesTableDefinition();
std::string FilesTableFileName(std::int32_t IID);

// Opens the project's table (creating it and the DB folder when missing) into
// Project.FilesTable; false (and no table) on failure.
bool OpenFilesTable(TDClass& Project);
void CloseFilesTable(TDClass& Project);
// Copies the URL map into the table: each entry's path (before the first TAB, lower-cased) with
// its "l=" and "a=" fields and its description record; entries without a record are left out;
// existing rows are updated. Opens and closes again what was not open.
void FillFilesTable(TDClass& Project);
// Deletes the project's table files.
bool DeleteFilesTable(std::int32_t IID);

}  // namespace tw
