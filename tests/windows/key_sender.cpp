// Cross-built with mingw-w64 and run under wine by the Windows program's end-to-end suite: a
// user's keys, as another program (the slides) gets them. Two uses:
//   key_sender.exe --window   the other program: a window that takes the foreground and keeps
//                             it, writing "ready" once it has it, then "key" for every key
//                             released into it, until it is closed
//   key_sender.exe KEY...     injects each key with SendInput and ends; KEY: right, left,
//                             page_down, page_up, space, a, or right_from_app, left_from_app,
//                             page_down_from_app as a remote app injects them
// The window's lines are the suite's evidence that the keys went through: a global hook sees a
// key before the focused window does, so by then every hook has had its turn. Keeping one window
// in front for the whole test, instead of one per press, keeps the program under test from
// being brought back to the front between presses (Windows activates the next window when the
// foreground one goes), which would make it count the next keys as typed into itself.
// Exits 1 when the window never got the foreground, 2 for an unknown key name.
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

// As the keyboard sends them, and (*_from_app) as a remote or presenter app injects them: the
// virtual key alone, with no scan code and no extended flag.
constexpr KeyName KEYS[] = {
    {"right", VK_RIGHT, 0x4D, true},           {"left", VK_LEFT, 0x4B, true},
    {"page_down", VK_NEXT, 0x51, true},        {"page_up", VK_PRIOR, 0x49, true},
    {"space", VK_SPACE, 0x39, false},          {"a", 'A', 0x1E, false},
    {"right_from_app", VK_RIGHT, 0, false},    {"left_from_app", VK_LEFT, 0, false},
    {"page_down_from_app", VK_NEXT, 0, false},
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_KEYUP) std::printf("key\n");
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, w, l);
}

void send_key(const KeyName& key, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key.vk;
  input.ki.wScan = key.scan;
  input.ki.dwFlags = (key.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  SendInput(1, &input, sizeof input);
}

// The other program's window, in front until it is closed.
int run_window() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"key_sender";
  RegisterClassW(&window_class);
  HWND window = CreateWindowW(L"key_sender", L"key sender", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                              200, 100, nullptr, nullptr, window_class.hInstance, nullptr);
  SetForegroundWindow(window);
  SetFocus(window);
  for (int tries = 0; GetForegroundWindow() != window || GetFocus() != window; ++tries) {
    if (tries == 500) {
      std::fprintf(stderr, "key_sender: the window never got the foreground\n");
      return 1;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  std::printf("ready\n");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 2 && std::strcmp(argv[1], "--window") == 0) return run_window();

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
  for (const KeyName* key : keys) {
    send_key(*key, true);
    send_key(*key, false);
  }
  return 0;
}
