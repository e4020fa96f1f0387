/*
 * Runs the purchase invoice editor: a product catalogue, the invoice lines, the supplier, the paid
 * sum and the save. A change to the lines alters the cart, redraws through refresh() and writes
 * the held draft. load() reads suppliers and products, then merges the held draft of a new invoice
 * or the stored lines of a correction; entries that need the lists wait on the loaded_ promise.
 * save() posts the invoice, and saving, posted_ and closed_ keep it from running twice. Much of
 * this is coroutines that may outlive the page, so after a wait they test a QPointer before
 * touching it.
 */
#include "catalogue/purchase_editor_page.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

#include <qcoro/qcorofuture.h>

#include "account/auth_service.h"
#include "agent/assistant_orchestrator.h"
#include "agent/cart_plan.h"
#include "business/business_service.h"
#include "common/async.h"
#include "common/errors.h"
#include "database/app_database.h"
#include "database/barcode.h"
#include "database/store_defaults.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "ui/barcode_scanner_page.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/inline_price_editor.h"
#include "ui/key_hints.h"
#include "ui/page_keys.h"
#include "ui/key_routing.h"
#include "ui/keyboard_commands.h"
#include "ui/navigation.h"
#include "ui/page_bar.h"
#include "ui/page_names.h"
#include "ui/product_thumbnail.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"
#include "ui/suggestion_keys.h"
#include "ui/theme.h"
#include "ui/tile_name.h"

namespace tpos {
namespace {

const QColor kAccent{0x1E, 0x3A, 0x8A};  // dark blue
const QColor kPaleGreenGrey{0xE8, 0xF0, 0xEC};
const QString kScope = QStringLiteral("purchase-editor");
// Shared by the field and by the message save() shows when its text is no amount, so both name the
// field alike.
const QString kPaidLabel = QStringLiteral("المدفوع نقداً");

QString t(const char* arabic, const char* english) {
    return tpos::tr(QString::fromUtf8(arabic), QString::fromUtf8(english));
}

// The fallback matters for factors: they are read with 1, so a product without one keeps its cost,
// where 0 would wipe it out or end up as a divisor.
double number(const Row& row, const char* key, double fallback = 0) {
    const auto it = row.find(key);
    return it != row.end() && it->is_number() ? it->get<double>() : fallback;
}

// None when nobody is signed in; the saves then carry no user id.
std::optional<long long> currentUserId() {
    if (auto user = AuthService::instance().currentUser()) return user->id;
    return std::nullopt;
}

// Plain text only: names and error messages are data, and Qt's automatic detection would draw one
// that contains tags as markup.
QLabel* plainLabel(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

// The button takes no focus, so after a tap focusKind() still answers for the field the clerk was
// typing in.
QPushButton* textButton(const QString& text, const QString& name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: #2563EB; font-weight: 700; border: none; padding: 4px 8px; }"
                                         "QPushButton:hover { background: #EEF3FE; border-radius: 6px; }"));
    return button;
}

// Only the thickness is fixed; the layout stretches the other side.
QWidget* hairline(Qt::Orientation orientation) {
    auto* line = new QWidget();
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: #E5E7EB;"));
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    return line;
}

// The line dialogs: a title (the line's name), fields, "إلغاء" and "تطبيق"; true on apply.
SheetDialog* lineDialog(QWidget* context, const QString& name, const QString& objectName) {
    // Builds the frame with its title only. The caller adds the fields and the buttons, then
    // awaits run() and reads the fields.
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(objectName);
    dialog->setLayoutDirection(appTextDirection());
    // editLinePrices() casts this layout back to QVBoxLayout, so its type must stay as it is.
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(22, 18, 22, 16);
    layout->addWidget(dialogTitle(name));
    return dialog;
}

QLineEdit* numberField(const QString& name, double value) {
    auto* field = new QLineEdit();
    field->setObjectName(name);
    setNumberValue(field, value);
    return field;
}

}  // namespace

// The catalogue grid's rows: the visible products, in their order.
class PurchaseCatalogueModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // The delegate and tileTapped() read this vector directly. Change it only through setRows(),
    // or the view keeps indexes to rows that no longer exist.
    std::vector<Row> rows;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    // Only the name is given out, as the display text; the delegate paints the tile from rows.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        return columnText(rows[size_t(index.row())], "name");
    }
    // The swap must lie between the two reset calls, which make the view forget its old indexes
    // before it asks for the new rows.
    void setRows(std::vector<Row> next) {
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    }
};

// A catalogue tile: the wide one with its badge and frames, or the plain narrow one.
class PurchaseTileDelegate : public QStyledItemDelegate {
public:
    // Page and model are held by reference and read at paint time. A change of the cart or of the
    // highlight therefore needs only a repaint of the viewport, not new rows.
    PurchaseTileDelegate(PurchaseEditorPage& page, PurchaseCatalogueModel& model, QObject* parent)
        : QStyledItemDelegate(parent), page_(page), model_(model) {}
    // Set by layoutGrid() before the items are laid out; all tiles share this one size.
    QSize tile;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return tile; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.row() < 0 || index.row() >= int(model_.rows.size())) return;
        const Row& row = model_.rows[size_t(index.row())];
        const long long id = rowId(row);
        const bool wide = page_.wide();
        // The narrow layout leaves this null, so its tiles get no badge, no shadow and no accent
        // frame.
        const Json* line = wide ? page_.cart.find(id) : nullptr;
        const bool highlighted = wide && page_.highlightedProduct == id;
        const bool rtl = option.direction == Qt::RightToLeft;
        // The margin on each side of the tile. Two of them make the 7 and the 5 pixels that
        // layoutGrid() adds to the cell heights, so the numbers there must change with these.
        const double gap = wide ? 3.5 : 2.5;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(option.rect).adjusted(gap, gap, -gap, -gap);
        // Painted first and shifted 2 pixels down, so the white box drawn over it leaves only a
        // thin shadow below.
        if (highlighted || line != nullptr) {  // raised
            p->setPen(Qt::NoPen);
            p->setBrush(QColor(0, 0, 0, 28));
            p->drawRoundedRect(box.translated(0, 2), 10, 10);
        }
        QPen frame(theme::outline, 1);
        // The keyboard highlight wins over the frame of a product in the cart; such a product
        // still shows its badge.
        if (highlighted) {
            frame = QPen(theme::blue, 2);
        } else if (line != nullptr) {
            frame = QPen(kAccent, 2);
        }
        p->setBrush(Qt::white);
        p->setPen(frame);
        // Qt centres a pen on its path. Moving the path in by half the width, 1 pixel for a 2
        // pixel frame, keeps the whole frame inside the box.
        const double half = frame.widthF() / 2;
        p->drawRoundedRect(box.adjusted(half, half, -half, -half), 10, 10);

        const QRectF inner = box.adjusted(6, 6, -6, -6);
        QFont nameFont = option.font;
        nameFont.setPixelSize(wide ? 13 : 10);
        nameFont.setBold(true);
        QFont small = option.font;
        small.setPixelSize(wide ? 12 : 10);
        small.setBold(true);
        const qreal nameHeight = wide ? 18 : tileNameHeight(nameFont);
        // The name, 16 pixels for the price row and 4 to spare, of which 3 are the gap under the
        // picture. In the wide layout that is 18 + 16 + 4 = 38: a 152 pixel cell less 7 of gap and
        // 12 of padding leaves 133, so the picture gets 95.
        const qreal textHeight = nameHeight + 16 + 4;
        const QRectF picture(inner.left(), inner.top(), inner.width(), std::max<qreal>(18, inner.height() - textHeight));
        const QString image = columnText(row, "image_path");
        if (!image.isEmpty()) {
            ProductThumbnail::paint(*p, picture, image, p->device()->devicePixelRatioF(), 28, 8);
        } else {
            p->setPen(Qt::NoPen);
            p->setBrush(kPaleGreenGrey);
            p->drawRoundedRect(picture, 8, 8);
            // The 28 pixel icon is drawn from its top left corner, so half of it, 14, is taken off
            // the centre.
            p->drawPixmap(QPointF(picture.center().x() - 14, picture.center().y() - 14), iconPixmap(AppIcon::Box, kAccent, 28));
        }
        if (line != nullptr) {
            const qreal r = 13;
            // 5 pixels from the picture's top and right edges.
            const QPointF centre(picture.right() - 5 - r, picture.top() + 5 + r);
            p->setPen(Qt::NoPen);
            p->setBrush(kAccent);
            p->drawEllipse(centre, r, r);
            QFont badge = option.font;
            badge.setPixelSize(11);
            badge.setBold(true);
            p->setFont(badge);
            p->setPen(Qt::white);
            p->drawText(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), Qt::AlignCenter,
                        smartNumber(number(*line, "quantity")));
        }
        // Sides as meant on screen: the painter would mirror them once more.
        const Qt::Alignment start = Qt::AlignAbsolute | Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
        const Qt::Alignment end = Qt::AlignAbsolute | Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight);
        const QRectF nameRect(inner.left(), picture.bottom() + 3, inner.width(), nameHeight);
        p->setFont(nameFont);
        p->setPen(QColor(0x11, 0x18, 0x27));
        const QString name = columnText(row, "name");
        const double factor = number(row, "purchase_factor", 1);
        // The product's cost is of one base unit, while the tile shows the cost of a purchase
        // unit: a cost of 0.5 with a factor of 12 shows 6.
        const QString cost = money(number(row, "cost_price") * factor);
        if (wide) {
            p->drawText(nameRect, start | Qt::TextSingleLine,
                        QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, int(nameRect.width())));
        } else {
            drawTileName(*p, nameRect, name, nameFont);
        }
        const QRectF priceRect(inner.left(), nameRect.bottom(), inner.width(), 16);
        p->setFont(small);
        p->setPen(kAccent);
        if (wide) {
            p->drawText(priceRect, start, QStringLiteral("شراء ") + cost);
        } else {
            p->drawText(priceRect, start, cost);
            p->setPen(theme::grey);
            // Stock is shown in purchase units: 30 base units with a factor of 12 show 2.5. A
            // factor of 0 is replaced by 1 to avoid the division.
            p->drawText(priceRect, end, smartNumber(number(row, "quantity") / (factor != 0 ? factor : 1)));
        }
        p->restore();
    }

private:
    PurchaseEditorPage& page_;
    PurchaseCatalogueModel& model_;
};

