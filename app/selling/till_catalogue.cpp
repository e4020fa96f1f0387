/*
 * Keeps the till's products in memory, ordered by name and id, and finds those whose name,
 * category or barcode contains a text. The lowered names and categories stand in one long string
 * and the lowered barcodes in another, with arrays of start offsets that have one closing entry
 * more than there are products. A found place is an offset: 0 or more in the keys, negative in the
 * barcodes, where place 12 is written -13. Runs are prepared apart and appended in order; products
 * added early wait at the end until their run arrives. Each change must keep strings, offsets,
 * products, counts and lookup maps in step.
 */
#include "selling/till_catalogue.h"

#include <algorithm>
#include <numeric>

#include "database/barcode.h"

namespace tpos {
namespace {

// Products whose category is null are listed under this text. A stored category with the same text
// merges with it in categoriesOrGeneral.
const QString kGeneral = QStringLiteral("عام");
// After each key of a product: a hit across it belongs to neither key.
constexpr QChar kSeparator = QChar(0);

// A packed value as text, as the till reads a column: texts as they are, numbers written out,
// none as "".
QString textOf(const PackedValue& value) {
    switch (value.kind) {
        case PackedValue::Kind::Text:
            return QString::fromUtf8(value.text.data(), static_cast<qsizetype>(value.text.size()));
        case PackedValue::Kind::Integer:
            return QString::number(value.integer);
        case PackedValue::Kind::Real:
            return QString::fromStdString(realText(value.real));
        default:
            return {};
    }
}

// The position of the needle's rarest character in it.
qsizetype rarest(const QString& needle, const std::vector<unsigned>& frequency) {
    // Ties go to the first place, and an empty needle gives 0. The frequencies only steer the
    // speed: they aren't lowered when products leave, and a stale count can pick a slower
    // character but can't change what is found.
    qsizetype pick = 0;
    for (qsizetype i = 1; i < needle.size(); ++i) {
        if (frequency[needle[i].unicode()] < frequency[needle[pick].unicode()]) pick = i;
    }
    return pick;
}

// Where the text holds the needle (-1: nowhere): its rarest character is looked at first. The keys
// of one product are short, so a plain loop beats the library's search, which is made for long
// texts.
qsizetype placeIn(QStringView text, const QString& needle, qsizetype pick) {
    const qsizetype length = needle.size();
    if (length == 0) return 0;
    if (text.size() < length) return -1;
    const char16_t rare = needle[pick].unicode();
    const char16_t* at = text.utf16();
    const char16_t* wanted = QStringView(needle).utf16();
    // The last place where the needle still fits. For "lk" in "milk" it is 4 - 2 = 2, which is
    // also the hit; without this bound the comparison would read past the text.
    const qsizetype last = text.size() - length;
    for (qsizetype hit = 0; hit <= last; ++hit) {
        if (at[hit + pick] == rare && std::equal(wanted, wanted + length, at + hit)) return hit;
    }
    return -1;
}

// A place in the barcodes as a found place, and back.
int barcodePlace(int place) { return -1 - place; }

// Names compare byte by byte in their stored case, not lowered, and the id settles equal names.
// The binary search in placeOf and the test in arrived hold only while products and runs follow
// this same order.
bool before(const CatalogueKey& a, const CatalogueKey& b) { return a.name != b.name ? a.name < b.name : a.id < b.id; }

// Positions, ascending, of the products whose span [startOf(p), startOf(p + 1)) of `text` holds
// the needle where inside(p, hit) allows it, with where. The needle's rarest character in the keys
// is looked for with the library's vectorised search, and the needle is checked around each one
// found.
template <class StartOf, class Inside>
void scan(QStringView text, int count, StartOf startOf, const QString& needle, const std::vector<unsigned>& frequency,
          Inside inside, std::vector<int>& out, std::vector<int>& places) {
    // The needle must not be empty, as it would have no character to look for. The callers deal
    // with empty texts before they come here.
    const qsizetype length = needle.size();
    const qsizetype pick = rarest(needle, frequency);
    const QChar rare = needle[pick];
    int position = 0;
    // No hit can have its rare character before this index, so the subtraction below never goes
    // under 0.
    qsizetype from = pick;
    while (true) {
        const qsizetype found = text.indexOf(rare, from);
        if (found < 0) return;
        const qsizetype hit = found - pick;
        while (position + 1 < count && startOf(position + 1) <= hit) ++position;
        // The length is tested first, since the rare character may stand so near the end that the
        // rest of the needle no longer fits.
        if (hit + length <= text.size() && text.sliced(hit, length) == needle && inside(position, hit)) {
            out.push_back(position);
            places.push_back(static_cast<int>(hit));
            // A product is reported once, with its first allowed place; the search then jumps to
            // the next product's span. A hit that is refused moves on by one character only,
            // because the same product may still hold a valid one.
            if (position + 1 >= count) return;
            from = startOf(position + 1) + pick;
        } else {
            from = found + 1;
        }
    }
}

void countCharacters(std::vector<unsigned>& frequency, QStringView text) {
    for (const QChar ch : text) ++frequency[ch.unicode()];
}

}  // namespace

// Works on the given rows alone and touches no catalogue. It builds the catalogue's own layout
// with offsets counted from 0, so that append only has to shift them.
TillCatalogue::Run TillCatalogue::Run::prepare(PackedProducts read) {
    Run run;
    const auto column = [&read](const char* name) { return static_cast<size_t>(columnIndex(read.columns, name)); };
    const size_t name = column("name");
    const size_t category = column("category");
    const size_t barcode = column("barcode");
    const size_t sale = column("sale_price");
    const size_t wholesale = column("wholesale_price");
    const size_t quantity = column("quantity");
    const size_t factor = column("sale_factor");
    const size_t n = read.rows.size();
    run.products.reserve(n);
    run.codes.reserve(n);
    run.segments.reserve(n + 1);
    run.barcodeStarts.reserve(n + 1);
    // One counter for each possible UTF-16 unit, so any character can serve as an index without a
    // check.
    run.frequency.assign(0x10000, 0);
    std::unordered_map<QString, int> categoryIds;
    for (PackedProduct& row : read.rows) {
        const std::string_view bytes = row.bytes;
        Product product;
        product.id = row.id;
        product.salePrice = packedColumn(bytes, sale).number(0);
        product.wholesalePrice = packedColumn(bytes, wholesale).number(0);
        product.quantity = packedColumn(bytes, quantity).number(0);
        product.saleFactor = packedColumn(bytes, factor).number(1);
        const PackedValue categoryValue = packedColumn(bytes, category);
        // Kept apart from the text, because null and an empty category both read as "" and share
        // one number. Only this flag tells countCategory which of them belongs to the general
        // group.
        product.categoryNull = categoryValue.kind == PackedValue::Kind::Null;
        const QString categoryText = textOf(categoryValue);
        // These numbers count within this run only; append and insertAt exchange them for the
        // catalogue's numbers.
        const auto [known, added] = categoryIds.try_emplace(categoryText, static_cast<int>(run.categories.size()));
        if (added) run.categories.push_back(categoryText);
        product.category = known->second;

        const QString nameKey = textOf(packedColumn(bytes, name)).toLower();
        const QString categoryKey = categoryText.toLower();
        // For the name "Milk" in "Dairy" at the start of the run, the keys become "milk",
        // separator, "dairy", separator. The segment is {0, 4}, and the next product starts at 4 +
        // 1 + 5 + 1 = 11. The split comes from the lowered name, as lowering can change a text's
        // length.
        const int start = static_cast<int>(run.keys.size());
        run.keys += nameKey;
        run.segments.push_back({start, start + static_cast<int>(nameKey.size())});
        run.keys += kSeparator;
        run.keys += categoryKey;
        run.keys += kSeparator;
        // The code itself keeps its case for exact lookups through byCode_; only the copy in the
        // searched string is lowered.
        QString code = normalizeBarcode(textOf(packedColumn(bytes, barcode)));
        run.barcodeStarts.push_back(static_cast<int>(run.barcodes.size()));
        run.barcodes += code.toLower();
        run.barcodes += kSeparator;
        run.codes.push_back(std::move(code));
        // Moved only after the last column has been read, because `bytes` is a view of this
        // memory.
        product.bytes = std::move(row.bytes);
        run.products.push_back(std::move(product));
    }
    // The closing entries let the last product's end be computed like any other's, as the next
    // start less one separator.
    run.segments.push_back({static_cast<int>(run.keys.size()), static_cast<int>(run.keys.size())});
    run.barcodeStarts.push_back(static_cast<int>(run.barcodes.size()));
    countCharacters(run.frequency, run.keys);
    countCharacters(run.frequency, run.barcodes);
    // The key of the last product tells how far this run reaches in the order. An empty run has
    // none, so append must return before it uses it.
    if (!run.products.empty()) {
        const Product& last = run.products.back();
        run.last = CatalogueKey{std::string(packedColumn(last.bytes, name).text), last.id};
    }
    run.columns = std::move(read.columns);
    return run;
}

// The name, category and barcode are views into the run's strings, so the run must outlive the
// entry. With the segment {0, 4} and the next start 11, the end is 10 and the category is the 10 -
// 4 - 1 = 5 characters from 5 on; both separators stay outside.
TillCatalogue::Entry TillCatalogue::entryOf(const Run& run, size_t index) {
    const Segment& s = run.segments[index];
    const int end = run.segments[index + 1].start - 1;
    const int code = run.barcodeStarts[index];
    Entry entry;
    entry.name = QStringView(run.keys).sliced(s.start, s.split - s.start);
    entry.category = QStringView(run.keys).sliced(s.split + 1, end - s.split - 1);
    entry.barcode = QStringView(run.barcodes).sliced(code, run.barcodeStarts[index + 1] - 1 - code);
    entry.code = run.codes[index];
    entry.categoryText = run.categories[static_cast<size_t>(run.products[index].category)];
    return entry;
}

std::optional<int> TillCatalogue::positionOf(long long id) const {
    const auto it = byId_.find(id);
    if (it == byId_.end()) return std::nullopt;
    return it->second;
}

// Unpacks a product when it is first asked for and keeps the row, so this const method still
// writes to rows_. Replacing or removing the product erases the row, and a pointer from here must
// not be kept across such a change.
const Row* TillCatalogue::find(long long id) const {
    const auto made = rows_.find(id);
    if (made != rows_.end()) return &made->second;
    const std::optional<int> position = positionOf(id);
    if (!position) return nullptr;
    return &rows_.emplace(id, unpackProduct(at(*position).bytes, columns_)).first->second;
}

// The lookup is exact and minds the case, so the code must be normalised as the stored ones are.
// If several products share it, the first in order answers.
std::optional<int> TillCatalogue::positionOfCode(const QString& code) const {
    const auto it = byCode_.find(code);
    if (code.isEmpty() || it == byCode_.end()) return std::nullopt;
    return positionOf(it->second);
}

// Read from the packed row, because the keys hold the name only in lower case.
QString TillCatalogue::name(int position) const {
    return textOf(packedColumn(at(position).bytes, static_cast<size_t>(nameColumn_)));
}

QString TillCatalogue::imagePath(int position) const {
    if (imageColumn_ < 0) return {};
    return textOf(packedColumn(at(position).bytes, static_cast<size_t>(imageColumn_)));
}

std::vector<QString> TillCatalogue::categoriesOrGeneral() const {
    std::vector<QString> out;
    // A category whose products have all gone keeps its number and is merely skipped here, so the
    // numbers held by other products stay valid.
    for (size_t i = 0; i < categories_.size(); ++i) {
        if (categoryCounts_[i] > 0) out.push_back(categories_[i]);
    }
    if (generalCount_ > 0) out.push_back(kGeneral);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<int> TillCatalogue::categoryIndex(const QString& text) const {
    const auto it = categoryIds_.find(text);
    if (it == categoryIds_.end()) return std::nullopt;
    return it->second;
}

// Looks in the name, then the category, then the barcode, and returns the first hit. Each is
// searched as its own slice, so a hit can't run across a separator. The offsets within a slice are
// turned into places in the whole string, and barcode places into negative ones.
std::optional<int> TillCatalogue::foundAt(int position, const QString& q, qsizetype qPick, const QString& c,
                                          qsizetype cPick) const {
    const size_t p = static_cast<size_t>(position);
    const Segment& s = segments_[p];
    const int end = segments_[p + 1].start - 1;
    const QStringView keys(keys_);
    if (const qsizetype hit = placeIn(keys.sliced(s.start, s.split - s.start), q, qPick); hit >= 0) {
        return s.start + static_cast<int>(hit);
    }
    if (const qsizetype hit = placeIn(keys.sliced(s.split + 1, end - s.split - 1), q, qPick); hit >= 0) {
        return s.split + 1 + static_cast<int>(hit);
    }
    const int code = barcodeStarts_[p];
    if (const qsizetype hit = placeIn(QStringView(barcodes_).sliced(code, barcodeStarts_[p + 1] - 1 - code), c, cPick);
        hit >= 0) {
        return barcodePlace(code + static_cast<int>(hit));
    }
    return std::nullopt;
}

// Tells whether a text that has grown still stands at the place its shorter form was found. With
// "mi" found at 0 in "milk", "mil" ends at 3, within the split at 4, and matches, so nothing needs
// searching.
bool TillCatalogue::stillAt(int position, int at, const QString& q, const QString& c) const {
    const size_t p = static_cast<size_t>(position);
    if (at >= 0) {
        // Within the key it was found in: the name up to its split, the category up to its end.
        const Segment& s = segments_[p];
        const int end = at < s.split ? s.split : segments_[p + 1].start - 1;
        return at + q.size() <= end && QStringView(keys_).sliced(at, q.size()) == q;
    }
    const int place = barcodePlace(at);
    return place + c.size() <= barcodeStarts_[p + 1] - 1 && QStringView(barcodes_).sliced(place, c.size()) == c;
}

std::optional<int> TillCatalogue::foundAfter(int position, int at, const QString& q, qsizetype qPick, const QString& c,
                                             qsizetype cPick) const {
    const size_t p = static_cast<size_t>(position);
    const int code = barcodeStarts_[p];
    const int codeEnd = barcodeStarts_[p + 1] - 1;
    if (at >= 0) {
        const Segment& s = segments_[p];
        const int end = segments_[p + 1].start - 1;
        const QStringView keys(keys_);
        // The rest of the name comes first. When it holds nothing, the place moves to the split,
        // so that the next search starts with the category's first character.
        if (at < s.split) {
            if (const qsizetype hit = placeIn(keys.sliced(at + 1, s.split - at - 1), q, qPick); hit >= 0) {
                return at + 1 + static_cast<int>(hit);
            }
            at = s.split;
        }
        if (const qsizetype hit = placeIn(keys.sliced(at + 1, end - at - 1), q, qPick); hit >= 0) {
            return at + 1 + static_cast<int>(hit);
        }
        // Stands for the place just before the barcode, so that the step of one below lands on its
        // first character. If the barcode starts at 0, this gives 0, which turns back into -1, and
        // the search starts at 0.
        at = barcodePlace(code - 1);
    }
    // The keys held nothing of q: only the barcode, after the place.
    const int from = barcodePlace(at) + 1;
    if (const qsizetype hit = placeIn(QStringView(barcodes_).sliced(from, codeEnd - from), c, cPick); hit >= 0) {
        return barcodePlace(from + static_cast<int>(hit));
    }
    return std::nullopt;
}

std::vector<int> TillCatalogue::matching(const QString& q, const QString& c, const std::vector<int>* within) const {
    return find(q, c, within).positions;
}

// Returns positions with their places, index by index. Given a list to narrow, it tests just those
// products and keeps their order; otherwise it scans both long strings once and merges the results
// in ascending order.
TillCatalogue::Found TillCatalogue::find(const QString& q, const QString& c, const std::vector<int>* within) const {
    Found out;
    const int n = static_cast<int>(products_.size());
    if (within != nullptr) {
        const qsizetype qPick = rarest(q, frequency_);
        const qsizetype cPick = rarest(c, frequency_);
        // The products narrowed lie far apart in the keys: the keys of one a few places ahead are
        // asked for while this one is read, so the reads wait on memory less.
        constexpr size_t kAhead = 8;
        const size_t count = within->size();
        for (size_t i = 0; i < count; ++i) {
            if (i + kAhead < count) {
                const size_t ahead = static_cast<size_t>((*within)[i + kAhead]);
                __builtin_prefetch(keys_.constData() + segments_[ahead].start);
                __builtin_prefetch(barcodes_.constData() + barcodeStarts_[ahead]);
            }
            const int position = (*within)[i];
            if (const std::optional<int> at = foundAt(position, q, qPick, c, cPick)) {
                out.positions.push_back(position);
                out.at.push_back(*at);
            }
        }
        return out;
    }
    if (q.isEmpty() || c.isEmpty()) {  // an empty text is in every key
        out.positions.resize(static_cast<size_t>(n));
        std::iota(out.positions.begin(), out.positions.end(), 0);
        out.at.assign(static_cast<size_t>(n), 0);
        if (q.isEmpty()) {
            for (int i = 0; i < n; ++i) out.at[static_cast<size_t>(i)] = segments_[static_cast<size_t>(i)].start;
        } else {
            for (int i = 0; i < n; ++i) out.at[static_cast<size_t>(i)] = barcodePlace(barcodeStarts_[static_cast<size_t>(i)]);
        }
        return out;
    }
    std::vector<int> byKeys;
    std::vector<int> keysAt;
    // A hit counts if it ends by the split, so wholly in the name, or starts after the split and
    // ends before the closing separator. With the segment {0, 4} and the next start 11, "dairy"
    // runs from 5 to 10 and 10 < 11 holds. A hit across the split meets neither condition.
    scan(QStringView(keys_), n, [this](int p) { return segments_[static_cast<size_t>(p)].start; }, q, frequency_,
         [this, &q](int p, qsizetype hit) {
             const Segment& s = segments_[static_cast<size_t>(p)];
             const qsizetype stop = hit + q.size();
             return stop <= s.split || (hit > s.split && stop < segments_[static_cast<size_t>(p) + 1].start);
         },
         byKeys, keysAt);
    std::vector<int> byCode;
    std::vector<int> codeAt;
    scan(QStringView(barcodes_), n, [this](int p) { return barcodeStarts_[static_cast<size_t>(p)]; }, c, frequency_,
         [this, &c](int p, qsizetype hit) { return hit + c.size() < barcodeStarts_[static_cast<size_t>(p) + 1]; },
         byCode, codeAt);
    // Both lists ascend: their union, a product found in both by where its keys hold q.
    out.positions.reserve(byKeys.size() + byCode.size());
    out.at.reserve(byKeys.size() + byCode.size());
    size_t k = 0;
    size_t b = 0;
    // On a tie the keys win and the barcode entry is skipped, so no product appears twice. Keys
    // {1, 4} and barcodes {2, 4} give 1, 2, 4, with 4 at its place in the keys.
    while (k < byKeys.size() || b < byCode.size()) {
        if (b == byCode.size() || (k < byKeys.size() && byKeys[k] <= byCode[b])) {
            if (b < byCode.size() && byCode[b] == byKeys[k]) ++b;
            out.positions.push_back(byKeys[k]);
            out.at.push_back(keysAt[k]);
            ++k;
        } else {
            out.positions.push_back(byCode[b]);
            out.at.push_back(barcodePlace(codeAt[b]));
            ++b;
        }
    }
    return out;
}

// Narrows an earlier result instead of searching anew. This needs q and c to begin with the
// earlier texts, and the catalogue to be unchanged since: a longer text can't stand before the
// first place of its beginning, and the places are plain offsets that any change of the keys
// shifts.
TillCatalogue::Found TillCatalogue::extend(const Found& earlier, const QString& q, const QString& c) const {
    Found out;
    out.positions.reserve(earlier.positions.size());
    out.at.reserve(earlier.positions.size());
    const qsizetype qPick = rarest(q, frequency_);
    const qsizetype cPick = rarest(c, frequency_);
    for (size_t i = 0; i < earlier.positions.size(); ++i) {
        const int position = earlier.positions[i];
        const int at = earlier.at[i];
        if (stillAt(position, at, q, c)) {
            out.positions.push_back(position);
            out.at.push_back(at);
        } else if (const std::optional<int> found = foundAfter(position, at, q, qPick, c, cPick)) {
            out.positions.push_back(position);
            out.at.push_back(*found);
        }
    }
    return out;
}

// The first run that brings columns sets the layout by which every packed row is read from then
// on, so all runs must share it. It comes before keyOf, codeAt or name can work, hence the call at
// the top of append, addEarly and put.
void TillCatalogue::adopt(std::vector<std::string>& columns) {
    if (!columns_.empty() || columns.empty()) return;
    columns_ = std::move(columns);
    nameColumn_ = columnIndex(columns_, "name");
    imageColumn_ = columnIndex(columns_, "image_path");
    barcodeColumn_ = columnIndex(columns_, "barcode");
}

// A category's number is its index in categories_. Entries are only added, never removed, so a
// number stays valid for good.
int TillCatalogue::categoryOf(const QString& text) {
    const auto [it, added] = categoryIds_.try_emplace(text, static_cast<int>(categories_.size()));
    if (added) {
        categories_.push_back(text);
        categoryCounts_.push_back(0);
    }
    return it->second;
}

void TillCatalogue::countCategory(const Product& product, int delta) {
    if (product.categoryNull) {
        generalCount_ += delta;
    } else {
        categoryCounts_[static_cast<size_t>(product.category)] += delta;
    }
}

void TillCatalogue::count(const Run& run) {
    for (size_t i = 0; i < frequency_.size() && i < run.frequency.size(); ++i) frequency_[i] += run.frequency[i];
}

CatalogueKey TillCatalogue::keyOf(const Product& product) const {
    return {std::string(packedColumn(product.bytes, static_cast<size_t>(nameColumn_)).text), product.id};
}

// Takes the next run in order. Normally its strings and offsets go in as one block; a run with a
// product already known is inserted product by product instead.
void TillCatalogue::append(Run run) {
    adopt(run.columns);
    if (run.products.empty()) return;
    // Early products this run reaches give way to their copies in it.
    if (early_ > 0) dropEarlyUpTo(*run.last);
    // Asked after the early copies were dropped, as each of them would otherwise count as a repeat
    // and force the slow way.
    const bool repeats = std::any_of(run.products.begin(), run.products.end(),
                                     [this](const Product& product) { return byId_.count(product.id) != 0; });
    last_ = run.last;
    if (repeats) {  // a product renamed past the runs already read: it stays where it is
        for (size_t i = 0; i < run.products.size(); ++i) {
            if (byId_.count(run.products[i].id) != 0) continue;
            const Entry entry = entryOf(run, i);
            // The place just before the early products. It moves on by itself, since each
            // insertion makes the list longer while early_ stays the same.
            insertAt(static_cast<int>(products_.size()) - early_, std::move(run.products[i]), entry);
        }
        return;
    }
    // Only the block path adds the run's counts. The path above has them counted by spliceKeys, so
    // adding them earlier would count twice.
    count(run);
    // The run goes in before the early products still ahead of it (usually none: at the end).
    const size_t p = products_.size() - static_cast<size_t>(early_);
    const bool atEnd = early_ == 0;
    const int keysBase = segments_[p].start;
    const int keysGrown = static_cast<int>(run.keys.size());
    // Starts at p and includes the closing entry, so everything behind the new block moves by its
    // length.
    for (size_t i = p; i < segments_.size(); ++i) {
        segments_[i].start += keysGrown;
        segments_[i].split += keysGrown;
    }
    std::vector<Segment> segments;
    segments.reserve(run.products.size());
    for (size_t i = 0; i < run.products.size(); ++i) {
        // The run's offsets start at 0, so with a base of 100 the segment {0, 4} becomes {100,
        // 104}. The run's own closing entry is left out, because the catalogue already has one.
        segments.push_back({keysBase + run.segments[i].start, keysBase + run.segments[i].split});
    }
    segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(p), segments.begin(), segments.end());
    if (atEnd) {
        keys_ += run.keys;
    } else {
        keys_.insert(keysBase, run.keys);
    }
    const int codesBase = barcodeStarts_[p];
    const int codesGrown = static_cast<int>(run.barcodes.size());
    for (size_t i = p; i < barcodeStarts_.size(); ++i) barcodeStarts_[i] += codesGrown;
    std::vector<int> starts;
    starts.reserve(run.products.size());
    for (size_t i = 0; i < run.products.size(); ++i) starts.push_back(codesBase + run.barcodeStarts[i]);
    barcodeStarts_.insert(barcodeStarts_.begin() + static_cast<std::ptrdiff_t>(p), starts.begin(), starts.end());
    if (atEnd) {
        barcodes_ += run.barcodes;
    } else {
        barcodes_.insert(codesBase, run.barcodes);
    }
    std::vector<int> categories;
    // Turns the run's category numbers into the catalogue's: index is the run's number, value the
    // catalogue's.
    for (const QString& text : run.categories) categories.push_back(categoryOf(text));
    std::vector<Product> arrived;
    arrived.reserve(run.products.size());
    for (size_t i = 0; i < run.products.size(); ++i) {
        Product& product = run.products[i];
        product.category = categories[static_cast<size_t>(product.category)];
        countCategory(product, +1);
        byId_.emplace(product.id, static_cast<int>(p + i));
        arrived.push_back(std::move(product));
    }
    products_.insert(products_.begin() + static_cast<std::ptrdiff_t>(p), std::make_move_iterator(arrived.begin()),
                     std::make_move_iterator(arrived.end()));
    if (atEnd) {
        for (size_t i = 0; i < run.codes.size(); ++i) {
            // At the end, every product already present comes earlier, so an existing owner of a
            // code keeps it and no positions need comparing.
            if (!run.codes[i].isEmpty()) byCode_.try_emplace(std::move(run.codes[i]), products_[p + i].id);
        }
        return;
    }
    // The early products behind the block have moved, and takeCode compares positions through
    // byId_, so these must be right first. A product of the run then takes a code over from an
    // early one.
    reindexFrom(static_cast<int>(p + run.products.size()));
    for (size_t i = 0; i < run.codes.size(); ++i) takeCode(run.codes[i], products_[p + i].id, static_cast<int>(p + i));
}

// Adds products ahead of their run. One that is known already, or whose key the runs have passed,
// is skipped. The rest have keys after the last run's, so they gather in order at the end, where
// early_ counts them.
void TillCatalogue::addEarly(Run run) {
    adopt(run.columns);
    for (size_t i = 0; i < run.products.size(); ++i) {
        const CatalogueKey key = keyOf(run.products[i]);
        if (byId_.count(run.products[i].id) != 0 || arrived(key)) continue;
        const Entry entry = entryOf(run, i);
        insertAt(placeOf(key), std::move(run.products[i]), entry);
        ++early_;
    }
}

// Removes the early products whose keys are not after `last`. They are the first ones of the early
// part, because that part is ordered too, so one block can be cut out.
void TillCatalogue::dropEarlyUpTo(const CatalogueKey& last) {
    const int from = static_cast<int>(products_.size()) - early_;
    int to = from;
    while (to < static_cast<int>(products_.size()) && !before(last, keyOf(at(to)))) ++to;
    if (to == from) return;
    std::vector<QString> codes;
    for (int position = from; position < to; ++position) {
        const Product& product = at(position);
        countCategory(product, -1);
        rows_.erase(product.id);
        byId_.erase(product.id);
        const QString code = codeAt(position);
        const auto it = byCode_.find(code);
        // The code is released only if this product answers for it; a product before it with the
        // same code keeps it.
        if (!code.isEmpty() && it != byCode_.end() && it->second == product.id) byCode_.erase(it);
    }
    const size_t f = static_cast<size_t>(from);
    const size_t t = static_cast<size_t>(to);
    // Both lengths are measured before the offsets they come from are erased.
    const int keysShrunk = segments_[t].start - segments_[f].start;
    keys_.remove(segments_[f].start, keysShrunk);
    segments_.erase(segments_.begin() + from, segments_.begin() + to);
    for (size_t i = f; i < segments_.size(); ++i) {
        segments_[i].start -= keysShrunk;
        segments_[i].split -= keysShrunk;
    }
    const int codesShrunk = barcodeStarts_[t] - barcodeStarts_[f];
    barcodes_.remove(barcodeStarts_[f], codesShrunk);
    barcodeStarts_.erase(barcodeStarts_.begin() + from, barcodeStarts_.begin() + to);
    for (size_t i = f; i < barcodeStarts_.size(); ++i) barcodeStarts_[i] -= codesShrunk;
    products_.erase(products_.begin() + from, products_.begin() + to);
    early_ -= to - from;
    // The positions must be right before the loop below, in which takeCode compares them.
    reindexFrom(from);
    // A code the dropped products answered for goes to the first early product that has it.
    for (int position = from; position < static_cast<int>(products_.size()); ++position) {
        takeCode(codeAt(position), at(position).id, position);
    }
}

QString TillCatalogue::codeAt(int position) const {
    if (barcodeColumn_ < 0) return {};
    return normalizeBarcode(textOf(packedColumn(at(position).bytes, static_cast<size_t>(barcodeColumn_))));
}

// Gives a code to the product that comes first in the order. If its owner stands at 7, a product
// at 3 takes it over and one at 9 doesn't. The owner must still be in byId_, or the lookup throws,
// so a product's code has to be released before the product goes.
void TillCatalogue::takeCode(const QString& code, long long id, int position) {
    if (code.isEmpty()) return;
    const auto [it, added] = byCode_.try_emplace(code, id);
    if (!added && byId_.at(it->second) > position) it->second = id;  // now the first with that code
}

// Must run while the product is still in place with its old row, since its code is read from
// there. If another product answers for the code, nothing changes.
void TillCatalogue::forgetCode(int position) {
    const QString code = codeAt(position);
    const auto it = byCode_.find(code);
    if (code.isEmpty() || it == byCode_.end() || it->second != at(position).id) return;
    byCode_.erase(it);
    // Another product with the same code, the first of them, answers for it now.
    std::vector<int> sharing;
    std::vector<int> places;
    const QString key = code.toLower();
    // Accepts whole barcodes only: the hit must be at the start and the separator right behind it.
    // For "123" at 20, the next barcode must start at 20 + 3 + 1 = 24.
    scan(QStringView(barcodes_), static_cast<int>(products_.size()),
         [this](int p) { return barcodeStarts_[static_cast<size_t>(p)]; }, key, frequency_,
         [this, &key](int p, qsizetype hit) {
             return hit == barcodeStarts_[static_cast<size_t>(p)] &&
                    hit + key.size() + 1 == barcodeStarts_[static_cast<size_t>(p) + 1];
         },
         sharing, places);
    // The string searched is in lower case, so codes that differ only in case match as well; the
    // comparison of the real codes sorts them out. Positions ascend, which makes the first match
    // the right heir.
    for (int other : sharing) {
        if (other != position && codeAt(other) == code) {
            byCode_.emplace(code, at(other).id);
            return;
        }
    }
}

// Writes one product's keys and barcode over `replaced` and `replacedCode` characters, separators
// included; 0 means a pure insertion. The offset entries for the position must already exist. The
// entry's views must point into a run, not into the strings changed here.
void TillCatalogue::spliceKeys(int position, const Entry& entry, int replaced, int replacedCode) {
    const size_t p = static_cast<size_t>(position);
    countCharacters(frequency_, entry.name);
    countCharacters(frequency_, entry.category);
    countCharacters(frequency_, entry.barcode);
    const int start = segments_[p].start;
    QString own;
    own.reserve(entry.name.size() + entry.category.size() + 2);
    own += entry.name;
    own += kSeparator;
    own += entry.category;
    own += kSeparator;
    keys_.replace(start, replaced, own);
    // Negative when the keys get shorter. If "milk" in "dairy", 11 characters with separators,
    // becomes "milks", it is 12 - 11 = 1, and every later start and split moves by 1.
    const int grown = static_cast<int>(own.size()) - replaced;
    segments_[p].split = start + static_cast<int>(entry.name.size());
    for (size_t i = p + 1; i < segments_.size(); ++i) {
        segments_[i].start += grown;
        segments_[i].split += grown;
    }
    QString code = entry.barcode.toString();
    code += kSeparator;
    barcodes_.replace(barcodeStarts_[p], replacedCode, code);
    const int codeGrown = static_cast<int>(code.size()) - replacedCode;
    for (size_t i = p + 1; i < barcodeStarts_.size(); ++i) barcodeStarts_[i] += codeGrown;
}

// Inserts one product at a position up to the end of the list. The offsets come first because
// spliceKeys writes through them, and the code last because takeCode needs the new positions.
// early_ is left alone: a caller that adds an early product counts it itself.
void TillCatalogue::insertAt(int position, Product product, const Entry& entry) {
    const size_t p = static_cast<size_t>(position);
    product.category = categoryOf(entry.categoryText);
    // The new product starts where the one in its place started; its keys push the rest on.
    const Segment at{segments_[p].start, segments_[p].start};
    segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(p), at);
    const int codeAt = barcodeStarts_[p];
    barcodeStarts_.insert(barcodeStarts_.begin() + static_cast<std::ptrdiff_t>(p), codeAt);
    spliceKeys(position, entry, 0, 0);
    countCategory(product, +1);
    const long long id = product.id;
    products_.insert(products_.begin() + static_cast<std::ptrdiff_t>(p), std::move(product));
    reindexFrom(position);
    takeCode(entry.code, id, position);
}

