// The tool's work spreading: every input once, the results in input order, and no more
// results waiting for their turn than the window allows, however slow the first input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "Parallel.h"

namespace {

TEST(ForEachInOrder, HandsOnEveryResultOnceInInputOrderWithinTheWindow) {
    constexpr std::size_t kCount = 200;
    for (const unsigned jobs : {1u, 2u, 7u}) {
        for (const std::size_t perThread : {1u, 4u}) {
            std::vector<std::atomic<int>> produced(kCount);
            std::atomic<std::size_t> finished{0};
            std::size_t consumed = 0;
            std::size_t mostWaiting = 0;
            std::vector<std::size_t> order;
            Kesto::Tools::forEachInOrder(
                kCount, jobs, perThread,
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

}  // namespace
