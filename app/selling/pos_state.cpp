#include "selling/pos_state.h"

#include <QStringList>

#include <cmath>

#include "account/auth_service.h"
#include "business/business_service.h"
#include "business/business_frame.h"
#include "common/async.h"
#include "common/errors.h"
#include "common/number_text.h"
#include "database/app_database.h"
#include "database/barcode.h"
#include "database/change_mark.h"
#include "database/store_defaults.h"
#include "database/settings_store.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "queries/document_queries.h"
#include "queries/lookup_lists.h"
#include "queries/packed_products.h"
#include "queries/product_queries.h"
#include "selling/sale_line_units.h"
#include "ui/formatting.h"
#include "ui/key_routing.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <qcoro/qcorofuture.h>

namespace tpos {
namespace {

const QString kByWeight = QStringLiteral("بالوزن");

std::optional<long long> currentUserId() {
    if (auto user = AuthService::instance().currentUser()) return user->id;
    return std::nullopt;
}

bool userCan(const char* permission) {
    auto user = AuthService::instance().currentUser();
    return user && user->can(permission);
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString readName(TillRead part) {
    switch (part) {
    case TillRead::HeldInvoices: return tr(QStringLiteral("الفواتير المعلّقة"), QStringLiteral("the held invoices"));
    case TillRead::Products: return tr(QStringLiteral("الأصناف"), QStringLiteral("the products"));
    case TillRead::Customers: return tr(QStringLiteral("العملاء"), QStringLiteral("the customers"));
    case TillRead::HeldPurchase:
        return tr(QStringLiteral("فاتورة الشراء المعلّقة"), QStringLiteral("the held purchase invoice"));
    }
    return {};
}

// A read of one part of what the till shows that failed; its text is the failure's.
class PartUnread : public std::runtime_error {
public:
    PartUnread(TillRead which, const std::exception& failure) : std::runtime_error(failure.what()), part(which) {}
    TillRead part;
};

// Reads one part inside a job that reads several: a failure names the part.
template <class Read>
auto readPart(TillRead part, Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const PartUnread&) {
        throw;
    } catch (const std::exception& e) {
        throw PartUnread(part, e);
    }
}

// The tills made and not yet released, oldest first, and the sales' outcomes that ended while no
// till could tell them. The event loop's thread only.
struct Tills {
    std::vector<PosState*> made;
    std::vector<std::function<void(PosState&)>> waiting;
};

Tills& tills() {
    static Tills* all = new Tills();  // never released, like every service
    return *all;
}

// The first run is a screenful or several; the next are larger, yet each stays a short database
// job, so a sale posted meanwhile waits little behind it.
constexpr long long kFirstRun = 200;
constexpr long long kRun = 4096;

using Costs = std::unordered_map<long long, double>;

// The ids of the products the stored held invoices name; none when the text is unreadable (the
// restore then changes nothing).
std::vector<long long> draftedIds(const std::string& text) {
    std::vector<long long> ids;
    const Json stored = Json::parse(text, nullptr, false);
    if (!stored.is_object() || !stored.contains("drafts") || !stored["drafts"].is_array()) return ids;
    for (const Json& draft : stored["drafts"]) {
        if (!draft.is_object() || !draft.contains("items") || !draft["items"].is_array()) continue;
        for (const Json& item : draft["items"]) {
            if (item.is_object() && item.contains("id") && item["id"].is_number()) ids.push_back(jsonInt(item["id"]));
        }
    }
    return ids;
}

// Reads the stored held invoices, and tells whether they are what this till last wrote.
DraftsRead readDrafts(Db& db, const DraftsLedger& ledger) {
    DraftsRead read;
    read.text = readSetting(db, "pos_drafts");
    read.wroteBefore = ledger.written;
    read.lastWritten = ledger.written && ledger.text == read.text;
    read.covered = ledger.covered;
    return read;
}

// Writes the held invoices as this till's own store.
void writeDrafts(Db& db, DraftsLedger& ledger, std::string text, long long covered) {
    writeSetting(db, "pos_drafts", text);
    ledger.wrote(std::move(text), covered);
}

// True when a store text holds at least one held invoice (a load then empties the paid texts).
bool holdsInvoices(const std::string& text) {
    HeldInvoices probe;
    return probe.restore(text, [](long long) -> const Json* { return nullptr; });
}

// Tells what a read of the held invoices left out because it could not be read.
QString unreadableNotice(const UnreadableHeld& unreadable) {
    if (unreadable.whole) {
        return tr(QStringLiteral("تعذّرت قراءة الفواتير المعلّقة المحفوظة فلم تُسترجع"),
                  QStringLiteral("The stored held invoices could not be read and were not restored"));
    }
    QStringList parts;
    for (int invoice : unreadable.lines) {
        parts << tr(QStringLiteral("سطر من فاتورة "), QStringLiteral("a line of Invoice ")) + QString::number(invoice + 1);
    }
    for (int i = 0; i < unreadable.invoices; ++i) parts << tr(QStringLiteral("فاتورة كاملة"), QStringLiteral("a whole invoice"));
    return tr(QStringLiteral("أُسقط من الفواتير المعلّقة ما تعذّرت قراءته: "),
              QStringLiteral("Dropped from the held invoices as unreadable: ")) +
           parts.join(tr(QStringLiteral("، "), QStringLiteral(", ")));
}

// What the first load reads before it shows anything.
struct FirstRead {
    long long mark = 0;  // the change mark the rows read reflect
    long long warehouseId = 1;
    TillCatalogue::Run run;
    bool complete = false;
    DraftsRead drafts;           // the held invoices, read first
    TillCatalogue::Run drafted;  // the products they name, wherever they stand
    TillCatalogue::Run early;    // the first screenful of the default category, wherever it stands
    bool categoryFound = false;
    std::string purchaseDraft;
};

// A run of the catalogue after a product, with every product's last cost read in one pass the
// first time and handed on to the next runs.
struct NextRun {
    TillCatalogue::Run run;
    bool last = false;
    std::shared_ptr<const Costs> costs;
};

NextRun readNextRun(Db& db, CatalogueRunArgs args, std::shared_ptr<const Costs> costs) {
    if (!costs) costs = std::make_shared<const Costs>(lastPurchaseCosts(db));
    args.costs = costs.get();
    args.limit = kRun;
    PackedProducts read = readCatalogueRun(db, args);
    NextRun next;
    next.last = static_cast<long long>(read.rows.size()) < kRun;
    next.run = TillCatalogue::Run::prepare(std::move(read));
    next.costs = std::move(costs);
    return next;
}

// Starts reading the run after `after` (the database thread takes it at once); awaited later, so
// the next run is read while the till takes in the one before.
QCoro::Task<NextRun> startRun(long long warehouseId, std::optional<CatalogueKey> after, std::shared_ptr<const Costs> costs) {
    auto job = [args = CatalogueRunArgs{.warehouseId = warehouseId, .after = std::move(after)},
                costs = std::move(costs)](Db& db) { return readNextRun(db, args, costs); };
    return AppDatabase::instance().run(std::move(job));
}

// Beyond this many products changed, reading the catalogue whole costs less than putting each
// one in its place.
constexpr size_t kMostChangedProducts = 1000;

// What changed since a mark, read in one job with the mark it reached.
struct ChangedRows {
    ChangeSet changes;
    TillCatalogue::Run products;  // the changed products still on sale here
    std::vector<Row> customers;   // the changed customers still active
    std::optional<std::string> purchaseDraft;
};

ChangedRows readChanged(Db& db, long long since) {
    ChangedRows out;
    readPart(TillRead::Products, [&] {
        out.changes = changesSince(db, since, kMostChangedProducts);
        if (out.changes.everything || out.changes.products.empty()) return;
        out.products =
            TillCatalogue::Run::prepare(readCatalogueProducts(db, activeWarehouseId(db), out.changes.products));
    });
    if (out.changes.everything) return out;
    if (!out.changes.customers.empty()) {
        out.customers = readPart(TillRead::Customers, [&] { return customersAmong(db, out.changes.customers); });
    }
    if (out.changes.purchaseDraft) {
        out.purchaseDraft = readPart(TillRead::HeldPurchase, [&] { return readSetting(db, "purchase_draft"); });
    }
    return out;
}

}  // namespace

CatalogueIndex CatalogueIndex::build(std::vector<Row> rows) {
    CatalogueIndex index;
    const size_t n = rows.size();
    index.names.reserve(n);
    index.categories.reserve(n);
    index.barcodes.reserve(n);
    index.categoryTexts.reserve(n);
    index.byBarcode.reserve(n);
    index.byId.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const Row& row = rows[i];
        index.names.push_back(columnText(row, "name").toLower());
        QString category = columnText(row, "category");
        index.categories.push_back(category.toLower());
        index.categoryTexts.push_back(std::move(category));
        const QString code = normalizeBarcode(columnText(row, "barcode"));
        index.barcodes.push_back(code.toLower());
        if (!code.isEmpty()) index.byBarcode.try_emplace(code, static_cast<int>(i));
        index.byId.try_emplace(rowId(row), static_cast<int>(i));
    }
    index.rows = std::move(rows);
    return index;
}

