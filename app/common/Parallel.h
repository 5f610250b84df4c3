// Work over a list of inputs spread across threads, with the results handed on in input
// order: what a run writes does not depend on how many threads made it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Kesto::Tools {

// The number of threads for `-j 0` and for no -j at all: one per core.
inline unsigned defaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

// Calls produce(i) for every i < count on up to `jobs` threads and consume(i, result) on
// the calling thread for i = 0, 1, 2, ... in order. At most `perThread` results per
// thread wait for their turn, so memory does not grow with the number of inputs. Too few
// stall the threads behind one large input: the others may not run further ahead.
// Of the inputs inside that window, a thread takes the one of the largest weigh(i)
// first (the earliest of equal ones): a large input then starts while the smaller ones
// before it are made, instead of holding the window at its place while the others wait.
// weigh is called once for each input, on the workers' threads, one at a time.
template <typename Weigh, typename Produce, typename Consume>
void forEachInOrder(std::size_t count, unsigned jobs, std::size_t perThread, Weigh weigh,
                    Produce produce, Consume consume) {
    using Result = decltype(produce(std::size_t{0}));
    if (jobs <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) consume(i, produce(i));
        return;
    }
    const std::size_t window = std::max<std::size_t>(perThread, 1) * jobs;
    // Input i's place in these is i % window, kept for it while it is inside the window.
    std::vector<std::optional<Result>> slots(window);
    std::vector<std::uint64_t> weights(window);
    std::vector<char> taken(window);
    std::mutex mutex;
    std::condition_variable resultReady;  // the calling thread waits for its next result
    std::condition_variable windowMoved;  // the threads wait for room in the window
    std::size_t lowest = 0;               // the first input not taken yet
    std::size_t weighed = 0;              // inputs weighed so far
    std::size_t consumed = 0;             // inputs handed on so far
    // The heaviest input not taken inside the window; called with the lock held, when
    // there is one.
    auto heaviest = [&] {
        const std::size_t end = std::min(count, consumed + window);
        for (; weighed < end; ++weighed) {
            weights[weighed % window] = weigh(weighed);
            taken[weighed % window] = 0;
        }
        std::size_t best = lowest;
        for (std::size_t i = lowest + 1; i < end; ++i) {
            if (taken[i % window] == 0 && weights[i % window] > weights[best % window]) best = i;
        }
        return best;
    };
    auto work = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex);
                windowMoved.wait(lock,
                                 [&] { return lowest >= count || lowest < consumed + window; });
                if (lowest >= count) return;
                i = heaviest();
                taken[i % window] = 1;
                while (lowest < weighed && taken[lowest % window] != 0) ++lowest;
                // The last input taken: the threads still waiting have nothing left.
                if (lowest >= count) windowMoved.notify_all();
            }
            Result result = produce(i);
            {
                std::lock_guard lock(mutex);
                slots[i % window].emplace(std::move(result));
            }
            resultReady.notify_one();
        }
    };
    std::vector<std::thread> threads;
    const unsigned started = static_cast<unsigned>(std::min<std::size_t>(jobs, count));
    threads.reserve(started);
    for (unsigned t = 0; t < started; ++t) threads.emplace_back(work);
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<Result> result;
        {
            std::unique_lock lock(mutex);
            resultReady.wait(lock, [&] { return slots[i % window].has_value(); });
            result.swap(slots[i % window]);
        }
        consume(i, std::move(*result));
        {
            std::lock_guard lock(mutex);
            ++consumed;
        }
        // One more input fits in the window: one thread may take it.
        windowMoved.notify_one();
    }
    for (std::thread& thread : threads) thread.join();
}

// The same with the inputs taken in order.
template <typename Produce, typename Consume>
void forEachInOrder(std::size_t count, unsigned jobs, std::size_t perThread, Produce produce,
                    Consume consume) {
    forEachInOrder(
        count, jobs, perThread, [](std::size_t) { return std::uint64_t{0}; }, std::move(produce),
        std::move(consume));
}

}  // namespace Kesto::Tools
