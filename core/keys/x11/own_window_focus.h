#pragma once

#include <cstdint>

namespace quarnel {

// One focus event as the server delivered it: on `window`, a FocusIn or a FocusOut
// (`focus_in`), with its detail and mode as X gives them.
struct FocusEvent {
  std::uint32_t window;
  bool focus_in;
  int detail;
  int mode;
};

// Where keys go, followed through the focus events the server delivers, in the order it delivers
// them among the keys: into the program's own top-level window (its form, or a list or menu of
// it holding the keyboard), into a keyboard grab of another client that took the keys from that
// window, or elsewhere.
class OwnWindowFocus {
 public:
  enum class Keys { elsewhere, own_window, foreign_grab };

  // From a moment when no grab is known: whether the focus is in the window now. `client_mask`
  // is the server's resource-id mask: two windows whose ids agree outside it were made by one
  // client, so the program's popups are told by their ids from another client's windows.
  void start(bool has_focus, std::uint32_t client_mask) {
    has_focus_ = has_focus;
    grab_ = Grab::none;
    client_mask_ = client_mask;
  }

  // A focus event, with `own` the program's top-level window at that moment (0: none yet).
  void changed(const FocusEvent& event, std::uint32_t own);

  Keys keys() const;

  // A number for the grab that holds the keyboard, different for each grab that took the focus
  // from the window in the life of this object, over every start().
  std::uint32_t grab_number() const { return grabs_; }

 private:
  // Who holds the keyboard grab the focus events last told of.
  enum class Grab { none, program, other };

  std::uint32_t client_mask_ = 0;
  bool has_focus_ = false;  // where the focus is, grabs aside
  Grab grab_ = Grab::none;
  std::uint32_t grabs_ = 0;
};

}  // namespace quarnel