// Puts a new version where the old one stands, which is right only if name and id are unchanged.
// Returns whether the searched texts or the category changed; a new price alone gives false, and
// earlier search results keep their places.
bool TillCatalogue::replaceAt(int position, Product product, const Entry& entry) {
    const size_t p = static_cast<size_t>(position);
    rows_.erase(product.id);
    countCategory(products_[p], -1);
    const bool codeMoved = codeAt(position) != entry.code;
    // Before the row is overwritten, as forgetCode reads the old code from it. The new code is
    // claimed only afterwards, when the new row is in place.
    if (codeMoved) forgetCode(position);
    product.category = categoryOf(entry.categoryText);
    const bool categoryMoved = product.category != products_[p].category;
    products_[p] = std::move(product);
    countCategory(products_[p], +1);
    if (codeMoved) takeCode(entry.code, products_[p].id, position);
    const QStringView old = QStringView(keys_).sliced(segments_[p].start, segments_[p + 1].start - segments_[p].start);
    const QStringView oldCode = QStringView(barcodes_).sliced(barcodeStarts_[p], barcodeStarts_[p + 1] - barcodeStarts_[p]);
    // The total length is compared first, which also keeps the slices below within the old text.
    const bool same = old.size() == entry.name.size() + entry.category.size() + 2 &&
                      old.first(entry.name.size()) == entry.name &&
                      old.sliced(entry.name.size() + 1, entry.category.size()) == entry.category &&
                      oldCode.size() == entry.barcode.size() + 1 && oldCode.first(entry.barcode.size()) == entry.barcode;
    // Skipped when nothing differs, because a splice shifts the offsets of every product behind
    // this one.
    if (!same) spliceKeys(position, entry, static_cast<int>(old.size()), static_cast<int>(oldCode.size()));
    return !same || categoryMoved;
}

