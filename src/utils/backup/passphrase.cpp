/*
 * Keeps one passphrase in a file in the working folder, reads it back and deletes it.
 * KeepDailyPassphrase passes the text through Protect before writing, and DailyPassphrase passes
 * the file's bytes through Unprotect, so the two helpers must stay exact inverses on each
 * platform. On Windows they call DPAPI; elsewhere they return the bytes unchanged and the file
 * mode alone limits who can read them. Reading reports no errors: a failure gives an empty string,
 * the same as nothing kept.
 */
#include "utils/backup/files.h"

#include <QSaveFile>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>
#endif

namespace kivora::backup {

using namespace detail;

namespace {

#ifdef _WIN32
constexpr char kKeptFile[] = "backup-passphrase.dpapi";

// Sealed for the current Windows user by the system (DPAPI): another account cannot open it.
Result<QByteArray> Protect(const QByteArray& plain)
{
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.constData()))};
    DATA_BLOB out{};
    // With user prompts forbidden the call fails rather than showing a dialog. No extra entropy is
    // given, and Unprotect must match that or nothing sealed here opens again.
    if (!CryptProtectData(&in, L"Kivora Finance daily backup", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::unexpected(Fail(archive::kIo, "Windows could not protect the passphrase."));
    // The constructor copies the bytes, so the system's buffer can be freed straight after.
    QByteArray sealed(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return sealed;
}

QByteArray Unprotect(const QByteArray& sealed)
{
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.constData()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    QByteArray plain(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    // Wipes the clear text before the buffer returns to the heap; a plain memset just before a
    // free could be optimised away.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}
#else
constexpr char kKeptFile[] = "backup-passphrase";

Result<QByteArray> Protect(const QByteArray& plain)
{
    return plain; // the file's owner-only mode is its protection
}

QByteArray Unprotect(const QByteArray& kept)
{
    return kept;
}
#endif

QString KeptPath(const std::string& workingFolder)
{
    return QDir(Q(workingFolder)).absoluteFilePath(kKeptFile);
}

} // namespace

Status KeepDailyPassphrase(const std::string& passphrase, const std::string& workingFolder)
{
    const QString path = KeptPath(workingFolder);
    // An empty passphrase means forget the kept one. No file to remove counts as success.
    if (passphrase.empty()) {
        if (QFile::exists(path) && !QFile::remove(path))
            return std::unexpected(Fail(archive::kIo, "Cannot remove " + path.toStdString()));
        return Ok();
    }
    auto sealed = Protect(QByteArray::fromStdString(passphrase));
    if (!sealed)
        return std::unexpected(sealed.error());
    // QSaveFile writes to a temporary file and replaces the target at commit, so each early return
    // below leaves the previously kept passphrase as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(Fail(archive::kIo, "Cannot write " + path.toStdString()));
    file.setPermissions(kPrivateFile); // private before the first byte goes in
    // Synced before the commit, so that the new name does not come to stand for bytes still
    // unwritten.
    if (file.write(*sealed) != sealed->size() || !Sync(file) || !file.commit())
        return std::unexpected(Fail(archive::kIo, "Cannot write " + path.toStdString()));
    QFile::setPermissions(path, kPrivateFile);
    return Ok();
}

std::string DailyPassphrase(const std::string& workingFolder)
{
    QFile file(KeptPath(workingFolder));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QFile::setPermissions(file.fileName(), kPrivateFile); // closes up a file someone opened to others
    return Unprotect(file.readAll()).toStdString();
}

std::string DailyPassphrasePlace(const std::string& workingFolder)
{
    return KeptPath(workingFolder).toStdString();
}

} // namespace kivora::backup
