#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quarnel {

// Someone who may grant a thread real-time scheduling when the process may not take it itself:
// on Linux desktops RealtimeKit, over D-Bus, which only the window can reach. Takes the kernel's
// id of the thread and the priority; returns an empty text when granted, otherwise why not.
using RealtimeGrant = std::function<std::string(std::int64_t thread_id, int priority)>;

// Puts the calling thread, which carries presses, ahead of ordinary work, so that a busy machine
// does not keep a press waiting for a CPU. Safe because such a thread blocks in waits and works
// for microseconds per press. On Linux: SCHED_RR at the lowest priority, set directly when the
// process may (RLIMIT_RTPRIO or CAP_SYS_NICE), otherwise asked of `grant` when there is one.
// Returns an empty text when the thread was raised, otherwise why not.
std::string raise_press_thread_priority(const RealtimeGrant& grant);

}  // namespace quarnel