void TillCatalogue::removeAt(int position) {
    const size_t p = static_cast<size_t>(position);
    // Tested against the list before it shrinks; the early products are its last early_ entries.
    if (position >= static_cast<int>(products_.size()) - early_) --early_;
    const long long id = at(position).id;
    countCategory(products_[p], -1);
    // Comes before the product leaves the maps and strings, since forgetCode still reads its row
    // and searches the barcodes for an heir.
    forgetCode(position);
    rows_.erase(id);
    byId_.erase(id);
    const int shrunk = segments_[p + 1].start - segments_[p].start;
    keys_.remove(segments_[p].start, shrunk);
    segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(p));
    for (size_t i = p; i < segments_.size(); ++i) {
        segments_[i].start -= shrunk;
        segments_[i].split -= shrunk;
    }
    const int codeShrunk = barcodeStarts_[p + 1] - barcodeStarts_[p];
    barcodes_.remove(barcodeStarts_[p], codeShrunk);
    barcodeStarts_.erase(barcodeStarts_.begin() + static_cast<std::ptrdiff_t>(p));
    for (size_t i = p; i < barcodeStarts_.size(); ++i) barcodeStarts_[i] -= codeShrunk;
    products_.erase(products_.begin() + static_cast<std::ptrdiff_t>(p));
    reindexFrom(position);
}

