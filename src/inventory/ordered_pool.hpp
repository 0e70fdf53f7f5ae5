#pragma once
// Work spread over a small fixed pool of threads, results taken in order.
//
// `compute(i)` runs for every index 0..count-1 on the pool; `next()` hands the
// results back strictly in index order. At most `window` results wait at a
// time, so memory stays bounded however many indices there are: a worker that
// runs too far ahead waits for the consumer. Destroying the pool early stops
// the workers after the result each is computing. Internal to inventory/.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrel::inventory {

// The number of threads a pool uses: the cores this process may run on, at
// most four, never more than the work items, at least one.
std::size_t pool_threads(std::size_t work_items);

template <class T>
class OrderedPool {
public:
    OrderedPool(std::size_t count, std::function<T(std::size_t)> compute, std::size_t window = 256)
        : m_count(count),
          m_window(std::max<std::size_t>(window, 1)),
          m_compute(std::move(compute)),
          m_slots(std::min(m_window, std::max<std::size_t>(count, 1))) {
        m_window = m_slots.size();
        const std::size_t threads = pool_threads(count);
        m_workers.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i) {
            m_workers.emplace_back([this] { work(); });
        }
    }

    ~OrderedPool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_space.notify_all();
        for (std::thread& worker : m_workers) {
            worker.join();
        }
    }

    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // The next result in index order; nothing once all have been taken.
    std::optional<T> next() {
        if (m_taken == m_count) {
            return std::nullopt;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        std::optional<T>& slot = m_slots[m_taken % m_window];
        if (!slot.has_value()) {
            ++m_consumer_waiting;
            m_ready.wait(lock, [&] { return slot.has_value(); });
            --m_consumer_waiting;
        }
        std::optional<T> out = std::move(slot);
        slot.reset();
        ++m_taken;
        const bool wake = m_workers_waiting > 0;
        lock.unlock();
        if (wake) {
            m_space.notify_all();  // wakes are rare: only a worker a whole window ahead waits
        }
        return out;
    }

    std::size_t size() const { return m_count; }

private:
    // Workers take a run of consecutive indices at a time, so the consumer,
    // when it has caught up, is woken once per run rather than once per result.
    static constexpr std::size_t k_run = 8;

    void work() {
        for (;;) {
            std::size_t first = 0;
            std::size_t end = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_stopping || m_issued == m_count) {
                    return;
                }
                first = m_issued;
                end = std::min(m_count, first + std::min(k_run, m_window));
                m_issued = end;
                // Wait until the run's last result has a free slot in the window.
                if (end - 1 >= m_taken + m_window) {
                    ++m_workers_waiting;
                    m_space.wait(lock, [&] { return m_stopping || end - 1 < m_taken + m_window; });
                    --m_workers_waiting;
                }
                if (m_stopping) {
                    return;
                }
            }
            for (std::size_t index = first; index < end; ++index) {
                T result = m_compute(index);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_slots[index % m_window].emplace(std::move(result));
            }
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Only a consumer waiting for a result of this run wakes.
                wake = m_consumer_waiting > 0 && m_taken >= first && m_taken < end;
            }
            if (wake) {
                m_ready.notify_one();
            }
        }
    }

    const std::size_t m_count;
    std::size_t m_window;
    std::function<T(std::size_t)> m_compute;
    std::vector<std::optional<T>> m_slots;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_ready;  // a slot was filled
    std::condition_variable m_space;  // a slot was emptied, or stopping
    std::size_t m_issued = 0;         // indices handed to workers
    std::size_t m_taken = 0;          // results handed to the consumer
    std::size_t m_consumer_waiting = 0;
    std::size_t m_workers_waiting = 0;
    bool m_stopping = false;
};

}  // namespace kestrel::inventory
