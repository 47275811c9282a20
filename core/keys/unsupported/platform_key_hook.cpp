#include "core/keys/key_hook.h"

namespace quarnel {

namespace {

// Stands in where no backend exists yet, so the program runs and says why keys are not heard.
class UnsupportedKeyHook : public KeyHook {
 public:
  void run(const Callback&) override {
    throw HookError("nessun hook di tastiera disponibile su questa piattaforma");
  }
  void stop() override {}
};

}  // namespace

std::unique_ptr<KeyHook> make_platform_key_hook() { return std::make_unique<UnsupportedKeyHook>(); }

}  // namespace quarnel
