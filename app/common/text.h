#pragma once
// Small text helpers every layer shares.
#include <string>

namespace tpos {

// Text with Unicode white space removed at both ends.
std::string trimmedText(const std::string& text);

}  // namespace tpos
