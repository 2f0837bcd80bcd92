/*
 * Supplies the codec tests with inputs chosen around the format's limits, and with reference
 * streams packed by an outside encoder. The cases are built once and shared, so a test may hold
 * references into them or index them again. The reference encoder works through files: the inputs
 * are written to a work folder, one Java process packs them all, and the results are read back by
 * index.
 */
#include "setup/support/lzh_fixtures.h"

#include <gtest/gtest.h>


#include "support/test_support.h"

namespace twtest {

namespace fs = std::filesystem;

const std::vector<LzhCase>& LzhCases() {
    static const std::vector<LzhCase> cases = [] {
        std::vector<LzhCase> v;
        v.push_back({"empty", ""});
        v.push_back({"one_byte", "x"});
        v.push_back({"text_4096", MakeText(4096, 1)});
        v.push_back({"text_4097", MakeText(4097, 2)});
        // A run of n equal bytes can code as one byte and a match of the n - 1 after it. The 61
        // bytes of "c" thus just reach the longest match of 60, the next two runs stay one and two
        // below it, and "ggg" and "hh" are too short for a match after their first byte.
        v.push_back({"runs", std::string(1000, 'a') + "b" + std::string(61, 'c') + "d" +
                                 std::string(60, 'e') + std::string(59, 'f') +
                                 std::string(3, 'g') + std::string(2, 'h')});
        v.push_back({"blanks_first", std::string(200, ' ') + "after the blanks" +
                                         std::string(4100, ' ') + "end"});
        v.push_back({"zeros_5000", std::string(5000, '\0')});
        // The first rebuild comes when the root's count reaches 0x8000: 314 leaves start at
        // one, so after 32,454 symbols; random bytes code one symbol each.
        for (std::size_t n : {32453u, 32454u, 32455u, 32456u}) {
            v.push_back({"random_" + std::to_string(n), MakeRandomBytes(n, std::uint32_t(n))});
        }
        v.push_back({"random_200000", MakeRandomBytes(200000, 7)});
        v.push_back({"text_300000", MakeText(300000, 3)});
        return v;
    }();
    return cases;
}

std::vector<std::string> JlhaEncode(const std::vector<std::string>& inputs,
                                    const fs::path& work) {
    std::vector<std::string> argv = {"java", "-cp", "/usr/share/java/jlha.jar",
                                     std::string(TW_SOURCE_DIR) +
                                         "/tests/setup/support/JlhaEncode.java"};
    // The paths go in pairs, input then output, and the index in the names ties each result to its
    // input.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const fs::path in = work / ("in" + std::to_string(i));
        WriteFileBytes(in, inputs[i]);
        argv.push_back(in.string());
        argv.push_back((work / ("out" + std::to_string(i))).string());
    }
    const RunResult r = RunProgram(argv);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
    // give; the reading below therefore goes on even after a failed run.
    EXPECT_EQ(r.exitCode, 0) << "java with jlha failed: " << r.out;
    std::vector<std::string> packed;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        packed.push_back(ReadFileBytes(work / ("out" + std::to_string(i))));
    }
    return packed;
}

}  // namespace twtest
