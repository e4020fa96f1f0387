// A busy shop at full size: every figure the shop is held to with 100,003 products and 1,000,000
// sale lines over a year (year_shop.h), each beside its plain-SQL or index baseline measured in the
// same run. The two sides of a figure run in turns (ours, then the baseline, round after round),
// and the table gives the median of each side and their ratio, so a machine that other work
// slows down still gives comparable ratios.
//
//     bench_busy_shop              every figure
//     bench_busy_shop backup       only the figures whose name contains "backup"
//     bench_busy_shop correction   the edits and deletions of documents, a replayed payment and a
//                                  return on the newest sale of a customer with a long chained history
//
// The till's figures are measured on the real till, in the desktop shell in a window of
// 1600 x 900 pixels, offscreen unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "bench_shop.h"
#include "bench_timing.h"
#include "business/business_service.h"
#include "business/catalogue_rows.h"
#include "business/payments.h"
#include "business/purchases.h"
#include "business/remote_events.h"
#include "common/async.h"
#include "common/time_text.h"
#include "database/backups.h"
#include "database/payment_spreading.h"
#include "database/restore.h"
#include "database/sync_ids.h"
#include "plain_sale.h"
#include "queries/period_report.h"
#include "queries/product_queries.h"
#include "selling/pos_page.h"
#include "shell/desktop_shell.h"
#include "shell/page_makers.h"
#include "ui/keyboard_commands.h"
#include "ui/navigation.h"
#include "ui/tile_grid.h"
#include "year_shop.h"

// Qt's own entry for a key from the window system, as its test library drives a window.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                                    const QString& text = QString(), bool autoRepeat = false, ushort count = 1);
QT_END_NAMESPACE

using namespace tpos;
using namespace tpos::bench;

namespace {

using Clock = std::chrono::steady_clock;

// One row of the table: our side and the baseline in milliseconds, and the goal.
struct Figure {
    std::string name;
    std::string besideName;
    std::vector<double> ours;    // empty: not measured here yet
    std::vector<double> beside;  // empty: the figure has no baseline
    double goalMs = 0;           // 0: no limit in time
    double goalRatio = 0;        // 0: no limit beside the baseline
    std::string note;
    bool worstCounts = false;  // the goal holds for every run (the slowest is shown), not for the median
};

std::vector<Figure> figures;

bool wanted(const std::string& name, const std::string& filter) {
    return filter.empty() || name.find(filter) != std::string::npos;
}

// Runs ours and the baseline in turns, each measured in milliseconds.
void interleave(Figure& figure, int rounds, const std::function<void()>& ours, const std::function<void()>& beside) {
    for (int r = 0; r < rounds; ++r) {
        figure.ours.push_back(millisecondsOf(ours));
        if (beside) figure.beside.push_back(millisecondsOf(beside));
    }
}

template <class T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

const std::string& shopPath() {
    static const std::string path = yearShop().folder.filePath("duvrel.db").toStdString();
    return path;
}

// Steps a statement and reads every column, as a caller would, without building rows.
long long plainRows(Db& db, const std::string& sql, const Params& params) {
    long long touched = 0;
    db.forEach(sql, params, [&touched](SQLite::Statement& st) {
        const int n = st.getColumnCount();
        for (int i = 0; i < n; ++i) touched += st.getColumn(i).getBytes() + (st.getColumn(i).isNull() ? 0 : 1);
    });
    return touched;
}

// The plain statements of a catalogue read for these products: their open layers and their last costs.
void plainEnrichment(Db& db, const Params& ids) {
    for (size_t from = 0; from < ids.size(); from += 900) {
        const Params chunk(ids.begin() + static_cast<std::ptrdiff_t>(from),
                           ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), from + 900)));
        const std::string in = placeholders(chunk.size());
        plainRows(db,
                  "SELECT product_id, retail_price, wholesale_price, SUM(quantity_remaining) AS quantity_remaining "
                  "FROM product_price_lots WHERE product_id IN (" + in + ") AND quantity_remaining > 0.000001 "
                  "GROUP BY product_id, retail_price, wholesale_price ORDER BY MIN(id)",
                  chunk);
        plainRows(db,
                  "SELECT product_id, cost_price / (CASE WHEN conversion_factor IS NULL OR conversion_factor = 0 "
                  "THEN 1 ELSE conversion_factor END) FROM purchase_items WHERE id IN (SELECT MAX(id) FROM "
                  "purchase_items WHERE product_id IN (" + in + ") GROUP BY product_id)",
                  chunk);
    }
}

