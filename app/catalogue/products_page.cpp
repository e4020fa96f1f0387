/*
 * Shows the products as a grid that can be searched, filtered and sorted, and starts editing,
 * label printing and dictated intake from it. A changed search, category or sort key is stored and
 * followed by load(); the PagedLoader then gets its rows from readPage() and reports to loaded(),
 * which updates the model, the header and the category chips. The model and the delegate keep no
 * rows of their own but look them up in the loader, so the model is reset whenever the rows or the
 * number of columns change. Since one list row may hold two products, eventFilter() handles the
 * mouse itself and finds the tile by its rectangle.
 */
#include "catalogue/products_page.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <cmath>

#include "catalogue/product_editor.h"
#include "common/async.h"
#include "catalogue/product_onboarding_page.h"
#include "common/number_text.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/navigation.h"
#include "ui/paged_loader.h"
#include "ui/product_actions.h"
#include "ui/product_thumbnail.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// A list row is as high as a tile plus the gap below it, 73 pixels; kTileGap separates two tiles
// side by side.
constexpr int kTileHeight = 70;
constexpr int kRowGap = 3;
constexpr int kTileGap = 6;

QString t(const char* arabic, const char* english) {
    return tpos::tr(QString::fromUtf8(arabic), QString::fromUtf8(english));
}

// A missing column, a null and a value of another type all read as empty text.
QString text(const Row& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

long long idOf(const Row& row) { return jsonInt(row.value("id", Json())); }

// The subtitle of a tile: sale price and cost, the last purchase cost when it differs, and a
// mark in front when the product has no barcode.
QString subtitleOf(const Row& row) {
    const double cost = jsonDouble(row.value("cost_price", Json()));
    QStringList parts{money(jsonDouble(row.value("sale_price", Json()))), money(cost)};
    const Json last = row.value("last_purchase_cost", Json());
    // Costs are compared with a tolerance because they are doubles. Cost 2.5 with last purchase
    // 2.5 gives two parts; with 2.7 the subtitle gets a third. A product without a recorded
    // purchase cost fails the number test and also gets two.
    if (last.is_number() && std::fabs(last.get<double>() - cost) > 0.000001) parts << money(last.get<double>());
    QString subtitle = parts.join(QStringLiteral("  •  "));
    if (text(row, "barcode").trimmed().isEmpty()) subtitle.prepend(QStringLiteral("●  "));
    return subtitle;
}

}  // namespace

// List rows of the product grid: row r holds products r*columns .. r*columns + columns - 1, and
// while more pages remain one last row shows a progress indicator.
class ProductRowsModel : public QAbstractListModel {
public:
    ProductRowsModel(const PagedLoader& loader, QObject* parent) : QAbstractListModel(parent), loader_(loader) {}
    // Set by the page from the width of the list. It has to be at least 1, as it is a divisor, and
    // a change needs a reset() to reach the view.
    int columns = 1;
    int productRows() const {
        const int n = static_cast<int>(loader_.rows().size());
        // Rounds up so that an incomplete last row counts: 5 products in 2 columns give (5 + 1) /
        // 2 = 3 rows.
        return (n + columns - 1) / columns;
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        if (parent.isValid()) return 0;
        // The extra row appears only below existing products; with none loaded the page shows its
        // empty state instead.
        return productRows() + (loader_.hasMore() && !loader_.rows().empty() ? 1 : 0);
    }
    // Product rows return nothing because the delegate takes its data from product(). The text
    // only marks the progress row.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && index.row() >= productRows()) return QStringLiteral("progress");
        return {};
    }
    // Returns null for the unused cell of an incomplete row: with 5 products in 2 columns, row 2
    // column 1 gives index 5, which is past the end. The pointer goes into the loader's rows, so
    // it must not be kept across a load.
    const Row* product(int listRow, int column) const {
        const size_t i = static_cast<size_t>(listRow) * static_cast<size_t>(columns) + static_cast<size_t>(column);
        if (listRow < 0 || column < 0 || column >= columns || i >= loader_.rows().size()) return nullptr;
        return &loader_.rows()[i];
    }
    bool isProgressRow(int listRow) const { return listRow >= productRows(); }
    // The rows live in the loader, so the view learns of a change only through this full reset.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    const PagedLoader& loader_;
};

