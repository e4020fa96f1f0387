// The till's compact form, for windows narrower than 900 pixels: the catalogue fills the page,
// the held invoices are a menu and the cart is a sheet where the amount paid is typed.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <set>

#include "common/async.h"
#include "common/number_text.h"
#include "database/app_preferences.h"
#include "selling/pos_cart_sheet.h"
#include "selling/pos_catalogue_model.h"
#include "selling/pos_page.h"
#include "selling/pos_parts.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/product_thumbnail.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"
#include "ui/tile_grid.h"
#include "ui/tile_name.h"

namespace tpos {
namespace {

// Builds the narrow form of the till page and keeps it in step with the held state. buildCompact()
// creates the widgets once, chooseForm() moves the single search field between the two forms as
// the window's width changes, and refreshCompact() copies the state into the menus, the badge and
// the buttons. Taps go the other way: they call the state, which does the selling work. The cart
// and its number dialogs are coroutines that wait for a sheet to close, so they check that the
// page still exists before they touch it again.
QString t(const char* arabic, const char* english) { return posText(arabic, english); }

// With filled set, the icon turns white on a blue ground and auto-raise is off, because the style
// sheet then draws the button itself, with its own grey for the disabled state. No button made
// here takes the focus, so a tap leaves the cursor in the search field.
QToolButton* headerButton(AppIcon icon, const QString& tip, const QString& name, bool filled = false) {
    auto* button = new QToolButton();
    button->setObjectName(name);
    button->setIcon(appIcon(icon, filled ? QColor(Qt::white) : theme::blue));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(38, 38);
    button->setToolTip(tip);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(!filled);
    if (filled) {
        button->setStyleSheet(QStringLiteral("QToolButton { background: #2563EB; border-radius: 10px; border: none; }"
                                             "QToolButton:disabled { background: #B8BFCC; }"));
    }
    return button;
}

// Like the header buttons, the menu refuses the focus so that typing or scanning goes on in the
// search field after a choice.
QComboBox* menu(const QString& name) {
    auto* box = new QComboBox();
    box->setObjectName(name);
    box->setFocusPolicy(Qt::NoFocus);
    box->setMinimumHeight(36);
    return box;
}

}  // namespace

// A compact tile: picture, the name on up to two lines, the retail price and the stock. No badge
// and no highlight.
class CompactTileDelegate : public QStyledItemDelegate {
public:
    CompactTileDelegate(CatalogueModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
    // The size of a whole grid cell, gaps included. layoutCompactGrid() sets it together with the
    // view's grid size, and the two must stay equal or tiles and cells drift apart.
    QSize tile;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return tile; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A row can lose its product between a change of the state's list and the model's next
        // follow(). position() then gives none and the cell stays blank instead of reading past
        // the list.
        const std::optional<int> position = model_.position(index.row());
        if (!position) return;
        const TillCatalogue& catalogue = model_.catalogue();
        const TillCatalogue::Product& product = catalogue.at(*position);
        const bool rtl = option.direction == Qt::RightToLeft;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The inset of 2.5 on each side makes the 5 pixel gap between neighbouring cards.
        // layoutCompactGrid() counts on these 5 pixels when it derives the cell's height, so
        // change both together.
        const QRectF box = QRectF(option.rect).adjusted(2.5, 2.5, -2.5, -2.5);
        p->setBrush(Qt::white);
        p->setPen(QPen(theme::outline, 1));
        p->drawRoundedRect(box, 10, 10);
        const QRectF inner = box.adjusted(5, 5, -5, -5);
        QFont nameFont = option.font;
        nameFont.setPixelSize(12);
        nameFont.setBold(true);
        QFont small = option.font;
        small.setPixelSize(11);
        const qreal nameHeight = tileNameHeight(nameFont);
        const qreal figuresHeight = 16;
        // The picture takes what the name and the figures leave. In a cell of 99 by 112 the card
        // is 94 by 107 and the inner box 84 by 97; with a name height of 30 the picture gets 97 -
        // 30 - 16 - 4 = 47. Two of the 4 spare pixels are the gap above the name. The floor of 16
        // keeps the height positive when the cell is very low.
        const QRectF picture(inner.left(), inner.top(), inner.width(),
                             std::max<qreal>(16, inner.height() - nameHeight - figuresHeight - 4));
        const QString image = catalogue.imagePath(*position);
        if (!image.isEmpty()) {
            ProductThumbnail::paint(*p, picture, image, p->device()->devicePixelRatioF(), 28, 8);
        } else {
            p->setPen(Qt::NoPen);
            p->setBrush(theme::paleBlue);
            p->drawRoundedRect(picture, 8, 8);
            // The placeholder is made at the first tile without a picture and reused afterwards.
            // paint() is const, which is why box_ is mutable. The offset of 14 below is half of
            // its 28 pixels and centres it.
            if (box_.isNull()) box_ = iconPixmap(AppIcon::Box, theme::blue, 28);
            p->drawPixmap(QPointF(picture.center().x() - 14, picture.center().y() - 14), box_);
        }
        const QRectF nameRect(inner.left(), picture.bottom() + 2, inner.width(), nameHeight);
        p->setPen(QColor(0x11, 0x18, 0x27));
        drawTileName(*p, nameRect, catalogue.name(*position), nameFont);
        // The sides are already worked out from the text direction here. AlignAbsolute stops Qt
        // from mirroring them a second time in a right-to-left layout, which would swap the price
        // and the stock.
        const Qt::Alignment start = Qt::AlignAbsolute | Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
        const Qt::Alignment end = Qt::AlignAbsolute | Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight);
        const QRectF figures(inner.left(), nameRect.bottom(), inner.width(), figuresHeight);
        QFont priceFont = small;
        priceFont.setBold(true);
        p->setFont(priceFont);
        p->setPen(theme::blue);
        p->drawText(figures, start, money(product.salePrice));
        const double factor = product.saleFactor;
        p->setFont(small);
        p->setPen(theme::grey);
        // The stock is shown in units of saleFactor: a quantity of 24 with a factor of 12 reads 2.
        // A factor of 0 counts as 1, so there is no division by zero.
        p->drawText(figures, end, smartNumber(product.quantity / (factor != 0 ? factor : 1)));
        p->restore();
    }

private:
    CatalogueModel& model_;
    mutable QPixmap box_;  // the placeholder picture, drawn once
};