// A page of products read as plain SQL (the given statement), with its layers and last costs.
void plainPage(Db& db, const std::string& sql, const Params& params) {
    Params ids;
    db.forEach(sql, params, [&ids](SQLite::Statement& st) {
        ids.push_back(st.getColumn(0).getInt64());
        for (int i = 1; i < st.getColumnCount(); ++i) st.getColumn(i).getBytes();
    });
    plainEnrichment(db, ids);
}

// ---- The till's figures: the real till in the desktop shell, on the shop's file through the
// database thread, each run from the event loop as the program runs it.

// Counts the frames the window has painted: its widgets are painted while the window handles its
// update request, so once a request seen here has been handled, that frame is on screen.
class FrameWatch : public QObject {
public:
    int frames = 0;
    bool gridPainted = false;
    QObject* grid = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) ++frames;
        if (watched == grid && event->type() == QEvent::Paint) gridPainted = true;
        return false;
    }
};

// Runs the event loop until a frame is painted after this call.
void nextFrame(FrameWatch& watch) {
    const int seen = watch.frames;
    while (watch.frames == seen) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Every job queued so far on the database thread has run.
void drainDatabase() {
    auto nothing = [](Db&) {};
    await(AppDatabase::instance().run(std::move(nothing)));
}

// The shell with the till as its first page, shown; the till starts loading at once.
struct TillWindow {
    FrameWatch watch;
    DesktopShell* shell = new DesktopShell();
    std::unique_ptr<Navigator> navigator = std::make_unique<Navigator>(shell);

    TillWindow() {
        Navigator::setRoot(navigator.get());
        navigator->installEventFilter(&watch);
        watch.grid = till().catalogueView()->viewport();
        watch.grid->installEventFilter(&watch);
        navigator->resize(1600, 900);
        navigator->show();
        QApplication::setActiveWindow(navigator.get());
    }
    ~TillWindow() {
        navigator.reset();
        Navigator::setRoot(nullptr);
        KeyboardCommands::instance().scopes.clear();
        drainDatabase();
    }
    PosPage& till() { return *qobject_cast<PosPage*>(shell->page()); }
};

// The tiles that fill the grid's view.
int screenful(TileGrid& grid) {
    const QSize cell = grid.gridSize();
    return grid.columns() * ((grid.viewport()->height() + cell.height() - 1) / cell.height());
}

struct StartTimes {
    double firstScreenful = 0;  // the grid painted full of tiles
    double searchable = 0;      // every product in the till's catalogue
};

// A till started from nothing: its window made and shown, its catalogue read while it is in use.
StartTimes startTill() {
    drainDatabase();
    const Clock::time_point start = Clock::now();
    TillWindow window;
    StartTimes times{-1, -1};
    while (times.firstScreenful < 0 || times.searchable < 0) {
        window.watch.gridPainted = false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const double now = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        TileGrid& grid = *window.till().catalogueView();
        if (times.firstScreenful < 0 && window.watch.gridPainted && grid.model()->rowCount() >= screenful(grid)) {
            times.firstScreenful = now;
        }
        if (times.searchable < 0 && window.till().state().products().complete()) times.searchable = now;
    }
    return times;
}

std::optional<double> tillStartToFirstScreenful() { return startTill().firstScreenful; }
std::optional<double> tillWholeCatalogueSearchable() { return startTill().searchable; }

// The till the checkout and the keystrokes are measured on, loaded whole.
std::unique_ptr<TillWindow> loaded;

TillWindow& loadedTill() {
    if (!loaded) {
        loaded = std::make_unique<TillWindow>();
        while (!loaded->till().state().products().complete()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        nextFrame(loaded->watch);
    }
    return *loaded;
}

// Five lines on the active invoice, then the save key's direct checkout: from the moment the
// sale is posted (a job queued right behind the sale's own runs then) to the end of the first
// frame painted once the till is ready for the next sale. With products changed elsewhere first
// (their stock, as sales on another computer pulled here would), the till reads those too.
std::optional<double> tillDirectCheckoutBackToReady(int changedElsewhere) {
    TillWindow& window = loadedTill();
    PosState& state = window.till().state();
    for (int i = 0; i < 5; ++i) state.addProductQuantity(*state.catalogue().find(nextProduct()), 1 + i % 3);
    if (changedElsewhere > 0) {
        std::vector<long long> ids;
        for (int i = 0; i < changedElsewhere; ++i) ids.push_back(nextProduct());
        auto change = [ids](Db& db) {
            Transaction tx(db);
            for (long long id : ids) db.exec("UPDATE products SET quantity = quantity - 1 WHERE id = ?", {id});
            tx.commit();
        };
        await(AppDatabase::instance().run(std::move(change)));
    }
    drainDatabase();  // the stores of the lines
    nextFrame(window.watch);
    bool done = false;
    int framesAtDone = 0;
    auto checkout = [](PosPage& till, bool& saved, int& framesAtSave, FrameWatch& watch) -> QCoro::Task<void> {
        co_await till.directCheckout(false);
        saved = true;
        framesAtSave = watch.frames;
    };
    startDetached(checkout(window.till(), done, framesAtDone, window.watch));
    Clock::time_point posted;
    auto mark = [&posted](Db&) { posted = Clock::now(); };
    QCoro::Task<void> marked = AppDatabase::instance().run(std::move(mark));
    while (!done || window.watch.frames == framesAtDone) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    const Clock::time_point ready = Clock::now();
    await(std::move(marked));
    return std::chrono::duration<double, std::milli>(ready - posted).count();
}

// Keys typed by hand into the till's empty search box: the text typed first, unmeasured, then
// the keys measured, from the text before to the text after (a backspace for each character taken
// away).
struct Keystroke {
    const char* kind;
    std::string before;
    std::string after;
};

const std::vector<Keystroke>& keystrokes() {
    static const std::vector<Keystroke> all = {
        {"Arabic", "", "حليب"},
        {"Latin", "", "milk"},
        {"barcode digits", "", "6290000054"},
        {"backspace", "6290000054", ""},  // what was typed, taken back
    };
    return all;
}

// A person's keys come at least 150 ms apart, by the time the window system stamps them with: each
// keystroke waits until that much passed since the one before, with the till free meanwhile, so the
// window's scan guard takes none of them for a reader's.
void keyComesByHand() {
    static QElapsedTimer sinceLastKey;
    if (sinceLastKey.isValid()) {
        while (sinceLastKey.elapsed() < 150) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            static_cast<int>(150 - sinceLastKey.elapsed()));
        }
    }
    sinceLastKey.start();
}

