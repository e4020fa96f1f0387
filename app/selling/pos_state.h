#pragma once
// The till's state and operations without a display: held invoices, the catalogue and its
// filter, the search and quick product, checkout and the keyboard moves. The page draws it and
// implements TillHost (dialogs, focus, messages); tests and the benchmark drive it with a fake
// host. Every read and write runs on the database thread; stores that nobody awaits reach it
// in call order, so the last change is the one stored.
#include <QFuture>
#include <QPromise>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "business/catalogue_rows.h"
#include "business/sales.h"
#include "common/json.h"
#include "selling/held_invoices.h"
#include "selling/pos_navigation.h"
#include "selling/till_catalogue.h"
#include "selling/till_receipts.h"
#include "ui/formatting.h"

namespace tpos {

// What the quick product dialog hands back, as typed.
struct QuickProductEntry {
    QString name;
    QString salePrice;
    QString wholesalePrice;
    QString costPrice;
    QString quantity;
};

// What the completion dialog starts from.
struct CompletionRequest {
    double total = 0;  // the total as the sale posts it (rounded to cents)
    QString paidText;  // the paid field's start text, read with parseNumber
    const std::vector<Row>* customers = nullptr;
};

// How the completion dialog closed: with a receipt or not, the customer chosen or typed, and the
// paid field as it was left (0 when it reads as no number).
struct CompletionChoice {
    bool print = false;
    std::optional<long long> customerId;
    QString name;
    QString paidText;
};

// What the till asks of its page. The page implements it; tests fake it.
class TillHost {
public:
    virtual ~TillHost() = default;
    // The till is still shown (not released, not covered by another destination).
    virtual bool tillShown() const = 0;
    // The state changed: redraw.
    virtual void refresh() = 0;
    // A failure for the user, shown through showMessage (its kind prefix removed).
    virtual void showError(const QString& text) = 0;
    // A notice in the transient message bar, shown as it is.
    virtual void showNotice(const QString& text) = 0;
    virtual QString searchText() const = 0;
    virtual void setSearchText(const QString& text) = 0;
    // Focus on the search box; after the next frame the caret goes to the end of its text.
    virtual void focusSearchBox() = 0;
    // After the next frame, focuses that line's price editor with its text selected, when one is
    // on screen.
    virtual void focusPriceEditor(long long productId) = 0;
    // The weight dialog: a weight above 0, or none when cancelled.
    virtual QCoro::Task<std::optional<double>> askWeight(Row product, double pricePerKilo) = 0;
    // The quick product dialog with the name field's start text; none when not confirmed.
    virtual QCoro::Task<std::optional<QuickProductEntry>> askQuickProduct(QString name) = 0;
    // The completion dialog; none when closed without saving.
    virtual QCoro::Task<std::optional<CompletionChoice>> askCompletion(CompletionRequest request) = 0;
    // The sale-completed dialog (not awaited) with the pieces sold (Cart::pieces); answers how its
    // receipt's outcome is told in it while it is open.
    virtual TillReceipts::DialogTell showSaleCompleted(const QString& invoiceNo, double pieces, double total) = 0;
    // The owner's refresh after a saved sale (the shell's refreshData).
    virtual void dataChanged() = 0;
};

// A catalogue of full rows, prepared once so that a keystroke normalises nothing again and a
// scanned code is one look-up (the sale editor's).
struct CatalogueIndex {
    std::vector<Row> rows;
    std::vector<QString> names;       // lower-cased
    std::vector<QString> categories;  // as text, lower-cased
    std::vector<QString> barcodes;    // normalised, lower-cased
    std::vector<QString> categoryTexts;  // as text, exact
    std::unordered_map<QString, int> byBarcode;  // normalised code -> first row
    std::unordered_map<long long, int> byId;

