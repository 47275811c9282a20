#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/keys/key_hook.h"
#include "core/log_fn.h"
#include "core/net/host_resolver.h"
#include "core/net/sender_fn.h"
#include "core/press/hook_reinstaller.h"
#include "core/press/log_relay.h"
#include "core/press/press_handler.h"
#include "core/press/press_priority.h"
#include "core/press/press_queue.h"
#include "core/settings/published_settings.h"

namespace quarnel {

// Owns the hook and the threads behind it: the listener thread (start-up probe, then the hook,
// installed again whenever it fails) and the press thread. The hook's callback only hands the
// press over and returns; the press thread alone matches the key against the settings in
// effect, sends, and holds the one open pulse and the moment its 0 is due. Both threads ask for
// real-time priority, through `realtime_grant` when they may not take it. Their log lines go
// through a LogRelay, so neither ever waits for the window.
class KeyListener {
 public:
  KeyListener(LogFn log, std::unique_ptr<KeyHook> hook, OpenSenderFn open_sender,
              std::shared_ptr<PublishedSettings> settings, RealtimeGrant realtime_grant = {});
  ~KeyListener();

  KeyListener(const KeyListener&) = delete;
  KeyListener& operator=(const KeyListener&) = delete;

  // Starts the threads. The start-up probe names the destinations of the settings in effect, or
  // says why the record's own can never get a cue; it stays silent while the file cannot be
  // used (the window says why), since it would name a destination that presses do not use.
  void start();

  // Unblocks the hook, sends the open pulse's 0 at once, drops presses not handled yet, and
  // joins the threads.
  void stop();

  // The program's own top-level window, as the platform names it: a hook that can tell where
  // each key went (X11, Windows) decides by it, in the order the system delivered keys and focus.
  void set_own_window(std::uintptr_t window) { hook_->set_own_window(window); }

  // Whether the program's own window has the keyboard focus, as the window itself hears it: a
  // press then goes to the window's form, not to the slide show, and is no cue. Decides for a
  // hook that cannot tell (evdev); on taking the focus, the next press into the window says once
  // why nothing fires. Read by the hook's callback without waiting.
  void set_window_active(bool active);

  // Whether a destination of the settings gets no cue now: its name does not resolve, or it
  // missed the last cue meant for it. The status shows an error while one does. Never waits.
  bool destination_failing() const {
    return handler_.destination_failing() || resolver_->name_failing();
  }

  // The presses' resolver, shared with the window's Apply and Test.
  const std::shared_ptr<HostResolver>& resolver() const { return resolver_; }

 private:
  void start_listener();
  void probe();
  void log_probe_line(const Settings& settings);  // where the presses go, or why they cannot
  void on_press(const Press& press);              // the hook's callback
  void handle_presses();  // the press thread: presses and the open pulse's 0
  void raise_priority();

  LogRelay log_relay_;
  LogFn log_;  // through the relay
  std::shared_ptr<HostResolver> resolver_;
  std::shared_ptr<PublishedSettings> settings_;
  std::unique_ptr<KeyHook> hook_;
  OpenSenderFn open_sender_;
  RealtimeGrant realtime_grant_;
  std::atomic<bool> priority_refusal_told_ = false;
  std::atomic<bool> window_active_ = false;
  PressHandler handler_;  // the press thread's alone, but for window_took_focus()
  HookReinstaller reinstaller_;
  PressQueue queue_;

  std::thread listener_thread_;
  std::thread press_thread_;
};

}  // namespace quarnel
