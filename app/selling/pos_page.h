#pragma once
// The till (destination 0 of the shell): held-invoice tabs, the catalogue with its search, price
// mode, currency and category switches, and the invoice pane with its lines and save buttons.
// It draws PosState and hands it dialogs, focus and messages; the shell's keyboard commands reach
// it through TillControls, and it pushes the keyboard scope "pos-navigation" while it exists.
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

#include "agent/assistant_orchestrator.h"
#include "agent/cart_plan.h"
#include "ui/external_barcode_scanner.h"
#include "selling/pos_cart_sheet.h"
#include "selling/pos_state.h"
#include "system/scanner_feedback.h"
#include "ui/keyboard_commands.h"
#include "ui/scan_guard.h"
#include "ui/till_controls.h"

class QAbstractButton;
class QAction;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace tpos {

// The cart quantity of a matched plan line: its base quantity in the product's sale units when
// the plan converted one, else its quantity as spoken.
double planLineCartQuantity(const AssistantCartLine& line, const Row& product);
class CatalogueModel;
class TileGrid;
class InlinePriceEditor;
class InvoiceLine;

class PosPage : public QWidget, public TillControls, public TillHost {
    Q_OBJECT
public:
    static constexpr int kWideWidth = 900;
    static constexpr int kInvoiceWidth = 370;

    explicit PosPage(std::function<void()> onChanged, std::optional<QString> initialCode = std::nullopt,
                     QWidget* parent = nullptr);
    ~PosPage() override;

    PosState& state() { return state_; }
    std::function<void()> onChanged;

    // TillControls: the shell's commands.
    QCoro::Task<void> directCheckout(bool alsoPrint) override;
    QCoro::Task<void> checkout() override;
    void newDraft() override { state_.newDraft(); }
    void selectRelativeDraft(int step) override { state_.selectRelativeDraft(step); }
    void closeDraft(int index) override { state_.closeDraft(index); }
    int activeDraft() const override { return state_.invoices().activeIndex(); }
    bool activeCartHasLines() const override { return !state_.invoices().activeCart().empty(); }
    void toggleWholesale() override { state_.toggleWholesale(); }
    void focusCatalog() override { state_.focusCatalog(); }
    void clearSearch() override { state_.clearSearch(); }
    QCoro::Task<void> load() override;

    // TillHost.
    bool tillShown() const override { return !released_; }
    void refresh() override;
    void showError(const QString& text) override;
    void showNotice(const QString& text) override;
    QString searchText() const override;
    void setSearchText(const QString& text) override;
    void focusSearchBox() override;
    void focusPriceEditor(long long productId) override;
    QCoro::Task<std::optional<double>> askWeight(Row product, double pricePerKilo) override;
    QCoro::Task<std::optional<QuickProductEntry>> askQuickProduct(QString name) override;
    QCoro::Task<std::optional<CompletionChoice>> askCompletion(CompletionRequest request) override;
    TillReceipts::DialogTell showSaleCompleted(const QString& invoiceNo, double pieces, double total) override;
    void dataChanged() override;

    // The scope "pos-navigation": eight commands, built once.
    std::vector<KeyCommand> navigationCommands();
    // The till is in the navigator's top page.
    bool isCurrentPosRoute() const;
    bool hasEditableTextFocus() const;
    // A text field other than the search box has the focus.
    bool caretNeedsArrows() const;
    bool isDesktopPriceEditorFocused() const;

    // lbpMoney while the cart shows pounds, else money.
    QString cartMoney(double amount) const;
    // The price editors of the lines on screen, by product id.
    const std::map<long long, QPointer<InlinePriceEditor>>& priceEditorKeys() const { return priceEditors_; }
    QLineEdit* searchField() const { return search_; }
    TileGrid* catalogueView() const { return grid_; }
    // The window is wide enough for the wide form; a narrower one shows the compact form.
    static bool isWide(int windowWidth) { return windowWidth >= kWideWidth; }
    bool showsWideForm() const { return wideShown_; }

    // Wedge scanner: the settings (the defaults until loaded) and the burst the till reads itself
    // while it captures the reader.
    ExternalScannerSettings scannerSettings;
    const ScanBurst& scanBurst() const { return scanCapture_->burst(); }
    bool canCaptureExternalScanner() const;
    QCoro::Task<void> handleExternalBarcode(BarcodeCapture capture);
    QCoro::Task<void> loadExternalScannerSettings();

    // Compact form and cart sheet.
    QCoro::Task<void> showCart();
    // smartNumber of the amount, in pounds while the cart shows pounds; no currency mark.
    QString cartNumber(double amount) const;
    QCoro::Task<void> askCartPrice(QWidget* context, long long productId);
    QCoro::Task<void> askCartQuantity(QWidget* context, long long productId);
    CartSheet* cartSheet() const { return cartSheet_; }

