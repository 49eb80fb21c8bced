#pragma once
// Waiting for something another thread does: polls a condition until it
// holds. The limit only keeps a broken test from hanging; no test depends
// on how soon the condition holds.

#include <chrono>
#include <functional>
#include <thread>

namespace tavik::test {

inline bool wait_until_true(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tavik::test