    static CatalogueIndex build(std::vector<Row> rows);
    const Row* find(long long id) const;
};

// The completion dialog's figures for a total, the paid text and the chosen customer's balance.
struct CompletionFigures {
    double paid = 0;         // parseNumber of the paid text, 0 when no number
    bool unpaid = false;     // the total is not paid within 0.000001
    double remaining = 0;    // total less the paid amount held to 0..total
    double newBalance = 0;   // previous balance + total - the held paid amount
};
CompletionFigures completionFigures(double total, const QString& paidText, double previousBalance);

// The arguments of saveSale for a cart: without a customer "عميل نقدي"; "نقدي" when the total is
// paid (within 0.000001), else "آجل". One builder for the direct checkout and the checkout. Each
// line is sent in the unit it shows (its factor, else its row's sale factor): a box changed
// meanwhile sells the pieces the clerk was shown.
SaveSaleArgs buildSaleArgs(const Cart& cart, bool wholesale, double total, double paid,
                           const std::optional<Row>& customer, std::optional<long long> userId);

// A read of the stored held invoices (pos_drafts) and what this till had written before it.
struct DraftsRead {
    std::string text;
    bool wroteBefore = false;  // this till had written the held invoices before the read
    bool lastWritten = false;  // the text is the one it last wrote
    long long covered = 0;     // the last change of the held invoices that write held
};

// What a till's load reads, named to the clerk when it cannot be read.
enum class TillRead { HeldInvoices, Products, Customers, HeldPurchase };

// What this till last wrote to pos_drafts; read and written on the database thread only.
struct DraftsLedger {
    std::string text;
    bool written = false;
    long long covered = 0;

    // Notes a write of the held invoices that held every change up to `changesHeld`.
    void wrote(std::string stored, long long changesHeld);
};

class PosState {
public:
    explicit PosState(TillHost& host);
    ~PosState();
    PosState(const PosState&) = delete;
    PosState& operator=(const PosState&) = delete;

    // Prints a saved sale (reloaded by id) on the receipts' queue (till_receipts.h); the printing
    // service's by default.
    using SalePrinter = std::function<QCoro::Task<void>(Row sale)>;
    SalePrinter printSale;

    // The held invoices (shared with running saves, which finish their bookkeeping even when the
    // till is released meanwhile).
    HeldInvoices& invoices() { return *invoices_; }
    const HeldInvoices& invoices() const { return *invoices_; }
    // The catalogue as far as it has arrived: the whole of it once catalogue().complete().
    const TillCatalogue& products() const { return catalogue_; }
    const TillCatalogue& catalogue() const { return catalogue_; }
    const std::vector<Row>& customers() const { return customers_; }

    QString query;
    std::optional<QString> category;
    bool categoryChosen = false;
    std::optional<QString> initialCode;
    bool initialCodeUsed = false;
    bool purchaseDraftHeld = false;
    bool saving = false;
    bool checkingOut = false;
    bool cartInLbp = false;
    PosCursor cursor;
    int catalogueStep = 6;

