#include "core/keys/linux/backend_choice.h"

namespace quarnel {

HookChoice choose_key_hook(const SessionConditions& session) {
  if (!session.wayland) return {HookBackend::x11, {}};
  switch (session.keyboards) {
    case KeyboardAccess::readable:
      return {HookBackend::evdev, {}};
    case KeyboardAccess::denied:
      return {
          HookBackend::x11,
          "Sessione Wayland: le tastiere in /dev/input non sono leggibili, i tasti arrivano "
          "solo quando ha il focus una finestra XWayland. Per sentirli ovunque aggiungere "
          "l'utente al gruppo input (sudo usermod -aG input $USER) e rientrare nella sessione."};
    case KeyboardAccess::none_found:
      break;
  }
  return {HookBackend::x11,
          "Sessione Wayland: nessuna tastiera trovata in /dev/input, i tasti arrivano solo quando "
          "ha il focus una finestra XWayland."};
}

}  // namespace quarnel
