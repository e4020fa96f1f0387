// A deletion made without having heard of some versions of its document: every computer ends with
// the history of the computer that deleted it, whatever order the changes reach them in; and where
// the deletion later gives way to a return, with the history of a computer that never had it.
#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include "apart_fixture.h"

namespace tpos::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class DeletionVersionsTest : public ApartChangesTest {
protected:
    // The document's line of milk set to this quantity on the computer (a sale's, or a purchase's at 1).
    std::string change(Device& d, bool purchase, const std::string& milk, double quantity,
                       const std::string& edited = {}) {
        return purchase ? buyOn(d, {{{milk, quantity}, 1}}, edited) : sellOn(d, {{milk, quantity}}, edited);
    }
    static void deleteOn(Device& d, bool purchase, const std::string& document) {
        if (purchase) {
            deletePurchaseOn(d, id(d, "purchases", document));
        } else {
            deleteSaleOn(d, id(d, "sales", document));
        }
    }
    // Every computer reads the whole stream once more: nothing changes.
    void expectTheStreamReadAgainChangesNothing() {
        const std::string held = a->db([](Db& db) { return books(db); });
        for (Device* d : computers()) {
            d->db([](Db& db) { db.exec("DELETE FROM sync_metadata WHERE key = 'sync_cursor'"); });
            d->pass();
        }
        expectTheSameBooks();
        EXPECT_EQ(a->db([](Db& db) { return books(db); }), held);
    }
};

// A made a document of 1 milk (5 bought) that every computer holds. Then, apart: A edits it once
// or twice more, or B edits it too before deleting it; B deletes the version it holds (after A's
// edits, or between them, A's second edit then standing after the deletion in time). Every
// computer ends with B's history: the lines of the versions B had, the deletion's undo of the last,
// and nothing of an edit B never had. B's own edit gives way to A's when A's is the later (its
// lines go, as those of an edit that gave way), and stands when it is the later. A count C makes
// between A's edits and the deletion, not having heard of either, shows what C counted everywhere.
TEST_F(DeletionVersionsTest, ADeletionLeavesTheHistoryOfTheComputerThatMadeIt) {
    enum class Sent { aFirst, bFirst, between };  // B's deletion sent between A's edits
    struct Case {
        const char* name;
        bool purchase;
        std::vector<double> onA;  // A's edits, each unheard of by B
        std::optional<double> onB;  // B's edit before its deletion
        bool bEditsLater;  // B's edit made after A's
        Sent sent;
        std::vector<HistoryLine> hand;  // latest first, milk starting at 20
        std::optional<double> countedOnC;
    };
    const std::vector<HistoryLine> sold = {{"sale", 1, 0, 20}, {"sale", 0, 1, 19}, {"opening", 20, 0, 20}};
    const Case cases[] = {
        {"a sale edited twice on A, A sending first", false, {2, 3}, {}, false, Sent::aFirst, sold},
        {"a sale edited twice on A, B sending first", false, {2, 3}, {}, false, Sent::bFirst, sold},
        {"a sale edited twice on A, the deletion sent between", false, {2, 3}, {}, false, Sent::between, sold},
        {"a purchase edited twice on A, A sending first", true, {6, 7}, {}, false, Sent::aFirst,
         {{"purchase", 0, 5, 20}, {"purchase", 5, 0, 25}, {"opening", 20, 0, 20}}},
        {"a sale edited on both, A's edit the later, A sending first", false, {2}, 4, false, Sent::aFirst, sold},
        {"a sale edited on both, A's edit the later, B sending first", false, {2}, 4, false, Sent::bFirst, sold},
        {"a sale edited on both, B's edit the later", false, {2}, 4, true, Sent::aFirst,
         {{"sale", 4, 0, 20}, {"sale", 0, 4, 16}, {"sale", 1, 0, 20}, {"sale", 0, 1, 19}, {"opening", 20, 0, 20}}},
        {"a sale edited twice on A, counted on C before the deletion", false, {2, 3}, {}, false, Sent::aFirst,
         {{"sale", 1, 0, 19}, {"stocktake", 0, 1, 18}, {"sale", 0, 1, 19}, {"opening", 20, 0, 20}}, 18},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clocks.advance(1h);
        const std::string milk = product(std::string("حليب ") + k.name);
        const std::string document = change(*a, k.purchase, milk, k.purchase ? 5 : 1);
        everyChangeOnAll();

        if (k.onB && k.bEditsLater) {
            clocks.advance(1min);
            change(*a, k.purchase, milk, k.onA.front(), document);
        }
        if (k.onB) {
            clocks.advance(1min);
            change(*b, k.purchase, milk, *k.onB, document);
        }
        if (!k.onB || !k.bEditsLater) {
            for (size_t i = 0; i < k.onA.size(); ++i) {
                clocks.advance(1min);
                change(*a, k.purchase, milk, k.onA[i], document);
                if (k.sent == Sent::between && i == 0) {
                    a->pass();
                    clocks.advance(1min);
                    deleteOn(*b, k.purchase, document);
                    b->pass();
                }
            }
        }
        if (k.countedOnC) {
            clocks.advance(1min);
            c->db([counted = *k.countedOnC, p = id(*c, "products", milk)](Db& db) {
                confirmStocktake(db, {.counts = {Json{{"product_id", p}, {"counted_quantity", counted}}}, .userId = 1});
            });
        }
        if (k.sent != Sent::between) {
            clocks.advance(1min);
            deleteOn(*b, k.purchase, document);
        }
        (k.sent == Sent::bFirst ? *b : *a).pass();
        c->pass();
        (k.sent == Sent::bFirst ? *a : *b).pass();
        expectEverywhere({{milk, std::get<3>(k.hand.front())}});
        expectHistoryEverywhere(milk, k.hand);
    }
    expectTheStreamReadAgainChangesNothing();
}

