// SPDX-License-Identifier: MIT
// Waiting for something outside to come about: a screen, a process's end, a
// daemon that listens. What is awaited is asked again every tick until it
// holds or the bound runs out; the caller says what running out means.
#pragma once

#include "harness.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace harness {

// Asks `done` at once and then every `tick` until it holds; false where
// `bound` ran out first (`done` is asked once more after it has).
inline bool wait_until(const std::function<bool()>& done, Clock::duration bound,
                       Clock::duration tick = std::chrono::milliseconds(20))
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const bool late = Clock::now() > deadline;
        if (done()) {
            return true;
        }
        if (late) {
            return false;
        }
        std::this_thread::sleep_for(tick);
    }
}

}  // namespace harness
