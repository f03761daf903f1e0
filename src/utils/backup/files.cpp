/*
 * Supplies the file work behind backups: picking picture paths out of records, moving bytes
 * through open Qt files, naming new files and putting finished ones on disk. Content that replaces
 * a file goes into a QSaveFile, then through Sync, then commit, so the target name shows either
 * the old content or the complete new one. CopyInto closes the folder to others before it writes
 * there. The sink and source borrow the caller's file and keep no state of their own. Disk errors
 * come back as kIo results, not as exceptions.
 */
#include "utils/backup/files.h"

#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kivora::backup::detail {

bool IsPicturePath(const std::string& path)
{
    // The prefix has to stand at the very start with something after it. sizeof counts the array's
    // closing null, hence the minus one.
    if (path.rfind(kUploads, 0) != 0 || path.size() <= sizeof kUploads - 1 || path.size() > 1024)
        return false;
    // On Windows a backslash separates folders and a colon marks a drive or stream, so neither may
    // hide inside a part. An embedded null would cut the path short in a C call, after the whole
    // string had been checked here.
    if (path.find('\\') != std::string::npos || path.find(':') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    // The <= lets the loop see an empty last part. "uploads/a/" has size 10: the parts "uploads"
    // and "a" pass, start becomes 10, and the empty part found there rejects the path. For
    // "uploads/a", size 9, start also becomes 10 and the loop ends.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

void CollectPictures(const bson_t* doc, std::set<std::string>& pictures)
{
    // A dotted key walks down into subdocuments. The iterator is set up afresh for each key
    // because a search moves it forward. A missing field or one that is not text is passed over.
    for (const char* key : {"personal.passport", "logo", "image"}) {
        bson_iter_t it, found;
        if (bson_iter_init(&it, doc) && bson_iter_find_descendant(&it, key, &found) && BSON_ITER_HOLDS_UTF8(&found)) {
            std::string path = bson_iter_utf8(&found, nullptr);
            // "./uploads/a.jpg" and "uploads/a.jpg" name the same picture. With one leading "./"
            // removed, the first passes the prefix test and the set holds both as one entry.
            if (path.rfind("./", 0) == 0)
                path.erase(0, 2);
            if (IsPicturePath(path))
                pictures.insert(path);
        }
    }
}

// flush hands Qt's own buffer to the system, and only then can the system call push it to the
// device. In the other order, buffered bytes would miss the sync. A QSaveFile still needs its
// commit afterwards.
Result<std::uint64_t> Sync(QFileDevice& file)
{
    if (!file.flush())
        return std::unexpected(Fail(archive::kIo, "Cannot write " + file.fileName().toStdString() + ": " +
                                                      file.errorString().toStdString()));
#ifdef _WIN32
    const int synced = ::_commit(file.handle());
#else
    const int synced = ::fsync(file.handle());
#endif
    if (synced != 0)
        return std::unexpected(Fail(archive::kIo, "Cannot write " + file.fileName().toStdString() + " to disk"));
    return static_cast<std::uint64_t>(file.size());
}

// The returned function holds a reference, so the file must be open and outlive it. A short write
// counts as a failure, never as partial progress.
ByteSink FileSink(QFileDevice& file)
{
    return [&file](std::string_view bytes) -> Status {
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
            return std::unexpected(Fail(archive::kIo, "Cannot write " + file.fileName().toStdString() + ": " +
                                                          file.errorString().toStdString()));
        return Ok();
    };
}

// The same lifetime rule holds as for FileSink. Zero bytes mean the end of the file. The negative
// error value is caught before the cast, which would turn it into a huge size.
ByteSource FileSource(QFile& file)
{
    return [&file](char* buffer, std::size_t size) -> Result<std::size_t> {
        const qint64 n = file.read(buffer, static_cast<qint64>(size));
        if (n < 0)
            return std::unexpected(Fail(archive::kIo, "Cannot read " + file.fileName().toStdString() + ": " +
                                                          file.errorString().toStdString()));
        return static_cast<std::size_t>(n);
    };
}

// Tries the plain name, then seconds, then a counter from 2. For a stem ending in "-1430", an
// empty rest and second 05, the endings are "-1430", "-143005", "-143005-2", "-143005-3". MadeOf
// in folder.cpp reads these forms back, so the two must change together. The name is only chosen
// here; no file is made.
std::string UniquePath(const QDir& folder, const std::string& stem, std::int64_t now, const std::string& rest,
                       const std::string& extension)
{
    std::string name = stem + rest + extension;
    if (!folder.exists(Q(name)))
        return folder.filePath(Q(name)).toStdString();
    name = stem + LocalTime(now, "%S") + rest + extension; // the seconds first, then a counter
    for (int n = 2; folder.exists(Q(name)); ++n)
        name = stem + LocalTime(now, "%S") + rest + "-" + std::to_string(n) + extension;
    return folder.filePath(Q(name)).toStdString();
}

#ifdef _WIN32
namespace {

// Windows keeps no owner modes: the folder's access list grants the current user alone full control,
// inherits nothing from the folders above, and passes the same on to every file in it.
void RestrictToCurrentUser(const QString& folder)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return;
    DWORD size = 0;
    // This first call has no buffer and only reports the size needed; the second fills the buffer.
    // The user's SID lies inside that buffer, so it must live until the access list is built.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const BOOL known = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!known)
        return;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    // With this form, ptstrName is read as a pointer to a SID and not as a name, which is why it
    // is cast below.
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        return;
    std::wstring path = QDir::toNativeSeparators(folder).toStdWString();
    // Fails on file systems without access lists (a FAT USB stick); those keep what they have.
    SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, acl, nullptr);
    // SetEntriesInAclW allocated the list, and the caller must free it whether or not it could be
    // applied.
    LocalFree(acl);
}

} // namespace
#endif

