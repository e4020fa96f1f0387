// Ways into the till through other screens that bring their result back: the barcode entry page
// adds one product per code read, and the purchase editor opens over the till.
#include <QPointer>

#include "database/barcode.h"
#include "selling/pos_page.h"
#include "ui/barcode_scanner_page.h"
#include "ui/navigation.h"
#include "ui/page_names.h"

namespace tpos {

QCoro::Task<bool> PosPage::addScannedCode(QString text) {
    QPointer<PosPage> self(this);
    const QString code = normalizeBarcode(text);
    const std::optional<Row> product = co_await state_.productOfCode(code);
    if (!self || self->released_ || !product) co_return false;
    state_.add(*product);  // a weight dialog opens over the barcode page and is not awaited
    setSearchText(QString());
    state_.setQuery(QString());
    co_return true;
}

namespace {

QCoro::Task<bool> noTill() { co_return false; }

}  // namespace

QCoro::Task<void> PosPage::scanBarcode() {
    QPointer<PosPage> self(this);
    auto onCode = [self](const QString& code) { return self ? self->addScannedCode(code) : noTill(); };
    auto* page = new BarcodeScannerPage(true, std::move(onCode), *scannerFeedback);
    co_await pushPage(this, page);
}

QCoro::Task<void> PosPage::openPurchaseInvoice() {
    QPointer<PosPage> self(this);
    const bool saved = co_await openPage(this, pages::purchaseEditor);
    if (!self || self->released_) co_return;
    // The till, shown again, has read what the editor changed.
    if (saved && self->onChanged) self->onChanged();
}

}  // namespace tpos
