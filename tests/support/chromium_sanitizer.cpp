// Chromium inside Qt WebEngine is not built for the sanitizers: it frees some objects through a
// base without a virtual destructor and keeps a few objects until the process ends. These
// defaults keep such reports of the library out of this program's runs; the environment's
// options still apply on top.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}