// Paints a whole list row, which is one model index but may hold several tiles. tileRect() is also
// used by productAt(), so a click is matched against the same rectangles that were painted.
class ProductTileDelegate : public QStyledItemDelegate {
public:
    ProductTileDelegate(ProductRowsModel& model, QListView* list)
        : QStyledItemDelegate(list), model_(model), list_(list) {}

    // Taking the full viewport width puts exactly one list row on each line; the columns are made
    // inside the row.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(list_->viewport()->width(), kTileHeight + kRowGap);
    }

    // The tile rectangles of a list row, in reading order.
    static QRect tileRect(const QRect& row, int column, int columns, bool rtl) {
        // The tiles share the width left after the gaps. A row 806 wide with 2 columns gives (806
        // - 6) / 2 = 400 each, at x 0 and 406, or at 406 and 0 from right to left. The + 1 is
        // needed because QRect::right() is the last pixel inside the rectangle, not the edge after
        // it.
        const int width = (row.width() - kTileGap * (columns - 1)) / columns;
        const int x = rtl ? row.right() + 1 - (column + 1) * width - column * kTileGap : row.left() + column * (width + kTileGap);
        return QRect(x, row.top(), width, kTileHeight);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The view uses the same painter for the other rows, so pens, fonts and hints are put back
        // on both ways out.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool rtl = option.direction == Qt::RightToLeft;
        if (model_.isProgressRow(index.row())) {
            p->setPen(QPen(theme::blue, 3, Qt::SolidLine, Qt::RoundCap));
            const QRectF ring(option.rect.center().x() - 11, option.rect.top() + 14, 22, 22);
            // Qt counts arc angles in sixteenths of a degree, so this draws three quarters of a
            // circle starting at the top.
            p->drawArc(ring, 90 * 16, 270 * 16);
            p->restore();
            return;
        }
        for (int c = 0; c < model_.columns; ++c) {
            const Row* row = model_.product(index.row(), c);
            if (row == nullptr) continue;
            paintTile(p, option, tileRect(option.rect, c, model_.columns, rtl), *row, rtl);
        }
        p->restore();
    }

