// Stands in for the program in the installer that scripts/check-windows builds and installs
// under wine: it does with config.json what the program does at start, in its working folder.
#include "core/config.h"

int main() {
  try {
    quarnel::load_config();
    return 0;
  } catch (...) {
    return 1;
  }
}
