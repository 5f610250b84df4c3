// Safe name parts and the naming of one run's files: nothing outside the output
// directory, and no two files with one name, not even where case is ignored.
#include <gtest/gtest.h>

#include "SafeNames.h"

using namespace Kesto::Tool::Extract;

namespace {

TEST(MakeSafe, KeepsPortableBytesAndReplacesEverythingElse) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string safe;
    };
    const std::vector<Case> cases{
        {"Portable", "Main-Icon_2.v1+x", 64, "Main-Icon_2.v1+x"},
        {"Separators", "../a/b\\c", 64, ".._a_b_c"},
        {"ControlAndSpace", std::string("a\tb\nc d\0e", 9), 64, "a_b_c_d_e"},
        {"ShellAndReserved", "a:b*c?d\"e<f>g|h~i$j", 64, "a_b_c_d_e_f_g_h_i_j"},
        {"HighBytes", "caf\xE9\xFF", 64, "caf__"},
        {"Empty", "", 64, "_"},
        {"CutAtLimit", std::string(100, 'n'), 64, std::string(64, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makeSafe(c.text, c.limit), c.safe);
    }
}

TEST(OutputNames, NamesThatBecomeEqualGetSuffixesAndStayDistinct) {
    OutputNames names;
    // "A/B" and "A\B" both become "A_B"; "a_b" equals them where case is ignored.
    EXPECT_EQ(names.claim("x_" + makeSafe("A/B", 64), ".bin"), "x_A_B.bin");
    EXPECT_EQ(names.claim("x_" + makeSafe("A\\B", 64), ".bin"), "x_A_B~2.bin");
    EXPECT_EQ(names.claim("x_a_b", ".bin"), "x_a_b~3.bin");
    // Another extension is another file.
    EXPECT_EQ(names.claim("x_A_B", ".ico"), "x_A_B.ico");
    // A stem that looks like a suffixed one cannot come from makeSafe, which never
    // keeps '~'; when given anyway it is still not handed out twice.
    EXPECT_EQ(names.claim("x_A_B~2", ".bin"), "x_A_B~2~2.bin");
}

TEST(OutputNames, SameBaseNameFromTwoDirectoriesSaysWhichFolder) {
    OutputNames names;
    EXPECT_EQ(names.inputName("one/tool.exe"), "tool.exe");
    EXPECT_EQ(names.inputName("two/TOOL.EXE"), "two+TOOL.EXE");
    EXPECT_EQ(names.inputName("a/x/tool.exe"), "x+tool.exe");
    EXPECT_EQ(names.inputName("/b/./x/tool.exe"), "b+x+tool.exe");
    // No folder left to tell them apart: a number.
    EXPECT_EQ(names.inputName("tool.exe"), "tool.exe~2");
    EXPECT_EQ(names.inputName("one/tool.exe"), "one+tool.exe");
    EXPECT_EQ(names.inputName("one/tool.exe"), "one+tool.exe~2");
    EXPECT_EQ(names.inputName("other.dll"), "other.dll");
    EXPECT_EQ(names.inputName("dir/we ird\\na:me.dll"), "we_ird_na_me.dll");
}

TEST(OutputNames, NoNameIsHiddenOrADirectoryEntry) {
    OutputNames names;
    EXPECT_EQ(names.claim(".hidden_icon_1_0", ".ico"), "_hidden_icon_1_0.ico");
    EXPECT_EQ(names.claim("..", ""), "_.");
    EXPECT_EQ(names.inputName("dir/"), "_");
}

}  // namespace
