/*
 * Turns the model's JSON preview into cart lines and walks a cart through them.
 * AssistantCartPlan::fromPreview parses the lines, and a value of the wrong type throws
 * AssistantTypeError out of it. applyCartPlan then visits the lines in order, has the chooser
 * settle ambiguous ones (askWhichProduct is the dialog for that) and awaits one of two callbacks,
 * depending on whether the line carries a product id. cartPlanSummary words the closing notice
 * from the original plan and the count that applyCartPlan returned.
 */
#include "agent/cart_plan.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "agent/assistant_api.h"
#include "ui/icons.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Returns a reference into the object, so it is valid only while that object lives. A missing
// name, or a value that is no object, gives the shared static null, which lets callers treat
// absent and null alike.
const Json& member(const Json& object, const char* name) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(name);
    return it == object.end() ? none : *it;
}

// A member that must be text when present.
std::optional<std::string> optionalText(const Json& object, const char* name) {
    const Json& value = member(object, name);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw AssistantTypeError(std::string("the plan member ") + name + " is not text");
    return value.get<std::string>();
}

// Whole numbers pass too and are widened to double, so 3 reads as 3.0. A number written as text
// throws instead of being converted.
std::optional<double> optionalNumber(const Json& object, const char* name) {
    const Json& value = member(object, name);
    if (value.is_null()) return std::nullopt;
    if (!value.is_number()) throw AssistantTypeError(std::string("the plan member ") + name + " is not a number");
    return value.get<double>();
}

// Any value written as text: a text as it is, none as "", anything else as its JSON.
std::string anyText(const Json& value) {
    if (value.is_null()) return {};
    return value.is_string() ? value.get<std::string>() : jsonText(value);
}

// One compact, flat row of the dialog that closes it with a choice. Its text is a label of its
// own, so that it reads right to left like every other Arabic line (a button's own text does not);
// the accessible name carries it.
QPushButton* choiceRow(const QString& text, std::optional<AppIcon> icon = std::nullopt) {
    auto* row = new QPushButton();
    row->setAccessibleName(text);
    row->setFlat(true);
    // Inside a dialog an auto-default button could be pressed by Enter; a product must only be
    // taken by a deliberate choice.
    row->setAutoDefault(false);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; }"
                                      " QPushButton:hover, QPushButton:focus { background: #EEF3FE; }"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);
    if (icon) {
        auto* mark = new QLabel();
        mark->setPixmap(iconPixmap(*icon, theme::blue, 18));
        // The icon and the text label lie on top of the button, so both let mouse events through;
        // otherwise a click on them would not reach the row.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(mark);
    }
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("choiceText"));
    // Names come from data, so characters that look like markup are shown as they are.
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
    layout->addStretch(1);
    // The button has no text of its own to size itself by, so its height comes from the label plus
    // the 8 + 8 vertical margins: a label 20 high gives a row of at least 36.
    row->setMinimumHeight(label->sizeHint().height() + 16);
    return row;
}

}  // namespace

// Only the name and the known units accept any kind of value; the other text and number members
// throw when present with the wrong type. Missing members fall back to an empty spoken name,
// status "new" and quantity 1.
AssistantCartLine AssistantCartLine::fromJson(const Json& json) {
    AssistantCartLine line;
    line.name = anyText(member(json, "name"));
    line.spokenName = optionalText(json, "spoken_name").value_or("");
    line.status = optionalText(json, "status").value_or("new");
    line.quantity = optionalNumber(json, "quantity").value_or(1);
    // The id arrives as a JSON number and is cut to a whole one, so 12.0 becomes 12. Without it
    // productId stays empty, which later sends the line to onUnknown.
    if (const auto id = optionalNumber(json, "product_id")) line.productId = static_cast<long long>(std::trunc(*id));
    line.baseQuantity = optionalNumber(json, "base_quantity");
    line.unit = optionalText(json, "unit");
    line.conversion = optionalText(json, "conversion");
    line.unknownUnit = optionalText(json, "unknown_unit");
    const Json& known = member(json, "known_units");
    if (known.is_array()) {
        for (const Json& unit : known) line.knownUnits.push_back(anyText(unit));
    }
    line.price = optionalNumber(json, "price");
    // Only a literal JSON true counts; a missing member, 1 or the text "true" all leave the flag
    // false.
    line.priceFromUser = member(json, "price_from_user") == Json(true);
    const Json& candidates = member(json, "candidates");
    if (candidates.is_array()) {
        for (const Json& candidate : candidates) {
            if (!candidate.is_object()) throw AssistantTypeError("a candidate is not an object");
            line.candidates.push_back(candidate);
        }
    }
    return line;
}