// One line of the wide invoice panel, updated in place.
class PurchaseLineRow : public QWidget {
public:
    // The row holds the product id and the last shown quantity, nothing else of the line. Its
    // buttons and its cost field call the page, and the page's refreshInvoice() comes back through
    // display().
    PurchaseLineRow(PurchaseEditorPage& page, long long id) : page_(page), id_(id) {
        setObjectName(QStringLiteral("purchaseLine-%1").arg(id));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(7, 3, 7, 3);
        row->setSpacing(0);
        auto* texts = new QWidget();
        texts->setObjectName(QStringLiteral("lineTexts"));
        texts->setCursor(Qt::PointingHandCursor);
        // The labels inside do not take mouse events, so a click on the name or on the prices
        // reaches this container and, through the filter, opens the price dialog.
        texts->installEventFilter(this);
        auto* column = new QVBoxLayout(texts);
        column->setContentsMargins(0, 0, 4, 0);
        column->setSpacing(1);
        name_ = plainLabel({}, QStringLiteral("font-weight: 700; font-size: 12px;"));
        // With an ignored width a long name cannot push the buttons out of the panel, whose width
        // is fixed.
        name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        prices_ = plainLabel({}, QStringLiteral("font-size: 10px; color: #6B7280;"));
        prices_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(name_);
        column->addWidget(prices_);
        row->addWidget(texts, 1);
        editor_ = new InlinePriceEditor(0);
        editor_->setObjectName(QStringLiteral("lineCost-%1").arg(id));
        editor_->setFixedSize(72, 29);
        editor_->onChanged = [this](double value) { page_.setLineCost(id_, value); };
        row->addWidget(editor_);
        row->addSpacing(4);
        // Taking 1 from a quantity of 1 gives 0, and from 0.5 gives -0.5; the cart removes the
        // line for both.
        auto* minus = stepButton(AppIcon::Minus, [this] { page_.setQuantity(id_, quantity_ - 1); });
        minus->setObjectName(QStringLiteral("minus"));
        row->addWidget(minus);
        quantityText_ = plainLabel({}, QStringLiteral("font-weight: 700;"));
        quantityText_->setObjectName(QStringLiteral("lineQuantity"));
        quantityText_->setFixedWidth(34);
        quantityText_->setAlignment(Qt::AlignCenter);
        row->addWidget(quantityText_);
        auto* plus = stepButton(AppIcon::Plus, [this] { page_.setQuantity(id_, quantity_ + 1); });
        plus->setObjectName(QStringLiteral("plus"));
        row->addWidget(plus);
        auto* remove = new QToolButton();
        remove->setObjectName(QStringLiteral("removeLine"));
        remove->setFixedSize(24, 24);
        remove->setIcon(appIcon(AppIcon::Close, theme::red));
        remove->setIconSize(QSize(13, 13));
        remove->setAutoRaise(true);
        remove->setFocusPolicy(Qt::NoFocus);
        // The same path as the minus button: a quantity of 0 removes the line, redraws and writes
        // the draft.
        connect(remove, &QToolButton::clicked, this, [this] { page_.setQuantity(id_, 0); });
        row->addWidget(remove);
    }

    // Writes the line into the existing widgets, and keeps the quantity because the step buttons
    // count from it.
    void display(const Json& line) {
        quantity_ = number(line, "quantity");
        const double cost = number(line, "cost_price");
        name_->setText(columnText(line, "name"));
        prices_->setText(QStringLiteral("شراء ") + money(cost) + QStringLiteral("  •  بيع ") +
                         money(number(line, "sale_price")));
        editor_->setPrice(cost);
        quantityText_->setText(smartNumber(quantity_));
    }

protected:
    // Installed on the text area only, so any left release seen here belongs to it. The filter
    // returns true, which ends the event there.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            startDetached(page_.editLinePrices(id_));
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    PurchaseEditorPage& page_;
    long long id_;
    // The quantity as last displayed, in purchase units; the step buttons set it plus or minus 1.
    double quantity_ = 0;
    QLabel* name_;
    QLabel* prices_;
    InlinePriceEditor* editor_;
    QLabel* quantityText_;
};

// A function-local static handed out by reference, so assigning to it replaces the sheet for every
// editor. fillCartByVoice() takes a copy before it waits on it.
PurchaseEditorPage::CartSheet& PurchaseEditorPage::cartSheet() {
    static CartSheet sheet = [](QWidget* context, AssistantModule module) {
        return askSheet<std::optional<AssistantCartPlan>>(context, pages::assistantCartSheet, module);
    };
    return sheet;
}

// May be set to an empty function, which means there is no reader: buildCatalogue() then hides the
// scan action and scanPurchaseBarcodes() returns. The action's visibility is decided while the
// page is built, so a change made later does not show on an open page.
PurchaseEditorPage::BarcodeReader& PurchaseEditorPage::barcodeReader() {
    static BarcodeReader reader = [](QWidget* context) { return BarcodeScannerPage::readCode(context); };
    return reader;
}

// The build functions come first, as they create the widgets that the rest of the constructor
// fills and connects. A purchase row makes the page a correction of that invoice; without one it
// is a new invoice that has a held draft.
PurchaseEditorPage::PurchaseEditorPage(std::optional<Row> purchaseRow, QWidget* parent)
    : QWidget(parent), purchase(std::move(purchaseRow)) {
    setObjectName(QStringLiteral("purchaseEditor"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#purchaseEditor { background: #F3F5FA; }"));
    setLayoutDirection(appTextDirection());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildBar());
    column->addWidget(buildSupplierBox());
    wideDivider_ = hairline(Qt::Horizontal);
    column->addWidget(wideDivider_);
    auto* middle = new QHBoxLayout();
    middle->setSpacing(0);
    middle->addWidget(buildCatalogue(), 1);
    invoiceDivider_ = hairline(Qt::Vertical);
    middle->addWidget(invoiceDivider_);
    middle->addWidget(buildInvoice());
    column->addLayout(middle, 1);
    column->addWidget(buildBottomBar());

    // The row's fields (initState).
    if (purchase) {
        const auto id = purchase->find("supplier_id");
        if (id != purchase->end() && id->is_number()) supplierId = jsonInt(*id);
        supplierText_->setText(columnText(*purchase, "supplier_name"));
        dueDate = dateTimeOf(purchase->value("due_date", Json()));
        setNumberValue(paid_, number(*purchase, "paid"));
    }
    // Connected only after the row's paid sum is in the field, so that filling it does not redraw
    // a half-built page or start a draft write.
    connect(paid_, &QLineEdit::textChanged, this, [this] { paidChanged(); });
    // Remembers typing that came before the held draft was read, so that restoring the draft does
    // not overwrite it. Once the draft is read, the flag no longer changes.
    connect(paid_, &QLineEdit::textEdited, this, [this] { paidTyped_ = paidTyped_ || !draftRead_; });
    // A correction has no held draft to read.
    draftRead_ = purchase.has_value();

    // Starts wide whatever the real width; resizeEvent() switches if the page turns out narrow.
    // The call also gives the search field and the category menu their first place in a layout.
    applyLayout(true);
    refresh();
    // Must exist and be started before load() runs, because load() looks at its future to tell a
    // first run from a repeated one. An entry made right after the page opens waits on it.
    loaded_ = std::make_shared<QPromise<void>>();
    loaded_->start();
    startDetached(load());
    routeWatcher();  // popups are counted from the first one on
    pushPageCommands(this, kScope, editorCommands());
    // A reader's burst anywhere in the editor (search, catalogue, a line's figures, the supplier)
    // is a read code, never text or a figure.
    QPointer<PurchaseEditorPage> self(this);
    ScanGuard::instance().addReceiver(this, [self](const BarcodeCapture& capture) {
        if (!self || !self->takesKeys()) return false;
        startDetached(self->takeReadCode(capture.code));
        return true;
    });
    ScanGuard::takeEachKeyAtOnce(searchField_);
}

// The child widgets are destroyed after this body. With closed_ set, refresh(), layoutGrid() and
// save() return at once if something still calls them.
PurchaseEditorPage::~PurchaseEditorPage() { closed_ = true; }

// ---- Frame ----

QWidget* PurchaseEditorPage::buildBar() {
    mic_ = new QToolButton();
    mic_->setObjectName(QStringLiteral("voiceButton"));
    mic_->setIcon(appIcon(AppIcon::Mic, theme::navy));
    mic_->setIconSize(QSize(22, 22));
    mic_->setAutoRaise(true);
    mic_->setFocusPolicy(Qt::NoFocus);
    mic_->setToolTip(QStringLiteral("إدخال الفاتورة بالصوت"));
    connect(mic_, &QToolButton::clicked, this, [this] { startDetached(fillCartByVoice()); });
    const QString title = purchase ? t("تعديل فاتورة الشراء", "Edit purchase invoice")
                                   : t("فاتورة شراء جديدة", "New purchase invoice");
    return pageBar(this, title, {mic_});
}

QWidget* PurchaseEditorPage::buildSupplierBox() {
    supplierBox_ = new QWidget();
    supplierBox_->setObjectName(QStringLiteral("supplierBox"));
    auto* column = new QVBoxLayout(supplierBox_);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(4);
    supplierText_ = new QLineEdit();
    supplierText_->setObjectName(QStringLiteral("supplierField"));
    supplierText_->setLayoutDirection(appTextDirection());
    supplierText_->addAction(appIcon(AppIcon::Lorry, theme::grey), QLineEdit::LeadingPosition);
    // Typing drops the chosen supplier, since the text may now name another one; save() then looks
    // the name up again. The signal does not fire for setText(), so chooseSupplier() and the
    // restored draft keep their id.
    connect(supplierText_, &QLineEdit::textEdited, this, [this] {
        supplierTyped_ = supplierTyped_ || !draftRead_;
        supplierId.reset();
        refresh();
        store();
    });
    column->addWidget(supplierText_);
    // Chosen by a tap, or by Down, Up and Enter (or Tab) from the field, as the till's customers.
    suggestions_ = new QListWidget();
    suggestions_->setObjectName(QStringLiteral("supplierSuggestions"));
    suggestions_->setFocusPolicy(Qt::NoFocus);
    suggestions_->setFrameShape(QFrame::NoFrame);
    suggestions_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    suggestions_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    suggestions_->setSpacing(1);
    suggestions_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"
                                               "QListWidget::item { background: white; border-radius: 6px; }"
                                               "QListWidget::item:hover, QListWidget::item:selected { background: #EEF3FE; }"));
    suggestions_->setVisible(false);
    // The list's rows and suggested_ have the same order, because refreshSuggestions() fills one
    // from the other; the row number is the index.
    connect(suggestions_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { chooseSupplier(suggested_.at(size_t(suggestions_->row(item)))); });
    chooseSuggestionsByKeys(supplierText_, suggestions_, [this](int row) { chooseSupplier(suggested_.at(size_t(row))); });
    column->addWidget(suggestions_);
    return supplierBox_;
}

