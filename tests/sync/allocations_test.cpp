// Sara's payments are spread over her sales alike on every computer, whatever met what and in
// whatever order the computers hear of it: no payment gives more than its amount, no sale takes
// more than it owes (its returns counted), and payments tied to one sale take it in the shop's
// order of time. Three computers; after every case the books (allocations by payment included)
// agree everywhere and hold the figures worked out by hand.
#include <algorithm>
#include <tuple>

#include "corrections_fixture.h"
#include "database/backups.h"
#include "database/restore.h"
#include "queries/document_queries.h"
#include "queries/ledgers.h"
#include "support/older_versions.h"

namespace tpos::test {
namespace {

using namespace std::chrono_literals;

class AllocationsTest : public CorrectionsTest {
protected:
    // A product of 100 at retail 5, on every computer; its sync id.
    std::string product(const std::string& name) {
        const std::string uuid = uuidOf(*a, "products", newProduct(*a, name, 100, 1));
        everyChangeOnAll();
        return uuid;
    }
    // A credit sale to Sara of so many at this price, nothing paid (or the sale given edited to
    // that); its sync id.
    std::string owes(Device& d, const std::string& product, double quantity, double price = 5,
                     const std::string& edited = {}) {
        const long long sara = idOf(d, "customers", sara_);
        const long long productId = idOf(d, "products", product);
        const OptionalId held = edited.empty() ? OptionalId() : OptionalId(idOf(d, "sales", edited));
        d.db([=](Db& db) {
            saveSale(db, {.customerId = sara,
                          .customerName = "Sara",
                          .items = {Json{{"product_id", productId}, {"cart_quantity", quantity}, {"price", price}}},
                          .paymentMethod = "آجل",
                          .priceMode = "retail",
                          .userId = 1,
                          .saleId = held});
        });
        return edited.empty() ? jsonString(d.value("SELECT sync_uuid FROM sales ORDER BY id DESC LIMIT 1")) : edited;
    }
    // So many taken back from the sale's only line, with no cash back.
    static void takesBack(Device& d, const std::string& sale, double quantity) {
        const long long saleId = idOf(d, "sales", sale);
        const Json line = d.value("SELECT id FROM sale_items WHERE sale_id = ?", {saleId});
        d.db([=](Db& db) {
            returnSale(db, {.items = {Json{{"sale_item_id", line}, {"quantity", quantity}}}, .saleId = saleId});
        });
    }
    // The payment edited to this amount, spread over these sales.
    static void moves(Device& d, const std::string& posting, double amount, const std::vector<std::string>& sales) {
        const long long id = entryOf(d, Party::customer, posting);
        std::vector<long long> saleIds;
        for (const std::string& s : sales) saleIds.push_back(idOf(d, "sales", s));
        d.db([=](Db& db) { editCustomerPayment(db, {.amount = amount, .id = id, .saleIds = saleIds, .userId = 1}); });
    }
    // What each payment (by its posting) gives each of these sales on every computer (and on
    // those given).
    using Given = std::tuple<std::string, std::string, double>;  // sale, payment, amount
    void expectAllocations(const std::vector<std::string>& sales, const std::vector<Given>& hand,
                           std::vector<Device*> also = {}) {
        for (Device* d : computers()) also.push_back(d);
        for (Device* d : also) {
            std::vector<Given> held;
            for (const Row& r : d->db([&sales](Db& db) {
                     return db.rows("SELECT s.sync_uuid AS sale, l.event_uuid AS payment, a.amount "
                                    "FROM customer_payment_allocations a JOIN sales s ON s.id = a.sale_id "
                                    "JOIN customer_ledger l ON l.id = a.ledger_id WHERE s.sync_uuid IN (" +
                                        placeholders(sales.size()) + ") ORDER BY s.sync_uuid, l.event_uuid",
                                    Params(sales.begin(), sales.end()));
                 }))
                held.emplace_back(jsonString(r.at("sale")), jsonString(r.at("payment")), jsonDouble(r.at("amount")));
            auto sorted = hand;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(held, sorted) << "on " << d->deviceId();
        }
    }
};

// Sara owes 30 on sale 1 and 50 on sale 2; her payment of 30 goes to sale 1. Apart: A deletes
// sale 1 and moves the payment onto sale 2, B takes back one pen of sale 1 (5, no cash back). The
// deletion gives way to the return, so sale 1 stays; the payment's version now standing names
// sale 2 only, so sale 1 takes nothing back: 30 on sale 2 everywhere, never 60.
TEST_F(AllocationsTest, ADeletedSaleThatComesBackTakesNoAllocationItsPaymentMovedAway) {
    for (const bool deletionFirst : {true, false}) {
        SCOPED_TRACE(deletionFirst ? "A's changes sent first" : "B's return sent first");
        clocks.advance(1h);
        const Figures start = figuresOf(*a);
        const std::string pen = product(deletionFirst ? "قلم 1" : "قلم 2");
        const std::string one = owes(*a, pen, 6);
        const std::string two = owes(*a, pen, 10);
        everyChangeOnAll();
        const std::string payment = pays(*c, Party::customer, 30, {one});
        expectEverywhere({start.sara + 50, start.nour, start.cash + 30});
        expectAllocations({one, two}, {{one, payment, 30}});

        clocks.advance(1min);
        a->db([sale = idOf(*a, "sales", one)](Db& db) { deleteSale(db, {.id = sale, .userId = 1}); });
        moves(*a, payment, 30, {two});
        clocks.advance(1s);
        takesBack(*b, one, 1);
        (deletionFirst ? *a : *b).pass();
        (deletionFirst ? *b : *a).pass();
        expectEverywhere({start.sara + 45, start.nour, start.cash + 30});
        expectAllocations({one, two}, {{two, payment, 30}});
    }
}

// Sara owes 30 on sale 1 and 50 on sale 2. With the platform out of reach A, then B 300 ms later,
// each take 30 from her against sale 1: A's payment comes first in the shop's order of time and
// takes it on every computer, whichever C hears of first; B's stays unallocated. When A moves its
// payment onto sale 2, B's payment takes sale 1 everywhere, also on C after it restores a backup
// made before the move and reads the shop's stream again.
TEST_F(AllocationsTest, TwoPaymentsTakenApartForOneSaleTakeItInTheirOrderOfTime) {
    for (const bool cHearsAFirst : {true, false}) {
        SCOPED_TRACE(cHearsAFirst ? "C hears of A's payment first" : "C hears of B's payment first");
        clocks.advance(1h);
        const Figures start = figuresOf(*a);
        const std::string pen = product(cHearsAFirst ? "قلم 1" : "قلم 2");
        const std::string one = owes(*c, pen, 6);
        const std::string two = owes(*c, pen, 10);
        everyChangeOnAll();

        clocks.advance(1min);
        const std::string byA = pays(*a, Party::customer, 30, {one});
        clocks.advance(300ms);
        const std::string byB = pays(*b, Party::customer, 30, {one});
        Device& first = cHearsAFirst ? *a : *b;
        Device& second = cHearsAFirst ? *b : *a;
        first.pass();
        c->pass();
        second.pass();
        c->pass();
        expectEverywhere({start.sara + 20, start.nour, start.cash + 60});
        expectAllocations({one, two}, {{one, byA, 30}});
        const std::string backup = c->db([](Db& db) { return _dumpText(db); });

        clocks.advance(1min);
        moves(*a, byA, 30, {two});
        expectEverywhere({start.sara + 20, start.nour, start.cash + 60});
        expectAllocations({one, two}, {{one, byB, 30}, {two, byA, 30}});

        clocks.advance(1min);
        c->db([&backup](Db& db) { restoreBackupBytes(db, backup); });
        expectEverywhere({start.sara + 20, start.nour, start.cash + 60});
        expectAllocations({one, two}, {{one, byB, 30}, {two, byA, 30}});
    }
}

// A payment's note corrected on one computer keeps the sales it names and its place among Sara's
// payments, while another computer, apart, deletes a sale or moves a payment: (1) sales owing 30
// and 80, a payment of 30 naming both and one of 50 naming the second; B corrects the first's
// note, A deletes the first sale: the second owes 0 and Sara nothing. (2) sales owing 30 and 50,
// two payments of 30 for the first (the later holds nothing); B corrects the later's note, A moves
// the earlier onto the second sale: the first owes 0, the second 20, Sara 20. Either sent first.
TEST_F(AllocationsTest, ANoteCorrectedApartKeepsTheSalesItsPaymentNames) {
    struct Case {
        const char* name;
        double first;
        double second;
        bool secondNamesBoth;  // (1): the first payment names both sales; (2): both name the first
    };
    const Case cases[] = {{"a deleted sale", 30, 80, true}, {"a moved payment", 30, 50, false}};
    for (const Case& k : cases) {
        for (const bool correctionFirst : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (correctionFirst ? ", the correction sent first" : ", sent second"));
            clocks.advance(1h);
            const Figures start = figuresOf(*a);
            const std::string pen = product(std::string("قلم ") + k.name + (correctionFirst ? " 1" : " 2"));
            const std::string one = owes(*a, pen, k.first / 5);
            const std::string two = owes(*a, pen, k.second / 5);
            everyChangeOnAll();
            const std::string p1 = pays(*c, Party::customer, 30, k.secondNamesBoth ? std::vector{one, two} : std::vector{one});
            clocks.advance(1s);
            const std::string p2 = k.secondNamesBoth ? pays(*c, Party::customer, 50, {two})
                                                     : pays(*c, Party::customer, 30, {one});
            everyChangeOnAll();

            clocks.advance(1min);
            editPayment(*b, Party::customer, k.secondNamesBoth ? p1 : p2, 30);
            clocks.advance(1s);
            if (k.secondNamesBoth) {
                a->db([sale = idOf(*a, "sales", one)](Db& db) { deleteSale(db, {.id = sale, .userId = 1}); });
            } else {
                moves(*a, p1, 30, {two});
            }
            (correctionFirst ? *b : *a).pass();
            (correctionFirst ? *a : *b).pass();
            if (k.secondNamesBoth) {
                expectEverywhere({start.sara, start.nour, start.cash + 80});
                expectAllocations({one, two}, {{two, p1, 30}, {two, p2, 50}});
            } else {
                expectEverywhere({start.sara + 20, start.nour, start.cash + 60});
                expectAllocations({one, two}, {{one, p2, 30}, {two, p1, 30}});
            }
        }
    }
}

// Sara owes 30 on sale 1 and 20 on sale 2; C takes her payment P of 40 over both (30 and 10), then
// Q of 20 over sale 2 (10: what is left). Apart, A changes a sale (or P) and B, a second later, a
// payment; either reaches the platform first. Every computer ends with the figures worked out by
// hand, and so does C after it restores a backup A made before they met (the restore spreads every
// payment once, then reads the rest of the shop's stream; once a case).
TEST_F(AllocationsTest, ASaleOrPaymentChangedApartFromAPaymentsCorrectionEndsAlike) {
    enum class OnA { saleEdited, returned, saleDeleted, paymentMoved };
    struct Case {
        const char* name;
        OnA onA;
        bool bCorrectsP;  // else Q
        double amount;    // B's correction: the payment's amount, its sales unchanged, a note
        double sara;      // by hand, against where she stood before the sales
        double cash;
        std::vector<std::tuple<int, bool, double>> given;  // sale (1, 2), by P (else Q), amount
    };
    const Case cases[] = {
        // P's new amount places it at its correction, after Q: Q takes sale 2, P sale 1 (now 20).
        {"sale 1 edited to 20, P corrected to 50", OnA::saleEdited, true, 50, -30, 70, {{1, true, 20}, {2, false, 20}}},
        // P's note keeps its place before Q: sale 2, owing 10 after the return, takes it all of P.
        {"2 pens of sale 2 back, P's note corrected", OnA::returned, true, 40, -20, 60, {{1, true, 30}, {2, true, 10}}},
        // Sale 1 gone, P gives sale 2 all it owes; Q, at its correction, finds nothing left.
        {"sale 1 deleted, Q corrected to 30", OnA::saleDeleted, false, 30, -50, 70, {{2, true, 20}}},
        // Both made on P's first version: B's note, the later, stands, with the sales and place it named.
        {"P moved onto sale 2, its note corrected after", OnA::paymentMoved, true, 40, -10, 60, {{1, true, 30}, {2, true, 10}, {2, false, 10}}},
    };
    for (const Case& k : cases) {
        for (const bool aFirst : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (aFirst ? ", A's change sent first" : ", B's sent first"));
            clocks.advance(1h);
            const Figures start = figuresOf(*a);
            const std::string pen = product(std::string("قلم ") + k.name + (aFirst ? " 1" : " 2"));
            const std::string one = owes(*a, pen, 6);
            const std::string two = owes(*a, pen, 4);
            everyChangeOnAll();
            const std::string p = pays(*c, Party::customer, 40, {one, two});
            clocks.advance(1s);
            const std::string q = pays(*c, Party::customer, 20, {two});
            expectEverywhere({start.sara - 10, start.nour, start.cash + 60});
            const std::string backup = a->db([](Db& db) { return _dumpText(db); });

            clocks.advance(1min);
            switch (k.onA) {
                case OnA::saleEdited:
                    owes(*a, pen, 4, 5, one);
                    break;
                case OnA::returned:
                    takesBack(*a, two, 2);
                    break;
                case OnA::saleDeleted:
                    a->db([sale = idOf(*a, "sales", one)](Db& db) { deleteSale(db, {.id = sale, .userId = 1}); });
                    break;
                case OnA::paymentMoved:
                    moves(*a, p, 40, {two});
                    break;
            }
            clocks.advance(1s);
            editPayment(*b, Party::customer, k.bCorrectsP ? p : q, k.amount);
            (aFirst ? *a : *b).pass();
            (aFirst ? *b : *a).pass();
            std::vector<Given> hand;
            for (const auto& [sale, byP, amount] : k.given) hand.emplace_back(sale == 1 ? one : two, byP ? p : q, amount);
            const Figures end{start.sara + k.sara, start.nour, start.cash + k.cash};
            expectEverywhere(end);
            expectAllocations({one, two}, hand);

            if (aFirst) continue;
            c->db([&backup](Db& db) { restoreBackupBytes(db, backup); });
            expectEverywhere(end);
            expectAllocations({one, two}, hand);
        }
    }
}

