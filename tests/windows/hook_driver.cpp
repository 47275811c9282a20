// Cross-built with mingw-w64 and run under wine by scripts/check-windows: the Windows hook as a
// user meets it, keys injected with SendInput, each checked to arrive as the key it is.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/keys/windows/win_key_hook.h"

namespace {

using namespace std::chrono_literals;
using quarnel::Key;

const char* name_of(Key key) {
  switch (key) {
    case Key::right:
      return "right";
    case Key::left:
      return "left";
    case Key::page_down:
      return "page_down";
    case Key::page_up:
      return "page_up";
    case Key::space:
      return "space";
    case Key::other:
      break;
  }
  return "other";
}

// What the hook reported, handed over as the listener does: the callback only queues.
class Presses {
 public:
  void push(const quarnel::Press& press) {
    std::lock_guard lock(mutex_);
    presses_.push_back(press);
    changed_.notify_all();
  }

  std::optional<quarnel::Press> next_press(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !presses_.empty(); })) return std::nullopt;
    const quarnel::Press press = presses_.front();
    presses_.pop_front();
    return press;
  }

  std::optional<Key> next(std::chrono::milliseconds timeout) {
    const std::optional<quarnel::Press> press = next_press(timeout);
    return press ? std::optional(press->key) : std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<quarnel::Press> presses_;
};

void send_key(WORD vk, WORD scan, bool extended, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = scan;
  input.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  SendInput(1, &input, sizeof input);
}

void tap(WORD vk, WORD scan, bool extended) {
  send_key(vk, scan, extended, true);
  send_key(vk, scan, extended, false);
}

// How a key is made: as the keyboard's driver hands it over (SendInput with the scan code and
// the extended flag that the key has), or as remote and presenter apps inject it, often with
// no scan code and no extended flag, and through the older keybd_event as well.
enum class Sent { as_keyboard, send_input, keybd_event };

struct Case {
  const char* what;
  WORD vk;
  WORD scan;
  bool extended;
  Sent sent;
  Key expected;
};

constexpr Case CASES[] = {
    {"Right Arrow", VK_RIGHT, 0x4D, true, Sent::as_keyboard, Key::right},
    {"Left Arrow", VK_LEFT, 0x4B, true, Sent::as_keyboard, Key::left},
    {"Page Down", VK_NEXT, 0x51, true, Sent::as_keyboard, Key::page_down},
    {"Page Up", VK_PRIOR, 0x49, true, Sent::as_keyboard, Key::page_up},
    {"Space", VK_SPACE, 0x39, false, Sent::as_keyboard, Key::space},
    // The focused program gets the same virtual key from these, and moves its slides on it.
    {"keypad 6, Num Lock off", VK_RIGHT, 0x4D, false, Sent::as_keyboard, Key::right},
    {"keypad 4, Num Lock off", VK_LEFT, 0x4B, false, Sent::as_keyboard, Key::left},
    {"keypad 3, Num Lock off", VK_NEXT, 0x51, false, Sent::as_keyboard, Key::page_down},
    {"keypad 9, Num Lock off", VK_PRIOR, 0x49, false, Sent::as_keyboard, Key::page_up},
    {"Right Arrow from an app, SendInput without the extended flag", VK_RIGHT, 0, false,
     Sent::send_input, Key::right},
    {"Left Arrow from an app, SendInput without the extended flag", VK_LEFT, 0, false,
     Sent::send_input, Key::left},
    {"Page Down from an app, SendInput without the extended flag", VK_NEXT, 0, false,
     Sent::send_input, Key::page_down},
    {"Page Up from an app, SendInput without the extended flag", VK_PRIOR, 0, false,
     Sent::send_input, Key::page_up},
    {"Space from an app, SendInput", VK_SPACE, 0, false, Sent::send_input, Key::space},
    {"Right Arrow from an app, keybd_event", VK_RIGHT, 0, false, Sent::keybd_event, Key::right},
    {"Page Down from an app, keybd_event", VK_NEXT, 0, false, Sent::keybd_event, Key::page_down},
    // Digits to every program: no arrow, no page key.
    {"keypad 6, Num Lock on", VK_NUMPAD6, 0x4D, false, Sent::as_keyboard, Key::other},
    {"keypad 4, Num Lock on", VK_NUMPAD4, 0x4B, false, Sent::as_keyboard, Key::other},
    {"keypad 3, Num Lock on", VK_NUMPAD3, 0x51, false, Sent::as_keyboard, Key::other},
    {"keypad 9, Num Lock on", VK_NUMPAD9, 0x49, false, Sent::as_keyboard, Key::other},
    {"letter A", 'A', 0x1E, false, Sent::as_keyboard, Key::other},
};

