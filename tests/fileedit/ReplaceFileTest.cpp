// The atomic replacement of a file: links followed, and a write that fails midway
// leaving the target as it was and no temporary file behind.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>

#include <kesto/FileEdit.h>

#include "ImageBuilder.h"

using namespace KestoTest;
namespace fs = std::filesystem;
using Kesto::followLinks;
using Kesto::replaceFile;

namespace {

// The line replaceFile's failure gives; nothing when it succeeds.
std::optional<std::string> failureOf(const fs::path& target, const ByteVector& bytes,
                                     Kesto::SignalCleanup signals = Kesto::SignalCleanup::None) {
    try {
        replaceFile(target, bytes, fs::perms(0644), signals);
    } catch (const Kesto::FileError& error) {
        EXPECT_EQ(error.getLocationNumber(), Kesto::kLocationFileReplaceFailed);
        return error.text();
    }
    return std::nullopt;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, ReplacesTheContentOrMakesTheFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    writeFile(dir / "target.exe", ByteVector(100, 1));
    EXPECT_EQ(failureOf(dir / "target.exe", ByteVector(300, 2)), std::nullopt);
    EXPECT_EQ(failureOf(dir / "new.exe", ByteVector(5, 3)), std::nullopt);
    EXPECT_EQ(readFile(dir / "target.exe"), ByteVector(300, 2));
    EXPECT_EQ(readFile(dir / "new.exe"), ByteVector(5, 3));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"new.exe", "target.exe"}));
}

TEST(ReplaceFile, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    const std::optional<std::string> failure = failureOf(dir / "folder", ByteVector(10, 2));
    EXPECT_EQ(failure, (dir / "folder").string() + ": not a regular file");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"folder"});
}

// Links and resource limits as Linux has them.
#ifndef _WIN32
TEST(FollowLinks, ChainsEndAtTheFileAndLoopsAreRefused) {
    TempDir dir;
    writeFile(dir / "file", {1});
    fs::create_directory(dir / "sub");
    fs::create_symlink("../file", dir / "sub/relative");
    fs::create_symlink(dir / "sub/relative", dir / "absolute");
    fs::create_symlink("missing", dir / "dangling");
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");

    std::string error;
    EXPECT_EQ(followLinks(dir / "file", error), dir / "file");
    EXPECT_EQ(fs::weakly_canonical(followLinks(dir / "absolute", error)), dir / "file");
    EXPECT_EQ(followLinks(dir / "dangling", error), dir / "missing");
    EXPECT_EQ(error, "");
    EXPECT_EQ(followLinks(dir / "loop1", error), fs::path());
    EXPECT_EQ(error, (dir / "loop1").string() + ": too many levels of symbolic links");
}

extern "C" void sentinelHandler(int) {}

// A program's own handler stays: the library's default touches no signal, the tool's
// cleanup puts the handler back once the file is written.
TEST(ReplaceFile, LeavesTheProgramsSignalHandlersAsTheyWere) {
    TempDir dir;
    struct sigaction sentinel {};
    sentinel.sa_handler = sentinelHandler;
    sigemptyset(&sentinel.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGINT, &sentinel, &saved), 0);
    for (const Kesto::SignalCleanup signals :
         {Kesto::SignalCleanup::None, Kesto::SignalCleanup::RemoveTemporary}) {
        EXPECT_EQ(failureOf(dir / "target.exe", ByteVector(10, 1), signals), std::nullopt);
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        EXPECT_EQ(now.sa_handler, sentinelHandler);
    }
    sigaction(SIGINT, &saved, nullptr);
}

// The replaced file keeps its owner, group and every mode bit, set-user-id included;
// only root may hand a file to another owner, so only root can check it.
TEST(ReplaceFile, KeepsOwnerAndModeOfTheTarget) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    TempDir dir;
    const fs::path target = dir / "target.exe";
    writeFile(target, ByteVector(10, 1));
    ASSERT_EQ(chown(target.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(target.c_str(), 04751), 0);
    EXPECT_EQ(failureOf(target, ByteVector(20, 2)), std::nullopt);
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(after.st_mode & 07777, 04751u);
    EXPECT_EQ(readFile(target), ByteVector(20, 2));
}

// A file size limit makes the write fail partway, as a full disk does (with the tool's
// signal handling, which turns SIGXFSZ into a failed write).
TEST(ReplaceFile, AWriteThatFailsLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    const ByteVector old(100, 1);
    writeFile(dir / "target.exe", old);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::optional<std::string> failure =
        failureOf(dir / "target.exe", ByteVector(100000, 2), Kesto::SignalCleanup::RemoveTemporary);
    setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("cannot write"), std::string::npos) << *failure;
    EXPECT_EQ(readFile(dir / "target.exe"), old);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"target.exe"});
}
#endif

}  // namespace
