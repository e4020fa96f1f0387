// A version another computer sends of a sale, a purchase or an expense, or names in a deletion, is
// taken only from 1 to 2^53: versions start at 1 and only count up, so none beyond comes from an
// honest computer, and every computer can add one to any it holds. Two computers through the
// platform; the other computer's changes are put into the shop's stream as it would send them.
#include <limits>
#include <tuple>
#include <vector>

#include "books_fixture.h"
#include "business/cash_box.h"
#include "queries/product_queries.h"
#include "support/expect_error.h"
#include "support/table_dump.h"

namespace tpos::test {
namespace {

constexpr long long kLast = 1LL << 53;

class SentVersionsTest : public BooksTest {
protected:
    void SetUp() override {
        BooksTest::SetUp();
        rice_ = uuidOf(*a, "products", newProduct(*a, "أرز", 100, 2));
        nour_ = uuidOf(*a, "suppliers", newParty(*a, "supplier", "Nour"));
        everyChangeOnAll();
    }

    enum class Kind { sale, purchase, expense };
    static const char* typeOf(Kind k) {
        return k == Kind::sale ? "sale" : k == Kind::purchase ? "purchase" : "expense";
    }
    static const char* tableOf(Kind k) {
        return k == Kind::sale ? "sales" : k == Kind::purchase ? "purchases" : "expenses";
    }
    static const char* linesOf(Kind k) { return k == Kind::sale ? "sale_items" : "purchase_items"; }

    // The creation of a document or expense on another computer: 4 units of rice at 5 (an
    // expense of 9), the document and its line at the versions given.
    Json created(Kind k, const std::string& id, const Json& version, const Json& lineVersion) const {
        Json payload{{"event_uuid", "created-" + id}, {"aggregate_uuid", id}, {"action", "created"}};
        if (k == Kind::expense) {
            payload["expense"] = Json{
                {"category", "كهرباء"}, {"amount", 9.0}, {"expense_date", "2026-03-14"}, {"sync_version", version}};
            return payload;
        }
        const Json time = "2026-03-14T09:00:00.000";
        // A sale paid in cash, a purchase on credit.
        payload["invoice"] = Json{{"invoice_no", "E-" + id},
                                  {"total", 20.0},
                                  {"paid", k == Kind::sale ? 20.0 : 0.0},
                                  {"payment_method", k == Kind::sale ? "نقدي" : "آجل"},
                                  {"created_at", time},
                                  {"updated_at", time},
                                  {"sync_version", version}};
        Json line{{"product_uuid", rice_},
                  {"quantity", 4.0},
                  {"total", 20.0},
                  {"sync_uuid", "line-" + id},
                  {"sync_version", lineVersion}};
        line[k == Kind::sale ? "price" : "cost_price"] = 5.0;
        payload["items"] = Json::array({line});
        if (k == Kind::purchase) payload["supplier_uuid"] = nour_;
        return payload;
    }
    static Json deleted(const std::string& id, const Json& version) {
        return Json{{"event_uuid", "deleted-" + id},
                    {"aggregate_uuid", id},
                    {"action", "deleted"},
                    {"deleted_at", "2026-03-14T10:00:00.000"},
                    {"sync_version", version}};
    }
    // Puts a change of another computer into the shop's stream.
    void sendFromElsewhere(Kind k, const Json& payload) {
        const std::string account = jsonString(platform->database().value("SELECT id FROM accounts"));
        platform->stream().injectChange(account, Json{{"entityType", typeOf(k)},
                                                      {"entityUuid", payload.at("event_uuid")},
                                                      {"payload", payload},
                                                      {"originDeviceId", "elsewhere"}});
    }

    // An edit on the computer of what it holds under that sync id: 3 units, or an expense of 7.
    static void editOn(Device& d, Kind k, const std::string& id) {
        const long long local = idOf(d, tableOf(k), id);
        const long long rice = jsonInt(d.value("SELECT id FROM products WHERE name = 'أرز'"));
        const long long nour = jsonInt(d.value("SELECT id FROM suppliers WHERE name = 'Nour'"));
        d.db([=](Db& db) {
            if (k == Kind::sale) {
                saveSale(db, {.items = {Json{{"product_id", rice}, {"cart_quantity", 3}}},
                              .paid = 15,
                              .paymentMethod = "نقدي",
                              .priceMode = "retail",
                              .userId = 1,
                              .saleId = local});
            } else if (k == Kind::purchase) {
                createPurchase(
                    db, {.items = {Json{
                             {"product_id", rice}, {"quantity", 3}, {"cost_price", 5}, {"conversion_factor", 1}}},
                         .supplierId = nour,
                         .userId = 1,
                         .purchaseId = local});
            } else {
                editExpense(db, {.amount = 7, .category = "كهرباء", .date = "2026-03-14", .id = local, .userId = 1});
            }
        });
    }