// A key as the window system sends it, 150 ms after the one before: into Qt's window system
// entry, which stamps it, tries it as a shortcut, then hands it to the window, the key filter with
// the scan guard and the commands, and the search box. Its time runs to the end of the frame
// painted after it.
double keyToPaintedFrame(TillWindow& window, int code, const QString& text) {
    QWindow* target = window.navigator->windowHandle();
    keyComesByHand();
    const Clock::time_point start = Clock::now();
    qt_handleKeyEvent(target, QEvent::KeyPress, code, Qt::NoModifier, text);
    nextFrame(window.watch);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    qt_handleKeyEvent(target, QEvent::KeyRelease, code, Qt::NoModifier, text);
    return ms;
}

// The search box emptied, the text before typed into it by hand, then the keys measured: each
// character added, or a backspace for each one taken away.
std::vector<double> tillKeysToPaintedFrames(const Keystroke& key) {
    TillWindow& window = loadedTill();
    PosPage& till = window.till();
    QLineEdit* search = till.searchField();
    const QString before = QString::fromStdString(key.before);
    const QString after = QString::fromStdString(key.after);
    search->setFocus();
    search->clear();
    till.state().updatePosSearch(QString());
    nextFrame(window.watch);
    for (const QChar c : before) keyToPaintedFrame(window, Qt::Key_unknown, QString(c));
    std::vector<double> times;
    if (after.size() < before.size()) {
        for (qsizetype i = after.size(); i < before.size(); ++i) times.push_back(keyToPaintedFrame(window, Qt::Key_Backspace, {}));
    } else {
        for (qsizetype i = before.size(); i < after.size(); ++i) {
            times.push_back(keyToPaintedFrame(window, Qt::Key_unknown, after.mid(i, 1)));
        }
    }
    if (search->text() != after) std::fprintf(stderr, "the search box holds %s\n", search->text().toStdString().c_str());
    return times;
}

