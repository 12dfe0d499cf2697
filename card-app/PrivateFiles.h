#pragma once
// The station's files hold personal data (photos, readings, the database password): they are made
// readable by this user only, whatever the umask.
#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace halvrest {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;
// The umask the station runs with (set at start-up): files made by libraries are private too.
constexpr mode_t kStationUmask = 077;

// Replaces path whole with bytes, mode 0600 from the first byte on; false on failure (the old
// file then stays).
bool WritePrivateFile(const QString& path, const QByteArray& bytes);
// As WritePrivateFile for a scratch copy that the next reading writes again: readers see the old
// file or the new one whole, but nothing is flushed to disk (a crash may lose it, never mix it).
bool WritePrivateScratchFile(const QString& path, const QByteArray& bytes);
// Creates path with mode 0600 (0600 too when it exists) and empties it, for a library that then
// writes into it by name; false when it cannot be made or is not a regular file.
bool PreparePrivateFile(const QString& path);
// Creates the folder and its missing parents; folders made here get mode 0700.
bool MakePrivateFolder(const QString& path);

}  // namespace halvrest
