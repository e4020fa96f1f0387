#pragma once
// The purchase editor: a purchase invoice from a supplier entered, or a stored one corrected. A
// wide layout (from 900 pixels of body) puts the supplier field over the catalogue and the
// invoice panel and is driven by the keyboard; a narrow one shows the catalogue with a bottom bar
// and edits the lines in the cart sheet. The lines and the held draft of a new invoice follow the
// rules of PurchaseCart; the draft is written to purchase_draft after every change. Pushed over
// the shell, the page closes with true after it saved; while it is the top page its keyboard
// scope "purchase-editor" is searched before the shell's.
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/purchase_cart.h"
#include "catalogue/purchase_keys.h"
#include "common/json.h"
#include "ui/keyboard_commands.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
template <typename T>
class QPromise;

namespace tpos {

struct AssistantCartPlan;
enum class AssistantModule;
class PurchaseCatalogueModel;
class PurchaseLineRow;

class PurchaseEditorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideWidth = 900;
    static constexpr int kInvoiceWidth = 390;

    // The assistant's cart sheet; tests put a fake one.
    using CartSheet = std::function<QCoro::Task<std::optional<AssistantCartPlan>>(QWidget*, AssistantModule)>;
    static CartSheet& cartSheet();
    // Reads one code (the barcode entry page), none when the scan was left; tests put a fake
    // one. While none is set the search field shows no scan action.
    using BarcodeReader = std::function<QCoro::Task<std::optional<QString>>(QWidget*)>;
    static BarcodeReader& barcodeReader();

    // A stored purchases row to correct, or none for a new invoice.
    explicit PurchaseEditorPage(std::optional<Row> purchase = std::nullopt, QWidget* parent = nullptr);
    ~PurchaseEditorPage() override;

    const std::optional<Row> purchase;

    // State.
    std::vector<Row> suppliers;
    std::vector<Row> products;
    PurchaseCart cart;
    std::optional<long long> supplierId;
    std::optional<QString> category;
    std::optional<QDateTime> dueDate;
    std::optional<QString> loadError;
    bool loading = true;
    bool saving = false;
    bool restoringDraft = false;
    // The held draft of a new invoice was read back (always for a correction). Until then nothing
    // writes purchase_draft, and what the clerk changes stands on what the read brings.
    bool draftRead() const { return draftRead_; }
    std::optional<long long> highlightedProduct;
    int catalogueStep = 5;
    QString query;

    QLineEdit* paid() const { return paid_; }
    // The amount paid as the save reads it from the paid field (0 when it is no number).
    double paidAmount() const;
    QLineEdit* supplierText() const { return supplierText_; }
    QLineEdit* searchField() const { return searchField_; }

    // Lines and draft.
    QCoro::Task<void> load();
    QCoro::Task<void> restorePurchaseDraft(std::vector<Row> productRows);
    QCoro::Task<void> persistPurchaseDraft();
    void paidChanged();
    void addLine(const Row& product, double amount = 1);
    void changeLineQuantity(long long productId, double delta);
    void setQuantity(long long productId, double value);
    void setLineCost(long long productId, double cost);
    void removeLine(long long productId);
    void clearCart();
    QCoro::Task<void> editLinePrices(long long productId);
    QCoro::Task<void> askLineCost(QWidget* context, long long productId);
    QCoro::Task<void> askLineQuantity(QWidget* context, long long productId);
    double total() const { return cart.total(); }
    double totalQuantity() const { return cart.totalQuantity(); }
    // total less the paid amount, held to 0 or more.
    double remaining() const;
    // Adds the product of that name (or that code), once the products are read: one is made
    // (carrying the code) only when none has it. True when a line was added. A product that cannot
    // be made is told in the window.
    QCoro::Task<bool> createProduct(QString text, std::optional<QString> barcode = std::nullopt);
    // Finished once the load under way has ended (at once when none runs): true when the suppliers
    // and products it reads were read. What the clerk enters is looked for only then.
    QCoro::Task<bool> listsRead();

    // Catalogue, search and keys.
    std::vector<Row> visibleProducts() const;
    std::vector<long long> visibleIds() const;
    QStringList categoryList() const;
    QCoro::Task<void> submitProductSearch(QString text);
    QCoro::Task<void> scanPurchaseBarcodes();
    // A code read by the barcode entry page or a wedge reader: its product's line grows, or a
    // product named by the code and carrying it is made and added.
    QCoro::Task<void> takeReadCode(QString code);
    void movePurchaseHighlight(int delta);
    void addHighlightedProduct();
    void handlePurchaseKey(const KeyInput& input);
    void chooseSupplier(const Row& supplier);
    void setQuery(const QString& text);
    void setCategory(std::optional<QString> value);