const Row* CatalogueIndex::find(long long id) const {
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : &rows[static_cast<size_t>(it->second)];
}

CompletionFigures completionFigures(double total, const QString& paidText, double previousBalance) {
    CompletionFigures f;
    f.paid = parseNumber(paidText).value_or(0);
    f.unpaid = !(total <= f.paid + kTolerance);
    const double held = std::clamp(f.paid, 0.0, std::max(total, 0.0));
    f.remaining = std::max(0.0, total - held);
    f.newBalance = (total + previousBalance) - held;
    return f;
}

SaveSaleArgs buildSaleArgs(const Cart& cart, bool wholesale, double total, double paid,
                           const std::optional<Row>& customer, std::optional<long long> userId) {
    SaveSaleArgs args;
    if (customer) {
        args.customerId = rowId(*customer);
        args.customerName = columnText(*customer, "name").toStdString();
    } else {
        args.customerName = "عميل نقدي";
    }
    args.items.reserve(cart.size());
    for (const auto& entry : cart.lines()) {
        Json item = entry.second;
        item["conversion_factor"] = lineFactor(item);
        args.items.push_back(std::move(item));
    }
    args.paymentMethod = total <= paid + kTolerance ? "نقدي" : "آجل";
    args.priceMode = wholesale ? "wholesale" : "retail";
    args.paid = paid;
    args.userId = userId;
    return args;
}

void DraftsLedger::wrote(std::string stored, long long changesHeld) {
    text = std::move(stored);
    written = true;
    covered = changesHeld;
}

PosState::PosState(TillHost& host)
    : host_(host),
      invoices_(std::make_shared<HeldInvoices>()),
      alive_(std::make_shared<bool>(true)),
      ledger_(std::make_shared<DraftsLedger>()),
      firstShown_(std::make_shared<QPromise<void>>()) {
    firstShown_->start();
    cartInLbp = StoreDefaults::instance().cartInLbp;
    printSale = [](Row sale) { return PrintService::instance().printSale(std::move(sale)); };
    tills().made.push_back(this);
}

PosState::~PosState() {
    *alive_ = false;
    std::erase(tills().made, this);
}

bool PosState::canTell() const { return host_.tillShown() && firstShown_->future().isFinished(); }

void PosState::tellInTillShown(Outcome outcome) {
    std::vector<PosState*>& made = tills().made;
    for (auto till = made.rbegin(); till != made.rend(); ++till) {
        if ((*till)->canTell()) {
            outcome(**till);
            return;
        }
    }
    tills().waiting.push_back(std::move(outcome));
}

void PosState::tellWaitingOutcomes() {
    if (!canTell()) return;
    for (Outcome& outcome : std::exchange(tills().waiting, {})) outcome(*this);
}

void PosState::resetOutcomesForTesting() { tills().waiting.clear(); }

void PosState::changed() { host_.refresh(); }

void PosState::setCatalogue(TillCatalogue catalogue) {
    catalogue_ = std::move(catalogue);
    ++catalogueVersion_;
    ++shape_;
    filterChanged();
}

void PosState::appendRun(TillCatalogue::Run run) {
    const int from = static_cast<int>(catalogue_.size());
    const bool amongEarly = catalogue_.early() > 0;
    catalogue_.append(std::move(run));
    ++catalogueVersion_;
    if (amongEarly) {
        // The run went in before the early products: the positions after it moved. The rows shown
        // are found again; when they only grew at the end, the grid keeps its place.
        ++shape_;
        if (visibleDirty_) return;
        const std::vector<long long> shown = visibleIds_;
        visibleDirty_ = true;
        visibleRows();
        if (visibleIds_.size() < shown.size() || !std::equal(shown.begin(), shown.end(), visibleIds_.begin())) {
            ++filterVersion_;
        }
        return;
    }
    if (visibleDirty_) return;
    // The products that arrived join the rows shown at their end when they pass the filter.
    std::vector<int> arrived(catalogue_.size() - static_cast<size_t>(from));
    std::iota(arrived.begin(), arrived.end(), from);
    const TillCatalogue::Found found = passing(&arrived);
    for (size_t i = 0; i < found.positions.size(); ++i) {
        visible_.push_back(found.positions[i]);
        visibleAt_.push_back(found.at[i]);
        visibleIds_.push_back(catalogue_.at(found.positions[i]).id);
    }
}

void PosState::store() {
    // Before the held invoices are read back there is nothing of them to write; a replay stores once
    // at its end.
    if (!draftsRead_ || replaying_) return;
    startDetached(persistDrafts());
}

template <class Again>
bool PosState::takeNow(Again again) {
    if (replaying_) return true;
    ++changeSerial_;
    if (!draftsRead_ || draftReads_ > 0) changes_.push_back({changeSerial_, std::function<void()>(std::move(again))});
    if (!draftsRead_) tellWaiting(TillRead::HeldInvoices);
    return draftsRead_;
}

void PosState::tellWaiting(TillRead waitedFor) {
    if (!unread_ || !host_.tillShown()) return;
    host_.showNotice(tr(QStringLiteral("ينتظر هذا قراءة "), QStringLiteral("This waits for ")) + readName(waitedFor) +
                     tr(QStringLiteral(" وقد تعذّرت، اضغط F5 لإعادة المحاولة"),
                        QStringLiteral(", which could not be read: press F5 to try again")));
}

void PosState::tellLoadFailed(TillRead part, const QString& failure) {
    unread_ = part;
    // The catalogue shown stands (a reload's read failed): what changed is read from its own mark.
    if (catalogue_.complete()) loading_ = false;
    if (!host_.tillShown()) return;
    host_.showError(tr(QStringLiteral("تعذّرت قراءة "), QStringLiteral("Could not read ")) + readName(part) +
                    QStringLiteral(": ") + failure +
                    tr(QStringLiteral("، اضغط F5 لإعادة المحاولة"), QStringLiteral(", press F5 to try again")));
    if (!draftsRead_ && !changes_.empty()) tellWaiting(TillRead::HeldInvoices);
    if (waitingShown_ > 0) tellWaiting(part);
    if (waitingCatalogue_ > 0) tellWaiting(TillRead::Products);
}

template <class Job>
QCoro::Task<std::invoke_result_t<Job, Db&>> PosState::readingDrafts(Job job) {
    auto alive = alive_;
    ++draftReads_;
    try {
        co_return co_await AppDatabase::instance().run(std::move(job));
    } catch (...) {
        if (*alive) draftReadAnswered();
        throw;
    }
}

void PosState::draftReadAnswered() {
    --draftReads_;
    if (draftReads_ == 0 && draftsRead_) changes_.clear();
}

std::unordered_map<long long, QString> PosState::heldNames() const {
    std::unordered_map<long long, QString> names;
    for (const Cart& cart : invoices_->carts) {
        for (const auto& [id, line] : cart.lines()) names.try_emplace(id, columnText(line, "name"));
    }
    return names;
}