    // The barcode entry page in continuous mode over the till: each code found adds one piece.
    QCoro::Task<void> scanBarcode();
    // The barcode page's callback: true when a product on sale carries the code (while the
    // catalogue is still coming, a code not among the products read waits for the rest).
    QCoro::Task<bool> addScannedCode(QString code);
    // The read feedback of the wedge scanner and the barcode page; tests put a fake in its place.
    ScannerFeedback* scannerFeedback = &ScannerFeedback::system();

    // The purchase editor over the till (the wide form's purchase chip); the till reads what it
    // changed when it is shown again, and the shell refreshes when a purchase was saved.
    QCoro::Task<void> openPurchaseInvoice();

    // Voice fill: the assistant's cart sheet for sales, merged into the active held invoice.
    QCoro::Task<void> fillCartByVoice();
    // The sheet and the which-product dialog; tests put scripted ones in their place.
    std::function<QCoro::Task<std::optional<AssistantCartPlan>>(QWidget*, AssistantModule)> openCartSheet;
    CartLineChooser chooseCartLine = askWhichProduct;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reads what the synchroniser wrote, once the till is free to show it.
    void refreshPulled();
    // The line whose price editor has the focus.
    std::optional<long long> focusedPriceEditorLine() const;
    // A scan typed into a price editor: the line gets back the price it had before the burst,
    // and the focus goes to the search box.
    void undoBurstInPriceEditor();
    // A burst's first key read by the till: the price of the line whose editor has the focus.
    void notePriceBeforeBurst();
    // A burst the till read ended: a scan is acted on, typing left as typed.
    void endExternalBurst(const ScanBurst::End& ended);
    void startExternalScanner();
    void stopExternalScanner();
    QCoro::Task<bool> askProductNotFound(QString code);
    QWidget* buildCompact();
    void refreshCompact();
    void layoutCompactGrid();
    void chooseForm();
    void compactTileTapped(const QModelIndex& index);
    QWidget* buildHeader();
    QWidget* buildCatalogue();
    QWidget* buildInvoice();
    void refreshTabs();
    void refreshCategories();
    void refreshCatalogue();
    void refreshInvoice();
    void layoutGrid();
    void tileTapped(const QModelIndex& index);
    void openTileMenu(const QModelIndex& index, const QPoint& globalPosition);
    bool tillTest() const;

    PosState state_;
    bool released_ = false;
    bool wideShown_ = true;
    QTimer* pulledRefresh_ = nullptr;
    bool pulledWaiting_ = false;
    bool focusLeftWithLine_ = false;
    // A line's price as it was before the first key of a burst typed into its price editor.
    struct PriceBeforeBurst {
        long long productId = 0;
        std::optional<double> price;
    };
    std::optional<PriceBeforeBurst> priceBeforeBurst_;
    ScanCapture* scanCapture_ = nullptr;
    QStackedWidget* forms_ = nullptr;
    QHBoxLayout* wideSearchRow_ = nullptr;
    QHBoxLayout* compactSearchRow_ = nullptr;
    QComboBox* draftMenu_ = nullptr;
    QString draftMenuSignature_;
    QToolButton* voice_ = nullptr;
    QToolButton* compactClose_ = nullptr;
    QStackedWidget* compactStack_ = nullptr;
    TileGrid* compactGrid_ = nullptr;
    QPushButton* compactCreate_ = nullptr;
    QToolButton* cartButton_ = nullptr;
    QLabel* cartBadge_ = nullptr;
    QComboBox* categoryMenu_ = nullptr;
    QStringList categoryMenuList_;
    QPointer<CartSheet> cartSheet_;

    QWidget* tabsHost_ = nullptr;
    QHBoxLayout* tabsRow_ = nullptr;
    QString tabsSignature_;
    QToolButton* closeDraft_ = nullptr;

    QLineEdit* search_ = nullptr;
    QAction* barcodeAction_ = nullptr;
    QPushButton* retail_ = nullptr;
    QPushButton* wholesale_ = nullptr;
    QPushButton* usd_ = nullptr;
    QPushButton* lbp_ = nullptr;
    QWidget* categoriesHost_ = nullptr;
    QHBoxLayout* categoriesRow_ = nullptr;
    QStringList categoryList_;
    std::vector<std::pair<std::optional<QString>, QPushButton*>> categoryChips_;
    int categoriesOf_ = -1;
    int shownFilter_ = -1;
    QStackedWidget* catalogueStack_ = nullptr;
    TileGrid* grid_ = nullptr;
    CatalogueModel* model_ = nullptr;
    QPushButton* createAndSell_ = nullptr;
    QTimer* longPress_ = nullptr;
    QPersistentModelIndex pressed_;
    bool longPressFired_ = false;

    QStackedWidget* linesStack_ = nullptr;
    QVBoxLayout* linesLayout_ = nullptr;
    std::map<long long, InvoiceLine*> lines_;
    std::map<long long, QPointer<InlinePriceEditor>> priceEditors_;
    QToolButton* clear_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* pieces_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* print_ = nullptr;
    QPushButton* unpaid_ = nullptr;
};

}  // namespace tpos
