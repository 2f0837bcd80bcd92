#pragma once
// Entry points of a library opened at run time (dlopen).
#include <dlfcn.h>

#include <string>

namespace tw {

// Reads the entry point Name of Module into Out; the first name found missing is kept in
// Missing, so that one message can name it after every entry point was asked for.
template <typename Fn>
bool TakeSymbol(void* Module, const char* Name, Fn& Out, std::string& Missing) {
    Out = reinterpret_cast<Fn>(::dlsym(Module, Name));
    if (!Out && Missing.empty()) Missing = Name;
    return Out != nullptr;
}

}  // namespace tw
