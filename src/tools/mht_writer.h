// TMHT: one MIME multipart/related file ("web archive") that holds every exported file as a
// base64 part with its own Content-Location, so that a browser opens the whole site as one
// document. The file is made when the first part arrives (its header names the first part's
// content type) and is written under a temporary name beside its target: Finish writes the
// closing delimiter and renames it into place; a writer that is abandoned, or destroyed
// without Finish, leaves nothing behind, and a writer that never received a part writes no
// file at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/safe_files.h"

namespace tw {

// Base64 of Data, 76 characters a line, lines separated by CR LF, no line end after the last.
std::string MhtBase64Lines(std::string_view Data);

class TMHT {
public:
    // The file Name (a name inside the folder Root, internal spelling).
    TMHT(std::string Root, std::string Name);
    ~TMHT();
    TMHT(const TMHT&) = delete;
    TMHT& operator=(const TMHT&) = delete;

    // Appends one part with the bytes of Data. Location is the part's stored name (backslashes
    // or "/"), which becomes its online URL; ContentType loses its parameters. False when the
    // file could not be made or written (every later part then fails too).
    bool AddPart(std::string_view Data, std::string_view Location, std::string_view Subject,
                 std::string_view ContentType);
    // The same with the bytes of the file SourcePath, read piece by piece.
    bool AddPartFile(std::string_view SourcePath, std::string_view Location,
                     std::string_view Subject, std::string_view ContentType);
    // Writes the closing delimiter and puts the file in place; true when a file was written.
    bool Finish();
    // Removes what was written.
    void Abandon();

    bool Created() const { return created_; }
    bool Failed() const { return failed_; }
    // The boundary suffix ("XXXXXXXX.XXXXXXXX"), set when the file was made.
    const std::string& BoundarySuffix() const { return suffix_; }

    // The part's URL and name as written (for tests): the location unescaped into an online
    // URL, and its file name without the query.
    static std::string PartLocation(std::string_view Location);
    static std::string PartName(std::string_view Location);

private:
    bool Begin(std::string_view Subject, std::string_view ContentType);
    bool PartHeader(std::string_view Location, std::string_view ContentType);
    bool Put(std::string_view Bytes);

    std::string root_, name_, suffix_;
    AtomicFileWriter out_;
    bool created_ = false;
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace tw
