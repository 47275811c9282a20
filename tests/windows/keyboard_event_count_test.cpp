// The silent-hook watch's evidence of keyboard input, counted by the real system: key events
// count, the mouse's never do.
#include "core/keys/windows/keyboard_event_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace quarnel {
namespace {

INPUT mouse(DWORD flags, DWORD data = 0) {
  INPUT event{};
  event.type = INPUT_MOUSE;
  event.mi.dwFlags = flags;
  event.mi.mouseData = data;
  return event;
}

INPUT key(WORD vk, WORD scan, bool up) {
  INPUT event{};
  event.type = INPUT_KEYBOARD;
  event.ki.wVk = vk;
  event.ki.wScan = scan;
  event.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return event;
}

// True when `message` is raw input of `vk` being let go: the last event sent below.
bool is_release_of(const MSG& message, WORD vk) {
  if (message.message != WM_INPUT) return false;
  RAWINPUT input{};
  UINT size = sizeof input;
  if (GetRawInputData(reinterpret_cast<HRAWINPUT>(message.lParam), RID_INPUT, &input, &size,
                      sizeof(RAWINPUTHEADER)) == static_cast<UINT>(-1))
    return false;
  return input.header.dwType == RIM_TYPEKEYBOARD && input.data.keyboard.VKey == vk &&
         (input.data.keyboard.Flags & RI_KEY_BREAK);
}

// Hands the thread's messages to `count` until the release of `vk` has arrived as raw input;
// false when it did not within `within`.
bool count_until_release(KeyboardEventCount& count, WORD vk, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      continue;
    }
    const bool released = is_release_of(message, vk);
    count.take(message);
    if (released) return true;
  }
  return false;
}

bool send(std::vector<INPUT> input) {
  return SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT)) == input.size();
}

// A window of the test's own in the foreground: wine hands raw input out only while some window
// has the foreground, and a fresh prefix has none (Windows also delivers to a sink without one).
class ForegroundWindow {
 public:
  ForegroundWindow() {
    WNDCLASSW kind{};
    kind.lpfnWndProc = DefWindowProcW;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = L"KeyboardEventCountTest";
    RegisterClassW(&kind);
    window_ = CreateWindowExW(0, kind.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                              nullptr, nullptr, kind.hInstance, nullptr);
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
  }
  ~ForegroundWindow() { DestroyWindow(window_); }
  ForegroundWindow(const ForegroundWindow&) = delete;
  ForegroundWindow& operator=(const ForegroundWindow&) = delete;

  // Dispatches the thread's messages until the window has the foreground, or the deadline.
  bool wait_for_foreground(std::chrono::milliseconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (GetForegroundWindow() != window_ && std::chrono::steady_clock::now() < deadline) {
      MSG message;
      while (PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return GetForegroundWindow() == window_;
  }

 private:
  HWND window_ = nullptr;
};

TEST(KeyboardEventCount, CountsKeyEventsAndNoWheelClickOrMovement) {
  using namespace std::chrono_literals;
  const ForegroundWindow foreground;
  ASSERT_TRUE(foreground.wait_for_foreground(5s));
  KeyboardEventCount count;
  ASSERT_TRUE(count.counting());

  // wine now and then drops keys whole while the window is getting the keyboard's focus (a click
  // can set that off), and may still hand out keys that earlier tests sent. So keys are sent
  // until one's release arrives, and since input arrives in order, a first one fences off what
  // came before, and one after the mouse's input comes behind whatever the mouse caused.
  // Returns how many taps it sent, none when no release ever arrived. A tap given up on may
  // still arrive later, whole or in part: up to two events for each tap sent are allowed.
  const auto tap_until_heard = [&](WORD vk, WORD scan) -> std::uint64_t {
    for (std::uint64_t taps = 1; taps <= 10; ++taps) {
      if (!send({key(vk, scan, false), key(vk, scan, true)})) return 0;
      if (count_until_release(count, vk, 3s)) return taps;
    }
    return 0;
  };
  const std::uint64_t fence_taps = tap_until_heard(VK_F22, 0x6D);
  ASSERT_NE(fence_taps, 0u) << "no key ever arrived as raw input";
  const std::uint64_t before = count.events();

  // A wheel turn, a click and a move of the mouse (four events), then a key pressed and let go.
  ASSERT_TRUE(send({mouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA), mouse(MOUSEEVENTF_MIDDLEDOWN),
                    mouse(MOUSEEVENTF_MIDDLEUP), mouse(MOUSEEVENTF_MOVE)}));
  const std::uint64_t taps = tap_until_heard(VK_F24, 0x76);
  ASSERT_NE(taps, 0u) << "the key's release never arrived as raw input";
  const std::uint64_t counted = count.events() - before;
  EXPECT_GE(counted, 2u) << "the last tap's press and release";
  // Taps of the fence given up on may come in after it; the mouse's four events exceed what
  // they could add whenever the fence and the key went through within two tries.
  EXPECT_LE(counted, 2 * (taps + fence_taps - 1))
      << "nothing of the mouse: " << fence_taps << " fence taps and " << taps << " taps sent";
}

}  // namespace
}  // namespace quarnel
