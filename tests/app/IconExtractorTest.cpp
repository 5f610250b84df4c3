// Icon file names.
#include <gtest/gtest.h>

#include "IconExtractor.h"

TEST(IconFileName, BaseNameAfterTheLastSlashAndTheIdInDecimal) {
    EXPECT_EQ(Kesto::Quarvel::stripPath("C:/apps/tool.exe"), "tool.exe");
    EXPECT_EQ(Kesto::Quarvel::stripPath("tool.dll"), "tool.dll");
    // Nothing follows the last slash, so the base name is empty.
    EXPECT_EQ(Kesto::Quarvel::stripPath("dir/"), "");
    // The extension stays in the name, which keeps the icons of tool.exe and tool.dll apart when
    // their ids are equal.
    EXPECT_EQ(Kesto::Quarvel::makeIconFileName("C:/apps/tool.exe", 101), "icons/tool.exe_101.ico");
    EXPECT_EQ(Kesto::Quarvel::makeIconFileName("tool.dll", 7), "icons/tool.dll_7.ico");
    EXPECT_EQ(Kesto::Quarvel::makeIconFileName("dir/a.exe", 32512), "icons/a.exe_32512.ico");
    // The largest 16-bit id; held in a signed 16-bit type it would print as -1.
    EXPECT_EQ(Kesto::Quarvel::makeIconFileName("a.exe", 65535), "icons/a.exe_65535.ico");
}
