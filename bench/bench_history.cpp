// A product's history against the length of that history: its first page of 10 lines, its stock
// on yesterday's date, and a page of 100 rows of the stock movements list, each read in a shop
// whose history holds 100,000 movements beside the same read where it holds 1,000. Both sell at
// the pace of a busy shop's best seller, a sale every 15 minutes up to an hour ago (the longer
// history reaching back almost three years), so a read costs the same in both when it costs what
// it shows and what stands after it, not the whole history. One sale in a hundred was edited,
// which keeps its first line and adds its undo. The two sides run in turns, round after round,
// and the table gives the median of each and their ratio, so a machine that other work slows down
// still gives comparable ratios.
//
//     bench_history
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench_timing.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "database/sync_ids.h"
#include "queries/product_queries.h"

using namespace tpos;
using namespace tpos::bench;

namespace {

// A shop whose sales, one every 15 minutes up to an hour ago, move the stock of its products in
// turn: every sale one movement of one unit.
struct HistoryShop {
    QTemporaryDir folder;
    std::unique_ptr<Db> db;

    HistoryShop(long long movements, long long products) {
        db = openShopDatabase(folder.filePath("duvrel.db").toStdString());
        Transaction tx(*db);
        const TimePoint end = now() - std::chrono::hours(1);
        const std::chrono::minutes pace(15);
        const std::string created = localTimeText(end - pace * movements - std::chrono::hours(1));
        for (long long p = 0; p < products; ++p) {
            db->exec("INSERT INTO products (id, name, sale_price, cost_price, quantity, created_at, sync_uuid) "
                     "VALUES (?, ?, 2, 1, ?, ?, ?)",
                     {first + p, "منتج " + std::to_string(p), 1000000.0 - movements / products, created, newSyncUuid()});
        }
        for (long long i = 0; i < movements; ++i) {
            const TimePoint at = end - pace * (movements - i);
            const long long product = first + i % products;
            const std::string local = localTimeText(at);
            const std::string order = orderTimeText(at);
            const std::string number = "INV-" + std::to_string(i + 1);
            const std::string uuid = newSyncUuid();
            db->exec("INSERT INTO sales (invoice_no, customer_name, total, paid, payment_method, created_at, "
                     "order_time, sync_uuid) VALUES (?, 'عميل نقدي', 2, 2, 'نقدي', ?, ?, ?)",
                     {number, local, order, uuid});
            const long long sale = db->lastInsertId();
            db->exec("INSERT INTO inventory_movements (product_id, movement_type, reference_type, reference_id, "
                     "reference_no, quantity_out, balance_after, created_at, order_time) "
                     "VALUES (?, 'sale', 'sale', ?, ?, 1, 0, ?, ?)",
                     {product, sale, number, local, order});
            if (i % 100 != 50) continue;
            // Edited a minute later: its first line kept, its undo, and the line of the edit.
            const TimePoint edited = at + std::chrono::minutes(1);
            for (const auto& [quantity, placed, ordered] :
                 {std::tuple(-1.0, local, order), std::tuple(1.0, localTimeText(edited), orderTimeText(edited))}) {
                db->exec("INSERT INTO stock_changes (product_id, quantity, placed_at, order_time, reference_type, "
                         "reference_no, reference_uuid) VALUES (?, ?, ?, ?, 'sale', ?, ?)",
                         {product, quantity, placed, ordered, number, uuid});
            }
            db->exec("UPDATE inventory_movements SET created_at = ?, order_time = ? WHERE reference_type = 'sale' "
                     "AND reference_id = ?",
                     {localTimeText(edited), orderTimeText(edited), sale});
        }
        tx.commit();
        db->checkpoint();
    }

    static constexpr long long first = 4;  // after the three sample products of a new file
};

struct Figure {
    std::string name;
    std::vector<double> large;
    std::vector<double> small;
};

// Reads the same thing in both shops in turns, each round measured in milliseconds.
Figure measure(const std::string& name, HistoryShop& large, HistoryShop& small,
               const std::function<void(Db&)>& read) {
    Figure figure{name, {}, {}};
    for (int round = 0; round < 3; ++round) {  // warm both page caches
        read(*large.db);
        read(*small.db);
    }
    for (int round = 0; round < 41; ++round) {
        figure.large.push_back(millisecondsOf([&] { read(*large.db); }));
        figure.small.push_back(millisecondsOf([&] { read(*small.db); }));
    }
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("making the shops...\n");
    HistoryShop oneLarge(100000, 1);
    HistoryShop oneSmall(1000, 1);
    HistoryShop manyLarge(100000, 100);
    HistoryShop manySmall(1000, 100);
    const long long product = HistoryShop::first;
    const TimePoint yesterday = now() - std::chrono::hours(24);

    std::vector<Figure> figures;
    figures.push_back(measure("history, first page of 10", oneLarge, oneSmall,
                              [&](Db& db) { productHistory(db, product, ""); }));
    figures.push_back(measure("history, first page of sales", oneLarge, oneSmall,
                              [&](Db& db) { productHistory(db, product, "sale"); }));
    figures.push_back(measure("stock on yesterday's date", oneLarge, oneSmall,
                              [&](Db& db) { stockOnDate(db, product, yesterday); }));
    figures.push_back(measure("movements list, first page of 100", manyLarge, manySmall,
                              [&](Db& db) { inventoryMovements(db, 100); }));

    std::printf("\n%-40s %16s %16s %7s  %-8s %s\n", "figure", "100,000 ms", "1,000 ms", "ratio", "goal", "");
    for (const Figure& f : figures) {
        const double large = median(f.large);
        const double small = median(f.small);
        const double ratio = large / small;
        std::printf("%-40s %16.3f %16.3f %6.2fx  <= 3x     %s\n", f.name.c_str(), large, small, ratio,
                    ratio <= 3 ? "met" : "NOT MET");
    }
    return 0;
}
