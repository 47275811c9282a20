#include "core/keys/windows/win_key_hook.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "core/error_text.h"
#include "core/keys/windows/keyboard_event_count.h"
#include "core/keys/windows/silent_hook_watch.h"

namespace quarnel {

namespace {

static_assert(std::is_same_v<DWORD, unsigned long>);

// Often enough to notice a dropped hook while the user types, rare enough to cost nothing.
constexpr UINT WATCH_PERIOD_MS = 5000;

// What the hook procedure works with. It gets no user data from the system, but it always runs
// on the thread that installed it, inside that thread's GetMessage.
struct Running {
  const KeyHook& hook;
  const KeyHook::Callback& on_press;
  std::uint64_t calls = 0;
};
thread_local Running* running = nullptr;

// The virtual key alone decides, as it decides for the focused program, which moves its slides
// on VK_RIGHT whatever came with it: the dedicated arrow (extended flag), the keypad's 6 with
// Num Lock off (no extended flag), a remote or presenter app's SendInput or keybd_event without
// KEYEVENTF_EXTENDEDKEY. Injected keys (LLKHF_INJECTED) count too: such an app is a clicker.
// With Num Lock on the keypad gives VK_NUMPAD6 and friends, digits to every program.
Key key_for(const KBDLLHOOKSTRUCT& event) {
  switch (event.vkCode) {
    case VK_SPACE:
      return Key::space;
    case VK_RIGHT:
      return Key::right;
    case VK_LEFT:
      return Key::left;
    case VK_NEXT:
      return Key::page_down;
    case VK_PRIOR:
      return Key::page_up;
    default:
      return Key::other;
  }
}

// Shift, Ctrl, Alt or a Windows key held: a modified press, no cue. AltGr comes as Ctrl and
// Alt together; Caps Lock and Num Lock are locks, not modifiers. The low-level hook runs before
// the system's key state takes this key in, which is no matter for the modifiers held before it.
bool modifier_held() {
  for (int modifier : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN})
    if (GetAsyncKeyState(modifier) & 0x8000) return true;
  return false;
}

// Whether the key goes into the program: the system hands it to the foreground window once the
// hook passes it on, and that is the program's own window or one it owns (a list or a menu
// popped up over it, a dialog). Another process may make its window one the program's window
// owns; the keys typed there are that process's, so the window must be this process's too.
bool into_own_window(std::uintptr_t own) {
  const HWND foreground = GetForegroundWindow();
  if (own == 0 || !foreground ||
      GetAncestor(foreground, GA_ROOTOWNER) != reinterpret_cast<HWND>(own))
    return false;
  DWORD process = 0;
  GetWindowThreadProcessId(foreground, &process);
  return process == GetCurrentProcessId();
}

// The event's time is the system's millisecond tick when the key went down (32 bits, wrapping).
std::chrono::steady_clock::time_point time_of(const KBDLLHOOKSTRUCT& event) {
  const DWORD age_ms = GetTickCount() - event.time;
  return std::chrono::steady_clock::now() - std::chrono::milliseconds(age_ms);
}

// Past LowLevelHooksTimeout the system skips the hook, and after a few such times removes it
// for good: hand the key over and pass it on at once. A held key arrives as repeated key-downs,
// each one a press.
LRESULT CALLBACK on_keyboard_event(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && running) {
    ++running->calls;
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
      try {
        const auto& event = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        running->on_press(Press(key_for(event), modifier_held(), time_of(event),
                                into_own_window(running->hook.own_window())));
      } catch (...) {
        // No exception may unwind through the system's frames; the press is lost, not the key.
      }
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

struct Unhook {
  void operator()(HHOOK hook) const { UnhookWindowsHookEx(hook); }
};
using HookHandle = std::unique_ptr<std::remove_pointer_t<HHOOK>, Unhook>;

HookHandle install_hook() {
  HookHandle hook(
      SetWindowsHookExW(WH_KEYBOARD_LL, on_keyboard_event, GetModuleHandleW(nullptr), 0));
  if (!hook)
    throw HookError("impossibile installare l'hook di tastiera: " +
                    windows_error_text(GetLastError()));
  return hook;
}

// A thread timer: its WM_TIMER arrives in this thread's GetMessage with no window.
class ThreadTimer {
 public:
  explicit ThreadTimer(UINT period_ms) : id_(SetTimer(nullptr, 0, period_ms, nullptr)) {}
  ~ThreadTimer() {
    if (id_) KillTimer(nullptr, id_);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  bool fired(const MSG& message) const {
    return id_ && message.message == WM_TIMER && !message.hwnd && message.wParam == id_;
  }

 private:
  UINT_PTR id_;
};

SilentHookWatch::Sample sample(const KeyboardEventCount& keyboard, const Running& hook) {
  return {keyboard.events(), hook.calls};
}

}  // namespace

void WinKeyHook::run(const Callback& on_press) {
  MSG message;
  // A thread has no message queue until its first message call, and PostThreadMessage from
  // stop() needs one.
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    thread_id_ = GetCurrentThreadId();
  }
  struct Leave {
    WinKeyHook& hook;
    ~Leave() {
      running = nullptr;
      std::lock_guard lock(hook.mutex_);
      hook.thread_id_ = 0;
    }
  } leave{*this};

  Running state{*this, on_press};
  running = &state;
  HookHandle hook = install_hook();
  const ThreadTimer watch_timer(WATCH_PERIOD_MS);
  KeyboardEventCount keyboard;
  SilentHookWatch watch;
  listening();

  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return;  // WM_QUIT from stop()
    if (got < 0)
      throw HookError("coda dei messaggi dell'hook: " + windows_error_text(GetLastError()));
    if (keyboard.take(message)) continue;
    if (watch_timer.fired(message) && watch.hook_went_silent(sample(keyboard, state)))
      replace_silent_hook(hook, install_hook,
                          [this](const std::string& text, bool error) { notify(text, error); });
  }
}

void WinKeyHook::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (thread_id_) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
}

std::unique_ptr<KeyHook> make_platform_key_hook() { return std::make_unique<WinKeyHook>(); }

}  // namespace quarnel