void measureTill(const std::string& filter) {
    Db& db = *yearShop().db;
    AppDatabase::instance().setPathForTesting(shopPath());
    const auto tillFigure = [&](const std::string& name, const std::function<std::optional<double>()>& till,
                                const std::string& besideName, const std::function<void()>& beside, double goalMs,
                                int rounds) {
        if (!wanted(name, filter)) return;
        Figure f{.name = name, .besideName = besideName, .goalMs = goalMs};
        for (int r = 0; r < rounds; ++r) {
            if (const std::optional<double> ms = till()) f.ours.push_back(*ms);
            if (beside) f.beside.push_back(millisecondsOf(beside));
        }
        char note[64];
        std::snprintf(note, sizeof note, "%d runs, slowest %.1f ms", rounds,
                      f.ours.empty() ? 0.0 : *std::max_element(f.ours.begin(), f.ours.end()));
        f.note = note;
        figures.push_back(std::move(f));
    };
    // The catalogue as the till reads it: every active product of the warehouse by name, with
    // its layers and last costs.
    const auto plainCatalogue = [&db] {
        plainPage(db, "SELECT * FROM products WHERE active=1 AND warehouse_id=? ORDER BY name", {1});
    };
    tillFigure("till: start to first screenful", tillStartToFirstScreenful, "plain SQL, same rows", plainCatalogue,
               1000, 5);
    tillFigure("till: whole catalogue searchable", tillWholeCatalogueSearchable, "plain SQL, same rows",
               plainCatalogue, 2000, 5);
    tillFigure("till: direct checkout back to ready", [] { return tillDirectCheckoutBackToReady(0); }, "", {}, 50, 15);
    tillFigure("till: direct checkout, 100 changed elsewhere",
               [] { return tillDirectCheckoutBackToReady(100); }, "", {}, 50, 15);
    // Each kind's keys typed by hand, round after round; the goal holds for the median key.
    for (const Keystroke& key : keystrokes()) {
        const std::string name = std::string("till: keystroke to frame, ") + key.kind;
        if (!wanted(name, filter)) continue;
        const std::string longer = key.after.size() > key.before.size() ? key.after : key.before;
        const std::string pattern = "%" + longer + "%";
        Figure f{.name = name, .besideName = "plain LIKE", .goalMs = 4};
        for (int r = 0; r < 6; ++r) {
            for (const double ms : tillKeysToPaintedFrames(key)) f.ours.push_back(ms);
            f.beside.push_back(millisecondsOf([&db, &pattern] {
                plainRows(db,
                          "SELECT id, name, barcode, sale_price, quantity FROM products WHERE active=1 AND "
                          "warehouse_id=1 AND (name LIKE ? OR barcode LIKE ? OR category LIKE ?) ORDER BY name",
                          {pattern, pattern, pattern});
            }));
        }
        char note[96];
        std::snprintf(note, sizeof note, "%zu keys by hand, slowest %.1f ms", f.ours.size(),
                      *std::max_element(f.ours.begin(), f.ours.end()));
        f.note = note;
        figures.push_back(std::move(f));
    }
    loaded.reset();
    AppDatabase::instance().setPathForTesting(std::nullopt);
}

// ---- Reads.

void measureDeepPage(const std::string& filter) {
    const std::string name = "product list page at offset 50,000";
    if (!wanted(name, filter)) return;
    Db& db = *yearShop().db;
    Figure f{.name = name, .besideName = "plain SQL through the name index", .goalRatio = 1.2};
    interleave(
        f, 15, [&db] { products(db, {.limit = 80, .offset = 50000}); },
        [&db] {
            plainPage(db,
                      "SELECT * FROM products INDEXED BY idx_products_name WHERE active=1 AND warehouse_id=? "
                      "ORDER BY name LIMIT 80 OFFSET 50000",
                      {1});
        });
    figures.push_back(std::move(f));
}

void measureYearReport(const std::string& filter) {
    const std::string name = "period report for the year";
    if (!wanted(name, filter)) return;
    Db& db = *yearShop().db;
    const Period& year = periods().back();
    const Params range{localTimeText(year.from), localTimeText(year.to).substr(0, 10) + "T23:59:59.999"};
    Figure f{.name = name, .besideName = "one aggregate scan", .goalMs = 1000, .goalRatio = 1.5};
    interleave(
        f, 5, [&] { report(db, year.from, year.to); },
        [&] {
            plainRows(db,
                      "SELECT si.product_id, SUM(si.quantity), SUM(si.total) FROM sales s JOIN sale_items si "
                      "ON si.sale_id = s.id WHERE s.status = 'completed' AND s.created_at BETWEEN ? AND ? "
                      "GROUP BY si.product_id",
                      range);
        });
    figures.push_back(std::move(f));
}

// ---- Sales.

SaveSaleArgs cashSale(const Sale& sale) {
    return {.customerName = "عميل نقدي", .items = sale.items, .paid = 1e12, .paymentMethod = "نقدي",
            .priceMode = "retail", .userId = 1};
}

