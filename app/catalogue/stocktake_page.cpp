/*
 * Shows products in a grid with three editable cells each, for the counted stock and the two
 * prices, and posts the result. The loaded products stay unchanged; typed texts are kept apart by
 * product id, beside a copy of the texts as they were loaded. A scope only picks which product
 * positions are visible, and the model holds no data but reads and writes through the page. The
 * delegate creates the cell editors and offers their keys to the page, which moves between cells.
 * Confirming compares typed with loaded texts, saves changed prices first and posts the counts
 * last.
 */
#include "catalogue/stocktake_page.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

#include "business/business_messages.h"
#include "business/business_service.h"
#include "common/async.h"
#include "common/number_text.h"
#include "queries/app_queries.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/page_bar.h"
#include "ui/page_parts.h"
#include "ui/theme.h"

namespace tpos {
namespace {

constexpr int kCellWidth = 58;
constexpr int kRowHeight = 38;
// Each editor carries its position under these two names, and the delegate's event filter reads it
// back. The column stored is the cell number, one less than the grid column, since the name takes
// grid column 0.
const char* const kRowProperty = "stocktakeRow";
const char* const kColumnProperty = "stocktakeColumn";

long long idOf(const Row& product) { return jsonInt(product.value("id", Json())); }
double numberOf(const Row& product, const char* key) { return jsonDouble(product.value(key, Json())); }

// A missing category is shown as "عام" among the scopes.
QString categoryOf(const Row& product) {
    const Json category = product.value("category", Json());
    // The default above covers only a missing key; the type check also catches a stored null.
    return category.is_string() ? QString::fromStdString(category.get<std::string>()) : QStringLiteral("عام");
}

}  // namespace

// The visible products as grid rows: the name, then the three cells' texts.
class StocktakeModel : public QAbstractTableModel {
public:
    explicit StocktakeModel(StocktakePage* page) : QAbstractTableModel(page), page_(page) {}

    // Carries no data itself: it makes the view read the rows again. Code that refills visible_ or
    // products_ has to reach this, or the grid goes on showing the old rows.
    void reset() {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A table has no rows below a cell, so a valid parent answers 0.
        return parent.isValid() ? 0 : static_cast<int>(page_->visible_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }

    // Goes through two steps: with visible_ holding 2 and 5, grid row 1 is products_[5]. The row
    // is not checked, so it must be below rowCount().
    const Row& product(int row) const { return page_->products_[page_->visible_[row]]; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const Row& row = product(index.row());
        if (index.column() == 0) {
            if (role == Qt::DisplayRole) return QString::fromStdString(jsonString(row.value("name", Json())));
            if (role == Qt::FontRole) {
                QFont font;
                font.setWeight(QFont::DemiBold);
                return font;
            }
            return {};
        }
        // Display and edit give the same typed text, so an entry that is no number stays visible
        // as it was typed.
        if (role == Qt::DisplayRole || role == Qt::EditRole) return page_->cellText(idOf(row), index.column() - 1);
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
        return {};
    }

    // Stores the text without judging it; whether it is a usable number is decided in confirm().
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || index.column() == 0 || role != Qt::EditRole) return false;
        page_->setCellText(idOf(product(index.row())), index.column() - 1, value.toString());
        Q_EMIT dataChanged(index, index);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() > 0) flags |= Qt::ItemIsEditable;
        return flags;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal) return {};
        if (role == Qt::DisplayRole) {
            static const char* const titles[] = {"المنتج", "العدد", "شراء", "بيع"};
            // Indexed by section without a check, so the titles must stay as many as columnCount()
            // reports.
            return QString::fromUtf8(titles[section]);
        }
        if (role == Qt::TextAlignmentRole) {
            if (section != 0) return int(Qt::AlignCenter);
            // Placed by hand: the styled header does not mirror a leading alignment.
            const Qt::Alignment start = page_->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
            return int(Qt::AlignAbsolute | start | Qt::AlignVCenter);
        }
        if (role == Qt::FontRole) {
            QFont font;
            font.setWeight(section == 0 ? QFont::ExtraBold : QFont::DemiBold);
            return font;
        }
        return {};
    }

private:
    StocktakePage* page_;
};

