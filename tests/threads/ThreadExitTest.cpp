// What a thread leaves to its exit: the destructors of its thread_local objects, which
// must find their objects whole. The static mingw-w64 runtime freed a thread's
// thread_local storage before it ran them until the library set the order
// (lib/ThreadExitOrder.cpp); the reads' thread_local objects destroyed so (a file
// stream, the memory a thread keeps for its next image) corrupted the heap under -j.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kMark = 0x5A5A'1234'C3C3'8765;
std::atomic<int> g_destroyed{0};
std::atomic<int> g_damaged{0};

// Large enough that the heap's bookkeeping in a freed block would overwrite marks.
struct Probe {
    std::array<std::uint64_t, 16> marks;

    Probe() { marks.fill(kMark); }
    ~Probe() {
        for (const std::uint64_t mark : marks) {
            if (mark != kMark) {
                ++g_damaged;
                break;
            }
        }
        ++g_destroyed;
    }
};

}  // namespace

TEST(ThreadExit, ThreadLocalObjectsAreWholeWhenTheirDestructorsRun) {
    constexpr int kRounds = 4;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([] {
                thread_local Probe probe;
                EXPECT_EQ(probe.marks[0], kMark);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(g_destroyed, kRounds * kThreads);
    EXPECT_EQ(g_damaged, 0);
}