std::vector<std::pair<int, long long>> PosState::putDraftsInPlace(
    const DraftsRead& read, const std::function<const Json*(long long id)>& product) {
    std::vector<std::pair<int, long long>> gone;
    // The read is this till's own when it finds what this till last wrote, or, written nothing
    // yet, what it last read.
    const bool own = draftsRead_ && (read.wroteBefore ? read.lastWritten : read.text == placedText_);
    if (own) {
        // This till holds what was read and what was changed since, and the lines of a sale being
        // saved leave as the sale ends: putting the read in place would bring those back. Only
        // what a load changes goes: the paid texts, and lines whose product left.
        draftReadAnswered();
        if (holdsInvoices(read.text)) {
            for (QString& paid : invoices_->paidTexts) paid.clear();
        }
        refreshLines(product, draftedIds(read.text));
        return gone;
    }
    const bool first = !draftsRead_;
    UnreadableHeld unreadable;
    const bool restored = invoices_->restore(read.text, product, &gone, &unreadable);
    if (unreadable.any()) unreadable_ = unreadableNotice(unreadable);
    draftsRead_ = true;
    // The changes the read does not hold are made on it: before the first read every change
    // waited for it; after, another writer replaced this till's store, and what was changed since
    // this till last wrote or read is made again.
    const long long after = std::max(read.covered, placedAfter_);
    bool replayed = false;
    if (restored || first) {
        replaying_ = true;
        for (size_t i = 0; i < changes_.size(); ++i) {
            if (changes_[i].serial <= after) continue;
            std::function<void()> again = changes_[i].again;
            again();
            replayed = true;
        }
        replaying_ = false;
    }
    placedText_ = read.text;
    placedAfter_ = changeSerial_;
    draftReadAnswered();
    // What was left out leaves the file too, so that the clerk is told once; a text that is no
    // store at all is only written over by a change.
    if (replayed || !gone.empty() || (unreadable.any() && !unreadable.whole)) store();
    if (gone.empty()) tellDepartures();
    return gone;
}

QCoro::Task<void> PosState::tellGone(std::vector<std::pair<int, long long>> gone,
                                     std::unordered_map<long long, QString> names) {
    auto alive = alive_;
    std::vector<long long> unknown;
    for (const auto& [invoice, id] : gone) {
        if (!names.contains(id)) unknown.push_back(id);
    }
    if (!unknown.empty()) {
        // Lines stored before this till held them: the name the product row still has.
        auto job = [unknown](Db& db) {
            std::unordered_map<long long, QString> found;
            for (long long id : unknown) {
                const Json name = db.value("SELECT name FROM products WHERE id = ?", {id});
                if (name.is_string()) found.emplace(id, QString::fromStdString(name.get<std::string>()));
            }
            return found;
        };
        std::unordered_map<long long, QString> found = co_await AppDatabase::instance().run(std::move(job));
        if (!*alive) co_return;
        names.merge(found);
    }
    for (const auto& [invoice, id] : gone) {
        if (const auto it = names.find(id); it != names.end()) departures_.emplace_back(invoice, it->second);
    }
    tellDepartures();
}

// ---- Held invoices and cart ----

QCoro::Task<void> PosState::load() {
    const int generation = ++loadGeneration_;
    unread_.reset();
    loading_ = true;
    loadMark_.reset();
    QCoro::Task<void> reading = catalogue_.complete() ? loadAside(generation, true) : loadShown(generation);
    co_await toldLoad(generation, std::move(reading));
}

QCoro::Task<void> PosState::reloadCatalogue() {
    const int generation = ++loadGeneration_;
    loading_ = true;
    loadMark_.reset();
    QCoro::Task<void> reading = loadAside(generation, false);
    co_await toldLoad(generation, std::move(reading));
}

QCoro::Task<void> PosState::toldLoad(int generation, QCoro::Task<void> reading) {
    auto alive = alive_;
    try {
        co_await std::move(reading);
    } catch (const std::exception& e) {
        // A later load reads it all again.
        if (!*alive || generation != loadGeneration_) co_return;
        const auto* unread = dynamic_cast<const PartUnread*>(&e);
        tellLoadFailed(unread != nullptr ? unread->part : reading_, errorText(e));
    }
}

QCoro::Task<void> PosState::finishLoad(int generation, long long mark) {
    if (generation != loadGeneration_) co_return;
    loading_ = false;
    changeMark_ = mark;
    co_await applyChanges();
}

QCoro::Task<void> PosState::catalogueArrived() {
    auto alive = alive_;
    ++waitingCatalogue_;
    while (*alive && !catalogue_.complete() && arriving_) {
        QFuture<void> arrived = arriving_->future();
        co_await qCoro(arrived).waitForFinished();
    }
    if (*alive) --waitingCatalogue_;
}

QCoro::Task<void> PosState::loadShown(int generation) {
    auto alive = alive_;
    arriving_ = std::make_shared<QPromise<void>>();
    arriving_->start();
    auto arriving = arriving_;
    const std::string wanted =
        categoryChosen ? std::string() : QString::fromStdString(StoreDefaults::instance().category).trimmed().toStdString();
    auto first = [wanted, ledger = ledger_](Db& db) {
        FirstRead read;
        readPart(TillRead::Products, [&] {
            read.mark = currentChangeMark(db);
            read.warehouseId = activeWarehouseId(db);
        });
        read.drafts = readPart(TillRead::HeldInvoices, [&] { return readDrafts(db, *ledger); });
        readPart(TillRead::Products, [&] {
            PackedProducts products = readCatalogueRun(db, {.warehouseId = read.warehouseId, .limit = kFirstRun});
            read.complete = static_cast<long long>(products.rows.size()) < kFirstRun;
            read.run = TillCatalogue::Run::prepare(std::move(products));
            read.drafted =
                TillCatalogue::Run::prepare(readCatalogueProducts(db, read.warehouseId, draftedIds(read.drafts.text)));
            if (!wanted.empty()) {
                read.early = TillCatalogue::Run::prepare(readCatalogueRun(
                    db, {.warehouseId = read.warehouseId, .limit = kFirstRun, .category = wanted}));
                read.categoryFound = !read.early.products.empty();
            }
        });
        read.purchaseDraft = readPart(TillRead::HeldPurchase, [&] { return readSetting(db, "purchase_draft"); });
        return read;
    };
    // A failure leaves the held invoices unread: every change of them waits for a read, and says so.
    QCoro::Task<FirstRead> firstRead = readingDrafts(std::move(first));
    FirstRead read = co_await std::move(firstRead);
    if (!*alive) co_return;
    if (generation == loadGeneration_) loadMark_ = read.mark;
    TillCatalogue catalogue;
    catalogue.append(std::move(read.run));
    if (read.complete) {
        catalogue.setComplete();
    } else if (read.categoryFound) {
        // The first screen under the default category shows its products, wherever they stand.
        catalogue.addEarly(std::move(read.early));
    }
    // The held invoices come back against the products read so far and those they name, before
    // anything else: the changes the clerk made meanwhile wait for them. A later load's read does
    // as well as this one's for a till that has read none yet.
    if (!draftsRead_ || generation == loadGeneration_) {
        TillCatalogue drafted;
        drafted.append(std::move(read.drafted));
        std::function<const Json*(long long)> product = [&catalogue, &drafted](long long id) {
            const Json* row = catalogue.find(id);
            return row != nullptr ? row : drafted.find(id);
        };
        std::unordered_map<long long, QString> names = heldNames();
        std::vector<std::pair<int, long long>> gone = putDraftsInPlace(read.drafts, product);
        if (!gone.empty()) co_await tellGone(std::move(gone), std::move(names));
        if (!*alive) co_return;
    } else {
        draftReadAnswered();
    }
    reading(generation, TillRead::Customers);
    PartyListArgs allCustomers;
    std::vector<Row> customerRows = co_await AppQueries::instance().customers(std::move(allCustomers));
    if (!*alive || generation != loadGeneration_ || !host_.tillShown()) co_return;
    setCatalogue(std::move(catalogue));
    customers_ = std::move(customerRows);
    firstShown_->finish();
    purchaseDraftHeld = !QString::fromStdString(read.purchaseDraft).trimmed().isEmpty();
    if (!categoryChosen) {
        categoryChosen = true;
        if (read.categoryFound) category = QString::fromStdString(wanted);
    }
    changed();
    tellWaitingOutcomes();
    // The rest comes a run at a time; the till is in use meanwhile.
    reading(generation, TillRead::Products);
    if (!catalogue_.complete()) {
        QCoro::Task<NextRun> pending = startRun(read.warehouseId, catalogue_.last(), nullptr);
        while (true) {
            NextRun next = co_await std::move(pending);
            if (!*alive || generation != loadGeneration_) co_return;
            if (!next.last) pending = startRun(read.warehouseId, next.run.last, next.costs);
            appendRun(std::move(next.run));
            if (next.last) catalogue_.setComplete();
            changed();
            if (next.last) break;
        }
    }
    arriving->finish();
    // What changed while the runs were read is put in place before anything waits on the rest.
    co_await finishLoad(generation, read.mark);
    if (!*alive) co_return;
    if (!initialCodeUsed && initialCode) {
        initialCodeUsed = true;
        host_.setSearchText(*initialCode);
        co_await submitScannedCode(*initialCode);
    }
}