// A edits a document of 1 milk (5 bought) once or three times while B deletes it and C takes goods of it
// back, each apart from the others. The deletion, not having heard of the return, gives way to it:
// on every computer, in every order the three changes reach the platform, the document stands at
// A's last version with its return, and its history is that of a computer that never heard of the
// deletion: each version's lines at its place and its undo at the next one's.
TEST_F(DeletionVersionsTest, ADeletionThatGaveWayToAReturnLeavesEveryVersionsLines) {
    struct Case {
        const char* name;
        bool purchase;
        double made;
        std::vector<double> edits;
        double back;  // taken back from the customer, or sent back to the supplier
    };
    const Case cases[] = {
        {"a sale edited once", false, 1, {2}, 1},
        {"a sale edited three times", false, 1, {2, 3, 4}, 1},
        {"a purchase edited once", true, 5, {6}, 2},
    };
    for (const Case& k : cases) {
        std::array<Device*, 3> order{a.get(), b.get(), c.get()};
        int round = 0;
        do {
            const std::string name = std::string(k.name) + ", order " + std::to_string(round++);
            SCOPED_TRACE(name);
            clocks.advance(1h);
            const std::string milk = product("حليب " + name);
            const std::string document = change(*a, k.purchase, milk, k.made);
            everyChangeOnAll();
            for (const double quantity : k.edits) {
                clocks.advance(1min);
                change(*a, k.purchase, milk, quantity, document);
            }
            clocks.advance(1min);
            deleteOn(*b, k.purchase, document);
            clocks.advance(1min);
            if (k.purchase) {
                sendBackOn(*c, document, {milk, k.back}, 1);
            } else {
                takeBackOn(*c, document, {milk, k.back});
            }
            for (Device* d : order) d->pass();

            // Each version moves the milk from 20 by its quantity, out for a sale and in for a purchase.
            const char* type = k.purchase ? "purchase" : "sale";
            const auto moved = [&](double quantity, bool undo) {
                const bool in = k.purchase != undo;
                const double balance = undo ? 20 : k.purchase ? 20 + quantity : 20 - quantity;
                return HistoryLine{type, in ? quantity : 0, in ? 0 : quantity, balance};
            };
            std::vector<HistoryLine> hand = {{"opening", 20, 0, 20}, moved(k.made, false)};
            double before = k.made;
            for (const double quantity : k.edits) {
                hand.push_back(moved(before, true));
                hand.push_back(moved(quantity, false));
                before = quantity;
            }
            const double stock = k.purchase ? 20 + before - k.back : 20 - before + k.back;
            hand.emplace_back(k.purchase ? "purchase_return" : "sale_return", k.purchase ? 0 : k.back,
                              k.purchase ? k.back : 0, stock);
            std::reverse(hand.begin(), hand.end());
            expectEverywhere({{milk, stock}});
            expectHistoryEverywhere(milk, hand);
        } while (std::next_permutation(order.begin(), order.end()));
    }
    expectTheStreamReadAgainChangesNothing();
}

}  // namespace
}  // namespace tpos::test
