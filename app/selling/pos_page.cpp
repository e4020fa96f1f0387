/*
 * Draws the till from one shared state object and turns clicks, taps and keys into calls on it.
 * refresh() brings the widgets back in line with that state, so it may run only after the header,
 * catalogue, invoice and compact parts are built. Catalogue tiles are painted by a delegate from
 * cached frames and laid-out texts, while invoice lines are real widgets matched to the cart by
 * product id. Rows from the synchroniser are read once no popup is open and no sale runs.
 * released_ stops late callbacks from touching a page that is being destroyed.
 */
#include "selling/pos_page.h"

#include "selling/pos_catalogue_model.h"
#include "selling/pos_parts.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <set>

#include "account/auth_service.h"
#include "common/async.h"
#include "common/number_text.h"
#include "database/app_database.h"
#include "selling/pos_cart_sheet.h"
#include "sync/sync_notices.h"
#include "ui/access_rights.h"
#include "ui/elided_label.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/inline_price_editor.h"
#include "ui/key_hints.h"
#include "ui/key_routing.h"
#include "ui/navigation.h"
#include "ui/page_names.h"
#include "ui/product_actions.h"
#include "ui/product_thumbnail.h"
#include "ui/theme.h"
#include "ui/tile_grid.h"

namespace tpos {
namespace {

const QColor kAccent{0x1E, 0x3A, 0x8A};  // dark blue: tiles of products in the invoice
const QColor kPaleGreen{0xE7, 0xF6, 0xEC};

QString t(const char* arabic, const char* english) {
    return tpos::tr(QString::fromUtf8(arabic), QString::fromUtf8(english));
}

// With nobody signed in the answer is false, so callers need no check of their own for a missing
// user.
bool userCan(const char* permission) {
    auto user = AuthService::instance().currentUser();
    return user && user->can(permission);
}

// A click on a button of `row` leaves the focus where it was in `page`. Qt gives a click's focus
// to the first widget up from the button that takes focus by clicks, the page here, and stops at
// one whose focus proxy has it already: the row's proxy follows the focus. Without it a click on
// «حفظ» took the focus from the search box, and the code a reader typed right after it reached the
// page until the save gave the search box the focus again.
void leaveFocusOnClick(QWidget* row, QWidget* page) {
    // The row is the connection's context object, so the link to the application ends with the
    // row. The proxy follows only a widget inside the page, other than the page itself and the
    // row's own children; for a focus elsewhere, or none, it is cleared so that the row never
    // points at a widget outside the page.
    QObject::connect(qApp, &QApplication::focusChanged, row, [row, page](QWidget*, QWidget* now) {
        const bool within = now != nullptr && now != page && page->isAncestorOf(now) && !row->isAncestorOf(now);
        row->setFocusProxy(within ? now : nullptr);
    });
}

QPushButton* chip(const QString& text, QWidget* parent, bool checkable = true) {
    auto* button = new QPushButton(text, parent);
    button->setCheckable(checkable);
    // Without focus of its own a chip can be clicked in the middle of typing and is skipped by
    // Tab, which the till uses for saving.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #D5DBE6; border-radius: 14px; padding: 4px 12px; background: white; "
        "color: #1F2937; font-size: 12px; }"
        "QPushButton:checked { background: #DCE7FD; border-color: #2563EB; color: #1E3A8A; }"
        "QPushButton:hover { border-color: #2563EB; }"));
    return button;
}

QScrollArea* sidewaysStrip(QWidget* content, int height) {
    auto* scroll = new QScrollArea();
    scroll->setWidget(content);
    // The content is stretched to the strip's width while it fits. Once its minimum width is
    // larger, it keeps that minimum and the thin horizontal bar appears; the height stays fixed
    // either way.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedHeight(height);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                                         "QScrollBar:horizontal { height: 3px; }"));
    return scroll;
}

QLabel* smallGrey(const QString& text, int pixels) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #6B7280; font-size: %1px;").arg(pixels));
    return label;
}

}  // namespace

// These two give other source files the helpers that the unnamed namespace above keeps local to
// this one.
QString posText(const char* arabic, const char* english) { return t(arabic, english); }
bool tillUserCan(const char* permission) { return userCan(permission); }

// One of two segments side by side: the outer corners of the pair are rounded.
QPushButton* segment(const QString& text, QWidget* parent, bool leftEnd) {
    auto* button = new QPushButton(text, parent);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    // The side is a physical one, not start or end: the style sheet rounds exactly the named
    // corners and does not mirror them. The caller works out which segment stands on the left for
    // the text direction.
    const QString side = leftEnd ? QStringLiteral("left") : QStringLiteral("right");
    button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #D5DBE6; background: white; padding: 6px 12px; "
                                         "font-size: 12px; color: #1F2937; border-radius: 0; "
                                         "border-top-%1-radius: 10px; border-bottom-%1-radius: 10px; }"
                                         "QPushButton:checked { background: #DCE7FD; color: #1E3A8A; font-weight: 700; }")
                              .arg(side));
    return button;
}

// Gives the picture shared by the tiles of one kind and draws it only on the first request. The
// kind must therefore encode everything that draw depends on apart from size and ratio: two tiles
// that differ in anything else would get the same picture. Size and ratio are kept once for the
// whole cache, so a change in either drops all frames. Use the returned reference before the next
// call, which may clear them.
const QPixmap& TileDrawing::frame(int kind, QSize size, qreal ratio, const std::function<void(QPainter&)>& draw) const {
    if (size != size_ || ratio != ratio_) {
        frames_.clear();
        size_ = size;
        ratio_ = ratio;
    }
    QPixmap& made = frames_[kind];
    if (made.isNull()) {
        // The pixmap is made in device pixels and then marked with the ratio, so draw works in
        // logical units. A tile of 160 x 120 at ratio 1.5 gets 240 x 180 pixels and stays sharp.
        made = QPixmap(size * ratio);
        made.setDevicePixelRatio(ratio);
        made.fill(Qt::transparent);
        QPainter painter(&made);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
    }
    return made;
}

// Draws one line of text from a cache of prepared layouts, because shaping each name again on
// every repaint would be slow while scrolling. The painter's font and layout direction must be set
// before the call, as both go into the layout. The pen does not: the same cached text can be drawn
// grey or red.
void TileDrawing::text(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text,
                       bool elide) const {
    const QFont& font = painter.font();
    // Width matters only where the text is cut to fit. Without eliding it is 0 in the key, so one
    // layout serves rectangles of any width.
    const int width = elide ? int(rect.width()) : 0;
    QString key = font.key();
    key += u'|' + QString::number(width) + u'|' + QString::number(int(painter.layoutDirection())) + u'|' + text;
    auto found = texts_.find(key);
    if (found == texts_.end()) {
        // Emptied before the insert and not after it, so that found still points at a live entry
        // when the text is drawn below.
        if (texts_.size() > 4000) texts_.clear();  // the tiles of a few thousand products at most
        QStaticText laid(elide ? QFontMetrics(font).elidedText(text, Qt::ElideRight, width) : text);
        QTextOption option;
        option.setTextDirection(painter.layoutDirection());
        option.setWrapMode(QTextOption::NoWrap);
        laid.setTextOption(option);
        laid.setTextFormat(Qt::PlainText);  // a name is shown as typed, never read as markup
        laid.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.prepare(QTransform(), font);
        found = texts_.insert(key, laid);
    }
    const QSizeF size = found->size();
    qreal x = rect.left();
    // The flags are compared as plain left, right and centre, with no mirroring for the layout
    // direction. Text with neither a right nor a centre flag starts at the left edge. In a
    // rectangle 146 wide, a text 40 wide aligned right starts 106 from its left edge.
    if (alignment & Qt::AlignRight) x = rect.right() - size.width();
    if (alignment & Qt::AlignHCenter) x = rect.left() + (rect.width() - size.width()) / 2;
    qreal y = rect.top();
    if (alignment & Qt::AlignVCenter) y = rect.top() + (rect.height() - size.height()) / 2;
    painter.drawStaticText(QPointF(x, y), *found);
}

