/*
 * Builds the packages the installer tests work on, and finds or cuts out single members in the
 * finished bytes. Packages come from the real builder, while the lookup walks the records with its
 * own small reader. That walk starts at the offset held in the package's last 8 bytes and depends
 * on the record layout, so a change of the format has to be made here too. ZIP input is made by a
 * Python process instead.
 */
#include "setup/support/package.h"

#include <gtest/gtest.h>

#include "setup/archive.h"
#include "setup/archive_writer.h"
#include "setup/install_places.h"
#include "support/test_support.h"

namespace twtest {

std::string PretendImage(std::size_t size) {
    // The literal is split because "E" is a hex digit and would be taken into the escape. These
    // four bytes stay even when a smaller size is asked.
    std::string image = "\x7F" "ELF";
    for (std::size_t i = image.size(); i < size; ++i) image.push_back(char((i * 131) >> 2));
    return image;
}

std::string MakePackage(const Members& members, const std::string& image) {
    tw::ArchiveBuilder b{std::string(tw::kInstalledProgramName)};
    for (const auto& [name, data] : members) {
        std::string error;
        EXPECT_TRUE(b.Add(name, data, &error)) << error;
    }
    std::string out, error;
    EXPECT_TRUE(b.Build(image, out, &error)) << error;
    return out;
}

namespace {

std::uint32_t U32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // Reads low byte first by starting at the highest: 10 02 00 00 gives 0x210, 528. The cast
    // keeps a byte above 0x7F from being sign-extended over the others.
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(s[at + i]);
    return v;
}

// Calls f(offset of the record, name, packed size) for every record.
template <typename F>
void EachRecord(const std::string& p, F f) {
    // The first four of the last 8 bytes give the first record's offset from the start of the
    // package, image included. The package must hold at least those 8 bytes.
    std::size_t at = U32(p, p.size() - 8);
    const std::size_t trailer = p.size() - 8;
    while (at + 112 <= trailer) {
        const std::size_t n = std::uint8_t(p[at]);
        const std::string name = p.substr(at + 1, n);
        const std::size_t packed = U32(p, at + 104);
        f(at, name, packed);
        // A record is a 112-byte header and its packed data, so one at 5,000 with 100 packed bytes
        // is followed by one at 5,212.
        at += 112 + packed;
    }
}

}  // namespace

std::size_t PackedDataOffset(const std::string& package, const std::string& name) {
    std::size_t found = std::string::npos;
    EachRecord(package, [&](std::size_t at, const std::string& n, std::size_t) {
        // The walk does not stop at a hit, so of two records with the same name the last one
        // counts.
        if (n == name) found = at + 112;
    });
    return found;
}

std::string WithoutMember(const std::string& package, const std::string& name) {
    std::string out = package;
    EachRecord(package, [&](std::size_t at, const std::string& n, std::size_t packed) {
        // The bytes before the record and the trailer are kept as they are. The stored offset
        // stays right, since the cut never starts before the first record.
        if (n == name) out = package.substr(0, at) + package.substr(at + 112 + packed);
    });
    return out;
}

std::string MakeZip(const Members& entries) {
    TempDir dir;
    std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "args = sys.argv[2:]\n"
        "for i in range(0, len(args), 2):\n"
        "    name, data = args[i], open(args[i + 1], 'rb').read()\n"
        "    if name.endswith('@link'):\n"
        "        info = zipfile.ZipInfo(name[:-5])\n"
        "        info.create_system = 3\n"
        "        info.external_attr = (0o120777 << 16)\n"
        "        z.writestr(info, data)\n"
        "    else:\n"
        "        z.writestr(name, data)\n"
        "z.close()\n";
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script,
                                     (dir.path() / "out.zip").string()};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto f = dir.path() / ("e" + std::to_string(i));
        // Data goes through files because a program argument cannot hold a zero byte; the script
        // gets name and file in turn.
        WriteFileBytes(f, entries[i].second);
        argv.push_back(entries[i].first);
        argv.push_back(f.string());
    }
    const RunResult r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return ReadFileBytes(dir.path() / "out.zip");
}

}  // namespace twtest
