/*
 * Opens libzip with dlopen, looks up each entry point by name into a table of function pointers,
 * and keeps the outcome for the rest of the process. Load does this work and returns either a
 * complete table or an error text. ZipLibrary runs Load on its first call and turns the stored
 * result into a pointer or null. A failure is stored just like a success, so a library that
 * becomes available later is not picked up.
 */
#include "foundation/zip_library.h"

#include <dlfcn.h>

#include "platform/library_symbol.h"

namespace tw {

namespace {

// Test error before using api: when an entry point is missing, the table may be only partly
// filled.
struct Loaded {
    ZipApi api;
    std::string error;  // empty when api is usable
};

Loaded Load() {
    Loaded out;
    ::dlerror();
    // RTLD_LOCAL: the library's own dependencies stay out of the program's symbol look-ups.
    void* module = ::dlopen(TW_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    // With RTLD_NOW, symbols the library cannot resolve make the load fail here instead of at some
    // later call.
    if (!module) {
        // The dlerror call before dlopen cleared any older message, so this text belongs to this
        // load. It can be null, hence the plain full stop as a fallback.
        const char* why = ::dlerror();
        out.error = std::string("The ZIP library " TW_LIBZIP_SONAME " could not be loaded") +
                    (why ? std::string(": ") + why : std::string("."));
        return out;
    }
    ZipApi& api = out.api;
    // Shared by all the look-ups below, so one test after the last of them decides whether the
    // table is usable.
    std::string missing;
    TakeSymbol(module, "zip_open", api.open, missing);
    TakeSymbol(module, "zip_close", api.close, missing);
    TakeSymbol(module, "zip_discard", api.discard, missing);
    TakeSymbol(module, "zip_source_buffer", api.source_buffer, missing);
    TakeSymbol(module, "zip_source_file", api.source_file, missing);
    TakeSymbol(module, "zip_source_free", api.source_free, missing);
    TakeSymbol(module, "zip_file_add", api.file_add, missing);
    TakeSymbol(module, "zip_name_locate", api.name_locate, missing);
    TakeSymbol(module, "zip_file_set_mtime", api.file_set_mtime, missing);
    TakeSymbol(module, "zip_file_extra_field_set", api.file_extra_field_set, missing);
    TakeSymbol(module, "zip_file_extra_field_get_by_id", api.file_extra_field_get_by_id, missing);
    TakeSymbol(module, "zip_file_get_external_attributes", api.file_get_external_attributes, missing);
    TakeSymbol(module, "zip_get_num_entries", api.get_num_entries, missing);
    TakeSymbol(module, "zip_stat_init", api.stat_init, missing);
    TakeSymbol(module, "zip_stat_index", api.stat_index, missing);
    TakeSymbol(module, "zip_fopen_index", api.fopen_index, missing);
    TakeSymbol(module, "zip_fread", api.fread, missing);
    TakeSymbol(module, "zip_fclose", api.fclose, missing);
    if (!missing.empty()) {
        // Kept mapped: a library is never unloaded once its code may have run (its constructors).
        out.error = "The ZIP library " TW_LIBZIP_SONAME " has no " + missing +
                    " (it is older than this program needs).";
    }
    return out;
}

}  // namespace

const ZipApi* ZipLibrary(std::string* Error) {
    // A function-local static is initialised once; threads that arrive meanwhile wait for it, and
    // later calls only read the result.
    static const Loaded loaded = Load();
    if (!loaded.error.empty()) {
        if (Error) *Error = loaded.error;
        return nullptr;
    }
    // Points into the static object, so callers never release it.
    return &loaded.api;
}

}  // namespace tw