QWidget* PurchaseEditorPage::buildCatalogue() {
    auto* pane = new QWidget();
    pane->setObjectName(QStringLiteral("cataloguePane"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(8);

    searchField_ = new QLineEdit();
    searchField_->setObjectName(QStringLiteral("purchaseSearch"));
    searchField_->setLayoutDirection(appTextDirection());
    searchField_->addAction(appIcon(AppIcon::Search, theme::grey), QLineEdit::LeadingPosition);
    QAction* scan = searchField_->addAction(appIcon(AppIcon::Label, theme::blue), QLineEdit::TrailingPosition);
    scan->setObjectName(QStringLiteral("scanAction"));
    scan->setToolTip(QStringLiteral("مسح باركود المشتريات"));
    scan->setVisible(static_cast<bool>(barcodeReader()));
    connect(scan, &QAction::triggered, this, [this] { startDetached(scanPurchaseBarcodes()); });
    // Fires for typing only. Code that changes the field itself, such as addLine() and
    // takeReadCode(), has to set query as well.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { setQuery(text); });
    // The wide layout acts on Enter through its key handling alone; the narrow one submits.
    connect(searchField_, &QLineEdit::returnPressed, this, [this] {
        if (!wide_) startDetached(submitProductSearch(searchField_->text()));
    });
    categoryMenu_ = new QComboBox();
    categoryMenu_->setObjectName(QStringLiteral("categoryMenu"));
    categoryMenu_->setFocusPolicy(Qt::NoFocus);
    // activated comes from a choice by the user, not from setCurrentIndex(), so
    // refreshCategories() can set the index without calling back here. Entry 0 stands for all
    // categories and means no filter.
    connect(categoryMenu_, &QComboBox::activated, this, [this](int index) {
        setCategory(index <= 0 ? std::nullopt : std::optional<QString>(categoryMenu_->itemData(index).toString()));
    });
    wideSearchHost_ = new QWidget();
    wideSearchRow_ = new QHBoxLayout(wideSearchHost_);
    wideSearchRow_->setContentsMargins(0, 0, 0, 0);
    wideSearchRow_->setSpacing(8);
    column->addWidget(wideSearchHost_);

    // The pages are addressed by number in refreshCatalogue(): 0 busy, 1 failed, 2 the grid, 3 no
    // match. They must be added in that order.
    catalogueStack_ = new QStackedWidget();
    auto* busy = plainLabel(QStringLiteral("…"), QStringLiteral("font-size: 28px; color: #2563EB;"));
    busy->setAlignment(Qt::AlignCenter);
    catalogueStack_->addWidget(busy);
    auto* failed = new QWidget();
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->setContentsMargins(24, 24, 24, 24);
    failedColumn->addStretch(1);
    loadErrorText_ = plainLabel(QStringLiteral("تعذر تحميل بيانات فاتورة الشراء"), QStringLiteral("color: #DC2626;"));
    loadErrorText_->setAlignment(Qt::AlignCenter);
    failedColumn->addWidget(loadErrorText_);
    retry_ = textButton(QStringLiteral("إعادة المحاولة"), QStringLiteral("retryButton"));
    retry_->setIcon(appIcon(AppIcon::Refresh, theme::blue));
    connect(retry_, &QPushButton::clicked, this, [this] { startDetached(load()); });
    failedColumn->addWidget(retry_, 0, Qt::AlignHCenter);
    failedColumn->addStretch(1);
    catalogueStack_->addWidget(failed);

    model_ = new PurchaseCatalogueModel(this);
    grid_ = new QListView();
    grid_->setObjectName(QStringLiteral("purchaseCatalogue"));
    grid_->setModel(model_);
    // The grid has no selection of its own; the highlight is the page's highlightedProduct, drawn
    // by this delegate.
    grid_->setItemDelegate(new PurchaseTileDelegate(*this, *model_, grid_));
    grid_->setViewMode(QListView::IconMode);
    grid_->setFlow(QListView::LeftToRight);
    grid_->setWrapping(true);
    grid_->setResizeMode(QListView::Adjust);
    grid_->setMovement(QListView::Static);
    grid_->setUniformItemSizes(true);
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    grid_->setFocusPolicy(Qt::NoFocus);
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The viewport can change width without the page being resized, for instance when the scroll
    // bar appears, and the columns must be worked out again then too.
    grid_->viewport()->installEventFilter(this);
    connect(grid_, &QListView::clicked, this, [this](const QModelIndex& index) { tileTapped(index); });
    catalogueStack_->addWidget(grid_);
    catalogueStack_->addWidget(new EmptyState(AppIcon::Search, t("لا توجد منتجات مطابقة", "No matching products")));
    column->addWidget(catalogueStack_, 1);
    return pane;
}

QWidget* PurchaseEditorPage::buildInvoice() {
    invoicePanel_ = new QWidget();
    invoicePanel_->setObjectName(QStringLiteral("purchaseInvoice"));
    invoicePanel_->setFixedWidth(kInvoiceWidth);
    invoicePanel_->setAttribute(Qt::WA_StyledBackground);
    invoicePanel_->setStyleSheet(QStringLiteral("#purchaseInvoice { background: white; }"));
    auto* column = new QVBoxLayout(invoicePanel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Page 0 holds the lines and page 1 is for an empty cart, as refreshInvoice() selects them.
    linesStack_ = invoiceLinesStack(QStringLiteral("purchaseLines"), linesLayout_);
    column->addWidget(linesStack_, 1);

    auto* footer = new QWidget();
    footer->setObjectName(QStringLiteral("purchaseFooter"));
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setStyleSheet(QStringLiteral("#purchaseFooter { background: #F8FAFC; border-top: 1px solid #E5E7EB; }"));
    auto* rows = new QVBoxLayout(footer);
    rows->setContentsMargins(11, 11, 11, 11);
    rows->setSpacing(2);
    auto* figures = new QHBoxLayout();
    figures->setSpacing(12);
    // This field is the one source of the paid sum, in both layouts. In the narrow one its panel
    // is hidden, and the cart sheet writes into it from its own field.
    paid_ = new QLineEdit();
    paid_->setObjectName(QStringLiteral("paidField"));
    figures->addWidget(appField(paid_, kPaidLabel, {.number = true}), 1);
    total_ = plainLabel({}, QStringLiteral("font-size: 21px; font-weight: 800; color: #1E3A8A;"));
    total_->setObjectName(QStringLiteral("purchaseTotal"));
    total_->setLayoutDirection(Qt::LeftToRight);
    figures->addWidget(total_);
    rows->addLayout(figures);
    auto* quick = new QHBoxLayout();
    quick->setSpacing(4);
    auto* unpaid = textButton(QStringLiteral("غير مدفوعة"), QStringLiteral("unpaidButton"));
    // Changing the text fires textChanged, so paidChanged() redraws the remainder and writes the
    // draft; nothing more is needed here.
    connect(unpaid, &QPushButton::clicked, this, [this] { setNumberValue(paid_, 0); });
    auto* full = textButton(QStringLiteral("دفع كامل"), QStringLiteral("fullyPaidButton"));
    // Copies the total as it is now and does not follow it: with 50 paid on a total of 50, a
    // further line of 10 leaves 10 remaining.
    connect(full, &QPushButton::clicked, this, [this] { setNumberValue(paid_, total()); });
    quick->addWidget(unpaid);
    quick->addWidget(full);
    quick->addStretch(1);
    remaining_ = plainLabel({}, QStringLiteral("font-size: 11px; font-weight: 700; color: #DC2626;"));
    remaining_->setObjectName(QStringLiteral("remaining"));
    quick->addWidget(remaining_);
    rows->addLayout(quick);
    rows->addSpacing(4);
    save_ = new QPushButton();
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setFixedHeight(43);
    save_->setFocusPolicy(Qt::NoFocus);
    theme::makePrimary(save_);
    connect(save_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    rows->addWidget(save_);
    rows->addSpacing(5);
    auto* hint = plainLabel(keyHintLine({QStringLiteral("Ctrl+Enter حفظ"), QStringLiteral("Ctrl+Shift+Enter دفع كامل وحفظ"),
                                         QStringLiteral("Ctrl+F بحث"), QStringLiteral("↑ ↓ ← → للتنقل"),
                                         QStringLiteral("Enter إضافة")},
                                        Qt::RightToLeft),
                            QStringLiteral("color: #6B7280; font-size: 10px;"));
    hint->setObjectName(QStringLiteral("keysHint"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    rows->addWidget(hint);
    column->addWidget(footer);
    return invoicePanel_;
}

QWidget* PurchaseEditorPage::buildBottomBar() {
    bottomBar_ = new QWidget();
    bottomBar_->setObjectName(QStringLiteral("purchaseBottomBar"));
    bottomBar_->setAttribute(Qt::WA_StyledBackground);
    bottomBar_->setStyleSheet(QStringLiteral("#purchaseBottomBar { background: white; border-top: 1px solid #E5E7EB; }"));
    narrowSearchRow_ = new QHBoxLayout(bottomBar_);
    narrowSearchRow_->setContentsMargins(8, 5, 8, 8);
    narrowSearchRow_->setSpacing(6);
    cartButton_ = new QToolButton();
    cartButton_->setObjectName(QStringLiteral("cartButton"));
    cartButton_->setIcon(appIcon(AppIcon::CartArrow, Qt::white));
    cartButton_->setIconSize(QSize(22, 22));
    cartButton_->setFixedSize(44, 44);
    cartButton_->setFocusPolicy(Qt::NoFocus);
    cartButton_->setStyleSheet(QStringLiteral("QToolButton { background: #1E3A8A; border-radius: 22px; }"));
    connect(cartButton_, &QToolButton::clicked, this, [this] { startDetached(showCart()); });
    // A child of the button and in no layout, so refreshInvoice() sizes and places it by hand.
    cartBadge_ = new QLabel(cartButton_);
    cartBadge_->setObjectName(QStringLiteral("cartBadge"));
    cartBadge_->setAlignment(Qt::AlignCenter);
    cartBadge_->setStyleSheet(QStringLiteral(
        "background: #DC2626; color: white; border-radius: 9px; font-size: 10px; font-weight: 700; padding: 0 4px;"));
    // Lets a tap on the badge reach the button beneath it.
    cartBadge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    narrowSearchRow_->addWidget(cartButton_);
    return bottomBar_;
}

// Switches between the two layouts by moving, showing and resizing the same widgets, so typed text
// and the cart survive the change. It ends in refresh(), so it must run only after all the build
// functions.
void PurchaseEditorPage::applyLayout(bool wide) {
    wide_ = wide;
    QWidget* focus = QApplication::focusWidget();
    // Noted before the field moves, since a change of parent takes the focus away; it is given
    // back below.
    const bool searchHadFocus = focus == searchField_;
    // The search field and the category menu move between the catalogue pane and the bottom bar.
    if (wide) {
        wideSearchRow_->addWidget(searchField_, 1);
        wideSearchRow_->addWidget(categoryMenu_);
        categoryMenu_->setFixedWidth(160);
        searchField_->setPlaceholderText(QStringLiteral("بحث بالاسم أو الباركود"));
        searchField_->setMinimumHeight(38);
        supplierText_->setPlaceholderText(QStringLiteral("اسم المورد *"));
        supplierText_->setFixedHeight(38);
        supplierBox_->layout()->setContentsMargins(11, 11, 11, 11);
        catalogueStack_->parentWidget()->layout()->setContentsMargins(11, 11, 11, 11);
        loadErrorText_->setText(QStringLiteral("تعذر التحميل - إعادة المحاولة"));
        retry_->setVisible(true);
        retry_->setText(QString());
    } else {
        narrowSearchRow_->addWidget(searchField_, 1);
        narrowSearchRow_->addWidget(categoryMenu_);
        categoryMenu_->setFixedWidth(92);
        searchField_->setPlaceholderText(QStringLiteral("بحث عن منتج أو اكتب اسماً جديداً"));
        searchField_->setMinimumHeight(34);
        supplierText_->setPlaceholderText(QStringLiteral("اكتب اسم المورد *"));
        supplierText_->setFixedHeight(42);
        supplierBox_->layout()->setContentsMargins(12, 12, 12, 12);
        catalogueStack_->parentWidget()->layout()->setContentsMargins(7, 4, 7, 6);
        loadErrorText_->setText(QStringLiteral("تعذر تحميل بيانات فاتورة الشراء"));
        retry_->setText(QStringLiteral("إعادة المحاولة"));
    }
    if (wide) retry_->setText(QStringLiteral("تعذر التحميل - إعادة المحاولة"));
    // The wide layout puts the error text on the retry button itself, so the separate label shows
    // only in the narrow one.
    loadErrorText_->setVisible(!wide);
    wideSearchHost_->setVisible(wide);
    wideDivider_->setVisible(wide);
    invoiceDivider_->setVisible(wide);
    invoicePanel_->setVisible(wide);
    bottomBar_->setVisible(!wide);
    shownCategories_.clear();  // the first entry's text differs
    if (searchHadFocus) searchField_->setFocus(Qt::OtherFocusReason);
    refresh();
    // Delayed to the next turn of the event loop: the grid's viewport gets its new width only when
    // the changed layouts have been applied.
    QTimer::singleShot(0, this, [this] { layoutGrid(); });
}

// The layout is rebuilt only when the width crosses the wide limit. Any other resize just
// recomputes the grid, after the event, when the viewport has its new size.
void PurchaseEditorPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool next = isWideWidth(width());
    if (next != wide_) {
        applyLayout(next);
    } else {
        QTimer::singleShot(0, this, [this] { layoutGrid(); });
    }
}

void PurchaseEditorPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutGrid();
    // Only the first showing takes the keyboard; when the page is shown again the focus stays
    // where it was.
    if (!focusedOnce_) {
        focusedOnce_ = true;
        // The wide layout's key handling takes the keyboard when the page is first shown, before
        // the keys typed after what opened it are read.
        if (!closed_) setFocus(Qt::OtherFocusReason);
    }
}

bool PurchaseEditorPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_->viewport() && event->type() == QEvent::Resize) {
        QTimer::singleShot(0, this, [this] { layoutGrid(); });
    }
    return QWidget::eventFilter(watched, event);
}

// Derives the column count and the cell size from the width. A wide viewport of 1000 with a 17
// pixel scroll bar not showing has room for 983, so 5 columns of (983 - 1) / 5 = 196. A narrow one
// of 360 has room for 343, so 3 columns of 114.
void PurchaseEditorPage::layoutGrid() {
    if (closed_) return;
    const int width = grid_->viewport()->width();
    // The list lays its rows out as if its scroll bar showed, so a row holds the columns only
    // when their cells leave that room.
    int room = width;
    // When the bar is showing, the viewport's width already leaves it out, so it is taken off only
    // when it is hidden.
    if (!grid_->verticalScrollBar()->isVisible()) room -= grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid_);
    auto* delegate = static_cast<PurchaseTileDelegate*>(grid_->itemDelegate());
    int columns;
    int height;
    if (wide_) {
        columns = width >= 1000 ? 5 : 4;
        // Handed to purchaseKeyAction() with each key, so that it matches the number of tiles in a
        // row. The narrow layout leaves it alone, as handlePurchaseKey() does nothing there.
        catalogueStep = columns;
        // The 1 pixel taken off keeps the row just under the available width. The floor of 60 wins
        // in a very small window, where fewer columns then fit.
        const int cell = std::max(60, (room - 1) / columns);
        height = 145 + 7;
        delegate->tile = QSize(cell, height);
    } else {
        columns = std::clamp(width / 96, 3, 6);
        const int cell = std::max(60, (room - 1) / columns);
        // The tile without its 5 pixel gap has a width to height ratio of 0.88: a cell of 114
        // gives 109 / 0.88 = 124, and 129 with the gap added back.
        height = static_cast<int>(std::lround((cell - 5) / 0.88)) + 5;
        delegate->tile = QSize(cell, height);
    }
    // The grid size and the delegate's size hint must be equal, otherwise the tiles would not fill
    // their cells.
    grid_->setGridSize(delegate->tile);
    grid_->doItemsLayout();
}

// Tells whether the page may still be acted on after a wait. It must not be closed, and it must be
// in its navigator's stack, have no navigator, or have no parent at all.
bool PurchaseEditorPage::shown() const {
    if (closed_) return false;
    Navigator* navigator = Navigator::of(const_cast<PurchaseEditorPage*>(this));
    return navigator == nullptr || navigator->indexOf(const_cast<PurchaseEditorPage*>(this)) >= 0 ||
           parentWidget() == nullptr;
}

void PurchaseEditorPage::close(bool saved) {
    if (closed_) return;
    // Set before the signal and the pop, so a second call that either of them causes returns at
    // the top and finished is sent once.
    closed_ = true;
    Q_EMIT finished(saved);
    if (Navigator* navigator = Navigator::of(this); navigator != nullptr && navigator->indexOf(this) >= 0) {
        navigator->pop(this, saved);
    }
}

// ---- Redraw ----

void PurchaseEditorPage::refresh() {
    // Redraws everything from the page's fields, so callers change the fields first and then call
    // this. It is called after every small change; the suggestions, the categories and the product
    // rows are therefore rebuilt only when they differ.
    if (closed_) return;
    mic_->setEnabled(!saving);
    refreshSuggestions();
    refreshCategories();
    refreshCatalogue();
    refreshInvoice();
}

void PurchaseEditorPage::refreshSuggestions() {
    std::vector<Row> next;
    const QString typed = supplierText_->text().trimmed().toLower();
    // Suggestions show only while a name is typed and no supplier is chosen.
    if (!typed.isEmpty() && !supplierId) {
        for (const Row& supplier : suppliers) {
            if (!columnText(supplier, "name").toLower().contains(typed)) continue;
            next.push_back(supplier);
            // At most two are offered, the first two in the order of the supplier list whose name
            // contains the typed text.
            if (next.size() == 2) break;
        }
    }
    // Refilled only when it changes, so a redraw for something else keeps the highlight.
    if (next != suggested_) {
        suggested_ = std::move(next);
        suggestions_->clear();
        constexpr int kRowHeight = 44;
        for (const Row& supplier : suggested_) {
            auto* item = new QListWidgetItem(suggestions_);
            item->setSizeHint(QSize(0, kRowHeight));
            auto* row = new QWidget();
            row->setObjectName(QStringLiteral("supplierSuggestion"));
            // The row widget lets clicks through to the list, whose itemClicked does the choosing.
            row->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* texts = new QVBoxLayout(row);
            texts->setContentsMargins(10, 3, 10, 3);
            texts->setSpacing(0);
            auto* name = plainLabel(columnText(supplier, "name"), QStringLiteral("font-weight: 700; background: transparent;"));
            auto* balance = plainLabel(QStringLiteral("الرصيد ") + money(number(supplier, "balance")),
                                       QStringLiteral("font-size: 11px; color: #6B7280; background: transparent;"));
            for (QLabel* label : {name, balance}) {
                label->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                                    (appTextDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
                texts->addWidget(label);
            }
            suggestions_->setItemWidget(item, row);
        }
        const int rows = static_cast<int>(suggested_.size());
        // Exactly as high as its rows, since its scroll bars are off. With a spacing of 1, two
        // suggestions take 2 * (44 + 2) = 92 pixels.
        suggestions_->setFixedHeight(rows * (kRowHeight + 2 * suggestions_->spacing()));
    }
    suggestions_->setVisible(!suggested_.empty());
}

void PurchaseEditorPage::chooseSupplier(const Row& supplier) {
    supplierTyped_ = supplierTyped_ || !draftRead_;
    supplierId = rowId(supplier);
    supplierText_->setText(columnText(supplier, "name"));  // not an edit: the choice stays
    // The supplier passed in is an element of suggested_, and this call empties that list now that
    // an id is set. Nothing may read the reference after this line.
    refresh();
    store();
}

// Categories stand in the order in which the products first show them, each once.
QStringList PurchaseEditorPage::categoryList() const {
    QStringList list;
    for (const Row& row : products) {
        const QString name = productCategoryOrGeneral(row);
        if (!list.contains(name)) list << name;
    }
    return list;
}

// The menu is refilled only when the categories changed or it is still empty; applyLayout() clears
// shownCategories_ to force it, because the first entry and the text widths depend on the layout.
void PurchaseEditorPage::refreshCategories() {
    const QStringList list = categoryList();
    if (list != shownCategories_ || categoryMenu_->count() == 0) {
        shownCategories_ = list;
        categoryMenu_->clear();
        categoryMenu_->addItem(appIcon(AppIcon::Grid, theme::grey), wide_ ? QStringLiteral("كل الفئات") : QStringLiteral("الكل"));
        const QFontMetrics metrics(categoryMenu_->font());
        for (const QString& name : list) {
            // The shown text may be shortened, so the full name is kept as the item's data. Both
            // the choice and the search for the current entry go by that data.
            categoryMenu_->addItem(metrics.elidedText(name, Qt::ElideRight, wide_ ? 120 : 60), name);
        }
    }
    const int index = category ? categoryMenu_->findData(*category) : 0;
    categoryMenu_->setCurrentIndex(std::max(0, index));
}

// Applies the category first and then the search text, which may match the name or the barcode.
// Both sides of the barcode comparison go through normalizeBarcode(). The products' order is kept,
// and the result is a copy.
std::vector<Row> PurchaseEditorPage::visibleProducts() const {
    const QString q = query.trimmed().toLower();
    const QString c = normalizeBarcode(query).toLower();
    std::vector<Row> out;
    for (const Row& row : products) {
        if (category && productCategoryOrGeneral(row) != *category) continue;
        if (!q.isEmpty() && !columnText(row, "name").toLower().contains(q) &&
            !normalizeBarcode(columnText(row, "barcode")).toLower().contains(c)) {
            continue;
        }
        out.push_back(row);
    }
    return out;
}

std::vector<long long> PurchaseEditorPage::visibleIds() const {
    std::vector<long long> ids;
    for (const Row& row : visibleProducts()) ids.push_back(rowId(row));
    return ids;
}

void PurchaseEditorPage::refreshCatalogue() {
    if (loading) {
        catalogueStack_->setCurrentIndex(0);
        return;
    }
    if (loadError) {
        catalogueStack_->setCurrentIndex(1);
        return;
    }
    const int version = productsVersion_ * 7919 + static_cast<int>(qHash(query + u'|' + category.value_or(QString())));
    // The version combines the product list's counter with the search text and the category. New
    // rows are set only when it changes, since a model reset makes the view start over. Otherwise
    // a repaint is enough, because the delegate reads the cart and the highlight from the page.
    if (version != shownVersion_) {
        shownVersion_ = version;
        model_->setRows(visibleProducts());
    } else {
        grid_->viewport()->update();
    }
    catalogueStack_->setCurrentIndex(model_->rows.empty() ? 3 : 2);
}

// Brings the row widgets into line with the cart, making, moving and filling them in cart order
// and then dropping those without a line. Rows are reused, so a cost field being edited is not
// replaced by the redraw. It runs in the narrow layout too, where it also feeds the cart button's
// badge.
void PurchaseEditorPage::refreshInvoice() {
    std::set<long long> present;
    int position = 0;
    for (const auto& [id, line] : cart.lines()) {
        present.insert(id);
        PurchaseLineRow*& row = lineRows_[id];
        if (row == nullptr) row = new PurchaseLineRow(*this, id);
        // A new row has index -1 and is inserted. After the removal of the first of three lines,
        // the second stands at 1 but belongs at 0 and moves there, and the old first row ends up
        // behind, where the loop below takes it out.
        if (linesLayout_->indexOf(row) != position) {
            linesLayout_->removeWidget(row);
            linesLayout_->insertWidget(position, row);
        }
        row->display(line);
        ++position;
    }
    for (auto it = lineRows_.begin(); it != lineRows_.end();) {
        if (present.count(it->first) == 0) {
            linesLayout_->removeWidget(it->second);
            // Deleted later because the click being handled may come from this row's own minus or
            // remove button.
            it->second->deleteLater();
            it = lineRows_.erase(it);
        } else {
            ++it;
        }
    }
    linesStack_->setCurrentIndex(cart.empty() ? 1 : 0);
    total_->setText(money(total()));
    const double left = remaining();
    remaining_->setText(QStringLiteral("المتبقي ") + money(left));
    save_->setEnabled(!cart.empty() && !saving);
    save_->setIcon(saving ? QIcon() : appIcon(AppIcon::Banknotes, Qt::white));
    save_->setText(saving ? QStringLiteral("جارٍ الحفظ...") : QStringLiteral("الدفع وحفظ الفاتورة"));
    // The narrow bar's cart button.
    QString tip = QStringLiteral("سلة الشراء");
    if (!cart.empty()) tip += QStringLiteral(" • ") + money(total());
    cartButton_->setToolTip(plainToolTip(tip));
    cartBadge_->setVisible(!cart.empty());
    cartBadge_->setText(smartNumber(totalQuantity()));
    cartBadge_->adjustSize();
    cartBadge_->setMinimumWidth(18);
    // Placed last, since its width depends on the number shown: a badge 18 wide on the 44 pixel
    // button starts at x = 26.
    cartBadge_->move(cartButton_->width() - cartBadge_->width(), 0);
}

// An empty or unreadable field counts as 0 here, so the figures can be drawn while the clerk is
// still typing. save() checks the text itself and refuses one that is no amount.
double PurchaseEditorPage::paidAmount() const { return numberValue(paid_).value_or(0); }

// Never below 0: a total of 100 with 120 paid leaves 0.
double PurchaseEditorPage::remaining() const { return std::max(0.0, total() - paidAmount()); }

// ---- Lines and draft ----

QCoro::Task<void> PurchaseEditorPage::load() {
    QPointer<PurchaseEditorPage> self(this);
    // What waits for the lists waits for this load, whichever way it ends.
    if (loaded_->future().isFinished()) {
        // A finished promise cannot be used again, so a repeated load gets a new one. The first
        // load uses the one the constructor made.
        loaded_ = std::make_shared<QPromise<void>>();
        loaded_->start();
    }
    // Finishes the promise on every way out, whether by return, by error or because the page is
    // gone. It holds its own shared pointer, so it does not need the page. It runs after the flags
    // below are set, so whoever waits finds them up to date.
    struct Ended {
        std::shared_ptr<QPromise<void>> loaded;
        ~Ended() { loaded->finish(); }
    } ended{loaded_};
    try {
        PartyListArgs allSuppliers;
        std::vector<Row> supplierRows = co_await AppQueries::instance().suppliers(std::move(allSuppliers));
        ProductsArgs allProducts;
        std::vector<Row> productRows = co_await AppQueries::instance().products(std::move(allProducts));
        // Both lists are still locals here. The page takes them over together further down, so a
        // load that fails leaves the lists it had.
        if (!self) co_return;
        // Needs the product rows because a draft line of an unknown product is dropped. They are
        // passed as an argument since the page does not hold them yet.
        co_await restorePurchaseDraft(productRows);
        if (!self) co_return;
        if (purchase) {
            std::vector<Row> stored = co_await AppQueries::instance().purchaseItems(rowId(*purchase));
            if (!self) co_return;
            for (const Row& item : stored) {
                const long long id = jsonInt(item.value("product_id", Json()));
                // Stays null when the stored product is not among the rows read; storedLine()
                // accepts that and then has nothing to fill missing prices from.
                const Row* product = nullptr;
                for (const Row& row : productRows) {
                    if (rowId(row) == id) product = &row;
                }
                cart.put(id, PurchaseCart::storedLine(item, product));
            }
        }
        if (!shown()) co_return;
        suppliers = std::move(supplierRows);
        products = std::move(productRows);
        // Changes the version that refreshCatalogue() compares, so the new products reach the grid
        // even with the same search and category.
        ++productsVersion_;
        loading = false;
        loadError.reset();
        refresh();
    } catch (const std::exception& e) {
        if (!self || !self->shown()) co_return;
        // Cleared on failure as well, otherwise the catalogue would stay on its busy page and
        // never show the retry button.
        self->loading = false;
        self->loadError = cleanMessage(QString::fromUtf8(e.what()));
        self->refresh();
    }
}

QCoro::Task<bool> PurchaseEditorPage::listsRead() {
    QPointer<PurchaseEditorPage> self(this);
    // A loop rather than a single wait: a retry puts a new promise in loaded_, so after each wait
    // the current one is looked at again. The future is copied into a local because the member may
    // be replaced meanwhile.
    while (self && !self->loaded_->future().isFinished()) {
        QFuture<void> loaded = self->loaded_->future();
        co_await qCoro(loaded).waitForFinished();
    }
    // False when the page is gone or when the last load failed.
    co_return self && !self->loading && !self->loadError;
}

// The gate for scans, typed names and voice. False means that the entry is dropped, either because
// the page is gone or because the read failed, which the clerk is told. True means the page is
// still there, so callers need no test of their own right after it.
QCoro::Task<bool> PurchaseEditorPage::listsReadForEntry() {
    QPointer<PurchaseEditorPage> self(this);
    const bool read = co_await listsRead();
    if (!self || !self->shown()) co_return false;
    if (!read) {
        showMessage(self, QStringLiteral("تعذّرت قراءة الأصناف والموردين فلم يُؤخذ ما أُدخل: ") +
                              self->loadError.value_or(QString()));
    }
    co_return read;
}

QCoro::Task<void> PurchaseEditorPage::restorePurchaseDraft(std::vector<Row> productRows) {
    // Read back once: a load tried again finds the page newer than the draft.
    if (purchase || draftRead_) co_return;
    QPointer<PurchaseEditorPage> self(this);
    const std::string text = co_await AppDatabase::instance().setting("purchase_draft");
    if (!self) co_return;
    // Once read, the draft is written again with what the clerk changed meanwhile on top.
    auto read = [self] {
        if (!self) return;
        self->draftRead_ = true;
        self->restoringDraft = false;
        if (self->changedBeforeRead_) self->store();
    };
    // With no held draft there is nothing to merge, but read() must still run: until draftRead_ is
    // set, no change is written.
    if (QString::fromStdString(text).trimmed().isEmpty()) {
        read();
        co_return;
    }
    // While this is set persistPurchaseDraft() returns at once. Setting the paid text below fires
    // paidChanged(), which would otherwise write a half-restored draft.
    restoringDraft = true;
    // Starts from what the page shows now, so a member that the draft does not give keeps the
    // present value.
    PurchaseDraftFields fields = draftFields();
    // The lines entered so far step aside, the draft fills an empty cart, and they are then added
    // on top. A draft with 2 of A, and A and B entered once each meanwhile, gives 3 of A and 1 of
    // B, with A first.
    PurchaseCart typed = std::move(cart);
    cart = PurchaseCart();
    const bool readable = cart.restoreDraft(text, [&productRows](long long id) -> const Row* {
        for (const Row& row : productRows) {
            if (rowId(row) == id) return &row;
        }
        return nullptr;
    }, fields);
    cart.addOnTop(typed);
    // A field the clerk edited before the read keeps what was typed: it came after the draft.
    if (!supplierTyped_) {
        supplierId = fields.supplierId;
        supplierText_->setText(fields.supplierName);
    }
    if (!paidTyped_) paid_->setText(fields.paid);
    dueDate = fields.dueDate;
    // An unreadable draft is emptied so that it is not met again. With changes waiting this is
    // left out, as read() then writes a new draft over it.
    if (!readable && !changedBeforeRead_) {
        try {
            co_await AppDatabase::instance().setSetting("purchase_draft", "");
        } catch (...) {
            // Runs before the error goes on to load(), so a failed write does not leave
            // restoringDraft set and every later change unwritten.
            read();
            throw;
        }
    }
    read();
}

PurchaseDraftFields PurchaseEditorPage::draftFields() const {
    return PurchaseDraftFields{supplierId, supplierText_->text(), paid_->text(), dueDate};
}

QCoro::Task<void> PurchaseEditorPage::persistPurchaseDraft() {
    // Three cases without a draft to write: a correction has none, a restore in progress would
    // write a partial one, and a posted invoice must not come back as a draft.
    if (purchase || restoringDraft || posted_) co_return;
    if (!draftRead_ || savingBeforeRead_) {
        // The held draft is not read yet, or is not this invoice's: written once it is read and no
        // save that leaves it held runs, with this change on top.
        changedBeforeRead_ = true;
        co_return;
    }
    // The whole state is turned into text before the wait, so a change made during the write does
    // not mix into it; that change starts a write of its own. No member is touched afterwards, so
    // the page may go meanwhile.
    const std::string value = cart.draftText(draftFields());
    co_await AppDatabase::instance().setSetting("purchase_draft", value);
}

void PurchaseEditorPage::store() { startDetached(persistPurchaseDraft()); }

void PurchaseEditorPage::paidChanged() {
    refresh();
    store();
}

void PurchaseEditorPage::setQuery(const QString& text) {
    query = text;
    refresh();
}

void PurchaseEditorPage::setCategory(std::optional<QString> value) {
    category = std::move(value);
    refresh();
}

// Clears the search so that the next product starts from the full catalogue. query is cleared by
// hand because clear() does not fire textEdited.
void PurchaseEditorPage::addLine(const Row& product, double amount) {
    searchField_->clear();
    query.clear();
    // Uses the product before refresh(), which may replace the model's rows, in case the reference
    // points into them.
    cart.addLine(product, amount);
    refresh();
    store();
}

// The line setters below share this form: the cart answers whether anything was done, and only
// then is the page redrawn and the draft written.
void PurchaseEditorPage::changeLineQuantity(long long productId, double delta) {
    if (!cart.changeLineQuantity(productId, delta)) return;
    refresh();
    store();
}

void PurchaseEditorPage::setQuantity(long long productId, double value) {
    if (!cart.setQuantity(productId, value)) return;
    refresh();
    store();
}

// The cart refuses a cost below 0, in which case the line keeps its old one and nothing is
// written.
void PurchaseEditorPage::setLineCost(long long productId, double cost) {
    if (!cart.setCost(productId, cost)) return;
    refresh();
    store();
}

void PurchaseEditorPage::removeLine(long long productId) {
    if (!cart.remove(productId)) return;
    refresh();
    store();
}

void PurchaseEditorPage::clearCart() {
    cart.clear();
    refresh();
    store();
}

QCoro::Task<void> PurchaseEditorPage::editLinePrices(long long productId) {
    const Json* found = cart.find(productId);
    if (found == nullptr) co_return;
    // A copy, because the pointer leads into the cart, which can change while the dialog is open.
    const Json line = *found;
    QPointer<PurchaseEditorPage> self(this);
    SheetDialog* dialog = lineDialog(this, columnText(line, "name"), QStringLiteral("linePricesDialog"));
    auto* layout = static_cast<QVBoxLayout*>(dialog->panel()->layout());
    QLineEdit* quantity = numberField(QStringLiteral("quantityField"), number(line, "quantity"));
    QLineEdit* cost = numberField(QStringLiteral("costField"), number(line, "cost_price"));
    QLineEdit* sale = numberField(QStringLiteral("saleField"), number(line, "sale_price"));
    QLineEdit* wholesale = numberField(QStringLiteral("wholesaleField"), number(line, "wholesale_price"));
    layout->addWidget(appField(quantity, QStringLiteral("الكمية"), {.number = true}));
    layout->addWidget(appField(cost, QStringLiteral("سعر الشراء"), {.number = true}));
    // The cost is of one purchase unit, the price of one sale unit: the markup sets the price
    // against the cost of a piece (the line's cost over its factor) times the sale factor.
    double saleFactor = 1;
    for (const Row& row : products) {
        if (rowId(row) == productId) saleFactor = number(row, "sale_factor", 1);
    }
    const double lineFactor = number(line, "conversion_factor", 1);
    // With 12 pieces in a purchase unit and a sale unit of one piece this is 1 / 12, so a cost of
    // 24 counts as 2 per sale unit; a sale unit of 6 pieces gives 0.5 and 12. If either factor is
    // not above 0 the cost is taken as it stands.
    const double costsPerSaleUnit = saleFactor > 0 && lineFactor > 0 ? saleFactor / lineFactor : 1;
    layout->addWidget(
        retailSalePriceField(sale, cost, QStringLiteral("سعر بيع التجزئة"), {.costsPerSaleUnit = costsPerSaleUnit}));
    layout->addWidget(appField(wholesale, QStringLiteral("سعر بيع الجملة"), {.number = true}));
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("تطبيق")));
    const bool apply = co_await dialog->run();
    if (!apply || !self) co_return;
    // An empty or unreadable quantity becomes 0 and such a price -1. setLine() refuses both, so a
    // blank field leaves the whole line unchanged instead of setting a price of 0.
    const double q = numberValue(quantity).value_or(0);
    const double c = numberValue(cost).value_or(-1);
    const double s = numberValue(sale).value_or(-1);
    const double w = numberValue(wholesale).value_or(-1);
    if (!cart.setLine(productId, q, c, s, w)) co_return;
    refresh();
    // Awaited rather than detached, so the caller goes on only after the draft is written and
    // receives an error from it.
    co_await persistPurchaseDraft();
}

