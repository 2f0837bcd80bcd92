// Description records handed to the download store by tests, as the engine and the parse step
// hand them over: a record put into a folder, or the parsed mark of a file's record.
#pragma once

#include <string>

#include "store/descr_file.h"
#include "store/download_store.h"

namespace twtest {

inline void StorePutRecord(const std::string& Folder, const tw::TDescr3Rec& Rec) {
    tw::StoreRequest Req;
    Req.Root = Folder;
    Req.Records.push_back({tw::StoreRecord::Kind::Put, Folder, Rec});
    tw::SubmitToStore(std::move(Req));
}

inline void StoreMarkParsed(const std::string& Folder, const std::string& Name) {
    tw::StoreRequest Req;
    Req.Root = Folder;
    tw::TDescr3Rec Rec;
    Rec.Name = Name;
    Req.Records.push_back({tw::StoreRecord::Kind::MarkParsed, Folder, Rec});
    tw::SubmitToStore(std::move(Req));
}

}  // namespace twtest
