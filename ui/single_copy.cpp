#include "ui/single_copy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include "ui/settings_file_identity.h"

namespace quarnel {

namespace {

// How long a second copy keeps trying to reach the first, which may be starting up itself.
constexpr int REACH_FIRST_COPY_MS = 3000;

QString runtime_folder() {
#ifdef Q_OS_WIN
  // Windows has no per-session runtime folder: Qt's runtime location there is the home folder.
  return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#else
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
}

// Named after the file's identity where the file system gives one, else after its path's text.
QString claim_name(const QString& settings_file, const QString& canonical_path) {
  const std::optional<QString> identity = settings_file_identity(settings_file);
#ifdef Q_OS_WIN
  const QString key = identity ? *identity : canonical_path.toLower();  // NTFS names ignore case
#else
  const QString key = identity ? *identity : canonical_path;
#endif
  const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
  return "osc_quarnel-" + QString::fromLatin1(hash.toHex().left(32));
}

// True when a copy listens on `name`, which is then told of this start.
bool reach_first_copy(const QString& name) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(500)) return false;
  socket.disconnectFromServer();
  return true;
}

}  // namespace

QString canonical_settings_path(const QString& settings_file) {
  QFileInfo file(settings_file);
  if (const QString canonical = file.canonicalFilePath(); !canonical.isEmpty()) return canonical;
  if (file.isSymLink()) file = QFileInfo(file.symLinkTarget());  // a link to a file not made yet
  const QString folder = file.absoluteDir().canonicalPath();
  return (folder.isEmpty() ? file.absolutePath() : folder) + '/' + file.fileName();
}

SingleCopy::SingleCopy(const QString& settings_file) {
  const QString path = canonical_settings_path(settings_file);
  const QString folder = runtime_folder();
  if (folder.isEmpty()) {
    problem_ = "Impossibile verificare che nessun'altra copia usi " + path.toStdString() +
               ": nessuna cartella di runtime per l'utente";
    return;
  }
  const QString name = claim_name(settings_file, path);
  lock_ = std::make_unique<QLockFile>(folder + '/' + name + ".lock");
  // Only a lock whose process is gone is stale, however long a show lasts.
  lock_->setStaleLockTime(0);

#ifdef Q_OS_WIN
  const QString server_name = name;  // a pipe name, not a path
#else
  const QString server_name = folder + '/' + name + ".socket";
#endif

  QElapsedTimer waited;
  waited.start();
  for (;;) {
    if (lock_->tryLock(0)) {
      listen(server_name);
      return;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
      problem_ = "Impossibile verificare che nessun'altra copia usi " + path.toStdString() +
                 ": file di blocco non creato in " + folder.toStdString();
      lock_.reset();
      return;
    }
    if (reach_first_copy(server_name)) {
      handed_over_ = true;
      return;
    }
    if (waited.hasExpired(REACH_FIRST_COPY_MS)) {
      problem_ = "Un'altra copia usa " + path.toStdString() +
                 " ma non risponde: anche questa ascolta i tasti, che possono partire due volte.";
      lock_.reset();
      return;
    }
    QThread::msleep(100);
  }
}

SingleCopy::~SingleCopy() = default;

void SingleCopy::listen(const QString& name) {
  // A socket left by a copy that crashed; the lock says that no live copy listens on it.
  QLocalServer::removeServer(name);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    problem_ = "Un secondo avvio non potrà richiamare questa finestra: " +
               server_->errorString().toStdString();
    return;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      socket->disconnectFromServer();
      socket->deleteLater();
      if (second_copy_) second_copy_();
    }
  });
}

}  // namespace quarnel
