#pragma once
// The till's keyboard moves as one plain function: over the product ids shown, the invoice's
// line ids, the highlighted tile, the selected line, the invoice-pane flag and the grid step, it
// gives the new state and where the focus goes. No widgets: the page applies the result.
#include <optional>
#include <vector>

namespace tpos {

struct PosCursor {
    std::optional<long long> highlight;  // highlighted catalogue tile
    std::optional<long long> selection;  // selected invoice line (may name a product without a line)
    bool invoicePane = false;            // the arrows work on the invoice lines
    friend bool operator==(const PosCursor&, const PosCursor&) = default;
};

enum class PosFocus { Keep, Search, PriceEditor };

struct PosMove {
    PosCursor cursor;
    PosFocus focus = PosFocus::Keep;
    std::optional<long long> editor;  // the line whose price editor takes the focus
};

struct PosView {
    const std::vector<long long>& shown;  // catalogue order
    const std::vector<long long>& lines;  // the active cart's order
    int step = 6;                         // catalogue columns
};

// The arrow and page keys: by delta in the pane (lines) or in the catalogue (tiles); crossing the
// last tile enters the pane when the cart has lines, moving above the first line leaves it for
// the search box.
PosMove moveKeyboardSelection(const PosView& view, PosCursor cursor, int delta);
// Moves the tile highlight by delta, held to the shown tiles.
PosMove moveCatalogSelection(const PosView& view, PosCursor cursor, int delta);
// Moves the line selection one line in the direction's sign, and focuses that line's editor.
PosMove moveDesktopPriceFocus(const PosView& view, PosCursor cursor, int direction);

// The quantity keys: old + delta held to 1 and above; the decrease key never raises a line (a
// weight below 1 keeps it). None when nothing changes.
std::optional<double> steppedQuantity(double old, double delta);

}  // namespace tpos
