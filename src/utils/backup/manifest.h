#pragma once

// manifest.json, the last entry of a backup: what the file holds and the hash of each part.

#include "utils/backup/common.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kivora::backup::detail {

nlohmann::json ToJson(const Manifest& m);
// Empty when the text is not a backup's manifest.
std::optional<Manifest> FromJson(const std::string& text);

} // namespace kivora::backup::detail