void tap(const Case& c) {
  if (c.sent == Sent::keybd_event) {
    keybd_event(static_cast<BYTE>(c.vk), static_cast<BYTE>(c.scan), 0, 0);
    keybd_event(static_cast<BYTE>(c.vk), static_cast<BYTE>(c.scan), KEYEVENTF_KEYUP, 0);
  } else {
    tap(c.vk, c.scan, c.extended);
  }
}

// A key held down while Right Arrow is tapped; a lock key is tapped before instead (and again
// after, to leave it as it was).
struct ModifierCase {
  const char* what;
  WORD vk;
  WORD scan;
  bool extended;
  bool lock;
  bool modified;
};

constexpr ModifierCase MODIFIER_CASES[] = {
    {"left Shift", VK_LSHIFT, 0x2A, false, false, true},
    {"right Shift", VK_RSHIFT, 0x36, false, false, true},
    {"left Ctrl", VK_LCONTROL, 0x1D, false, false, true},
    {"right Ctrl", VK_RCONTROL, 0x1D, true, false, true},
    {"left Alt", VK_LMENU, 0x38, false, false, true},
    {"AltGr (right Alt)", VK_RMENU, 0x38, true, false, true},
    {"left Windows key", VK_LWIN, 0x5B, true, false, true},
    {"right Windows key", VK_RWIN, 0x5C, true, false, true},
    {"Caps Lock turned on", VK_CAPITAL, 0x3A, false, true, false},
    {"Num Lock toggled", VK_NUMLOCK, 0x45, true, true, false},
};

// The foreground window gets the key once the hook passes it on.
struct ForegroundCase {
  const char* what;
  HWND window;
  bool into_own_window;
};

