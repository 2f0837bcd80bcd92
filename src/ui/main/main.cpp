// Program entry point. Until the download engine exists the program offers what its lower
// layers can already do from the command line.
#include <cstdio>
#include <cstring>

namespace {

void PrintUsage() {
    std::printf(
        "Tarnwell 0.1 - offline browser (work in progress)\n"
        "usage: tarnwell --version\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Tarnwell 0.1.0\n");
        return 0;
    }
    PrintUsage();
    return argc >= 2 ? 2 : 0;
}