// The version before this one never cut an allocation at a return. A's books so left: Sara owes 50
// and 100 on two sales, a payment of 70 over both gives them 50 and 20, and 4 pens (20) of the
// first come back; its file at version 25. After the update A gives 30 and 40, sale 2 owing 60, as
// B and C do, and a computer that joins afterwards shows the same.
TEST_F(AllocationsTest, AnUpdatedComputerAndOneThatJoinsLaterShowTheSameOwing) {
    const std::string pen = product("قلم");
    const std::string one = owes(*a, pen, 10);
    const std::string two = owes(*a, pen, 20);
    const std::string payment = pays(*a, Party::customer, 70, {one, two});
    takesBack(*a, one, 4);
    everyChangeOnAll();
    a->db([ledger = entryOf(*a, Party::customer, payment), sale = idOf(*a, "sales", one)](Db& db) {
        db.exec("UPDATE customer_payment_allocations SET amount = CASE sale_id WHEN ? THEN 50 ELSE 20 END "
                "WHERE ledger_id = ?",
                {sale, ledger});
        turnBackTo(db, 25);
    });
    a->database.closeForTesting();
    Device late;
    wait(late.account.signIn("03 123 456", "secret1"));
    ASSERT_TRUE(late.account.signedIn());
    late.pass();
    expectAllocations({one, two}, {{one, payment, 30}, {two, payment, 40}}, {&late});
    for (Device* d : {a.get(), &late}) {
        EXPECT_EQ(d->value("SELECT balance FROM customers WHERE sync_uuid = ?", {sara_}), 60.0);
    }
}

