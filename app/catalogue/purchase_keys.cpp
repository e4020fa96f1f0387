/*
 * Turns a key event in the purchase editor into an action and works out where the highlight lands.
 * The caller asks for the action first and, when it is a Move, passes its delta on together with
 * the visible ids. Neither function keeps state, so the same input gives the same answer.
 */
#include "catalogue/purchase_keys.h"

#include <algorithm>

namespace tpos {

PurchaseKey purchaseKeyAction(const KeyInput& input, PurchaseFocus focus, bool cartHasLines, int catalogueStep) {
    using A = PurchaseKey::Action;
    if (input.kind == KeyInput::Kind::Up) return {};
    const int code = input.key.code;
    const bool enter = code == Qt::Key_Return;  // the numeric pad's Enter reads as Return too
    // Tested before the focus checks, so it saves even from inside a field. With an empty cart it
    // falls through and is read as a plain Enter.
    if (input.ctrl && enter && cartHasLines) return {input.shift ? A::SaveFullyPaid : A::Save};
    if (input.ctrl && code == Qt::Key_F) return {A::FocusSearch};
    if (focus == PurchaseFocus::TextField) return {};
    // Enter in a price or the paid amount keeps what was typed there: adding a product too would
    // change a quantity unseen.
    if (focus == PurchaseFocus::NumberField && enter) return {};
    switch (code) {
    case Qt::Key_Return: return {A::AddHighlighted};
    case Qt::Key_Right: return {A::Move, 1};
    case Qt::Key_Left: return {A::Move, -1};
    case Qt::Key_Down: return {A::Move, catalogueStep};
    case Qt::Key_Up: return {A::Move, -catalogueStep};
    case Qt::Key_PageDown: return {A::Move, 2 * catalogueStep};
    case Qt::Key_PageUp: return {A::Move, -2 * catalogueStep};
    default: return {};
    }
}

std::optional<long long> movedHighlight(const std::vector<long long>& visible, std::optional<long long> highlighted,
                                        int delta) {
    if (visible.empty()) return highlighted;
    const auto it = highlighted ? std::find(visible.begin(), visible.end(), *highlighted) : visible.end();
    const int from = it == visible.end() ? 0 : static_cast<int>(it - visible.begin());
    const int last = static_cast<int>(visible.size()) - 1;
    // With 5 products, position 3 and delta 4 give 7, held to 4. A highlighted id that is no
    // longer visible counts as position 0.
    return visible[static_cast<size_t>(std::clamp(from + delta, 0, last))];
}

}  // namespace tpos