std::optional<double> AssistantCartLine::priceIn(double cartQuantity) const {
    // An equal quantity needs no conversion, and a zero, negative or NaN cart quantity returns the
    // price as it was said rather than dividing by it. Otherwise 3 units at 8 held as 12 pieces
    // give 3 × 8 / 12 = 2.
    if (!price || cartQuantity == quantity || !(cartQuantity > 0)) return price;
    return *price * quantity / cartQuantity;
}

// Works on a copy, so the quantity, unit, price and spoken name carry over and the original line
// stays ambiguous.
AssistantCartLine AssistantCartLine::withProduct(long long id, const std::string& productName) const {
    AssistantCartLine line = *this;
    line.name = productName;
    line.status = "matched";
    line.productId = id;
    line.candidates.clear();
    return line;
}

std::optional<AssistantCartPlan> AssistantCartPlan::fromPreview(const std::optional<Json>& preview) {
    if (!preview || !preview->is_object()) return std::nullopt;
    const Json& lines = member(*preview, "lines");
    // This check is what keeps the rule that a plan's lines are never empty.
    if (!lines.is_array() || lines.empty()) return std::nullopt;
    AssistantCartPlan plan;
    for (const Json& line : lines) plan.lines.push_back(AssistantCartLine::fromJson(line));
    const Json& party = member(*preview, "party_name");
    if (!party.is_null()) plan.partyName = anyText(party);
    // Anything but the exact text "wholesale", including no price mode, means retail.
    plan.wholesale = member(*preview, "price_mode") == Json("wholesale");
    return plan;
}

// The line is taken by value so that it stays alive in the coroutine while the dialog is open.
QCoro::Task<std::optional<AssistantCartLine>> askWhichProduct(QWidget* context, AssistantCartLine line) {
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(QStringLiteral("whichProduct"));
    dialog->setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(4);
    const QString spoken = QString::fromStdString(line.spokenName);
    layout->addWidget(dialogTitle(QStringLiteral("أي صنف تقصد بـ «") + spoken + QStringLiteral("»؟")));
    layout->addSpacing(6);

    // The click handlers write the choice here and the coroutine reads it after the dialog closes;
    // shared ownership keeps it valid for whichever finishes last.
    auto chosen = std::make_shared<std::optional<AssistantCartLine>>();
    for (const Json& candidate : line.candidates) {
        const std::string name = anyText(member(candidate, "name"));
        auto* row = choiceRow(QString::fromStdString(name));
        row->setObjectName(QStringLiteral("candidateRow"));
        layout->addWidget(row);
        const Json id = member(candidate, "product_id");
        const long long productId = id.is_number() ? static_cast<long long>(std::trunc(id.get<double>())) : 0;
        // A candidate without a name keeps the name the line already had, while its row shows an
        // empty text.
        const std::string shownName = member(candidate, "name").is_null() ? line.name : name;
        QObject::connect(row, &QPushButton::clicked, dialog, [dialog, chosen, line, productId, shownName] {
            *chosen = line.withProduct(productId, shownName);
            closeStatefulDialogWithTrue(dialog);
        });
    }
    layout->addWidget(thinDivider());
    auto* fresh = choiceRow(QStringLiteral("صنف جديد باسم «") + spoken + QStringLiteral("»"), AppIcon::Plus);
    fresh->setObjectName(QStringLiteral("newProductRow"));
    layout->addWidget(fresh);
    QObject::connect(fresh, &QPushButton::clicked, dialog, [dialog, chosen, line] {
        // Starts from a blank line instead of a copy, so no product id, candidates or unit
        // conversion carry over. With no id, applyCartPlan hands it to onUnknown.
        AssistantCartLine created;
        created.name = line.spokenName;
        created.spokenName = line.spokenName;
        created.status = "new";
        created.quantity = line.quantity;
        created.unit = line.unit;
        created.price = line.price;
        created.priceFromUser = line.priceFromUser;
        *chosen = created;
        closeStatefulDialogWithTrue(dialog);
    });

    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(0, 10, 0, 0);
    actions->addStretch(1);
    auto* ignore = new QPushButton(QStringLiteral("تجاهل هذا البند"));
    ignore->setObjectName(QStringLiteral("ignoreButton"));
    ignore->setAutoDefault(false);
    actions->addWidget(ignore);
    layout->addLayout(actions);
    // Rejecting makes the dialog answer false, which becomes none below, and applyCartPlan skips
    // such a line.
    QObject::connect(ignore, &QPushButton::clicked, dialog, &QDialog::reject);

    const bool picked = co_await dialog->run();
    if (!picked) co_return std::nullopt;
    co_return *chosen;
}

