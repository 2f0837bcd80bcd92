// Developer tool: runs one parse step over a file and prints the row of the kind tables that
// decided how it was handled, the marks it set and the messages it reported.
//
//   tw_parse_probe <file> <content type> [<url>] [--write <target>]
//
// Without --write nothing is written (the step only reads and classifies). The local name used
// by the name tests is the file's own name.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/get_rec.h"
#include "parse/parse_step.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <file> <content type> [<url>] [--write <target>]\n",
                     argv[0]);
        return 2;
    }
    tw::TGetRec Rec;
    Rec.MIMEType = argv[2];
    Rec.FName = argv[1];
    Rec.URL = "http://localhost/";
    tw::TParseCall Call;
    Call.SourceFile = argv[1];
    for (int I = 3; I < argc; ++I) {
        if (std::strcmp(argv[I], "--write") == 0 && I + 1 < argc) {
            Call.TargetFile = argv[++I];
            Call.Writable = true;
        } else {
            Rec.URL = argv[I];
        }
    }
    tw::TParseOutcome O;
    try {
        O = tw::ProcessDownloadedFile(Rec, Call);
    } catch (const std::exception& E) {
        std::printf("failed: %s\n", E.what());
        return 1;
    }
    std::printf("row %.*s\n", int(tw::ParseKindName(O.Kind).size()), tw::ParseKindName(O.Kind).data());
    if (O.XmlPageMarked) std::printf("mark B5\n");
    if (O.ScriptMarked) std::printf("mark B6\n");
    for (const std::string& M : O.Messages) std::printf("message %s\n", M.c_str());
    return 0;
}