QCoro::Task<void> PurchaseEditorPage::askLineCost(QWidget* context, long long productId) {
    const Json* found = cart.find(productId);
    if (found == nullptr) co_return;
    // The pointer into the cart is used only while the dialog is built. After the wait the line is
    // looked up again by its id.
    QPointer<PurchaseEditorPage> self(this);
    SheetDialog* dialog = lineDialog(context, columnText(*found, "name"), QStringLiteral("lineCostDialog"));
    QLineEdit* cost = numberField(QStringLiteral("costField"), number(*found, "cost_price"));
    dialog->panel()->layout()->addWidget(appField(cost, QStringLiteral("سعر الشراء للوحدة"), {.number = true}));
    dialog->panel()->layout()->addWidget(dialogButtons(dialog, t("إلغاء", "Cancel"), t("تطبيق", "Apply")));
    const bool apply = co_await dialog->run();
    if (!apply || !self) co_return;
    const std::optional<double> value = numberValue(cost);
    // A blank field applies nothing. A line removed meanwhile makes setCost() answer false, with
    // the same result.
    if (!value || !cart.setCost(productId, *value)) co_return;
    refresh();
    store();
}

QCoro::Task<void> PurchaseEditorPage::askLineQuantity(QWidget* context, long long productId) {
    const Json* found = cart.find(productId);
    if (found == nullptr) co_return;
    QPointer<PurchaseEditorPage> self(this);
    SheetDialog* dialog = lineDialog(context, columnText(*found, "name"), QStringLiteral("lineQuantityDialog"));
    QLineEdit* quantity = numberField(QStringLiteral("quantityField"), number(*found, "quantity"));
    dialog->panel()->layout()->addWidget(appField(quantity, QStringLiteral("الكمية المشتراة"), {.number = true}));
    dialog->panel()->layout()->addWidget(dialogButtons(dialog, t("إلغاء", "Cancel"), t("تطبيق", "Apply")));
    const bool apply = co_await dialog->run();
    if (!apply || !self) co_return;
    const double value = numberValue(quantity).value_or(0);
    // Unlike the minus button, this dialog never removes a line: 0, a negative or a blank value is
    // ignored. Written as a negation so that a value that is not a number is refused too.
    if (!(value > 0) || cart.find(productId) == nullptr) co_return;
    cart.setQuantity(productId, value);
    refresh();
    co_await persistPurchaseDraft();
}

