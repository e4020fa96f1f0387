/*
 * Finds the catalogue product a spoken name means and says how sure the match is. resolveProduct
 * tries the barcode, then the aliases, then scores every named product by shared words; the first
 * two settle the matter at once, while a name match must also pass checks for conflicting variant
 * words, close rivals and a weak score. Names are compared as the word lists of nameTokens, which
 * ProductCatalogue prepares once per row. Its entries and rows share one index, and the scoring
 * relies on that. An ambiguous answer carries candidates but no resolved product.
 */
#include "language/product_resolver.h"

#include <QSet>

#include <algorithm>
#include <bitset>
#include <cmath>

#include "common/text.h"
#include "language/arabic_text.h"

namespace tpos {
namespace {

// Colour, size, strength and flavour words: two names that differ in them are different products.
const QSet<QString>& variantWords() {
    // Looked up as they stand among the words of nameTokens, so an entry must be written in that
    // form: lower case, plain alef, no article.
    static const QSet<QString> words = [] {
        QSet<QString> out;
        for (const char* w : {"وسط", "كبير", "صغير", "وسطي", "كبيره", "صغيره", "احمر", "اصفر", "ازرق", "اخضر", "اسود",
                              "ابيض", "عريض", "رفيع", "خفيف", "ثقيل", "حار", "حلو", "مالح", "سادة", "red", "yellow",
                              "blue", "green", "black", "white", "large", "medium", "small", "light", "slim", "wide"})
            out.insert(QString::fromUtf8(w));
        return out;
    }();
    return words;
}

// Whether the Levenshtein distance of two words is at most 1, in one pass.
bool withinOneEdit(const QString& a, const QString& b) {
    const qsizetype la = a.size();
    const qsizetype lb = b.size();
    if (la == lb) {
        // Texts of equal length are one edit apart only through a single substitution, so counting
        // differing positions is enough.
        int differences = 0;
        for (qsizetype i = 0; i < la; ++i)
            if (a[i] != b[i] && ++differences > 1) return false;
        return true;
    }
    if (la + 1 != lb && lb + 1 != la) return false;
    const QString& shorter = la < lb ? a : b;
    const QString& longer = la < lb ? b : a;
    // After the common prefix the longer word must hold its extra unit, and the rest has to agree
    // shifted by one. For "carton" and "cartoon" the prefix is 5 units long, then "n" meets "n" at
    // the next position.
    qsizetype i = 0;
    while (i < shorter.size() && shorter[i] == longer[i]) ++i;
    for (qsizetype j = i; j < shorter.size(); ++j)
        if (shorter[j] != longer[j + 1]) return false;
    return true;
}

bool wordsMatch(const QString& a, const QString& b) {
    if (a == b) return true;
    // Words under four units must be equal, since one edit in a short word easily makes another
    // word, as with "red" and "rod".
    return a.size() >= 4 && b.size() >= 4 && withinOneEdit(a, b);
}

bool containsAllSpoken(const QStringList& spoken, const QStringList& name) {
    // Only a name with more words than were spoken qualifies. This admits short requests that the
    // score would reject: one spoken word found in a name of four scores just 2 / 5 = 0.4.
    if (spoken.isEmpty() || spoken.size() >= name.size()) return false;
    std::vector<bool> taken(size_t(name.size()), false);
    for (const QString& word : spoken) {
        bool found = false;
        for (qsizetype j = 0; j < name.size(); ++j) {
            // Each name word can be used once, so a word spoken twice must also occur twice in the
            // name.
            if (!taken[size_t(j)] && wordsMatch(word, name[j])) {
                taken[size_t(j)] = true;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

QSet<QString> variantsOf(const QStringList& words) {
    QSet<QString> out;
    for (const QString& w : words)
        if (variantWords().contains(w)) out.insert(w);
    return out;
}

// A side without variant words conflicts with nothing, as it merely leaves the choice open. When
// both have some the sets must be equal: red against red and large is a conflict.
bool variantsConflict(const QStringList& a, const QStringList& b) {
    const QSet<QString> va = variantsOf(a);
    const QSet<QString> vb = variantsOf(b);
    if (va.isEmpty() || vb.isEmpty()) return false;
    return va != vb;
}

std::optional<long long> integerOf(const Json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d)) return static_cast<long long>(d);
    }
    return std::nullopt;
}

ProductCandidate candidateOf(const Row& row, long long id, double score, ResolutionBasis basis) {
    ProductCandidate c;
    c.productId = id;
    c.name = rowText(row, "name").value_or("");
    c.score = score;
    c.basis = basis;
    c.barcode = rowText(row, "barcode");
    c.category = rowText(row, "category");
    c.unit = rowText(row, "unit");
    return c;
}

ProductResolution single(ProductCandidate c, AssistantConfidence confidence) {
    ProductResolution r;
    r.confidence = confidence;
    // Copied here before the move on the next line empties c.
    r.resolved = c;
    r.candidates.push_back(std::move(c));
    return r;
}

// Keeps the order of the list, so callers pass it best first. resolved stays unset; the caller
// fills it when there is a definite match.
ProductResolution firstFive(AssistantConfidence confidence, const std::vector<ProductCandidate>& list) {
    ProductResolution r;
    r.confidence = confidence;
    r.candidates.assign(list.begin(), list.begin() + std::min<size_t>(5, list.size()));
    return r;
}

}  // namespace

const char* confidenceName(AssistantConfidence confidence) {
    switch (confidence) {
    case AssistantConfidence::high: return "high";
    case AssistantConfidence::ambiguous: return "ambiguous";
    case AssistantConfidence::unknown: break;
    }
    return "unknown";
}

const char* basisName(ResolutionBasis basis) {
    switch (basis) {
    case ResolutionBasis::barcode: return "barcode";
    case ResolutionBasis::confirmedAlias: return "confirmedAlias";
    case ResolutionBasis::exactName: return "exactName";
    case ResolutionBasis::similarity: break;
    }
    return "similarity";
}

std::optional<std::string> rowText(const Json& row, const char* key) {
    if (!row.is_object()) return std::nullopt;
    const auto it = row.find(key);
    // Numbers and booleans get through to jsonString, so a barcode stored as a number is not
    // treated as missing.
    if (it == row.end() || it->is_null() || it->is_object() || it->is_array()) return std::nullopt;
    return jsonString(*it);
}

Json ProductCandidate::toJson() const {
    Json out = Json::object();
    out["product_id"] = productId;
    out["name"] = name;
    // Rounded for output only; the thresholds in resolveProduct work on the full score.
    out["score"] = std::round(score * 1000.0) / 1000.0;
    out["basis"] = basisName(basis);
    if (barcode) out["barcode"] = *barcode;
    if (category) out["category"] = *category;
    if (unit) out["unit"] = *unit;
    return out;
}

Json ProductResolution::toJson() const {
    Json out = Json::object();
    out["confidence"] = confidenceName(confidence);
    if (resolved) out["resolved"] = resolved->toJson();
    Json list = Json::array();
    for (const auto& c : candidates) list.push_back(c.toJson());
    out["candidates"] = std::move(list);
    return out;
}

QStringList nameTokens(const QString& text) {
    const QString normalized = ArabicText::normalize(text);
    QStringList out;
    if (normalized.isEmpty()) return out;
    const QString article = QStringLiteral("ال");
    for (QString& word : normalized.split(u' ', Qt::SkipEmptyParts)) {
        // Drops the article so that "الشاي" and "شاي" are the same word. The length test leaves
        // three-letter words such as "الف" whole.
        if (word.size() > 3 && word.startsWith(article)) word.remove(0, 2);
        if (!word.isEmpty()) out.append(word);
    }
    return out;
}

double productNameSimilarity(const QStringList& a, const QStringList& b) {
    if (a.isEmpty() || b.isEmpty()) return 0;
    // This runs once per catalogue row for every name: the marks of used words stay off the heap.
    std::bitset<64> small;
    // Stays empty for up to 64 words, and its emptiness is what selects the bitset below. The two
    // sets of marks are never mixed within a call.
    std::vector<bool> large(b.size() > 64 ? size_t(b.size()) : 0, false);
    int matched = 0;
    for (const QString& word : a) {
        for (qsizetype j = 0; j < b.size(); ++j) {
            const bool used = j < 64 && large.empty() ? small[size_t(j)] : large[size_t(j)];
            if (!used && wordsMatch(word, b[j])) {
                if (large.empty()) small[size_t(j)] = true; else large[size_t(j)] = true;
                ++matched;
                break;
            }
        }
    }
    if (matched == 0) return 0;
    // Twice the matched words over the words of both sides: two spoken words found in a name of
    // three give 4 / 5 = 0.8. Unmatched words on either side lower the score, their order does
    // not.
    return 2.0 * matched / double(a.size() + b.size());
}

double productNameSimilarity(const QString& a, const QString& b) {
    return productNameSimilarity(nameTokens(a), nameTokens(b));
}

ProductCatalogue::ProductCatalogue(std::vector<Row> products) : rows_(std::move(products)) {
    entries_.reserve(rows_.size());
    byId_.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        Entry e;
        e.id = row.is_object() && row.contains("id") ? integerOf(row["id"]).value_or(0) : 0;
        const auto name = rowText(row, "name");
        // A row without a name still gets an entry, which keeps the indexes of entries_ and rows_
        // equal and leaves it reachable by barcode or id.
        e.named = name && !name->empty();
        if (e.named) e.tokens = nameTokens(QString::fromStdString(*name));
        // try_emplace keeps the first row when an id occurs again. Rows without a readable id
        // share the id 0.
        byId_.try_emplace(e.id, i);
        entries_.push_back(std::move(e));
    }
}

// The pointer refers to a row held by the catalogue and must not outlive it.
const Row* ProductCatalogue::findById(long long id) const {
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &rows_[it->second];
}

ProductResolution resolveProduct(const QString& spokenName, const ProductCatalogue& products,
                                 const std::optional<std::string>& barcode, const std::vector<Row>& aliases) {
    const auto& rows = products.rows_;
    const auto& entries = products.entries_;

    // Comes before the spoken name is looked at, so a barcode resolves even with no name. A blank
    // or unmatched one falls through to the name.
    if (barcode) {
        const std::string wanted = trimmedText(*barcode);
        if (!wanted.empty()) {
            for (size_t i = 0; i < rows.size(); ++i) {
                const auto stored = rowText(rows[i], "barcode");
                if (stored && trimmedText(*stored) == wanted)
                    return single(candidateOf(rows[i], entries[i].id, 1.0, ResolutionBasis::barcode),
                                  AssistantConfidence::high);
            }
        }
    }

    const QStringList spoken = nameTokens(spokenName);
    if (spoken.isEmpty()) return {};

    for (const Row& alias : aliases) {
        const QString text = QString::fromStdString(rowText(alias, "alias").value_or(""));
        if (productNameSimilarity(spoken, nameTokens(text)) < 0.99) continue;
        const auto productId = alias.is_object() && alias.contains("product_id") ? integerOf(alias["product_id"])
                                                                                 : std::nullopt;
        // An alias without a usable product id, or whose product is not in the catalogue, is
        // passed over and the search goes on with the next.
        if (!productId) continue;
        if (const Row* row = products.findById(*productId))
            return single(candidateOf(*row, *productId, 1.0, ResolutionBasis::confirmedAlias),
                          AssistantConfidence::high);
    }

    struct Scored {
        size_t index;
        double score;
    };
    std::vector<Scored> scored;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (!e.named) continue;
        const double s = productNameSimilarity(spoken, e.tokens);
        // s may be below 0.6 here when all the spoken words occur in a longer name; such a product
        // is listed, but the checks below keep a low score from resolving by itself.
        if (s >= 0.6 || containsAllSpoken(spoken, e.tokens)) scored.push_back({i, s});
    }
    if (scored.empty()) return {};
    // Equal scores keep the catalogue's order, which decides which of them becomes top.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });

    std::vector<ProductCandidate> candidates;
    candidates.reserve(scored.size());
    for (const Scored& s : scored)
        candidates.push_back(candidateOf(rows[s.index], entries[s.index].id, s.score,
                                         s.score >= 0.999 ? ResolutionBasis::exactName : ResolutionBasis::similarity));
    const ProductCandidate& top = candidates.front();
    const QStringList& topWords = entries[scored.front().index].tokens;

    // "red cola can" against "green cola can" scores 4 / 6, about 0.67, and would be listed, but
    // the colours differ, so the user's product is left open.
    if (variantsConflict(spoken, topWords)) return firstFive(AssistantConfidence::ambiguous, candidates);

    // Holds top itself as well, so more than one element means there is a rival.
    std::vector<ProductCandidate> close;
    bool rivalConflicts = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
        // "At most 0.15 below", kept exact against the rounding of the subtraction.
        if (top.score - candidates[i].score > 0.15 + 1e-9) continue;
        close.push_back(candidates[i]);
        if (variantsConflict(topWords, entries[scored[i].index].tokens)) rivalConflicts = true;
    }
    // An exact name beats close rivals unless their variants differ. Spoken "red tea box" scores 1
    // for that name and 6 / 7 for "red large tea box"; the gap of about 0.14 makes it close and
    // the extra variant word makes the answer ambiguous.
    if (close.size() > 1 && (rivalConflicts || top.basis != ResolutionBasis::exactName))
        return firstFive(AssistantConfidence::ambiguous, close);

    // A lone inexact match needs 0.85: two spoken words in a name of three give 0.8 and stay
    // ambiguous, three in a name of four give about 0.857 and resolve.
    if (top.basis != ResolutionBasis::exactName && top.score < 0.85)
        return firstFive(AssistantConfidence::ambiguous, candidates);

    ProductResolution r = firstFive(AssistantConfidence::high, candidates);
    r.resolved = top;
    return r;
}

ProductResolution resolveProduct(const QString& spokenName, const std::vector<Row>& products,
                                 const std::optional<std::string>& barcode, const std::vector<Row>& aliases) {
    // Copies the rows and splits every name again on each call; for repeated lookups build one
    // ProductCatalogue and use the other overload.
    return resolveProduct(spokenName, ProductCatalogue(products), barcode, aliases);
}

}  // namespace tpos
