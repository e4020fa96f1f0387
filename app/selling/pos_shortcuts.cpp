// Ways into the till through other screens that bring their result back: the purchase editor
// reloads the till when it closes.
#include <QPointer>

#include "catalogue/purchase_editor_page.h"
#include "selling/pos_page.h"
#include "ui/navigation.h"

namespace tpos {

QCoro::Task<void> PosPage::openPurchaseInvoice() {
    QPointer<PosPage> self(this);
    const bool saved = co_await pushPage(this, buildNewPurchaseEditor());
    if (!self || self->released_) co_return;
    if (saved && self->onChanged) self->onChanged();
    if (!self || self->released_) co_return;
    co_await self->state_.load();
}

}  // namespace tpos