private:
    // Divides the tile into a 44-pixel picture at the reading start, a 64-pixel stock figure at
    // the end and the texts between them. Each part is placed separately for the two directions.
    static void paintTile(QPainter* p, const QStyleOptionViewItem& option, const QRect& box, const Row& row, bool rtl) {
        p->setPen(QPen(theme::outline, 1));
        p->setBrush(Qt::white);
        // Moving the outline in by half a pixel centres the one-pixel pen on whole pixels, so it
        // stays sharp and inside the tile.
        p->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        const QRect inner = box.adjusted(12, 10, -12, -10);
        const QRect leading(rtl ? inner.right() - 43 : inner.left(), inner.center().y() - 22, 44, 44);
        const QString image = text(row, "image_path");
        // A path of blanks only counts as no picture, and the box icon is drawn instead.
        if (!image.trimmed().isEmpty()) {
            ProductThumbnail::paint(*p, QRectF(leading), image, p->device()->devicePixelRatioF(), 28, 10);
        } else {
            p->setPen(Qt::NoPen);
            p->setBrush(theme::paleBlue);
            p->drawEllipse(QRectF(leading));
            p->drawPixmap(QPointF(leading.center().x() - 11, leading.center().y() - 11),
                          iconPixmap(AppIcon::Box, theme::blue, 22));
        }
        const double quantity = jsonDouble(row.value("quantity", Json()));
        // Stock equal to the limit is already low: 5 left with a limit of 5 is shown in red. The
        // same flag picks the word under the figure.
        const bool low = quantity <= jsonDouble(row.value("low_stock", Json()));
        const int trailingWidth = 64;
        const QRect trailing(rtl ? inner.left() : inner.right() - trailingWidth + 1, inner.top(), trailingWidth, inner.height());
        QFont figure = option.font;
        figure.setPixelSize(16);
        figure.setWeight(QFont::Black);
        p->setFont(figure);
        p->setPen(low ? theme::red : theme::blue);
        // Sides are given as they are meant on screen: the painter would mirror them once more.
        const Qt::Alignment end = Qt::AlignAbsolute | (rtl ? Qt::AlignLeft : Qt::AlignRight);
        // The figure takes the area above the lowest 14 pixels and the stock word takes those 14,
        // so the two do not overlap.
        p->drawText(trailing.adjusted(0, 0, 0, -14), end | Qt::AlignVCenter, smartNumber(quantity));
        QFont tiny = option.font;
        tiny.setPixelSize(9);
        p->setFont(tiny);
        p->drawText(trailing.adjusted(0, trailing.height() - 14, 0, 0), end | Qt::AlignVCenter,
                    low ? QStringLiteral("منخفض") : QStringLiteral("متوفر"));

        const int textStart = 44 + 12;
        // Leaves 56 pixels for the picture and 72 for the figure, on the sides that fit the
        // direction. A tile 400 wide has 376 inside its margins, which leaves 248 for the texts.
        QRect texts = inner.adjusted(rtl ? trailingWidth + 8 : textStart, 0, rtl ? -textStart : -(trailingWidth + 8), 0);
        const Qt::Alignment start = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
        QFont title = option.font;
        title.setPixelSize(14);
        title.setWeight(QFont::ExtraBold);
        p->setFont(title);
        p->setPen(QColor(0x11, 0x18, 0x27));
        const QRect titleRect(texts.left(), texts.top() + 4, texts.width(), 22);
        // The text is shortened with the metrics of the very font it is drawn in; with other
        // metrics the ellipsis would come too early or the text would be cut off.
        p->drawText(titleRect, start | Qt::AlignVCenter,
                    QFontMetrics(title).elidedText(text(row, "name"), Qt::ElideRight, titleRect.width()));
        QFont small = option.font;
        small.setPixelSize(12);
        p->setFont(small);
        p->setPen(theme::grey);
        const QRect subRect(texts.left(), titleRect.bottom() + 2, texts.width(), 20);
        p->drawText(subRect, start | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(subtitleOf(row), Qt::ElideRight, subRect.width()));
    }

    ProductRowsModel& model_;
    QListView* list_;
};

// One hook shared by all product pages, returned by reference so that it can be replaced. While it
// is empty, edit() opens the normal product editor.
ProductsPage::Editor& ProductsPage::editor() {
    static Editor hook;
    return hook;
}

