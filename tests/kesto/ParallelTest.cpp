// The tool's work spreading: every input once, the results in input order, and no more
// results waiting for their turn than the window allows, however slow the first input,
// whether the inputs are taken in order or the heaviest first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "Parallel.h"

namespace {

TEST(ForEachInOrder, HandsOnEveryResultOnceInInputOrderWithinTheWindow) {
    constexpr std::size_t kCount = 200;
    for (const unsigned jobs : {1u, 2u, 7u}) {
        for (const std::size_t perThread : {1u, 4u}) {
            for (const bool weighted : {false, true}) {
                std::vector<std::atomic<int>> produced(kCount);
                std::atomic<std::size_t> finished{0};
                std::size_t consumed = 0;
                std::size_t mostWaiting = 0;
                std::vector<std::size_t> order;
                Kesto::Tools::forEachInOrder(
                    kCount, jobs, perThread,
                    [&](std::size_t i) { return weighted ? i * 7919 % 13 : std::uint64_t{0}; },
                    [&](std::size_t i) {
                        // The first input is the slowest: the others run ahead as far as
                        // the window lets them.
                        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        ++produced[i];
                        ++finished;
                        return i * 3;
                    },
                    [&](std::size_t i, std::size_t result) {
                        EXPECT_EQ(result, i * 3);
                        order.push_back(i);
                        ++consumed;
                        const std::size_t waiting = finished - consumed;
                        if (waiting > mostWaiting) mostWaiting = waiting;
                    });
                ASSERT_EQ(order.size(), kCount);
                for (std::size_t i = 0; i < kCount; ++i) {
                    EXPECT_EQ(order[i], i);
                    EXPECT_EQ(produced[i], 1) << i;
                }
                EXPECT_LE(mostWaiting, perThread * jobs) << jobs << " jobs, " << perThread;
            }
        }
    }
}

// A large input starts before the smaller ones around it in the window. The first two
// inputs taken wait for each other, so that each of the two threads has taken one.
TEST(ForEachInOrder, TakesTheHeaviestInputsOfTheWindowFirst) {
    std::mutex mutex;
    std::condition_variable bothStarted;
    std::vector<std::size_t> started;
    Kesto::Tools::forEachInOrder(
        12, 2, 2, [](std::size_t i) { return i == 2 ? std::uint64_t{100} : i % 2; },
        [&](std::size_t i) {
            std::unique_lock lock(mutex);
            started.push_back(i);
            bothStarted.notify_all();
            bothStarted.wait(lock, [&] { return started.size() >= 2; });
            return i;
        },
        [](std::size_t i, std::size_t result) { EXPECT_EQ(result, i); });
    ASSERT_EQ(started.size(), 12u);
    // The window holds inputs 0 to 3: 2 weighs most, then 1 and 3 (the earlier first).
    EXPECT_EQ(std::min(started[0], started[1]), 1u);
    EXPECT_EQ(std::max(started[0], started[1]), 2u);
}

}  // namespace
