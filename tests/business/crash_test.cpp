// A till killed at any moment while it posts sales: every sale it reported saved is whole when
// the file is opened again, write-ahead log and all, and no sale is there in part.
//
// The test program runs itself as the till: started with TPOS_CRASH_POSTER naming a database,
// this test posts credit sales into it and prints "saved <id>" after each, until it is killed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "business/sales.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "database/sync_ids.h"
#include "support/temp_db.h"

using namespace tpos;

namespace {

constexpr int kLines = 5;
constexpr long long kProducts = 50;

void createShop(const std::string& path) {
    auto db = openShopDatabase(path);
    Transaction tx(*db);
    const std::string at = localTimeText(now());
    db->exec("INSERT INTO customers (id, name, created_at, sync_uuid) VALUES (1, 'زبون', ?, ?)", {at, newSyncUuid()});
    for (long long id = 100; id < 100 + kProducts; ++id) {
        db->exec("INSERT INTO products (id, name, sale_price, cost_price, quantity, created_at, sync_uuid) "
                 "VALUES (?, ?, 2.5, 1.5, 1000000, ?, ?)",
                 {id, "منتج " + std::to_string(id), at, newSyncUuid()});
    }
    tx.commit();
}

// The till: posts sales until it is killed. The idle checkpoint is stood in for by a checkpoint
// after every seventh sale, so that a kill may also fall inside one.
[[noreturn]] void postSalesUntilKilled(const std::string& path) {
    auto db = openShopDatabase(path);
    std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (long long n = 1;; ++n) {
        std::vector<Json> items;
        for (int i = 0; i < kLines; ++i) {
            items.push_back(Json{{"product_id", 100 + static_cast<long long>(random() % kProducts)},
                                 {"cart_quantity", 1 + i}});
        }
        const Json sale = saveSale(*db, {.customerId = 1,
                                         .customerName = "زبون",
                                         .items = items,
                                         .paid = 1,
                                         .paymentMethod = "آجل",
                                         .priceMode = "retail",
                                         .userId = 1});
        std::printf("saved %lld\n", jsonInt(sale["id"]));
        std::fflush(stdout);
        if (n % 7 == 0) db->checkpointPassive();
    }
}

// What one saved sale wrote, by its parts; a whole sale has one of each and kLines lines.
std::string saleParts(Db& db, long long saleId) {
    const Json parts = *db.row(
        "SELECT (SELECT COUNT(*) FROM sale_items WHERE sale_id = s.id) AS items, "
        "(SELECT COUNT(*) FROM inventory_movements WHERE reference_type = 'sale' AND reference_id = s.id) AS moves, "
        "(SELECT COUNT(*) FROM customer_ledger WHERE reference_type = 'sale' AND reference_id = s.id) AS ledger, "
        "(SELECT COUNT(*) FROM cash_entries WHERE reference = s.invoice_no) AS cash, "
        "(SELECT COUNT(*) FROM audit_log WHERE entity_type = 'sale' AND entity_id = s.id) AS audit, "
        "(SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'sale' AND "
        " json_extract(payload_json, '$.aggregate_uuid') = s.sync_uuid) AS events "
        "FROM sales s WHERE s.id = ?",
        {saleId});
    return jsonText(parts);
}

const std::string kWholeSale = R"({"items":5,"moves":5,"ledger":1,"cash":1,"audit":1,"events":1})";

}  // namespace

TEST(Crash, EverySaleReportedSavedIsWholeAfterAKill) {
    if (const char* path = std::getenv("TPOS_CRASH_POSTER")) postSalesUntilKilled(path);

    test::TempFolder folder;
    const std::string path = folder.file("duvrel.db");
    createShop(path);
    std::mt19937 random(20260314);
    std::set<long long> saved;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        QProcess till;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TPOS_CRASH_POSTER", QString::fromStdString(path));
        till.setProcessEnvironment(environment);
        till.start(QCoreApplication::applicationFilePath(),
                   {"--gtest_filter=Crash.EverySaleReportedSavedIsWholeAfterAKill"});
        ASSERT_TRUE(till.waitForStarted());

        // Kill after a random number of saved sales, then a random part of a sale's time later.
        const int wanted = 1 + static_cast<int>(random() % 25);
        int seen = 0;
        while (seen < wanted) {
            if (!till.canReadLine()) {
                ASSERT_TRUE(till.waitForReadyRead(60000)) << till.readAllStandardError().toStdString();
                continue;
            }
            const std::string line = till.readLine().trimmed().toStdString();
            if (line.rfind("saved ", 0) != 0) continue;
            saved.insert(std::stoll(line.substr(6)));
            ++seen;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 4000);
        while (std::chrono::steady_clock::now() < until) {
        }
        till.kill();  // SIGKILL
        ASSERT_TRUE(till.waitForFinished());
        // Sales reported in the last moment still count.
        for (const QByteArray& line : till.readAllStandardOutput().split('\n')) {
            if (line.startsWith("saved ")) saved.insert(line.mid(6).toLongLong());
        }
        EXPECT_TRUE(QFile::exists(QString::fromStdString(path + "-wal")));

        auto db = openShopDatabase(path);
        EXPECT_EQ(db->value("PRAGMA integrity_check"), "ok");
        EXPECT_TRUE(db->rows("PRAGMA foreign_key_check").empty());
        for (long long id : saved) EXPECT_EQ(saleParts(*db, id), kWholeSale) << "reported sale " << id;
        // A sale the kill caught after its commit but before its report is whole too.
        for (const Row& sale : db->rows("SELECT id FROM sales")) {
            EXPECT_EQ(saleParts(*db, jsonInt(sale["id"])), kWholeSale) << "stored sale " << sale["id"];
        }
        EXPECT_EQ(db->value("SELECT balance FROM customers WHERE id = 1"),
                  db->value("SELECT balance_after FROM customer_ledger ORDER BY id DESC LIMIT 1"));
    }
    EXPECT_GE(saved.size(), 8u);
}