void measureTwentyLineSale(const std::string& filter) {
    const std::string name = "20-line sale posted";
    if (!wanted(name, filter)) return;
    Db& db = *yearShop().db;
    const std::vector<Sale> ring = carts(20);
    const SaleTexts texts = realSaleTexts(db, ring[0], std::nullopt);
    Figure f{.name = name, .besideName = "plain SQL, same rows", .goalRatio = 1.15, .note = "keep"};
    for (size_t n = 1; n <= 200; ++n) {
        const Sale& sale = ring[n % ring.size()];
        f.ours.push_back(millisecondsOf([&] { saveSale(db, cashSale(sale)); }));
        f.beside.push_back(millisecondsOf([&] { postPlainSale(db, sale, std::nullopt, texts); }));
        if (n % 32 == 0) db.checkpointPassive();  // as the shop's idle moments do, outside the timing
    }
    figures.push_back(std::move(f));
}

// ---- Corrections: sales and purchases of the year edited and deleted, and a customer's payment
// heard from another computer, each in turns with a new 3-line cash sale in the same shop. What a
// correction changes is found by its document or its reference, so each stays within a few new
// sales however long the shop's tables are.

// The work to time, made ready (untimed) for one round.
using Ready = std::function<std::function<void()>(size_t round)>;

// Sales of the year, spread over it: cash or owed by a customer, none with a return.
std::vector<long long> yearSales(Db& db, bool credit, size_t count, size_t skip) {
    std::vector<long long> ids;
    db.forEach(std::string("SELECT id FROM sales WHERE status = 'completed' AND id % 150 <> 1 AND customer_id IS ") +
                   (credit ? "NOT NULL" : "NULL") + " ORDER BY (id * 7919) % 333331 LIMIT ? OFFSET ?",
               {static_cast<long long>(count), static_cast<long long>(skip)},
               [&ids](SQLite::Statement& st) { ids.push_back(st.getColumn(0).getInt64()); });
    return ids;
}

// Ten products still in stock (sales elsewhere in the run may have taken some below none, and a
// purchase is undone only while the stock holds what it brought).
std::vector<Json> purchaseLines(Db& db) {
    std::vector<Json> lines;
    while (lines.size() < 10) {
        const long long id = nextProduct();
        if (jsonDouble(db.value("SELECT quantity FROM products WHERE id = ?", {id})) < 0) continue;
        lines.push_back(Json{{"product_id", id}, {"quantity", 5}, {"cost_price", 2}, {"conversion_factor", 1}});
    }
    return lines;
}

long long postPurchase(Db& db, size_t round, const std::vector<Json>& lines, OptionalId purchaseId = std::nullopt) {
    return jsonInt(createPurchase(db, {.items = lines,
                                       .paid = 50,
                                       .supplierId = static_cast<long long>(1 + round % 200),
                                       .userId = 1,
                                       .purchaseId = purchaseId})["id"]);
}

