// libzip, loaded on first use. Most runs never read or write a ZIP file, and linking the library
// would map it and the crypto library it depends on into every process at start. The first
// ZIP file opened loads it and takes its entry points by name; it then stays mapped until the
// process ends. When it cannot be loaded, or lacks an entry point, every ZIP file fails to open
// and the callers' own failure paths report it.
//
// Only libzip's header is used at build time, for its types and constants.
#pragma once

#include <zip.h>

#include <string>

namespace tw {

// The entry points the program calls, taken from the loaded library.
struct ZipApi {
    decltype(&::zip_open) open = nullptr;
    decltype(&::zip_close) close = nullptr;
    decltype(&::zip_discard) discard = nullptr;
    decltype(&::zip_source_buffer) source_buffer = nullptr;
    decltype(&::zip_source_file) source_file = nullptr;
    decltype(&::zip_source_free) source_free = nullptr;
    decltype(&::zip_file_add) file_add = nullptr;
    decltype(&::zip_name_locate) name_locate = nullptr;
    decltype(&::zip_file_set_mtime) file_set_mtime = nullptr;
    decltype(&::zip_file_extra_field_set) file_extra_field_set = nullptr;
    decltype(&::zip_file_extra_field_get_by_id) file_extra_field_get_by_id = nullptr;
    decltype(&::zip_file_get_external_attributes) file_get_external_attributes = nullptr;
    decltype(&::zip_get_num_entries) get_num_entries = nullptr;
    decltype(&::zip_stat_init) stat_init = nullptr;
    decltype(&::zip_stat_index) stat_index = nullptr;
    decltype(&::zip_fopen_index) fopen_index = nullptr;
    decltype(&::zip_fread) fread = nullptr;
    decltype(&::zip_fclose) fclose = nullptr;
};

// The loaded library's entry points, loading it on the first call. Null when it cannot be
// loaded; Error (when given) then receives why. Safe from any thread; the outcome of the first
// load stands for the whole run.
const ZipApi* ZipLibrary(std::string* Error = nullptr);

// The entry points for code that holds an open archive, which only a loaded library gave.
inline const ZipApi& Zip() { return *ZipLibrary(); }

}  // namespace tw
