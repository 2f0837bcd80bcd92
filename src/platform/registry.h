// The program's registry: typed values under named keys below three root keys, kept in one
// SQLite database in the settings store folder ("registry.db", readable by the user only).
//
// Key paths use "\" between levels and are matched without regard to ASCII letter case, as
// are value names; the empty value name is a key's default value. Every operation is its own
// transaction, a read-and-delete ("take") is one transaction and so are many values written
// together (SetValues), so that two processes may use the store at once (a second instance
// leaves its command line for the first to take).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tw {

// The predefined root keys.
enum class RegRoot : std::uint8_t { ClassesRoot = 0, CurrentUser = 1, LocalMachine = 2 };

// Value types, numbered as the registry numbers them.
enum class RegType : std::uint32_t {
    None = 0,
    String = 1,
    ExpandString = 2,
    Binary = 3,
    DWord = 4,
    MultiString = 7,
};

// Access masks for keys opened afterwards; a read-only mask refuses every change.
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;
// Asks for the 64-bit view; there is only one view here, so it changes nothing.
inline constexpr std::uint32_t kKeyWow64View64 = 0x0100;

// Raised by the typed reads for a value of another type or size, and by writes that fail.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One stored value: its type and its bytes as the registry keeps them (strings without a
// terminating zero, DWORD as 4 bytes least significant first, multi-strings as zero-terminated
// strings followed by one more zero).
struct RegValue {
    RegType type = RegType::None;
    std::string data;
};

// One value of a batch written together: its key (normalised, below the batch's root), name
// and value.
struct RegWrite {
    std::string key;
    std::string name;
    RegValue value;
};

// A DWORD value's 4 bytes, least significant first.
std::string RegDWordBytes(std::int32_t value);
// The number a DWORD value holds; nothing for a value of another type or size.
std::optional<std::int32_t> RegDWordOf(const RegValue& value);

// The bit of a type in a mask of accepted types.
constexpr std::uint32_t RegTypeBit(RegType t) { return 1u << static_cast<std::uint32_t>(t); }

// A key path with empty levels dropped: "\a\\b\" gives "a\b".
std::string NormalizeRegKeyPath(std::string_view key);

// One registry database file. All members may be called from any thread.
class RegistryDatabase {
public:
    // The store in the settings folder; the same object for every caller while that folder
    // stays the same. Never null; when the file cannot be opened, reads find nothing and
    // writes fail.
    static std::shared_ptr<RegistryDatabase> Default();
    // A store in the given file (created when missing).
    static std::shared_ptr<RegistryDatabase> Open(const std::filesystem::path& file);
    // A private store that lives in memory only (for tests and fuzzing).
    static std::shared_ptr<RegistryDatabase> OpenInMemory();

    ~RegistryDatabase();
    RegistryDatabase(const RegistryDatabase&) = delete;
    RegistryDatabase& operator=(const RegistryDatabase&) = delete;

    // True when the database is open and usable.
    bool IsOpen() const;
    // Moves what the store's log holds into its file (flushed) through a connection of its own,
    // on the calling thread, while other threads keep using the store: closing the store later
    // has nothing left to write. False when that could not be done (the close then does it),
    // always for a store in memory or one that is not open.
    bool WriteLogIntoFile();
    const std::filesystem::path& File() const { return file_; }

    // Keys are given normalised (NormalizeRegKeyPath); the empty path is the root itself,
    // which always exists.
    bool KeyExists(RegRoot root, std::string_view key);
    // Creates the key and every key above it; true when it exists afterwards.
    bool CreateKey(RegRoot root, std::string_view key);
    // Deletes the key with its sub-keys and values; false when it did not exist or is a root.
    bool DeleteKey(RegRoot root, std::string_view key);
    // Names of the key's direct sub-keys (in the letter case they were created with), sorted.
    std::vector<std::string> SubKeyNames(RegRoot root, std::string_view key);
    // Names of the key's values, sorted.
    std::vector<std::string> ValueNames(RegRoot root, std::string_view key);

    // The value, or nothing when the key or value is missing.
    std::optional<RegValue> GetValue(RegRoot root, std::string_view key, std::string_view name);
    // Every value of the key with its name, read with one statement; empty when the key is
    // missing.
    std::vector<std::pair<std::string, RegValue>> GetValues(RegRoot root, std::string_view key);
    // Stores the value in an existing key; false when the key is missing or the write fails.
    bool SetValue(RegRoot root, std::string_view key, std::string_view name, RegType type,
                  std::string_view data);
    // Stores every value of the batch in one transaction, making the keys that are missing:
    // either all of them are stored or, when any step fails, none (false).
    bool SetValues(RegRoot root, const std::vector<RegWrite>& writes);
    // Deletes the value; false when it was not there.
    bool DeleteValue(RegRoot root, std::string_view key, std::string_view name);
    // Reads the value and deletes it in one transaction when its type is one of acceptedTypes
    // (a mask of RegTypeBit values); nothing when it was not there or is of another type, which
    // then stays.
    std::optional<RegValue> TakeValue(RegRoot root, std::string_view key, std::string_view name,
                                      std::uint32_t acceptedTypes);

private:
    explicit RegistryDatabase(std::filesystem::path file);
    bool OpenFile();
    bool CreateSchema();
    bool Exec(const char* sql);
    bool KeyExistsLocked(RegRoot root, const std::string& key);
    bool CreateKeyLocked(RegRoot root, const std::string& key);
    std::optional<RegValue> GetValueLocked(RegRoot root, const std::string& key,
                                           std::string_view name);
    bool SetValueLocked(RegRoot root, const std::string& key, std::string_view name,
                        RegType type, std::string_view data);
    // Finalises the kept statements and closes the connection.
    void CloseDatabase();

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::mutex mu_;
public:
    static constexpr int kKeptStatements = 9;

private:
    // The frequent statements, prepared once (under mu_): a key's existence, one value, a
    // key's values, a key's insertion, a value's insertion and deletion, and the transaction's
    // begin, commit and rollback.
    sqlite3_stmt* kept_[kKeptStatements] = {};
};

