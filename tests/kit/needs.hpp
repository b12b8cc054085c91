// SPDX-License-Identifier: MIT
// The one place where "the platform forbids this" becomes a skip. A test
// declares what it needs by running it through needs::met or needs::or_skip:
// where the harness throws PlatformForbids (no ptrace, no seccomp, a PID
// namespace refused, a program not installed), the test is marked skipped
// with the reason. Anything else the harness throws fails the test.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace needs {

namespace detail {
inline void skip(const harness::PlatformForbids& forbidden)
{
    GTEST_SKIP() << "the platform forbids it: " << forbidden.what();
}
}  // namespace detail

// Runs `attempt`; false, the test marked skipped, where the platform forbids
// what it needs. The caller returns on false (GoogleTest's own skip in a
// SetUp keeps the test body from running).
template <typename Attempt>
bool met(Attempt&& attempt)
{
    try {
        std::forward<Attempt>(attempt)();
        return true;
    } catch (const harness::PlatformForbids& forbidden) {
        detail::skip(forbidden);
        return false;
    }
}

// What `attempt` returns, or nothing, the test marked skipped, where the
// platform forbids what it needs.
template <typename Attempt>
auto or_skip(Attempt&& attempt) -> std::optional<std::invoke_result_t<Attempt>>
{
    try {
        return std::forward<Attempt>(attempt)();
    } catch (const harness::PlatformForbids& forbidden) {
        detail::skip(forbidden);
        return std::nullopt;
    }
}

}  // namespace needs