// Creates the page and its connections but fills in no invoices, categories or counts;
// refreshCompact() does that. The search field is not created here either, as chooseForm() brings
// it over from the wide form.
QWidget* PosPage::buildCompact() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("compactTill"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget();
    header->setObjectName(QStringLiteral("compactHeader"));
    // A plain QWidget needs this attribute to draw the background and border of its style sheet.
    // The rule names the widget's object name, so the border is not inherited by the buttons
    // inside.
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#compactHeader { background: white; border-bottom: 1px solid #E5E7EB; }"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    auto* add = headerButton(AppIcon::Plus, t("إضافة فاتورة جديدة", "Add a new invoice"), QStringLiteral("compactNewDraft"),
                             true);
    connect(add, &QToolButton::clicked, this, [this] { state_.newDraft(); });
    row->addWidget(add);
    draftMenu_ = menu(QStringLiteral("draftMenu"));
    connect(draftMenu_, &QComboBox::activated, this, [this](int index) {
        // The selection is copied before selectDraft(), which may move the cursor. If the invoice
        // switched to also has a line for that product, the line is selected again; otherwise the
        // state's own choice stands.
        const std::optional<long long> selected = state_.cursor.selection;
        state_.selectDraft(index);
        if (selected && state_.invoices().activeCart().find(*selected) != nullptr) state_.selectLine(*selected);
    });
    row->addWidget(draftMenu_, 1);
    voice_ = headerButton(AppIcon::Mic, t("فاتورة بالصوت", "Invoice by voice"), QStringLiteral("voiceButton"));
    connect(voice_, &QToolButton::clicked, this, [this] { startDetached(fillCartByVoice()); });
    row->addWidget(voice_);
    compactClose_ = headerButton(AppIcon::Close, t("إغلاق الفاتورة الحالية", "Close the current invoice"),
                                 QStringLiteral("compactCloseDraft"));
    connect(compactClose_, &QToolButton::clicked, this,
            [this] { state_.closeDraft(state_.invoices().activeIndex()); });
    row->addWidget(compactClose_);
    column->addWidget(header);

    // The order of the two addWidget() calls fixes the page indexes: 0 is the grid and 1 is the
    // empty notice with its create button.
    compactStack_ = new QStackedWidget();
    compactGrid_ = new TileGrid();
    compactGrid_->setObjectName(QStringLiteral("compactCatalogue"));
    compactGrid_->setModel(model_);
    compactGrid_->setItemDelegate(new CompactTileDelegate(*model_, compactGrid_));
    compactGrid_->setFocusPolicy(Qt::NoFocus);
    compactGrid_->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the viewport's width the same for short and long lists, so
    // the column count does not jump while a search narrows the products.
    compactGrid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    compactGrid_->viewport()->installEventFilter(this);
    compactGrid_->setStyleSheet(QStringLiteral("QAbstractItemView { background: transparent; }"));
    connect(compactGrid_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { compactTileTapped(index); });
    auto* gridHost = new QWidget();
    auto* gridPadding = new QVBoxLayout(gridHost);
    gridPadding->setContentsMargins(7, 4, 7, 6);
    gridPadding->addWidget(compactGrid_);
    compactStack_->addWidget(gridHost);
    auto* empty = new QWidget();
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addWidget(new EmptyState(AppIcon::Box, t("لا توجد منتجات مطابقة", "No matching products")), 1);
    compactCreate_ = new QPushButton(appIcon(AppIcon::CartAdd, Qt::white),
                                     t("إضافة الصنف وبيعه الآن", "Add item and sell now"));
    compactCreate_->setObjectName(QStringLiteral("compactCreateAndSell"));
    compactCreate_->setFocusPolicy(Qt::NoFocus);
    theme::makePrimary(compactCreate_);
    connect(compactCreate_, &QPushButton::clicked, this, [this] { startDetached(state_.quickCreateAndAddProduct()); });
    emptyColumn->addWidget(compactCreate_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    compactStack_->addWidget(empty);
    column->addWidget(compactStack_, 1);

    auto* bar = new QWidget();
    bar->setObjectName(QStringLiteral("compactBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#compactBar { background: white; border-top: 1px solid #E5E7EB; }"));
    compactSearchRow_ = new QHBoxLayout(bar);
    compactSearchRow_->setContentsMargins(8, 6, 8, 8);
    compactSearchRow_->setSpacing(6);
    cartButton_ = headerButton(AppIcon::CartArrow, t("السلة", "Cart"), QStringLiteral("cartButton"), true);
    cartButton_->setFixedSize(44, 40);
    // The badge is a child of the button and belongs to no layout. Its place is therefore set by
    // hand here, and refreshCompact() has to call adjustSize() whenever its text changes.
    cartBadge_ = new QLabel(cartButton_);
    cartBadge_->setObjectName(QStringLiteral("cartBadge"));
    cartBadge_->setAlignment(Qt::AlignCenter);
    cartBadge_->setStyleSheet(QStringLiteral("background: #DC2626; color: white; border-radius: 8px; font-size: 10px; "
                                             "font-weight: 700; padding: 0 4px;"));
    cartBadge_->setMinimumSize(16, 16);
    cartBadge_->move(0, 0);
    cartBadge_->hide();
    connect(cartButton_, &QToolButton::clicked, this, [this] { startDetached(showCart()); });
    compactSearchRow_->addWidget(cartButton_);
    compactSearchRow_->addStretch(1);  // the search field's place while the wide form holds it
    categoryMenu_ = menu(QStringLiteral("categoryMenu"));
    categoryMenu_->setFixedWidth(92);
    connect(categoryMenu_, &QComboBox::activated, this, [this](int index) {
        // Entry 0 is "All" and clears the category. The others sit one place further on than in
        // categoryMenuList_, so entry 2 is list position 1. The name is read from that list
        // because the menu's own text may be shortened.
        if (index <= 0) {
            state_.setCategory(std::nullopt);
        } else {
            state_.setCategory(categoryMenuList_.value(index - 1));
        }
    });
    compactSearchRow_->addWidget(categoryMenu_);
    column->addWidget(bar);
    return page;
}

