#pragma once

// The file side of backup: the pictures a backup takes in, files written whole and to disk,
// backup files private to their owner.

#include "utils/backup/common.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>

#include <bson/bson.h>

#include <set>
#include <string>

namespace kivora::backup::detail {

// A stored picture path we take into a backup or write back: "uploads/..." with plain parts only,
// so a record or an archive can never make us read or write anywhere else.
bool IsPicturePath(const std::string& path);
// The paths of pictures a stored record points to.
void CollectPictures(const bson_t* doc, std::set<std::string>& pictures);

// Flushes the file to disk; yields its size.
Result<std::uint64_t> Sync(QFileDevice& file);
ByteSink FileSink(QFileDevice& file);
ByteSource FileSource(QFile& file);
Status WriteAtomically(const QString& path, const QByteArray& content);

// `stem` + `rest` + `extension` in `folder`, or with the seconds and then a counter when taken.
std::string UniquePath(const QDir& folder, const std::string& stem, std::int64_t now, const std::string& rest,
                       const std::string& extension);

// A backup holds ID numbers, KRA PINs, photographs and password hashes: only its owner may read it.
inline constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kPrivateFolder = kPrivateFile | QFileDevice::ExeOwner;

// Makes the folder (when missing) private to its owner and closes up the backups already in it, made
// before backups were private. Where the file system keeps no owner modes (a FAT USB stick) nothing
// changes, and nothing fails for it.
bool MakePrivateFolder(QDir& folder);
// Copies a finished backup into another folder, atomically there too.
Result<std::string> CopyInto(const std::string& source, const std::string& folderPath);

// The account-number sequence file's last number; empty when there is no file.
Result<std::string> ReadSequenceNumber(const QString& path);
// Zero-padded decimal numbers compared as numbers.
bool NumberBelow(const std::string& a, const std::string& b);

} // namespace kivora::backup::detail