QCoro::Task<void> PosState::loadAside(int generation, bool readStore) {
    auto alive = alive_;
    auto next = std::make_shared<TillCatalogue>();
    struct Start {
        long long mark = 0;
        long long warehouseId = 1;
    };
    auto begin = [](Db& db) { return Start{currentChangeMark(db), activeWarehouseId(db)}; };
    reading(generation, TillRead::Products);
    const Start start = co_await AppDatabase::instance().run(std::move(begin));
    if (!*alive || generation != loadGeneration_) co_return;
    loadMark_ = start.mark;
    QCoro::Task<NextRun> pending = startRun(start.warehouseId, std::nullopt, nullptr);
    while (true) {
        NextRun run = co_await std::move(pending);
        if (!*alive || generation != loadGeneration_) co_return;
        if (!run.last) pending = startRun(start.warehouseId, run.run.last, run.costs);
        next->append(std::move(run.run));
        if (run.last) {
            next->setComplete();
            break;
        }
    }
    reading(generation, TillRead::Customers);
    PartyListArgs allCustomers;
    std::vector<Row> customerRows = co_await AppQueries::instance().customers(std::move(allCustomers));
    if (!*alive) co_return;
    reading(generation, TillRead::HeldPurchase);
    const std::string purchaseDraft = co_await AppDatabase::instance().setting("purchase_draft");
    if (!*alive || generation != loadGeneration_) co_return;
    if (readStore) {
        reading(generation, TillRead::HeldInvoices);
        std::function<const Json*(long long)> product = [next](long long id) { return next->find(id); };
        co_await restoreDrafts(std::move(product));
        if (!*alive || generation != loadGeneration_) co_return;
    }
    if (!host_.tillShown()) co_return;
    setCatalogue(std::move(*next));
    customers_ = std::move(customerRows);
    firstShown_->finish();
    purchaseDraftHeld = !QString::fromStdString(purchaseDraft).trimmed().isEmpty();
    if (!readStore) {
        // Every held line from the catalogue as it now stands.
        std::vector<long long> held;
        for (const Cart& cart : invoices_->carts) {
            for (long long id : cart.ids()) held.push_back(id);
        }
        refreshLines([this](long long id) { return catalogue_.find(id); }, held);
    }
    changed();
    tellWaitingOutcomes();
    co_await finishLoad(generation, start.mark);
}

QCoro::Task<void> PosState::persistDrafts() {
    if (!draftsRead_) co_return;
    // What a sale under way takes out is decided when the store is written, not now.
    auto job = [drafts = StoredDrafts(*invoices_), ledger = ledger_, covered = changeSerial_](Db& db) {
        writeDrafts(db, *ledger, drafts.text(), covered);
    };
    co_await AppDatabase::instance().run(std::move(job));
}

QCoro::Task<void> PosState::restoreDrafts(std::function<const Json*(long long id)> product) {
    auto alive = alive_;
    auto job = [ledger = ledger_](Db& db) { return readDrafts(db, *ledger); };
    QCoro::Task<DraftsRead> reading = readingDrafts(std::move(job));
    DraftsRead read = co_await std::move(reading);
    if (!*alive) co_return;
    // The names the clerk saw on the lines held until now.
    std::unordered_map<long long, QString> names = heldNames();
    std::vector<std::pair<int, long long>> gone = putDraftsInPlace(read, product);
    if (!gone.empty()) co_await tellGone(std::move(gone), std::move(names));
}

QCoro::Task<void> PosState::refreshChanged() {
    tellWaitingOutcomes();
    co_await applyChanges();
}

QCoro::Task<std::unordered_map<long long, Row>> PosState::applyChanges(bool everyRow) {
    auto alive = alive_;
    std::unordered_map<long long, Row> rows;
    // While a load reads, from the mark it started at (none yet: its own read covers it).
    const std::optional<long long> since = loading_ ? loadMark_ : std::optional<long long>(changeMark_);
    if (!since) co_return rows;
    const bool duringLoad = loading_;
    const long long serial = ++changeReads_;
    auto job = [from = *since](Db& db) { return readChanged(db, from); };
    ChangedRows read = co_await AppDatabase::instance().run(std::move(job));
    // Unpacking a row costs more than reading it: only the rows someone looks at.
    for (const TillCatalogue::Product& product : read.products.products) {
        if (everyRow || invoices_->holds(product.id)) {
            rows.emplace(product.id, unpackProduct(product.bytes, read.products.columns));
        }
    }
    // A read that an earlier-finished later read covers has nothing to add.
    if (!*alive || serial <= changeReadPut_) co_return rows;
    changeReadPut_ = serial;
    if (read.changes.everything) {
        // A load under way reads everything again at its end.
        if (!duringLoad && !loading_) co_await reloadCatalogue();
        co_return rows;
    }
    if (!read.changes.products.empty()) {
        if (catalogue_.put(std::move(read.products), read.changes.products)) {
            ++shape_;
            filterChanged();
        }
        ++catalogueVersion_;
        refreshLines(
            [&rows](long long id) {
                const auto it = rows.find(id);
                return it == rows.end() ? nullptr : &it->second;
            },
            read.changes.products);
    }
    if (!read.changes.customers.empty()) putCustomers(std::move(read.customers), read.changes.customers);
    if (read.purchaseDraft) purchaseDraftHeld = !QString::fromStdString(*read.purchaseDraft).trimmed().isEmpty();
    if (!duringLoad && !loading_) changeMark_ = read.changes.mark;
    if (host_.tillShown()) changed();
    tellDepartures();
    co_return rows;
}

void PosState::putCustomers(std::vector<Row> rows, const std::vector<long long>& ids) {
    const std::unordered_set<long long> changedIds(ids.begin(), ids.end());
    std::erase_if(customers_, [&changedIds](const Row& row) { return changedIds.count(rowId(row)) != 0; });
    for (Row& row : rows) {
        const auto place = std::lower_bound(customers_.begin(), customers_.end(), row, partyBefore);
        customers_.insert(place, std::move(row));
    }
}

void PosState::refreshLines(const std::function<const Row*(long long id)>& row, const std::vector<long long>& ids) {
    bool left = false;
    for (size_t i = 0; i < invoices_->carts.size(); ++i) {
        Cart& cart = invoices_->carts[i];
        for (long long id : ids) {
            const Json* held = cart.find(id);
            if (held == nullptr) continue;
            const Row* now = row(id);
            if (now == nullptr) {
                departures_.emplace_back(static_cast<int>(i), columnText(*held, "name"));
                cart.remove(id);
                left = true;
                continue;
            }
            Json line = *now;
            line["cart_quantity"] = lineQuantity(*held);
            if (const std::optional<double> price = linePrice(*held)) line["price"] = *price;
            cart.put(id, std::move(line));
        }
    }
    if (!left) return;
    store();
    tellDepartures();
}

