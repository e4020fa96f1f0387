// Synchronisation benchmark: 10,000 changes queued on one computer (5,000 new products and 5,000
// cash sales of them) go through the shop platform to a second computer, over real HTTP on the
// loopback address, in as many passes as the per-pass caps need. Prints the changes per second
// of the push, of the pull with its replays, and of both, beside the time plain SQL takes to
// insert the same rows.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTemporaryDir>
#include <SQLiteCpp/Transaction.h>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "account/account_service.h"
#include "account/auth_service.h"
#include "account/session_store.h"
#include "business/catalogue_rows.h"
#include "business/event_times.h"
#include "business/remote_events.h"
#include "business/sales.h"
#include "common/time_text.h"
#include "database/app_database.h"
#include "database/sync_ids.h"
#include "server/platform_server.h"
#include "server/secrets.h"
#include "sync/sync_service.h"
#include "sync/sync_store.h"

using namespace tpos;

namespace {

// Each of the two counts is a number of queued changes. The sales loop gives sale i the product i
// % 5,000, so with equal counts each product is sold once, one piece out of its 100.
constexpr int kProducts = 5000;
constexpr int kSales = 5000;

// Waits for a task while the event loop runs; a failure ends the program with its message.
template <class T>
T await(QCoro::Task<T> task) {
    // The exception leaves the coroutine through this pointer and is thrown again here. waitFor
    // returns only when the coroutine has finished, so the address of this local stays valid for
    // as long as it is used.
    std::exception_ptr error;
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine keeps
    // its parameters in its own frame, while captures stay in the lambda object.
    auto guarded = [](QCoro::Task<T> t, std::exception_ptr* e) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(t);
        } catch (...) {
            *e = std::current_exception();
        }
        co_return std::nullopt;
    };
    auto result = QCoro::waitFor(guarded(std::move(task), &error));
    if (error) std::rethrow_exception(error);
    // The optional is empty only after the catch branch, and then the line above has already
    // thrown, so there is a value here.
    return std::move(*result);
}

// An optional of void cannot exist, so a task without a result is wrapped in one that returns true
// and handed to the template above, which keeps a single path for failures.
void await(QCoro::Task<void> task) {
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    await(wrapped(std::move(task)));
}

// One shop computer with its own database file, so two of them can run in this process. The order
// of the members matters: account is built from auth and database, and sync from account and
// database, so they are declared after what they use and destroyed before it.
struct Computer {
    explicit Computer(const std::string& path)
        : database(path),
          account(std::make_unique<MemorySessionStore>(), auth, database),
          sync(account, database, quiet()) {}
    // Static, because the constructor calls it while the members are still being built.
    static SyncTimings quiet() {
        SyncTimings t;
        t.periodic = std::chrono::hours(1);  // only the benchmark starts passes
        t.nudge = std::chrono::hours(1);
        return t;
    }
    // Blocks until the query has run. The text is copied into the job, so the job does not depend
    // on the caller's pointer.
    long long count(const char* sql) {
        return await(database.run([sql = std::string(sql)](Db& db) { return jsonInt(db.value(sql)); }));
    }
    AppDatabase database;
    AuthService auth;
    AccountService account;
    SyncService sync;
};