    // Held invoices and cart. The first load reads the held-invoice store with its first products
    // and shows them as soon as they are read, the rest as they come; a later one reads the
    // catalogue aside and shows it whole, then reads the store (the paid texts empty). A read that
    // fails is told, naming what could not be read, with F5 to read again; the commands waiting on
    // it say so.
    QCoro::Task<void> load();
    // Writes the held invoices; nothing until this till has read the stored ones back.
    QCoro::Task<void> persistDrafts();
    // Reads the store and puts it in place. Held lines whose product is not among the rows given
    // leave, and the clerk is told which (then the held invoices are stored, so that they are told
    // once). What was changed since the read was asked for stands on what it brings; a store this
    // till wrote itself replaces nothing (a sale being saved takes out its own lines), so only
    // the paid texts go and the lines of products that left.
    QCoro::Task<void> restoreDrafts(std::function<const Json*(long long id)> product);
    // The held invoices were read back: until then a change of them waits behind that read.
    bool heldInvoicesRead() const { return draftsRead_; }
    // Reads what changed in the database since the till last read (products, their price layers
    // and last costs, customers, the held purchase), whoever wrote it, and puts it in place: the
    // catalogue, the customers and every held line (a line whose product left goes) end as a full
    // load would leave them, the paid texts as they are. After everything changed (a restore, an
    // import, another connection's commit) or too many products, the catalogue is read whole. The
    // till is shown (again): the outcomes of sales that waited for a till are told in it.
    QCoro::Task<void> refreshChanged();
    // The product of a normalised code, the first in the catalogue's order; while the catalogue
    // is still coming, a code not among the products read waits for the rest, and a code found
    // nowhere is looked for again among what changed since.
    QCoro::Task<std::optional<Row>> productOfCode(QString code);
    // Finished when the whole catalogue is in (at once when it is).
    QCoro::Task<void> catalogueArrived();
    void add(const Row& product);
    void addProductQuantity(const Row& product, double quantity);
    QCoro::Task<void> addWeightedProduct(Row product);
    // The active invoice's total and line amounts as the sale stores them: what shows is what posts.
    double total() const { return invoices_->total(); }
    double itemPrice(const Json& line) const { return invoices_->itemPrice(line); }
    double lineTotal(const Json& line) const { return invoices_->lineTotal(line); }
    double count() const { return invoices_->activeCart().pieces(); }
    void newDraft();
    void closeDraft(int index);
    void selectRelativeDraft(int delta);
    void selectDraft(int index);
    void toggleWholesale();
    void setWholesale(bool wholesale);
    void setQuantity(long long productId, double quantity);
    void setPrice(long long productId, double price);
    void restorePrice(long long productId, std::optional<double> price);
    void clearCart();
    void selectLine(long long productId);

    // Raised whenever the shown rows are another list (not only longer), and whenever the
    // catalogue's products or categories may have changed.
    int filterVersion() const { return filterVersion_; }
    int catalogueVersion() const { return catalogueVersion_; }

    // Catalogue filter and search. A text that grows narrows the rows shown before; the rows of
    // products arriving later are added at the end.
    const std::vector<int>& visibleRows();  // positions in products()
    std::vector<long long> visibleIds();
    const Row* selectedCatalogProduct();
    // The id of the tile drawn as highlighted: the highlighted product when shown, else the first.
    std::optional<long long> selectedCatalogId();
    void updatePosSearch(const QString& text);
    // Sets the query and redraws; the highlighted product stays.
    void setQuery(const QString& text);
    void setCategory(std::optional<QString> value);
    QCoro::Task<void> submitProductSearch(QString text);
    // A code read elsewhere (the overview's reader): its product is added, or the quick product
    // opens with the code as its barcode, so the next scan finds it.
    QCoro::Task<void> submitScannedCode(QString code);
    void clearSearch();
    void focusSearch();
    void focusCatalog();
    struct QuickProductArgs {
        std::optional<QString> prefilledBarcode;
        std::optional<QString> prefilledName;
    };
    QCoro::Task<void> quickCreateAndAddProduct(QuickProductArgs args = {});

    // Checkout. A sale's outcome (its refusal, its saved invoice) is told in the till shown as it
    // ends, whichever till pressed it (the till may be left, and made anew, during the save), or,
    // with none shown then, in the next till shown; once.
    QCoro::Task<void> directCheckout(bool alsoPrint = false);
    QCoro::Task<void> checkout();
    QCoro::Task<void> runCheckoutFlow();

    // Tests: a start as after a start of the program (no sale outcome waits for a till).
    static void resetOutcomesForTesting();

