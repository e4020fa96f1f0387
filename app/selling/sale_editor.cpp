/*
 * Turns a stored sale into editable cart lines, and those lines back into the arguments that post
 * it again. The constructor reads the customer, paid text and due date from the sale row. After
 * it, take fills the catalogue, the customer choices and the lines and keeps a copy of the lines,
 * so searches and edits have to wait for it. An edit copies a line, alters the copy and puts it
 * back under its key. At the end saveArgs gathers the lines and the sale's own fields.
 */
#include "selling/sale_editor.h"

#include <QDate>
#include <QDateTime>

#include "common/errors.h"
#include "common/number_text.h"
#include "database/barcode.h"
#include "ui/formatting.h"

namespace tpos {
namespace {

const char* const kUnavailable = "unavailable";
const char* const kFactor = "conversion_factor";
const char* const kStoredLine = "sale_item_id";

// The year-month-day of an ISO-8601 date or date-time, as written; none when it is neither.
std::optional<QString> isoDay(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    QDate day = QDate::fromString(text, Qt::ISODate);
    // The day is kept as written, with no time zone conversion: 2024-03-05T23:30:00Z gives
    // 2024-03-05.
    if (!day.isValid()) day = QDateTime::fromString(text, Qt::ISODateWithMs).date();
    if (!day.isValid()) return std::nullopt;
    return day.toString(Qt::ISODate);
}

}  // namespace

SaleEditor::SaleEditor(Row sale) : sale_(std::move(sale)) {
    const Json customer = sale_.value("customer_id", Json());
    if (customer.is_number()) customerId = jsonInt(customer);
    paidText = columnText(sale_, "paid");
    dueDate = isoDay(sale_.value("due_date", Json()));
    // Copied while both fields still hold the sale's own values, as changed() compares against
    // them later.
    openedCustomer_ = customerId;
    openedPaid_ = paidText;
}

void SaleEditor::take(std::vector<Row> products, std::vector<Row> customers, const std::vector<Row>& items) {
    catalogue_ = CatalogueIndex::build(std::move(products));
    customers_ = std::move(customers);
    // saveArgs looks the chosen customer up in this list, so one that is not listed needs a row
    // here; otherwise the sale would be built without a customer row.
    if (customerId) {
        bool listed = false;
        for (const Row& row : customers_) listed = listed || rowId(row) == *customerId;
        if (!listed) customers_.push_back(Row{{"id", *customerId}, {"name", sale_.value("customer_name", Json(""))}});
    }
    lines_.clear();
    for (const Row& item : items) {
        const long long productId = jsonInt(item.value("product_id", Json()));
        Json line;
        if (const Row* product = catalogue_.find(productId)) {
            line = *product;
        } else {
            line = Row{{"id", productId}, {"name", item.value("product_name", Json(""))}, {kUnavailable, true}};
            // The units the product named when it was read with the line, to name the line's.
            for (const char* key : {"base_unit", "sale_unit", "sale_factor", "purchase_unit", "purchase_factor"}) {
                if (item.contains(key)) line[key] = item.at(key);
            }
        }
        // These overwrite whatever the product row held, after it was copied. An item stored as 2
        // at 120 with factor 12 stays 2 at 120, not 24 pieces.
        line["cart_quantity"] = jsonDouble(item.value("quantity", Json()));
        line["price"] = jsonDouble(item.value("price", Json()));
        line[kFactor] = jsonDouble(item.value(kFactor, Json()), 1);
        line[kStoredLine] = item.value("id", Json());
        // The counter only goes up and change() shares it, so the key of a removed line is not
        // given out again.
        lines_.put(++lastKey_, std::move(line));
    }
    // Copied once all lines are in, so that opening the page does not itself count as a change.
    openedLines_.clear();
    for (const auto& entry : lines_.lines()) openedLines_.push_back(entry.second);
}

bool SaleEditor::unavailable(const Json& line) { return line.value(kUnavailable, false); }

// The results point into catalogue_.rows and hold only until take builds another catalogue.
std::vector<const Row*> SaleEditor::searchResults(int limit) const {
    std::vector<const Row*> found;
    const QString text = query.trimmed().toLower();
    const QString code = normalizeBarcode(query).toLower();
    for (size_t i = 0; i < catalogue_.rows.size() && static_cast<int>(found.size()) < limit; ++i) {
        if (text.isEmpty() || catalogue_.names[i].contains(text) || catalogue_.barcodes[i].contains(code))
            found.push_back(&catalogue_.rows[i]);
    }
    return found;
}

const Row* SaleEditor::submitted(const QString& text) const {
    const QString name = text.trimmed().toLower();
    if (name.isEmpty()) return nullptr;
    const QString code = normalizeBarcode(text).toLower();
    for (size_t i = 0; i < catalogue_.rows.size(); ++i) {
        // An empty code must not count, since it would equal any empty barcode.
        if (catalogue_.names[i].trimmed() == name || (!code.isEmpty() && catalogue_.barcodes[i] == code))
            return &catalogue_.rows[i];
    }
    return nullptr;
}

const Row* SaleEditor::scanned(const QString& code) const {
    const QString wanted = normalizeBarcode(code).toLower();
    if (wanted.isEmpty()) return nullptr;
    for (size_t i = 0; i < catalogue_.rows.size(); ++i) {
        if (catalogue_.barcodes[i] == wanted) return &catalogue_.rows[i];
    }
    return nullptr;
}

const Json* SaleEditor::firstLineOf(long long productId) const {
    for (const auto& entry : lines_.lines()) {
        if (rowId(entry.second) == productId) return &entry.second;
    }
    return nullptr;
}

void SaleEditor::change(const Row& product) {
    const long long id = rowId(product);
    const double saleFactor = jsonDouble(product.value("sale_factor", Json()), 1);
    for (const auto& [key, held] : lines_.lines()) {
        // Only a line in the product's present sale unit can grow by 1. With a sale factor of 1, a
        // line held at factor 12 is passed over and a new line is added below.
        if (rowId(held) != id || unavailable(held) || lineFactor(held) != saleFactor) continue;
        Json line = held;
        line["cart_quantity"] = lineQuantity(held) + 1;
        lines_.put(key, std::move(line));
        // put changes the container this loop is walking, so the loop ends at once.
        return;
    }
    Json line = product;
    line["cart_quantity"] = 1.0;
    line["price"] = jsonDouble(product.value("sale_price", Json()));
    line[kFactor] = saleFactor;
    lines_.put(++lastKey_, std::move(line));
}

SaleEditor::LineTexts SaleEditor::lineTexts(const Json& line) {
    return {smartNumber(lineQuantity(line)), smartNumber(linePrice(line).value_or(0))};
}

// A text is parsed only when it differs from what the dialog was filled with, so a rounded display
// does not replace a finer stored value. Text that is no number becomes quantity 0 or price -1,
// which the single range check then refuses before anything is put back.
bool SaleEditor::applyLineEdit(long long key, const LineTexts& typed, bool mayChangePrice) {
    const Json* held = lines_.find(key);
    if (held == nullptr) return false;
    const LineTexts shown = lineTexts(*held);
    const double storedQuantity = lineQuantity(*held);
    const double storedPrice = linePrice(*held).value_or(0);
    // As filled, grouped or (while it had the focus) not: the line's own value.
    auto unchanged = [](const QString& text, const QString& filled, double stored) {
        return text == filled || text == ungroupedNumber(stored);
    };
    const double quantity = unchanged(typed.quantity, shown.quantity, storedQuantity)
                                ? storedQuantity
                                : parseNumber(typed.quantity).value_or(0);
    double price = storedPrice;
    if (mayChangePrice && !unchanged(typed.price, shown.price, storedPrice)) price = parseNumber(typed.price).value_or(-1);
    // Written as negations so that NaN, for which both comparisons are false, is refused too.
    if (!(quantity > 0) || !(price >= 0)) return false;
    Json line = *held;
    line["cart_quantity"] = quantity;
    line["price"] = price;
    lines_.put(key, std::move(line));
    return true;
}

bool SaleEditor::changed() const {
    // The size check comes first and keeps the index below within both lists.
    if (customerId != openedCustomer_ || paidText != openedPaid_ || lines_.size() != openedLines_.size()) return true;
    for (size_t i = 0; i < openedLines_.size(); ++i) {
        // Values are compared, not edits: a quantity taken from 2 to 3 and back to 2 is no change.
        if (lines_.lines()[i].second != openedLines_[i]) return true;
    }
    return false;
}

double SaleEditor::total() const { return cartTotal(lines_, false); }

std::optional<double> SaleEditor::paid() const { return typedMoney(paidText); }

QString SaleEditor::paidLabel() { return QStringLiteral("المدفوع"); }

SaveSaleArgs SaleEditor::saveArgs(std::optional<long long> userId) const {
    std::optional<Row> customer;
    if (customerId) {
        for (const Row& row : customers_) {
            if (rowId(row) == *customerId) customer = row;
        }
    }
    const std::string mode = jsonString(sale_.value("price_mode", Json()), "retail");
    const std::optional<double> amount = paid();
    if (!amount) throw InvalidArgument(notAnAmountMessage(paidLabel()).toStdString());
    // buildSaleArgs learns the mode only as wholesale or not, so the sale's own mode text is put
    // in afterwards.
    SaveSaleArgs args = buildSaleArgs(lines_, mode == "wholesale", total(), *amount, customer, userId);
    args.customerId = customerId;
    if (args.customerName.empty()) args.customerName = "عميل نقدي";
    args.priceMode = mode;
    args.saleId = saleId();
    if (dueDate) args.dueDate = dueDate->toStdString();
    const Json note = sale_.value("notes", Json());
    if (note.is_string()) args.note = note.get<std::string>();
    return args;
}

}  // namespace tpos