namespace {

// Makes one line edit for the cell being edited and passes the moving keys to the page first.
class StocktakeDelegate : public QStyledItemDelegate {
public:
    explicit StocktakeDelegate(StocktakePage* page) : QStyledItemDelegate(page), page_(page) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // The cast holds because the grid uses a StocktakeModel directly; a proxy model put
        // between them would break it.
        const auto* model = static_cast<const StocktakeModel*>(index.model());
        QLineEdit* editor = page_->stocktakeField(parent, idOf(model->product(index.row())), index.row(), index.column() - 1);
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* field = static_cast<QLineEdit*>(editor);
        const QString text = index.data(Qt::EditRole).toString();
        // Setting the same text again would still clear the field's undo history.
        if (field->text() != text) field->setText(text);
        // With everything selected, the first key typed replaces the old figure.
        field->selectAll();
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        // Typing has already stored the text through textEdited; this pass also announces the
        // change, so the cell is repainted.
        model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        editor->setGeometry(option.rect.adjusted(2, 2, -2, -2));
    }

protected:
    // The view installs its delegate as event filter on each editor, so keys arrive here before
    // the line edit sees them. Returning true ends the key's handling; what neither the page nor
    // the Tab branch takes goes to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const int row = watched->property(kRowProperty).toInt();
            const int column = watched->property(kColumnProperty).toInt();
            if (page_->onCellKey(row, column, *key)) return true;
            // Tab leaves the grid for the page's next control instead of walking every cell.
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                auto* field = static_cast<QLineEdit*>(watched);
                // Commits before the focus moves, so the cell holds the typed text by the time the
                // confirm button or the scope box has the focus.
                Q_EMIT commitData(field);
                QWidget* next = key->key() == Qt::Key_Tab
                                    ? static_cast<QWidget*>(page_->findChild<QPushButton*>(QStringLiteral("confirmStocktake")))
                                    : page_->scopeBox();
                next->setFocus(Qt::TabFocusReason);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(watched, event);
    }

private:
    StocktakePage* page_;
};

}  // namespace

StocktakePage::StocktakePage(QWidget* parent)
    : QWidget(parent), scopeBox_(new QComboBox()), model_(new StocktakeModel(this)), grid_(new QTableView()) {
    setObjectName(QStringLiteral("stocktakePage"));
    setLayoutDirection(appTextDirection());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(pageBar(this, tpos::tr(QStringLiteral("جرد المخزون"), QStringLiteral("Stocktake"))));

    auto* body = new QVBoxLayout();
    body->setContentsMargins(16, 4, 16, 14);
    body->setSpacing(10);
    auto* scopeRow = new QHBoxLayout();
    auto* scopeIcon = new QLabel();
    scopeIcon->setPixmap(iconPixmap(AppIcon::Category, theme::navy, 20));
    auto* scopeLabel = new QLabel(QStringLiteral("نطاق الجرد"));
    scopeLabel->setStyleSheet(QStringLiteral("color: #4B5563;"));
    scopeBox_->setObjectName(QStringLiteral("scopeBox"));
    scopeBox_->setMinimumHeight(36);
    scopeBox_->addItem(QStringLiteral("جرد جميع الفئات"));
    scopeLabel->setBuddy(scopeBox_);
    scopeRow->addWidget(scopeIcon);
    scopeRow->addWidget(scopeLabel);
    scopeRow->addWidget(scopeBox_, 1);
    body->addLayout(scopeRow);
    // activated fires only for the user's choice, not for setCurrentIndex, so setScope() can set
    // the box without being called again. Entry 0 stands for all categories and becomes an empty
    // scope.
    connect(scopeBox_, &QComboBox::activated, this, [this](int index) {
        setScope(index <= 0 ? std::nullopt : std::optional<QString>(scopeBox_->itemText(index)));
    });

    grid_->setObjectName(QStringLiteral("stocktakeGrid"));
    grid_->setModel(model_);
    grid_->setItemDelegate(new StocktakeDelegate(this));
    // Includes the trigger for a change of the current cell: making a cell current is enough to
    // open its editor, and moveCell() relies on that.
    grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Also lets Tab leave the grid when no editor is open.
    grid_->setTabKeyNavigation(false);
    grid_->setWordWrap(false);
    grid_->setTextElideMode(Qt::ElideRight);
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = grid_->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column <= 3; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, kCellWidth);
    }
    header->setHighlightSections(false);
    grid_->setStyleSheet(QStringLiteral(
        "QTableView { background: white; border: 1px solid #E5E7EB; border-radius: 12px; gridline-color: #E5E7EB;"
        " font-size: 13px; }"
        "QHeaderView::section { background: #EEF3FE; color: #0F1E3C; border: none; padding: 8px 4px; }"
        "QTableView::item:selected { background: #EEF3FE; color: #0F1E3C; }"));
    grid_->setShowGrid(true);
    body->addWidget(grid_, 1);

    confirmButton_ = new QPushButton(appIcon(AppIcon::Check, Qt::white), QStringLiteral("تأكيد الجرد"));
    confirmButton_->setObjectName(QStringLiteral("confirmStocktake"));
    // Lets Enter press the button once Tab has brought the focus here; outside a dialog this is
    // off by default.
    confirmButton_->setAutoDefault(true);
    confirmButton_->setMinimumHeight(46);
    theme::makePrimary(confirmButton_);
    connect(confirmButton_, &QPushButton::clicked, this, [this] { startDetached(confirm()); });
    body->addWidget(confirmButton_);
    outer->addLayout(body, 1);
    startDetached(load());
}

