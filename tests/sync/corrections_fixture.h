#pragma once
// Three computers of one shop, each with its own clock, and the money a shop posts and corrects on
// them: Sara's payments and account movements, Nour's, and expenses. A payment or movement is
// named by the event that posted it, which every computer keeps with it.
#include "books_fixture.h"
#include "business/cash_box.h"
#include "business/payments.h"
#include "computer_clocks.h"

namespace tpos::test {

class CorrectionsTest : public BooksTest {
protected:
    CorrectionsTest()
        : clocks(TimePoint(std::chrono::sys_days{std::chrono::year(2026) / 3 / 14} + std::chrono::hours(9))) {}
    void SetUp() override {
        BooksTest::SetUp();
        signInThird();
        sara_ = uuidOf(*a, "customers", newParty(*a, "customer", "Sara"));
        nour_ = uuidOf(*a, "suppliers", newParty(*a, "supplier", "Nour"));
        everyChangeOnAll();
    }

    enum class Party { customer, supplier };
    static const char* ledgerOf(Party p) { return p == Party::customer ? "customer_ledger" : "supplier_ledger"; }
    // The event that posted the party's latest ledger row here.
    static std::string latestPosting(Device& d, Party p) {
        return jsonString(d.value(std::string("SELECT event_uuid FROM ") + ledgerOf(p) + " ORDER BY id DESC LIMIT 1"));
    }
    static long long entryOf(Device& d, Party p, const std::string& posting) {
        const Json id = d.value(std::string("SELECT id FROM ") + ledgerOf(p) + " WHERE event_uuid = ?", {posting});
        EXPECT_FALSE(id.is_null()) << "no entry of " << posting;
        return id.is_null() ? 0 : jsonInt(id);
    }

    // A payment from Sara (spread over her sales given by sync id) or to Nour; its posting event.
    std::string pays(Device& d, Party p, double amount, const std::vector<std::string>& sales = {}) {
        std::vector<long long> saleIds;
        for (const std::string& s : sales) saleIds.push_back(idOf(d, "sales", s));
        const long long sara = idOf(d, "customers", sara_);
        const long long nour = idOf(d, "suppliers", nour_);
        d.db([=](Db& db) {
            if (p == Party::customer) {
                customerPayment(db, {.amount = amount, .customerId = sara, .saleIds = saleIds});
            } else {
                supplierPayment(db, {.amount = amount, .supplierId = nour});
            }
        });
        return latestPosting(d, p);
    }
    // Sara owes more, paid out of the box; the shop owes Nour more. Its posting event.
    std::string movement(Device& d, Party p, double amount) {
        const long long sara = idOf(d, "customers", sara_);
        const long long nour = idOf(d, "suppliers", nour_);
        d.db([=](Db& db) {
            if (p == Party::customer) {
                customerManualMovement(db, {.amount = amount, .customerId = sara, .debit = true, .note = "سلفة"});
            } else {
                supplierManualMovement(db, {.amount = amount, .credit = true, .note = "دين قديم", .supplierId = nour});
            }
        });
        return latestPosting(d, p);
    }
    // The payment edited to this amount with a note, as the customers page sends it: over the
    // sales it names.
    static void editPayment(Device& d, Party p, const std::string& posting, double amount) {
        const long long id = entryOf(d, p, posting);
        d.db([=](Db& db) {
            if (p == Party::customer) {
                editCustomerPayment(db,
                                    {.amount = amount, .id = id, .note = "مصححة", .userId = 1, .salesUnchanged = true});
            } else {
                editSupplierPayment(db, {.amount = amount, .id = id, .note = "مصححة", .userId = 1});
            }
        });
    }
    static void deleteMovement(Device& d, Party p, const std::string& posting) {
        const long long id = entryOf(d, p, posting);
        d.db([=](Db& db) { deleteManualMovement(db, {.id = id, .table = ledgerOf(p), .userId = 1}); });
    }
    // An expense paid from the box; its sync id.
    static std::string expense(Device& d, const std::string& category, double amount) {
        d.db([=](Db& db) { addExpense(db, {.amount = amount, .category = category, .date = "2026-03-14"}); });
        return jsonString(d.value("SELECT sync_uuid FROM expenses ORDER BY id DESC LIMIT 1"));
    }
    static void editExpenseOn(Device& d, const std::string& uuid, double amount) {
        const long long id = idOf(d, "expenses", uuid);
        const std::string category = jsonString(d.value("SELECT category FROM expenses WHERE id = ?", {id}));
        d.db(
            [=](Db& db) { editExpense(db, {.amount = amount, .category = category, .date = "2026-03-14", .id = id}); });
    }
    static void deleteExpenseOn(Device& d, const std::string& uuid) {
        d.db([id = idOf(d, "expenses", uuid)](Db& db) { deleteExpense(db, {.id = id, .userId = 1}); });
    }

    // What Sara owes, what the shop owes Nour, and the box.
    struct Figures {
        double sara = 0;
        double nour = 0;
        double cash = 0;
    };
    Figures figuresOf(Device& d) {
        return {
            jsonDouble(d.value("SELECT balance FROM customers WHERE sync_uuid = ?", {sara_})),
            jsonDouble(d.value("SELECT balance FROM suppliers WHERE sync_uuid = ?", {nour_})),
            jsonDouble(d.value("SELECT ROUND(COALESCE(SUM(CASE WHEN type = 'قبض' THEN amount ELSE -amount END), 0), "
                               "6) FROM cash_entries"))};
    }
    // Every computer sends and takes what the others hold: the same books everywhere, nothing
    // waiting, and the figures worked out by hand.
    void expectEverywhere(const Figures& hand) {
        everyChangeOnAll();
        expectTheSameBooks();
        for (Device* d : computers()) {
            const Figures f = figuresOf(*d);
            EXPECT_EQ(f.sara, hand.sara) << "Sara on " << d->deviceId();
            EXPECT_EQ(f.nour, hand.nour) << "Nour on " << d->deviceId();
            EXPECT_EQ(f.cash, hand.cash) << "the box on " << d->deviceId();
        }
    }
    // The ledger amount of a payment on every computer.
    void expectPaymentEverywhere(Party p, const std::string& posting, double amount) {
        for (Device* d : computers()) {
            EXPECT_EQ(d->value(std::string("SELECT ") + (p == Party::customer ? "credit" : "debit") + " FROM " +
                                   ledgerOf(p) + " WHERE event_uuid = ?",
                               {posting}),
                      amount);
        }
    }

    ComputerClocks clocks;
    std::string sara_;
    std::string nour_;
};

}  // namespace tpos::test