// There is one search field for both forms, so its text survives a switch. Slot 1 of the compact
// row holds either the field or a stretch, never both; the insert and take calls below rely on
// that.
void PosPage::chooseForm() {
    if (released_) return;
    const bool wide = isWide(window()->width());
    // Both the flag and the page on show must agree with the width before the work is skipped, so
    // a page that does not match the flag still gets switched.
    if (wide == wideShown_ && forms_->currentIndex() == (wide ? 0 : 1)) return;
    // The focus is noted before the move, because a widget that gets a new parent is hidden and
    // loses it. For the same reason the field is shown again, and its form brought to the front,
    // before the focus is given back.
    const bool hadFocus = search_->hasFocus();
    wideShown_ = wide;
    QHBoxLayout* from = wide ? compactSearchRow_ : wideSearchRow_;
    QHBoxLayout* to = wide ? wideSearchRow_ : compactSearchRow_;
    from->removeWidget(search_);
    if (wide) {
        compactSearchRow_->insertStretch(1, 1);
        to->insertWidget(0, search_, 1);
        search_->setPlaceholderText(t("ابحث بالاسم أو الباركود", "Search by name or barcode"));
        barcodeAction_->setToolTip(t("إدخال باركود", "Enter barcode"));
    } else {
        // takeAt() hands the layout item to the caller, so it has to be deleted here. It must go
        // before the insert, or slot 1 would be the search field and the stretch would move to
        // slot 2.
        delete compactSearchRow_->takeAt(1);  // the stretch that kept the place
        to->insertWidget(1, search_, 1);
        search_->setPlaceholderText(t("بحث عن منتج", "Search for a product"));
        barcodeAction_->setToolTip(t("مسح بالكاميرا", "Scan with the camera"));
    }
    search_->show();
    forms_->setCurrentIndex(wide ? 0 : 1);
    if (hadFocus) search_->setFocus(Qt::OtherFocusReason);
    refresh();
    // The grids measure their viewports, which get their new widths only once the layouts have
    // run. Waiting for the next pass of the event loop lets that happen first, and with this as
    // the context the call is dropped if the page is destroyed.
    QTimer::singleShot(0, this, [this] {
        layoutGrid();
        layoutCompactGrid();
    });
}