void TillCatalogue::reindexFrom(int position) {
    for (size_t i = static_cast<size_t>(position); i < products_.size(); ++i) byId_[products_[i].id] = static_cast<int>(i);
}

// A binary search for the first product that isn't before the key, early ones included. It relies
// on the whole list being in order, and gives the list's size when every product comes before the
// key.
int TillCatalogue::placeOf(const CatalogueKey& key) const {
    const auto it = std::partition_point(products_.begin(), products_.end(),
                                         [&](const Product& product) { return before(keyOf(product), key); });
    return static_cast<int>(it - products_.begin());
}

// Tells whether the runs have passed this key, the last one read included. Before the first run
// there is no last key, so the answer is no unless the catalogue is complete.
bool TillCatalogue::arrived(const CatalogueKey& key) const { return complete_ || (last_ && !before(*last_, key)); }

// Brings in products read again by id. An id that was asked for but isn't in the run no longer has
// a product, so it is removed. Returns whether positions, searched texts or categories changed,
// which makes earlier search results stale.
bool TillCatalogue::put(Run run, const std::vector<long long>& asked) {
    adopt(run.columns);
    bool moved = false;
    for (long long id : asked) {
        const bool stays = std::any_of(run.products.begin(), run.products.end(),
                                       [id](const Product& product) { return product.id == id; });
        if (stays) continue;
        if (const std::optional<int> position = positionOf(id)) {
            removeAt(*position);
            moved = true;
        }
    }
    for (size_t i = 0; i < run.products.size(); ++i) {
        const Entry entry = entryOf(run, i);
        const CatalogueKey key = keyOf(run.products[i]);
        if (const std::optional<int> position = positionOf(run.products[i].id)) {
            const CatalogueKey now = keyOf(at(*position));
            // Neither key comes before the other, so name and id are equal and the position can
            // stay.
            if (!before(now, key) && !before(key, now)) {  // in the same place
                // The call stands first on purpose: with `moved` in front, the replacement would
                // be skipped once something had moved.
                moved = replaceAt(*position, std::move(run.products[i]), entry) || moved;
                continue;
            }
            // Taken out before its new place is looked up, as the old entry could otherwise shift
            // the position by one. If the new key lies beyond the runs read so far, the product
            // stays out until its run comes.
            removeAt(*position);
            moved = true;
        }
        if (!arrived(key)) continue;  // its run is still to come, and will read it as it is now
        insertAt(placeOf(key), std::move(run.products[i]), entry);
        moved = true;
    }
    return moved;
}

}  // namespace tpos