// The loader is created before the model, which keeps a reference to it, and the first load()
// comes last because loaded() touches the header, model and stack. With a productId the editor for
// that product is opened once, when the page is visible.
ProductsPage::ProductsPage(std::function<void()> onChanged, std::optional<long long> productId, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)), productId_(productId) {
    if (productId_) editorAhead_.emplace();
    setObjectName(QStringLiteral("productsPage"));
    setLayoutDirection(appTextDirection());
    loader_ = new PagedLoader(kPageSize, kNextPageDistance,
                              [this](long long offset, bool reset) { return readPage(offset, reset); }, this);
    loader_->onLoaded = [this](bool reset) { loaded(reset); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* actions = new QWidget();
    auto* actionsRow = new QHBoxLayout(actions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(6);
    sortButton_ = new QToolButton();
    sortButton_->setObjectName(QStringLiteral("sortButton"));
    sortButton_->setIcon(appIcon(AppIcon::Sort, theme::navy));
    sortButton_->setToolTip(QStringLiteral("ترتيب المنتجات"));
    sortButton_->setPopupMode(QToolButton::InstantPopup);
    auto* sortMenu = new QMenu(sortButton_);
    sortMenu->setLayoutDirection(appTextDirection());
    const std::pair<const char*, const char*> sorts[] = {
        {"name", "الاسم"}, {"price", "السعر الأعلى"}, {"stock", "المخزون الأقل"}, {"newest", "الأحدث"}};
    for (const auto& [key, label] : sorts) {
        QAction* action = sortMenu->addAction(QString::fromUtf8(label));
        action->setCheckable(true);
        action->setData(QString::fromLatin1(key));
        // The key is copied into the handler as a QString, since the handler runs long after this
        // loop.
        connect(action, &QAction::triggered, this, [this, key = QString::fromLatin1(key)] { setSortKey(key); });
    }
    // A click toggles a checkable action, so choosing the current order again would remove its
    // mark. Setting all marks from sortKey_ before the menu opens keeps exactly the current one
    // checked.
    connect(sortMenu, &QMenu::aboutToShow, this, [this, sortMenu] {
        for (QAction* action : sortMenu->actions()) action->setChecked(action->data().toString() == sortKey_);
    });
    sortButton_->setMenu(sortMenu);
    auto* mic = new QToolButton();
    mic->setObjectName(QStringLiteral("intakeButton"));
    mic->setIcon(appIcon(AppIcon::Mic, theme::navy));
    mic->setToolTip(QStringLiteral("إدخال البضاعة بالصوت"));
    mic->setEnabled(mayEditProducts());
    connect(mic, &QToolButton::clicked, this, [this] { startDetached(openIntake()); });
    auto* add = new QPushButton(appIcon(AppIcon::Plus, Qt::white), QString());
    add->setObjectName(QStringLiteral("addProduct"));
    add->setFixedSize(40, 36);
    theme::makePrimary(add);
    add->setEnabled(mayEditProducts());
    connect(add, &QPushButton::clicked, this, [this] { startDetached(edit()); });
    actionsRow->addWidget(sortButton_);
    actionsRow->addWidget(mic);
    actionsRow->addWidget(add);
    header_ = new PageHeader(QStringLiteral("المنتجات"), QStringLiteral("0 منتج"), actions);
    column->addWidget(header_);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(18, 0, 18, 12);
    body->setSpacing(8);
    search_ = new QLineEdit();
    search_->setObjectName(QStringLiteral("productSearch"));
    ScanGuard::keepScansAsTyped(search_);
    search_->setPlaceholderText(QStringLiteral("ابحث بالاسم أو الباركود..."));
    search_->addAction(appIcon(AppIcon::Search, theme::grey), QLineEdit::LeadingPosition);
    search_->setLayoutDirection(appTextDirection());
    search_->setMinimumHeight(38);
    searchTimer_ = new QTimer(this);
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(kSearchDelayMs);
    connect(searchTimer_, &QTimer::timeout, this, [this] { startDetached(load()); });
    // Each change restarts the single-shot timer, so a burst of typing leads to one read after the
    // pause. The text is stored at once, so a load started for another reason meanwhile already
    // uses it.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        searchText_ = typed;
        searchTimer_->start();
    });
    body->addWidget(search_);

    auto* chips = new QWidget();
    chipsRow_ = new QHBoxLayout(chips);
    chipsRow_->setContentsMargins(0, 0, 0, 0);
    chipsRow_->setSpacing(6);
    auto* strip = new QScrollArea();
    strip->setWidget(chips);
    strip->setWidgetResizable(true);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setFixedHeight(42);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Stays hidden until the first load has brought category names; refreshCategories() shows it.
    strip->hide();
    chipsStrip_ = strip;
    body->addWidget(strip);

    stack_ = new QStackedWidget();
    model_ = new ProductRowsModel(*loader_, this);
    list_ = new QListView();
    list_->setObjectName(QStringLiteral("productList"));
    list_->setModel(model_);
    list_->setItemDelegate(new ProductTileDelegate(*model_, list_));
    // Holds because sizeHint() gives every row the same height, the progress row included. The
    // view can then measure one row instead of all.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setResizeMode(QListView::Adjust);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // A scroll area receives its mouse and resize events on the viewport, not on the list widget
    // itself.
    list_->viewport()->installEventFilter(this);
    loader_->follow(list_->verticalScrollBar());
    stack_->addWidget(list_);
    stack_->addWidget(new EmptyState(AppIcon::Box, QStringLiteral("لا توجد منتجات")));
    // The empty state is shown until loaded() finds rows.
    stack_->setCurrentIndex(1);
    body->addWidget(stack_, 1);
    column->addLayout(body, 1);

    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(550);
    connect(longPress_, &QTimer::timeout, this, [this] {
        // The product is copied into the coroutine, because the release of the button clears
        // pressed_ while the dialog is still open. longPressFired_ keeps that release from
        // counting as a tap as well.
        if (!pressed_) return;
        longPressFired_ = true;
        startDetached(printBarcode(*pressed_));
    });

    startDetached(load());
}