    // Keyboard.
    PosView view();
    void applyMove(const PosMove& move);
    void moveKeyboardSelection(int delta);
    void moveCatalogSelection(int delta);
    void moveDesktopPriceFocus(int direction);
    void changeSelectedQuantity(double delta);
    void activateKeyboardSelection();
    void addSelectedCatalogProduct();
    // The four arrow commands: down, up, right, left.
    void arrowDown();
    void arrowUp();
    void arrowRight();
    void arrowLeft();

private:
    QCoro::Task<void> submitSearch(QString text, bool scanned);
    void store();
    // A change of the held invoices asked for by the clerk: false when it waits behind the read of
    // the stored ones (it is made once they are in place); `again` makes it once more on what a
    // read outstanding brings, should that not be this till's own store.
    template <class Again>
    bool takeNow(Again again);
    // Puts a read of the store in place (see restoreDrafts); answers the lines left out (held
    // invoice, product id) to be named.
    std::vector<std::pair<int, long long>> putDraftsInPlace(const DraftsRead& read,
                                                           const std::function<const Json*(long long id)>& product);
    // Runs a job that reads the store: the read is outstanding until it is put in place (or
    // answered without being so), and the changes made meanwhile are kept.
    template <class Job>
    QCoro::Task<std::invoke_result_t<Job, Db&>> readingDrafts(Job job);
    // A read of the store answered without being put in place.
    void draftReadAnswered();
    // A command that waits for what a load reads while the last load failed: the clerk is told it
    // waits for `waitedFor`.
    void tellWaiting(TillRead waitedFor);
    // The load failed reading `part`: told with the failure's text, and to the commands waiting.
    void tellLoadFailed(TillRead part, const QString& failure);
    // What the load of that generation reads now.
    void reading(int generation, TillRead part) {
        if (generation == loadGeneration_) reading_ = part;
    }
    // A sale's outcome, told in a till.
    using Outcome = std::function<void(PosState& till)>;
    // Told in the till shown now, the newest; with none, kept for the next shown.
    static void tellInTillShown(Outcome outcome);
    static Outcome refusalOutcome(QString text);
    // The till is shown with its held invoices and customers: it can tell an outcome.
    bool canTell() const;
    // Tells here the outcomes kept for a till shown.
    void tellWaitingOutcomes();
    // Names each line left out to the clerk: `names` the names the lines had before the read.
    QCoro::Task<void> tellGone(std::vector<std::pair<int, long long>> gone, std::unordered_map<long long, QString> names);
    std::unordered_map<long long, QString> heldNames() const;
    // Puts the line in the held invoice of that serial (the one shown when it is gone).
    void putLine(long long cartSerial, long long productId, Json line);
    void changed();
    void filterChanged() {
        visibleDirty_ = true;
        ++filterVersion_;
    }
    void setCatalogue(TillCatalogue catalogue);
    // Reads what changed and puts it in place; answers the product rows read, by id: every one
    // when asked, else those of the lines held (the rest stay packed in the catalogue).
    QCoro::Task<std::unordered_map<long long, Row>> applyChanges(bool everyRow = false);
    // The catalogue read whole again, the held invoices kept (no store read). A read that fails is
    // told as a load's is, and what changed is then read from the mark before it.
    QCoro::Task<void> reloadCatalogue();
    // Runs a load of this generation; a read of it that fails is told, naming what it could not read.
    QCoro::Task<void> toldLoad(int generation, QCoro::Task<void> reading);
    // A load has read its catalogue: from its mark on, what changed is read as usual.
    QCoro::Task<void> finishLoad(int generation, long long mark);
    // Each changed customer in its place in the list (by name without case, then id), or gone.
    void putCustomers(std::vector<Row> rows, const std::vector<long long>& ids);
    // Enter on a typed text while the catalogue is still coming: decided once it is in.
    QCoro::Task<void> addWhenArrived(QString typed);
    // A refused sale: what changed is read (the new total shows), then the refusal.
    QCoro::Task<void> refusedSale(QString text);
    // The products the filter shows, among `within` (ascending) when given, with where each was
    // found.
    TillCatalogue::Found passing(const std::vector<int>* within) const;
    // The rows shown narrowed to the category chosen.
    void keepCategory(TillCatalogue::Found& found) const;
    // Appends a run that arrived to the catalogue shown, and its matches to the rows shown.
    void appendRun(TillCatalogue::Run run);
    QCoro::Task<void> loadShown(int generation);
    QCoro::Task<void> loadAside(int generation, bool readStore);
    // Every line of a held invoice of these products becomes a copy of its current row, keeping
    // its quantity and price (or leaves when the product left, and the clerk is told); the held
    // invoices are stored when a line left. `row` answers none for a product no longer on sale here.
    void refreshLines(const std::function<const Row*(long long id)>& row, const std::vector<long long>& ids);
    // One notice naming each product that left a held invoice, and which invoice, after the one
    // telling what a read could not read; kept until the till is shown, and while a refused sale's
    // refusal is still to be shown.
    void tellDepartures();
    // After a saved sale: the till reads what changed (when shown), and the owner's refresh.
    // Answers the failure of that read, which is not the sale's.
    QCoro::Task<std::optional<QString>> rereadAfterSale();
    // A save pressed while a sale is being saved: the clerk is told it was not taken.
    void tellSaving();

