// Test tool: writes values into the program's settings store (under TARNWELL_HOME), the way the
// options dialog will, so that end-to-end tests can run the program with other settings.
//
// usage: web_settings_probe Name=bool:1 Name=int:8080 Name=str:text Name=secret:text ...
// "secret" values are stored in the program's encoding of the server credentials.
#include <cstdio>
#include <string>

#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "foundation/settings_store.h"

int main(int argc, char** argv) {
    tw::TRegistryE Store;
    if (!tw::OpenSettingsKeyForSave(Store)) {
        std::fprintf(stderr, "web_settings_probe: the settings store cannot be opened\n");
        return 1;
    }
    for (int I = 1; I < argc; ++I) {
        const std::string Arg = argv[I];
        const std::size_t Eq = Arg.find('='), Colon = Arg.find(':', Eq);
        if (Eq == std::string::npos || Colon == std::string::npos) {
            std::fprintf(stderr, "web_settings_probe: bad argument %s\n", Arg.c_str());
            return 2;
        }
        const std::string Name = Arg.substr(0, Eq), Kind = Arg.substr(Eq + 1, Colon - Eq - 1),
                          Value = Arg.substr(Colon + 1);
        if (Kind == "bool")
            Store.WriteBool(Name, Value == "1" || Value == "true");
        else if (Kind == "int")
            Store.WriteInteger(Name, std::stoi(Value));
        else if (Kind == "str")
            Store.WriteString(Name, Value);
        else if (Kind == "secret")
            Store.WriteString(Name, tw::AltBase64Encode(Value));
        else {
            std::fprintf(stderr, "web_settings_probe: unknown kind %s\n", Kind.c_str());
            return 2;
        }
    }
    return 0;
}
