#include "ui/program_ending.h"

namespace quarnel {

ProgramEnding::ProgramEnding(const QWidget& window) : window_(window) {}

bool ProgramEnding::nativeEventFilter(const QByteArray&, void*, qintptr*) { return false; }

}  // namespace quarnel
