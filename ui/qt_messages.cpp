#include "ui/qt_messages.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quarnel {

namespace {

std::atomic<bool> gui_started = false;

void handle_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && !gui_started) {
    std::fputs(
        "OSC Quarnel: impossibile avviare l'interfaccia grafica (toolkit Qt non disponibile o "
        "nessun display). Installare le dipendenze del programma (scripts/run) e avviarlo da una "
        "sessione grafica.\n",
        stderr);
    std::_Exit(1);
  }
#ifdef NDEBUG
  if (type != QtFatalMsg) return;
#endif
  std::fputs(qPrintable(qFormatLogMessage(type, context, message) + '\n'), stderr);
}

}  // namespace

void install_qt_message_handler() { qInstallMessageHandler(handle_qt_message); }

void mark_gui_started() { gui_started = true; }

}  // namespace quarnel
