/*
 * Carries settings reads and writes to a registry handle that each store owns, adding no state or
 * checks of its own here. The constructors choose the database; after that the root key, access
 * mask and open key live inside the handle, so an earlier SetRootKey, SetAccess or OpenKey decides
 * what later reads and writes reach.
 */
#include "foundation/settings_store.h"

#include "foundation/file_util.h"

namespace tw {

namespace {

// An empty name must be caught before the path conversion, because it selects the default database
// and not a file.
std::shared_ptr<RegistryDatabase> DatabaseFor(std::string_view FileName) {
    if (FileName.empty()) return RegistryDatabase::Default();
    return RegistryDatabase::Open(ToSystemPath(FileName));
}

}  // namespace

TRegistryE::TRegistryE(std::string_view FileName)
    : reg_(std::make_unique<Registry>(DatabaseFor(FileName))) {}

// Ownership of the database is shared, so it lives at least as long as this store's handle.
TRegistryE::TRegistryE(std::shared_ptr<RegistryDatabase> Database)
    : reg_(std::make_unique<Registry>(std::move(Database))) {}

TRegistryE::~TRegistryE() = default;

void TRegistryE::SetRootKey(RegRoot Key) { reg_->SetRootKey(Key); }

void TRegistryE::SetAccess(std::uint32_t Mask) { reg_->SetAccess(Mask); }

bool TRegistryE::KeyExists(std::string_view Key) { return reg_->KeyExists(Key); }

bool TRegistryE::OpenKey(std::string_view Key, bool CanCreate) {
    return reg_->OpenKey(Key, CanCreate);
}

bool TRegistryE::ValueExists(std::string_view Name) { return reg_->ValueExists(Name); }

// The assignment runs after the read returns, so if the read raises, Value keeps its former
// contents.
void TRegistryE::ReadString(std::string_view Name, std::string& Value) {
    Value = reg_->ReadString(Name);
}

std::string TRegistryE::ReadString(std::string_view Name) { return reg_->ReadString(Name); }

bool TRegistryE::ReadBool(std::string_view Name) { return reg_->ReadBool(Name); }

std::int32_t TRegistryE::ReadInteger(std::string_view Name) { return reg_->ReadInteger(Name); }

TDateTime TRegistryE::ReadTime(std::string_view Name) { return reg_->ReadDateTime(Name); }

void TRegistryE::WriteString(std::string_view Name, std::string_view Value) {
    reg_->WriteString(Name, Value);
}

void TRegistryE::WriteBool(std::string_view Name, bool Value) { reg_->WriteBool(Name, Value); }

void TRegistryE::WriteInteger(std::string_view Name, std::int32_t Value) {
    reg_->WriteInteger(Name, Value);
}

void TRegistryE::WriteTime(std::string_view Name, TDateTime Value) {
    reg_->WriteDateTime(Name, Value);
}

bool TRegistryE::DeleteValue(std::string_view Name) { return reg_->DeleteValue(Name); }

}  // namespace tw
