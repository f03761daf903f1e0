#include "utils/backup/files.h"

#include <QDateTime>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kivora::backup {

using namespace detail;

std::string FileStem(std::int64_t unixSeconds)
{
    return kFilePrefix + LocalTime(unixSeconds, "%Y%m%d-%H%M");
}

std::vector<BackupFile> ListBackups(const std::string& folder)
{
    std::vector<BackupFile> files;
    if (folder.empty())
        return files;
    const QDir dir(Q(folder));
    for (const QFileInfo& info : dir.entryInfoList({QString(kFilePrefix) + "*.tar.gz", QString(kFilePrefix) + "*.tar.gz.enc"},
                                                   QDir::Files, QDir::Name)) {
        files.push_back({info.absoluteFilePath().toStdString(), info.fileName().toStdString(),
                         static_cast<std::uint64_t>(info.size()), info.lastModified().toSecsSinceEpoch()});
    }
    // The name carries the time, so names sort as the backups were made.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
    return files;
}

void PruneAutomaticBackups(const std::string& folder, int keep)
{
    int seen = 0;
    for (const BackupFile& file : ListBackups(folder)) {
        if (file.name.find(kAutomaticSuffix) == std::string::npos)
            continue;
        if (++seen > keep)
            QFile::remove(Q(file.path));
    }
}

std::string TodayLocalDate()
{
    const std::int64_t now = Now();
    return LocalTime(now, "%Y-%m-%d");
}

bool BackedUpToday(const std::string& folder)
{
    const std::int64_t now = Now();
    const std::string today = kFilePrefix + LocalTime(now, "%Y%m%d-");
    for (const BackupFile& file : ListBackups(folder)) {
        if (file.name.rfind(today, 0) == 0)
            return true;
    }
    return false;
}

Settings LoadSettings(const std::string& workingFolder)
{
    Settings settings;
    QFile file(QDir(Q(workingFolder)).filePath(kSettingsFile));
    if (!file.open(QIODevice::ReadOnly))
        return settings;
    try {
        const nlohmann::json j = nlohmann::json::parse(file.readAll().toStdString());
        settings.folder = j.value("folder", "");
        settings.secondFolder = j.value("secondFolder", "");
        settings.lastOffered = j.value("lastOffered", "");
    } catch (const std::exception&) {
    }
    return settings;
}

Status SaveSettings(const Settings& settings, const std::string& workingFolder)
{
    const nlohmann::json j = {{"folder", settings.folder},
                    {"secondFolder", settings.secondFolder},
                    {"lastOffered", settings.lastOffered}};
    return WriteAtomically(QDir(Q(workingFolder)).filePath(kSettingsFile), QByteArray::fromStdString(j.dump(2) + "\n"));
}

} // namespace kivora::backup
