#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/config.h"
#include "core/key_hook.h"
#include "core/key_listener.h"
#include "ui/settings_form.h"

namespace quarnel {

// The one window: settings form on the left, activity log with its status line on the right.
// It owns the key listener, which runs while the window exists.
class OSCQuarnelApp : public QWidget {
  Q_OBJECT

 public:
  explicit OSCQuarnelApp(std::unique_ptr<KeyHook> hook = make_platform_key_hook());
  ~OSCQuarnelApp() override;

  // Reports one event: a timestamped line in the log, red when `error`, and the status line.
  // Callable from any thread while the window exists; lines from one thread keep their order.
  void log(const std::string& text, bool error = false);

  // A log() for other threads and for code that may outlive the window: once the window is
  // gone, its calls are dropped.
  LogFn log_function();

  // Tags the line with its colour and appends it at the end of the log view.
  void _append_log(const QString& line, const QString& tag);

  Config cfg;
  QLabel* version_label;
  SettingsForm* settings_form;
  QPlainTextEdit* logbox;
  QPlainTextEdit* _log_insert_target;
  QLabel* status_label;
  QLabel* watermark;

 private:
  // The window's lifetime as seen from other threads: cleared under the lock as the window goes.
  struct LogGate {
    std::mutex mutex;
    OSCQuarnelApp* window;
  };

  void _init_log_tags();
  void show_logged(const QString& line, const QString& tag, bool error);

  std::map<QString, QTextCharFormat> log_tags_;
  std::shared_ptr<LogGate> log_gate_;
  KeyListener listener_;
};

}  // namespace quarnel