void measureCorrections(const std::string& filter) {
    const char* beside = "new 3-line cash sale";
    constexpr size_t kRounds = 31;
    Db& db = *yearShop().db;
    const std::vector<long long> cashEdited = yearSales(db, false, kRounds, 0);
    const std::vector<long long> cashDeleted = yearSales(db, false, kRounds, kRounds);
    const std::vector<long long> creditEdited = yearSales(db, true, kRounds, 0);
    const std::vector<long long> creditDeleted = yearSales(db, true, kRounds, kRounds);
    const auto creditSale = [&db](const Sale& sale, long long id) {
        const long long customer = jsonInt(db.value("SELECT customer_id FROM sales WHERE id = ?", {id}));
        return SaveSaleArgs{.customerId = customer, .customerName = "زبون", .items = sale.items, .paid = 0,
                            .paymentMethod = "آجل", .priceMode = "retail", .userId = 1, .saleId = id};
    };
    const std::vector<Sale> ring = carts(3);
    const std::vector<std::pair<const char*, Ready>> corrections = {
        {"correction: cash sale edited",
         [&](size_t r) {
             SaveSaleArgs args = cashSale(ring[(r + 100) % ring.size()]);
             args.saleId = cashEdited[r];
             return std::function<void()>([&db, args] { saveSale(db, args); });
         }},
        {"correction: cash sale deleted",
         [&](size_t r) {
             return std::function<void()>([&db, id = cashDeleted[r]] { deleteSale(db, {.id = id, .userId = 1}); });
         }},
        {"correction: credit sale edited",
         [&](size_t r) {
             return std::function<void()>(
                 [&db, args = creditSale(ring[(r + 200) % ring.size()], creditEdited[r])] { saveSale(db, args); });
         }},
        {"correction: credit sale deleted",
         [&](size_t r) {
             return std::function<void()>([&db, id = creditDeleted[r]] { deleteSale(db, {.id = id, .userId = 1}); });
         }},
        {"correction: 10-line purchase edited",
         [&](size_t r) {
             const long long id = postPurchase(db, r, purchaseLines(db));
             return std::function<void()>([&db, id, r, lines = purchaseLines(db)] { postPurchase(db, r, lines, id); });
         }},
        {"correction: 10-line purchase deleted",
         [&](size_t r) {
             const long long id = postPurchase(db, r, purchaseLines(db));
             return std::function<void()>([&db, id] { deletePurchase(db, {.id = id, .userId = 1}); });
         }},
        {"correction: customer payment replayed",
         [&](size_t r) {
             const long long sale = creditEdited[r];
             const Json payload{
                 {"event_uuid", newSyncUuid()},
                 {"customer_uuid", db.value("SELECT c.sync_uuid FROM sales s JOIN customers c ON c.id = s.customer_id "
                                            "WHERE s.id = ?",
                                            {sale})},
                 {"amount", 5.0},
                 {"note", nullptr},
                 {"sale_uuids", Json::array({db.value("SELECT sync_uuid FROM sales WHERE id = ?", {sale})})},
                 {"reference", "CP-1773482400000-" + std::to_string(900000 + r)},
                 {"created_at", localTimeText(now())}};
             return std::function<void()>([&db, payload] {
                 Transaction tx(db);
                 applyRemoteMoneyEvent(db, "customer_payment", payload);
                 tx.commit();
             });
         }},
    };
    // The log of the shop just built copied into the file first, as the idle program does.
    db.checkpoint();
    size_t posted = 0;
    for (const auto& [name, ready] : corrections) {
        if (!wanted(name, filter)) continue;
        Figure f{.name = name, .besideName = beside, .goalRatio = 10};
        for (size_t r = 0; r < kRounds; ++r) {
            const std::function<void()> work = ready(r);
            f.ours.push_back(millisecondsOf(work));
            f.beside.push_back(millisecondsOf([&] { saveSale(db, cashSale(ring[posted++ % ring.size()])); }));
            if (r % 8 == 7) db.checkpointPassive();  // as the shop's idle moments do, outside the timing
        }
        char note[64];
        std::snprintf(note, sizeof note, "%zu runs, slowest %.1f ms", kRounds,
                      *std::max_element(f.ours.begin(), f.ours.end()));
        f.note = note;
        figures.push_back(std::move(f));
    }
}

// ---- A customer who always pays a little behind: each payment ticks the sale the last one left
// part-open and her new one, so her payments chain her whole history together. A return of one unit
// on her newest sale spreads again only what follows the earliest payment it touches: with 4,000
// chained sales and payments it costs what it costs with 40. Each round posts (untimed) a new sale
// of 2 at 5 and a payment of 10 over the previous sale and it; the return is timed.

struct ChainedCustomer {
    long long id = 0;
    long long product = 0;
    long long newest = 0;  // her newest sale
};

// A new sale of 2 at 5 to her, and a payment of 10 over the sale before it and the new one.
void chainOnce(Db& db, ChainedCustomer& c) {
    const long long sale = jsonInt(saveSale(db, {.customerId = c.id,
                                                .customerName = "زبونة",
                                                .items = {Json{{"product_id", c.product}, {"cart_quantity", 2},
                                                               {"price", 5}}},
                                                .paid = 0,
                                                .paymentMethod = "آجل",
                                                .priceMode = "retail",
                                                .userId = 1})["id"]);
    std::vector<long long> named;
    if (c.newest != 0) named.push_back(c.newest);
    named.push_back(sale);
    customerPayment(db, {.amount = c.newest == 0 ? 5.0 : 10.0, .customerId = c.id, .userId = 1, .saleIds = named});
    c.newest = sale;
}

ChainedCustomer chainedCustomer(Db& db, const std::string& name, int sales) {
    ChainedCustomer c;
    c.id = saveParty(db, {.party = Json{{"name", name}}, .type = "customer", .userId = 1});
    c.product = nextProduct();
    db.exec("UPDATE products SET quantity = 1000000 WHERE id = ?", {c.product});
    for (int i = 0; i < sales; ++i) chainOnce(db, c);
    return c;
}

void returnOneOfTheNewest(Db& db, const ChainedCustomer& c) {
    const Json line = db.value("SELECT id FROM sale_items WHERE sale_id = ?", {c.newest});
    returnSale(db, {.items = {Json{{"sale_item_id", line}, {"quantity", 1}}}, .saleId = c.newest, .userId = 1});
}

