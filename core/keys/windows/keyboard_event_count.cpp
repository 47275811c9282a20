/*
 * Registers a message-only window for raw keyboard input and counts the WM_INPUT messages that
 * reach it. The window belongs to the constructing thread, so that thread must run the message
 * loop and also destroy the object.
 */
#include "core/keys/windows/keyboard_event_count.h"

namespace quarnel {

namespace {

constexpr USHORT GENERIC_DESKTOP = 0x01;
constexpr USHORT KEYBOARD = 0x06;

// The static initialiser registers the class once per process, however many counters are made.
const wchar_t* window_class() {
  static const wchar_t* const name = [] {
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = DefWindowProcW;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = L"OSCQuarnelKeyboardEventCount";
    RegisterClassExW(&kind);
    return kind.lpszClassName;
  }();
  return name;
}

}  // namespace

KeyboardEventCount::KeyboardEventCount()
    : window_(CreateWindowExW(0, window_class(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr)) {
  if (!window_) return;
  const RAWINPUTDEVICE keyboards{GENERIC_DESKTOP, KEYBOARD, RIDEV_INPUTSINK, window_};
  registered_ = RegisterRawInputDevices(&keyboards, 1, sizeof keyboards);
}

KeyboardEventCount::~KeyboardEventCount() {
  if (registered_) {
    // RIDEV_REMOVE requires a null target window, or the call fails.
    const RAWINPUTDEVICE keyboards{GENERIC_DESKTOP, KEYBOARD, RIDEV_REMOVE, nullptr};
    RegisterRawInputDevices(&keyboards, 1, sizeof keyboards);
  }
  if (window_) DestroyWindow(window_);
}

bool KeyboardEventCount::take(const MSG& message) {
  if (!window_ || message.hwnd != window_ || message.message != WM_INPUT) return false;
  // A key's press and its release arrive as separate messages, so one tap adds two.
  ++events_;
  // The system frees the event's data here.
  DefWindowProcW(message.hwnd, message.message, message.wParam, message.lParam);
  return true;
}

}  // namespace quarnel
