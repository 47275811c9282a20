// Cross-built with mingw-w64 and run under wine by the Windows program's end-to-end suite: a
// user's keys, as another program gets them. It opens a window of its own, waits until that
// window is the foreground window (so the program under test is not) and every other window has
// answered twice since (so its program has handled losing the foreground: the program under
// test counts no key typed into its own window), injects each key named on the command line
// with SendInput, and ends once its window has received every key: a global hook sees a key
// before the focused window does, so by then every hook has had its turn.
//   key_sender.exe KEY...   KEY: right, left, page_down, page_up, space or a
// Exits 0 when every key arrived, 1 when the window never got the foreground or a key was lost,
// 2 for an unknown key name.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct KeyName {
  const char* name;
  WORD vk;
  WORD scan;
  bool extended;
};

constexpr KeyName KEYS[] = {
    {"right", VK_RIGHT, 0x4D, true},    {"left", VK_LEFT, 0x4B, true},
    {"page_down", VK_NEXT, 0x51, true}, {"page_up", VK_PRIOR, 0x49, true},
    {"space", VK_SPACE, 0x39, false},   {"a", 'A', 0x1E, false},
};

int keys_up = 0;  // key releases the window has received

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_KEYUP) ++keys_up;
  return DefWindowProcW(window, message, w, l);
}

// A round trip through the thread of every other visible top-level window. A program's GUI
// thread answers between two turns of its event loop, so after two answers it has handled
// whatever the system had queued for it before, a lost foreground included.
void ping_other_windows(HWND own) {
  EnumWindows(
      [](HWND window, LPARAM own_window) -> BOOL {
        if (window != reinterpret_cast<HWND>(own_window) && IsWindowVisible(window))
          for (int round = 0; round < 2; ++round) {
            DWORD_PTR answer = 0;
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer);
          }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(own));
}

void send_key(const KeyName& key, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key.vk;
  input.ki.wScan = key.scan;
  input.ki.dwFlags = (key.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  SendInput(1, &input, sizeof input);
}

// Handles the window's messages for up to `ms`, or until `done` holds.
template <typename Done>
bool pump_until(Done done, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (!done()) {
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const KeyName*> keys;
  for (int i = 1; i < argc; ++i) {
    const KeyName* found = nullptr;
    for (const KeyName& key : KEYS)
      if (std::strcmp(key.name, argv[i]) == 0) found = &key;
    if (!found) {
      std::fprintf(stderr, "key_sender: unknown key %s\n", argv[i]);
      return 2;
    }
    keys.push_back(found);
  }

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"key_sender";
  RegisterClassW(&window_class);
  HWND window = CreateWindowW(L"key_sender", L"key sender", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                              200, 100, nullptr, nullptr, window_class.hInstance, nullptr);
  SetForegroundWindow(window);
  SetFocus(window);
  if (!pump_until([&] { return GetForegroundWindow() == window && GetFocus() == window; }, 10000)) {
    std::fprintf(stderr, "key_sender: the window never got the foreground\n");
    return 1;
  }
  ping_other_windows(window);

  for (const KeyName* key : keys) {
    send_key(*key, true);
    send_key(*key, false);
  }
  const int expected = static_cast<int>(keys.size());
  if (!pump_until([&] { return keys_up >= expected; }, 10000)) {
    std::fprintf(stderr, "key_sender: %d of %d keys arrived\n", keys_up, expected);
    return 1;
  }
  DestroyWindow(window);
  return 0;
}
