// The directory search: wildcard matching and the order and kinds of the matches.
#include <gtest/gtest.h>

#include <filesystem>

#include "FileSearch.h"
#include "ImageBuilder.h"

using Kesto::Quarvel::FileSearch;
using Kesto::Quarvel::matchesWildcard;

TEST(Wildcard, StarsQuestionMarksAndCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // "a.exe.exe" matches only if the star can stretch past the first ".exe" to the last one. The
    // bytes 0xC9 and 0xE9 differ by 0x20, as "A" and "a" do, yet must not match: case is folded
    // for ASCII letters only.
    for (const Case& c :
         {Case{"*.exe", "a.exe", true}, Case{"*.exe", "A.EXE", true}, Case{"*.exe", ".exe", true},
          Case{"*.exe", "a.exe.bak", false}, Case{"*.exe", "a.ex", false},
          Case{"*.exe", "a.exe.exe", true}, Case{"?.dll", "x.dll", true},
          Case{"?.dll", "xy.dll", false}, Case{"*", "", true}, Case{"a*b*c", "aXbYbZc", true},
          Case{"a*b*c", "aXbYbZ", false}, Case{"\xC9*", "\xE9x", false}}) {
        EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

// Byte order puts "B.exe" (0x42) before "a.EXE" (0x61), so case is ignored when matching but not
// when sorting. The directory d.exe is yielded like a file.
TEST(FileSearch, YieldsFilesAndDirectoriesInByteOrderOnce) {
    KestoTest::TempDir dir;
    for (const char* name : {"b.exe", "B.exe", "a.EXE", "c.dll"}) {
        KestoTest::writeFile(dir / name, {});
    }
    std::filesystem::create_directory(dir / "d.exe");
    FileSearch search;
    ASSERT_TRUE(search.start((dir.path() / "*.exe").string()));
    std::vector<std::string> names;
    // next() fills in the bare name, without the directory, and returns false after the last
    // match, which ends the loop.
    for (std::string name; search.next(name);) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"B.exe", "a.EXE", "b.exe", "d.exe"}));
}

TEST(FileSearch, NoMatchOrNoDirectoryCannotStart) {
    KestoTest::TempDir dir;
    KestoTest::writeFile(dir / "a.txt", {});
    FileSearch search;
    EXPECT_FALSE(search.start((dir.path() / "*.exe").string()));
    EXPECT_FALSE(search.start((dir.path() / "missing" / "*.exe").string()));
    // Here a regular file stands where the directory should be.
    EXPECT_FALSE(search.start((dir.path() / "a.txt" / "*.exe").string()));
    std::string name;
    // After a failed start, next() must report the end at once.
    EXPECT_FALSE(search.next(name));
}
