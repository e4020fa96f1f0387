// Ways into the till through another screen: the assistant's cart sheet merges a spoken or
// photographed order into the active held invoice.
#include <QPointer>

#include <memory>

#include "agent/cart_plan.h"
#include "common/async.h"
#include "selling/pos_page.h"
#include "selling/pos_parts.h"

namespace tpos {
namespace {

double saleFactorOf(const Row& product) {
    const auto it = product.find("sale_factor");
    const double factor = it != product.end() && it->is_number() ? it->get<double>() : 1;
    return factor > 0 ? factor : 1;
}

}  // namespace

double planLineCartQuantity(const AssistantCartLine& line, const Row& product) {
    // A cart line counts sale units; a quantity converted to base units is brought back to them.
    if (line.baseQuantity) return *line.baseQuantity / saleFactorOf(product);
    return line.quantity;
}

QCoro::Task<void> PosPage::fillCartByVoice() {
    QPointer<PosPage> self(this);
    const std::optional<AssistantCartPlan> plan = co_await openCartSheet(this, AssistantModule::sales);
    if (!self || self->released_ || !plan) co_return;
    HeldInvoices& held = self->state_.invoices();
    if (plan->wholesale && !held.activeWholesale()) {
        held.setWholesale(true);  // stored with the next stored change
        self->refresh();
    }
    // Only lines that entered the cart are counted in the summary.
    auto entered = std::make_shared<int>(0);
    CartLineCallback onMatched = [self, entered](AssistantCartLine line) -> QCoro::Task<void> {
        if (!self || self->released_ || !line.productId) co_return;
        PosState& state = self->state_;
        const Row* found = state.catalogue().find(*line.productId);
        if (found == nullptr) co_return;
        const Row product = *found;
        const double quantity = planLineCartQuantity(line, product);
        if (!(quantity > 0)) co_return;
        state.addProductQuantity(product, quantity);
        if (line.priceFromUser && line.price && tillUserCan("change_price"))
            state.setPrice(*line.productId, *line.priceIn(quantity));
        ++*entered;
    };
    CartLineCallback onUnknown = [self, entered](AssistantCartLine line) -> QCoro::Task<void> {
        if (!self || self->released_) co_return;
        const Cart& before = self->state_.invoices().activeCart();
        const size_t lines = before.size();
        const double pieces = before.pieces();
        PosState::QuickProductArgs args{.prefilledName = QString::fromStdString(line.spokenName)};
        co_await self->state_.quickCreateAndAddProduct(std::move(args));
        if (!self || self->released_) co_return;
        const Cart& after = self->state_.invoices().activeCart();
        if (after.size() != lines || after.pieces() != pieces) ++*entered;
    };
    co_await applyCartPlan(self, *plan, std::move(onMatched), std::move(onUnknown), chooseCartLine);
    if (!self || self->released_ || *entered == 0) co_return;
    self->showError(cartPlanSummary(*plan, *entered));
    if (plan->partyName && !QString::fromStdString(*plan->partyName).trimmed().isEmpty()) {
        self->showError(QStringLiteral("قال المستخدم: ") + QString::fromStdString(*plan->partyName) +
                        QStringLiteral(". اختر العميل عند الدفع."));
    }
}

}  // namespace tpos