    TillHost& host_;
    std::shared_ptr<HeldInvoices> invoices_;
    std::shared_ptr<bool> alive_;
    // The held invoices as they are read back. Before the first read is in place a change waits
    // in `changes_`; while a read is outstanding each change made is kept there too.
    struct HeldChange {
        long long serial = 0;
        std::function<void()> again;
    };
    bool draftsRead_ = false;
    // What the last load could not read; none while a load reads again, or after one that read all.
    std::optional<TillRead> unread_;
    TillRead reading_ = TillRead::HeldInvoices;  // what the load under way reads now
    int waitingShown_ = 0;      // checkouts waiting for the first load to show
    int waitingCatalogue_ = 0;  // codes waiting for the rest of the catalogue
    std::string placedText_;    // the last read put in place
    long long placedAfter_ = 0;  // the last change made when it was
    int draftReads_ = 0;  // reads of the store asked for and not yet answered
    bool replaying_ = false;
    long long changeSerial_ = 0;  // raised by each change of the held invoices
    std::vector<HeldChange> changes_;
    std::shared_ptr<DraftsLedger> ledger_;
    TillCatalogue catalogue_;
    int loadGeneration_ = 0;
    // The database's change mark the rows shown reflect. While a load reads its catalogue, what
    // changed is read from the mark it started from, and the load reads it again once it is in.
    long long changeMark_ = 0;
    bool loading_ = false;
    std::optional<long long> loadMark_;
    // Reads of what changed are put in place in the order they were read.
    long long changeReads_ = 0;
    long long changeReadPut_ = 0;
    // Finished when the catalogue shown is complete.
    std::shared_ptr<QPromise<void>> arriving_;
    // Finished once a load has put the held invoices and the customers in place.
    std::shared_ptr<QPromise<void>> firstShown_;
    std::vector<Row> customers_;
    // Held lines that left because their product is no longer sold here: the held invoice's
    // index and the product's name as the line held it.
    std::vector<std::pair<int, QString>> departures_;
    // What a read of the held invoices could not read and left out, to be told with them.
    std::optional<QString> unreadable_;
    int holdDepartures_ = 0;
    std::vector<int> visible_;
    std::vector<int> visibleAt_;  // where each was found: see TillCatalogue::Found
    std::vector<long long> visibleIds_;
    // Texts shown lately in this category and their rows, newest last, so a text taken back by a
    // backspace finds its rows again; good while the catalogue stays as it was.
    struct Filtered {
        QString query;
        QString code;
        int catalogueVersion = 0;
        TillCatalogue::Found found;
    };
    void remember(TillCatalogue::Found shown);
    std::vector<Filtered> recent_;
    static constexpr size_t kRecentFilters = 16;
    static constexpr size_t kRecentRows = 1'600'000;  // about 13 MB at most
    std::vector<long long> lineIds_;
    bool visibleDirty_ = true;
    // What the rows shown were filtered by, to narrow them when the text grows.
    QString shownQuery_;
    QString shownCode_;
    std::optional<QString> shownCategory_;
    int shownShape_ = -1;
    int shape_ = 0;  // raised when the catalogue's products move, come or go
    int filterVersion_ = 0;
    int catalogueVersion_ = 0;
};

}  // namespace tpos