// A credit sale of 20 (20 at 1), of which 9 come back without cash: Sara owes 11 on it, and every
// computer's lists say so. Her payment of 20 tied to it gives it 11 and keeps 9, whether the
// computer taking it had heard of the return or not, and whichever arrives first.
TEST_F(AllocationsTest, ASalesRemainingCountsItsReturnsOnEveryComputer) {
    const auto owingEverywhere = [&](const std::string& sale, double owing) {
        for (Device* d : computers()) {
            const long long id = idOf(*d, "sales", sale);
            const long long sara = idOf(*d, "customers", sara_);
            d->db([=](Db& db) {
                EXPECT_EQ(jsonDouble(saleById(db, id)->at("outstanding")), owing);
                for (const Row& listed : sales(db, 500, "")) {
                    if (listed.at("sync_uuid") == sale) { EXPECT_EQ(jsonDouble(listed.at("outstanding")), owing); }
                }
                const std::vector<Row> unpaid = customerSales(db, sara, true);
                const auto listed = std::find_if(unpaid.begin(), unpaid.end(),
                                                 [&](const Row& row) { return row.at("sync_uuid") == sale; });
                EXPECT_EQ(listed != unpaid.end(), owing > 0);
                if (listed != unpaid.end()) { EXPECT_EQ(jsonDouble(listed->at("outstanding")), owing); }
            });
        }
    };
    struct Case {
        const char* name;
        bool apart;        // C takes the payment before it hears of the return
        bool returnFirst;  // the return reaches the platform first
    };
    const Case cases[] = {
        {"the payment taken after every computer heard of the return", false, true},
        {"the payment taken apart from the return, the return sent first", true, true},
        {"the payment taken apart from the return, the payment sent first", true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clocks.advance(1h);
        const Figures start = figuresOf(*a);
        const std::string gum = product(std::string("علكة ") + k.name);
        const std::string sale = owes(*a, gum, 20, 1);
        everyChangeOnAll();
        owingEverywhere(sale, 20);

        clocks.advance(1min);
        takesBack(*b, sale, 9);
        if (!k.apart) {
            everyChangeOnAll();
            owingEverywhere(sale, 11);
        }
        clocks.advance(1s);
        const std::string payment = pays(*c, Party::customer, 20, {sale});
        if (k.apart) {
            (k.returnFirst ? *b : *c).pass();
            (k.returnFirst ? *c : *b).pass();
        }
        expectEverywhere({start.sara - 9, start.nour, start.cash + 20});
        expectAllocations({sale}, {{sale, payment, 11}});
        owingEverywhere(sale, 0);
    }
}

}  // namespace
}  // namespace tpos::test
