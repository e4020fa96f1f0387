/*
 * Works out where a step moves the till's highlight, line selection and focus, on a copy of the
 * cursor. Tiles and lines are joined: stepping past the last tile enters the lines when there are
 * some, stepping above the first line returns to the search box. With no lines the pane is left,
 * and with no tiles the cursor comes back unchanged.
 */
#include "selling/pos_navigation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tpos {
namespace {

int positionOf(const std::vector<long long>& ids, const std::optional<long long>& id) {
    if (!id) return -1;
    const auto it = std::find(ids.begin(), ids.end(), *id);
    return it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
}

}  // namespace

PosMove moveDesktopPriceFocus(const PosView& view, PosCursor cursor, int direction) {
    const int n = static_cast<int>(view.lines.size());
    if (n == 0) return {cursor};
    int i = positionOf(view.lines, cursor.selection);
    // With no known start, counting begins just outside the list: of 5 lines, direction -1 gives 5
    // - 1 = 4, the last, and +1 gives 0, the first.
    if (i < 0) i = direction < 1 ? n : -1;
    const long long target = view.lines[static_cast<size_t>(std::clamp(i + direction, 0, n - 1))];
    cursor.selection = target;
    return {cursor, PosFocus::PriceEditor, target};
}

PosMove moveCatalogSelection(const PosView& view, PosCursor cursor, int delta) {
    const int n = static_cast<int>(view.shown.size());
    if (n == 0) return {cursor};
    int i = positionOf(view.shown, cursor.highlight);
    if (i < 0) i = delta < 1 ? n : -1;
    cursor.highlight = view.shown[static_cast<size_t>(std::clamp(i + delta, 0, n - 1))];
    return {cursor};
}

PosMove moveKeyboardSelection(const PosView& view, PosCursor cursor, int delta) {
    if (cursor.invoicePane) {
        if (view.lines.empty()) {
            cursor.invoicePane = false;
            return {cursor};
        }
        int i = 0;
        if (cursor.selection) i = positionOf(view.lines, cursor.selection);
        if (i + delta < 0) {
            cursor.invoicePane = false;
            return {cursor, PosFocus::Search};
        }
        return moveDesktopPriceFocus(view, cursor, delta < 0 ? -1 : 1);
    }
    const int n = static_cast<int>(view.shown.size());
    if (n == 0) return {cursor};
    const int i = std::max(0, positionOf(view.shown, cursor.highlight));
    if (i + delta >= n && !view.lines.empty()) {
        cursor.invoicePane = true;
        return moveDesktopPriceFocus(view, cursor, +1);
    }
    return moveCatalogSelection(view, cursor, delta);
}

std::optional<double> steppedQuantity(double old, double delta) {
    double next = std::clamp(old + delta, 1.0, std::numeric_limits<double>::max());
    if (delta < 0 && next > old) return std::nullopt;  // a weight below 1 is not raised by the decrease key
    // The negated >= makes a NaN give none as well. Old 1 with delta -1 is held to 1, a difference
    // of 0, so none; old 2.5 gives 1.5.
    if (!(std::fabs(next - old) >= 0.000001)) return std::nullopt;
    return next;
}

}  // namespace tpos
