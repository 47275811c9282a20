#include <QApplication>
#include <QIcon>

#include "ui/main_window.h"
#include "ui/qt_messages.h"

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

  quarnel::OSCQuarnelApp window;
  window.show();
  return app.exec();
}