    // Save and voice.
    QCoro::Task<void> save(bool skipPrintPrompt = false);
    QCoro::Task<void> fillCartByVoice();
    // The narrow layout's cart sheet; completes once it closed.
    QCoro::Task<void> showCart();

    // The layout in use: the body is 900 pixels wide or more.
    bool wide() const { return wide_; }
    static bool isWideWidth(int bodyWidth) { return bodyWidth >= kWideWidth; }
    // The page is shown: not closed, and the top page of its navigator.
    bool shown() const;
    // The editor is the page on top and no popup stands over it.
    bool takesKeys() const;
    // The scope "purchase-editor".
    std::vector<KeyCommand> editorCommands();

    // Redraws the page from its state.
    void refresh();

Q_SIGNALS:
    // The page closed itself: true after a save.
    void finished(bool saved);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class PurchaseLineRow;
    QWidget* buildBar();
    QWidget* buildSupplierBox();
    QWidget* buildCatalogue();
    QWidget* buildInvoice();
    QWidget* buildBottomBar();
    void applyLayout(bool wide);
    void layoutGrid();
    void refreshSuggestions();
    void refreshCategories();
    void refreshCatalogue();
    void refreshInvoice();
    void store();
    void close(bool saved);
    PurchaseDraftFields draftFields() const;
    void tileTapped(const QModelIndex& index);
    PurchaseFocus focusKind() const;
    bool mayCreateProducts() const;
    // The product of that name (without case or outer blanks), or of that normalised code.
    const Row* existingProduct(const QString& name, const QString& code) const;
    // A product found for what was entered: its line is added, and the search emptied only when it
    // still holds what it held then (the clerk may have typed on while the products were read).
    void addFound(Row product, const QString& entered);
    // listsRead() for what the clerk entered: true when the lists were read and the page is still
    // shown; when the lists could not be read, the clerk is told that it is not taken.
    QCoro::Task<bool> listsReadForEntry();

    bool wide_ = true;
    bool closed_ = false;
    bool posted_ = false;
    bool draftRead_ = false;
    bool changedBeforeRead_ = false;  // a change waits for the held draft to be read, then is written
    // A save pressed before the held draft was read runs: the draft is written by none of the
    // changes meanwhile (its read included), only once the save was refused.
    bool savingBeforeRead_ = false;
    std::shared_ptr<QPromise<void>> loaded_;  // finished when the load under way ends
    // The products this editor is making, by the name (trimmed, lower case) and the code they were
    // asked for: what asks for one again waits until its making ends, then takes its line.
    struct Making {
        QString name;
        QString code;
        std::shared_ptr<QPromise<void>> ended;
    };
    std::vector<Making> making_;
    bool supplierTyped_ = false;      // the clerk edited the supplier before the held draft was read
    bool paidTyped_ = false;          // the clerk edited the paid amount before the held draft was read
    bool focusedOnce_ = false;
    bool keysRegistered_ = false;
    int productsVersion_ = 0;
    int shownVersion_ = -1;

    QToolButton* mic_ = nullptr;
    QLineEdit* supplierText_ = nullptr;
    QListWidget* suggestions_ = nullptr;
    std::vector<Row> suggested_;  // the suppliers the list shows, in its order
    QLineEdit* searchField_ = nullptr;
    QComboBox* categoryMenu_ = nullptr;
    QStringList shownCategories_;
    QHBoxLayout* wideSearchRow_ = nullptr;
    QHBoxLayout* narrowSearchRow_ = nullptr;
    QWidget* supplierBox_ = nullptr;
    QWidget* wideDivider_ = nullptr;
    QWidget* invoicePanel_ = nullptr;
    QWidget* invoiceDivider_ = nullptr;
    QWidget* bottomBar_ = nullptr;
    QWidget* wideSearchHost_ = nullptr;
    QStackedWidget* catalogueStack_ = nullptr;
    QListView* grid_ = nullptr;
    PurchaseCatalogueModel* model_ = nullptr;
    QLabel* loadErrorText_ = nullptr;
    QPushButton* retry_ = nullptr;

    QStackedWidget* linesStack_ = nullptr;
    QVBoxLayout* linesLayout_ = nullptr;
    std::map<long long, PurchaseLineRow*> lineRows_;
    QLineEdit* paid_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* remaining_ = nullptr;
    QPushButton* save_ = nullptr;
    QToolButton* cartButton_ = nullptr;
    QLabel* cartBadge_ = nullptr;
};

// An empty purchase invoice (the shell's new-purchase command, the overview, the till's shortcut).
QWidget* buildNewPurchaseEditor();
// The page that corrects the purchase shown in an invoice dialog.
QWidget* editShownPurchase(const Row& purchase);

}  // namespace tpos