void measureChainedCustomers(const std::string& filter) {
    const char* name = "correction: return on the newest of 4,000 chained sales";
    if (!wanted(name, filter)) return;
    constexpr size_t kRounds = 31;
    Db& db = *yearShop().db;
    ChainedCustomer longHistory = chainedCustomer(db, "زبونة قديمة", 4000);
    ChainedCustomer shortHistory = chainedCustomer(db, "زبونة جديدة", 40);
    db.checkpoint();
    Figure f{.name = name, .besideName = "the same with 40", .goalRatio = 3};
    for (size_t r = 0; r < kRounds; ++r) {
        chainOnce(db, longHistory);
        f.ours.push_back(millisecondsOf([&] { returnOneOfTheNewest(db, longHistory); }));
        chainOnce(db, shortHistory);
        f.beside.push_back(millisecondsOf([&] { returnOneOfTheNewest(db, shortHistory); }));
        if (r % 8 == 7) db.checkpointPassive();
    }
    char note[64];
    std::snprintf(note, sizeof note, "%zu runs, slowest %.1f ms", kRounds,
                  *std::max_element(f.ours.begin(), f.ours.end()));
    f.note = note;
    figures.push_back(std::move(f));
}

// The daily backup as the shop runs it (its own connection and thread), with five-line cash sales
// posted through the database thread for as long as it runs, one every 50 ms (busier than any
// till); beside, the same sales with no backup running.
QCoro::Task<void> dailyBackupThen(bool* done) {
    co_await AppDatabase::instance().backUpDailyIfDue();
    *done = true;
}

// The time between two sales, with the event loop turning (the backup's steps come back on it).
void pause() {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(50), &loop, &QEventLoop::quit);
    loop.exec();
}

