#include <QApplication>
#include <QIcon>

#include "core/settings/config.h"
#include "ui/last_words.h"
#include "ui/main_window.h"
#include "ui/program_ending.h"
#include "ui/qt_messages.h"
#include "ui/show_without_focus.h"
#include "ui/single_copy.h"

int main(int, char** argv) {
  quarnel::install_qt_message_handler();
  // The program takes no command line: Qt sees only the program's name.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  quarnel::mark_gui_started();

  // Wayland task bars find the icon through the desktop entry of this name; X11 ones take the
  // window's own icon.
  QGuiApplication::setDesktopFileName("io.github.vornimal.OSCQuarnel");
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QString(":/icons/osc_quarnel-%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(icon);

  // A second copy for the same settings file would send every pulse twice.
  quarnel::SingleCopy copy(quarnel::CONFIG_FILE);
  if (copy.handed_over()) return 0;

  // Before the window, whose key listener may send a 1 before this thread runs again; made
  // first, so gone last: the window's destructor closes the pulse of a signal's ending too.
  quarnel::ProgramEnding ending;
  quarnel::OSCQuarnelApp window;
  // Qt ends the process with exit() when its X connection breaks, past the window's destructor:
  // the open pulse's 0 still goes out.
  const quarnel::LastWords last_words([&window] { window.stop_listening(); });
  // A second start mid-show (a double click on the icon) must not take the clicker's keys from
  // the slides: the window shows itself unactivated.
  copy.on_second_copy([&window] {
    quarnel::show_without_focus(window);
    window.log(
        "Secondo avvio rifiutato: OSC Quarnel è già aperto per questo config.json (la tastiera "
        "resta al programma che la usa).");
  });
  if (!copy.problem().empty()) window.log(copy.problem(), true);
  window.show();
  ending.watch(window);
  return app.exec();
}