void PosState::tellDepartures() {
    if (holdDepartures_ > 0 || !host_.tillShown()) return;
    if (unreadable_) {
        host_.showNotice(*unreadable_);
        unreadable_.reset();
    }
    if (departures_.empty()) return;
    QStringList named;
    for (const auto& [invoice, name] : departures_) {
        named << QStringLiteral("«") + name + QStringLiteral("» ") + tr(QStringLiteral("من فاتورة "), QStringLiteral("from Invoice ")) +
                     QString::number(invoice + 1);
    }
    departures_.clear();
    host_.showNotice(tr(QStringLiteral("أُزيل من الفواتير المعلّقة ما لم يعد يُباع: "),
                        QStringLiteral("Removed from the held invoices as no longer sold: ")) +
                     named.join(tr(QStringLiteral("، "), QStringLiteral(", "))));
}

QCoro::Task<std::optional<Row>> PosState::productOfCode(QString code) {
    auto alive = alive_;
    bool lookedAgain = false;
    while (true) {
        if (const std::optional<int> position = catalogue_.positionOfCode(code)) {
            co_return *catalogue_.find(catalogue_.at(*position).id);
        }
        if (!catalogue_.complete() && arriving_) {
            tellWaiting(TillRead::Products);
            co_await catalogueArrived();
        } else if (!lookedAgain) {
            // A product added elsewhere since the till last read: found before anyone is asked to
            // create it again.
            lookedAgain = true;
            const std::unordered_map<long long, Row> rows = co_await applyChanges(true);
            if (!*alive) co_return std::nullopt;
            if (!catalogue_.positionOfCode(code)) {
                for (const auto& [id, row] : rows) {
                    if (!code.isEmpty() && normalizeBarcode(columnText(row, "barcode")) == code) co_return row;
                }
            }
        } else {
            co_return std::nullopt;
        }
        if (!*alive) co_return std::nullopt;
    }
}

void PosState::add(const Row& product) {
    if (columnText(product, "category") == kByWeight) {
        startDetached(addWeightedProduct(product));
        return;
    }
    addProductQuantity(product, 1);
}

void PosState::addProductQuantity(const Row& product, double quantity) {
    if (!takeNow([this, product, quantity] { addProductQuantity(product, quantity); })) return;
    invoices_->addQuantity(product, quantity);
    cursor.selection = rowId(product);
    changed();
    store();
}

QCoro::Task<void> PosState::addWeightedProduct(Row product) {
    auto alive = alive_;
    const auto it = product.find("wholesale_price");
    const double wholesale = it != product.end() && it->is_number() ? it->get<double>() : 0;
    const auto sale = product.find("sale_price");
    const double retail = sale != product.end() && sale->is_number() ? sale->get<double>() : 0;
    const double perKilo = invoices_->activeWholesale() && wholesale > 0 ? wholesale : retail;
    const std::optional<double> weight = co_await host_.askWeight(product, perKilo);
    if (!*alive || !host_.tillShown() || !weight) co_return;
    addProductQuantity(product, *weight);
}

void PosState::newDraft() {
    if (!takeNow([this] { newDraft(); })) return;
    invoices_->newDraft();
    cursor.selection.reset();
    changed();
    store();
}

void PosState::closeDraft(int index) {
    // The invoice that was active when the clerk asked is the active one of what a read brings.
    const bool active = index == invoices_->activeIndex();
    if (!takeNow([this, index, active] { closeDraft(active ? invoices_->activeIndex() : index); })) return;
    switch (invoices_->close(index)) {
    case HeldInvoices::Close::HasLines:
        host_.showError(QStringLiteral("الفاتورة معلّقة: أفرغ السلة أو احفظ الفاتورة أولاً"));
        return;
    case HeldInvoices::Close::OnlyOne:
        return;
    case HeldInvoices::Close::Closed:
        changed();
        store();
        return;
    }
}

void PosState::selectRelativeDraft(int delta) {
    if (!takeNow([this, delta] { selectRelativeDraft(delta); })) return;
    invoices_->selectRelative(delta);
    cursor.selection.reset();
    changed();
    store();
}

void PosState::selectDraft(int index) {
    // Before the read only the one invoice shows, active already: nothing to choose.
    if (!draftsRead_ && index == invoices_->activeIndex()) return;
    if (!takeNow([this, index] { selectDraft(index); })) return;
    invoices_->select(index);
    cursor.selection.reset();
    changed();
    store();
}

void PosState::toggleWholesale() {
    // Made on what a read brings as the clerk saw it: the flag shown, turned.
    const bool wanted = !invoices_->activeWholesale();
    if (!takeNow([this, wanted] { setWholesale(wanted); })) return;
    invoices_->setWholesale(wanted);
    changed();
    store();
}

void PosState::setWholesale(bool wholesale) {
    if (!takeNow([this, wholesale] { setWholesale(wholesale); })) return;
    invoices_->setWholesale(wholesale);
    changed();
    store();
}

void PosState::setQuantity(long long productId, double quantity) {
    if (!takeNow([this, productId, quantity] { setQuantity(productId, quantity); })) return;
    if (!invoices_->setQuantity(productId, quantity)) return;
    if (!(quantity > 0) && cursor.selection == productId) cursor.selection.reset();
    changed();
    store();
}

void PosState::setPrice(long long productId, double price) {
    if (!takeNow([this, productId, price] { setPrice(productId, price); })) return;
    if (!invoices_->setPrice(productId, price)) return;
    changed();
    store();
}

void PosState::restorePrice(long long productId, std::optional<double> price) {
    if (!takeNow([this, productId, price] { restorePrice(productId, price); })) return;
    if (!invoices_->restorePrice(productId, price)) return;
    changed();
    store();
}

void PosState::clearCart() {
    if (!takeNow([this] { clearCart(); })) return;
    invoices_->activeCart().clear();
    changed();
    store();
}

void PosState::putLine(long long cartSerial, long long productId, Json line) {
    HeldInvoices& held = *invoices_;
    Cart* cart = held.findCart(cartSerial);
    // Replaced since by a read of the store: the invoice shown.
    if (cart == nullptr) cart = &held.activeCart();
    const int index = static_cast<int>(cart - held.carts.data());
    // On what a read brings: the active invoice when it was the active one, else its place.
    const bool active = index == held.activeIndex();
    auto again = [this, index, active, productId, line] {
        HeldInvoices& read = *invoices_;
        putLine(read.carts[static_cast<size_t>(active ? read.activeIndex() : std::min(index, read.count() - 1))].serial(),
                productId, line);
    };
    if (!takeNow(std::move(again))) return;
    cart->put(productId, std::move(line));
}

void PosState::selectLine(long long productId) {
    if (cursor.selection == productId) return;
    cursor.selection = productId;
    changed();
}

// ---- Catalogue filter and search ----

TillCatalogue::Found PosState::passing(const std::vector<int>* within) const {
    const QString q = query.trimmed().toLower();
    const QString c = normalizeBarcode(query).toLower();
    TillCatalogue::Found found;
    if (!q.isEmpty()) {
        found = catalogue_.find(q, c, within);
    } else {
        if (within != nullptr) {
            found.positions = *within;
        } else {
            found.positions.resize(catalogue_.size());
            std::iota(found.positions.begin(), found.positions.end(), 0);
        }
        found.at.assign(found.positions.size(), 0);  // no text to go on from
    }
    keepCategory(found);
    return found;
}