// One catalogue tile: picture (or placeholder) with the cart badge, name, price and stock, and
// the frame that tells the highlighted tile and the products already in the invoice.
class TileDelegate : public QStyledItemDelegate {
public:
    // State and model are held by reference and read anew at each paint, so a repaint of the
    // viewport is enough to show a changed cart, highlight or price mode. Both must outlive the
    // delegate.
    TileDelegate(PosState& state, CatalogueModel& model, QObject* parent)
        : QStyledItemDelegate(parent), state_(state), model_(model) {}
    // The cell size for the whole grid, set by PosPage::layoutGrid(), which passes the same value
    // to the grid as its grid size.
    QSize tile;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return tile; }

    // Paints in two layers: first the cached frame, which depends only on the tile's kind, then
    // what differs by product, namely the picture, the badge, the name, the price and the stock.
    // The row is first turned into a catalogue position, and a row without one is left unpainted.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const std::optional<int> position = model_.position(index.row());
        if (!position) return;
        const TillCatalogue& catalogue = state_.catalogue();
        const TillCatalogue::Product& product = catalogue.at(*position);
        const long long id = product.id;
        const bool highlighted = state_.selectedCatalogId() == id;
        // Null means that the product is not in the active invoice. The pointer decides the
        // frame's raised look here and the quantity badge further down.
        const Json* line = state_.invoices().activeCart().find(id);
        const bool rtl = option.direction == Qt::RightToLeft;
        const QString image = catalogue.imagePath(*position);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Geometry starts at 0,0 and not at the tile's place in the view, because the frame is
        // cached and reused for other tiles. The painter is moved to the tile only after the frame
        // has been fetched.
        const QRectF cell(QPointF(0, 0), QSizeF(option.rect.size()));
        const QRectF box = cell.adjusted(3.5, 3.5, -3.5, -3.5);
        const QRectF inner = box.adjusted(7, 7, -7, -7);
        // Room for the name row of 18, the price row of 16 and the gap of 4 between picture and
        // name, 38 in all. These must agree with nameRect and priceRect below. The picture takes
        // the rest of the inner height, but at least 20.
        const qreal textHeight = 18 + 16 + 4;
        const QRectF picture(inner.left(), inner.top(), inner.width(), std::max<qreal>(20, inner.height() - textHeight));
        const bool placeholder = image.isEmpty();
        // Three yes or no facts packed into one number, each with its own bit, so that no two
        // combinations share a frame. A product in the invoice, not highlighted and without a
        // picture gives 1 + 0 + 4 = 5. A new fact that changes the frame needs the next bit, 8.
        const int kind = int(line != nullptr) + 2 * int(highlighted) + 4 * int(placeholder);
        const QPixmap& frame = drawing_.frame(kind, option.rect.size(), p->device()->devicePixelRatioF(), [&](QPainter& q) {
            if (line != nullptr) {  // raised
                q.setPen(Qt::NoPen);
                q.setBrush(QColor(0, 0, 0, 28));
                q.drawRoundedRect(box.translated(0, 2), 10, 10);
            }
            q.setBrush(Qt::white);
            QPen outline(theme::outline, 1);
            // The highlight is tested first, so a highlighted product that is also in the invoice
            // gets the highlight's outline; its raised shadow and its badge still tell that it is
            // in the invoice.
            if (highlighted) {
                outline = QPen(theme::blue, 2);
            } else if (line != nullptr) {
                outline = QPen(kAccent, 2);
            }
            q.setPen(outline);
            // A pen is drawn centred on its path, so the path is moved in by half its width. With
            // the 2 wide outline that is 1 on each side, which keeps the whole stroke inside the
            // box and its outer edge in the same place as with the 1 wide one.
            const qreal half = outline.widthF() / 2;
            q.drawRoundedRect(box.adjusted(half, half, -half, -half), 10, 10);
            if (placeholder) {
                q.setPen(Qt::NoPen);
                q.setBrush(theme::paleBlue);
                q.drawRoundedRect(picture, 8, 8);
                q.drawPixmap(QPointF(picture.center().x() - 14, picture.center().y() - 14),
                             iconPixmap(AppIcon::Box, theme::blue, 28));
            }
        });
        p->translate(option.rect.topLeft());
        p->drawPixmap(QPointF(0, 0), frame);
        // Real pictures are drawn tile by tile and stay out of the cached frame, which would
        // otherwise show one product's picture on every tile of that kind.
        if (!placeholder) ProductThumbnail::paint(*p, picture, image, p->device()->devicePixelRatioF(), 28, 8);
        QFont nameFont = option.font;
        nameFont.setPixelSize(13);
        nameFont.setBold(true);
        QFont small = option.font;
        small.setPixelSize(11);
        if (line != nullptr) {
            const qreal r = 13;
            // The circle's centre lies 5 + 13 = 18 in from the picture's right and top edges,
            // leaving a margin of 5 around the badge. It stays on the right in both text
            // directions.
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
                        smartNumber(lineQuantity(*line)));
        }
        // Sides are given as they are meant on screen: the painter would mirror them once more.
        const Qt::Alignment start = Qt::AlignAbsolute | Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
        // The opposite edge of the same row as the price: in a right-to-left layout the price
        // stands on the right and the stock on the left.
        const Qt::Alignment end = Qt::AlignAbsolute | Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight);
        const QRectF nameRect(inner.left(), picture.bottom() + 4, inner.width(), 18);
        p->setFont(nameFont);
        p->setPen(QColor(0x11, 0x18, 0x27));
        drawing_.text(*p, nameRect, start, catalogue.name(*position), true);
        const QRectF priceRect(inner.left(), nameRect.bottom(), inner.width(), 16);
        const double wholesale = product.wholesalePrice;
        // The wholesale price counts only when the active invoice is in wholesale mode and the
        // product has one above 0. With sale price 10 and wholesale price 8 the tile shows 8; with
        // wholesale price 0 it shows 10 even in that mode.
        const double price = state_.invoices().activeWholesale() && wholesale > 0 ? wholesale : product.salePrice;
        QFont priceFont = small;
        priceFont.setBold(true);
        p->setFont(priceFont);
        p->setPen(theme::blue);
        drawing_.text(*p, priceRect, start, money(price), false);
        // The quantity is divided by the sale factor, so the tile shows stock in the unit that is
        // sold: a quantity of 24 with factor 12 shows 2. A factor of 0 counts as 1, which avoids a
        // division by zero.
        const double factor = product.saleFactor;
        const double stock = product.quantity / (factor != 0 ? factor : 1);
        p->setFont(small);
        // Nothing left and a negative stock are both shown in red.
        p->setPen(stock > 0 ? theme::grey : theme::red);
        drawing_.text(*p, priceRect, end, t("المخزون", "Stock") + u' ' + smartNumber(stock), false);
        p->restore();
    }

