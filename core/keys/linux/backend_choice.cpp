#include "core/keys/linux/backend_choice.h"

namespace quarnel {

namespace {

// The input group is what lets evdev read the keyboards; it lets every other program of the
// user read them too, which the user should weigh before granting it.
constexpr const char* INPUT_GROUP_REMEDY =
    "Per sentirli ovunque aggiungere l'utente al gruppo input (sudo usermod -aG input $USER) e "
    "rientrare nella sessione; il gruppo input lascia leggere ogni tasto premuto a tutti i "
    "programmi dell'utente, non solo a questo.";

constexpr const char* NO_KEYBOARD_REMEDY =
    "Per sentirli ovunque serve una sessione locale con le tastiere in /dev/input e l'utente nel "
    "gruppo input, che lascia leggere ogni tasto premuto a tutti i programmi dell'utente.";

// The program's own window is a native one when Qt uses its Wayland plugin: a user who tests
// with this window focused must learn here why nothing happens.
constexpr const char* XWAYLAND_ONLY =
    "i tasti arrivano solo quando ha il focus una finestra XWayland (le finestre Wayland native, "
    "compresa questa, non contano). ";

}  // namespace

HookChoice choose_key_hook(const SessionConditions& session) {
  if (!session.wayland) return {HookBackend::x11, {}};
  if (session.keyboards == KeyboardAccess::readable) return {HookBackend::evdev, {}};
  const bool denied = session.keyboards == KeyboardAccess::denied;
  if (!session.x_display)
    return {HookBackend::none,
            std::string("Sessione Wayland senza XWayland (DISPLAY non impostato) e ") +
                (denied ? "con le tastiere in /dev/input non leggibili"
                        : "senza tastiere leggibili in /dev/input") +
                ": il programma non può sentire nessun tasto. " +
                (denied ? INPUT_GROUP_REMEDY
                        : "Attivare XWayland per sentire i tasti nelle sue finestre. " +
                              std::string(NO_KEYBOARD_REMEDY))};
  return {HookBackend::x11,
          std::string("Sessione Wayland: ") +
              (denied ? "le tastiere in /dev/input non sono leggibili, quindi "
                      : "nessuna tastiera leggibile in /dev/input (succede nelle sessioni remote, "
                        "nei contenitori e nelle sandbox), quindi ") +
              XWAYLAND_ONLY + (denied ? INPUT_GROUP_REMEDY : NO_KEYBOARD_REMEDY)};
}

}  // namespace quarnel
