// Ways into the till through other screens that bring their result back: the barcode entry page
// adds one product per code read, and the purchase editor reloads the till when it closes.
#include <QPointer>

#include "database/barcode.h"
#include "selling/pos_page.h"
#include "ui/barcode_scanner_page.h"
#include "ui/navigation.h"
#include "ui/page_names.h"

namespace tpos {

bool PosPage::addScannedCode(const QString& text) {
    const QString code = normalizeBarcode(text);
    const std::optional<int> found = state_.catalogue().positionOfCode(code);
    if (!found) return false;
    const Row product = *state_.catalogue().find(state_.catalogue().at(*found).id);
    state_.add(product);  // a weight dialog opens over the barcode page and is not awaited
    setSearchText(QString());
    if (!released_) state_.setQuery(QString());
    return true;
}

QCoro::Task<void> PosPage::scanBarcode() {
    QPointer<PosPage> self(this);
    auto* page = new BarcodeScannerPage(true, [self](const QString& code) { return self && self->addScannedCode(code); },
                                        *scannerFeedback);
    co_await pushPage(this, page);
}

QCoro::Task<void> PosPage::openPurchaseInvoice() {
    QPointer<PosPage> self(this);
    const bool saved = co_await openPage(this, pages::purchaseEditor);
    if (!self || self->released_) co_return;
    if (saved && self->onChanged) self->onChanged();
    if (!self || self->released_) co_return;
    co_await self->state_.load();
}

}  // namespace tpos