private:
    PosState& state_;
    CatalogueModel& model_;
    TileDrawing drawing_;
};

// One line of the invoice pane, updated in place by product id.
class InvoiceLine : public QWidget {
public:
    // Builds the row's widgets without figures; display() fills them in. Depending on the user's
    // right to change prices, either editor_ or priceText_ is made and the other stays null, so
    // code that uses them has to test for null. The right is read once, when the line is built.
    InvoiceLine(PosPage& page, long long id) : QWidget(), page_(page), id_(id) {
        setObjectName(QStringLiteral("invoiceLine-%1").arg(id));
        setAttribute(Qt::WA_StyledBackground);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 4, 6, 4);
        row->setSpacing(4);
        name_ = new ElidedLabel();
        name_->setObjectName(QStringLiteral("lineName"));
        name_->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 12px;"));
        name_->setMinimumWidth(40);
        row->addWidget(name_, 1);
        if (userCan("change_price")) {
            editor_ = new InlinePriceEditor(0);
            editor_->setObjectName(QStringLiteral("desktop-price-%1").arg(id));
            editor_->setFixedSize(68, 29);
            editor_->onChanged = [this](double value) { page_.state().setPrice(id_, value); };
            // A focus that arrives by a click selects the line too. When the line is selected
            // already nothing is called, so a focus that followed from the selection does not
            // select it a second time.
            editor_->onFocused = [this] {
                if (page_.tillShown() && page_.state().cursor.selection != id_) page_.state().selectLine(id_);
            };
            // The price is in: typing goes on in the search box.
            editor_->onFinished = [this] {
                if (page_.tillShown()) page_.state().focusCatalog();
            };
            row->addWidget(editor_);
        } else {
            priceText_ = new QLabel();
            priceText_->setFixedSize(68, 29);
            priceText_->setAlignment(Qt::AlignCenter);
            row->addWidget(priceText_);
        }
        row->addWidget(stepButton(AppIcon::Minus, [this] { step(-1); }));
        quantity_ = new QLabel();
        quantity_->setObjectName(QStringLiteral("lineQuantity"));
        quantity_->setFixedWidth(31);
        quantity_->setAlignment(Qt::AlignCenter);
        quantity_->setStyleSheet(QStringLiteral("font-weight: 700;"));
        row->addWidget(quantity_);
        row->addWidget(stepButton(AppIcon::Plus, [this] { step(+1); }));
        auto* remove = new QToolButton();
        remove->setObjectName(QStringLiteral("removeLine"));
        remove->setFixedSize(24, 24);
        remove->setIcon(appIcon(AppIcon::Close, theme::red));
        remove->setIconSize(QSize(12, 12));
        remove->setAutoRaise(true);
        remove->setFocusPolicy(Qt::NoFocus);
        remove->setToolTip(t("حذف", "Remove"));
        // Removing is a quantity of 0 sent along the same path as the step buttons, so the page
        // needs no separate removal.
        connect(remove, &QToolButton::clicked, this, [this] { page_.state().setQuantity(id_, 0); });
        row->addWidget(remove);
    }

    // Null for a user who may not change prices; refreshInvoice() then registers no editor for the
    // line.
    InlinePriceEditor* editor() const { return editor_; }

    // Called at each refresh for a new line and for an existing one. It keeps a copy of the line
    // as the base for the step buttons, then updates the widgets in place, so that the row, and a
    // focus inside it, survives the refresh.
    void display(const Json& line, bool selected) {
        line_ = line;
        name_->setText(columnText(line, "name"));
        const double price = page_.state().itemPrice(line);
        if (editor_ != nullptr) editor_->setPrice(price);
        if (priceText_ != nullptr) priceText_->setText(smartNumber(price));
        quantity_->setText(smartNumber(lineQuantity(line)));
        // The selector names this very widget, so the green background does not spread to the
        // labels and buttons inside it. An unselected line gets an empty style sheet, which takes
        // the colour away again.
        setStyleSheet(selected ? QStringLiteral("#%1 { background: #E7F6EC; border-radius: 7px; }").arg(objectName())
                               : QString());
    }

protected:
    // Presses on the quantity label end up here as well, since a plain label passes them on to its
    // parent. The buttons take their own presses, so using them does not count as a click on the
    // line.
    void mousePressEvent(QMouseEvent* event) override {
        QWidget::mousePressEvent(event);
        page_.state().selectLine(id_);
    }

private:
    // Counts from the quantity last displayed. Unlike steppedQuantity(), nothing is held at 1
    // here: from 1 the minus button sends 0, the same value as the remove button.
    void step(double delta) { page_.state().setQuantity(id_, lineQuantity(line_) + delta); }

    PosPage& page_;
    long long id_;
    // The copy made by the latest display(). refreshInvoice() calls that right after creating the
    // line, before any button can be pressed.
    Json line_;
    ElidedLabel* name_;
    InlinePriceEditor* editor_ = nullptr;
    QLabel* priceText_ = nullptr;
    QLabel* quantity_;
};

