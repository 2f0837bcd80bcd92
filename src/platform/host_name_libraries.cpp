/*
 * Opens two shared libraries at run time and hands out tables of function pointers taken from
 * them. Psl and Idn2 each pass a symbol-taking lambda to the Get of their own TLazyLibrary, which
 * loads under a lock and publishes the finished table through an atomic pointer. Later calls
 * return that pointer without locking. The test setters clear it, so the next call loads again
 * under the name then set.
 */
#include "platform/host_name_libraries.h"

#include <dlfcn.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/library_symbol.h"

namespace tw {

namespace {

// One library opened on first use. Every set of entry points ever loaded stays in Loaded: a
// caller may still hold one while a test loads again.
template <typename Api>
struct TLazyLibrary {
    explicit TLazyLibrary(std::string_view Name) : defaultName(Name), fileName(Name) {}

    template <typename TakeAll>
    const Api* Get(std::string* Error, TakeAll Take) {
        // The acquire load pairs with the release store below, so a thread that sees the pointer
        // also sees the filled table.
        if (const Api* A = current.load(std::memory_order_acquire)) return A;
        std::lock_guard<std::mutex> Lock(loadLock);
        // Another thread may have finished loading while this one waited for the lock; without
        // this second look the library would be opened twice.
        if (const Api* A = current.load(std::memory_order_acquire)) return A;
        ::dlerror();
        // RTLD_LOCAL: the library's own dependencies stay out of the program's symbol look-ups.
        void* Module = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Module) {
            const char* Why = ::dlerror();
            if (Error)
                *Error = "The library " + fileName + " could not be loaded" +
                         (Why ? std::string(": ") + Why : std::string("."));
            return nullptr;
        }
        Api A;
        std::string Missing;
        Take(Module, A, Missing);
        // A table is published only when complete, so callers need not test single pointers for
        // null.
        if (!Missing.empty()) {
            ::dlclose(Module);
            if (Error) *Error = "The library " + fileName + " has no " + Missing + ".";
            return nullptr;
        }
        // Kept mapped until the process ends.
        loaded.push_back(A);
        // Appending to a deque leaves its existing elements in place, so pointers returned earlier
        // remain valid; a vector could move them.
        current.store(&loaded.back(), std::memory_order_release);
        return &loaded.back();
    }

    void SetNameForTest(std::string_view Name) {
        std::lock_guard<std::mutex> Lock(loadLock);
        fileName = Name.empty() ? std::string(defaultName) : std::string(Name);
        current.store(nullptr, std::memory_order_release);
    }

    const std::string_view defaultName;
    std::mutex loadLock;
    std::string fileName;
    std::deque<Api> loaded;
    std::atomic<const Api*> current{nullptr};
};

TLazyLibrary<PslApi>& PslLibrary() {
    static TLazyLibrary<PslApi> L(kPslLibraryName);
    return L;
}

TLazyLibrary<Idn2Api>& Idn2Library() {
    static TLazyLibrary<Idn2Api> L(kIdn2LibraryName);
    return L;
}

}  // namespace

const PslApi* Psl(std::string* Error) {
    return PslLibrary().Get(Error, [](void* M, PslApi& A, std::string& Missing) {
        TakeSymbol(M, "psl_latest", A.latest, Missing);
        TakeSymbol(M, "psl_builtin", A.builtin, Missing);
        TakeSymbol(M, "psl_is_public_suffix", A.is_public_suffix, Missing);
        TakeSymbol(M, "psl_registrable_domain", A.registrable_domain, Missing);
    });
}

const Idn2Api* Idn2(std::string* Error) {
    return Idn2Library().Get(Error, [](void* M, Idn2Api& A, std::string& Missing) {
        TakeSymbol(M, "idn2_to_unicode_8z8z", A.to_unicode_8z8z, Missing);
        TakeSymbol(M, "idn2_free", A.free, Missing);
    });
}

void SetPslLibraryNameForTest(std::string_view FileName) { PslLibrary().SetNameForTest(FileName); }

void SetIdn2LibraryNameForTest(std::string_view FileName) { Idn2Library().SetNameForTest(FileName); }

}  // namespace tw
