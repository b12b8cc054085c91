// SPDX-License-Identifier: MIT
#include "harness.hpp"
#include "wire.hpp"

namespace harness {
namespace {

void write_time(wire::Writer& w, const std::optional<Clock::duration>& time)
{
    w.flag(time.has_value());
    w.duration(time.value_or(Clock::duration{}));
}

std::optional<Clock::duration> read_time(wire::Reader& r)
{
    const bool there = r.flag();
    const auto time = r.duration<Clock::duration>();
    return there ? std::optional(time) : std::nullopt;
}

void write_exit(wire::Writer& w, const Exit& e)
{
    w.number(e.pid);
    w.number(e.status);
    w.duration(e.at);
    w.duration(e.cpu);
    w.number(e.group);
    w.text(e.command);
    w.number(e.parent);
    w.number(e.written);
    write_time(w, e.waited);
}

Exit read_exit(wire::Reader& r)
{
    Exit e{};
    e.pid = static_cast<pid_t>(r.number());
    e.status = static_cast<int>(r.number());
    e.at = r.duration<Clock::duration>();
    e.cpu = r.duration<std::chrono::microseconds>();
    e.group = static_cast<pid_t>(r.number());
    e.command = r.text();
    e.parent = static_cast<pid_t>(r.number());
    e.written = static_cast<long>(r.number());
    e.waited = read_time(r);
    return e;
}

}  // namespace

std::string encode(const Outcome& o)
{
    wire::Writer w;
    w.number(o.started_pid);
    w.number(o.adopter_pid);
    w.number(o.first_adopter_pid);
    w.text(o.out);
    w.text(o.err);
    w.number(static_cast<std::int64_t>(o.arrivals.size()));
    for (const auto& a : o.arrivals) {
        w.duration(a.at);
        w.number(static_cast<std::int64_t>(a.size));
        w.duration(a.lag);
    }
    w.flag(o.out_closed_at.has_value());
    w.duration(o.out_closed_at.value_or(Clock::duration{}));
    write_exit(w, o.started);
    w.number(static_cast<std::int64_t>(o.adopted.size()));
    for (const auto& e : o.adopted) {
        write_exit(w, e);
    }
    w.number(static_cast<std::int64_t>(o.reaped_by_init.size()));
    for (const auto& e : o.reaped_by_init) {
        w.number(e.pid);
        w.number(e.status);
    }
    w.flag(o.output_cut);
    w.number(static_cast<std::int64_t>(o.started_waited.size()));
    for (const auto& call : o.started_waited) {
        w.text(call);
    }
    w.number(o.stdin_unread ? static_cast<std::int64_t>(*o.stdin_unread) : -1);
    w.number(static_cast<std::int64_t>(o.sightings.size()));
    for (const auto& seen : o.sightings) {
        w.number(seen.pid);
        w.number(seen.parent);
        w.duration(seen.first);
        w.duration(seen.last);
        w.flag(seen.like_parent);
    }
    w.flag(o.split_seen.has_value());
    if (o.split_seen) {
        w.duration(o.split_seen->at);
        write_time(w, o.split_seen->parent_waited);
        write_time(w, o.split_seen->watch_waited);
        write_time(w, o.split_seen->watch_waited_at_end);
    }
    return w.bytes();
}

Outcome decode_outcome(std::string_view bytes)
{
    wire::Reader r(bytes);
    Outcome o;
    o.started_pid = static_cast<pid_t>(r.number());
    o.adopter_pid = static_cast<pid_t>(r.number());
    o.first_adopter_pid = static_cast<pid_t>(r.number());
    o.out = r.text();
    o.err = r.text();
    for (auto n = r.number(); n > 0; --n) {
        const auto at = r.duration<Clock::duration>();
        const auto size = static_cast<std::size_t>(r.number());
        o.arrivals.push_back({.at = at, .size = size, .lag = r.duration<Clock::duration>()});
    }
    const bool closed = r.flag();
    const auto closed_at = r.duration<Clock::duration>();
    if (closed) {
        o.out_closed_at = closed_at;
    }
    o.started = read_exit(r);
    for (auto n = r.number(); n > 0; --n) {
        o.adopted.push_back(read_exit(r));
    }
    for (auto n = r.number(); n > 0; --n) {
        const auto pid = static_cast<pid_t>(r.number());
        o.reaped_by_init.push_back({.pid = pid, .status = static_cast<int>(r.number())});
    }
    o.output_cut = r.flag();
    for (auto n = r.number(); n > 0; --n) {
        o.started_waited.push_back(r.text());
    }
    if (const auto unread = r.number(); unread >= 0) {
        o.stdin_unread = static_cast<std::size_t>(unread);
    }
    for (auto n = r.number(); n > 0; --n) {
        Sighting seen{};
        seen.pid = static_cast<pid_t>(r.number());
        seen.parent = static_cast<pid_t>(r.number());
        seen.first = r.duration<Clock::duration>();
        seen.last = r.duration<Clock::duration>();
        seen.like_parent = r.flag();
        o.sightings.push_back(seen);
    }
    if (r.flag()) {
        Outcome::SplitSeen split;
        split.at = r.duration<Clock::duration>();
        split.parent_waited = read_time(r);
        split.watch_waited = read_time(r);
        split.watch_waited_at_end = read_time(r);
        o.split_seen = split;
    }
    r.expect_end();
    return o;
}

}  // namespace harness