QCoro::Task<void> StocktakePage::load() {
    QPointer<StocktakePage> self(this);
    auto read = AppQueries::instance().products();  // named: a default argument inside co_await is freed twice
    std::vector<Row> products = co_await std::move(read);
    if (!self) co_return;
    products_ = std::move(products);
    texts_.clear();
    scopes_.clear();
    for (const Row& product : products_) {
        const std::array<QString, CellCount> texts{smartNumber(numberOf(product, "quantity")),
                                                   smartNumber(numberOf(product, "cost_price")),
                                                   smartNumber(numberOf(product, "sale_price"))};
        // Keyed by product id and not by row, so typed texts survive a change of scope.
        texts_[idOf(product)] = texts;
        const QString category = categoryOf(product);
        if (!scopes_.contains(category)) scopes_.append(category);
    }
    // The snapshot confirm() uses to tell touched cells from untouched ones. It is taken before
    // anything can be typed and must not follow the typing.
    opened_ = texts_;
    while (scopeBox_->count() > 1) scopeBox_->removeItem(1);
    // The entry for all categories stays at 0, so a category at position i in scopes_ sits at i +
    // 1 in the box.
    scopeBox_->addItems(scopes_);
    // Cleared before the focus is given; until then confirm() refuses to run and showEvent()
    // leaves the grid alone.
    loading_ = false;
    setScope(std::nullopt);
    focusFirstCell();
}

void StocktakePage::focusFirstCell() {
    // The grid opens a cell's editor only while it is shown; a page shown later does it then.
    if (visible_.empty() || !grid_->isVisible()) return;
    // With no current cell, going to the first one counts as a change, and the change opens its
    // editor.
    grid_->setCurrentIndex(QModelIndex());
    moveCell(0, Count);
}

void StocktakePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A focus already inside the grid is left there, so showing the page again does not throw the
    // user back to the first row.
    if (!loading_ && !grid_->isAncestorOf(QApplication::focusWidget())) focusFirstCell();
}

// Rebuilds the visible positions and brings the grid and the box in line with them. For products
// in categories A, B, A and scope A, visible_ becomes 0 and 2.
void StocktakePage::setScope(std::optional<QString> scope) {
    scope_ = std::move(scope);
    visible_.clear();
    for (int i = 0; i < static_cast<int>(products_.size()); ++i) {
        // The filter is the stored category exactly: "عام" does not take in a product without one.
        const Json category = products_[i].value("category", Json());
        if (!scope_ || (category.is_string() && QString::fromStdString(category.get<std::string>()) == *scope_)) {
            visible_.push_back(i);
        }
    }
    model_->reset();
    const int index = scope_ ? static_cast<int>(scopes_.indexOf(*scope_)) + 1 : 0;
    if (scopeBox_->currentIndex() != index) scopeBox_->setCurrentIndex(index);
}

// The pointers lead into products_ and hold only until load() replaces it, so they must not be
// kept across a wait.
std::vector<const Row*> StocktakePage::visibleProducts() const {
    std::vector<const Row*> rows;
    for (int index : visible_) rows.push_back(&products_[index]);
    return rows;
}

// column is the cell number, starting at 0 for the count. An unknown product gives an empty text
// here, while setCellText() would add an entry for it.
QString StocktakePage::cellText(long long productId, int column) const {
    const auto it = texts_.find(productId);
    return it == texts_.end() ? QString() : it->second[column];
}

void StocktakePage::setCellText(long long productId, int column, const QString& text) {
    texts_[productId][column] = text;
}

QLineEdit* StocktakePage::stocktakeField(QWidget* parent, long long productId, int row, int column) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("stocktakeCell"));
    field->setProperty(kRowProperty, row);
    field->setProperty(kColumnProperty, column);
    field->setAlignment(Qt::AlignCenter);
    field->setLayoutDirection(appTextDirection());
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { font-size: 13px; background: #FFFFFF; border: 1px solid #2563EB;"
                                        " border-radius: 6px; }"));
    field->setText(cellText(productId, column));
    // Each keystroke is stored at once, so confirm() does not depend on the editor being closed.
    // It bypasses setData() because the dataChanged there would refresh the open editor and select
    // its text, and the next key would overwrite it.
    connect(field, &QLineEdit::textEdited, this,
            [this, productId, column](const QString& text) { setCellText(productId, column, text); });
    return field;
}

// Returns true when the key is used up. That holds at the edge of the grid too, where moveCell()
// stays put, so an arrow never reaches the line edit's own cursor handling.
bool StocktakePage::onCellKey(int row, int column, const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress) return false;
    switch (event.key()) {
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter: moveCell(row, column, 1, 0); return true;
        case Qt::Key_Up: moveCell(row, column, -1, 0); return true;
        // The same keys in both writing directions: Left walks on, Right walks back.
        case Qt::Key_Left: moveCell(row, column, 0, 1); return true;
        case Qt::Key_Right: moveCell(row, column, 0, -1); return true;
        default: return false;
    }
}

