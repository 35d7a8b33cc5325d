// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace tessaline {

// One running Tessaline per user and working folder, as desktop programs keep it:
// the first start listens on a local socket; a later start hands the files of its
// command line to it and ends, and the running one adds them and comes to the
// front. The socket lives in the user's runtime folder and only its owner may
// connect; what arrives is a list of paths, added as dropped files are.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `name`: the socket's full path (ServerName()).
  explicit SingleInstance(QString name, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The socket of the Tessaline that uses `workingFolder`: in the user's runtime
  // folder, named after a hash of the folder, so that separate working folders
  // (another XDG_DATA_HOME) keep separate programs.
  static QString ServerName(const QString& workingFolder);

  enum class Role {
    kFirst,       // this start listens: it is the running Tessaline now
    kHandedOver,  // a running Tessaline took the files: this start ends
    kAlone,       // neither worked: this start runs on its own, not listening
  };
  // Hands `files` to a running Tessaline, or becomes the one that listens. Two
  // starts at once agree through a lock file beside the socket (a start that cannot
  // get it within `timeoutMs` runs alone). A socket left by a program that is gone
  // is replaced; so is that of a Tessaline that does not answer within
  // `timeoutMs`, which keeps running but no longer receives files.
  Role Start(const QStringList& files, int timeoutMs = 5000);

  // Sends `files` to the Tessaline listening on `name` and waits for it to confirm
  // them. False when none listens or it did not confirm in time.
  static bool Send(const QString& name, const QStringList& files, int timeoutMs);

  bool Listening() const;

 signals:
  // A later start handed these files over (none: it only asked for the window).
  void filesReceived(const QStringList& files);

 private:
  bool Listen();
  void Accept();
  void Read(QLocalSocket* socket);

  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace tessaline