QCoro::Task<int> applyCartPlan(QWidget* context, AssistantCartPlan plan, CartLineCallback onMatched,
                               CartLineCallback onUnknown, CartLineChooser choose) {
    // The screen can be destroyed during any await; the guarded pointer then turns null, where the
    // raw one would dangle.
    QPointer<QWidget> screen(context);
    int count = 0;
    for (AssistantCartLine line : plan.lines) {
        if (!screen) co_return count;
        // An ambiguous line without candidates leaves nothing to ask, so it goes straight on to
        // the product id test.
        if (line.status == "ambiguous" && !line.candidates.empty()) {
            std::optional<AssistantCartLine> settled = co_await choose(screen.data(), line);
            if (!settled) continue;
            line = std::move(*settled);
            // The user may have closed the screen while the chooser was open, so it is tested
            // again before a callback touches the cart.
            if (!screen) co_return count;
        }
        // The id decides the route, not the status text.
        if (line.productId) {
            co_await onMatched(line);
        } else {
            co_await onUnknown(line);
        }
        // Counted only after the callback has finished, so skipped lines are left out: three lines
        // with one ignored return 2.
        ++count;
    }
    co_return count;
}

// Builds one to three sentences joined by ". " with a final full stop. Two lines with a conversion
// and two naming the same unknown unit give all three sentences, with that unit listed once.
QString cartPlanSummary(const AssistantCartPlan& plan, int added) {
    QStringList parts;
    parts << QStringLiteral("أُضيف ") + QString::number(added) + QStringLiteral(" بندًا إلى السلة");
    int converted = 0;
    QStringList unknownUnits;
    for (const AssistantCartLine& line : plan.lines) {
        if (line.conversion) ++converted;
        if (line.unknownUnit) {
            const QString unit = QString::fromStdString(*line.unknownUnit);
            if (!unknownUnits.contains(unit)) unknownUnits << unit;
        }
    }
    if (converted > 0) parts << QStringLiteral("حُوّل ") + QString::number(converted) + QStringLiteral(" منها من وحدة التغليف");
    if (!unknownUnits.isEmpty()) {
        parts << QStringLiteral("وحدة ") + unknownUnits.join(QStringLiteral("، ")) +
                     QStringLiteral(" غير معروفة — راجع الكمية");
    }
    return parts.join(QStringLiteral(". ")) + QStringLiteral(".");
}

}  // namespace tpos