// A target outside the grid is ignored, without wrapping: in row 4 of 5 visible rows, one step
// down gives 5 and nothing moves.
void StocktakePage::moveCell(int row, int column, int rows, int columns) {
    const int targetRow = row + rows;
    const int targetColumn = column + columns;
    if (targetRow < 0 || targetRow >= static_cast<int>(visible_.size())) return;
    if (targetColumn < 0 || targetColumn >= CellCount) return;
    const QModelIndex index = model_->index(targetRow, targetColumn + 1);
    // Takes the focus out of the open editor, on which the delegate commits and closes it before
    // the next one opens.
    grid_->setFocus(Qt::OtherFocusReason);
    if (grid_->currentIndex() == index) {
        // Setting the same cell as current is no change and would open nothing, so its editor is
        // opened directly.
        grid_->edit(index);
    } else {
        grid_->setCurrentIndex(index);
    }
}

void StocktakePage::setSaving(bool saving) {
    saving_ = saving;
    confirmButton_->setEnabled(!saving);
    confirmButton_->setText(saving ? QStringLiteral("جارٍ التثبيت...") : QStringLiteral("تأكيد الجرد"));
}

// Works in three stages: it turns the visible products' texts into counts and price changes,
// refuses if a count is unusable, then saves. Products outside the scope are not sent, even when
// their cells were edited.
QCoro::Task<void> StocktakePage::confirm() {
    if (saving_ || loading_) co_return;
    QPointer<StocktakePage> self(this);
    struct PriceChange {
        long long id;
        Json product;
    };
    std::vector<Json> counts;
    std::vector<PriceChange> prices;
    bool countsValid = true;
    for (const Row* product : visibleProducts()) {
        const long long id = idOf(*product);
        const auto& texts = texts_[id];
        const auto& opened = opened_[id];
        // An untouched cell stands for the loaded value itself, not its rounded text.
        const double count = texts[Count] == opened[Count] ? numberOf(*product, "quantity")
                                                           : parseNumber(texts[Count]).value_or(-1);
        if (!std::isfinite(count) || count < 0) countsValid = false;
        counts.push_back(Json{{"product_id", id}, {"counted_quantity", count}});

        const double storedCost = numberOf(*product, "cost_price");
        const double storedSale = numberOf(*product, "sale_price");
        // Unlike a count, a price that is no number falls back to the stored one: with 12 stored,
        // "x" leaves 12 and causes no save.
        const double cost = texts[Purchase] == opened[Purchase] ? storedCost
                                                                : parseNumber(texts[Purchase]).value_or(storedCost);
        const double sale = texts[Sale] == opened[Sale] ? storedSale : parseNumber(texts[Sale]).value_or(storedSale);
        // An exact comparison works here because an untouched cell carries the stored value
        // itself. If only the cost changes, the row still holds both prices.
        if (cost != storedCost || sale != storedSale) {
            // Only the prices and what the save requires: without a quantity it keeps the stock as
            // it stands now, whatever was sold since the page opened.
            Json row = Json::object();
            row["name"] = product->value("name", Json());
            row["barcode"] = product->value("barcode", Json());
            row["cost_price"] = cost;
            row["sale_price"] = sale;
            prices.push_back({id, std::move(row)});
        }
    }
    // A count that cannot be taken refuses the whole stocktake before any price is saved.
    if (!countsValid) {
        showMessage(this, QString::fromUtf8(msg::badCount));
        co_return;
    }

    setSaving(true);
    try {
        // Saved one after another, with the counts last. An exception ends the run there: the
        // saves before it are done, and the counts are not posted.
        for (PriceChange& change : prices) {
            auto save = BusinessService::instance().saveProduct(
                {.product = std::move(change.product), .userId = currentUserId(), .productId = change.id});
            co_await std::move(save);
        }
        auto stocktake = BusinessService::instance().confirmStocktake({.counts = counts, .userId = currentUserId()});
        co_await std::move(stocktake);
    } catch (const std::exception& error) {
        // The page may have been closed while saving; then there is nowhere to show the error.
        // Otherwise the typed texts stay and the button works again.
        if (self) {
            showMessage(self, failureText(error));
            self->setSaving(false);
        }
        co_return;
    }
    if (!self) co_return;
    showMessage(this, QStringLiteral("تم تثبيت الجرد وتسجيل الفروقات"));
    setSaving(false);
    // Without a navigator around it the page simply stays open; with one, true tells the opener
    // that the stocktake was posted.
    if (Navigator* navigator = Navigator::of(this)) navigator->pop(this, true);
}

}  // namespace tpos
