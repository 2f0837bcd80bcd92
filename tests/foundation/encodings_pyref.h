// Runs Debian's Python as an outside reference: one function applied to many byte strings in
// a single process.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "support/test_support.h"

namespace pyref {

inline const char* kPython = "/usr/bin/python3";

inline bool Available() { return twtest::HaveProgram(kPython); }

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Applies `function` (Python source defining f(b: bytes) -> bytes; the modules base64,
// urllib.parse, html, email.utils, datetime and zoneinfo are imported) to every input.
// A result is nullopt where f raised. Fails the test and returns an empty vector when Python
// does not answer.
inline std::vector<std::optional<std::string>> Map(const std::string& function,
                                                   const std::vector<std::string>& inputs) {
    const std::string script =
        "import sys, base64, urllib.parse, html, email.utils, datetime, zoneinfo\n" + function +
        "\nout = []\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    if not line:\n"
        "        continue\n"
        "    try:\n"
        "        out.append('x' + f(bytes.fromhex(line[1:])).hex())\n"
        "    except Exception:\n"
        "        out.append('!')\n"
        "sys.stdout.write('\\n'.join(out) + '\\n')\n";
    std::string input;
    for (const auto& s : inputs) input += "x" + tw::DigestToHex(s) + "\n";
    const auto r = twtest::RunProgram({kPython, "-c", script}, input);
    std::vector<std::optional<std::string>> results;
    if (r.exitCode != 0) {
        ADD_FAILURE() << "python3 failed with code " << r.exitCode;
        return results;
    }
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        if (line[0] == '!')
            results.emplace_back(std::nullopt);
        else
            results.emplace_back(FromHex(line.substr(1)));
    }
    if (results.size() != inputs.size()) {
        ADD_FAILURE() << "python3 answered " << results.size() << " of " << inputs.size();
        results.clear();
    }
    return results;
}

// Printable form of bytes for failure messages.
inline std::string Show(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static const char* d = "0123456789ABCDEF";
            out += "\\x";
            out += d[c >> 4];
            out += d[c & 15];
        }
    }
    return out;
}

}  // namespace pyref