// A search still waiting for its delay must not start a read for a page that is going away.
ProductsPage::~ProductsPage() { searchTimer_->stop(); }

const std::vector<Row>& ProductsPage::rows() const { return loader_->rows(); }
bool ProductsPage::hasMore() const { return loader_->hasMore(); }
bool ProductsPage::loading() const { return loader_->loading(); }

// Two columns from a viewport width of 700 pixels, one at 699 and below.
int ProductsPage::columns() const { return list_->viewport()->width() >= 700 ? 2 : 1; }

QCoro::Task<void> ProductsPage::load(bool reset) {
    QPointer<ProductsPage> self(this);
    try {
        co_await loader_->load(reset);
    } catch (const std::exception& e) {
        // No message is defined for a failed read: the list stays as it was, and the next
        // search, filter, sort or scroll reads again.
        qWarning("The product list could not be read: %s", e.what());
    }
    // Also tried after a failed read, since openEditorFor() makes a query of its own when the
    // product is not among the rows held.
    if (self) openProductOnce();
}

QCoro::Task<std::vector<Row>> ProductsPage::readPage(long long offset, bool reset) {
    // The criteria are copied before the first wait, so one read uses the search text, category
    // and order of a single moment even if the user changes them meanwhile.
    ProductsArgs args{.query = searchText_.toStdString(),
                      .category = category_ ? std::optional<std::string>(category_->toStdString()) : std::nullopt,
                      .sortBy = sortKey_.toStdString(),
                      .limit = kPageSize,
                      .offset = offset};
    QPointer<ProductsPage> self(this);  // the page may be closed while it reads
    std::vector<Row> page = co_await AppQueries::instance().products(std::move(args));
    // The categories are read again only with a first page, not while scrolling. They wait in
    // pendingCategories_ until loaded() applies them together with the rows. The page is tested
    // again after the second wait.
    if (reset && self) {
        const std::vector<Row> categories = co_await AppQueries::instance().categories();
        QStringList names;
        for (const Row& row : categories) names << text(row, "name_ar");
        if (self) pendingCategories_ = names;
    }
    co_return page;
}

void ProductsPage::loaded(bool reset) {
    if (reset) {
        categoryNames_ = pendingCategories_;
        refreshCategories();
    }
    // The column count has to be set before the reset, because the view asks for the number of
    // rows again and that depends on it.
    model_->columns = columns();
    model_->reset();
    stack_->setCurrentIndex(loader_->rows().empty() ? 1 : 0);
    // Counts the rows held at this moment, so with further pages still to come it is not the size
    // of the whole catalogue.
    header_->setSubtitle(QString::number(loader_->rows().size()) + QStringLiteral(" منتج"));
}

