#include <QApplication>

#include "ui/main_window.h"
#include "ui/qt_messages.h"

int main(int, char** argv) {
  quarnel::install_qt_message_handler();
  // The program takes no command line: Qt sees only the program's name.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  quarnel::mark_gui_started();

  quarnel::OSCQuarnelApp window;
  window.show();
  return app.exec();
}
