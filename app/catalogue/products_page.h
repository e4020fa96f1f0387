#pragma once
// The product list ("المنتجات"): the active products of the warehouse in use, 80 at a time, with
// a search, category chips and four sort orders; tiles show stock and prices, print barcode
// labels and open the product editor.
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "common/json.h"
#include "ui/key_routing.h"

class QHBoxLayout;
class QLineEdit;
class QListView;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace tpos {

class PagedLoader;
class PageHeader;
class ProductRowsModel;

class ProductsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr long long kPageSize = 80;
    static constexpr int kNextPageDistance = 300;
    static constexpr int kSearchDelayMs = 300;

    // The product editor sheet: true when it saved. No row creates a product. Empty: the
    // application's editor (showProductEditor); tests may put another in its place.
    using Editor = std::function<QCoro::Task<bool>(QWidget* context, std::optional<Row> product)>;
    static Editor& editor();

    explicit ProductsPage(std::function<void()> onChanged, std::optional<long long> productId = std::nullopt,
                          QWidget* parent = nullptr);
    ~ProductsPage() override;

    QCoro::Task<void> load(bool reset = true);
    QCoro::Task<void> edit(std::optional<Row> product = std::nullopt);
    QCoro::Task<void> printBarcode(Row product);
    QCoro::Task<void> showProductMenu(Row product, QPoint globalPosition);

    const std::vector<Row>& rows() const;
    bool hasMore() const;
    bool loading() const;
    const QStringList& categoryNames() const { return categoryNames_; }
    QString sortKey() const { return sortKey_; }
    void setSortKey(const QString& key);
    void setCategory(std::optional<QString> category);
    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    // Tiles in a list row: two from 700 pixels of width.
    int columns() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<std::vector<Row>> readPage(long long offset, bool reset);
    void loaded(bool reset);
    void refreshCategories();
    void openProductOnce();
    QCoro::Task<void> openEditorFor(long long productId);
    QCoro::Task<void> openIntake();
    std::optional<Row> productAt(const QPoint& viewportPosition) const;

    std::function<void()> onChanged_;
    std::optional<long long> productId_;
    bool editorTried_ = false;
    // Opened for one product: its editor opens once the page has read its rows.
    std::optional<PopupAhead> editorAhead_;
    QString searchText_;
    std::optional<QString> category_;
    QString sortKey_ = QStringLiteral("name");
    QStringList categoryNames_;
    QStringList pendingCategories_;

    PagedLoader* loader_;
    PageHeader* header_ = nullptr;
    QToolButton* sortButton_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTimer* searchTimer_ = nullptr;
    QWidget* chipsStrip_ = nullptr;
    QHBoxLayout* chipsRow_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QListView* list_ = nullptr;
    ProductRowsModel* model_ = nullptr;
    QTimer* longPress_ = nullptr;
    std::optional<Row> pressed_;
    bool longPressFired_ = false;
};

}  // namespace tpos
