// A document keeps the number it was printed with on the computer that made it: two tills that
// number alike at the same moment each show the other's document with a suffix, and neither an
// edit made elsewhere nor a restore of another computer's backup renames one. Every computer's
// lists, sheets and receipts name a document by that number, never by its row id.
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "catalogue/purchases_page.h"
#include "common/async.h"
#include "database/backups.h"
#include "database/restore.h"
#include "printing/print_service.h"
#include "selling/sales_page.h"
#include "support/page_test.h"  // QStrings shown as text
#include "support/widget_driver.h"
#include "ui/paged_loader.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "books_fixture.h"
#include "computer_clocks.h"

namespace tpos::test {
namespace {

class DocumentNumbersTest : public BooksTest {
protected:
    // The shop's bread and its supplier, known on every computer.
    void SetUp() override {
        BooksTest::SetUp();
        const long long bread = newProduct(*a, "خبز", 50, 1);
        const long long nour = newParty(*a, "supplier", "Nour");
        breadUuid_ = uuidOf(*a, "products", bread);
        nourUuid_ = uuidOf(*a, "suppliers", nour);
        everyChangeOnAll();
    }
    struct Made {
        std::string sale;
        std::string purchase;
    };
    // A sale and a purchase in one job, numbered before this computer hears of anything new;
    // with a backup of the file taken in the same job when asked.
    Made numberBoth(Device& d, std::string* backup = nullptr) {
        return d.db([=, this](Db& db) {
            const Json product = db.value("SELECT id FROM products WHERE sync_uuid = ?", {breadUuid_});
            const Json supplier = db.value("SELECT id FROM suppliers WHERE sync_uuid = ?", {nourUuid_});
            const Json sold = saveSale(db, cashSale(product, 1));
            const Json bought =
                createPurchase(db, {.items = {purchaseLine(product, 4)}, .supplierId = jsonInt(supplier), .userId = 1});
            if (backup) *backup = _dumpText(db);
            return Made{jsonString(db.value("SELECT sync_uuid FROM sales WHERE id = ?", {sold["id"]})),
                        jsonString(db.value("SELECT sync_uuid FROM purchases WHERE id = ?", {bought["id"]}))};
        });
    }
    // A cash sale of quantity breads, or that sale edited.
    static SaveSaleArgs cashSale(const Json& product, double quantity, OptionalId saleId = std::nullopt) {
        return {.items = {Json{{"product_id", product}, {"cart_quantity", quantity}}},
                .paid = 5 * quantity,
                .paymentMethod = "نقدي",
                .priceMode = "retail",
                .userId = 1,
                .saleId = saleId};
    }
    static Json purchaseLine(const Json& product, double quantity) {
        return Json{{"product_id", product}, {"quantity", quantity}, {"cost_price", 1.0}, {"conversion_factor", 1}};
    }
    // Every document's number on that computer, by sync id.
    static Json numbers(Device& d) {
        return d.db([](Db& db) {
            return db.rows("SELECT sync_uuid, invoice_no FROM sales UNION ALL "
                           "SELECT sync_uuid, invoice_no FROM purchases ORDER BY sync_uuid");
        });
    }
    static Json numberOf(Device& d, const char* table, const std::string& uuid) {
        return d.value(std::string("SELECT invoice_no FROM ") + table + " WHERE sync_uuid = ?", {uuid});
    }
    // Both computers numbered alike: each shows its own document under the number and the other's
    // with a suffix.
    static void expectNumberedAlike(Device& one, const Made& ones, Device& other, const Made& others) {
        for (const char* table : {"sales", "purchases"}) {
            SCOPED_TRACE(table);
            const bool sales = std::string(table) == "sales";
            const std::string mine = sales ? ones.sale : ones.purchase;
            const std::string theirs = sales ? others.sale : others.purchase;
            ASSERT_EQ(numberOf(one, table, mine), numberOf(other, table, theirs));
            EXPECT_EQ(numberOf(one, table, theirs),
                      jsonString(numberOf(other, table, theirs)) + "-" + theirs.substr(0, 4));
        }
    }