void ProductsPage::refreshCategories() {
    // takeAt() hands over the layout item but not its widget, so both are deleted. The stretch at
    // the end has no widget, and deleting null does nothing.
    while (QLayoutItem* item = chipsRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    chipsStrip_->setVisible(!categoryNames_.isEmpty());
    auto chip = [this](const QString& label, bool selected, std::function<void()> tap) {
        auto* button = new QPushButton(label);
        button->setCheckable(true);
        button->setChecked(selected);
        button->setStyleSheet(QStringLiteral(
            "QPushButton { border: 1px solid #D5DBE6; border-radius: 15px; padding: 5px 14px; background: white; }"
            "QPushButton:checked { background: #DCE7FD; border-color: #2563EB; color: #1E3A8A; font-weight: 700; }"));
        connect(button, &QPushButton::clicked, this, [button, selected, tap = std::move(tap)] {
            // The click has already toggled the button, so its state is put back to what category_
            // says. This comes before tap(), which rebuilds the strip and removes this button.
            button->setChecked(selected);
            tap();
        });
        chipsRow_->addWidget(button);
    };
    // Having no category means all products, so this chip is the selected one exactly when
    // category_ is empty.
    chip(t("الكل", "All"), !category_, [this] { setCategory(std::nullopt); });
    for (const QString& name : categoryNames_) chip(name, category_ == name, [this, name] { setCategory(name); });
    chipsRow_->addStretch(1);
}

void ProductsPage::setCategory(std::optional<QString> category) {
    category_ = std::move(category);
    // Moves the selected mark at once, using the names already known, without waiting for the
    // rows.
    refreshCategories();
    startDetached(load());
}

void ProductsPage::setSortKey(const QString& key) {
    sortKey_ = key;
    startDetached(load());
}

// Called both after a load and when the page is shown, whichever finds the page ready first. The
// flag is set before the editor starts, so the second call does nothing, and a product that was
// not found is not looked for again.
void ProductsPage::openProductOnce() {
    if (!productId_ || editorTried_ || !isVisible()) return;
    editorTried_ = true;
    startDetached(openEditorFor(*productId_));
}

QCoro::Task<void> ProductsPage::openEditorFor(long long productId) {
    QPointer<ProductsPage> self(this);
    std::optional<Row> product;
    // The rows already loaded are tried first, which saves a query. The row is copied because a
    // reload after saving replaces the loader's rows.
    for (const Row& row : loader_->rows()) {
        if (idOf(row) == productId) {
            product = row;
            break;
        }
    }
    if (!product) {
        // Beyond the rows held (a large catalogue): look among all active products of the warehouse.
        ProductsArgs allProducts;  // named: see AppDatabase::run
        std::vector<Row> all = co_await AppQueries::instance().products(std::move(allProducts));
        if (!self) co_return;
        for (Row& row : all) {
            if (idOf(row) == productId) {
                product = std::move(row);
                break;
            }
        }
    }
    // An unknown or inactive product opens no editor, and the page stays open as a normal list.
    if (!product) co_return;
    co_await edit(std::move(product));
    if (!self) co_return;
    // The page was opened for this one product, so it closes when the editor does, whether or not
    // it was saved. It does so only while it is on top, to leave a page opened over it alone.
    if (Navigator* navigator = Navigator::of(this); navigator != nullptr && navigator->top() == this) navigator->pop(this);
}

// Without a product the editor starts a new one. Nothing is reloaded or reported when it was
// closed without saving.
QCoro::Task<void> ProductsPage::edit(std::optional<Row> product) {
    QPointer<ProductsPage> self(this);
    // Copied into the coroutine frame, so replacing the hook during the wait does not affect the
    // editor in progress.
    Editor open = editor();
    if (!open) open = [](QWidget* context, std::optional<Row> row) { return showProductEditor(context, std::move(row)); };
    const bool saved = co_await open(this, std::move(product));
    if (!self || !saved) co_return;
    // Waited for, so that this page has finished reading before onChanged_ tells others about the
    // change.
    co_await load();
    if (self && onChanged_) onChanged_();
}

QCoro::Task<void> ProductsPage::openIntake() {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) co_return;
    QPointer<ProductsPage> self(this);
    auto* page = new ProductOnboardingPage();
    // The result is what ProductOnboardingPage::leave() passes on: true when at least one product
    // was entered during that visit.
    const bool saved = co_await navigator->push(page);
    if (!self || !saved) co_return;
    startDetached(load());
    if (onChanged_) onChanged_();
}

