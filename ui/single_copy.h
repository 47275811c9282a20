#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLockFile;

namespace quarnel {

// One running copy for each settings file. Two copies on one file would both hear every key and
// send every pulse twice, so a second copy for the same file, however its path is spelled, tells
// the first and leaves. Copies on different files run side by side. The claim is a lock file and
// a local socket in the user's runtime folder, named after a hash of the file's identity
// (settings_file_identity), so nothing is left beside the file; a lock left by a copy that
// crashed does not count.
class SingleCopy {
 public:
  // Claims `settings_file`, a path as the working folder sees it, for this process, or tells the
  // copy that holds it that another start was refused. Needs the QApplication.
  explicit SingleCopy(const QString& settings_file);
  ~SingleCopy();

  SingleCopy(const SingleCopy&) = delete;
  SingleCopy& operator=(const SingleCopy&) = delete;

  // True when another copy holds the file and was told of this start: leave at once.
  bool handed_over() const { return handed_over_; }

  // Why the claim could not be checked or made, for a red line in the log; empty when all went
  // well. This copy runs all the same: a show is never blocked by a lock.
  const std::string& problem() const { return problem_; }

  // Called on the GUI thread each time another copy starts for the same file.
  void on_second_copy(std::function<void()> second_copy) { second_copy_ = std::move(second_copy); }

 private:
  void listen(const QString& name);

  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> second_copy_;
  bool handed_over_ = false;
  std::string problem_;
};

// The settings file's path as the log names it: symlinks resolved, and for a file that does not
// exist yet, the canonical working folder and the file's name. It names a claim only where the
// file system gives no identity.
QString canonical_settings_path(const QString& settings_file);

}  // namespace quarnel
