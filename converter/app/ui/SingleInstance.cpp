// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace tessaline {
namespace {

// The message: this header, then each path, every one ended by a NUL; an empty
// entry (two NULs in a row) ends the list. Paths hold no NUL, so nothing needs
// escaping, and nothing in it is ever run or opened: the paths only enter the list.
const QByteArray kHeader("tessaline-files-1");
const QByteArray kEnd("\0\0", 2);
// Far more than any command line carries; a peer sending more is dropped.
constexpr qsizetype kMaxMessage = 4 * 1024 * 1024;
const QByteArray kConfirm("OK\n");

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::ServerName(const QString& workingFolder) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  const QByteArray hash =
      QCryptographicHash::hash(QDir::cleanPath(workingFolder).toUtf8(), QCryptographicHash::Sha1).toHex();
  return folder + QStringLiteral("/tessaline-") + QString::fromLatin1(hash.left(16)) +
         QStringLiteral(".socket");
}

SingleInstance::Role SingleInstance::Start(const QStringList& files, int timeoutMs) {
  // Two starts at the same moment must not both listen (or both hand over to
  // nobody): the lock makes one wait until the other has decided.
  QLockFile lock(name_ + QStringLiteral(".lock"));
  const bool locked = lock.tryLock(timeoutMs);
  if (Send(name_, files, timeoutMs)) return Role::kHandedOver;
  if (!locked) return Role::kAlone;
  return Listen() ? Role::kFirst : Role::kAlone;
}

bool SingleInstance::Send(const QString& name, const QStringList& files, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(name);
  const QDeadlineTimer deadline(timeoutMs);
  if (!socket.waitForConnected(int(deadline.remainingTime()))) return false;
  QByteArray message = kHeader;
  message.append('\0');
  for (const QString& file : files) {
    if (file.isEmpty()) continue;
    message.append(file.toUtf8());
    message.append('\0');
  }
  message.append('\0');
  socket.write(message);
  if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return false;
  QByteArray reply;
  while (!reply.contains('\n')) {
    if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) return false;
    reply += socket.readAll();
  }
  return reply.startsWith(kConfirm);
}

bool SingleInstance::Listening() const { return server_ && server_->isListening(); }

bool SingleInstance::Listen() {
  QDir().mkpath(QFileInfo(name_).absolutePath());
  server_ = new QLocalServer(this);
  // Only this user may hand files over.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
  if (server_->listen(name_)) return true;
  // Nobody answered on it (Send failed under the lock): a program that is gone
  // left it behind.
  if (server_->serverError() == QAbstractSocket::AddressInUseError) {
    QLocalServer::removeServer(name_);
    if (server_->listen(name_)) return true;
  }
  return false;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    Read(socket);
  }
}

void SingleInstance::Read(QLocalSocket* socket) {
  QByteArray data = socket->property("message").toByteArray() + socket->readAll();
  if (data.size() > kMaxMessage) {
    socket->abort();
    return;
  }
  const qsizetype end = data.indexOf(kEnd);
  if (end < 0) {
    socket->setProperty("message", data);
    return;
  }
  socket->setProperty("message", QVariant());
  const QList<QByteArray> parts = data.left(end).split('\0');
  if (parts.isEmpty() || parts.front() != kHeader) {
    socket->abort();
    return;
  }
  QStringList files;
  for (qsizetype i = 1; i < parts.size(); ++i) files << QString::fromUtf8(parts[i]);
  socket->write(kConfirm);
  socket->flush();
  socket->disconnectFromServer();
  // Adding may ask the user something; the other start has its answer already.
  QMetaObject::invokeMethod(this, [this, files] { emit filesReceived(files); }, Qt::QueuedConnection);
}

}  // namespace tessaline