void measureSaleDuringBackup(const std::string& filter) {
    const std::string name = "a sale posted while the daily backup runs";
    if (!wanted(name, filter)) return;
    AppDatabase& shop = AppDatabase::instance();
    shop.setPathForTesting(shopPath());
    const std::vector<Sale> ring = carts(5);
    Figure f{.name = name, .besideName = "a sale alone", .goalMs = 50, .worstCounts = true};
    size_t n = 0;
    const auto postOne = [&] {
        SaveSaleArgs args = cashSale(ring[n++ % ring.size()]);
        return millisecondsOf([&] { await(BusinessService::instance().saveSale(std::move(args))); });
    };
    double backupMs = 0;
    for (int round = 0; round < 2; ++round) {
        await(shop.setSetting("last_auto_backup", ""));
        bool done = false;
        const Clock::time_point start = Clock::now();
        QCoro::Task<void> backup = dailyBackupThen(&done);
        while (!done) {
            f.ours.push_back(postOne());
            pause();
        }
        await(std::move(backup));
        backupMs = std::max(backupMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        for (int i = 0; i < 100; ++i) {
            f.beside.push_back(postOne());
            pause();
        }
    }
    const auto over = std::count_if(f.ours.begin(), f.ours.end(), [&f](double ms) { return ms > f.goalMs; });
    char note[160];
    std::snprintf(note, sizeof note, "%zu sales (%ld over %.0f ms), median %.1f ms, backups of up to %.1f s; alone worst %.1f ms",
                  f.ours.size(), static_cast<long>(over), f.goalMs, median(f.ours), backupMs / 1000,
                  *std::max_element(f.beside.begin(), f.beside.end()));
    f.note = note;
    figures.push_back(std::move(f));
    shop.setPathForTesting(std::nullopt);
}

// ---- Files: backup and restore beside SQLite's own copy of the file.

void measureFiles(const std::string& filter) {
    const bool backupWanted = wanted("backup of the shop", filter);
    const bool restoreWanted = wanted("restore of the shop", filter);
    const bool spreadWanted = wanted("every payment of the shop spread once", filter);
    if (!backupWanted && !restoreWanted && !spreadWanted) return;
    Db& db = *yearShop().db;
    db.checkpoint();
    const QString folder = yearShop().folder.path();
    const std::string backupPath = (folder + "/bench-backup.json").toStdString();
    const std::string copyPath = (folder + "/bench-copy.db").toStdString();
    const auto vacuumInto = [&] {
        QFile::remove(QString::fromStdString(copyPath));
        db.exec("VACUUM INTO ?", {copyPath});
    };
    // The backup as the daily and manual backups read it: a connection of its own.
    const auto backup = [&] {
        onSnapshotReader(shopPath(), [&](Db& reader) {
            writeSnapshotFile(reader, backupPath);
            return backupPath;
        });
    };
    Figure backups{.name = "backup of the shop", .besideName = "VACUUM INTO", .goalRatio = 3};
    Figure restores{.name = "restore of the shop", .besideName = "VACUUM INTO", .goalRatio = 6};
    // What the update to schema 28 and every restore add: every customer's payments spread again.
    Figure spreads{.name = "every payment of the shop spread once", .besideName = "VACUUM INTO", .goalRatio = 0.5};
    backup();  // the file the restores read
    for (int round = 0; round < 3; ++round) {
        const double vacuum = millisecondsOf(vacuumInto);
        backups.beside.push_back(vacuum);
        restores.beside.push_back(vacuum);
        spreads.beside.push_back(vacuum);
        if (spreadWanted) {
            spreads.ours.push_back(millisecondsOf([&] {
                Transaction tx(db);
                spreadEveryPayment(db);
                tx.commit();
            }));
        }
        if (backupWanted) backups.ours.push_back(millisecondsOf(backup));
        if (restoreWanted) restores.ours.push_back(millisecondsOf([&] { restoreBackupFile(db, backupPath); }));
        QDir(QString::fromStdString(recoveryBackupFolder(shopPath()))).removeRecursively();
        db.checkpoint();
    }
    const double fileMb = static_cast<double>(QFileInfo(QString::fromStdString(backupPath)).size()) / 1e6;
    const double databaseMb = static_cast<double>(QFileInfo(QString::fromStdString(shopPath())).size()) / 1e6;
    char note[96];
    std::snprintf(note, sizeof note, "file %.0f MB, database %.0f MB", fileMb, databaseMb);
    backups.note = note;
    restores.note = "recovery backup, checks and swap";
    if (backupWanted) figures.push_back(std::move(backups));
    if (restoreWanted) figures.push_back(std::move(restores));
    if (spreadWanted) {
        char counted[96];
        std::snprintf(counted, sizeof counted, "%lld payments, %lld allocations",
                      jsonInt(db.value("SELECT COUNT(*) FROM customer_ledger WHERE entry_type = 'payment'")),
                      jsonInt(db.value("SELECT COUNT(*) FROM customer_payment_allocations")));
        spreads.note = counted;
        figures.push_back(std::move(spreads));
    }
}

void printTable() {
    std::printf("\n%-44s %12s %-34s %12s %7s  %-18s %s\n", "figure", "ours ms", "baseline", "baseline ms", "ratio",
                "goal", "");
    for (const Figure& f : figures) {
        const double ours = f.worstCounts && !f.ours.empty() ? *std::max_element(f.ours.begin(), f.ours.end())
                                                              : median(f.ours);
        const double beside = median(f.beside);
        std::string goal;
        if (f.goalMs > 0) goal += "<= " + std::to_string(static_cast<int>(f.goalMs)) + " ms";
        if (f.goalRatio > 0) {
            char ratio[24];
            std::snprintf(ratio, sizeof ratio, "%s<= %.2gx", goal.empty() ? "" : ", ", f.goalRatio);
            goal += ratio;
        }
        std::string verdict;
        if (!f.ours.empty()) {
            const bool inTime = f.goalMs <= 0 || ours <= f.goalMs;
            const bool inRatio = f.goalRatio <= 0 || (beside > 0 && ours / beside <= f.goalRatio);
            verdict = inTime && inRatio ? "met" : "NOT MET";
        }
        std::printf("%-44s ", f.name.c_str());
        if (f.ours.empty()) {
            std::printf("%12s ", "-");
        } else {
            std::printf("%12.1f ", ours);
        }
        std::printf("%-34s ", f.besideName.empty() ? "-" : f.besideName.c_str());
        if (f.beside.empty()) {
            std::printf("%12s %7s", "-", "-");
        } else if (f.ours.empty()) {
            std::printf("%12.1f %7s", beside, "-");
        } else {
            std::printf("%12.1f %6.2fx", beside, ours / beside);
        }
        std::printf("  %-18s %-8s %s\n", goal.c_str(), verdict.c_str(), f.note.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);  // the till's window, the database thread's replies and the sync nudge
    // The offscreen platform warns at every window the till opens; the table is what is read here.
    static const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.contains(QLatin1String("propagateSizeHints"))) previous(type, context, message);
        });
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);  // as the root sets it for Arabic
    fillPageMakers();
    AccountState owner;
    owner.isOwner = true;
    AuthService::instance().adopt(&owner);
    const std::string filter = argc > 1 ? argv[1] : "";
    yearShop();
    measureTill(filter);
    measureDeepPage(filter);
    measureYearReport(filter);
    measureTwentyLineSale(filter);
    measureCorrections(filter);
    measureChainedCustomers(filter);
    measureSaleDuringBackup(filter);
    measureFiles(filter);
    printTable();
    return 0;
}
