#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/config.h"
#include "core/hook_reinstaller.h"
#include "core/host_resolver.h"
#include "core/keys/key_hook.h"
#include "core/log_fn.h"
#include "core/press_priority.h"
#include "core/press_queue.h"
#include "core/press_rest.h"
#include "core/sender_fn.h"

namespace quarnel {

// The stored key names and the keys they stand for.
inline constexpr std::array<std::pair<std::string_view, Key>, 5> key_map{{
    {"page_down", Key::page_down},
    {"page_up", Key::page_up},
    {"right", Key::right},
    {"left", Key::left},
    {"space", Key::space},
}};

// The key a stored name stands for; none for a name outside the five, which no press matches.
std::optional<Key> key_for_name(std::string_view name);

// Handles one press: reads the settings file afresh and, when `key` is the NEXT or PREV key,
// sends its trigger pulse (1, then 0 after 50 ms; 1 alone in toggle mode) through a sender from
// `open_sender`, aimed at the numeric address `resolver` has for the host. Never throws.
void on_press(Key key, const LogFn& log, const OpenSenderFn& open_sender, HostResolver& resolver);

// on_press in two halves, so that the hook's thread can send the 1 and leave the rest to the
// press thread.
struct PressStart {
  bool deferred = false;          // the destination is a name: nothing done, press left whole
  std::optional<PressRest> rest;  // empty: nothing more to do (not one of the two keys)
};
// Reads the file and, for a matching key, sends the 1. Logs nothing and never throws: what it
// would log is in the rest. Without `may_look_up_names`, a destination that is neither a
// numeric address nor a name `resolver` already has an address for is not touched.
PressStart start_press(Key key, const OpenSenderFn& open_sender, HostResolver& resolver,
                       bool may_look_up_names);
// Logs what the start owed, then sends the 0 when it falls due. Never throws.
void finish_press(PressRest& rest, const LogFn& log);

// Owns the hook and the two threads behind it: the listener thread (start-up probe, then the
// hook, installed again whenever it fails) and the press thread, which runs on_press one press
// at a time in the order reported. Both ask for real-time priority, through `realtime_grant`
// when they may not take it.
class KeyListener {
 public:
  KeyListener(LogFn log, std::unique_ptr<KeyHook> hook, OpenSenderFn open_sender,
              RealtimeGrant realtime_grant = {});
  ~KeyListener();

  KeyListener(const KeyListener&) = delete;
  KeyListener& operator=(const KeyListener&) = delete;

  // `cfg` is the window's record, copied for the probe so the window keeps sole use of its own;
  // without one there is no probe.
  void start(std::optional<Config> cfg);

  // Unblocks the hook, lets the press in hand finish its pulse, and joins both threads.
  void stop();

  // The presses' resolver, shared with the window's Apply and Test.
  const std::shared_ptr<HostResolver>& resolver() const { return resolver_; }

 private:
  void start_listener(const std::optional<Config>& cfg);
  void take_press(Key key);  // the hook's callback
  void handle_presses();
  void raise_priority();

  LogFn log_;
  std::shared_ptr<HostResolver> resolver_;
  std::unique_ptr<KeyHook> hook_;
  OpenSenderFn open_sender_;
  RealtimeGrant realtime_grant_;
  std::atomic<bool> priority_refusal_told_ = false;
  HookReinstaller reinstaller_;
  PressQueue presses_;
  std::thread listener_thread_;
  std::thread press_thread_;
};

}  // namespace quarnel