void PosPage::refreshCompact() {
    const HeldInvoices& held = state_.invoices();
    QStringList labels;
    for (int i = 0; i < held.count(); ++i) {
        QString label = t("فاتورة ", "Invoice ") + QString::number(i + 1);
        const double pieces = held.carts[static_cast<size_t>(i)].pieces();
        if (pieces > 0) label += QStringLiteral("  •  ") + smartNumber(pieces);
        labels << label;
    }
    // The labels and the active index together describe the whole menu, for example "Invoice 1  •
    // 3", "Invoice 2" and index 1. While that text stays the same the menu is not rebuilt, so
    // redraws that change nothing here leave an open list alone.
    const QString signature = labels.join(u'\n') + u'|' + QString::number(held.activeIndex());
    if (signature != draftMenuSignature_) {
        draftMenuSignature_ = signature;
        const QSignalBlocker quiet(draftMenu_);
        draftMenu_->clear();
        draftMenu_->addItems(labels);
        draftMenu_->setCurrentIndex(held.activeIndex());
    }
    voice_->setEnabled(!state_.saving);
    // A single empty invoice cannot be closed. A single one with lines can, and so can any invoice
    // when several are held.
    compactClose_->setEnabled(held.count() > 1 || !held.activeCart().empty());

    const double pieces = state_.count();
    cartBadge_->setVisible(pieces > 0);
    cartBadge_->setText(smartNumber(pieces));
    cartBadge_->adjustSize();
    cartButton_->setToolTip(plainToolTip(held.activeCart().empty()
                                             ? t("السلة", "Cart")
                                             : t("السلة", "Cart") + QStringLiteral(" • ") + money(state_.total())));

    const std::vector<QString> names = state_.catalogue().categoriesOrGeneral();
    const QStringList list(names.begin(), names.end());
    const QSignalBlocker quiet(categoryMenu_);
    // The count is tested as well because a catalogue without categories equals the initially
    // empty list. Without that test the first run would never add "All".
    if (list != categoryMenuList_ || categoryMenu_->count() == 0) {
        categoryMenuList_ = list;
        categoryMenu_->clear();
        categoryMenu_->addItem(t("الكل", "All"));
        const QFontMetrics metrics(categoryMenu_->font());
        for (const QString& name : list) {
            // Names are cut to 120 pixels for display, with the full name kept as the entry's
            // tooltip.
            categoryMenu_->addItem(metrics.elidedText(name, Qt::ElideRight, 120));
            categoryMenu_->setItemData(categoryMenu_->count() - 1, name, Qt::ToolTipRole);
        }
    }
    // The +1 skips "All": a category at list position 2 selects entry 3. A category that is no
    // longer in the list gives -1 + 1 = 0, so the menu falls back to "All".
    const int current = state_.category ? static_cast<int>(categoryMenuList_.indexOf(*state_.category)) + 1 : 0;
    categoryMenu_->setCurrentIndex(std::max(0, current));
}

void PosPage::layoutCompactGrid() {
    if (compactGrid_ == nullptr) return;
    const int width = compactGrid_->viewport()->width();
    const int columns = std::clamp(width / 96, 3, 6);
    const int cell = std::max(40, (width - 1) / columns);
    const int tileWidth = cell - 5;
    auto* delegate = static_cast<CompactTileDelegate*>(compactGrid_->itemDelegate());
    delegate->tile = QSize(cell, static_cast<int>(std::lround(tileWidth / 0.88)) + 5);
    compactGrid_->setGridSize(delegate->tile);
    compactGrid_->doItemsLayout();
}

