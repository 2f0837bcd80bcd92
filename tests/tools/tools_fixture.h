// Shared set-up of the maintenance-tool tests: a download root with files, URL maps written as
// the program writes them, and a project tree that is put back empty after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tw {
class TDClass;
class TDContainer;
}  // namespace tw

namespace twtools {

// The internal spelling of a path.
std::string In(const std::filesystem::path& P);

// Writes a URL map file with these lines (path TAB rest).
void WriteMapFile(const std::string& MapFile, const std::vector<std::string>& Lines);
// The lines of a URL map file in map order.
std::vector<std::string> ReadMapFile(const std::string& MapFile);

// Sets a file's modification time to now + DeltaSeconds.
void SetAge(const std::filesystem::path& P, std::int64_t DeltaSeconds);

// The SHA-256 of every regular file below Root (relative path -> digest), symbolic links as
// "link:" + target, folders as "dir"; for manifests that show what changed.
std::vector<std::pair<std::string, std::string>> Manifest(const std::filesystem::path& Root);

// A test with its own download root and data folder, and a project tree that is empty at the
// start and the end.
class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A top-level folder (its download root set when Dir is not empty).
    tw::TDContainer* AddFolder(const std::string& Caption, const std::string& Dir = {});
    // A project in Folder with the given IID (its map file in the data folder).
    tw::TDClass* AddProject(tw::TDContainer* Folder, const std::string& Caption, std::int32_t IID);
    // Writes a file below the download root (folders made) and answers its internal path.
    std::string PutFile(const std::string& Relative, const std::string& Bytes);
    // A map line for a file below the download root: path TAB type TAB "A=1" TAB "FS=" size.
    std::string MapLine(const std::string& Relative, const std::string& Type);
    void SetMap(tw::TDClass* Project, const std::vector<std::string>& Lines);

    twtest::TempDir Temp;
    std::filesystem::path Root;  // the download root (PathPrefix)
    std::filesystem::path Data;  // the data folder
};

}  // namespace twtools
