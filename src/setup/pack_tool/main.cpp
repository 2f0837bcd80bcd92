// tarnwell-pack: the build tool that makes the install package, the program file with the
// archive of its files appended (see setup/archive.h).
//
//   tarnwell-pack PROGRAM OUTPUT [NAME=FILE]...
//
// PROGRAM is the (stripped) program image; each NAME=FILE adds FILE as the member NAME (a path
// relative to the install folder, backslashes or slashes between folders). OUTPUT is written
// whole and made executable. Exit status 0, or 1 with a message on standard error.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "setup/archive_writer.h"
#include "setup/install_places.h"

namespace {

bool ReadWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return bool(in) || in.eof();
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "tarnwell-pack: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Fail("usage: tarnwell-pack PROGRAM OUTPUT [NAME=FILE]...");
    std::string image;
    if (!ReadWhole(argv[1], image)) return Fail(std::string("cannot read ") + argv[1]);
    tw::ArchiveBuilder builder{std::string(tw::kInstalledProgramName)};
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) return Fail("not NAME=FILE: " + arg);
        std::string name = arg.substr(0, eq);
        for (char& c : name) {
            if (c == '/') c = '\\';
        }
        std::string data;
        if (!ReadWhole(arg.substr(eq + 1), data)) return Fail("cannot read " + arg.substr(eq + 1));
        std::string error;
        if (!builder.Add(name, std::move(data), &error)) return Fail(error);
    }
    std::string out, error;
    if (!builder.Build(image, out, &error)) return Fail(error);
    const std::string temp = std::string(argv[2]) + ".part";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(out.data(), std::streamsize(out.size()));
        if (!f.flush()) return Fail("cannot write " + temp);
    }
    if (::chmod(temp.c_str(), 0755) != 0 || std::rename(temp.c_str(), argv[2]) != 0)
        return Fail(std::string("cannot write ") + argv[2]);
    return 0;
}