HWND show_window(const wchar_t* title, DWORD style, HWND owner) {
  return CreateWindowExW(0, L"STATIC", title, style | WS_VISIBLE, 0, 0, 200, 100, owner, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Under a window manager the foreground moves once the manager has given the window the
// focus, some time after the request (and a request for a window not yet mapped is lost): ask
// again now and then until it has moved. False when it never does.
bool bring_to_front(HWND window) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto asked = std::chrono::steady_clock::time_point();
  while (GetForegroundWindow() != window) {
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) return false;
    if (now - asked > 500ms) {
      SetForegroundWindow(window);
      asked = now;
    }
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

// Another program's window that the program's window owns, as any process may make one: in
// front until this process is ended. A popup, since only a popup's owner is its parent to
// GetAncestor's walk to the root owner, as a list popped up over the program's window is.
int run_owned_window(HWND owner) {
  const HWND window = show_window(L"another program's", WS_POPUP, owner);
  if (!window || !bring_to_front(window)) return 1;
  for (MSG message; GetMessageW(&message, nullptr, 0, 0) > 0;) DispatchMessageW(&message);
  return 0;
}

// This program started again as that other program, with a window owned by `own`; its process,
// or none.
std::optional<PROCESS_INFORMATION> start_owned_window(HWND own) {
  wchar_t path[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return std::nullopt;
  std::wstring command = L"\"" + std::wstring(path) + L"\" --owned-by " +
                         std::to_wstring(reinterpret_cast<std::uintptr_t>(own));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return std::nullopt;
  return process;
}

// Whether the foreground window comes to belong to process `id` within 20 s.
bool foreground_comes_to(DWORD id) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    DWORD foreground = 0;
    if (const HWND window = GetForegroundWindow()) GetWindowThreadProcessId(window, &foreground);
    if (foreground == id) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

int failures = 0;
int passes = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  ++(ok ? passes : failures);
}

std::string seen(std::optional<Key> key) { return key ? name_of(*key) : "nothing"; }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 3 && std::string(argv[1]) == "--owned-by")
    return run_owned_window(reinterpret_cast<HWND>(std::stoull(argv[2])));
  {
    // stop() before run() has started makes run() return at once; were it not so, the run would
    // hang here and the script's time limit would fail it.
    quarnel::WinKeyHook early;
    early.stop();
    early.run([](const quarnel::Press&) {});
  }

  Presses presses;
  quarnel::WinKeyHook hook;
  std::string hook_error;
  std::thread listener([&] {
    try {
      hook.run([&](const quarnel::Press& press) { presses.push(press); });
    } catch (const std::exception& e) {
      hook_error = e.what();
    }
  });

  // The hook has no ready signal: tap a key that counts for nothing until one arrives.
  bool ready = false;
  for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
    tap(VK_F24, 0x76, false);
    ready = presses.next(100ms).has_value();
  }
  check(ready, "hook installed and hearing injected keys");
  while (presses.next(300ms)) {
  }

  if (ready) {
    for (const Case& c : CASES) {
      tap(c);
      const std::optional<Key> key = presses.next(3s);
      check(key == c.expected,
            std::string(c.what) + ": expected " + name_of(c.expected) + ", seen " + seen(key));
    }
    for (const ModifierCase& c : MODIFIER_CASES) {
      if (c.lock)
        tap(c.vk, c.scan, c.extended);
      else
        send_key(c.vk, c.scan, c.extended, true);
      tap(VK_RIGHT, 0x4D, true);
      if (c.lock)
        tap(c.vk, c.scan, c.extended);
      else
        send_key(c.vk, c.scan, c.extended, false);
      std::optional<quarnel::Press> right;
      for (auto press = presses.next_press(3s); press; press = presses.next_press(300ms))
        if (press->key == Key::right) right = press;
      check(right && right->modifier_held == c.modified,
            std::string(c.what) + (c.lock ? "" : " held") + ", Right Arrow: expected " +
                (c.modified ? "modified" : "plain") + ", seen " +
                (right ? (right->modifier_held ? "modified" : "plain") : "nothing"));
    }
    // A held key repeats as key-downs without key-ups; each is a press.
    send_key(VK_RIGHT, 0x4D, true, true);
    send_key(VK_RIGHT, 0x4D, true, true);
    send_key(VK_RIGHT, 0x4D, true, false);
    const std::optional<Key> first = presses.next(3s), second = presses.next(3s);
    check(first == Key::right && second == Key::right,
          "held Right Arrow: expected right twice, seen " + seen(first) + ", " + seen(second));
    const std::optional<Key> extra = presses.next(500ms);
    check(!extra, "key releases report nothing: seen " + seen(extra));

    // A press into the program's window, or a window it owns (a list popped up over it), is
    // told from a press into any other window.
    const HWND own = show_window(L"own", WS_OVERLAPPEDWINDOW, nullptr);
    const HWND owned = show_window(L"owned", WS_POPUP, own);
    const HWND other = show_window(L"other", WS_OVERLAPPEDWINDOW, nullptr);
    hook.set_own_window(reinterpret_cast<std::uintptr_t>(own));
    for (const ForegroundCase& c : {ForegroundCase{"the program's window", own, true},
                                    ForegroundCase{"a window it owns", owned, true},
                                    ForegroundCase{"another window", other, false}}) {
      if (!bring_to_front(c.window)) {
        check(false, std::string(c.what) + " never came to the front");
        continue;
      }
      tap(VK_RIGHT, 0x4D, true);
      const std::optional<quarnel::Press> press = presses.next_press(3s);
      check(press && press->into_own_window == c.into_own_window,
            std::string("Right Arrow into ") + c.what + ": expected " +
                (c.into_own_window ? "into" : "not into") + " the program's window, seen " +
                (!press                    ? "nothing"
                 : !press->into_own_window ? "no word"
                 : *press->into_own_window ? "into"
                                           : "not into"));
    }
    // A window of another process that the program's window owns is that process's: keys
    // typed there are not the program's.
    if (const std::optional<PROCESS_INFORMATION> another = start_owned_window(own)) {
      if (foreground_comes_to(another->dwProcessId)) {
        tap(VK_RIGHT, 0x4D, true);
        const std::optional<quarnel::Press> press = presses.next_press(3s);
        check(press && press->into_own_window == false,
              std::string("Right Arrow into another program's window owned by the program's: "
                          "expected not into the program's window, seen ") +
                  (!press                    ? "nothing"
                   : !press->into_own_window ? "no word"
                   : *press->into_own_window ? "into"
                                             : "not into"));
      } else {
        check(false, "another program's window owned by the program's never came to the front");
      }
      TerminateProcess(another->hProcess, 0);
      WaitForSingleObject(another->hProcess, 5000);
      CloseHandle(another->hThread);
      CloseHandle(another->hProcess);
    } else {
      check(false, "another program could not be started");
    }
    for (HWND window : {owned, own, other}) DestroyWindow(window);
  }

  hook.stop();
  listener.join();
  check(hook_error.empty(), "run ended by stop without error " + hook_error);

  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 && passes > 0 ? 0 : 1;
}
