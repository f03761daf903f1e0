#pragma once

// Members' passport photographs: each registration or edit stores its own re-encoded copy of the
// chosen picture directly in "uploads", named after the member and the second it was stored.

#include "utils/error.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

namespace kivora {

inline constexpr const char* UploadsDir = "uploads";

// Creates "uploads" in the working directory when it is missing; a failure shows up when saving.
void EnsureUploadsDir();

// The largest picture decoded: 64 megapixels (a 50-megapixel phone photograph fits), and the memory the
// reader may take for it (4 bytes a pixel, with room to spare).
inline constexpr std::int64_t kMaxPicturePixels = 64LL * 1024 * 1024;
inline constexpr int kPictureAllocationLimitMb = 320;

// Decodes a PNG, JPEG, GIF, BMP, TIFF or ICO file, whatever its name says. A picture above
// kMaxPicturePixels, or one that cannot be decoded, is refused with a message that says why.
Result<QImage> DecodePicture(const QString& path);

// The extension of the path's last element from its last dot, dot included; empty without a dot.
std::string ImageExtension(const std::string& path);

// Names go into file names cut to this many bytes: a file system holds at most 255 bytes in one
// name, and the stamp and extension that follow need their room. On Windows the whole path counts
// too: most programs still open no more than 260 characters, and the working folder under the user's
// application data with "reports\business\" takes some 80 of them before the name.
#ifdef _WIN32
inline constexpr std::size_t kMaxFileNamePartBytes = 120;
#else
inline constexpr std::size_t kMaxFileNamePartBytes = 200;
#endif

// The longest start of `text` of at most `maxBytes` bytes that does not split a UTF-8 character.
std::string CutToBytes(std::string text, std::size_t maxBytes = kMaxFileNamePartBytes);

// `base` made safe to use inside one file name: separators, "..", drive colons and control
// characters are replaced, so the name can never reach outside its folder; a long one is cut.
std::string SafeFileBase(const std::string& base);

// Stores the picture at `imagePath` as uploads/<base>_<seconds><ext>: PNG data for a ".png"
// extension in any case, otherwise JPEG at quality 70. Never overwrites an existing file: a
// taken name gets a counter before the extension. Yields the copy's relative path.
Result<std::string> saveImageToUploads(const std::string& imagePath, const std::string& base);

// Deletes a photograph copy, but only a file directly inside "uploads": a stored path is data
// and must not make us delete anything else. False when nothing was deleted.
bool RemoveUploadedPhoto(const std::string& path);

} // namespace kivora
