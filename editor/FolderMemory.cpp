#include "editor/FolderMemory.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace brenwick {

namespace {
constexpr const char* kRecentKey = "RecentDatabases/Files";
constexpr const char* kLastFolderKey = "Folders/Last";
}  // namespace

TFolderMemory::TFolderMemory(QString SettingsFile) : settingsFile_(std::move(SettingsFile)) {
  if (settingsFile_.isEmpty()) return;
  const QSettings s(settingsFile_, QSettings::IniFormat);
  lastFolder_ = s.value(kLastFolderKey).toString();
}

void TFolderMemory::SetDatabaseFolder(const QString& Folder) {
  databaseFolder_ = Folder.isEmpty() ? QString() : QDir::cleanPath(Folder);
}

QString TFolderMemory::Start() const {
  if (!databaseFolder_.isEmpty() && QFileInfo(databaseFolder_).isDir()) return databaseFolder_;
  if (!lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir()) return lastFolder_;
  return QDir::homePath();
}

void TFolderMemory::Used(const QString& File) {
  lastFolder_ = QFileInfo(File).absolutePath();
  if (settingsFile_.isEmpty()) return;
  QSettings s(settingsFile_, QSettings::IniFormat);
  s.setValue(kLastFolderKey, lastFolder_);
}

QStringList TFolderMemory::Recent() const {
  if (settingsFile_.isEmpty()) return recent_;
  const QSettings s(settingsFile_, QSettings::IniFormat);
  return s.value(kRecentKey).toStringList();
}

void TFolderMemory::AddRecent(const QString& File) {
  const QString path = QFileInfo(File).absoluteFilePath();
  QStringList list = Recent();
  list.removeAll(path);
  list.prepend(path);
  while (list.size() > kMaxRecent) list.removeLast();
  Save(list);
}

void TFolderMemory::RemoveRecent(const QString& File) {
  QStringList list = Recent();
  list.removeAll(QFileInfo(File).absoluteFilePath());
  Save(list);
}

void TFolderMemory::Save(const QStringList& List) const {
  if (settingsFile_.isEmpty()) {
    recent_ = List;
    return;
  }
  QSettings s(settingsFile_, QSettings::IniFormat);
  s.setValue(kRecentKey, List);
}

QString DefaultSettingsFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/halvrest/brenwick.ini";
}

}  // namespace brenwick
