// The extension rule and the sheet name of an exported file.

#include <gtest/gtest.h>

#include "xls/filename.h"

namespace {

TEST(FileName, ExtensionIsReplacedOrAppended) {
    const std::pair<const char*, const char*> cases[] = {
        {"plan", "plan.xls"},
        {"plan.txt", "plan.xls"},
        {"plan.xls", "plan.xls"},
        {"plan.csv", "plan.xls"},
        {"plan.XLS", "plan.xls"},
        {"Lote 3.5", "Lote 3.xls"},
        {"C:\\datos.viejos\\plan", "C:\\datos.viejos\\plan.xls"},
        {"C:\\datos.viejos\\plan.txt", "C:\\datos.viejos\\plan.xls"},
        {"/tmp/dir.d/plan", "/tmp/dir.d/plan.xls"},
        {"/tmp/dir.d/plan.tar.gz", "/tmp/dir.d/plan.tar.xls"},
        {"C:plan", "C:plan.xls"},
        {"D:.x", "D:.xls"},
        {"a.b/c\\d", "a.b/c\\d.xls"},
        {"plan.", "plan.xls"},
        {"", ".xls"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(xls::forceExtension(name, "xls"), expected) << name;
        EXPECT_EQ(xls::forceExtension(name, ".xls"), expected) << name;
    }
}

TEST(FileName, SheetIsNamedAfterTheFinalName) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\datos\\Lote 3.xls", "Lote 3"},
        {"/tmp/dir.d/plan.xls", "plan"},
        {"plan.xls", "plan"},
        {"C:plan.xls", "plan"},
        {"/home/ana/Año 2024 ñ.xls", "Año 2024 ñ"},
        {"/tmp/.xls", "Hoja1"},
        {"/tmp/[borrador].xls", "_borrador_"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(xls::sheetNameFromFileName(name), expected) << name;
    }
    // The two work together on what the dialog returns.
    EXPECT_EQ(xls::sheetNameFromFileName(xls::forceExtension("C:\\datos\\Lote 3.5", "xls")),
              "Lote 3");
}

TEST(FileName, UnacceptableSheetNamesAreMended) {
    const std::pair<std::string, std::string> cases[] = {
        {"Plan de riego", "Plan de riego"},
        {"a:b\\c/d?e*f[g]h", "a_b_c_d_e_f_g_h"},
        {"tab\there", "tab_here"},
        {"", "Hoja1"},
        {"'", "Hoja1"},
        {"'''", "Hoja1"},
        {"'citado'", "citado"},
        {"o'clock", "o'clock"},
        // 31 characters at most, counted as characters, not bytes.
        {"1234567890123456789012345678901", "1234567890123456789012345678901"},
        {"12345678901234567890123456789012", "1234567890123456789012345678901"},
        {"ññññññññññññññññññññññññññññññññññ", "ñññññññññññññññññññññññññññññññ"},
        // A character outside the basic plane takes two of the 31 and is never cut in half.
        {"123456789012345678901234567890🌱", "123456789012345678901234567890"},
        {"12345678901234567890123456789🌱", "12345678901234567890123456789🌱"},
        // Cutting can leave an apostrophe at the end, which goes as well.
        {"123456789012345678901234567890'x", "123456789012345678901234567890"},
        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(xls::acceptableSheetName(name), expected) << name;
        EXPECT_EQ(xls::acceptableSheetName(expected), expected) << "mending twice: " << name;
    }
}

}  // namespace
