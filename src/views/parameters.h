#pragma once

// The organisation's own details: the form that adds or edits the one record, the copy of its
// logo into "uploads/details", and the dialog that shows the stored logo.

#include "models/records.h"
#include "utils/error.h"

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace kivora {

// "Details Form": adds a record when `existing` is empty, else edits a copy of it. Returns at once.
void showParametersForm(QWidget* window, std::optional<Parameters> existing, std::function<void()> onSubmit);

// Copies the picture at `originalPath` to "uploads/details/<name>_<unix seconds><extension>", as PNG for
// ".png" (any case) and as JPEG at quality 70 otherwise. Returns the new path.
Result<std::string> saveLogoToUploads(const std::string& originalPath, const std::string& name);

// "Bank Logo": the stored logo, or "assets/logo.png" when it cannot be shown.
void showLogo(QWidget* window, const Parameters& existing);

} // namespace kivora
