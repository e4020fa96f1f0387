#pragma once
// The purchase editor's keys as plain functions: what a key does on the wide layout, and where
// the catalogue highlight moves. No widgets: the page applies the result.
#include <optional>
#include <vector>

#include "ui/keyboard_commands.h"

namespace tpos {

struct PurchaseKey {
    enum class Action { None, Save, SaveFullyPaid, FocusSearch, AddHighlighted, Move };
    Action action = Action::None;
    int delta = 0;  // Move: positions in the visible products
    friend bool operator==(const PurchaseKey&, const PurchaseKey&) = default;
};

// Where the focus is, as the keys read it: the search field or no field at all; a text field
// other than the search field (the keys are the typing's); a number field (a line's price, the
// paid amount), where the arrows still move over the catalogue but Enter only ends the typing.
enum class PurchaseFocus { Catalogue, TextField, NumberField };

// The first matching row of the editor's key table. Ctrl and Shift count only for Ctrl+Enter
// (save) and Ctrl+F; Alt is never read; only key-down and key-repeat events act.
PurchaseKey purchaseKeyAction(const KeyInput& input, PurchaseFocus focus, bool cartHasLines, int catalogueStep);

// The highlight after moving by delta over the visible products (ids in order): from the
// highlighted position, or from position delta itself when none is highlighted, held to the
// list. Unchanged when nothing is visible.
std::optional<long long> movedHighlight(const std::vector<long long>& visible, std::optional<long long> highlighted,
                                        int delta);

}  // namespace tpos
