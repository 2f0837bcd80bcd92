// TRegistryE: the settings store through which the program options and the main window's
// settings are read and written. It wraps the registry layer and offers the fixed set of typed
// operations that the settings code calls by name.
//
// Calling order: create; set the root key (and the access mask when only reading); test the
// key with KeyExists and open it with OpenKey; test each value with ValueExists before reading
// it; destroy. One store is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/datetime.h"
#include "platform/registry.h"

namespace tw {

class TRegistryE {
public:
    // An empty FileName selects the program's registry (root HKEY_CURRENT_USER). A non-empty
    // FileName names a separate registry store file (internal spelling), created when missing.
    explicit TRegistryE(std::string_view FileName = {});
    // A store on a given registry database (tests and tools).
    explicit TRegistryE(std::shared_ptr<RegistryDatabase> Database);
    ~TRegistryE();
    TRegistryE(const TRegistryE&) = delete;
    TRegistryE& operator=(const TRegistryE&) = delete;

    // True in registry mode (always).
    bool IsRegistry() const { return registryMode_; }

    // Sets the root key for the keys opened afterwards (closes the open key).
    void SetRootKey(RegRoot Key);
    // The access mask for keys opened afterwards (kKeyRead for readers).
    void SetAccess(std::uint32_t Mask);
    // True when the key exists below the root.
    bool KeyExists(std::string_view Key);
    // Opens the key, creating it when CanCreate is set. Answers whether a key is open; after a
    // failure no key is open: reads find nothing and writes raise.
    bool OpenKey(std::string_view Key, bool CanCreate);
    // True when the open key holds the value.
    bool ValueExists(std::string_view Name);
    // Reads every value of the open key at once and answers the reads from that copy until
    // ReleaseValues, another key is opened or the key closed (Registry::HoldValues).
    bool HoldValues() { return reg_->HoldValues(); }
    void ReleaseValues() { reg_->ReleaseValues(); }

    // A string (or expand-string) value; empty when missing. Raises RegistryError for another
    // type.
    void ReadString(std::string_view Name, std::string& Value);
    std::string ReadString(std::string_view Name);
    // A DWORD value; anything other than 0 is true. Raises RegistryError when missing or of
    // another type.
    bool ReadBool(std::string_view Name);
    // A DWORD value as a signed 32-bit number. Raises as ReadBool.
    std::int32_t ReadInteger(std::string_view Name);
    // An 8-byte binary value holding a date-time. Raises as ReadBool.
    TDateTime ReadTime(std::string_view Name);

    // Writes raise RegistryError when no key is open, the key is read-only or the store fails.
    void WriteString(std::string_view Name, std::string_view Value);
    void WriteBool(std::string_view Name, bool Value);
    void WriteInteger(std::string_view Name, std::int32_t Value);
    void WriteTime(std::string_view Name, TDateTime Value);
    // Deletes the value; false when it was not there or cannot be deleted.
    bool DeleteValue(std::string_view Name);

    // The registry handle behind the store.
    Registry& Reg() { return *reg_; }

private:
    std::unique_ptr<Registry> reg_;
    bool registryMode_ = true;
};

}  // namespace tw
