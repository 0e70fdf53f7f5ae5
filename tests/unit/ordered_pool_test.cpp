/*
 * Tests that OrderedPool runs a per-index function over count indices with a bounded look-ahead
 * window. Results must come back through next() in index order, each exactly once, with an empty
 * optional at the end. A separate test checks that dropping the pool early stops the work close to
 * the window.
 */
#include "inventory/ordered_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using kestrel::inventory::OrderedPool;

TEST(OrderedPool, HandsBackEveryResultOnceInIndexOrder) {
    struct Case {
        std::size_t count;
        std::size_t window;
    } cases[] = {{0, 256}, {1, 256}, {7, 256}, {9, 256}, {1000, 256}, {1000, 1}, {50, 3}, {17, 8}};
    for (const Case& c : cases) {
        std::atomic<std::size_t> computed{0};
        OrderedPool<std::size_t> pool(
            c.count,
            [&](std::size_t i) {
                ++computed;
                if (i % 5 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));  // out-of-order finishing
                }
                return i * 3;
            },
            c.window);
        std::size_t expected = 0;
        while (std::optional<std::size_t> value = pool.next()) {
            ASSERT_EQ(*value, expected * 3) << "count " << c.count << " window " << c.window;
            ++expected;
        }
        EXPECT_EQ(expected, c.count) << "window " << c.window;
        EXPECT_EQ(computed.load(), c.count);
    }
}

TEST(OrderedPool, StopsEarlyWithinTheWindowWhenDroppedUnread) {
    std::atomic<std::size_t> computed{0};
    {
        OrderedPool<int> pool(
            100000, [&](std::size_t) { return static_cast<int>(++computed); }, 16);
        ASSERT_TRUE(pool.next());
        // The sleep gives workers time to run ahead, so the bound below checks that they pause
        // near the 16-slot window instead of going on toward 100000.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Workers stop at the window (plus the runs they had started), far short of the end.
    EXPECT_LT(computed.load(), 200u);
}
