#include "core/keys/evdev/compositor_keyboard.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/keys/posix/unique_fd.h"

namespace quarnel {

namespace {

// repeat_info came with version 4 of the seat; the listeners below know the events up to 5.
constexpr std::uint32_t SEAT_VERSION_WITH_REPEAT = 4;
constexpr std::uint32_t SEAT_VERSION_KNOWN = 5;

// The compositor's socket, found as clients find it. Not by libwayland's own search, which
// would take a WAYLAND_SOCKET handed to the window, and write to the console where
// XDG_RUNTIME_DIR is not set. Never waits: a compositor that accepts no client is none.
UniqueFd compositor_socket() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) return {};
  std::string path = display;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd socket_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_fd ||
      connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
    return {};
  return socket_fd;
}

}  // namespace

struct CompositorKeyboard::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  std::uint32_t seat_name = 0;
  wl_keyboard* keyboard = nullptr;
  std::optional<RepeatRate> rate;

  ~State() {
    release_keyboard();
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  void release_keyboard() {
    if (keyboard) wl_keyboard_release(keyboard);
    keyboard = nullptr;
  }

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* state = static_cast<State*>(data);
    // The first seat: a desktop has one, and programs repeat by its keyboard's rate.
    if (state->seat || std::strcmp(interface, wl_seat_interface.name) != 0 ||
        version < SEAT_VERSION_WITH_REPEAT)
      return;
    state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface,
                                                         std::min(version, SEAT_VERSION_KNOWN)));
    state->seat_name = name;
    wl_seat_add_listener(state->seat, &SEAT_LISTENER, state);
  }

  static void global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* state = static_cast<State*>(data);
    if (!state->seat || name != state->seat_name) return;
    state->release_keyboard();
    wl_seat_destroy(state->seat);
    state->seat = nullptr;
    state->rate.reset();
  }

  // A seat offers a keyboard while it has at least one; the rate comes with it.
  static void capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* state = static_cast<State*>(data);
    const bool has_keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (has_keyboard && !state->keyboard) {
      state->keyboard = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(state->keyboard, &KEYBOARD_LISTENER, state);
    } else if (!has_keyboard) {
      state->release_keyboard();
    }
  }

  static void seat_name_event(void*, wl_seat*, const char*) {}

  // Every keyboard is sent its keymap as a file; this one needs none.
  static void keymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) {
    close(fd);
  }
  static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  }
  static void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, std::uint32_t) {}

  static void repeat_info(void* data, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
    static_cast<State*>(data)->rate = RepeatRate{rate, std::chrono::milliseconds(delay)};
  }

  static constexpr wl_registry_listener REGISTRY_LISTENER{global, global_remove};
  static constexpr wl_seat_listener SEAT_LISTENER{capabilities, seat_name_event};
  static constexpr wl_keyboard_listener KEYBOARD_LISTENER{keymap, enter,     leave,
                                                          key,    modifiers, repeat_info};
};

std::unique_ptr<CompositorKeyboard> CompositorKeyboard::connect() {
  UniqueFd socket_fd = compositor_socket();
  if (!socket_fd) return nullptr;
  auto state = std::make_unique<State>();
  // The display owns the socket from here, also when it fails.
  state->display = wl_display_connect_to_fd(socket_fd.release());
  if (!state->display) return nullptr;
  state->registry = wl_display_get_registry(state->display);
  wl_registry_add_listener(state->registry, &State::REGISTRY_LISTENER, state.get());
  if (wl_display_flush(state->display) < 0) return nullptr;
  return std::unique_ptr<CompositorKeyboard>(new CompositorKeyboard(std::move(state)));
}

CompositorKeyboard::CompositorKeyboard(std::unique_ptr<State> state) : state_(std::move(state)) {}

CompositorKeyboard::~CompositorKeyboard() = default;

int CompositorKeyboard::fd() const { return wl_display_get_fd(state_->display); }

bool CompositorKeyboard::read() {
  wl_display* display = state_->display;
  // Only this thread uses the connection, so nothing else can have queued events meanwhile.
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  if (wl_display_read_events(display) < 0) return false;
  // Answering the events (binding the seat, asking for its keyboard) queues requests.
  return wl_display_dispatch_pending(display) >= 0 && wl_display_flush(display) >= 0;
}

std::optional<RepeatRate> CompositorKeyboard::repeat_rate() const { return state_->rate; }

}  // namespace quarnel
