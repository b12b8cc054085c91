// SPDX-License-Identifier: MIT
// Plain values as bytes, for a result sent through a pipe between two
// processes of one build: numbers in this machine's own order, texts with
// their length first. A reader that runs short or is left with bytes throws.
#pragma once

#include "harness.hpp"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace harness::wire {

class Writer {
public:
    void number(std::int64_t n) { bytes_.append(reinterpret_cast<const char*>(&n), sizeof n); }
    void flag(bool b) { number(b ? 1 : 0); }
    void text(std::string_view t)
    {
        number(static_cast<std::int64_t>(t.size()));
        bytes_.append(t);
    }
    template <typename Rep, typename Period>
    void duration(std::chrono::duration<Rep, Period> d)
    {
        number(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    }
    [[nodiscard]] const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::int64_t number()
    {
        std::int64_t n = 0;
        if (bytes_.size() < sizeof n) {
            throw std::runtime_error("a run's result was cut short");
        }
        std::memcpy(&n, bytes_.data(), sizeof n);
        bytes_.remove_prefix(sizeof n);
        return n;
    }
    bool flag() { return number() != 0; }
    std::string text()
    {
        const auto size = static_cast<std::size_t>(number());
        if (bytes_.size() < size) {
            throw std::runtime_error("a run's result was cut short");
        }
        std::string t(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return t;
    }
    template <typename Duration>
    Duration duration()
    {
        return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(number()));
    }
    // The rest, taken whole, for what the bytes carry inside them.
    std::string_view rest() { return std::exchange(bytes_, std::string_view()); }
    void expect_end() const
    {
        if (!bytes_.empty()) {
            throw std::runtime_error("a run's result is longer than it should be");
        }
    }

private:
    std::string_view bytes_;
};

}  // namespace harness::wire
