#pragma once
// Deciding which catalogue product a spoken or typed name means, or admitting that it cannot.
// Conservative: a product is taken only on a barcode, a taught alias, an exact name (one letter
// off per word of 4 letters or more) or one clear winner; differing variant words (colour, size,
// flavour) always leave the choice to the user.
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace tpos {

enum class AssistantConfidence { high, ambiguous, unknown };
enum class ResolutionBasis { barcode, confirmedAlias, exactName, similarity };

const char* confidenceName(AssistantConfidence confidence);
const char* basisName(ResolutionBasis basis);

struct ProductCandidate {
    long long productId = 0;
    std::string name;
    double score = 0;
    ResolutionBasis basis = ResolutionBasis::similarity;
    std::optional<std::string> barcode;
    std::optional<std::string> category;
    std::optional<std::string> unit;

    // {product_id, name, score (3 decimals), basis, barcode?, category?, unit?}
    Json toJson() const;
};

struct ProductResolution {
    AssistantConfidence confidence = AssistantConfidence::unknown;
    std::optional<ProductCandidate> resolved;  // present exactly when confidence is high
    std::vector<ProductCandidate> candidates;  // at most 5, best first

    // {confidence, resolved?, candidates}
    Json toJson() const;
};

// The words of a name as matching compares them: normalized, "ال" taken off words longer than 3.
QStringList nameTokens(const QString& text);
// Word by word name score: 2 × matched words / all words, each word paired at most once.
double productNameSimilarity(const QString& a, const QString& b);
double productNameSimilarity(const QStringList& a, const QStringList& b);

// The catalogue rows with their name words worked out once, so that many names can be resolved
// against one read of the catalogue.
class ProductCatalogue {
public:
    explicit ProductCatalogue(std::vector<Row> products);

    const std::vector<Row>& rows() const { return rows_; }
    // The first row with this id, or null.
    const Row* findById(long long id) const;

private:
    friend ProductResolution resolveProduct(const QString&, const ProductCatalogue&,
                                            const std::optional<std::string>&, const std::vector<Row>&);
    struct Entry {
        long long id = 0;
        bool named = false;  // a row without a name takes no part in the name step
        QStringList tokens;
    };
    std::vector<Row> rows_;
    std::vector<Entry> entries_;
    std::unordered_map<long long, size_t> byId_;
};

// products: rows with id and optionally name, barcode, category, unit; aliases: rows with alias
// and product_id. Never throws.
ProductResolution resolveProduct(const QString& spokenName, const ProductCatalogue& products,
                                 const std::optional<std::string>& barcode, const std::vector<Row>& aliases);
ProductResolution resolveProduct(const QString& spokenName, const std::vector<Row>& products,
                                 const std::optional<std::string>& barcode, const std::vector<Row>& aliases);

// A value of a row read as text: a string as it is, a number in its text form, else none.
std::optional<std::string> rowText(const Json& row, const char* key);

}  // namespace tpos
