// A correction of money posted on one computer (a payment edited, a manual movement deleted, an
// expense edited or deleted) reaches every computer of the shop, whoever posted what it corrects:
// after every case the books of all three computers agree and hold the figures worked out by hand.
#include <algorithm>

#include "corrections_fixture.h"
#include "database/backups.h"
#include "database/order_clock.h"
#include "database/restore.h"
#include "queries/ledgers.h"

namespace tpos::test {
namespace {

using namespace std::chrono_literals;

enum class Kind { payment, paymentOverSales, movement, expenseDeleted, expenseEdited };

TEST_F(CorrectionsTest, EveryCorrectionReachesEveryComputerOnce) {
    using P = Party;
    struct Case {
        const char* name;
        Kind kind;
        Party party;
        int maker;  // computers(): A, B, C
        int corrector;
        double amount;      // posted
        double corrected;   // the amount an edit gives
        Figures posted;     // Sara, Nour and the box moved by the posting, by hand
        Figures afterwards;  // and once corrected
    };
    const Case cases[] = {
        {"Sara's payment of 50 made on B, edited to 5 on A",
         Kind::payment,
         P::customer,
         1,
         0,
         50,
         5,
         {-50, 0, 50},
         {-5, 0, 5}},
        {"Sara's payment of 30 over two sales of 20 made on A, edited to 5 on C",
         Kind::paymentOverSales,
         P::customer,
         0,
         2,
         30,
         5,
         {10, 0, 30},
         {35, 0, 5}},
        {"Nour paid 40 on B, edited to 30 on A",
         Kind::payment,
         P::supplier,
         1,
         0,
         40,
         30,
         {0, -40, -40},
         {0, -30, -30}},
        {"7 put on Sara's account on B, deleted on A", Kind::movement, P::customer, 1, 0, 7, 0, {7, 0, -7}, {0, 0, 0}},
        {"12 owed to Nour put on C, deleted on B", Kind::movement, P::supplier, 2, 1, 12, 0, {0, 12, 0}, {0, 0, 0}},
        {"the rent of 30 entered on B, deleted on A",
         Kind::expenseDeleted,
         P::customer,
         1,
         0,
         30,
         0,
         {0, 0, -30},
         {0, 0, 0}},
        {"a wrong tea of 10 entered on B, deleted on B",
         Kind::expenseDeleted,
         P::customer,
         1,
         1,
         10,
         0,
         {0, 0, -10},
         {0, 0, 0}},
        {"tea of 10 entered on A, edited to 20 on C",
         Kind::expenseEdited,
         P::customer,
         0,
         2,
         10,
         20,
         {0, 0, -10},
         {0, 0, -20}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clocks.advance(1h);
        const Figures start = figuresOf(*a);
        const auto plus = [&](const Figures& by) {
            return Figures{start.sara + by.sara, start.nour + by.nour, start.cash + by.cash};
        };
        Device& maker = *computers()[k.maker];
        Device& corrector = *computers()[k.corrector];
        std::string posting;
        std::vector<std::string> sales;
        switch (k.kind) {
        case Kind::payment: posting = pays(maker, k.party, k.amount); break;
        case Kind::paymentOverSales: {
            const long long bread = newProduct(maker, std::string("خبز ") + k.name, 100, 1);
            const long long sara = idOf(maker, "customers", sara_);
            for (int i = 0; i < 2; ++i) {
                sell(maker, bread, 4, sara);
                sales.push_back(jsonString(maker.value("SELECT sync_uuid FROM sales ORDER BY id DESC LIMIT 1")));
            }
            posting = pays(maker, k.party, k.amount, sales);
            break;
        }
        case Kind::movement: posting = movement(maker, k.party, k.amount); break;
        case Kind::expenseDeleted: posting = expense(maker, "إيجار", k.amount); break;
        case Kind::expenseEdited: posting = expense(maker, "شاي", k.amount); break;
        }
        expectEverywhere(plus(k.posted));

        std::vector<long long> audits;
        for (Device* d : computers()) audits.push_back(d->count("audit_log"));
        clocks.advance(1min);
        switch (k.kind) {
        case Kind::payment:
        case Kind::paymentOverSales: editPayment(corrector, k.party, posting, k.corrected); break;
        case Kind::movement: deleteMovement(corrector, k.party, posting); break;
        case Kind::expenseDeleted: deleteExpenseOn(corrector, posting); break;
        case Kind::expenseEdited: editExpenseOn(corrector, posting, k.corrected); break;
        }
        expectEverywhere(plus(k.afterwards));
        // The others post it as a replayed event: no audit row of their own.
        for (size_t i = 0; i < computers().size(); ++i) {
            if (computers()[i] != &corrector) { EXPECT_EQ(computers()[i]->count("audit_log"), audits[i]); }
        }
        if (k.kind == Kind::paymentOverSales) {
            for (Device* d : computers()) {
                EXPECT_EQ(d->value("SELECT COUNT(*) || '/' || SUM(amount) FROM customer_payment_allocations a "
                                   "JOIN customer_ledger l ON l.id = a.ledger_id WHERE l.event_uuid = ?",
                                   {posting}),
                          "1/5.0");
                // Each computer's note names the sales by its own rows.
                EXPECT_EQ(d->value("SELECT note FROM customer_ledger WHERE event_uuid = ?", {posting}),
                          "مرتبط بالفواتير: " + std::to_string(idOf(*d, "sales", sales[0])) + ", " +
                              std::to_string(idOf(*d, "sales", sales[1])) + " • مصححة");
            }
        }
    }

    // The stream read again from its start changes nothing.
    const Figures held = figuresOf(*c);
    c->db([](Db& db) { db.exec("UPDATE sync_metadata SET value = '0' WHERE key = 'sync_cursor'"); });
    c->pass();
    expectEverywhere(held);
}

// A pays Sara's payment of 50 and puts 7 on her account, B enters the rent of 30 and C tea of 10;
// every computer hears of them and B backs up. A then corrects all four: the payment to 5, the
// movement and the rent deleted, the tea to 20. A restoring B's backup, and then C restoring it,
// each end with the corrections, which the backup lacks.
TEST_F(CorrectionsTest, ARestoreOfABackupMadeBeforeTheCorrectionsKeepsThem) {
    const std::string payment = pays(*a, Party::customer, 50);
    const std::string advance = movement(*a, Party::customer, 7);
    const std::string rent = expense(*b, "إيجار", 30);
    const std::string tea = expense(*c, "شاي", 10);
    const std::string nourPaid = pays(*b, Party::supplier, 40);
    expectEverywhere({-50 + 7, -40, 50 - 7 - 30 - 10 - 40});
    const std::string backup = b->db([](Db& db) { return _dumpText(db); });

    clocks.advance(1min);
    editPayment(*a, Party::customer, payment, 5);
    deleteMovement(*a, Party::customer, advance);
    deleteExpenseOn(*a, rent);
    editExpenseOn(*a, tea, 20);
    editPayment(*a, Party::supplier, nourPaid, 30);
    const Figures corrected{-5, -30, 5 - 20 - 30};
    expectEverywhere(corrected);

    for (Device* restoring : {a.get(), c.get()}) {
        SCOPED_TRACE(restoring == a.get() ? "A restores" : "C restores");
        clocks.advance(1min);
        restoring->db([&backup](Db& db) { restoreBackupBytes(db, backup); });
        expectEverywhere(corrected);
        expectPaymentEverywhere(Party::customer, payment, 5);
        for (Device* d : computers()) {
            EXPECT_EQ(d->value("SELECT active FROM expenses WHERE sync_uuid = ?", {rent}), 0);
            EXPECT_EQ(d->value("SELECT COUNT(*) FROM customer_ledger WHERE event_uuid = ?", {advance}), 0);
        }
    }
}

// A corrects a payment and an expense (or Nour's payment, leaving his movement to B) while the
// platform is out of reach and backs up; B restores that backup and at once, before anything is
// sent or heard, corrects them again (and deletes the movement). B's corrections were made on A's
// versions: they stand on every computer, B's too, whatever either clock says and whichever reaches
// the platform first; and no computer names B's clock for the order time the file gave it.
TEST_F(CorrectionsTest, EditsMadeAtOnceAfterARestoreStandEverywhere) {
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        Party party;
        microseconds aAhead;
        microseconds bBehind;
        bool bSendsFirst;
    };
    const Case cases[] = {
        {"Sara's payment and the tea, B 3 minutes behind", Party::customer, 0s, 3min, false},
        {"Sara's payment and the tea, B 30 minutes behind", Party::customer, 0s, 30min, true},
        {"Nour's payment and movement, B 30 minutes behind", Party::supplier, 0s, 30min, true},
        {"Sara's payment and the tea, A an hour ahead", Party::customer, 1h, 0s, true},
        {"Nour's payment and movement, A an hour ahead", Party::supplier, 1h, 0s, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const bool customer = k.party == Party::customer;
        clocks.advance(1h);
        clocks.restart(*a, 0s);
        clocks.restart(*b, 0s);
        everyChangeOnAll();
        const Figures start = figuresOf(*a);
        const std::string payment = pays(*a, k.party, 10);
        const std::string other = customer ? expense(*a, std::string("شاي ") + k.name, 10) : movement(*a, k.party, 7);
        everyChangeOnAll();

        platform->stopListening();
        clocks.advance(1min);
        if (k.aAhead > 0s) clocks.restart(*a, k.aAhead);
        editPayment(*a, k.party, payment, 12);
        if (customer) editExpenseOn(*a, other, 11);
        const std::string backup = a->db([](Db& db) { return _dumpText(db); });
        // A's corrections reach the platform only after B's.
        a->db([](Db& db) { db.exec("UPDATE sync_outbox SET status = 'failed', next_attempt_at = '9999'"); });

        // B starts again with its clock behind, before it speaks to the platform.
        clocks.advance(1min);
        clocks.restart(*b, -k.bBehind);
        b->db([&backup](Db& db) { restoreBackupBytes(db, backup); });
        editPayment(*b, k.party, payment, 15);
        if (customer) {
            editExpenseOn(*b, other, 6);
        } else {
            deleteMovement(*b, k.party, other);
        }
        ASSERT_TRUE(platform->listenAgain());
        if (k.bSendsFirst) b->pass();
        a->db([](Db& db) { db.exec("UPDATE sync_outbox SET status = 'pending', next_attempt_at = NULL"); });
        expectEverywhere(customer ? Figures{start.sara - 15, start.nour, start.cash + 15 - 6}
                                  : Figures{start.sara, start.nour - 15, start.cash - 15});
        expectPaymentEverywhere(k.party, payment, 15);
        for (Device* d : computers()) {
            if (customer) {
                EXPECT_EQ(d->value("SELECT amount FROM expenses WHERE sync_uuid = ?", {other}), 6.0);
            } else {
                EXPECT_EQ(d->value("SELECT COUNT(*) FROM supplier_ledger WHERE event_uuid = ?", {other}), 0);
            }
            const Json named = d->value("SELECT json_extract(value, '$.device') FROM sync_metadata WHERE key = "
                                        "'clock_ahead'");
            EXPECT_NE(named, Json(b->deviceId())) << "B named on " << d->deviceId();
        }
    }
}

// Sara's payment of 12 with a note, over her sales of 5 and 10, taken on B (5 and 7 allocated),
// then edited on C to 3, which the first sale takes whole: every computer shows the same linked
// note, the sales by their numbers from what each took, the one that took the payment and those
// that heard of it alike.
TEST_F(CorrectionsTest, APaymentOverTwoSalesShowsTheSameLinkedNoteOnEveryComputer) {
    const long long notebook = newProduct(*a, "دفتر", 20, 1);
    sell(*a, notebook, 1, idOf(*a, "customers", sara_));
    const std::string first = uuidOf(*a, "sales", jsonInt(a->value("SELECT MAX(id) FROM sales")));
    sell(*a, notebook, 2, idOf(*a, "customers", sara_));
    const std::string second = uuidOf(*a, "sales", jsonInt(a->value("SELECT MAX(id) FROM sales")));
    everyChangeOnAll();

    const long long saraOnB = idOf(*b, "customers", sara_);
    const std::vector<long long> both = {idOf(*b, "sales", first), idOf(*b, "sales", second)};
    b->db([&](Db& db) {
        customerPayment(db, {.amount = 12, .customerId = saraOnB, .userId = 1, .saleIds = both, .note = "نقداً"});
    });
    const std::string posting = latestPosting(*b, Party::customer);
    const auto shownNotes = [&](const std::string& expected) {
        for (Device* d : computers()) {
            const long long sara = idOf(*d, "customers", sara_);
            const long long entry = entryOf(*d, Party::customer, posting);
            const std::vector<Row> ledger = d->db([sara](Db& db) { return customerLedger(db, sara); });
            const auto row = std::find_if(ledger.begin(), ledger.end(),
                                          [&](const Row& r) { return jsonInt(r.at("id")) == entry; });
            ASSERT_NE(row, ledger.end());
            EXPECT_EQ(row->value("shown_note", Json()), expected) << "on " << d->deviceId();
        }
    };
    const auto numberOf = [&](const std::string& sale) {
        return jsonString(a->value("SELECT invoice_no FROM sales WHERE sync_uuid = ?", {sale}));
    };
    expectEverywhere({15 - 12, 0, 12});
    shownNotes("مرتبط بالفواتير: " + numberOf(first) + ", " + numberOf(second) + " • نقداً");

    // Over the two sales it is allocated to on C: the first takes all 3.
    editPayment(*c, Party::customer, posting, 3);
    expectEverywhere({15 - 3, 0, 3});
    shownNotes("مرتبط بالفواتير: " + numberOf(first) + " • مصححة");
}

// A posts a payment, a movement and two expenses, but their events reach the platform only after
// A's corrections of them: B and C keep the corrections waiting in sync_failures, then apply each
// once what it corrects has arrived. An expense edit heard first stands for the expense, which its
// creation heard later does not take back.
TEST_F(CorrectionsTest, ACorrectionHeardBeforeWhatItCorrectsWaitsForIt) {
    const std::string payment = pays(*a, Party::supplier, 40);
    const std::string advance = movement(*a, Party::customer, 7);
    const std::string rent = expense(*a, "إيجار", 30);
    const std::string tea = expense(*a, "شاي", 10);
    const std::vector<Row> held = a->db([](Db& db) {
        const std::vector<Row> rows = db.rows("SELECT * FROM sync_outbox WHERE operation_type = 'event' ORDER BY id");
        db.exec("DELETE FROM sync_outbox WHERE operation_type = 'event'");
        return rows;
    });
    ASSERT_EQ(held.size(), 4u);

    clocks.advance(1min);
    editPayment(*a, Party::supplier, payment, 30);
    deleteMovement(*a, Party::customer, advance);
    deleteExpenseOn(*a, rent);
    editExpenseOn(*a, tea, 20);
    everyChangeOnAll();
    for (Device* d : {b.get(), c.get()}) {
        EXPECT_EQ(d->count("sync_failures"), 3);  // the edited tea stands on its own
        EXPECT_EQ(d->count("customer_ledger") + d->count("supplier_ledger"), 0);
        EXPECT_EQ(figuresOf(*d).cash, -20);
    }

    const std::string accountId = jsonString(platform->database().value("SELECT id FROM accounts"));
    for (const Row& event : held) {
        platform->stream().injectChange(accountId, Json{{"entityType", event.at("entity_type")},
                                                        {"entityUuid", event.at("entity_uuid")},
                                                        {"payload", Json::parse(jsonString(event.at("payload_json")))},
                                                        {"originDeviceId", a->deviceId()}});
    }
    everyChangeOnAll();
    // The waiting corrections are tried again at most 5 minutes later.
    clocks.advance(6min);
    expectEverywhere({0, -30, -30 - 20});
    expectPaymentEverywhere(Party::supplier, payment, 30);
    for (Device* d : computers()) EXPECT_EQ(d->value("SELECT amount FROM expenses WHERE sync_uuid = ?", {tea}), 20.0);
}

// With the platform out of reach, A and then B, 300 ms later, edit one payment: B's edit carries the
// later order time and stands on every computer, whichever C hears of first.
TEST_F(CorrectionsTest, TwoEditsOfOnePaymentMadeApartEndAsTheLater) {
    struct Case {
        const char* name;
        Party party;
        bool cHearsAFirst;
    };
    const Case cases[] = {
        {"Sara's payment, C hearing of A's edit first", Party::customer, true},
        {"Nour's payment, C hearing of B's edit first", Party::supplier, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clocks.advance(1h);
        const Figures start = figuresOf(*a);
        const std::string payment = pays(*c, k.party, 50);
        everyChangeOnAll();

        clocks.advance(1min);
        editPayment(*a, k.party, payment, 20);
        clocks.advance(300ms);
        editPayment(*b, k.party, payment, 35);
        Device& first = k.cHearsAFirst ? *a : *b;
        Device& second = k.cHearsAFirst ? *b : *a;
        first.pass();
        c->pass();
        second.pass();
        c->pass();
        const bool customer = k.party == Party::customer;
        expectEverywhere({start.sara - (customer ? 35 : 0), start.nour - (customer ? 0 : 35),
                          start.cash + (customer ? 35 : -35)});
        expectPaymentEverywhere(k.party, payment, 35);
    }
}

// One expense of 10 changed on A and on B apart (B 300 ms after A). A deletion wins over an edit
// made before or after it: the expense ends deleted everywhere, out of every box, with the values
// of the later edit. Two edits end as the later everywhere.
TEST_F(CorrectionsTest, AnExpenseChangedApartEndsAlikeAndADeletionWins) {
    enum class Change { edit, deletion };
    struct Case {
        const char* name;
        Change onA;
        Change onB;
        double amount;  // the expense's amount at the end
        bool active;
    };
    const Case cases[] = {
        {"A edits it to 20, B deletes it", Change::edit, Change::deletion, 20, false},
        {"A deletes it, B edits it to 25", Change::deletion, Change::edit, 25, false},
        {"A edits it to 20, B to 25", Change::edit, Change::edit, 25, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clocks.advance(1h);
        const Figures start = figuresOf(*a);
        const std::string tea = expense(*c, std::string("شاي ") + k.name, 10);
        everyChangeOnAll();

        clocks.advance(1min);
        if (k.onA == Change::edit) editExpenseOn(*a, tea, 20);
        if (k.onA == Change::deletion) deleteExpenseOn(*a, tea);
        clocks.advance(300ms);
        if (k.onB == Change::edit) editExpenseOn(*b, tea, 25);
        if (k.onB == Change::deletion) deleteExpenseOn(*b, tea);
        b->pass();
        c->pass();
        a->pass();
        expectEverywhere({start.sara, start.nour, start.cash - (k.active ? k.amount : 0)});
        for (Device* d : computers()) {
            EXPECT_EQ(d->value("SELECT amount || '/' || active FROM expenses WHERE sync_uuid = ?", {tea}),
                      std::to_string(static_cast<int>(k.amount)) + ".0/" + (k.active ? "1" : "0"));
        }
    }
}

}  // namespace
}  // namespace tpos::test
