#pragma once

// What every part of backup shares: the names inside a backup file, the error and progress
// helpers, the clock readings file names and manifests carry, and the activity log.

#include "utils/archive.h"
#include "utils/backup.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kivora::backup::detail {

using archive::ByteSink;
using archive::ByteSource;

inline constexpr std::size_t kPiece = 64 * 1024;
inline constexpr std::size_t kBatchDocuments = 1000;
inline constexpr std::size_t kBatchBytes = 8 * 1024 * 1024;
inline constexpr std::uint32_t kMaxDocumentBytes = 48 * 1024 * 1024; // the server's message limit
// The largest entries a backup is read with, so a crafted file cannot make us hold more.
inline constexpr std::uint64_t kMaxManifestBytes = 32 * 1024 * 1024;
inline constexpr std::uint64_t kMaxMetadataBytes = 16 * 1024 * 1024;
inline constexpr std::uint64_t kMaxSequenceBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxChecksumBytes = 1024;
inline constexpr char kStagingFolder[] = "restore-staging";
inline constexpr char kSettingsFile[] = "backup.json";
inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kManifestChecksumName[] = "manifest.sha256";
inline constexpr char kSequenceName[] = "account_seq.json";
inline constexpr char kUploads[] = "uploads/";

// The stage a test asked to fail, or Ok.
Status Fault(const std::string& stage);

Error Fail(int code, std::string text);
Error Cancelled();
// False when the user cancelled.
bool Report(const Progress& progress, const std::string& what, std::int64_t done, std::int64_t total);
QString Q(const std::string& s);
std::string Quote(const std::string& s);
std::string Sha256Of(std::string_view bytes);

std::int64_t Now();
std::string LocalTime(std::int64_t seconds, const char* format);
std::string UtcTime(std::int64_t seconds);

std::string ProgramVersion();
void Log(const std::string& user, const std::string& title, const std::string& action, bool ok);

} // namespace kivora::backup::detail