void PosPage::compactTileTapped(const QModelIndex& index) {
    const Row* row = model_->row(index.row());
    if (row == nullptr) return;
    // The row is copied because the pointer leads into the catalogue, and the calls that follow
    // change the state and its visible list.
    const Row product = *row;
    state_.add(product);
    state_.clearSearch();
    state_.focusSearch();
}

// Turns a dollar amount into the text of the currency chosen for the cart. With lbpPerUsd at
// 90000, an amount of 1.5 reads as 135000 in pounds and 1.5 in dollars. The amount itself is not
// changed.
QString PosPage::cartNumber(double amount) const {
    return smartNumber(state_.cartInLbp ? amount * AppPreferences::instance().lbpPerUsd : amount);
}

// Opens the sheet and goes on to checkout() only if it was closed by its checkout button; closing
// it in another way just ends the coroutine.
QCoro::Task<void> PosPage::showCart() {
    QPointer<PosPage> self(this);
    auto* dialog = new SheetDialog(this, SheetDialog::Placement::Bottom);
    dialog->setObjectName(QStringLiteral("cartSheet"));
    dialog->setLayoutDirection(appTextDirection());
    dialog->setHeightShare(0.92);
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(12, 9, 12, 10);
    auto* sheet = new CartSheet(*this, dialog);
    layout->addWidget(sheet);
    cartSheet_ = sheet;
    // The flag is shared so that it can still be read after the dialog has closed, whether or not
    // the sheet widget exists by then.
    const std::shared_ptr<bool> checkout = sheet->checkoutChosen();
    co_await dialog->run();
    // While the sheet is open the page may be destroyed or released. self must be tested first,
    // since released_ is a member of the page.
    if (!self || self->released_ || !*checkout) co_return;
    co_await self->checkout();
}

namespace {

// The price or quantity dialog of a sheet line: the number typed when applied, else none.
QCoro::Task<std::optional<QString>> askLineNumber(QWidget* context, QString objectName, QString title, QString label,
                                                  QString start) {
    // The texts are taken by value because the coroutine is suspended while the dialog is open,
    // and references to a caller's temporaries could be gone by then. The result is the raw text:
    // an applied empty field gives an empty string, not none, and parsing is left to the caller.
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(objectName);
    dialog->setLayoutDirection(appTextDirection());
    auto* column = new QVBoxLayout(dialog->panel());
    column->addWidget(dialogTitle(title));
    auto* field = new QLineEdit(start);
    field->setObjectName(QStringLiteral("numberField"));
    field->setMinimumWidth(240);
    column->addWidget(appField(field, label, {.number = true}));
    column->addWidget(dialogButtons(dialog, t("إلغاء", "Cancel"), t("تطبيق", "Apply")));
    field->setFocus();
    field->selectAll();
    const bool applied = co_await dialog->run();
    if (!applied) co_return std::nullopt;
    co_return field->text();
}

}  // namespace

QCoro::Task<void> PosPage::askCartPrice(QWidget* context, long long productId) {
    QPointer<PosPage> self(this);
    // This pointer is used only to fill in the dialog. The cart may change while the dialog is
    // open, so just productId is carried past the wait.
    const Json* line = state_.invoices().activeCart().find(productId);
    if (line == nullptr) co_return;
    const std::optional<QString> text =
        co_await askLineNumber(context, QStringLiteral("cartPriceDialog"), columnText(*line, "name"),
                               t("سعر الوحدة", "Unit price"), smartNumber(state_.itemPrice(*line)));
    if (!self || self->released_ || !text) co_return;
    const std::optional<double> price = parseNumber(*text);
    // A price of 0 is accepted. A negative one, or text that is no number, leaves the line as it
    // was without a message.
    if (!price || *price < 0) co_return;
    self->state_.setPrice(productId, *price);
}

QCoro::Task<void> PosPage::askCartQuantity(QWidget* context, long long productId) {
    QPointer<PosPage> self(this);
    const Json* line = state_.invoices().activeCart().find(productId);
    if (line == nullptr) co_return;
    const std::optional<QString> text =
        co_await askLineNumber(context, QStringLiteral("cartQuantityDialog"), columnText(*line, "name"),
                               t("الكمية المباعة", "Quantity sold"), smartNumber(lineQuantity(*line)));
    if (!self || self->released_ || !text) co_return;
    // Unreadable text becomes 0 and is dropped by the next test along with real zeros and
    // negatives. Unlike the price, a quantity of 0 is not accepted, so this dialog cannot empty a
    // line.
    const double quantity = parseNumber(*text).value_or(0);
    if (!(quantity > 0)) co_return;
    self->state_.setQuantity(productId, quantity);
}

}  // namespace tpos
