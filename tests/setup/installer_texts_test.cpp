// The installer's message texts: defaults, a language file's own (UTF-8 or the ANSI code page),
// and the filling of "%s" that a hostile text cannot turn into anything else.
#include <gtest/gtest.h>

#include "setup/installer_texts.h"
#include "support/test_support.h"

namespace {

using namespace twtest;

TEST(InstallerTexts, DefaultsAndALanguageFile) {
    tw::TInstallerTexts t;
    EXPECT_EQ(t.Format("ilSetupCapt", {"Brevlin Tarnwell"}), "Brevlin Tarnwell Setup");
    EXPECT_NE(t.Format("ilInstCancel", {"\n", "\n"}).find("installed.\nYou may run"),
              std::string::npos);
    EXPECT_EQ(t.Text("unknown"), "");

    TempDir dir;
    WriteFileBytes(dir.path() / "zq_de.int",
                   "[Intl File 4.0]\r\nLanguage=Deutsch\r\nFormat=UTF8\r\n[dlgInstall]\r\n"
                   "ilSetupCapt.Caption=%s Einrichtung\r\nilRemoved.Caption=%s wurde entfernt.\\nFertig\r\n");
    ASSERT_TRUE(t.Load(dir.path() / "zq_de.int"));
    EXPECT_EQ(t.Format("ilSetupCapt", {"X"}), "X Einrichtung");
    EXPECT_EQ(t.Format("ilRemoved", {"X"}), "X wurde entfernt.\nFertig");
    EXPECT_EQ(t.Format("ilDone", {}), "Done.");  // not in the file: the default stays

    WriteFileBytes(dir.path() / "zq_fr.int",
                   "[Intl File 4.0]\nLanguage=Fran\xE7" "ais\n[dlgInstall]\nilDone.Caption=Termin\xE9.\n");
    ASSERT_TRUE(t.Load(dir.path() / "zq_fr.int"));
    EXPECT_EQ(t.Text("ilDone"), "Termin\xC3\xA9.");
    EXPECT_FALSE(t.Load(dir.path() / "missing.int"));
    EXPECT_EQ(t.Text("ilDone"), "Termin\xC3\xA9.");
}

TEST(InstallerTexts, HostileTextsAreFilledOnlyAtTheirS) {
    TempDir dir;
    WriteFileBytes(dir.path() / "zq_x.int",
                   "[Intl File 4.0]\nFormat=UTF8\n[dlgInstall]\n"
                   "ilRemoveQ.Caption=%n%x%d %s %s %s %%s %\n");
    tw::TInstallerTexts t;
    ASSERT_TRUE(t.Load(dir.path() / "zq_x.int"));
    EXPECT_EQ(t.Format("ilRemoveQ", {"A", "B"}), "%n%x%d A B  % %");
}

}  // namespace