// The state gets the page as its host while the page is still being built, so its widgets do not
// exist yet at that point. For that reason loading starts only after all the parts are in place
// and drawn once.
PosPage::PosPage(std::function<void()> onChangedCallback, std::optional<QString> initialCode, QWidget* parent)
    : QWidget(parent), onChanged(std::move(onChangedCallback)), state_(*this) {
    // Held as a replaceable callable, so the way the cart sheet is opened can be exchanged without
    // touching the code that asks for it.
    openCartSheet = [](QWidget* context, AssistantModule module) {
        return askSheet<std::optional<AssistantCartPlan>>(context, pages::assistantCartSheet, module);
    };
    setObjectName(QStringLiteral("posPage"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#posPage { background: #F3F5FA; }"));
    // Stored before load() is started below, so that the code is already in the state when loading
    // begins.
    state_.initialCode = std::move(initialCode);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    forms_ = new QStackedWidget();
    outer->addWidget(forms_);
    auto* wide = new QWidget();
    auto* column = new QVBoxLayout(wide);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    body->addWidget(buildCatalogue(), 1);
    auto* divider = new QWidget();
    divider->setFixedWidth(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: #D5DBE6;"));
    body->addWidget(divider);
    body->addWidget(buildInvoice());
    column->addLayout(body, 1);
    // The order gives the page numbers: 0 is the wide form, 1 the compact one.
    forms_->addWidget(wide);
    forms_->addWidget(buildCompact());

    // Draws the state as it is before loading, so that the page is not blank while load() runs. It
    // touches widgets of both forms, which is why it comes after buildCompact().
    refresh();
    if (state_.initialCode) {
        // Opened for a code (the overview's scan): the keys typed after the scan come after its
        // product, so they wait until it is in the held invoice or the quick product opens.
        startDetached([](QCoro::Task<void> loading) -> QCoro::Task<void> {
            // Lives in the coroutine's frame, so its effect lasts until the awaited load ends,
            // whether normally or by an exception. The task is passed as a parameter and not
            // captured: parameters are moved into the frame, while the captures of this temporary
            // lambda would be gone after the first suspension.
            const PopupAhead ahead;
            co_await std::move(loading);
        }(state_.load()));
    } else {
        startDetached(state_.load());
    }
    routeWatcher();  // the till's commands count popups from the first one on
    // Rows the synchroniser wrote are read once no dialog of the till is open and no sale runs.
    pulledRefresh_ = new QTimer(this);
    pulledRefresh_->setSingleShot(true);
    pulledRefresh_->setInterval(250);
    connect(pulledRefresh_, &QTimer::timeout, this, &PosPage::refreshPulled);
    connect(&SyncNotices::instance(), &SyncNotices::pulledChangesApplied, this, [this](AppDatabase* database) {
        // The notice names the database that was written. Only changes to the one the till reads
        // concern this page.
        if (database != &AppDatabase::instance()) return;
        // Set before the attempt, because refreshPulled() does nothing without it and leaves it
        // set when it has to wait.
        pulledWaiting_ = true;
        refreshPulled();
    });
    startExternalScanner();
    KeyboardCommands& commands = KeyboardCommands::instance();
    commands.attach();
    // The name is the key under which the destructor removes the commands again, so the two must
    // stay the same.
    commands.push(QStringLiteral("pos-navigation"), navigationCommands());
}

PosPage::~PosPage() {
    // Set first: closing the sheet below may call back into the page, and refresh() and the focus
    // methods then return at once without touching widgets on their way out.
    released_ = true;
    // The sheet belongs to the window: it must not outlive the till it draws.
    if (cartSheet_) {
        // The cast gives null when the sheet's window is not a dialog, and nothing is closed then.
        if (auto* dialog = qobject_cast<QDialog*>(cartSheet_->window())) dialog->reject();
    }
    stopExternalScanner();
    // The command registry is shared and outlives the page, so the page has to take its own set
    // out.
    KeyboardCommands::instance().remove(QStringLiteral("pos-navigation"));
}

QWidget* PosPage::buildHeader() {
    auto* header = new QWidget();
    header->setObjectName(QStringLiteral("posHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#posHeader { background: white; border-bottom: 1px solid #E5E7EB; }"));
    header->setFixedHeight(62);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    auto* icon = new QLabel();
    icon->setPixmap(iconPixmap(AppIcon::Till, theme::blue, 24));
    auto* title = new QLabel(t("نقطة البيع", "Point of sale"));
    title->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 16px; color: #0F1E3C;"));
    row->addWidget(icon);
    row->addWidget(title);
    // Left empty here. refreshTabs() fills the row with one chip for each held invoice and the
    // chips for new ones, and rebuilds it when they change.
    tabsHost_ = new QWidget();
    tabsRow_ = new QHBoxLayout(tabsHost_);
    tabsRow_->setContentsMargins(0, 0, 0, 0);
    tabsRow_->setSpacing(6);
    row->addWidget(sidewaysStrip(tabsHost_, 40), 1);
    closeDraft_ = new QToolButton();
    closeDraft_->setObjectName(QStringLiteral("closeDraft"));
    closeDraft_->setIcon(appIcon(AppIcon::Close, theme::grey));
    closeDraft_->setToolTip(t("إغلاق الفاتورة", "Close invoice"));
    closeDraft_->setAutoRaise(true);
    closeDraft_->setFocusPolicy(Qt::NoFocus);
    // The active index is read at the click and not when the button is built, so it is the invoice
    // on show that gets closed.
    connect(closeDraft_, &QToolButton::clicked, this, [this] { state_.closeDraft(state_.invoices().activeIndex()); });
    row->addWidget(closeDraft_);
    return header;
}

// Builds the search field, the price and currency switches, the category strip and the tile grid.
// The model is made before the delegate, which keeps a reference to it, and the grid before the
// event filter that is set on its viewport.
QWidget* PosPage::buildCatalogue() {
    auto* pane = new QWidget();
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(8);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(10);
    search_ = new QLineEdit();
    search_->setObjectName(QStringLiteral("pos-search"));
    search_->setPlaceholderText(t("ابحث بالاسم أو الباركود", "Search by name or barcode"));
    search_->addAction(appIcon(AppIcon::Search, theme::grey), QLineEdit::LeadingPosition);
    search_->setLayoutDirection(appTextDirection());
    search_->setMinimumHeight(38);
    barcodeAction_ = search_->addAction(appIcon(AppIcon::Barcode, theme::grey), QLineEdit::TrailingPosition);
    barcodeAction_->setObjectName(QStringLiteral("barcodeAction"));
    barcodeAction_->setToolTip(t("إدخال باركود", "Enter barcode"));
    connect(barcodeAction_, &QAction::triggered, this, [this] { startDetached(scanBarcode()); });
    // The one search field moves between the two forms; each form edits and submits it its way.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited comes only from the user's own typing, not from setText(), so a text that the
        // state writes through setSearchText() does not start another search. The form is tested
        // at each keystroke, because the same field serves both forms and the connection is made
        // only once.
        if (wideShown_) {
            state_.updatePosSearch(text);
        } else {
            state_.setQuery(text);
        }
    });
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        // Enter in the wide form adds the highlighted tile, whatever the text says; in the compact
        // form the typed text itself is submitted.
        if (wideShown_) {
            state_.addSelectedCatalogProduct();
        } else {
            startDetached(state_.submitProductSearch(search_->text()));
        }
    });
    controls->addWidget(search_, 1);
    // Kept so that the search field can be put back into this row when the wide form returns.
    wideSearchRow_ = controls;

    auto* modes = new QHBoxLayout();
    modes->setSpacing(0);
    // The first segment stands at the start: on the right in a right-to-left row.
    const bool rtl = appTextDirection() == Qt::RightToLeft;
    // Retail comes first in the row. Left to right it is the left segment and gets the left
    // corners rounded; right to left it stands on the right, so it is passed false and the
    // wholesale segment true.
    retail_ = segment(t("تجزئة", "Retail"), pane, !rtl);
    wholesale_ = segment(t("جملة", "Wholesale"), pane, rtl);
    retail_->setObjectName(QStringLiteral("retailMode"));
    wholesale_->setObjectName(QStringLiteral("wholesaleMode"));
    connect(retail_, &QPushButton::clicked, this, [this] { state_.setWholesale(false); });
    connect(wholesale_, &QPushButton::clicked, this, [this] { state_.setWholesale(true); });
    modes->addWidget(retail_);
    modes->addWidget(wholesale_);
    controls->addLayout(modes);
    auto* currency = new QHBoxLayout();
    currency->setSpacing(0);
    usd_ = segment(QStringLiteral("USD"), pane, !rtl);
    lbp_ = segment(QStringLiteral("LBP"), pane, rtl);
    usd_->setObjectName(QStringLiteral("usdSwitch"));
    lbp_->setObjectName(QStringLiteral("lbpSwitch"));
    // cartInLbp is a plain field that tells nobody of its change, so the page redraws itself. The
    // redraw also mends the button: a click on the segment already chosen switches it off, and
    // refreshTabs() switches it on again.
    connect(usd_, &QPushButton::clicked, this, [this] {
        state_.cartInLbp = false;
        refresh();
    });
    connect(lbp_, &QPushButton::clicked, this, [this] {
        state_.cartInLbp = true;
        refresh();
    });
    currency->addWidget(usd_);
    currency->addWidget(lbp_);
    controls->addLayout(currency);
    column->addLayout(controls);

    categoriesHost_ = new QWidget();
    categoriesRow_ = new QHBoxLayout(categoriesHost_);
    categoriesRow_->setContentsMargins(0, 0, 0, 0);
    categoriesRow_->setSpacing(5);
    column->addWidget(sidewaysStrip(categoriesHost_, 34));

    auto* hint = smallGrey(keyHintLine(t("الأسهم للتنقل • Enter للإضافة • Tab للحفظ • Ctrl+Tab للحفظ والطباعة",
                                         "Arrows to move • Enter to add • Tab to save • Ctrl+Tab to save and print")
                                           .split(QStringLiteral(" • ")),
                                       appTextDirection()),
                           11);
    hint->setObjectName(QStringLiteral("catalogueHint"));
    column->addWidget(hint);

    catalogueStack_ = new QStackedWidget();
    model_ = new CatalogueModel(state_, this);
    grid_ = new TileGrid();
    grid_->setObjectName(QStringLiteral("catalogue"));
    grid_->setModel(model_);
    grid_->setItemDelegate(new TileDelegate(state_, *model_, grid_));
    // The grid never holds the focus. Arrow keys work through the commands in
    // navigationCommands(), so typing can stay in the search box while the highlight moves.
    grid_->setFocusPolicy(Qt::NoFocus);
    grid_->setFrameShape(QFrame::NoFrame);
    // With the bar always present the viewport keeps its width whether there are few products or
    // many. Otherwise the bar's coming and going during a search could change the number of
    // columns in layoutGrid().
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_->setStyleSheet(QStringLiteral("QAbstractItemView { background: transparent; }"));
    grid_->setMouseTracking(false);
    // A scroll area receives its mouse and resize events on the viewport, so the filter has to sit
    // there and not on the grid.
    grid_->viewport()->installEventFilter(this);
    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(550);
    connect(longPress_, &QTimer::timeout, this, [this] {
        // The index is invalid when the press was already released or the row has left the model.
        // The flag is set before the menu opens, so the release that follows does not count as a
        // tap and add the product.
        if (!pressed_.isValid()) return;
        longPressFired_ = true;
        openTileMenu(pressed_, QCursor::pos());
    });
    catalogueStack_->addWidget(grid_);

    auto* empty = new QWidget();
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addWidget(new EmptyState(AppIcon::Box, t("لا توجد منتجات مطابقة", "No matching products")), 1);
    createAndSell_ = new QPushButton(appIcon(AppIcon::CartAdd, Qt::white),
                                     t("إضافة الصنف وبيعه الآن", "Create product and sell now"));
    createAndSell_->setObjectName(QStringLiteral("createAndSell"));
    createAndSell_->setFocusPolicy(Qt::NoFocus);
    theme::makePrimary(createAndSell_);
    connect(createAndSell_, &QPushButton::clicked, this, [this] { startDetached(state_.quickCreateAndAddProduct()); });
    emptyColumn->addWidget(createAndSell_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    // Page 1 of the stack, shown in place of the grid when no product matches; refreshCatalogue()
    // switches between the two.
    catalogueStack_->addWidget(empty);
    column->addWidget(catalogueStack_, 1);
    return pane;
}

