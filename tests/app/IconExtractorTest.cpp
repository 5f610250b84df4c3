// Icon file names.
#include <gtest/gtest.h>

#include "IconExtractor.h"

TEST(IconFileName, BaseNameAfterTheLastSlashAndTheIdInDecimal) {
    EXPECT_EQ(quarvel::stripPath("C:/apps/tool.exe"), "tool.exe");
    EXPECT_EQ(quarvel::stripPath("tool.dll"), "tool.dll");
    EXPECT_EQ(quarvel::stripPath("dir/"), "");
    EXPECT_EQ(quarvel::makeIconFileName("C:/apps/tool.exe", 101), "icons/tool.exe_101.ico");
    EXPECT_EQ(quarvel::makeIconFileName("tool.dll", 7), "icons/tool.dll_7.ico");
    EXPECT_EQ(quarvel::makeIconFileName("dir/a.exe", 32512), "icons/a.exe_32512.ico");
    EXPECT_EQ(quarvel::makeIconFileName("a.exe", 65535), "icons/a.exe_65535.ico");
}
