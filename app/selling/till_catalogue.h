#pragma once
// The till's catalogue: the active products of the warehouse in the catalogue's order (by name,
// then id), each a compact record (id, prices, stock, category) with its whole row packed, and
// the search keys of all of them laid end to end, lower-cased as the filter compares them, so a
// keystroke scans one text instead of a hundred thousand. It fills a run at a time while the
// till is already in use, and a product changed by a sale is put back in its place.
// No widgets and no database: runs are read and prepared on the database thread.
#include <QHash>
#include <QString>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "queries/packed_products.h"

namespace tpos {

class TillCatalogue {
public:
    // One product as a tile and the filter read it; the rest of its row stays packed.
    struct Product {
        long long id = 0;
        // As a tile reads them: a value that is no number counts as 0, the factor as 1.
        double salePrice = 0;
        double wholesalePrice = 0;
        double quantity = 0;
        double saleFactor = 1;
        int category = 0;           // into the category texts
        bool categoryNull = false;  // no category: "عام" among the category chips
        std::string bytes;          // the packed row
    };

    // Where a product's keys stand in a keys text: its name key from start to split, a
    // separator, its category key up to a separator just before the next product's start.
    struct Segment {
        int start = 0;
        int split = 0;
    };

    // Products read in the catalogue's order with their search keys, made off the till's thread.
    struct Run {
        std::vector<std::string> columns;
        std::vector<Product> products;  // each category into `categories`
        std::vector<QString> categories;
        QString keys;                    // names and categories, lower-cased
        std::vector<Segment> segments;   // one per product, and one past the last
        QString barcodes;                // normalised barcodes, lower-cased, each with a separator
        std::vector<int> barcodeStarts;  // one per product, and one past the last
        std::vector<QString> codes;      // normalised barcodes: what a scanned code is compared with
        std::vector<unsigned> frequency;  // of each character of the keys
        std::optional<CatalogueKey> last;  // the place of its last product

        static Run prepare(PackedProducts read);
    };

    size_t size() const { return products_.size(); }
    bool empty() const { return products_.empty(); }
    // Every product has arrived.
    bool complete() const { return complete_; }
    void setComplete() {
        complete_ = true;
        early_ = 0;  // every place has arrived
    }
    // The place of the last product that arrived: a run after it is the next to read.
    const std::optional<CatalogueKey>& last() const { return last_; }

    const Product& at(int position) const { return products_[static_cast<size_t>(position)]; }
    std::optional<int> positionOf(long long id) const;
    // The whole row of the product, as products() answers it; none when it is not here. Made on
    // first look-up and kept until the product changes.
    const Row* find(long long id) const;
    // The first product in order whose normalised barcode is this code.
    std::optional<int> positionOfCode(const QString& code) const;

    // What a tile shows.
    QString name(int position) const;
    QString imagePath(int position) const;
    // The chips' categories ("عام" for none), without repeats, by character code.
    std::vector<QString> categoriesOrGeneral() const;
    // The index of a category text; none when no product has it.
    std::optional<int> categoryIndex(const QString& text) const;

    // The positions, ascending, of the products whose lower-cased name or category contains q, or
    // whose normalised lower-cased barcode contains c; only among `within` (ascending) when given.
    std::vector<int> matching(const QString& q, const QString& c, const std::vector<int>* within = nullptr) const;

    // Products a search found, ascending, each with where it was found: a place in the keys, or
    // (below 0) -1 - a place in the barcodes.
    struct Found {
        std::vector<int> positions;
        std::vector<int> at;
    };
    // As matching, with the places.
    Found find(const QString& q, const QString& c, const std::vector<int>* within = nullptr) const;
    // The products of `earlier`, found for texts that q and c go on from (typed at their end), that
    // hold q and c: each is looked at first where it was found, which mostly settles it, so a
    // code typed key by key narrows a hundred thousand products without reading their keys again.
    Found extend(const Found& earlier, const QString& q, const QString& c) const;

    // Appends a run read after last(); a product already here is skipped.
    void append(Run run);
    // Puts products read ahead of the runs (the first screenful of a chosen category) in their
    // place before the rest has arrived; each gives way to its own copy when its run comes.
    void addEarly(Run run);
    // Early products not yet reached by a run.
    int early() const { return early_; }
    // Puts products read again in their place: a changed one replaces itself (and moves when its
    // name moved it), a new one is inserted once its place has arrived. Each id in `asked` that
    // the run does not hold has left the catalogue. True when products moved, came or went, or
    // their keys or categories changed: the positions or the matches of a filter may then differ.
    bool put(Run run, const std::vector<long long>& asked);

private:
    // One product's part of a run.
    struct Entry {
        QStringView name;
        QStringView category;
        QStringView barcode;
        QString code;
        QString categoryText;
    };
    static Entry entryOf(const Run& run, size_t index);
    void adopt(std::vector<std::string>& columns);
    void count(const Run& run);
    void insertAt(int position, Product product, const Entry& entry);
    // True when its keys or its category changed.
    bool replaceAt(int position, Product product, const Entry& entry);
    void removeAt(int position);
    // Takes out the early products up to this key, a run about to bring them.
    void dropEarlyUpTo(const CatalogueKey& last);
    // Puts the keys of a product in place of `replaced` characters of keys and `replacedCode`
    // of barcodes at its position.
    void spliceKeys(int position, const Entry& entry, int replaced, int replacedCode);
    void reindexFrom(int position);
    void countCategory(const Product& product, int delta);
    int categoryOf(const QString& text);
    QString codeAt(int position) const;
    void takeCode(const QString& code, long long id, int position);
    void forgetCode(int position);
    CatalogueKey keyOf(const Product& product) const;
    bool arrived(const CatalogueKey& key) const;
    int placeOf(const CatalogueKey& key) const;
    // Where the product holds q (in its keys) or c (in its barcode), each found through the
    // character at its pick first; none when it holds neither.
    std::optional<int> foundAt(int position, const QString& q, qsizetype qPick, const QString& c, qsizetype cPick) const;
    // The product still holds q (or c) where it held an earlier text that q goes on from.
    bool stillAt(int position, int at, const QString& q, const QString& c) const;
    // Where the product holds q or c after `at`, where it first held an earlier text that they go
    // on from: q and c hold it, so they lie no earlier.
    std::optional<int> foundAfter(int position, int at, const QString& q, qsizetype qPick, const QString& c,
                                  qsizetype cPick) const;

    std::vector<std::string> columns_;
    int nameColumn_ = 1;
    int imageColumn_ = -1;
    int barcodeColumn_ = -1;
    std::vector<Product> products_;
    QString keys_;
    std::vector<Segment> segments_ = std::vector<Segment>(1);
    QString barcodes_;
    std::vector<int> barcodeStarts_ = std::vector<int>(1);
    std::vector<unsigned> frequency_ = std::vector<unsigned>(0x10000);
    std::vector<QString> categories_;
    std::unordered_map<QString, int> categoryIds_;
    std::vector<int> categoryCounts_;
    int generalCount_ = 0;  // products with no category
    std::unordered_map<long long, int> byId_;
    std::unordered_map<QString, long long> byCode_;  // the first product in order with the code
    mutable std::unordered_map<long long, Row> rows_;
    std::optional<CatalogueKey> last_;
    bool complete_ = false;
    int early_ = 0;  // products at the end, beyond last_, that arrived ahead of their run
};

}  // namespace tpos
