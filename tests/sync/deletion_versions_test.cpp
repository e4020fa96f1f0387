// A deletion made without having heard of some versions of its document: every computer ends with
// the history of the computer that deleted it, whatever order the changes reach them in; and where
// the deletion later gives way to a return, with the history of a computer that never had it.
#include <algorithm>
#include <array>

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
};

// A made a document of 1 milk (5 bought) that every computer holds. Then, apart: A edits it once
// or twice more, or B edits it too before deleting it; B deletes the version it holds. Every
// computer ends with B's history: the lines of the versions B had, the deletion's undo of the last,
// and nothing of an edit B never had. B's own edit gives way to A's when A's is the later (its
// lines go, as those of an edit that gave way), and stands when it is the later.
TEST_F(DeletionVersionsTest, ADeletionLeavesTheHistoryOfTheComputerThatMadeIt) {
    struct Case {
        const char* name;
        bool purchase;
        std::vector<double> onA;  // A's edits, each unheard of by B
        std::optional<double> onB;  // B's edit before its deletion
        bool bEditsLater;  // B's edit made after A's
        bool aSendsFirst;
        std::vector<HistoryLine> hand;  // latest first, milk starting at 20
    };
    const std::vector<HistoryLine> sold = {{"sale", 1, 0, 20}, {"sale", 0, 1, 19}, {"opening", 20, 0, 20}};
    const Case cases[] = {
        {"a sale edited twice on A, A sending first", false, {2, 3}, {}, false, true, sold},
        {"a sale edited twice on A, B sending first", false, {2, 3}, {}, false, false, sold},
        {"a purchase edited twice on A, A sending first", true, {6, 7}, {}, false, true,
         {{"purchase", 0, 5, 20}, {"purchase", 5, 0, 25}, {"opening", 20, 0, 20}}},
        {"a sale edited on both, A's edit the later, A sending first", false, {2}, 4, false, true, sold},
        {"a sale edited on both, A's edit the later, B sending first", false, {2}, 4, false, false, sold},
        {"a sale edited on both, B's edit the later", false, {2}, 4, true, true,
         {{"sale", 4, 0, 20}, {"sale", 0, 4, 16}, {"sale", 1, 0, 20}, {"sale", 0, 1, 19}, {"opening", 20, 0, 20}}},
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
            for (const double quantity : k.onA) {
                clocks.advance(1min);
                change(*a, k.purchase, milk, quantity, document);
            }
        }
        clocks.advance(1min);
        deleteOn(*b, k.purchase, document);
        (k.aSendsFirst ? *a : *b).pass();
        c->pass();
        (k.aSendsFirst ? *b : *a).pass();
        expectEverywhere({{milk, 20}});
        expectHistoryEverywhere(milk, k.hand);
    }
}

// A edits a sale of 1 milk once (to 2) or twice (to 2, then 3) while B deletes it and C takes 1
// back, each apart from the others. The deletion, not having heard of the return, gives way to it:
// on every computer, in every order the three changes reach the platform, the sale stands at A's
// last version with its return, and its history is that of a computer that never heard of the
// deletion: each version's lines at its place and its undo at the next one's.
TEST_F(DeletionVersionsTest, ADeletionThatGaveWayToAReturnLeavesEveryVersionsLines) {
    for (const std::vector<double>& edits : {std::vector<double>{2}, std::vector<double>{2, 3}}) {
        std::array<Device*, 3> order{a.get(), b.get(), c.get()};
        int round = 0;
        do {
            const std::string name = std::to_string(edits.size()) + " edits, order " + std::to_string(round++);
            SCOPED_TRACE(name);
            clocks.advance(1h);
            const std::string milk = product("حليب " + name);
            const std::string sale = sellOn(*a, {{milk, 1}});
            everyChangeOnAll();
            for (const double quantity : edits) {
                clocks.advance(1min);
                sellOn(*a, {{milk, quantity}}, sale);
            }
            clocks.advance(1min);
            deleteSaleOn(*b, id(*b, "sales", sale));
            clocks.advance(1min);
            takeBackOn(*c, sale, {milk, 1});
            for (Device* d : order) d->pass();

            const double last = edits.back();
            expectEverywhere({{milk, 20 - last + 1}});
            std::vector<HistoryLine> hand = {{"opening", 20, 0, 20}, {"sale", 0, 1, 19}};
            double before = 1;
            for (const double quantity : edits) {
                hand.emplace_back("sale", before, 0, 20);
                hand.emplace_back("sale", 0, quantity, 20 - quantity);
                before = quantity;
            }
            hand.emplace_back("sale_return", 1, 0, 20 - last + 1);
            std::reverse(hand.begin(), hand.end());
            expectHistoryEverywhere(milk, hand);
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

}  // namespace
}  // namespace tpos::test