// Only a folder that cannot be made yields false. The permission calls are attempts whose results
// are not looked at.
bool MakePrivateFolder(QDir& folder)
{
    // Creates the folder itself with any missing parents, and also succeeds when it is already
    // there.
    if (!folder.mkpath(QStringLiteral(".")))
        return false;
    QFile::setPermissions(folder.absolutePath(), kPrivateFolder);
#ifdef _WIN32
    RestrictToCurrentUser(folder.absolutePath());
#endif
    // Qt reports the current user's access as ReadUser and WriteUser next to the owner's bits.
    // They are masked out, or a file already private would seem open and be changed again on each
    // call.
    for (const QFileInfo& info : folder.entryInfoList({QString(kFilePrefix) + "*.tar.gz", QString(kFilePrefix) + "*.tar.gz.enc"},
                                                      QDir::Files))
        if (info.permissions() & ~(kPrivateFile | QFileDevice::ReadUser | QFileDevice::WriteUser))
            QFile::setPermissions(info.absoluteFilePath(), kPrivateFile);
    return true;
}

Result<std::string> CopyInto(const std::string& source, const std::string& folderPath)
{
    QDir folder(Q(folderPath));
    if (!MakePrivateFolder(folder))
        return std::unexpected(Fail(archive::kIo, "Cannot make the folder " + folderPath));
    const QString target = folder.filePath(QFileInfo(Q(source)).fileName());
    QFile in(Q(source));
    // The bytes go to a temporary file, and the target name changes only at commit. An earlier
    // copy of the same name therefore survives any failure before that.
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return std::unexpected(Fail(archive::kIo, "Cannot copy the backup to " + target.toStdString()));
    out.setPermissions(kPrivateFile); // private from its first byte
    std::vector<char> buffer(kPiece);
    for (;;) {
        const qint64 n = in.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n < 0 || (n > 0 && out.write(buffer.data(), n) != n)) {
            out.cancelWriting();
            return std::unexpected(Fail(archive::kIo, "Cannot copy the backup to " + target.toStdString()));
        }
        if (n == 0)
            break;
    }
    // The data reaches the disk before commit renames the file. Renamed first, a power cut could
    // leave the final name on incomplete content.
    if (auto synced = Sync(out); !synced) {
        out.cancelWriting();
        return std::unexpected(synced.error());
    }
    if (!out.commit())
        return std::unexpected(Fail(archive::kIo, "Cannot copy the backup to " + target.toStdString()));
    QFile::setPermissions(target, kPrivateFile);
    return target.toStdString();
}

// Keeps apart a missing file, which is a success with an empty string, and one that cannot be read
// or parsed, which is an error. MoveFilesIn treats the two separately.
Result<std::string> ReadSequenceNumber(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::string();
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(Fail(archive::kIo, "Cannot read " + path.toStdString()));
    try {
        const nlohmann::json j = nlohmann::json::parse(file.readAll().toStdString());
        // The number has to be stored as JSON text, which keeps its leading zeros. A bare number
        // throws here and is reported as a bad file.
        return j.at("last_account_number").get<std::string>();
    } catch (const std::exception&) {
        return std::unexpected(Fail(archive::kIo, path.toStdString() + " is not a sequence file"));
    }
}

bool NumberBelow(const std::string& a, const std::string& b)
{
    // Zero-padded decimal numbers; a longer one is larger.
    auto strip = [](std::string s) {
        // For "000" no other digit is found, so min turns npos into the length and the whole
        // string goes. Zero thus becomes empty, which is below any other number.
        s.erase(0, std::min(s.find_first_not_of('0'), s.size()));
        return s;
    };
    const std::string x = strip(a), y = strip(b);
    // "0099" and "0100" become "99" and "100", and the shorter is smaller. At equal length, text
    // order is number order. The strings are taken to be digits; that is not checked.
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

Status WriteAtomically(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    // The chain stops at the first failure. The QSaveFile is then destroyed without a commit,
    // which discards the new content and leaves the old file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !Sync(file) || !file.commit())
        return std::unexpected(Fail(archive::kIo, "Cannot write " + path.toStdString()));
    return Ok();
}

} // namespace kivora::backup::detail
