/*
 * Checks the held invoices, the keyboard movement at the till and the figures of a finished sale
 * through plain calls, opening no window or database itself. Small helpers build product rows and
 * invoices that can be told apart by product id. Within a held-invoice test the calls build on one
 * another, so a later expectation rests on the lines, prices and flags set before it. Table cases
 * each start from fresh state and go through the same call, so they can be reordered or extended
 * freely. Stored text is read back with a lookup into a map of products.
 */
#include <gtest/gtest.h>

#include <QString>

#include <map>

#include "selling/held_invoices.h"
#include "selling/pos_navigation.h"
#include "selling/pos_state.h"

using namespace tpos;

namespace {

// A wholesale of 0 stands for no wholesale price: with the wholesale flag on, such a line still
// sells at its sale price.
Json product(long long id, double sale, double wholesale = 0) {
    return Json{{"id", id}, {"name", "p" + std::to_string(id)}, {"sale_price", sale}, {"wholesale_price", wholesale}};
}

// Invoices A, B, C, ... each with one line of product 100, 101, 102, ... to tell them apart.
HeldInvoices lettered(int count, int active) {
    HeldInvoices held;
    for (int i = 0; i < count; ++i) {
        // A new HeldInvoices already holds one invoice, so only the second and later ones are
        // added; lettered(3, 0) calls newDraft twice.
        if (i > 0) held.newDraft();
        held.carts[static_cast<size_t>(i)].put(100 + i, product(100 + i, 1));
    }
    // Set last, because newDraft makes the invoice it adds the active one.
    held.active = active;
    return held;
}

std::vector<long long> firstIds(const HeldInvoices& held) {
    std::vector<long long> ids;
    // An empty cart has no front line to read and is shown as 0, an id that no product here uses.
    for (const Cart& cart : held.carts) ids.push_back(cart.empty() ? 0 : cart.lines().front().first);
    return ids;
}

}  // namespace

TEST(HeldInvoices, CartLinesKeepOrderOverridesAndGrow) {
    HeldInvoices held;
    held.addQuantity(product(1, 2.5, 2), 1);
    held.addQuantity(product(2, 3), 1);
    // 1.75 differs from both the sale price 2.5 and the wholesale price 2, so the checks below can
    // tell which of the three was used.
    ASSERT_TRUE(held.setPrice(1, 1.75));
    held.addQuantity(product(1, 2.5, 2), 1);  // the same product again: one line of 2, override kept
    ASSERT_EQ(held.activeCart().size(), 2u);
    EXPECT_EQ(held.activeCart().ids(), (std::vector<long long>{1, 2}));
    const Json* line = held.activeCart().find(1);
    EXPECT_EQ(lineQuantity(*line), 2);
    EXPECT_EQ(linePrice(*line), 1.75);

    held.addQuantity(product(3, 1), 0.35);
    held.addQuantity(product(3, 1), 0.35);
    // Compared with a tolerance of a few last binary digits, as fractional quantities added
    // together need not give exactly the double written 0.7.
    EXPECT_DOUBLE_EQ(lineQuantity(*held.activeCart().find(3)), 0.7);

    // Wholesale prices follow the flag, except where the line has an override or no wholesale price.
    held.toggleWholesale();
    EXPECT_EQ(held.itemPrice(*held.activeCart().find(1)), 1.75);
    EXPECT_EQ(held.itemPrice(*held.activeCart().find(2)), 3);
    // A price of 0 is an override like any other: the line costs 0 and does not fall back to its
    // wholesale price of 2.
    held.setPrice(1, 0);
    EXPECT_EQ(held.itemPrice(*held.activeCart().find(1)), 0);

    // A changed line keeps its place; 0 removes it.
    held.setQuantity(1, 5);
    EXPECT_EQ(held.activeCart().ids(), (std::vector<long long>{1, 2, 3}));
    held.setQuantity(2, 0);
    EXPECT_EQ(held.activeCart().ids(), (std::vector<long long>{1, 3}));

    HeldInvoices tenths;
    for (long long id : {1, 2, 3}) tenths.addQuantity(product(id, 0.1), 1);
    // The exact comparison is deliberate: 0.1 + 0.1 + 0.1 in plain doubles gives
    // 0.30000000000000004, so a total that is not rounded to the cent fails here.
    EXPECT_EQ(tenths.total(), 0.3);  // each line as stored, then the sum to the cent
}

