#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLockFile;

namespace quarnel {

// One running copy for each settings file. Two copies on one file would both hear every key and
// send every pulse twice, so a second copy for the same file (symlinks resolved) asks the first
// to come to the front and leaves. Copies on different files run side by side. The claim is a
// lock file and a local socket in the user's runtime folder, named after a hash of the file's
// path, so nothing is left beside the file; a lock left by a copy that crashed does not count.
class SingleCopy {
 public:
  // Claims `settings_file`, a path as the working folder sees it, for this process, or asks the
  // copy that holds it to come to the front. Needs the QApplication.
  explicit SingleCopy(const QString& settings_file);
  ~SingleCopy();

  SingleCopy(const SingleCopy&) = delete;
  SingleCopy& operator=(const SingleCopy&) = delete;

  // True when another copy holds the file and was asked to come to the front: leave at once.
  bool handed_over() const { return handed_over_; }

  // Why the claim could not be checked or made, for a red line in the log; empty when all went
  // well. This copy runs all the same: a show is never blocked by a lock.
  const std::string& problem() const { return problem_; }

  // Called on the GUI thread each time another copy starts for the same file.
  void on_second_copy(std::function<void()> bring_to_front) {
    bring_to_front_ = std::move(bring_to_front);
  }

 private:
  void listen(const QString& name);

  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> bring_to_front_;
  bool handed_over_ = false;
  std::string problem_;
};

// The path that tells whether two copies serve the same settings file: symlinks resolved, and
// for a file that does not exist yet, the canonical working folder and the file's name.
QString canonical_settings_path(const QString& settings_file);

}  // namespace quarnel