bool PurchaseEditorPage::mayCreateProducts() const { return AuthService::instance().can("edit_product"); }

// The first product in list order that has the name, compared trimmed and without case, or the
// barcode. An empty code is not compared, since it would match every product without a barcode.
// The pointer leads into products and holds only until that list is replaced.
const Row* PurchaseEditorPage::existingProduct(const QString& name, const QString& code) const {
    const QString wanted = name.trimmed().toLower();
    for (const Row& row : products) {
        if (columnText(row, "name").trimmed().toLower() == wanted ||
            (!code.isEmpty() && normalizeBarcode(columnText(row, "barcode")) == code)) {
            return &row;
        }
    }
    return nullptr;
}

// Takes its own copy of the row, since redrawing and later loads may replace the list it came
// from.
void PurchaseEditorPage::addFound(Row product, const QString& entered) {
    // entered is the search text from when the request began. If the clerk has typed something
    // else since, the line is added without clearing the field or moving the highlight.
    if (searchField_->text() == entered) {
        // The highlight moves to it, as to a product chosen in the list: Enter again adds another
        // of it, never whatever was highlighted before (a product just made, say).
        highlightedProduct = rowId(product);
        addLine(product);
        return;
    }
    cart.addLine(product, 1);
    refresh();
    store();
}

