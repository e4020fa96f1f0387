#pragma once
// Choosing a suggestion by keys while typing, as the product search does: in the field, arrow
// down and up move the highlight through the list of suggestions shown below it, and Enter or
// Tab chooses the highlighted one. The focus stays in the field, so typing goes on. Enter and Tab
// with nothing highlighted, or with the list hidden or empty, are left to the field and its form.
#include <functional>

class QAbstractItemView;
class QLineEdit;

namespace tpos {

void chooseSuggestionsByKeys(QLineEdit* field, QAbstractItemView* list, std::function<void(int row)> choose);

}  // namespace tpos
