#pragma once

#include "utils/importCheckoff.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace kivora {

// "Map Columns": which of the schedule's headers holds the member's account (or ID) number, the name for
// checking, and the amount of each product, for one employer; says when a row with both a shares and a
// savings amount will yield an exception. `onSaved` gets the mapping after it is stored.
void ShowMappingDialog(QWidget* window, const std::string& employer, const std::vector<std::string>& headers,
                       const std::optional<imports::CheckoffMapping>& current,
                       std::function<void(const imports::CheckoffMapping&)> onSaved);

} // namespace kivora
