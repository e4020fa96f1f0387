/*
 * Builds the shop that the file tests share and gives them helpers to read files, write files and
 * run Python. SetUp fixes the clock and redirects USERPROFILE before it fills the database, so
 * document times are repeatable and exports stay in a temporary folder. Plain records are inserted
 * by SQL, then the business operations post documents on top of them in an order where later ones
 * refer to earlier ids. TearDown undoes the clock and the environment, which belong to the whole
 * process.
 */
#include "files_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <memory>

#include "business/cash_box.h"
#include "business/payments.h"
#include "business/purchases.h"
#include "business/sales.h"
#include "common/time_text.h"
#include "database/backups.h"

namespace tpos::test {

void FilesTest::SetUp() {
    using namespace std::chrono;
    // Shared ownership keeps the counter alive after SetUp returns and lets copies of the clock
    // function advance the same count.
    auto tick = std::make_shared<long long>(0);
    // The first reading gives 09:00:00.000, the second 09:00:00.001, so no two readings are equal
    // and records keep their order in time.
    setClockForTesting([tick] { return TimePoint(sys_days{2026y / 3 / 14} + 9h) + milliseconds((*tick)++); });
    // Asked separately because qgetenv returns an empty value both for a variable that is unset
    // and for one set to nothing.
    hadProfile_ = qEnvironmentVariableIsSet("USERPROFILE");
    oldProfile_ = qgetenv("USERPROFILE");
    qputenv("USERPROFILE", QByteArray::fromStdString(profile_.path()));
    fillShop();
}

void FilesTest::TearDown() {
    // An empty function takes the test clock out again.
    setClockForTesting({});
    if (hadProfile_) {
        qputenv("USERPROFILE", oldProfile_);
    } else {
        qunsetenv("USERPROFILE");
    }
}

std::string FilesTest::folder() const { return QFileInfo(QString::fromStdString(path())).absolutePath().toStdString(); }

void FilesTest::fillShop() {
    // Products, customers and suppliers come before the rows that name their ids. The price lots
    // hold the same quantities as their products, 100 and 48; keep the two in step when changing
    // either.
    db().script(R"SQL(
INSERT INTO products (id, name, sku, barcode, category, sale_price, cost_price, quantity, unit, active, created_at,
                      wholesale_price, sale_factor) VALUES
  (4, 'عصير "طبيعي"', 'J-1', '111', 'مشروبات', 2.5, 1.5, 100, 'قطعة', 1, '2026-01-01T08:00:00.000', 2.0, 1),
  (5, 'ماء, كبير', 'W-1', '222', 'عام', 30.0, 2.0, 48, 'قطعة', 1, '2026-01-01T08:00:00.000', 26.0, 12),
  (6, 'صابون', 'S-1', NULL, 'عام', 1.0, 0.5, 10, 'قطعة', 0, '2026-01-01T08:00:00.000', 0, 1);
INSERT INTO product_price_lots (product_id, retail_price, wholesale_price, quantity_remaining, created_at) VALUES
  (4, 2.5, 2.0, 100, '2026-01-01T08:00:00.000'),
  (5, 30.0, 26.0, 48, '2026-01-01T08:00:00.000');
INSERT INTO customers (id, name, phone, created_at, active, balance) VALUES
  (1, 'Ali "the tall"', '0790', '2026-01-01T08:00:00.000', 1, 0),
  (2, 'سارة', NULL, '2026-01-01T08:00:00.000', 1, 0),
  (3, 'Omar', NULL, '2026-01-01T08:00:00.000', 0, 0);
INSERT INTO suppliers (id, name, balance, active, created_at) VALUES
  (1, 'نور', 0, 1, '2026-01-01T08:00:00.000'),
  (2, 'Hadi', 0, 1, '2026-01-01T08:00:00.000');
INSERT INTO users (id, username, display_name, pin_hash, role, created_at) VALUES
  (1, 'owner', 'المالك', 'x', 'owner', '2026-01-01T08:00:00.000');
INSERT OR IGNORE INTO warehouses (name, created_at) VALUES ('المخزن الخلفي', '2026-01-01T08:00:00.000');
INSERT INTO categories (name_ar, created_at) VALUES ('مشروبات', '2026-01-01T08:00:00.000');
INSERT INTO units (name_ar, created_at) VALUES ('كرتونة', '2026-01-01T08:00:00.000');
INSERT INTO product_packaging (product_id, unit_name, factor_to_below, level, created_at) VALUES
  (5, 'كرتونة', 12, 1, '2026-01-01T08:00:00.000');
INSERT INTO product_aliases (product_id, alias, normalized_alias, created_at) VALUES
  (4, 'عصير برتقال', 'عصير برتقال', '2026-01-01T08:00:00.000');
INSERT INTO assistant_corrections (kind, heard, normalized_heard, meant, product_id, created_at) VALUES
  ('product', 'عصيير', 'عصيير', 'عصير', 4, '2026-01-01T08:00:00.000');
INSERT INTO assistant_drafts (id, type, payload_json, preview_json, created_at, updated_at) VALUES
  ('draft-1', 'sale', '{"lines":[]}', '{}', '2026-01-01T08:00:00.000', '2026-01-01T08:00:00.000');
INSERT INTO financial_reconciliations (target_net_assets, adjustment_amount, note, created_at) VALUES
  (1000.0, 12.25, 'جرد', '2026-01-01T08:00:00.000');
INSERT INTO stock_changes (product_id, quantity, placed_at, order_time) VALUES
  (4, -1.0, '2026-01-01T08:00:00.000', '2026-01-01T06:00:00.000000Z');
INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_address', '10.0.0.5'), ('pos_drafts', '[]'),
  ('lock_enabled', '1'), ('last_auto_backup', 'x');
)SQL");
    // The first sale in a new shop, so it gets id 1, which the return and the payment below use.
    // It comes to 5 × 2.5 + 30 = 42.5; with 10 paid, 32.5 is owed.
    saveSale(db(), {.customerId = kAli,
                    .customerName = "Ali",
                    .items = {Json{{"product_id", 4}, {"cart_quantity", 5}},
                              Json{{"product_id", 5}, {"cart_quantity", 1}, {"price", 30}}},
                    .paid = 10,
                    .paymentMethod = "آجل",
                    .userId = 1,
                    .operationId = "sale-request-1"});
    // A cash sale with no customer id: 2 × 2.5 = 5, paid in full, so it adds to nobody's debt.
    saveSale(db(), {.customerName = "عميل نقدي", .items = {Json{{"product_id", 4}, {"cart_quantity", 2}}}, .paid = 5});
    // One piece at 2.5 comes back with no money refunded, so the debt falls from 32.5 to 30.
    returnSale(db(), {.items = {Json{{"sale_item_id", 1}, {"quantity", 1}}}, .refund = 0, .saleId = 1, .userId = 1});
    // Paying 20 against sale 1 leaves the balance of 10 that the export test looks for.
    customerPayment(db(), {.amount = 20, .customerId = kAli, .saleIds = {1}});
    // 10 × 1.5 = 15 is owed to the supplier, as nothing is paid.
    createPurchase(db(), {.items = {Json{{"product_id", 4}, {"quantity", 10}, {"cost_price", 1.5}, {"sale_price", 2.5}}},
                          .paid = 0,
                          .supplierId = kNour,
                          .userId = 1});
    // Returning one piece without a refund takes 1.5 off, leaving 13.5.
    returnPurchase(db(), {.items = {Json{{"purchase_item_id", 1}, {"quantity", 1}}}, .purchaseId = 1, .refund = 0});
    confirmStocktake(db(), {.counts = {Json{{"product_id", 5}, {"counted_quantity", 40}}}, .userId = 1});
    addExpense(db(), {.amount = 12.5, .category = "كهرباء", .date = "2026-03-10", .userId = 1});
    cashAdjustment(db(), {.amount = 100, .description = "float", .type = "قبض", .userId = 1});
    // Closed last, after the cash movements above have been posted.
    closeCashbox(db(), {.counted = 100, .note = "evening", .userId = 1});
    // Every row carries its sync id, as on a shop that has synchronised.
    for (const std::string_view name : kBackupTables) {
        const std::string table(name);
        const auto columns = db().columns(table);
        // Some tables may have no sync_uuid column, and the UPDATE would fail on them.
        if (std::find(columns.begin(), columns.end(), "sync_uuid") == columns.end()) continue;
        // The row with rowid 4 in products gets "products-4": repeatable between runs and distinct
        // between tables. Ids that the operations already assigned are kept.
        db().exec("UPDATE " + quoteIdentifier(table) + " SET sync_uuid = '" + table +
                  "-' || rowid WHERE sync_uuid IS NULL OR sync_uuid = ''");
    }
}

// A file that cannot be opened reads as empty text, the same as an empty file. It is opened
// without text mode, so carriage returns reach the tests unchanged.
std::string fileText(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

std::string runPython(const std::string& script, const QStringList& arguments) {
    QProcess python;
    // With -c the script sees the given arguments from sys.argv[1] on.
    python.start("/usr/bin/python3", QStringList{"-c", QString::fromStdString(script)} + arguments);
    // False after 60 seconds, and also when Python could not be started.
    const bool finished = python.waitForFinished(60000);
    const QByteArray errors = python.readAllStandardError();
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failure the
    // caller still gets whatever was printed.
    EXPECT_TRUE(finished && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0)
        << errors.toStdString();
    return python.readAllStandardOutput().toStdString();
}

void writeFile(const std::string& path, const std::string& bytes) {
    // Creates the parent folders first, as opening the file would not.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QFile file(QString::fromStdString(path));
    // On failure this leaves only the helper; the calling test is marked failed but runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Written by length, so zero bytes are kept. The file is flushed and closed when the function
    // returns.
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

}  // namespace tpos::test