// Finds or makes a product and adds one purchase unit of it. True only when a line was added. The
// arguments are taken by value because the caller's texts may be gone after the first wait.
QCoro::Task<bool> PurchaseEditorPage::createProduct(QString text, std::optional<QString> barcode) {
    const QString name = text.trimmed();
    if (name.isEmpty()) co_return false;
    QPointer<PurchaseEditorPage> self(this);
    // Read before the first wait, because addFound() compares it with the field as it is at the
    // end.
    const QString entered = searchField_->text();
    // Looked for among the products once they are read, and made only when none has it: one being
    // made here (a second Enter, a code read again, a plan's second line of the name) is waited
    // for and then found.
    const bool read = co_await listsReadForEntry();
    if (!read) co_return false;
    const QString code = barcode ? normalizeBarcode(*barcode) : QString();
    const QString wanted = name.toLower();
    // After each wait the search starts over: the other making may have succeeded, failed, or been
    // followed by a third. A second Enter on a new name waits for the first, finds the product and
    // raises its line to 2.
    for (;;) {
        if (const Row* found = self->existingProduct(name, code)) {
            self->addFound(*found, entered);
            co_return true;
        }
        const auto making = std::find_if(self->making_.begin(), self->making_.end(), [&](const Making& m) {
            return m.name == wanted || (!code.isEmpty() && m.code == code);
        });
        if (making == self->making_.end()) break;
        // Copied out because the entry leaves making_ before its promise is finished, which would
        // leave the iterator dangling.
        QFuture<void> ended = making->ended->future();
        co_await qCoro(ended).waitForFinished();
        if (!self || !self->shown()) co_return false;
    }
    // Asked only here, so a user who may not create products can still add existing ones by name
    // or code.
    if (!mayCreateProducts()) co_return false;
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    // There is no wait between the search of making_ above and this entry, so on the page's thread
    // two calls cannot both decide to make the same product.
    making_.push_back(Making{wanted, code, ended});
    // However the making ends, it leaves the list and those waiting for it look again.
    struct Ended {
        QPointer<PurchaseEditorPage> page;
        std::shared_ptr<QPromise<void>> promise;
        // The entry is removed before the promise is finished, so a resumed waiter does not find
        // it and wait on it again. It is matched by its promise, as names may repeat. This runs
        // when the coroutine ends, after the new product is in products, where the waiters then
        // find it.
        ~Ended() {
            if (page) {
                auto& list = page->making_;
                const auto mine = [this](const Making& m) { return m.ended == promise; };
                list.erase(std::remove_if(list.begin(), list.end(), mine), list.end());
            }
            promise->finish();
        }
    } whenEnded{self, ended};
    Json product = StoreDefaults::instance().newProduct(name.toStdString());
    product["barcode"] = barcode ? Json(barcode->toStdString()) : Json(nullptr);
    SaveProductArgs args{.product = std::move(product), .userId = currentUserId()};
    std::optional<long long> id;
    std::optional<QString> refusal;
    // The error is kept instead of shown at once, because the product may turn out to exist
    // already, and then nothing needs to be said.
    try {
        id = co_await BusinessService::instance().saveProduct(std::move(args));
    } catch (const std::exception& e) {
        refusal = QString::fromUtf8(e.what());
    }
    // The products again: the one made, or one made elsewhere since they were read, which a
    // refusal (a code taken) may be about.
    std::optional<std::vector<Row>> rows;
    try {
        ProductsArgs allProducts;
        rows = co_await AppQueries::instance().products(std::move(allProducts));
    } catch (const std::exception& e) {
        if (!refusal) refusal = QString::fromUtf8(e.what());
    }
    if (!self || !self->shown()) co_return false;
    // If the second read failed, the old list stays in use.
    if (rows) {
        products = std::move(*rows);
        ++productsVersion_;
    }
    const Row* added = nullptr;
    for (const Row& row : products) {
        if (id && rowId(row) == *id) added = &row;
    }
    // Only after a refused save: a product that has the name or the code by now is taken instead.
    // After a successful save only the returned id counts.
    if (added == nullptr && !id) added = existingProduct(name, code);
    if (added != nullptr) {
        addFound(*added, entered);
        co_return true;
    }
    refresh();
    // Shown only when no product was found. It holds the refusal of the save or, if the save went
    // through, the failure to read the list again.
    if (refusal) showMessage(this, *refusal);
    co_return false;
}