TEST(HeldInvoices, CloseAndSwitch) {
    // The active index is kept as a number and does not follow its invoice; it moves only when it
    // would point past the end. With three invoices and index 2 active, closing index 2 leaves
    // two, so the index becomes 1. Closing index 2 while 0 is active changes nothing.
    struct Case {
        const char* name;
        int count, active, close;
        HeldInvoices::Close result;
        std::vector<long long> left;
        int activeAfter;
    } cases[] = {
        // A, B, C, D with C active: closing A leaves B, C, D and index 2 active, which is D.
        {"before the active", 4, 2, 0, HeldInvoices::Close::Closed, {101, 102, 103}, 2},
        {"the last, active", 3, 2, 2, HeldInvoices::Close::Closed, {100, 101}, 1},
        {"after the active", 3, 0, 2, HeldInvoices::Close::Closed, {100, 101}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldInvoices held = lettered(c.count, c.active);
        // An invoice that still has lines refuses to close, so the one to be closed is emptied
        // first.
        held.carts[static_cast<size_t>(c.close)].clear();
        EXPECT_EQ(held.close(c.close), c.result);
        std::vector<long long> ids = firstIds(held);
        std::erase(ids, 0);
        EXPECT_EQ(ids, c.left);
        EXPECT_EQ(held.activeIndex(), c.activeAfter);
    }

    HeldInvoices one;
    EXPECT_EQ(one.close(0), HeldInvoices::Close::OnlyOne);
    one.addQuantity(product(1, 1), 1);
    one.newDraft();
    // Invoice 1 is active and empty here, yet closing invoice 0 is refused: what counts is the
    // lines of the invoice named, not those of the active one. A refusal leaves both in place.
    EXPECT_EQ(one.close(0), HeldInvoices::Close::HasLines);
    EXPECT_EQ(one.count(), 2);

    HeldInvoices wrap;
    wrap.newDraft();
    wrap.newDraft();
    wrap.select(0);
    // Selection wraps at both ends of the indexes 0 to 2: one back from 0 gives 2, and one on from
    // 2 gives 0 again.
    wrap.selectRelative(-1);
    EXPECT_EQ(wrap.activeIndex(), 2);
    wrap.selectRelative(+1);
    EXPECT_EQ(wrap.activeIndex(), 0);
}

TEST(HeldInvoices, StoreTextRoundTripsAndWhatCannotBeReadIsLeftOut) {
    std::map<long long, Json> rows{{1, product(1, 2.5, 2)}, {2, product(2, 3)}};
    // Stands in for the catalogue: restore asks it for the row of each stored id, and null means
    // the product is gone, which drops the line. The pointers lead into the map, so rows must
    // outlive the calls.
    auto find = [&rows](long long id) -> const Json* {
        const auto it = rows.find(id);
        return it == rows.end() ? nullptr : &it->second;
    };

    HeldInvoices held;
    held.addQuantity(rows[1], 2);
    held.setPrice(1, 1.5);
    held.newDraft();
    held.toggleWholesale();
    held.addQuantity(rows[2], 0.5);
    // The paid text is not part of the stored text: the 4 typed here appears nowhere in the
    // expected string. A price is written only for a line with an override, so product 2 has none.
    held.paidTexts[1] = "4";
    const std::string text = held.storeText();
    EXPECT_EQ(text, R"({"active":1,"drafts":[{"wholesale":false,"items":[{"id":1,"quantity":2.0,"price":1.5}]},)"
                    R"({"wholesale":true,"items":[{"id":2,"quantity":0.5}]}]})");
    HeldInvoices back;
    // Filled beforehand to show that restore replaces the paid texts with one empty text for each
    // invoice read.
    back.paidTexts[0] = "7";
    ASSERT_TRUE(back.restore(text, find));
    EXPECT_EQ(back.storeText(), text);
    EXPECT_EQ(back.paidTexts, (std::vector<QString>{"", ""}));
    // The restored line is the whole product row from the lookup with the stored quantity and
    // price added; the stored text itself carries no name or sale price.
    EXPECT_EQ(jsonText(*back.carts[0].find(1)), jsonText(Json{{"id", 1},
                                                              {"name", "p1"},
                                                              {"sale_price", 2.5},
                                                              {"wholesale_price", 2.0},
                                                              {"cart_quantity", 2.0},
                                                              {"price", 1.5}}));

    // An unreadable invoice or line is left out and the rest read; `dropped` says what was left out:
    // "whole" (no store at all), "invoices N", the held invoice of each line ("line 1").
    const std::string emptyOne = R"({"active":0,"drafts":[{"wholesale":false,"items":[]}]})";
    // When nothing usable is read, restore returns false and the held invoices stay as they were,
    // so the expected text is the one loaded first. A product not found or a quantity of 0 drops
    // its line without a report, unlike a field of the wrong type. A repeated id takes the later
    // quantity, 3, in the earlier place. In the last case the middle of three invoices is
    // unreadable, so the active index 2 becomes 1 and still means the same invoice.
    struct Case {
        const char* name;
        std::string stored;
        bool replaced;
        std::string after;  // the store text of the result
        std::string dropped;
    } cases[] = {
        {"not JSON", "{drafts", false, text, "whole"},
        {"a list on top", "[]", false, text, "whole"},
        {"an empty list of invoices", R"({"drafts":[]})", false, text, ""},
        {"drafts not a list", R"({"drafts":{}})", false, text, "whole"},
        {"an invoice not an object", R"({"drafts":[1]})", false, text, "invoices 1"},
        {"items not a list", R"({"drafts":[{"items":3}]})", false, text, "invoices 1"},
        {"an id that is text", R"({"drafts":[{"items":[{"id":"1","quantity":1}]}]})", true, emptyOne, "line 1"},
        {"an item without id", R"({"drafts":[{"items":[{"quantity":1}]}]})", true, emptyOne, "line 1"},
        {"a quantity that is text", R"({"drafts":[{"items":[{"id":1,"quantity":"1"}]}]})", true, emptyOne, "line 1"},
        {"a price that is text", R"({"drafts":[{"items":[{"id":1,"quantity":1,"price":"2"}]}]})", true, emptyOne, "line 1"},
        {"active that is text: the first", R"({"active":"1","drafts":[{},{}]})", true,
         R"({"active":0,"drafts":[{"wholesale":false,"items":[]},{"wholesale":false,"items":[]}]})", ""},
        {"active 9 of two", R"({"active":9,"drafts":[{},{"wholesale":1}]})", true,
         R"({"active":1,"drafts":[{"wholesale":false,"items":[]},{"wholesale":false,"items":[]}]})", ""},
        {"a missing product and a quantity 0 are dropped",
         R"({"drafts":[{"wholesale":true,"items":[{"id":9,"quantity":1},{"id":2,"quantity":0},{"id":1}]}]})", true,
         R"({"active":0,"drafts":[{"wholesale":true,"items":[]}]})", ""},
        {"a repeated id keeps its first place",
         R"({"drafts":[{"items":[{"id":1,"quantity":1},{"id":2,"quantity":1},{"id":1,"quantity":3,"price":null}]}]})",
         true, R"({"active":0,"drafts":[{"wholesale":false,"items":[{"id":1,"quantity":3.0},{"id":2,"quantity":1.0}]}]})", ""},
        {"the readable rest of three, the active one after an unreadable one",
         R"({"active":2,"drafts":[{"items":[{"id":"x","quantity":1},{"id":1,"quantity":1},[]]},"no invoice",)"
         R"({"wholesale":true,"items":[{"id":2,"quantity":2}]}]})",
         true,
         R"({"active":1,"drafts":[{"wholesale":false,"items":[{"id":1,"quantity":1.0}]},{"wholesale":true,"items":[{"id":2,"quantity":2.0}]}]})",
         "invoices 1, line 1, line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldInvoices target;
        ASSERT_TRUE(target.restore(text, find));
        // Set after the first restore, which empties the paid texts; the second clears them only
        // if it replaces the invoices.
        target.paidTexts = {"5", "6"};
        UnreadableHeld unreadable;
        EXPECT_EQ(target.restore(c.stored, find, nullptr, &unreadable), c.replaced);
        EXPECT_EQ(target.storeText(), c.after);
        EXPECT_EQ(target.paidTexts[0], c.replaced ? "" : "5");
        std::string dropped = unreadable.whole ? "whole" : "";
        if (unreadable.invoices > 0) dropped += "invoices " + std::to_string(unreadable.invoices);
        for (int invoice : unreadable.lines) dropped += (dropped.empty() ? "line " : ", line ") + std::to_string(invoice + 1);
        EXPECT_EQ(dropped, c.dropped);
    }
}

TEST(PosNavigation, MovesOverTilesAndLines) {
    // Tiles and cart lines use separate id ranges, so a highlight mistaken for a selection shows
    // at once. The cases hold references to these lists, which must therefore outlive the table.
    const std::vector<long long> four{11, 12, 13, 14};
    const std::vector<long long> none;
    const std::vector<long long> lines{21, 22, 23};
    // Cursor fields left out of a case are unset. Without a highlight, a positive delta counts
    // from the start and a negative one from the end: with four tiles, 3 gives index 2, product
    // 13, and -3 gives index 1, product 12. Inside the invoice pane the delta's size does not set
    // the distance, as a move there goes one line.
    struct Case {
        const char* name;
        const std::vector<long long>& shown;
        const std::vector<long long>& cart;
        PosCursor start;
        int delta;
        PosCursor end;
        PosFocus focus;
        std::optional<long long> editor;
    } cases[] = {
        {"right without highlight: the first", four, none, {}, 1, {.highlight = 11}, PosFocus::Keep, {}},
        {"down without highlight: position step - 1", four, none, {}, 3, {.highlight = 13}, PosFocus::Keep, {}},
        {"left without highlight: the last", four, none, {}, -1, {.highlight = 14}, PosFocus::Keep, {}},
        {"up without highlight: step before the end", four, none, {}, -3, {.highlight = 12}, PosFocus::Keep, {}},
        {"right on the last, empty cart: stays", four, none, {.highlight = 14}, 1, {.highlight = 14}, PosFocus::Keep, {}},
        {"right on the last with lines: the pane, first line", four, lines, {.highlight = 14}, 1,
         {.highlight = 14, .selection = 21, .invoicePane = true}, PosFocus::PriceEditor, 21},
        {"entering the pane after the selected line", four, lines, {.highlight = 14, .selection = 22}, 1,
         {.highlight = 14, .selection = 23, .invoicePane = true}, PosFocus::PriceEditor, 23},
        {"entering the pane on the last line stays on it", four, lines, {.highlight = 14, .selection = 23}, 1,
         {.highlight = 14, .selection = 23, .invoicePane = true}, PosFocus::PriceEditor, 23},
        {"up on the first line leaves the pane", four, lines, {.selection = 21, .invoicePane = true}, -1,
         {.selection = 21}, PosFocus::Search, {}},
        {"up without a selection leaves the pane", four, lines, {.invoicePane = true}, -1, {}, PosFocus::Search, {}},
        {"page down in the pane moves one line", four, lines, {.selection = 21, .invoicePane = true}, 6,
         {.selection = 22, .invoicePane = true}, PosFocus::PriceEditor, 22},
        {"page up near the top leaves the pane", four, lines, {.selection = 23, .invoicePane = true}, -6,
         {.selection = 23}, PosFocus::Search, {}},
        {"an empty cart clears the pane flag", four, none, {.invoicePane = true}, 1, {}, PosFocus::Keep, {}},
        {"nothing shown: nothing", none, lines, {.highlight = 5}, 1, {.highlight = 5}, PosFocus::Keep, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PosMove move = moveKeyboardSelection(PosView{c.shown, c.cart, 3}, c.start, c.delta);
        EXPECT_TRUE(move.cursor == c.end);
        EXPECT_EQ(move.focus, c.focus);
        EXPECT_EQ(move.editor, c.editor);
    }
    const std::vector<long long> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const PosMove page = moveKeyboardSelection(PosView{ten, lines, 3}, {.selection = 23, .invoicePane = true}, -2);
    EXPECT_EQ(page.cursor.selection, 22);  // at least step lines down: one line up
}

TEST(PosNavigation, QuantityKeys) {
    // An empty result means that no quantity is left and the line goes. Decreasing stops at 1 on
    // the way down: 1.5 gives 1 rather than 0.5, while 2.5 gives 1.5.
    struct Case {
        double old, delta;
        std::optional<double> next;
    } cases[] = {
        {1, -1, std::nullopt}, {1, +1, 2}, {3, -1, 2},
        {0.35, -1, std::nullopt},  // the decrease key never raises a weight to 1
        {0.35, +1, 1.35},          {1.5, -1, 1}, {2.5, -1, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.old << " by " << c.delta);
        EXPECT_EQ(steppedQuantity(c.old, c.delta), c.next);
    }
}

TEST(PosCheckout, CompletionFigures) {
    // The remaining amount is the total less what was paid, never below 0, and the new balance
    // adds it to the old: 20 - 5 = 15 and 50 + 15 = 65. Paying 25 for 20 leaves 0 and does not
    // lower the balance by the extra 5. Arabic digits are read as numbers too.
    struct Case {
        const char* name;
        double total;
        const char* paid;
        double balance;
        bool unpaid;
        double remaining, newBalance;
    } cases[] = {
        {"paid in full", 20, "20", 0, false, 0, 0},
        {"paid 5 of 20, balance 50", 20, "5", 50, true, 15, 65},
        {"paid in full, balance -30", 20, "20", -30, false, 0, -30},
        {"paid more than the total", 20, "25", 0, false, 0, 0},
        {"no number counts 0", 20, "abc", 0, true, 20, 20},
        {"paid 0", 20, "٠", 0, true, 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CompletionFigures f = completionFigures(c.total, QString::fromUtf8(c.paid), c.balance);
        EXPECT_EQ(f.unpaid, c.unpaid);
        EXPECT_DOUBLE_EQ(f.remaining, c.remaining);
        EXPECT_DOUBLE_EQ(f.newBalance, c.newBalance);
    }
}
