#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "core/keys/key_hook.h"
#include "core/press_rest.h"

namespace quarnel {

// A press for the press thread: a key to handle whole, or the rest of one whose 1 the hook's
// thread already sent.
using PressWork = std::variant<Key, PressRest>;

// Hands presses from the hook's thread to the thread that handles them, in order. push() never
// waits for the handler, so the hook callback returns at once however slow a press is. When
// the handler is idle, the hook's thread may instead claim the press thread's turn, start the
// press itself, and hand over what is left: presses arriving meanwhile wait behind it.
class PressQueue {
 public:
  void push(PressWork work);

  // True, and the turn is the caller's, when nothing is in hand or queued; until end_claim(),
  // the handler takes nothing.
  bool claim_if_idle();
  // Gives the turn back, with what is left of the press, if anything, to be handled first.
  void end_claim(std::optional<PressWork> left);

  // Waits for the next work, marking the previous one done; empty once the queue is closed.
  std::optional<PressWork> pop();

  // Wakes the handler. Keys still waiting are dropped; a pulse whose 1 is out still gets its 0.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PressWork> queued_;
  bool claimed_ = false;   // the hook's thread is starting a press
  bool handling_ = false;  // the handler has work in hand
  bool closed_ = false;
};

}  // namespace quarnel
