#include "ui/program_ending.h"

namespace quarnel {

ProgramEnding::ProgramEnding() = default;

void ProgramEnding::watch(const QWidget& window) { window_ = &window; }

bool ProgramEnding::nativeEventFilter(const QByteArray&, void*, qintptr*) { return false; }

}  // namespace quarnel
