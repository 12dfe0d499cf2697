// Where the editor's file dialogs start: the open database's folder, else the folder of the
// last file chosen, else the home folder; never the process's working folder. Also the list
// of databases opened last, newest first, kept in a settings file between runs.
#pragma once

#include <QString>
#include <QStringList>

namespace brenwick {

class TFolderMemory {
public:
  static constexpr int kMaxRecent = 8;

  // SettingsFile: an INI file for the recent list ("" keeps it in memory only).
  explicit TFolderMemory(QString SettingsFile = {});

  // The folder of the open database ("" when none is open).
  void SetDatabaseFolder(const QString& Folder);
  // The folder a file dialog starts in.
  QString Start() const;
  // A file was chosen: its folder is the last one used.
  void Used(const QString& File);

  // The databases opened last, newest first.
  QStringList Recent() const;
  // Puts File at the head of the list (once, at most kMaxRecent kept).
  void AddRecent(const QString& File);
  void RemoveRecent(const QString& File);

private:
  void Save(const QStringList& List) const;

  QString settingsFile_;
  QString databaseFolder_;
  QString lastFolder_;
  mutable QStringList recent_;  // in memory when there is no settings file
};

// The settings file of the editor under the user's configuration folder.
QString DefaultSettingsFile();

}  // namespace brenwick