void PosState::keepCategory(TillCatalogue::Found& found) const {
    if (!category) return;
    const std::optional<int> wanted = catalogue_.categoryIndex(*category);
    size_t kept = 0;
    for (size_t i = 0; i < found.positions.size(); ++i) {
        if (!wanted || catalogue_.at(found.positions[i]).category != *wanted) continue;
        found.positions[kept] = found.positions[i];
        found.at[kept] = found.at[i];
        ++kept;
    }
    found.positions.resize(kept);
    found.at.resize(kept);
}

const std::vector<int>& PosState::visibleRows() {
    if (!visibleDirty_) return visible_;
    visibleDirty_ = false;
    const QString q = query.trimmed().toLower();
    const QString c = normalizeBarcode(query).toLower();
    TillCatalogue::Found shown{std::move(visible_), std::move(visibleAt_)};
    const bool sameCatalogue = shownShape_ == shape_ && shownCategory_ == category;
    const bool typed = sameCatalogue && !shownQuery_.isEmpty();
    if (!sameCatalogue) recent_.clear();
    std::erase_if(recent_, [this](const Filtered& f) { return f.catalogueVersion != catalogueVersion_; });
    const auto known = std::find_if(recent_.begin(), recent_.end(),
                                    [&](const Filtered& f) { return f.query == q && f.code == c; });
    TillCatalogue::Found found;
    if (known != recent_.end()) {
        // A text taken back by a backspace shows again what it showed.
        found = known->found;
    } else if (typed && !shownCode_.isEmpty() && q.startsWith(shownQuery_) && c.startsWith(shownCode_)) {
        // Typed at the end: each row shown is looked at where it matched first.
        found = catalogue_.extend(shown, q, c);
    } else if (typed && q.contains(shownQuery_) && c.contains(shownCode_)) {
        // A longer text shows some of the rows shown before: only those are looked at again.
        found = passing(&shown.positions);
    } else {
        found = passing(nullptr);
    }
    if (typed) remember(std::move(shown));
    visible_ = std::move(found.positions);
    visibleAt_ = std::move(found.at);
    shownQuery_ = q;
    shownCode_ = c;
    shownCategory_ = category;
    shownShape_ = shape_;
    visibleIds_.resize(visible_.size());
    for (size_t i = 0; i < visible_.size(); ++i) visibleIds_[i] = catalogue_.at(visible_[i]).id;
    return visible_;
}

void PosState::remember(TillCatalogue::Found shown) {
    std::erase_if(recent_, [this](const Filtered& f) { return f.query == shownQuery_ && f.code == shownCode_; });
    recent_.push_back({shownQuery_, shownCode_, catalogueVersion_, std::move(shown)});
    size_t rows = 0;
    for (const Filtered& f : recent_) rows += f.found.positions.size();
    while (recent_.size() > kRecentFilters || rows > kRecentRows) {
        rows -= recent_.front().found.positions.size();
        recent_.erase(recent_.begin());
    }
}

std::vector<long long> PosState::visibleIds() {
    visibleRows();
    return visibleIds_;
}

std::optional<long long> PosState::selectedCatalogId() {
    const std::vector<long long>& shown = (visibleRows(), visibleIds_);
    if (shown.empty()) return std::nullopt;
    if (cursor.highlight) {
        const std::optional<int> position = catalogue_.positionOf(*cursor.highlight);
        if (position && std::binary_search(visible_.begin(), visible_.end(), *position)) return *cursor.highlight;
    }
    return shown.front();
}

const Row* PosState::selectedCatalogProduct() {
    const std::optional<long long> id = selectedCatalogId();
    return id ? catalogue_.find(*id) : nullptr;
}

void PosState::updatePosSearch(const QString& text) {
    cursor.highlight.reset();
    setQuery(text);
}

void PosState::setQuery(const QString& text) {
    query = text;
    filterChanged();
    changed();
}

void PosState::setCategory(std::optional<QString> value) {
    category = std::move(value);
    filterChanged();
    changed();
}

QCoro::Task<void> PosState::submitProductSearch(QString text) {
    QCoro::Task<void> submitted = submitSearch(std::move(text), false);
    co_await std::move(submitted);
}

QCoro::Task<void> PosState::submitScannedCode(QString code) {
    QCoro::Task<void> submitted = submitSearch(std::move(code), true);
    co_await std::move(submitted);
}

QCoro::Task<void> PosState::submitSearch(QString text, bool scanned) {
    const QString t = text.trimmed();
    if (t.isEmpty()) co_return;
    auto alive = alive_;
    const std::optional<Row> product = co_await productOfCode(normalizeBarcode(text));
    if (!*alive) co_return;
    if (product) {
        add(*product);
        clearSearch();
        focusSearch();
        co_return;
    }
    // Named: see AppDatabase::run.
    QuickProductArgs args = scanned ? QuickProductArgs{.prefilledBarcode = t} : QuickProductArgs{.prefilledName = t};
    co_await quickCreateAndAddProduct(std::move(args));
}

void PosState::clearSearch() {
    host_.setSearchText(QString());
    if (!host_.tillShown()) return;
    query.clear();
    cursor.highlight.reset();
    filterChanged();
    changed();
}

void PosState::focusSearch() { host_.focusSearchBox(); }

void PosState::focusCatalog() {
    if (cursor.invoicePane) {
        cursor.invoicePane = false;
        changed();
    }
    focusSearch();
}

QCoro::Task<void> PosState::quickCreateAndAddProduct(QuickProductArgs args) {
    if (!userCan("edit_product")) co_return;
    auto alive = alive_;
    const QString start =
        (args.prefilledName ? *args.prefilledName : args.prefilledBarcode ? *args.prefilledBarcode : host_.searchText())
            .trimmed();
    const std::optional<QuickProductEntry> entry = co_await host_.askQuickProduct(start);
    if (!*alive || !entry) co_return;
    // The line goes to the invoice it was made for, whichever is shown once the product is made.
    const long long target = invoices_->activeCart().serial();
    const QString name = entry->name.trimmed();
    const std::optional<double> salePrice = parseNumber(entry->salePrice);
    const std::optional<double> quantity = parseNumber(entry->quantity);
    if (name.isEmpty() || !salePrice || *salePrice < 0 || !quantity || !(*quantity > 0)) {
        host_.showError(QStringLiteral("أدخل اسم الصنف وسعر بيع وكمية صحيحة"));
        co_return;
    }
    Json product = StoreDefaults::instance().newProduct(name.toStdString());
    product["barcode"] = args.prefilledBarcode ? normalizeBarcode(*args.prefilledBarcode).toStdString() : std::string();
    product["sale_price"] = *salePrice;
    product["wholesale_price"] = parseNumber(entry->wholesalePrice).value_or(0);
    product["cost_price"] = parseNumber(entry->costPrice).value_or(0);
    product["quantity"] = *quantity;
    try {
        SaveProductArgs save{.product = std::move(product), .userId = currentUserId()};
        const long long id = co_await BusinessService::instance().saveProduct(std::move(save));
        // The new product and whatever else changed meanwhile.
        const std::unordered_map<long long, Row> rows = co_await applyChanges(true);
        if (!*alive || !host_.tillShown()) co_return;
        const auto read = rows.find(id);
        const Row* row = read != rows.end() ? &read->second : catalogue_.find(id);
        if (row != nullptr) {
            Json line = *row;
            line["cart_quantity"] = *quantity;
            putLine(target, id, std::move(line));
        }
        query.clear();
        host_.setSearchText(QString());
        filterChanged();
        changed();
        co_await persistDrafts();
        if (!*alive) co_return;
        focusSearch();
    } catch (const std::exception& e) {
        if (*alive) host_.showError(errorText(e));
    }
}

// ---- Checkout ----

