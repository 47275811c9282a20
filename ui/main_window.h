#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/keys/key_hook.h"
#include "core/press/key_listener.h"
#include "core/settings/published_settings.h"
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

  // Stops the key listener now: its open pulse's 0 goes out. For an end of the process that
  // skips the destructor.
  void stop_listening() { listener_.stop(); }

  // A log() for other threads and for code that may outlive the window: once the window is
  // gone, its calls are dropped.
  LogFn log_function();

  // The log keeps this many of the latest lines.
  static constexpr int MAX_LOG_LINES = 10000;

  // Tags the line with its colour and appends it at the end of the log view.
  void _append_log(const QString& line, const QString& tag);

  // The record of the settings in effect, which the form shows.
  Config cfg() const { return settings_->latest()->record; }

  QLabel* version_label;
  SettingsForm* settings_form;
  QPlainTextEdit* logbox;
  QPlainTextEdit* _log_insert_target;
  QLabel* status_label;
  QLabel* watermark;

 protected:
  // Names this window to the key listener.
  void showEvent(QShowEvent* event) override;
  // Tells the key listener whether this window has the keyboard focus.
  void changeEvent(QEvent* event) override;

 private:
  struct LogLine {
    QString text;  // the finished line, time stamp and prefix included
    QString tag;
    bool error;
  };

  // Lines from other threads on their way to the GUI thread, and the window they are for,
  // cleared under the lock as the window goes. The lines pass through this lock rather than
  // through Qt's event queue, which thread checkers cannot see into.
  struct LogQueue {
    std::mutex mutex;
    OSCQuarnelApp* window = nullptr;
    std::vector<LogLine> lines;
  };

  static LogLine make_log_line(const std::string& text, bool error);
  // The status line shows "ERRORE" while a problem of the settings stands, whatever the
  // latest event.
  void set_standing_problem(bool standing);
  // The same while the working folder is gone: the file cannot follow the user's edits.
  void set_folder_gone(bool gone);
  void show_status();
  // Sizes the window to its content, within the screen's free area.
  void fit_to_screen();
  void _init_log_tags();
  void queue_log_line(LogLine line);  // with the queue's lock held
  Q_INVOKABLE void show_queued_log_lines();
  void show_log_line(const LogLine& line);

  std::map<QString, QTextCharFormat> log_tags_;
  std::optional<bool> last_line_error_;  // none before the first line
  bool standing_problem_ = false;
  bool folder_gone_ = false;
  std::shared_ptr<LogQueue> log_queue_;
  // Read from the file at start; the form publishes every later value, the presses read it.
  std::shared_ptr<PublishedSettings> settings_;
  KeyListener listener_;
};

}  // namespace quarnel
