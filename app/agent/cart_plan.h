#pragma once
// Cart plans: the lines the sales and purchases modules of the model loop hand back, each matched
// to a product, new, or ambiguous between candidates. The till and the purchase editor apply a
// plan to their own cart through applyCartPlan, which settles every ambiguous line with the user
// first. Nothing here writes to the database.
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/json.h"

class QWidget;

namespace tpos {

struct AssistantCartLine {
    std::string name;
    std::string spokenName;
    std::string status = "new";  // "matched", "new" or "ambiguous"
    double quantity = 1;
    std::optional<long long> productId;
    std::optional<double> baseQuantity;
    std::optional<std::string> unit;
    std::optional<std::string> conversion;
    std::optional<std::string> unknownUnit;
    std::vector<std::string> knownUnits;
    std::optional<double> price;
    bool priceFromUser = false;
    std::vector<Json> candidates;

    static AssistantCartLine fromJson(const Json& line);
    // This line matched to the product: that name and id, no candidates.
    AssistantCartLine withProduct(long long productId, const std::string& name) const;
    // The price, which is of the unit said, for a cart line that holds this line as cartQuantity of
    // its own units: the amount said (quantity × price) over them, so two cartons at 30 are 24
    // pieces at 2.5. None without a price.
    std::optional<double> priceIn(double cartQuantity) const;
};

struct AssistantCartPlan {
    std::vector<AssistantCartLine> lines;  // never empty
    std::optional<std::string> partyName;
    bool wholesale = false;

    // None without a preview, or when its lines are no list or an empty one.
    static std::optional<AssistantCartPlan> fromPreview(const std::optional<Json>& preview);
};

using CartLineCallback = std::function<QCoro::Task<void>(AssistantCartLine)>;
// Settles an ambiguous line: the line to use, or none to skip it.
using CartLineChooser = std::function<QCoro::Task<std::optional<AssistantCartLine>>(QWidget*, AssistantCartLine)>;

// The which-product dialog: a candidate, a new product under the spoken name, or none.
QCoro::Task<std::optional<AssistantCartLine>> askWhichProduct(QWidget* context, AssistantCartLine line);

// Hands every line to onMatched (it has a product) or onUnknown, each awaited, after asking about
// ambiguous lines; stops when the context is gone. Returns the number of lines handed over.
QCoro::Task<int> applyCartPlan(QWidget* context, AssistantCartPlan plan, CartLineCallback onMatched,
                               CartLineCallback onUnknown, CartLineChooser choose = askWhichProduct);

// The notice after a plan was applied: "أُضيف 2 بندًا إلى السلة. ...".
QString cartPlanSummary(const AssistantCartPlan& plan, int added);

}  // namespace tpos