QWidget* PosPage::buildInvoice() {
    auto* pane = new QWidget();
    pane->setObjectName(QStringLiteral("invoicePane"));
    pane->setFixedWidth(kInvoiceWidth);
    pane->setAttribute(Qt::WA_StyledBackground);
    pane->setStyleSheet(QStringLiteral("#invoicePane { background: white; }"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // linesLayout_ is passed to be filled in: it receives the layout into which refreshInvoice()
    // puts the lines. Page 0 of the stack shows the lines, page 1 the empty invoice.
    linesStack_ = invoiceLinesStack(QStringLiteral("invoiceLines"), linesLayout_);
    column->addWidget(linesStack_, 1);

    auto* footer = new QWidget();
    footer->setObjectName(QStringLiteral("invoiceFooter"));
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setStyleSheet(QStringLiteral("#invoiceFooter { background: #F8FAFC; border-top: 1px solid #E5E7EB; }"));
    auto* rows = new QVBoxLayout(footer);
    rows->setContentsMargins(10, 8, 10, 8);
    rows->setSpacing(0);
    auto* figures = new QHBoxLayout();
    figures->setSpacing(0);
    clear_ = new QToolButton();
    clear_->setObjectName(QStringLiteral("clearInvoice"));
    clear_->setFixedSize(26, 26);
    clear_->setIcon(appIcon(AppIcon::Sweep, theme::grey));
    clear_->setToolTip(t("تفريغ الفاتورة", "Clear the invoice"));
    clear_->setAutoRaise(true);
    clear_->setFocusPolicy(Qt::NoFocus);
    connect(clear_, &QToolButton::clicked, this, [this] { state_.clearCart(); });
    figures->addWidget(clear_);
    figures->addStretch(1);
    total_ = new QLabel();
    total_->setTextFormat(Qt::PlainText);  // the currency as typed
    total_->setObjectName(QStringLiteral("cartTotal"));
    total_->setAlignment(Qt::AlignCenter);
    total_->setMinimumWidth(68);
    total_->setStyleSheet(QStringLiteral("font-weight: 800; color: #2563EB; font-size: 14px;"));
    figures->addWidget(total_);
    figures->addSpacing(22);
    pieces_ = new QLabel();
    pieces_->setObjectName(QStringLiteral("cart-piece-count"));
    pieces_->setAlignment(Qt::AlignCenter);
    // The same width as the quantity label of InvoiceLine, just as the total's minimum of 68 is
    // the width of its price column. Change them together to keep footer and lines alike.
    pieces_->setFixedWidth(31);
    pieces_->setStyleSheet(QStringLiteral("font-weight: 800;"));
    figures->addWidget(pieces_);
    figures->addSpacing(46);
    rows->addLayout(figures);
    rows->addSpacing(6);
    auto* buttonRow = new QWidget();
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(5);
    leaveFocusOnClick(buttonRow, this);
    save_ = new QPushButton(t("حفظ", "Save"));
    save_->setObjectName(QStringLiteral("saveButton"));
    print_ = new QPushButton(appIcon(AppIcon::Print, Qt::white), t("طباعة", "Print"));
    print_->setObjectName(QStringLiteral("printButton"));
    unpaid_ = new QPushButton(t("غير مدفوع", "Unpaid"));
    unpaid_->setObjectName(QStringLiteral("unpaidButton"));
    for (QPushButton* b : {save_, print_, unpaid_}) {
        b->setFixedHeight(40);
        b->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(b, 1);
    }
    theme::makePrimary(save_);
    theme::makePrimary(print_);
    unpaid_->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #2563EB; color: #2563EB; border-radius: 8px; "
                                          "background: white; font-weight: 700; }"
                                          "QPushButton:disabled { border-color: #D5DBE6; color: #B8BFCC; }"));
    // The sale runs as a detached coroutine, so the click returns at once. refreshInvoice()
    // disables the three buttons while the state says that a sale is being saved.
    connect(save_, &QPushButton::clicked, this, [this] { startDetached(state_.directCheckout(false)); });
    connect(print_, &QPushButton::clicked, this, [this] { startDetached(state_.directCheckout(true)); });
    connect(unpaid_, &QPushButton::clicked, this, [this] { startDetached(state_.checkout()); });
    rows->addWidget(buttonRow);
    rows->addSpacing(5);
    auto* hint = smallGrey(keyHintLine({QStringLiteral("Tab حفظ"), QStringLiteral("Ctrl+Tab حفظ وطباعة"),
                                        QStringLiteral("Ctrl+N فاتورة جديدة"), QStringLiteral("Ctrl+F بحث"),
                                        QStringLiteral("↑ ↓ تنقل"), QStringLiteral("F1 الاختصارات")},
                                       Qt::RightToLeft),
                           10);
    hint->setObjectName(QStringLiteral("keysHint"));
    hint->setAlignment(Qt::AlignCenter);
    rows->addWidget(hint);
    column->addWidget(footer);
    return pane;
}