// ---- Search, scan and keys ----

QCoro::Task<void> PurchaseEditorPage::submitProductSearch(QString text) {
    const QString typed = text.trimmed();
    if (typed.isEmpty()) co_return;
    // Looked for among the products once they are read: a name typed before never makes a second.
    const bool read = co_await listsReadForEntry();
    if (!read) co_return;
    // The text is tried as a name and as a barcode, so a code typed by hand finds its product too.
    if (const Row* found = existingProduct(typed, normalizeBarcode(text))) {
        addFound(*found, text);
        co_return;
    }
    // No barcode is passed: the typed text becomes the name, and the product is saved with a null
    // barcode.
    co_await createProduct(typed);
}

QCoro::Task<void> PurchaseEditorPage::scanPurchaseBarcodes() {
    QPointer<PurchaseEditorPage> self(this);
    if (!barcodeReader()) co_return;
    const std::optional<QString> code = co_await barcodeReader()(this);
    // A closed scanner gives no code, and the page may have gone while the scanner was open; both
    // end here without a message.
    if (!self || !self->shown() || !code || code->isEmpty()) co_return;
    QCoro::Task<void> taken = self->takeReadCode(*code);
    co_await std::move(taken);
}

// The shared path of camera scans and reader bursts. A known code adds its product. An unknown one
// is put into the search field and then used as both name and barcode of a new product.
QCoro::Task<void> PurchaseEditorPage::takeReadCode(QString code) {
    const QString entered = searchField_->text();
    const bool read = co_await listsReadForEntry();
    if (!read) co_return;
    if (const Row* product = rowWithBarcode(products, normalizeBarcode(code))) {
        addFound(*product, entered);
        co_return;
    }
    // With the code in the field, createProduct() takes it as the entered text, so a successful
    // creation clears it again, while after a refusal it stays in view. query is set by hand
    // because setText() does not fire textEdited.
    searchField_->setText(code);
    query = code;
    refresh();
    co_await createProduct(code, code);
}

bool PurchaseEditorPage::takesKeys() const { return !closed_ && pageTakesKeys(this); }

void PurchaseEditorPage::movePurchaseHighlight(int delta) {
    const std::vector<long long> visible = visibleIds();
    if (visible.empty()) return;
    // The move is made among the visible products only, so a filter also limits where the arrow
    // keys can go.
    highlightedProduct = movedHighlight(visible, highlightedProduct, delta);
    refresh();
}

// Enter in the wide layout. If no product is visible, the search text is submitted instead, which
// can create a product.
void PurchaseEditorPage::addHighlightedProduct() {
    const std::vector<Row> visible = visibleProducts();
    if (visible.empty()) {
        startDetached(submitProductSearch(searchField_->text()));
        return;
    }
    // The first visible product is the choice when the highlight is unset or filtered out, so
    // typing part of a name and pressing Enter adds the top match.
    const Row* chosen = &visible.front();
    for (const Row& row : visible) {
        if (highlightedProduct == rowId(row)) chosen = &row;
    }
    const Row product = *chosen;
    highlightedProduct = rowId(product);
    addLine(product);
}

PurchaseFocus PurchaseEditorPage::focusKind() const {
    QWidget* focus = QApplication::focusWidget();
    // The search field counts as the catalogue, so arrows and Enter work on the grid while the
    // clerk types there. The same holds when no text field has the focus.
    if (focus == searchField_ || enclosingTextField(focus) == nullptr) return PurchaseFocus::Catalogue;
    return focusedFieldNeedsSpaceCharacter() ? PurchaseFocus::TextField : PurchaseFocus::NumberField;
}

void PurchaseEditorPage::handlePurchaseKey(const KeyInput& input) {
    // No key acts while a save runs. The narrow layout ignores them as well, and there Enter is
    // handled by the search field's own signal.
    if (saving || !wide_) return;
    const PurchaseKey key = purchaseKeyAction(input, focusKind(), !cart.empty(), catalogueStep);
    switch (key.action) {
    case PurchaseKey::Action::None: return;
    case PurchaseKey::Action::SaveFullyPaid:
        // Must come before save(), which reads the paid sum from the field. The true argument
        // skips the print question.
        setNumberValue(paid_, total());
        startDetached(save(true));
        return;
    case PurchaseKey::Action::Save: startDetached(save(false)); return;
    case PurchaseKey::Action::FocusSearch:
        searchField_->setFocus(Qt::ShortcutFocusReason);
        searchField_->selectAll();
        return;
    case PurchaseKey::Action::AddHighlighted: addHighlightedProduct(); return;
    case PurchaseKey::Action::Move: movePurchaseHighlight(key.delta); return;
    }
}

std::vector<KeyCommand> PurchaseEditorPage::editorCommands() {
    QPointer<PurchaseEditorPage> self(this);
    const QString group = t("فاتورة الشراء", "Purchase invoice");
    auto active = [self] { return self && self->takesKeys(); };
    std::vector<KeyCommand> commands;
    // One command per stroke, so the action knows the modifiers it was pressed with.
    auto add = [&](const char* id, int code, bool numpad, bool ctrl, bool shift, QString label) {
        KeyInput input{.kind = KeyInput::Kind::Down, .key = {code, numpad}, .ctrl = ctrl, .shift = shift};
        commands.push_back(KeyCommand{
            .id = QString::fromLatin1(id) + QStringLiteral("-%1%2%3").arg(int(numpad)).arg(int(ctrl)).arg(int(shift)),
            .strokes = {KeyStroke{.key = {code, numpad}, .ctrl = ctrl, .shift = shift}},
            .label = label,
            .group = group,
            .action = [self, input] {
                if (self) self->handlePurchaseKey(input);
            },
            .allowInTextField = true,
            .allowRepeat = true,
            .hidden = label.isEmpty(),
            .enabled = active});
    };
    // Enter exists on the main keys and on the numpad. The numpad variants get an empty label,
    // which hides them, so a command is not listed twice.
    for (bool numpad : {false, true}) {
        add("purchase-save", Qt::Key_Return, numpad, true, false, numpad ? QString() : t("حفظ الفاتورة", "Save the invoice"));
        add("purchase-save", Qt::Key_Return, numpad, true, true,
            numpad ? QString() : t("دفع كامل وحفظ", "Pay in full and save"));
        add("purchase-add", Qt::Key_Return, numpad, false, false,
            numpad ? QString() : t("إضافة الصنف المحدد", "Add the highlighted product"));
        add("purchase-add", Qt::Key_Return, numpad, false, true, {});
    }
    add("purchase-search", Qt::Key_F, false, true, false, t("البحث", "Search"));
    add("purchase-search", Qt::Key_F, false, true, true, {});
    // Six keys, each with and without Ctrl and Shift, make 24 strokes. What a combination means is
    // left to purchaseKeyAction().
    for (int code : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_PageUp}) {
        for (bool ctrl : {false, true}) {
            for (bool shift : {false, true}) add("purchase-move", code, false, ctrl, shift, {});
        }
    }
    // Tab only moves the focus here: the shell's Tab would post the till's held sale.
    commands.push_back(KeyCommand{.id = QStringLiteral("purchase-tab"),
                                  .strokes = {KeyStroke{.key = {Qt::Key_Tab, false}}},
                                  .label = {},
                                  .group = group,
                                  .action = {},
                                  .allowInTextField = true,
                                  .allowRepeat = true,
                                  .hidden = true,
                                  .enabled = active});
    return commands;
}

void PurchaseEditorPage::tileTapped(const QModelIndex& index) {
    if (!index.isValid() || index.row() >= int(model_->rows.size())) return;
    // Copied because addLine() clears the search, and the redraw that follows may replace the
    // model's rows.
    const Row product = model_->rows[size_t(index.row())];
    addLine(product);
}

// ---- Save ----