namespace {

// Reads the saved sale and prints it; fails with what kept it from the paper.
QCoro::Task<void> printSavedSale(PosState::SalePrinter print, long long saleId) {
    const std::optional<Row> sale = co_await AppQueries::instance().saleById(saleId);
    if (sale) co_await print(*sale);
}

// Queues the sale's receipt on the program's receipt queue, which outlives the till: it prints in
// the order the sales were saved, and its outcome is told wherever the program is then.
void queueReceipt(PosState::SalePrinter print, const Json& result, TillReceipts::DialogTell inDialog = {}) {
    const long long saleId = jsonInt(result["id"]);
    TillReceipts::Print job = [print = std::move(print), saleId] { return printSavedSale(print, saleId); };
    TillReceipts::instance().queue(columnText(result, "invoice_no"), std::move(job), std::move(inDialog));
}

// Saves the sale of that held invoice in one transaction with the held invoices less its lines,
// and takes the lines out of the cart once it committed; fails with the refusal, having written
// nothing of the sale. Nothing of the till is needed: it may be left during the save. `covered` is
// the last change of the held invoices made before it. The sale's lines are the cart's lines now,
// and its job is queued now, whatever it makes first: a customer typed in and not found is made in
// that job, by a transaction of its own ahead of the sale's (it stays when the sale is refused), so
// that every read and store of the held invoices issued after this call comes behind the sale.
QCoro::Task<Json> saveHeldSale(std::shared_ptr<HeldInvoices> invoices, std::shared_ptr<DraftsLedger> ledger,
                               long long covered, long long cartSerial, SaveSaleArgs args,
                               std::optional<SavePartyArgs> newCustomer = std::nullopt) {
    const Cart* cart = invoices->findCart(cartSerial);
    if (cart == nullptr || cart->empty()) throw BadState("لا يمكن حفظ فاتورة فارغة");
    auto sale = std::make_shared<SaleUnderWay>();
    sale->cartSerial = cartSerial;
    sale->sold = soldLines(*cart);
    invoices->underWay.push_back(sale);
    // One transaction: the sale and the held invoices without its lines. The stores issued while
    // it runs are written behind it and leave the lines out once it committed (StoredDrafts).
    auto job = [args = std::move(args), newCustomer = std::move(newCustomer), drafts = StoredDrafts(*invoices), sale,
                ledger, covered](Db& db) {
        SaveSaleArgs posted = args;
        if (newCustomer) posted.customerId = tpos::saveParty(db, *newCustomer);
        Transaction transaction(db);
        Json result = tpos::saveSale(db, posted);
        std::string left = drafts.text(sale.get());
        writeSetting(db, "pos_drafts", left);
        transaction.commit();
        sale->committed = true;
        ledger->wrote(std::move(left), covered);
        return result;
    };
    std::optional<Json> result;
    try {
        result = co_await AppDatabase::instance().run(std::move(job));
    } catch (...) {
        invoices->settle(sale);
        throw;
    }
    // The lines sold leave the cart at once: what the till shows is what is stored.
    invoices->settle(sale);
    co_return std::move(*result);
}

// What the till tells when the sale was saved and reading what it changed failed after.
QString savedButNotReread(const Json& result, const QString& failure) {
    return QStringLiteral("تم حفظ ") + columnText(result, "invoice_no") +
           QStringLiteral("، وتعذرت بعده قراءة ما تغير في شاشة البيع: ") + failure;
}

}  // namespace

QCoro::Task<std::optional<QString>> PosState::rereadAfterSale() {
    auto alive = alive_;
    std::optional<QString> failure;
    try {
        // What the sale changed and whatever else changed since the till last read.
        if (host_.tillShown()) co_await applyChanges();
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!*alive) co_return failure;
    // The read redraws what it put in place; a failed one still shows the cart without the sale.
    if (failure) changed();
    host_.dataChanged();
    co_return failure;
}

void PosState::tellSaving() {
    if (host_.tillShown()) host_.showNotice(QStringLiteral("يُحفظ البيع السابق، أعد الحفظ بعد لحظة"));
}

QCoro::Task<void> PosState::directCheckout(bool alsoPrint) {
    if (invoices_->activeCart().empty()) co_return;
    if (saving) {
        tellSaving();
        co_return;
    }
    auto alive = alive_;
    // Held across the save: the till may be left (and its state released) before it ends, and
    // its receipt must still print.
    auto invoices = invoices_;
    SalePrinter print = printSale;
    const TillReceipts::SaveUnderWay underWay;
    saving = true;
    changed();
    std::optional<Json> result;
    std::optional<QString> failure;
    try {
        const Cart& cart = invoices_->activeCart();
        // Paid in full: the total shown, which is the total the sale posts.
        const double total = invoices_->total();
        SaveSaleArgs args = buildSaleArgs(cart, invoices_->activeWholesale(), total, total, std::nullopt, currentUserId());
        args.expectedTotal = total;
        QCoro::Task<Json> posting = saveHeldSale(invoices, ledger_, changeSerial_, cart.serial(), std::move(args));
        result = co_await std::move(posting);
        if (*alive) cursor.selection.reset();
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) {
        if (*alive) {
            co_await refusedSale(*failure);
        } else {
            tellInTillShown(refusalOutcome(*failure));
        }
    } else {
        // Saved: whatever follows, its receipt is queued and the sale told, never refused.
        if (alsoPrint) queueReceipt(print, *result);
        std::optional<QString> reread;
        if (*alive) reread = co_await rereadAfterSale();
        const QString saved = QStringLiteral("تم حفظ ") + columnText(*result, "invoice_no") + QStringLiteral(" نقدًا دون طباعة");
        // The till is free for the next sale now; the receipt prints behind it.
        if (*alive && host_.tillShown()) {
            if (!alsoPrint) host_.showNotice(saved);
            if (reread) host_.showError(savedButNotReread(*result, *reread));
            focusSearch();
        } else if (!alsoPrint) {
            // Left during the save: told in the till shown now, or the next one (a receipt tells itself).
            tellInTillShown([saved](PosState& till) { till.host_.showNotice(saved); });
        }
    }
    if (!*alive) co_return;
    saving = false;
    changed();
}

PosState::Outcome PosState::refusalOutcome(QString text) {
    return [text](PosState& till) { startDetached(till.refusedSale(text)); };
}

QCoro::Task<void> PosState::refusedSale(QString text) {
    auto alive = alive_;
    // Left meanwhile: told in the till shown now, or the next one.
    if (!host_.tillShown()) {
        tellInTillShown(refusalOutcome(text));
        co_return;
    }
    // A refusal may come from rows changed since the till read them (a price, a product archived):
    // the till shows them as they are before the clerk looks again, and after the refusal says
    // which lines left.
    ++holdDepartures_;
    try {
        co_await applyChanges();
    } catch (const std::exception&) {
        // The refusal is the failure to report.
    }
    if (!*alive) {
        tellInTillShown(refusalOutcome(text));
        co_return;
    }
    --holdDepartures_;
    if (!host_.tillShown()) {
        tellInTillShown(refusalOutcome(text));
        co_return;
    }
    host_.showError(text);
    tellDepartures();
}

QCoro::Task<void> PosState::checkout() {
    auto alive = alive_;
    // Asked of a till still reading (made for it on another page): the completion dialog opens on
    // the held invoices once they are read, and takes the keys typed meanwhile.
    std::optional<PopupAhead> ahead;
    if (!firstShown_->future().isFinished()) {
        ahead.emplace();
        tellWaiting(unread_.value_or(TillRead::HeldInvoices));
        ++waitingShown_;
        QFuture<void> shown = firstShown_->future();
        co_await qCoro(shown).waitForFinished();
        if (!*alive) co_return;
        --waitingShown_;
    }
    if (invoices_->activeCart().empty()) co_return;
    if (saving) {
        tellSaving();
        co_return;
    }
    if (checkingOut) co_return;
    checkingOut = true;
    try {
        co_await runCheckoutFlow();
    } catch (...) {
        if (*alive) checkingOut = false;
        throw;
    }
    if (*alive) checkingOut = false;
}

