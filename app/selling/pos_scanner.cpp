// The till's wedge-scanner capture: it reads the reader's burst while no text field has the focus,
// or a line's price editor has it (the till puts the focus there itself), taking each key before
// the keyboard commands, and acts on each completed code.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/async.h"
#include "database/barcode.h"
#include "selling/pos_page.h"
#include "selling/pos_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/inline_price_editor.h"
#include "ui/navigation.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

QString t(const char* arabic, const char* english) { return posText(arabic, english); }
bool userCan(const char* permission) { return tillUserCan(permission); }

}  // namespace

void PosPage::startExternalScanner() {
    startDetached(loadExternalScannerSettings());
    // Where the till reads the reader's keys itself the window's scan guard stands aside and hands
    // them here before the commands, so the key that ends a scan runs none; a burst in any other
    // field of the till (its search box, the invoice pane) is the guard's, which sends it here.
    QPointer<PosPage> self(this);
    scanCapture_ = new ScanCapture(
        this, {.capturing = [self] { return self && self->canCaptureExternalScanner(); },
               .settings = [self] { return self ? self->scannerSettings : ExternalScannerSettings{}; },
               .ended = [self](const ScanBurst::End& ended) {
                   if (self) self->endExternalBurst(ended);
               },
               .read = [self](const ScanBurst::Step& step) {
                   if (self && step.role == ScanBurst::Role::Opens) self->notePriceBeforeBurst();
               }});
    ScanGuard::instance().addReceiver(this, [self](const BarcodeCapture& capture) {
        if (!self || !self->scannerSettings.enabled || !self->tillTest()) return false;
        startDetached(self->handleExternalBarcode(capture));
        return true;
    });
    ScanGuard::takeEachKeyAtOnce(search_);
}

void PosPage::stopExternalScanner() {
    delete scanCapture_;
    scanCapture_ = nullptr;
}

QCoro::Task<void> PosPage::loadExternalScannerSettings() {
    QPointer<PosPage> self(this);
    const ExternalScannerSettings loaded = co_await ExternalScannerSettings::load();
    if (!self || self->released_) co_return;
    self->scannerSettings = loaded;
    self->refresh();
}

bool PosPage::canCaptureExternalScanner() const {
    if (!scannerSettings.enabled || !tillTest()) return false;
    // A burst typed into a price editor is a scan, not a price; in HID mode any text counts as a
    // scan, so a price typed there by hand stays a price.
    return !hasEditableTextFocus() || (!scannerSettings.isHidMode() && isDesktopPriceEditorFocused());
}

void PosPage::undoBurstInPriceEditor() {
    if (!priceBeforeBurst_) return;
    const PriceBeforeBurst before = *priceBeforeBurst_;
    priceBeforeBurst_.reset();
    state_.restorePrice(before.productId, before.price);
    state_.focusCatalog();
}

void PosPage::notePriceBeforeBurst() {
    // The till reads each key before the field does: at a burst's first key the line's price is
    // still the one it had.
    priceBeforeBurst_.reset();
    if (const std::optional<long long> line = focusedPriceEditorLine()) {
        if (const Json* held = state_.invoices().activeCart().find(*line)) {
            priceBeforeBurst_ = PriceBeforeBurst{*line, linePrice(*held)};
        }
    }
}

void PosPage::endExternalBurst(const ScanBurst::End& ended) {
    if (released_) return;
    if (!ended.scan) {
        priceBeforeBurst_.reset();  // typed by hand: a price stays a price
        return;
    }
    undoBurstInPriceEditor();
    if (ended.capture) startDetached(handleExternalBarcode(*ended.capture));
}

QCoro::Task<void> PosPage::handleExternalBarcode(BarcodeCapture capture) {
    // Where the focus may capture was decided key by key; a scan from a price editor has already
    // sent the focus to the search box.
    if (released_ || !scannerSettings.enabled || !tillTest()) co_return;
    QPointer<PosPage> self(this);
    const ExternalScannerSettings settings = scannerSettings;
    const std::optional<Row> found = co_await state_.productOfCode(capture.code);
    if (!self || self->released_) co_return;
    if (found) {
        const Row& product = *found;
        if (settings.autoAdd) {
            if (settings.incrementRepeated || state_.invoices().activeCart().find(rowId(product)) == nullptr) {
                state_.add(product);
            } else {
                showError(QStringLiteral("الصنف موجود بالفعل في الفاتورة"));
            }
        } else {
            setSearchText(capture.code);
            state_.setQuery(capture.code);
            showError(QStringLiteral("تم العثور على ") + columnText(product, "name"));
        }
        co_await playExternalScannerFeedback(settings, true, *scannerFeedback);
        co_return;
    }
    co_await playExternalScannerFeedback(settings, false, *scannerFeedback);
    if (!self || self->released_) co_return;
    const bool create = co_await self->askProductNotFound(capture.code);
    if (!create || !self || self->released_) co_return;
    PosState::QuickProductArgs args{.prefilledBarcode = capture.code};
    co_await self->state_.quickCreateAndAddProduct(std::move(args));
}

QCoro::Task<bool> PosPage::askProductNotFound(QString code) {
    auto* dialog = new SheetDialog(this, SheetDialog::Placement::Centre);
    dialog->setObjectName(QStringLiteral("productNotFound"));
    const QString title = t("المنتج غير موجود", "Product not found");
    dialog->setWindowTitle(title);
    dialog->setLayoutDirection(appTextDirection());
    auto* column = new QVBoxLayout(dialog->panel());
    column->addWidget(dialogTitle(title));
    auto* text = new QLabel(QStringLiteral("Barcode: ") + code);
    text->setObjectName(QStringLiteral("notFoundCode"));
    text->setTextFormat(Qt::PlainText);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    // Close is the default: a next scan's Enter that arrives while the dialog is open closes it
    // rather than creating a product of this code.
    auto* close = new QPushButton(t("إغلاق", "Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(close);
    if (userCan("edit_product")) {
        auto* add = new QPushButton(appIcon(AppIcon::Plus, Qt::white), t("إضافة منتج جديد", "Add new product"));
        add->setObjectName(QStringLiteral("addProductButton"));
        theme::makePrimary(add);
        QObject::connect(add, &QPushButton::clicked, dialog, &QDialog::accept);
        buttons->addWidget(add);
    }
    column->addLayout(buttons);
    close->setFocus();
    co_return co_await dialog->run();
}

}  // namespace tpos