    std::string breadUuid_;
    std::string nourUuid_;
};

TEST_F(DocumentNumbersTest, AnEditMadeElsewhereLeavesEveryComputersNumbers) {
    signInThird();
    const Made onA = numberBoth(*a);
    const Made onC = numberBoth(*c);
    everyChangeOnAll();
    expectNumberedAlike(*a, onA, *c, onC);
    expectNumberedAlike(*c, onC, *a, onA);
    const Json before[] = {numbers(*a), numbers(*b), numbers(*c)};

    // A edits C's sale and C's purchase, which it shows under its own names for them.
    a->db([&](Db& db) {
        const Json product = db.value("SELECT id FROM products WHERE sync_uuid = ?", {breadUuid_});
        const Json sale = db.value("SELECT id FROM sales WHERE sync_uuid = ?", {onC.sale});
        saveSale(db, cashSale(product, 3, jsonInt(sale)));
        const Row purchase = *db.row("SELECT id, supplier_id FROM purchases WHERE sync_uuid = ?", {onC.purchase});
        createPurchase(db, {.items = {purchaseLine(product, 7)},
                            .supplierId = jsonInt(purchase.at("supplier_id")),
                            .userId = 1,
                            .purchaseId = jsonInt(purchase.at("id"))});
    });
    everyChangeOnAll();
    expectTheSameBooks(true, false);
    EXPECT_EQ(c->value("SELECT total FROM sales WHERE sync_uuid = ?", {onC.sale}), 15.0);
    EXPECT_EQ(c->value("SELECT total FROM purchases WHERE sync_uuid = ?", {onC.purchase}), 7.0);
    EXPECT_EQ(numbers(*a), before[0]);
    EXPECT_EQ(numbers(*b), before[1]);
    EXPECT_EQ(numbers(*c), before[2]);
}

class RestoredNumbersTest : public DocumentNumbersTest {
protected:
    // A and B number a sale and a purchase alike; B restores a backup of A's file, taken when A
    // had heard of B's documents or before. B takes its own numbers back, and A's documents on B
    // the suffix, as before the restore.
    void restoreOnB(bool backupAfterBothArrived) {
        std::string backup;
        const Made onA = numberBoth(*a, backupAfterBothArrived ? nullptr : &backup);
        const Made onB = numberBoth(*b);
        everyChangeOnAll();
        expectNumberedAlike(*b, onB, *a, onA);
        if (backupAfterBothArrived) backup = a->db([](Db& db) { return _dumpText(db); });
        const Json before[] = {numbers(*a), numbers(*b)};

        b->db([&](Db& db) { restoreBackupBytes(db, backup); });
        everyChangeOnAll();
        expectTheSameBooks(true, false);
        EXPECT_EQ(numbers(*a), before[0]);
        EXPECT_EQ(numbers(*b), before[1]);
        // Each number is on its document's lines, cash and ledger entries too: B's own sale is
        // edited under it afterwards, and the books still agree.
        b->db([&](Db& db) {
            saveSale(db, cashSale(db.value("SELECT id FROM products WHERE sync_uuid = ?", {breadUuid_}), 2,
                                  jsonInt(db.value("SELECT id FROM sales WHERE sync_uuid = ?", {onB.sale}))));
        });
        everyChangeOnAll();
        expectTheSameBooks(true, false);
        EXPECT_EQ(numbers(*b), before[1]);
        const Json number = numberOf(*b, "sales", onB.sale);
        EXPECT_EQ(b->value("SELECT SUM(amount) FROM cash_entries WHERE reference = ?", {number}), 10.0);
        EXPECT_EQ(b->value("SELECT SUM(quantity_out) FROM inventory_movements WHERE reference_type = 'sale' AND "
                           "reference_no = ?",
                           {number}),
                  2.0);
    }
};

TEST_F(RestoredNumbersTest, ABackupThatHoldsThisComputersDocuments) { restoreOnB(true); }

// The screens of one computer: the process-wide services the pages and printing read through
// point at that computer's shop file while this lives.
class ScreensOf {
public:
    explicit ScreensOf(Device& d) { AppDatabase::instance().setPathForTesting(d.folder.file("duvrel.db")); }
    ~ScreensOf() { AppDatabase::instance().setPathForTesting(std::nullopt); }
    ScreensOf(const ScreensOf&) = delete;
    ScreensOf& operator=(const ScreensOf&) = delete;
};

// What a list shows after a number was typed in its search: every line's number, and of the one
// document looked for, its line's number, its sheet's title and (a sale) its receipt's number line.
struct Seen {
    QStringList lines;
    bool found = false;
    QString line;
    QString sheet;
    QString receipt;
};

class DocumentScreensTest : public DocumentNumbersTest {
protected:
    // Every document is made at 08:00 UTC on 10 May 2026, in UTC on both computers: no time the
    // lists search holds a 3, so what the number 3 finds, it finds by a number.
    DocumentScreensTest() : clocks(TimePoint(std::chrono::sys_days{std::chrono::year(2026) / 5 / 10} + std::chrono::hours(8))) {
        clocks.zone(*a, std::chrono::seconds(0));
        clocks.zone(*b, std::chrono::seconds(0));
    }