// A registry handle with a root key, an access mask and one open key, in the manner of the
// registry class the settings code was written against. Reads and writes act on the open key;
// key paths given to OpenKey, KeyExists, CreateKey and DeleteKey are relative to the root.
// One handle is used by one thread at a time.
class Registry {
public:
    // A handle on the default store with HKEY_CURRENT_USER as root.
    explicit Registry(std::uint32_t access = kKeyAllAccess);
    explicit Registry(std::shared_ptr<RegistryDatabase> db, std::uint32_t access = kKeyAllAccess);

    RegRoot RootKey() const { return root_; }
    // Sets the root key and closes the open key.
    void SetRootKey(RegRoot root);
    std::uint32_t Access() const { return access_; }
    void SetAccess(std::uint32_t access) { access_ = access; }
    RegistryDatabase& Database() { return *db_; }

    // Opens the key, creating it (and the keys above it) when missing and canCreate is set and
    // the access mask allows writing. False when it cannot be opened; no key is open then.
    bool OpenKey(std::string_view key, bool canCreate);
    // Opens an existing key for reading only (the access mask becomes kKeyRead).
    bool OpenKeyReadOnly(std::string_view key);
    void CloseKey();
    bool HasCurrentKey() const { return open_; }
    // Reads every value of the open key with one statement; until another key is opened or
    // the key closed, this handle's reads (ValueExists, GetDataType, GetDataSize, Read*) answer
    // from that copy, which its own writes, deletions and takes keep true. What another handle
    // or process changes meanwhile is not seen: for reading many values of a key at once.
    // False when no key is open or the values cannot be read.
    bool HoldValues();
    // Reads go to the store again.
    void ReleaseValues() { held_.reset(); }
    // The open key's normalised path; empty when none or the root is open.
    const std::string& CurrentPath() const { return path_; }

    bool KeyExists(std::string_view key) const;
    bool CreateKey(std::string_view key);
    bool DeleteKey(std::string_view key);
    // Direct sub-keys and value names of the open key; empty when no key is open.
    std::vector<std::string> GetKeyNames() const;
    std::vector<std::string> GetValueNames() const;

    bool ValueExists(std::string_view name) const;
    // The value's type; RegType::None when it is missing.
    RegType GetDataType(std::string_view name) const;
    // The value's size in bytes; -1 when it is missing.
    std::int64_t GetDataSize(std::string_view name) const;
    // False when the value was not there or the key is read-only.
    bool DeleteValue(std::string_view name);

    // A string or expand-string value as stored; empty when missing. Raises for another type.
    std::string ReadString(std::string_view name) const;
    // A DWORD value. Raises when missing or of another type or size.
    std::int32_t ReadInteger(std::string_view name) const;
    // A DWORD value; anything but 0 is true. Raises as ReadInteger.
    bool ReadBool(std::string_view name) const;
    // An 8-byte binary value read as an IEEE double (a date-time). Raises when missing or of
    // another type or size.
    double ReadDateTime(std::string_view name) const;
    // A binary value's bytes. Raises when missing or of another type.
    std::string ReadBinaryData(std::string_view name) const;
    // A multi-string value's strings. Raises when missing or of another type.
    std::vector<std::string> ReadMultiString(std::string_view name) const;

    // Writes raise RegistryError when no key is open, the key is read-only or the store fails.
    void WriteString(std::string_view name, std::string_view value);
    void WriteExpandString(std::string_view name, std::string_view value);
    void WriteInteger(std::string_view name, std::int32_t value);
    void WriteBool(std::string_view name, bool value);
    void WriteDateTime(std::string_view name, double value);
    void WriteBinaryData(std::string_view name, std::string_view bytes);
    // Empty strings cannot be held by a multi-string value and are left out.
    void WriteMultiString(std::string_view name, const std::vector<std::string>& values);

    // Reads a string value and deletes it in one step; nothing when missing or of another
    // type (another type is left in place). Needs write access.
    std::optional<std::string> TakeString(std::string_view name);
    // The same for a DWORD value.
    std::optional<std::int32_t> TakeInteger(std::string_view name);

private:
    bool CanWrite() const;
    // The value from the held copy, or else from the store.
    std::optional<RegValue> Lookup(std::string_view name) const;
    RegValue Require(std::string_view name) const;
    void Put(std::string_view name, RegType type, std::string_view data);

    std::shared_ptr<RegistryDatabase> db_;
    RegRoot root_ = RegRoot::CurrentUser;
    std::uint32_t access_;
    bool open_ = false;
    std::string path_;
    // The open key's values by name in ASCII lower case, while HoldValues holds them.
    std::optional<std::map<std::string, RegValue, std::less<>>> held_;
};

}  // namespace tw
