#pragma once

namespace quarnel {

// Whether keys go into the program's own top-level window, followed through the focus events
// the server delivers on that window, in the order it delivers them among the keys.
class OwnWindowFocus {
 public:
  explicit OwnWindowFocus(bool has_focus = false) : has_focus_(has_focus) {}

  // A FocusIn or FocusOut (`focus_in`) on the window, with its detail and mode as X gives them.
  void changed(bool focus_in, int detail, int mode);

  bool has_focus() const { return has_focus_; }

 private:
  bool has_focus_;
};

}  // namespace quarnel