// The same rows written with plain prepared statements, in one transaction or in pages of 200.
double plainSqlSeconds(const std::string& path, int perCommit) {
    auto db = openShopDatabase(path);
    SQLite::Database& raw = db->raw();
    SQLite::Statement product(raw,
                              "INSERT INTO products (name, sale_price, cost_price, quantity, created_at, sync_uuid, "
                              "sync_version, sync_state) VALUES (?, 5.0, 3.0, 100, ?, ?, 1, 'synced')");
    SQLite::Statement sale(
        raw,
        "INSERT INTO sales (invoice_no, customer_name, total, paid, payment_method, price_mode, "
        "cost_total, status, created_at, updated_at, sync_uuid, sync_version, sync_state) "
        "VALUES (?, 'عميل نقدي', 5.0, 5.0, 'نقدي', 'retail', 3.0, 'completed', ?, ?, ?, 1, 'synced')");
    SQLite::Statement line(raw,
                           "INSERT INTO sale_items (sale_id, product_id, product_name, quantity, conversion_factor, "
                           "base_quantity, price, cost_price, total, sync_uuid, sync_version, sync_state) "
                           "VALUES (?, ?, 'منتج', 1, 1, 1, 5.0, 3.0, 5.0, ?, 1, 'synced')");
    const std::string at = localTimeText(now());
    QElapsedTimer timer;
    timer.start();
    // Holds the open page. It is filled at the first turn of a page and emptied after its commit:
    // perCommit 200 gives 50 commits, perCommit 10,000 a single one at i = 9,999.
    std::optional<SQLite::Transaction> tx;
    for (int i = 0; i < kProducts + kSales; ++i) {
        if (!tx) tx.emplace(raw);
        if (i < kProducts) {
            product.bind(1, "منتج " + std::to_string(i));
            product.bind(2, at);
            product.bind(3, newSyncUuid());
            product.exec();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // each statement is reset before its next turn.
            product.reset();
        } else {
            sale.bind(1, "S-" + std::to_string(i));
            sale.bind(2, at);
            sale.bind(3, at);
            sale.bind(4, newSyncUuid());
            sale.exec();
            sale.reset();
            // Read before the line is inserted, since that insert replaces the last row id with
            // its own.
            line.bind(1, static_cast<int64_t>(raw.getLastInsertRowid()));
            // Runs from 4 at i = 5,000 to 5,003 at i = 9,999, so it counts on the first product
            // inserted above having got id 4.
            line.bind(2, static_cast<int64_t>(4 + i - kProducts));
            line.bind(3, newSyncUuid());
            line.exec();
            line.reset();
        }
        if ((i + 1) % perCommit == 0) {
            tx->commit();
            tx.reset();
        }
    }
    // Commits a last page that is not full, when perCommit does not divide the 10,000 turns.
    if (tx) tx->commit();
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // As the program's start-up does: without it a pull applies nothing.
    useRemoteEventReplay(applyRemoteEvent);
    useChangeRetiming(_retimeChanges);
    // Declared before the server and the computers, so the folder is removed only after they have
    // closed their files in it.
    QTemporaryDir folder;
    platform::PlatformOptions options;
    options.hashCost = platform::HashCost::minimal();
    platform::PlatformServer server(folder.filePath("platform.db").toStdString(), options);
    // Port 0 lets the system pick a free port, so the address is known only after listening. It
    // goes into the environment before either computer is built.
    if (!server.listen(QHostAddress::LocalHost, 0)) return 1;
    qputenv("TPOS_PLATFORM_URL", QByteArray::fromStdString(server.baseUrl()));

    Computer a(folder.filePath("a.db").toStdString());
    Computer b(folder.filePath("b.db").toStdString());
    // The account must exist before b can sign in to it, and both computers need the same account
    // for the changes of a to reach b.
    await(a.account.registerAccount("سامي", "secret1", "03 123 456", "دكان سامي"));
    await(b.account.signIn("03 123 456", "secret1"));
    // Each computer's sample catalogue goes across first, outside the measurement.
    for (Computer* c : {&a, &b, &a}) await(c->sync.syncNow());

    // The changes are queued as the business operations queue them, in one transaction here.
    auto queue = [](Db& db) {
        Transaction tx(db);
        // Filled by the first loop and read by the second: the products must be saved before a
        // sale can name their ids.
        std::vector<long long> ids;
        for (int i = 0; i < kProducts; ++i) {
            ids.push_back(saveProduct(db, {.product = Json{{"name", "منتج " + std::to_string(i)},
                                                           {"sale_price", 5.0},
                                                           {"cost_price", 3.0},
                                                           {"quantity", 100}},
                                           .userId = 1}));
        }
        for (int i = 0; i < kSales; ++i) {
            saveSale(db,
                     {.customerName = "عميل نقدي",
                      .items = {Json{{"product_id", ids[static_cast<size_t>(i) % ids.size()]}, {"cart_quantity", 1}}},
                      .paid = 5,
                      .paymentMethod = "نقدي",
                      .priceMode = "retail",
                      .userId = 1});
        }
        tx.commit();
    };
    await(a.database.run(queue));
    // Counted from the outbox instead of assumed, since all three printed rates divide this
    // number.
    const long long queued = a.count("SELECT COUNT(*) FROM sync_outbox");

    QElapsedTimer timer;
    timer.start();
    int pushPasses = 0;
    // The outbox is counted before each pass, inside the measured time. The limit of 50 passes
    // ends the loop if some changes never leave the outbox.
    while (a.count("SELECT COUNT(*) FROM sync_outbox") > 0 && pushPasses < 50) {
        await(a.sync.syncNow());
        ++pushPasses;
    }
    const double pushSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    int pullPasses = 0;
    long long pulled = 0;
    // Runs at least once, then until b holds all the sales or 50 passes are used up. b makes no
    // sales of its own, so the plain row count shows the progress.
    do {
        await(b.sync.syncNow());
        ++pullPasses;
        pulled = b.count("SELECT COUNT(*) FROM sales");
    } while (pulled < kSales && pullPasses < 50);
    const double pullSeconds = timer.nsecsElapsed() / 1e9;

    const long long failures = b.count("SELECT COUNT(*) FROM sync_failures");
    // Counts by the name prefix given to the queued products, so that sample products do not enter
    // the comparison with kProducts.
    const long long products = b.count("SELECT COUNT(*) FROM products WHERE name LIKE 'منتج %'");
    const double total = pushSeconds + pullSeconds;
    std::printf("changes queued on A: %lld (%d products, %d cash sales)\n", queued, kProducts, kSales);
    std::printf("push:  %d passes, %.2f s, %.0f changes/s\n", pushPasses, pushSeconds, queued / pushSeconds);
    std::printf("pull:  %d passes, %.2f s, %.0f changes/s (replays included)\n", pullPasses, pullSeconds,
                queued / pullSeconds);
    std::printf("total: %.2f s, %.0f changes/s; on B: %lld products, %lld sales, %lld parked failures\n", total,
                queued / total, products, pulled, failures);
    const double oneCommit = plainSqlSeconds(folder.filePath("plain-1.db").toStdString(), kProducts + kSales);
    const double pageCommits = plainSqlSeconds(folder.filePath("plain-200.db").toStdString(), 200);
    std::printf("plain SQL, the same rows: %.3f s in one transaction, %.3f s committed every 200 rows\n", oneCommit,
                pageCommits);
    // The exit code is 0 only if nothing was parked and both counts on b match exactly, so a fast
    // but incomplete run still fails.
    return failures == 0 && pulled == kSales && products == kProducts ? 0 : 1;
}