QCoro::Task<void> PosState::runCheckoutFlow() {
    if (invoices_->activeCart().empty() || saving) co_return;
    auto alive = alive_;
    auto invoices = invoices_;
    // The total as the sale posts it: a total of 10.004999… is 10, paid in full by default.
    const double total = invoices_->total();
    const QString typed = invoices_->activePaidText();
    const QString paidText = parseNumber(typed) ? typed.trimmed() : smartNumber(total);
    CompletionRequest request{.total = total, .paidText = paidText, .customers = &customers_};
    const std::optional<CompletionChoice> choice = co_await host_.askCompletion(request);
    if (!*alive || !choice) co_return;
    if (invoices_->activeCart().empty() || saving) co_return;
    if (!typedMoney(choice->paidText)) {
        host_.showError(notAnAmountMessage(QStringLiteral("المبلغ المدفوع")));
        co_return;
    }
    // The sale-completed dialog opens once the sale is saved: it takes the keys typed after the
    // choice.
    const PopupAhead ahead;
    SalePrinter print = printSale;
    const TillReceipts::SaveUnderWay underWay;
    saving = true;
    changed();
    const long long serial = invoices_->activeCart().serial();
    // Held across the save, with what the till has written: the till may be left before it ends.
    auto ledger = ledger_;
    std::optional<Json> result;
    std::optional<QString> failure;
    double pieces = 0;  // of the lines sold, for the sale-completed dialog
    try {
        std::optional<Row> customer;
        if (choice->customerId) {
            for (const Row& row : customers_) {
                if (rowId(row) == *choice->customerId) customer = row;
            }
        }
        const QString name = choice->name.trimmed();
        std::optional<SavePartyArgs> newCustomer;
        if (!customer && !name.isEmpty()) {
            const QString wanted = name.toLower();
            for (const Row& row : customers_) {
                if (columnText(row, "name").trimmed().toLower() == wanted) {
                    customer = row;
                    break;
                }
            }
            // Not found: made by the sale's job ahead of the sale. The clerk typed it in, and it
            // stays when the sale is then refused.
            if (!customer) {
                newCustomer = SavePartyArgs{.party = Json{{"name", name.toStdString()},
                                                          {"phone", ""},
                                                          {"address", ""},
                                                          {"notes", "أضيف أثناء فاتورة بيع"}},
                                            .type = "customer",
                                            .userId = currentUserId()};
            }
        }
        Cart* cart = invoices->findCart(serial);
        if (cart == nullptr || cart->empty()) throw BadState("لا يمكن حفظ فاتورة فارغة");
        const size_t index = static_cast<size_t>(cart - invoices->carts.data());
        const double paid = typedMoney(choice->paidText).value_or(0);
        pieces = cart->pieces();
        SaveSaleArgs args = buildSaleArgs(*cart, invoices->wholesaleFlags[index], total, paid, customer, currentUserId());
        if (newCustomer) args.customerName = name.toStdString();
        // The total the dialog showed and the clerk confirmed.
        args.expectedTotal = total;
        // The lines of this press are the sale's: queued now, it comes before whatever the clerk
        // does next, a customer to make included.
        QCoro::Task<Json> posting =
            saveHeldSale(invoices, ledger, changeSerial_, serial, std::move(args), std::move(newCustomer));
        result = co_await std::move(posting);
        if (*alive) cursor.selection.reset();
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) {
        if (*alive) {
            co_await refusedSale(*failure);
        } else {
            tellInTillShown(refusalOutcome(*failure));
        }
    } else {
        // Saved: whatever follows, the sale is told and its receipt queued, never refused.
        std::optional<QString> reread;
        if (*alive) reread = co_await rereadAfterSale();
        // The sale-completed dialog opens now, the receipt printing behind it in its turn: the
        // till is free for the next sale once the dialog is closed.
        const QString number = columnText(*result, "invoice_no");
        const double saleTotal = jsonDouble((*result)["total"]);
        TillReceipts::DialogTell inDialog;
        if (*alive && host_.tillShown()) {
            inDialog = host_.showSaleCompleted(number, pieces, saleTotal);
        } else {
            // Left during the save: the dialog opens in the till shown now, or the next one, and
            // the receipt's outcome goes to it once it is open.
            auto opened = std::make_shared<TillReceipts::DialogTell>();
            tellInTillShown([opened, number, pieces, saleTotal](PosState& till) {
                *opened = till.host_.showSaleCompleted(number, pieces, saleTotal);
            });
            inDialog = [opened](bool printed) { return *opened && (*opened)(printed); };
        }
        if (choice->print) queueReceipt(print, *result, std::move(inDialog));
        if (reread && *alive && host_.tillShown()) host_.showError(savedButNotReread(*result, *reread));
    }
    if (!*alive) co_return;
    saving = false;
    changed();
}

// ---- Keyboard ----

PosView PosState::view() {
    visibleRows();
    lineIds_ = invoices_->activeCart().ids();
    return PosView{visibleIds_, lineIds_, catalogueStep};
}

void PosState::applyMove(const PosMove& move) {
    if (!(move.cursor == cursor)) {
        cursor = move.cursor;
        changed();
    }
    if (move.focus == PosFocus::Search) focusSearch();
    if (move.focus == PosFocus::PriceEditor && move.editor) host_.focusPriceEditor(*move.editor);
}

void PosState::moveKeyboardSelection(int delta) { applyMove(tpos::moveKeyboardSelection(view(), cursor, delta)); }
void PosState::moveCatalogSelection(int delta) { applyMove(tpos::moveCatalogSelection(view(), cursor, delta)); }
void PosState::moveDesktopPriceFocus(int direction) { applyMove(tpos::moveDesktopPriceFocus(view(), cursor, direction)); }

void PosState::changeSelectedQuantity(double delta) {
    if (!cursor.selection) return;
    const Json* line = invoices_->activeCart().find(*cursor.selection);
    if (line == nullptr) return;
    const std::optional<double> next = steppedQuantity(lineQuantity(*line), delta);
    if (!next) return;
    setQuantity(*cursor.selection, *next);
}

void PosState::activateKeyboardSelection() {
    if (!cursor.invoicePane) {
        addSelectedCatalogProduct();
        return;
    }
    if (cursor.selection && invoices_->activeCart().find(*cursor.selection) != nullptr) {
        host_.focusPriceEditor(*cursor.selection);
        return;
    }
    cursor.invoicePane = false;
    changed();
}

void PosState::addSelectedCatalogProduct() {
    const std::vector<int>& shown = visibleRows();
    const QString t = host_.searchText().trimmed();
    std::optional<Row> product;
    if (cursor.highlight) {
        const std::optional<int> position = catalogue_.positionOf(*cursor.highlight);
        if (position && std::binary_search(shown.begin(), shown.end(), *position)) product = *catalogue_.find(*cursor.highlight);
    }
    if (!product && !t.isEmpty() && !shown.empty()) product = *catalogue_.find(catalogue_.at(shown.front()).id);
    if (product) {
        add(*product);
        cursor.highlight = rowId(*product);
        host_.setSearchText(QString());
        query.clear();
        filterChanged();
        changed();
        focusSearch();
        return;
    }
    if (t.isEmpty()) return;
    if (!catalogue_.complete()) {
        startDetached(addWhenArrived(t));
        return;
    }
    startDetached(submitProductSearch(t));
}

QCoro::Task<void> PosState::addWhenArrived(QString typed) {
    auto alive = alive_;
    tellWaiting(TillRead::Products);
    co_await catalogueArrived();
    // The clerk typed on meanwhile: that Enter was for a text no longer there.
    if (!*alive || !host_.tillShown() || host_.searchText().trimmed() != typed) co_return;
    addSelectedCatalogProduct();
}

void PosState::arrowDown() { moveKeyboardSelection(cursor.invoicePane ? 1 : catalogueStep); }
void PosState::arrowUp() { moveKeyboardSelection(cursor.invoicePane ? -1 : -catalogueStep); }

void PosState::arrowRight() {
    if (cursor.invoicePane) {
        changeSelectedQuantity(+1);
    } else {
        moveKeyboardSelection(+1);
    }
}

void PosState::arrowLeft() {
    if (cursor.invoicePane) {
        changeSelectedQuantity(-1);
    } else {
        moveKeyboardSelection(-1);
    }
}

}  // namespace tpos