// ---- Redraw ----

void PosPage::refresh() {
    if (released_) return;
    // Only the form on show has its own parts redrawn. The catalogue comes after them for either
    // form, since refreshCatalogue() serves both grids.
    if (wideShown_) {
        refreshTabs();
        refreshCategories();
        refreshInvoice();
    } else {
        refreshCompact();
    }
    refreshCatalogue();
    if (cartSheet_) cartSheet_->redraw();
    // A line that held the focus went away (another held invoice, its product gone): typing goes
    // on in the search box rather than nowhere.
    if (focusLeftWithLine_) {
        // Cleared before the call, so that a refresh started from within it does not move the
        // focus a second time. The flag is set in refreshInvoice() when it drops the line that
        // held the focus.
        focusLeftWithLine_ = false;
        state_.focusCatalog();
    }
}

// Rebuilds the chips only when something they show has changed, by comparing a text made of all
// their inputs with that of the last build. The remaining switches are cheap and are set at each
// refresh.
void PosPage::refreshTabs() {
    const HeldInvoices& held = state_.invoices();
    QStringList labels;
    for (int i = 0; i < held.count(); ++i) {
        QString label = t("فاتورة", "Invoice") + u' ' + QString::number(i + 1);
        const double pieces = held.carts[static_cast<size_t>(i)].pieces();
        // The second invoice with 3 pieces reads «Invoice 2 • 3», an empty one just «Invoice 2».
        if (pieces > 0) label += QStringLiteral(" • ") + smartNumber(pieces);
        labels << label;
    }
    const bool purchases = currentUserMayOpen(Screen::Purchases);
    // Everything used in building the chips must be in here, or a change to it would not show. The
    // last number packs two facts: a user who may open purchases while a purchase is held gives 1
    // + 2 = 3. The number of invoices is covered by the labels, one to a line.
    const QString signature = labels.join(u'\n') + u'|' + QString::number(held.activeIndex()) + u'|' +
                              QString::number(int(purchases) + 2 * int(state_.purchaseDraftHeld));
    if (signature != tabsSignature_) {
        tabsSignature_ = signature;
        // takeAt() hands the item over to the caller, so both the widget and its item are deleted
        // here. The stretch at the end has no widget, and deleting a null pointer does nothing.
        while (QLayoutItem* item = tabsRow_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (int i = 0; i < labels.size(); ++i) {
            auto* tab = chip(labels[i], tabsHost_);
            tab->setObjectName(QStringLiteral("draftTab-%1").arg(i));
            tab->setIcon(appIcon(AppIcon::Receipt, i == held.activeIndex() ? kAccent : theme::grey));
            tab->setChecked(i == held.activeIndex());
            // The captured index stays right because adding or closing an invoice changes the
            // labels, and with them the signature, which rebuilds the chips.
            connect(tab, &QPushButton::clicked, this, [this, i] { state_.selectDraft(i); });
            tabsRow_->addWidget(tab);
        }
        auto* add = chip(t("فاتورة بيع", "Sales invoice"), tabsHost_, false);
        add->setObjectName(QStringLiteral("newDraftChip"));
        add->setIcon(appIcon(AppIcon::Plus, theme::blue));
        connect(add, &QPushButton::clicked, this, [this] { state_.newDraft(); });
        tabsRow_->addWidget(add);
        if (purchases) {
            auto* purchase = chip(state_.purchaseDraftHeld ? t("فاتورة شراء معلّقة", "Held purchase invoice")
                                                           : t("فاتورة شراء", "Purchase invoice"),
                                  tabsHost_, false);
            purchase->setObjectName(QStringLiteral("purchaseChip"));
            purchase->setIcon(appIcon(AppIcon::CartArrow, theme::blue));
            connect(purchase, &QPushButton::clicked, this, [this] { startDetached(openPurchaseInvoice()); });
            tabsRow_->addWidget(purchase);
        }
        tabsRow_->addStretch(1);
    }
    // A single empty invoice cannot be closed, as there would be nothing to gain from it. With two
    // or more, or with lines in the only one, the button works.
    closeDraft_->setEnabled(held.count() > 1 || !held.activeCart().empty());
    // Set outside the signature test, because a click switches a checkable button by itself and
    // only the state knows which of the two is in force.
    retail_->setChecked(!held.activeWholesale());
    wholesale_->setChecked(held.activeWholesale());
    usd_->setChecked(!state_.cartInLbp);
    lbp_->setChecked(state_.cartInLbp);
}

// Works behind two gates. While the catalogue's version is unchanged the names are not even read;
// after a new version the chips are rebuilt only if the list of names differs, so a mere price
// change leaves them alone. The checked marks are set each time.
void PosPage::refreshCategories() {
    if (categoriesOf_ != state_.catalogueVersion() || categoryChips_.empty()) {
        categoriesOf_ = state_.catalogueVersion();
        const std::vector<QString> names = state_.catalogue().categoriesOrGeneral();
        QStringList list(names.begin(), names.end());
        if (list != categoryList_ || categoryChips_.empty()) {
            categoryList_ = list;
            while (QLayoutItem* item = categoriesRow_->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            categoryChips_.clear();
            auto* all = chip(t("الكل", "All"), categoriesHost_);
            all->setObjectName(QStringLiteral("categoryAll"));
            connect(all, &QPushButton::clicked, this, [this] { state_.setCategory(std::nullopt); });
            categoriesRow_->addWidget(all);
            categoryChips_.emplace_back(std::nullopt, all);
            for (const QString& name : categoryList_) {
                auto* button = chip(name, categoriesHost_);
                connect(button, &QPushButton::clicked, this, [this, name] {
                    // A second click on the chosen category takes the filter off again, the same
                    // as a click on the first chip.
                    if (state_.category == name) {
                        state_.setCategory(std::nullopt);
                    } else {
                        state_.setCategory(name);
                    }
                });
                categoriesRow_->addWidget(button);
                categoryChips_.emplace_back(name, button);
            }
            categoriesRow_->addStretch(1);
        }
    }
    // The first chip is stored with an empty optional, so it is checked exactly when no category
    // is chosen.
    for (auto& [name, button] : categoryChips_) button->setChecked(name == state_.category);
}

void PosPage::refreshCatalogue() {
    const int shown = static_cast<int>(state_.visibleRows().size());
    // Compared before the new version is stored on the next line; the other way round the two
    // would be equal each time. The result tells the model whether the filter itself has changed.
    const bool another = shownFilter_ != state_.filterVersion();
    shownFilter_ = state_.filterVersion();
    // When the model reports false, both viewports are repainted by hand: the badge, the highlight
    // and the price mode come from the state, and the view cannot know that they changed.
    if (!model_->follow(another)) {
        grid_->viewport()->update();
        compactGrid_->viewport()->update();
    }
    // Creating a product is offered only for a search that is more than spaces, and only to a user
    // who may edit products.
    const bool offerCreate = !state_.query.trimmed().isEmpty() && userCan("edit_product");
    catalogueStack_->setCurrentIndex(shown > 0 ? 0 : 1);
    createAndSell_->setVisible(offerCreate);
    compactStack_->setCurrentIndex(shown > 0 ? 0 : 1);
    compactCreate_->setVisible(offerCreate);
}

// Brings the line widgets in step with the cart in two passes. The first walks the cart in order,
// creating, moving and filling widgets; the second removes those whose product is no longer there.
// Widgets are reused and not rebuilt, so an editor that has the focus keeps it through a refresh.
void PosPage::refreshInvoice() {
    const Cart& cart = state_.invoices().activeCart();
    std::set<long long> present;
    int position = 0;
    for (const auto& [id, line] : cart.lines()) {
        present.insert(id);
        // A reference to the map's own slot: for a new id it is created as null, and the
        // assignment below stores the new widget in the map at the same time.
        InvoiceLine*& widget = lines_[id];
        if (widget == nullptr) {
            widget = new InvoiceLine(*this, id);
            if (InlinePriceEditor* editor = widget->editor()) priceEditors_[id] = editor;
        }
        // Only a widget in the wrong place is moved. Removed lines are still in the layout during
        // this pass: with A, B, C on show and B gone from the cart, C is found at 2 instead of 1
        // and is inserted before B, which the second pass then takes out.
        if (linesLayout_->indexOf(widget) != position) {
            linesLayout_->removeWidget(widget);
            linesLayout_->insertWidget(position, widget);
        }
        widget->display(line, state_.cursor.selection == id);
        widget->setVisible(true);
        ++position;
    }
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (present.count(it->first) == 0) {
            QWidget* focus = QApplication::focusWidget();
            // Has to be noted before the widget goes, since afterwards the focus can no longer be
            // traced to the line. refresh() acts on it at its end.
            if (focus != nullptr && it->second->isAncestorOf(focus)) focusLeftWithLine_ = true;
            priceEditors_.erase(it->first);
            linesLayout_->removeWidget(it->second);
            // Deleted later and not at once, because this refresh may have been started by the
            // line's own remove button, whose click is still being handled.
            it->second->deleteLater();
            it = lines_.erase(it);
        } else {
            ++it;
        }
    }
    const bool hasLines = !cart.empty();
    linesStack_->setCurrentIndex(hasLines ? 0 : 1);
    clear_->setEnabled(hasLines);
    total_->setText(cartMoney(state_.total()));
    pieces_->setText(smartNumber(state_.count()));
    // While a sale is being saved the buttons stay disabled, so a second click cannot start
    // another sale of the same invoice.
    const bool canSave = hasLines && !state_.saving;
    for (QPushButton* b : {save_, print_, unpaid_}) b->setEnabled(canSave);
    save_->setText(state_.saving ? QStringLiteral("…") : t("حفظ", "Save"));
}

// The amount is passed on unconverted: both formatters get the same figure, and only the choice
// between them depends on the switch.
QString PosPage::cartMoney(double amount) const { return state_.cartInLbp ? lbpMoney(amount) : money(amount); }

// Fits the tiles to the viewport: 3 to 7 columns of about 150, and a height meant for four rows. A
// viewport of 1000 x 700 gives 1000 / 150 = 6 columns, cells 999 / 6 = 166 wide, and tiles (700 -
// 21) / 4 = 169 high, 176 with the added 7.
void PosPage::layoutGrid() {
    const int width = grid_->viewport()->width();
    const int height = grid_->viewport()->height();
    const int columns = std::clamp(width / 150, 3, 7);
    // The page keys move by this number, so it must follow the columns actually laid out.
    state_.catalogueStep = columns;
    const int tileHeight = std::clamp((height - 21) / 4, 112, 185);
    // One pixel is held back so that the cells of a row together stay narrower than the viewport
    // and the last one does not wrap: 6 x 166 = 996 of 1000.
    const int cell = std::max(60, (width - 1) / columns);
    // The cast is unchecked and relies on buildCatalogue() having installed a TileDelegate on this
    // grid.
    auto* delegate = static_cast<TileDelegate*>(grid_->itemDelegate());
    delegate->tile = QSize(cell, tileHeight + 7);
    grid_->setGridSize(delegate->tile);
    grid_->doItemsLayout();
}

void PosPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    chooseForm();
    // Run after the current events, when the layouts have given the grids their new size; measured
    // here, the viewports could still have the old one. With the page as context the call is
    // dropped if the page is gone by then.
    QTimer::singleShot(0, this, [this] {
        layoutGrid();
        layoutCompactGrid();
    });
}

void PosPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    chooseForm();
    layoutGrid();
    layoutCompactGrid();
    // The till takes the keyboard whenever it is shown (at start, back from a page pushed over
    // it): typing goes to the search box, and what changed meanwhile is read. A window restored
    // from the task bar keeps its focus.
    if (!event->spontaneous()) {
        // The full read started on the next line covers the waiting rows too, so a pending retry
        // finds nothing left to do.
        pulledWaiting_ = false;
        startDetached(state_.refreshChanged());
        // At once: the keys typed after what showed the till come after it.
        if (!released_) search_->setFocus(Qt::OtherFocusReason);
    }
}

// ---- Tiles ----

bool PosPage::eventFilter(QObject* watched, QEvent* event) {
    // The compact grid is built after the filter is set on the wide grid's viewport, so events can
    // arrive while it is still null. False lets the viewport handle its resize as usual.
    if (compactGrid_ != nullptr && watched == compactGrid_->viewport() && event->type() == QEvent::Resize) {
        QTimer::singleShot(0, this, [this] { layoutCompactGrid(); });
        return false;
    }
    if (watched != grid_->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        QTimer::singleShot(0, this, [this] { layoutGrid(); });
        return false;
    // Presses are consumed here, so the view never selects or drags by itself and the highlight
    // stays with the state. A left press remembers the tile and starts the long press timer; on
    // the gap beside the tiles the remembered index is invalid and no timer runs.
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = grid_->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::RightButton) {
            if (index.isValid()) openTileMenu(index, mouse->globalPosition().toPoint());
            return true;
        }
        if (mouse->button() == Qt::LeftButton) {
            pressed_ = index;
            longPressFired_ = false;
            if (index.isValid()) longPress_->start();
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return true;
        // Read before the timer is stopped, because a stopped timer counts as inactive. An
        // inactive timer means that the long press fired or that no press on a tile came before,
        // and neither is a tap.
        const bool wasLong = longPressFired_ || !longPress_->isActive();
        longPress_->stop();
        const QModelIndex index = grid_->indexAt(mouse->position().toPoint());
        // The release must be on the tile that was pressed, so sliding off a tile cancels the tap.
        if (!wasLong && index.isValid() && index == pressed_) tileTapped(index);
        pressed_ = QPersistentModelIndex();
        return true;
    }
    // Qt sends the second press of a double click as this event, in place of a normal press. As it
    // starts no timer, the release after it is not a tap either, and a double click adds the
    // product once.
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void PosPage::tileTapped(const QModelIndex& index) {
    const Row* row = model_->row(index.row());
    if (row == nullptr) return;
    // Copied because the pointer leads into the model's rows, which the refresh or the adding
    // below may replace.
    const Row product = *row;
    state_.cursor.highlight = rowId(product);
    refresh();
    state_.add(product);
}

// Reached by a right click at once and by a long press after 550 ms. A row that has gone in the
// meantime gives null, and no menu opens.
void PosPage::openTileMenu(const QModelIndex& index, const QPoint& globalPosition) {
    const Row* row = model_->row(index.row());
    if (row == nullptr) return;
    // The product list opens over the till; showing the till again reads what it changed.
    startDetached(showProductActions(this, *row, globalPosition, {}));
}

// ---- TillControls ----

QCoro::Task<void> PosPage::directCheckout(bool alsoPrint) { return state_.directCheckout(alsoPrint); }
QCoro::Task<void> PosPage::checkout() { return state_.checkout(); }
QCoro::Task<void> PosPage::load() { return state_.load(); }

// ---- TillHost ----

void PosPage::showError(const QString& text) { showMessage(this, text); }
// The qualified name is needed: inside the class, showNotice alone would find this member and not
// the free function.
void PosPage::showNotice(const QString& text) { tpos::showNotice(this, text); }
QString PosPage::searchText() const { return search_->text(); }
void PosPage::setSearchText(const QString& text) { search_->setText(text); }

// The focus moves within the key or click that asks for it, never later: a key typed after it,
// read in the same moment, lands where the focus went.
void PosPage::focusSearchBox() {
    if (released_) return;
    // After the focus the selection is dropped and the caret goes to the end, so the next key is
    // added to the text and does not replace it.
    search_->setFocus(Qt::OtherFocusReason);
    search_->deselect();
    search_->end(false);
}

void PosPage::focusPriceEditor(long long productId) {
    if (released_) return;
    const auto it = priceEditors_.find(productId);
    // No entry exists when the user may not change prices or the line is gone. An editor that is
    // not visible, as in the form not on show, is left alone, since it could not take typing.
    if (it == priceEditors_.end() || !it->second || !it->second->isVisible()) return;
    it->second->requestFocus();
}

void PosPage::dataChanged() {
    if (onChanged) onChanged();
}

// Reads the synchroniser's rows now, later or not here at all. The flag says that rows are
// waiting; it is cleared when they are read or when showing the page will read them.
void PosPage::refreshPulled() {
    if (released_ || !pulledWaiting_) return;
    // Hidden under another page: its showing again reads them.
    if (!isVisible()) {
        pulledWaiting_ = false;
        return;
    }
    if (routeWatcher().openPopups() > 0 || state_.saving || state_.checkingOut) {
        // The flag stays set and the single-shot timer calls this method again after 250 ms, for
        // as long as a popup is open or a sale runs.
        pulledRefresh_->start();
        return;
    }
    pulledWaiting_ = false;
    startDetached(state_.refreshChanged());
}

// ---- Keyboard ----

bool PosPage::isCurrentPosRoute() const {
    Navigator* navigator = Navigator::of(const_cast<PosPage*>(this));
    // Without a navigator around the page there is no stack of pages to ask, so being visible has
    // to do.
    if (navigator == nullptr) return isVisible();
    QWidget* top = navigator->top();
    // The navigator's top may be the page itself or a wrapper that contains it; both count as
    // current.
    return top != nullptr && (top == this || top->isAncestorOf(this));
}

bool PosPage::hasEditableTextFocus() const { return KeyboardCommands::isTextFieldFocused(); }

// The search box is left out on purpose: its arrows move the highlight or the selection, while any
// other text field keeps them for its caret.
bool PosPage::caretNeedsArrows() const {
    QWidget* field = enclosingTextField(QApplication::focusWidget());
    return field != nullptr && field != search_;
}

bool PosPage::isDesktopPriceEditorFocused() const { return focusedPriceEditorLine().has_value(); }

std::optional<long long> PosPage::focusedPriceEditorLine() const {
    QWidget* focus = QApplication::focusWidget();
    for (const auto& [id, editor] : priceEditors_) {
        // The stored editor is tested first, so that an empty pointer does not match when nothing
        // has the focus.
        if (editor && editor == focus) return id;
    }
    return std::nullopt;
}

// The common condition for all the till's keys: the page is alive, visible, on top of its
// navigator and has no popup over it.
bool PosPage::tillTest() const {
    return !released_ && isVisible() && isCurrentPosRoute() && routeWatcher().openPopups() == 0;
}

std::vector<KeyCommand> PosPage::navigationCommands() {
    // The commands are kept in a registry outside the page, so they hold a guarded pointer that
    // turns null when the page is destroyed, and each one tests it before use.
    QPointer<PosPage> self(this);
    const QString group = t("الفوترة", "Invoicing");
    auto till = [self] { return self && self->tillTest(); };
    auto move = [self] {
        // Arrows belong to the till unless a text field needs them, with the price editor as the
        // exception: from there they go on to move between lines and change quantities.
        return self && self->tillTest() && (!self->caretNeedsArrows() || self->isDesktopPriceEditorFocused());
    };
    // Enter that ends a wedge scan never gets here: the scan takes it before the commands.
    auto activate = [self] { return self && self->tillTest() && !self->hasEditableTextFocus(); };
    // Makes an action from a method of the state. The page is tested again here, because the
    // enabled test and the action are separate calls.
    auto run = [self](void (PosState::*op)()) {
        return [self, op] {
            if (self) (self->state_.*op)();
        };
    };
    auto command = [&](const char* id, std::vector<KeyStroke> strokes, QString label, std::function<void()> action,
                       std::function<bool()> enabled, bool inText, bool repeat, bool hidden) {
        // The three flags at the end of each entry below are, in order: works while a text field
        // has the focus, repeats while the key is held, and is hidden.
        return KeyCommand{.id = QString::fromLatin1(id), .strokes = std::move(strokes), .label = std::move(label),
                          .group = group, .action = std::move(action), .allowInTextField = inText,
                          .allowRepeat = repeat, .hidden = hidden, .enabled = std::move(enabled)};
    };
    // The keypad is part of a key's identity, which is why Enter is listed twice in its command,
    // once plain and once with the keypad flag.
    auto key = [](int code, bool numpad = false) { return KeyStroke{.key = {code, numpad}}; };
    return {
        command("pos-down", {key(Qt::Key_Down)}, t("الصف التالي", "Next row"), run(&PosState::arrowDown), move, true,
                true, true),
        command("pos-up", {key(Qt::Key_Up)}, t("الصف السابق", "Previous row"), run(&PosState::arrowUp), move, true,
                true, true),
        command("pos-right", {key(Qt::Key_Right)}, t("يمين / زيادة الكمية", "Right / increase quantity"),
                run(&PosState::arrowRight), move, true, true, true),
        command("pos-left", {key(Qt::Key_Left)}, t("يسار / إنقاص الكمية", "Left / decrease quantity"),
                run(&PosState::arrowLeft), move, true, true, true),
        command("pos-page-down", {key(Qt::Key_PageDown)}, t("صفحة للأسفل", "Page down"),
                [self] {
                    // The step is read when the key is pressed, so it matches the columns of the
                    // latest layout.
                    if (self) self->state_.moveKeyboardSelection(self->state_.catalogueStep);
                },
                till, true, true, true),
        command("pos-page-up", {key(Qt::Key_PageUp)}, t("صفحة للأعلى", "Page up"),
                [self] {
                    if (self) self->state_.moveKeyboardSelection(-self->state_.catalogueStep);
                },
                till, true, true, true),
        command("pos-activate", {key(Qt::Key_Return), key(Qt::Key_Return, true)},
                t("إضافة المحدد إلى السلة", "Add the highlighted item"), run(&PosState::activateKeyboardSelection),
                activate, true, false, false),
        command("pos-search-space", {key(Qt::Key_Space)}, t("الانتقال إلى البحث", "Jump to search"),
                run(&PosState::focusSearch), till, false, false, true),
    };
}

}  // namespace tpos