    template <class Page>
    static Seen seen(Device& d, const QString& typed, const std::string& uuid, const QString& shot) {
        const ScreensOf screens(d);
        Seen out;
        Page page;
        page.resize(900, 700);
        page.show();
        const auto until = [](const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); };
        EXPECT_TRUE(until([&] { return !page.loader().loading() && !page.loader().rows().empty(); }));
        auto* searchTimer = page.template findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        page.search()->setText(typed);
        EXPECT_TRUE(until([&] { return !searchTimer->isActive() && !page.loader().loading(); }));
        const std::vector<Row> rows = page.loader().rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            out.lines << page.list()->rowModel()->lineAt(static_cast<int>(i)).leading;
            if (jsonString(rows[i].at("sync_uuid")) != uuid) continue;
            out.found = true;
            out.line = out.lines.back();
            startDetached(page.details(rows[i]));
            SheetDialog* sheet = openPopup(QStringLiteral("invoiceSheet"));
            if (sheet == nullptr) continue;
            out.sheet = sheet->findChild<QLabel*>(QStringLiteral("sheetTitle"))->text();
            screenshot(shot);
            sheet->reject();
            EXPECT_TRUE(popupClosed(QStringLiteral("invoiceSheet")));
            if constexpr (std::is_same_v<Page, SalesPage>) {
                const QStringList receipt = wait(PrintService::instance().saleReceiptText(rows[i])).split(u'\n');
                out.receipt = receipt.filter(QStringLiteral("رقم الفاتورة")).join(u'|');
            }
        }
        return out;
    }

    ComputerClocks clocks;
};

TEST_F(DocumentScreensTest, EveryComputerNamesADocumentByItsNumberWhateverItsRowId) {
    // A numbers a sale and a purchase while B numbers three of each. Each computer hears of the
    // other's first under a suffix, so B's third is "3" on both, held on A under another row id.
    numberBoth(*a);
    numberBoth(*b);
    numberBoth(*b);
    const Made third = numberBoth(*b);
    everyChangeOnAll();
    for (const char* table : {"sales", "purchases"}) {
        const std::string uuid = std::string(table) == "sales" ? third.sale : third.purchase;
        ASSERT_EQ(numberOf(*a, table, uuid), "3");
        ASSERT_EQ(numberOf(*b, table, uuid), "3");
        ASSERT_NE(idOf(*a, table, uuid), idOf(*b, table, uuid));
    }

    for (Device* d : {a.get(), b.get()}) {
        const QString on = d == a.get() ? QStringLiteral("a") : QStringLiteral("b");
        SCOPED_TRACE(on.toStdString());
        const Seen sale = seen<SalesPage>(*d, QStringLiteral("3"), third.sale, "numbers-sale-" + on + ".png");
        const Seen purchase = seen<PurchasesPage>(*d, QStringLiteral("3"), third.purchase, "numbers-purchase-" + on + ".png");
        for (const Seen* list : {&sale, &purchase}) {
            EXPECT_TRUE(list->found);
            for (const QString& line : list->lines) EXPECT_TRUE(line.contains(u'3')) << line.toStdString();
            EXPECT_EQ(list->line, QStringLiteral("3"));
        }
        EXPECT_EQ(sale.sheet, QStringLiteral("فاتورة رقم 3"));
        EXPECT_EQ(sale.receipt, QStringLiteral("M\tرقم الفاتورة: 3"));
        EXPECT_EQ(purchase.sheet, QStringLiteral("فاتورة رقم 3 • Nour"));
    }
}

TEST_F(RestoredNumbersTest, ABackupTakenBeforeThisComputersDocumentsArrived) { restoreOnB(false); }

}  // namespace
}  // namespace tpos::test