namespace {

// The saved dialog: a tap outside does not close it. True: print.
QCoro::Task<bool> askAfterSave(QWidget* context, double total, double balance) {
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(QStringLiteral("purchaseSavedDialog"));
    dialog->setDismissOutside(false);
    dialog->setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);
    auto* icon = new QLabel();
    icon->setPixmap(iconPixmap(AppIcon::CheckCircle, kAccent, 56));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* title = dialogTitle(QStringLiteral("تم حفظ فاتورة الشراء"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* figures = plainLabel(QStringLiteral("الإجمالي ") + money(total) + u'\n' + QStringLiteral("المتبقي ") + money(balance),
                               QStringLiteral("font-size: 14px;"));
    figures->setObjectName(QStringLiteral("savedFigures"));
    figures->setAlignment(Qt::AlignCenter);
    layout->addWidget(figures);
    QWidget* buttons = dialogButtons(dialog, QStringLiteral("إغلاق"), QStringLiteral("طباعة"));
    // The icon is only an extra: if no button of that name is found, the dialog works without it.
    if (auto* print = buttons->findChild<QPushButton*>(QStringLiteral("confirmButton"))) {
        print->setIcon(appIcon(AppIcon::Print, Qt::white));
    }
    layout->addWidget(buttons);
    co_return co_await dialog->run();
}

}  // namespace

// Checks the input, settles the supplier, posts the purchase, empties the draft, then offers to
// print and closes the page. A failure before the posting leaves the page open with its lines;
// after it the page closes in any case. With skipPrintPrompt the question is left out.
QCoro::Task<void> PurchaseEditorPage::save(bool skipPrintPrompt) {
    if (saving || closed_ || posted_) co_return;
    // The saved invoice's dialog, once it is stored.
    std::optional<PopupAhead> ahead;
    if (!skipPrintPrompt) ahead.emplace();
    const QString name = supplierText_->text().trimmed();
    if (name.isEmpty() || cart.empty()) {
        showMessage(this, QStringLiteral("اختر المورد وأضف منتجاً واحداً على الأقل"));
        co_return;
    }
    // paidAmount() would quietly count such a text as 0 and post the invoice as unpaid, so it is
    // refused here.
    if (!typedMoney(paid_->text())) {
        showMessage(this, notAnAmountMessage(kPaidLabel));
        co_return;
    }
    QPointer<PurchaseEditorPage> self(this);
    // Kept so that a message still has somewhere to appear if the page closes during the save.
    QPointer<QWidget> window(this->window());
    // Set before the first wait, so a second click or key press returns at the top of this method.
    saving = true;
    refresh();
    // What the save needs, read now: the page may close while it runs. A held draft not read back
    // yet is not this invoice's: it stays held.
    const bool emptiesDraft = !purchase && draftRead_;
    // Holds draft writes back while the save runs; persistPurchaseDraft() then only notes that
    // something changed.
    savingBeforeRead_ = !purchase && !draftRead_;
    const std::optional<long long> userId = currentUserId();
    CreatePurchaseArgs args;
    // Lines and paid sum are taken before the first wait, so what is posted is what the clerk saw
    // when saving.
    args.items = cart.items();
    args.paid = paidAmount();
    args.userId = userId;
    if (purchase) args.purchaseId = rowId(*purchase);
    // Only the first 10 characters of the ISO text, the day without the time, are passed on.
    if (dueDate) args.dueDate = dueDate->toString(Qt::ISODateWithMs).left(10).toStdString();
    // Captures locals by reference, so it may be called only inside this coroutine.
    auto report = [&](const QString& text) {
        if (self && !self->closed_) showMessage(self, text);
        else if (window) showMessage(window, text);
    };
    try {
        if (!supplierId) {
            // A name typed before the suppliers were read finds its supplier once they are.
            const bool read = co_await listsRead();
            if (!self) co_return;
            // Without the supplier list it is unknown whether the name exists. The save fails here
            // rather than create a second supplier of the same name.
            if (!read) {
                throw BadState("تعذّرت قراءة الموردين فلم تُحفظ الفاتورة: " + self->loadError.value_or(QString()).toStdString());
            }
            const QString wanted = name.toLower();
            // The whole name must match, ignoring case and outer spaces, unlike the suggestions,
            // which accept part of a name.
            for (const Row& supplier : self->suppliers) {
                if (columnText(supplier, "name").trimmed().toLower() == wanted) {
                    supplierId = rowId(supplier);
                    break;
                }
            }
        }
        // Tested again because the search above may have set it. Only a name that no supplier has
        // creates a new one.
        if (!supplierId) {
            Json party = Json::object();
            party["name"] = name.toStdString();
            party["phone"] = "";
            party["address"] = "";
            party["notes"] = "أضيف أثناء فاتورة شراء";
            SavePartyArgs partyArgs{.party = std::move(party), .type = "supplier", .userId = userId};
            const long long id = co_await BusinessService::instance().saveParty(std::move(partyArgs));
            if (self) self->supplierId = id;  // stays chosen if the purchase then fails
            args.supplierId = id;
        } else {
            args.supplierId = *supplierId;
        }
        const Json result = co_await BusinessService::instance().createPurchase(std::move(args));
        if (self) self->posted_ = true;  // no later change writes the draft of a posted invoice
        // The purchase is posted: whatever fails from here on, the page closes, so that a second
        // save cannot post it again.
        std::optional<QString> failure;
        // The held draft is emptied only if it had been merged into this invoice. One that was not
        // read yet is another invoice and stays for the next new page.
        if (emptiesDraft) {
            try {
                co_await AppDatabase::instance().setSetting("purchase_draft", "");
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
        }
        std::optional<Row> saved;
        try {
            saved = co_await AppQueries::instance().purchaseById(jsonInt(result.value("id", Json())));
        } catch (const std::exception& e) {
            // The first failure is the one reported; a later one does not replace it.
            if (!failure) failure = QString::fromUtf8(e.what());
        }
        // The purchase is stored by now, so with the page gone there is nothing left to do.
        if (!self || !self->shown()) co_return;
        if (failure) {
            // Reported before close(), while the message can still be shown on the page.
            report(*failure);
            self->saving = false;
            self->close(true);
            co_return;
        }
        if (!skipPrintPrompt) {
            const bool print = co_await askAfterSave(self, jsonDouble(result.value("total", Json())),
                                                     jsonDouble(result.value("balance", Json())));
            // Needs the row read back above; if none came back, a yes prints nothing.
            if (print && saved) {
                try {
                    co_await PrintService::instance().printPurchase(*saved);
                } catch (const std::exception& e) {
                    // The invoice stays saved when printing fails, and the text says so; the page
                    // then closes as usual.
                    report(QStringLiteral("تم الحفظ وتعذرت الطباعة: ") + QString::fromUtf8(e.what()));
                }
            }
        }
        if (self && self->shown()) {
            self->saving = false;
            self->close(true);
        }
    } catch (const std::exception& e) {
        if (self && self->shown()) showMessage(self, QString::fromUtf8(e.what()));
    }
    // Reached with the page open only when nothing was posted; close() has set closed_ on the
    // other paths. saving must be cleared, or the page would accept no further save.
    if (self && !self->closed_) {
        self->saving = false;
        // Not saved: what was held back from the draft while the save ran is written now.
        if (self->savingBeforeRead_) {
            self->savingBeforeRead_ = false;
            // If the held draft has still not been read, nothing is written here:
            // restorePurchaseDraft() writes it when the read ends, now that savingBeforeRead_ is
            // off.
            if (self->changedBeforeRead_ && self->draftRead_) self->store();
        }
        self->refresh();
    }
}

// ---- Voice ----

namespace {

// The purchase units a plan line brings: its base units over the product's purchase factor when
// the line converted a spoken unit, else the quantity as spoken.
double planAmount(const AssistantCartLine& line, const Row& product) {
    const double factor = purchaseFactorOf(product);
    // With 24 base units and a factor of 12 the amount is 2 purchase units; a line without a
    // converted unit keeps the spoken quantity. The test of the factor avoids a division by 0.
    if (line.baseQuantity && factor > 0) return *line.baseQuantity / factor;
    return line.quantity;
}

// All arguments are taken by value and so live in this coroutine's frame, whatever becomes of the
// callback that started it. The counter is shared with fillCartByVoice().
QCoro::Task<void> voiceMatched(QPointer<PurchaseEditorPage> page, AssistantCartLine line, std::shared_ptr<int> added) {
    if (!page || !page->shown() || !line.productId) co_return;
    const Row* product = nullptr;
    for (const Row& row : page->products) {
        if (rowId(row) == *line.productId) product = &row;
    }
    if (product == nullptr) co_return;  // a product the page did not load
    // Copied because addLine() redraws the page and the code below waits, while products may be
    // replaced by another load.
    const Row row = *product;
    const double amount = planAmount(line, row);
    page->addLine(row, amount);
    ++*added;
    // Only a price the user spoke changes the line's cost, converted for the amount added.
    // addLine() has already stored the line with its own cost, so the draft is written once more.
    if (line.priceFromUser && line.price && page->cart.setCost(*line.productId, *line.priceIn(amount))) {
        page->refresh();
        co_await page->persistPurchaseDraft();
    }
}

// createProduct() first looks for an existing product of the spoken name, so two plan lines with
// the same new name end up on one product. Only a line that entered the cart is counted.
QCoro::Task<void> voiceUnknown(QPointer<PurchaseEditorPage> page, AssistantCartLine line, std::shared_ptr<int> added) {
    if (!page) co_return;
    const bool made = co_await page->createProduct(QString::fromStdString(line.spokenName));
    if (made) ++*added;
}

}  // namespace

QCoro::Task<void> PurchaseEditorPage::fillCartByVoice() {
    if (saving) co_return;
    QPointer<PurchaseEditorPage> self(this);
    CartSheet sheet = cartSheet();
    const std::optional<AssistantCartPlan> plan = co_await sheet(this, AssistantModule::purchases);
    if (!plan || !self || !self->shown()) co_return;
    // Its supplier and its products are looked for among the page's once they are read.
    const bool read = co_await listsReadForEntry();
    if (!read) co_return;
    const QString party = QString::fromStdString(plan->partyName.value_or(std::string())).trimmed();
    // A supplier the clerk has already typed or chosen is kept; the spoken one only fills an empty
    // field.
    if (!party.isEmpty() && supplierText_->text().trimmed().isEmpty()) {
        supplierText_->setText(party);
        supplierId.reset();
        const QString wanted = party.toLower();
        for (const Row& supplier : suppliers) {
            if (columnText(supplier, "name").trimmed().toLower() == wanted) {
                // If no supplier has the name, the id stays empty and save() creates one from the
                // text.
                supplierId = rowId(supplier);
                break;
            }
        }
        refresh();
    }
    // Shared because the two callbacks, and the coroutines they start, each hold a copy and must
    // count into the same number.
    auto added = std::make_shared<int>(0);
    CartLineCallback onMatched = [self, added](AssistantCartLine line) { return voiceMatched(self, std::move(line), added); };
    CartLineCallback onUnknown = [self, added](AssistantCartLine line) { return voiceUnknown(self, std::move(line), added); };
    QCoro::Task<int> apply = applyCartPlan(this, *plan, std::move(onMatched), std::move(onUnknown));
    co_await std::move(apply);
    // Only lines that entered the cart are counted.
    if (self && self->shown() && *added != 0) showMessage(self, cartPlanSummary(*plan, *added));
}

// ---- Openers ----

QWidget* buildNewPurchaseEditor() { return new PurchaseEditorPage(); }

// With a stored row the page becomes a correction: its lines are read from the database, no draft
// is read or written, and save() passes the invoice's id along.
QWidget* editShownPurchase(const Row& purchase) { return new PurchaseEditorPage(purchase); }

}  // namespace tpos