// Takes the row by value, since a reload may replace the loader's rows while the dialog is open.
QCoro::Task<void> ProductsPage::printBarcode(Row product) {
    QPointer<ProductsPage> self(this);
    auto* sheet = new SheetDialog(this, SheetDialog::Placement::Centre);
    sheet->setObjectName(QStringLiteral("copiesDialog"));
    sheet->setLayoutDirection(appTextDirection());
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->addWidget(dialogTitle(t("طباعة ملصق الباركود", "Print barcode label")));
    auto* name = new QLabel(text(product, "name"));
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-weight: 800;"));
    layout->addWidget(name);
    auto* count = new QLabel(QStringLiteral("عدد النسخ: 1"));
    count->setObjectName(QStringLiteral("copiesCount"));
    layout->addWidget(count);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("copiesSlider"));
    slider->setRange(1, 20);
    slider->setValue(1);
    slider->setMinimumWidth(320);
    // The label is the context of the connection, so the connection ends when the label is
    // destroyed.
    connect(slider, &QSlider::valueChanged, count,
            [count](int value) { count->setText(QStringLiteral("عدد النسخ: ") + QString::number(value)); });
    layout->addWidget(slider);
    layout->addWidget(dialogButtons(sheet, t("إلغاء", "Cancel"), t("طباعة", "Print")));
    const bool print = co_await sheet->run();
    // The page is tested before the slider is read, because the dialog was created with the page
    // as its parent.
    if (!print || !self) co_return;
    const int copies = slider->value();
    try {
        BarcodeLabelArgs labels{.copies = copies};  // named: see AppDatabase::run
        co_await PrintService::instance().printProductBarcode(std::move(product), labels);
    } catch (const std::exception& e) {
        // A printing error is shown with its own text, unless the page was closed while the label
        // was being printed.
        if (self) showMessage(this, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> ProductsPage::showProductMenu(Row product, QPoint globalPosition) {
    QPointer<ProductsPage> self(this);
    const QString chosen = co_await menuChoice(productMenu(this), globalPosition);
    if (!self) co_return;
    // A choice other than these two does nothing. The row was copied when the menu was opened, so
    // the action applies to the product that was clicked even if the list has changed since.
    if (chosen == QStringLiteral("barcode")) co_await printBarcode(std::move(product));
    else if (chosen == QStringLiteral("edit")) co_await edit(std::move(product));
}

// Expects viewport coordinates and returns a copy of the row. The progress row, the gaps between
// and below tiles and an unused last cell give no product. With tiles of 400 pixels from left to
// right, x 402 lies in the gap and hits nothing.
std::optional<Row> ProductsPage::productAt(const QPoint& position) const {
    const QModelIndex index = list_->indexAt(position);
    if (!index.isValid() || model_->isProgressRow(index.row())) return std::nullopt;
    const QRect rect = list_->visualRect(index);
    // Has to agree with the direction the delegate painted in; otherwise, with two columns, a
    // click would pick the neighbouring product.
    const bool rtl = list_->layoutDirection() == Qt::RightToLeft;
    for (int c = 0; c < model_->columns; ++c) {
        if (ProductTileDelegate::tileRect(rect, c, model_->columns, rtl).contains(position)) {
            if (const Row* row = model_->product(index.row(), c)) return *row;
        }
    }
    return std::nullopt;
}

// Presses and releases are consumed, so the list does not act on them as well. Other events, such
// as wheel and paint, go on to the view.
bool ProductsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_->viewport()) return QWidget::eventFilter(watched, event);
    // Acts only when the width crosses the limit in columns(). Returning false lets the view
    // handle the resize as well and lay out its rows.
    if (event->type() == QEvent::Resize && model_->columns != columns()) {
        model_->columns = columns();
        model_->reset();
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        std::optional<Row> product = productAt(mouse->position().toPoint());
        // The menu opens on the press and leaves pressed_ and the long-press timer alone, so a
        // right click starts neither an edit nor a print.
        if (mouse->button() == Qt::RightButton) {
            if (product) startDetached(showProductMenu(std::move(*product), mouse->globalPosition().toPoint()));
            return true;
        }
        pressed_ = std::move(product);
        longPressFired_ = false;
        // Runs only when a tile was hit. From here either the timer fires and prints a label, or
        // the release comes first and opens the editor.
        if (pressed_) longPress_->start();
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // Read before the timer is stopped: a timer still running means that the button was
        // released within 550 milliseconds, which makes it a tap.
        const bool tap = longPress_->isActive() && !longPressFired_;
        longPress_->stop();
        // The right to edit is asked at the moment of the tap, and the row is copied before
        // pressed_ is cleared.
        if (tap && pressed_ && mayEditProducts()) startDetached(edit(*pressed_));
        pressed_.reset();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ProductsPage::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

// openProductOnce() refuses while the page is hidden, so a load that finished before then is
// followed up here. The condition recognises a finished first read: nothing is loading, and there
// are either rows or no further pages. Otherwise load() makes the call when it ends.
void ProductsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first page may have been read before the page was shown.
    if (!loader_->loading() && (!loader_->rows().empty() || !loader_->hasMore())) openProductOnce();
}

}  // namespace tpos