    std::string rice_;
    std::string nour_;
};

// Each version is sent in the document, in its line, and in a deletion of a document held; an
// expense carries one. A version outside 1 to 2^53 leaves the change waiting with its reason, and
// nothing of it is posted; a whole real is read as its integer part.
TEST_F(SentVersionsTest, AVersionOutsideOneTo2Pow53LeavesTheChangeWaitingAsMalformed) {
    struct Version {
        const char* name;
        Json sent;
        std::optional<long long> taken;  // none: malformed
    };
    const Version versions[] = {
        {"the largest integer", std::numeric_limits<long long>::max(), std::nullopt},
        {"one beyond 2^53", kLast + 1, std::nullopt},
        {"a real near the largest integer", 9.2e18, std::nullopt},
        {"zero", 0, std::nullopt},
        {"negative", -5, std::nullopt},
        {"a text", "3", std::nullopt},
        {"a real", 2.9, 2},
        {"2^53", kLast, kLast},
    };
    enum class Where { document, line, deletion };
    struct Place {
        const char* name;
        Kind kind;
        Where where;
        const char* reason;  // of a version outside the bound
    };
    const Place places[] = {
        {"a sale", Kind::sale, Where::document, "حدث فاتورة البيع غير صالح"},
        {"a sale's line", Kind::sale, Where::line, "حدث فاتورة البيع غير صالح"},
        {"a sale's deletion", Kind::sale, Where::deletion, "حدث فاتورة البيع غير صالح"},
        {"a purchase", Kind::purchase, Where::document, "حدث فاتورة الشراء غير صالح"},
        {"a purchase's line", Kind::purchase, Where::line, "حدث فاتورة الشراء غير صالح"},
        {"a purchase's deletion", Kind::purchase, Where::deletion, "حدث فاتورة الشراء غير صالح"},
        {"an expense", Kind::expense, Where::document, "حدث المصروف غير صالح"},
    };
    int n = 0;
    std::vector<std::tuple<const Place*, const Version*, std::string>> sent;
    for (const Place& p : places) {
        for (const Version& v : versions) {
            const std::string id = "doc-" + std::to_string(++n);
            if (p.where == Where::deletion) {
                sendFromElsewhere(p.kind, created(p.kind, id, 1, 1));
                sendFromElsewhere(p.kind, deleted(id, v.sent));
            } else {
                sendFromElsewhere(p.kind, created(p.kind, id, p.where == Where::document ? v.sent : Json(1),
                                                  p.where == Where::line ? v.sent : Json(1)));
            }
            sent.emplace_back(&p, &v, id);
        }
    }
    everyChangeOnAll();

    for (Device* d : computers()) {
        for (const auto& [p, v, id] : sent) {
            SCOPED_TRACE(std::string(p->name) + ", " + v->name + " on " + d->deviceId());
            const std::string event = (p->where == Where::deletion ? "deleted-" : "created-") + id;
            const Json reason = d->value("SELECT error FROM sync_failures WHERE entity_uuid = ?", {event});
            const Json held =
                d->value(std::string("SELECT sync_version FROM ") + tableOf(p->kind) + " WHERE sync_uuid = ?", {id});
            const Json malformed = v->sent.is_string() ? "Type error: sync_version is not a number" : p->reason;
            EXPECT_EQ(reason, v->taken ? Json() : malformed);
            if (p->where == Where::deletion) {
                EXPECT_EQ(held, v->taken ? Json() : Json(1));
                continue;
            }
            if (!v->taken) {
                EXPECT_TRUE(held.is_null()) << held;
                continue;
            }
            EXPECT_EQ(held, p->where == Where::document ? *v->taken : 1);
            if (p->kind != Kind::expense) {
                EXPECT_EQ(d->value(std::string("SELECT sync_version FROM ") + linesOf(p->kind) + " WHERE sync_uuid = ?",
                                   {"line-" + id}),
                          p->where == Where::line ? *v->taken : 1);
            }
        }
    }
    // Of each kind, the two taken of the document and of the line, and the six not deleted; the
    // two expenses taken.
    for (Device* d : computers()) {
        EXPECT_EQ(d->count("sales"), 10);
        EXPECT_EQ(d->count("purchases"), 10);
        EXPECT_EQ(d->count("expenses"), 2);
        EXPECT_EQ(d->count("sync_failures"), 6 * 7);
    }
    const auto booksOf = [](Device& d) { return d.db([](Db& db) { return books(db); }); };
    EXPECT_EQ(booksOf(*a), booksOf(*b));
}

// A document or expense held at a version below 2^53 is edited and its edit reaches the other
// computer; one held at 2^53, or with a line held there, is refused: no computer would take the
// version after it. The refusal writes nothing.
TEST_F(SentVersionsTest, AnEditReachesEveryComputerUpTo2Pow53AndIsRefusedBeyond) {
    struct Case {
        const char* name;
        Kind kind;
        long long held;
        long long lineHeld;
    };
    const Case cases[] = {
        {"a sale", Kind::sale, kLast - 1, kLast - 1},
        {"a purchase", Kind::purchase, kLast - 1, kLast - 1},
        {"an expense", Kind::expense, kLast - 1, 1},
        {"a sale whose line is at 2^53", Kind::sale, 3, kLast},
        {"a purchase whose line is at 2^53", Kind::purchase, 3, kLast},
    };
    const char* refusal = "لا يمكن تعديل هذا السجل: بلغ عدد تعديلاته الحد الأقصى";
    int n = 0;
    for (const Case& trial : cases) {
        SCOPED_TRACE(trial.name);
        const std::string id = "held-" + std::to_string(++n);
        sendFromElsewhere(trial.kind, created(trial.kind, id, trial.held, trial.lineHeld));
        everyChangeOnAll();
        const auto amountOn = [&](Device& d) {
            return d.value(std::string("SELECT ") + (trial.kind == Kind::expense ? "amount" : "total") + " FROM " +
                               tableOf(trial.kind) + " WHERE sync_uuid = ?",
                           {id});
        };
        if (trial.lineHeld < kLast) {
            editOn(*a, trial.kind, id);
            everyChangeOnAll();
            for (Device* d : computers()) {
                EXPECT_EQ(
                    d->value(std::string("SELECT sync_version FROM ") + tableOf(trial.kind) + " WHERE sync_uuid = ?", {id}),
                    kLast);
                EXPECT_EQ(amountOn(*d), trial.kind == Kind::expense ? 7.0 : 15.0);
                EXPECT_EQ(d->count("sync_failures"), 0);
            }
        }
        const std::string before = a->db([](Db& db) { return dumpTables(db); });
        expectError<BadState>([&] { editOn(*a, trial.kind, id); }, refusal);
        EXPECT_TRUE(a->db([](Db& db) { return dumpTables(db); }) == before) << "the refused edit wrote";
    }
    expectTheSameBooks();
}

// A sale made elsewhere at version 1 (4 rice), then edited there to 3 at version 2^53, then deleted
// by a computer that names version 1: as many versions unheard as numbers between. Forgetting them
// ends at the sale's first version, which the deletion was made on: every computer shows its line
// and the deletion's undo of it, and nothing of the edit.
TEST_F(SentVersionsTest, ADeletionNamingAVersionFarBelowTheOneHeldForgetsNoMoreThanTheLinesHeld) {
    sendFromElsewhere(Kind::sale, created(Kind::sale, "far", 1, 1));
    everyChangeOnAll();
    Json edit = created(Kind::sale, "far", kLast, 1);
    edit["event_uuid"] = "updated-far";
    edit["action"] = "updated";
    edit["invoice"]["updated_at"] = "2026-03-14T09:30:00.000";
    edit["invoice"]["total"] = 15.0;
    edit["invoice"]["paid"] = 15.0;
    edit["items"][0]["quantity"] = 3.0;
    edit["items"][0]["total"] = 15.0;
    sendFromElsewhere(Kind::sale, edit);
    everyChangeOnAll();
    sendFromElsewhere(Kind::sale, deleted("far", 1));
    everyChangeOnAll();
    expectTheSameBooks();
    for (Device* d : computers()) {
        EXPECT_EQ(productValue(*d, "quantity", rice_), 100.0);
        const std::vector<Row> lines = d->db([id = idOf(*d, "products", rice_)](Db& db) {
            return productMovementLines(db, id, "", 10, 0);
        });
        std::vector<std::tuple<Json, Json, Json>> shown;
        for (const Row& l : lines) shown.emplace_back(l.at("quantity_in"), l.at("quantity_out"), l.at("balance_after"));
        EXPECT_EQ(shown, (std::vector<std::tuple<Json, Json, Json>>{
                             {4.0, 0.0, 100.0}, {0.0, 4.0, 96.0}, {100.0, 0.0, 100.0}}));
    }
}

}  // namespace
}  // namespace tpos::test
