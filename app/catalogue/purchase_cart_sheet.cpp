/*
 * Draws the purchase editor's cart sheet and the name widget of each of its lines. The sheet keeps
 * no invoice data of its own: a tap calls the page, or opens one of the page's dialogs, and
 * refresh() then reads the page's cart again and brings the cards into line with it. LineName
 * queries a product's last purchase at most once per widget and shows it on hover and after a long
 * press. Saving does not start inside the sheet: its button sets a flag and closes, and showCart()
 * calls the page's save() once the sheet has ended.
 */
#include "catalogue/purchase_cart_sheet.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include <map>
#include <set>

#include "catalogue/purchase_editor_page.h"
#include "common/async.h"
#include "queries/app_queries.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/key_routing.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// A missing key, a null or a text value reads as 0 instead of throwing, so a line with an
// incomplete map can still be drawn.
double number(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_number() ? it->get<double>() : 0;
}

// The text format is fixed to plain because names come from stored data; with Qt's automatic
// detection a name holding tags would be drawn as markup.
QLabel* plainLabel(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

// A figure of a line that opens a dialog when tapped; a long figure widens it rather than being cut.
QPushButton* figureButton(const QString& name, int width, const QString& style) {
    auto* button = new QPushButton();
    button->setObjectName(name);
    button->setFlat(true);
    button->setMinimumWidth(width);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setLayoutDirection(Qt::LeftToRight);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; font-weight: 700; %1 }").arg(style));
    return button;
}

}  // namespace

// Both timers are single shots started by events: hint_ when the pointer enters, press_ when the
// left button goes down. Holding the button 500 ms is therefore a long press, and resting the
// pointer 400 ms shows the tooltip without a click.
LineName::LineName(QString name, long long id, QString quantityText, QWidget* parent)
    : QWidget(parent), productId(id) {
    setObjectName(QStringLiteral("lineName"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    name_ = plainLabel({}, QStringLiteral("font-weight: 700; font-size: 13px;"));
    name_->setWordWrap(true);
    // The ignored width lets the name take whatever the row has left and wrap there; otherwise a
    // long name would push the figures out of the card.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Room for two lines of text: a line spacing of 16 gives 16 * 2 + 4 = 36 pixels.
    name_->setMaximumHeight(QFontMetrics(name_->font()).lineSpacing() * 2 + 4);
    quantity_ = plainLabel({}, QStringLiteral("font-weight: 700; font-size: 12px; color: #6B7280;"));
    row->addWidget(name_, 1);
    row->addWidget(quantity_);
    setTexts(name, quantityText);
    hint_.setSingleShot(true);
    hint_.setInterval(kHintDelayMs);
    connect(&hint_, &QTimer::timeout, this, [this] {
        QToolTip::showText(mapToGlobal(rect().center()), tooltip(), this);
    });
    press_.setSingleShot(true);
    press_.setInterval(kLongPressMs);
    connect(&press_, &QTimer::timeout, this, [this] {
        // Set before the coroutine starts, so the button release that follows is not taken for a
        // tap as well.
        longPressed_ = true;
        startDetached(longPress());
    });
    // The tooltip can be on screen before the read ends. It is shown again with the new text only
    // while it is still visible and the pointer is still over the name.
    connect(this, &LineName::lookUpEnded, this, [this] {
        if (QToolTip::isVisible() && underMouse()) QToolTip::showText(mapToGlobal(rect().center()), tooltip(), this);
    });
}

void LineName::setTexts(const QString& name, const QString& quantityText) {
    name_->setText(name);
    quantity_->setText(QStringLiteral("× ") + quantityText);
}

// lookedUp_ is set before the query is awaited, so a second call during the read does not query
// again: it sees running_ and waits for lookUpEnded. Once the read has ended, further calls return
// at once.
QCoro::Task<void> LineName::lookUp() {
    QPointer<LineName> self(this);
    if (lookedUp_) {
        if (running_) co_await qCoro(this, &LineName::lookUpEnded);
        co_return;
    }
    lookedUp_ = true;
    running_ = true;
    const long long id = productId;
    std::optional<Row> record;
    try {
        record = co_await AppQueries::instance().lastPurchaseOf(id);
    } catch (...) {
        // Not caught here: the hint keeps saying the product was never bought.
        if (self) {
            self->running_ = false;
            Q_EMIT self->lookUpEnded();
        }
        throw;
    }
    // The card can be deleted while the query runs, for example when its line is removed, so no
    // member is touched before this test.
    if (!self) co_return;
    // Stored before the signal is sent, because the slot connected in the constructor builds the
    // tooltip from it.
    lastPurchase_ = std::move(record);
    running_ = false;
    Q_EMIT lookUpEnded();
}

QString LineName::tooltip() const {
    if (!lastPurchase_) {
        return lookedUp_ ? QStringLiteral("لم يُشترَ هذا الصنف من قبل") : QStringLiteral("آخر سعر شراء...");
    }
    QString date = columnText(*lastPurchase_, "created_at");
    // Keeps the first 10 characters, the year, month and day of an ISO text, and drops the time; a
    // shorter text stays whole.
    if (date.size() >= 10) date = date.left(10);
    QString text = QStringLiteral("آخر شراء: ") + money(number(*lastPurchase_, "cost_price")) + QStringLiteral(" • ") + date;
    const QString supplier = columnText(*lastPurchase_, "supplier_name").trimmed();
    if (!supplier.isEmpty()) text += QStringLiteral(" • ") + supplier;
    return text;
}

QCoro::Task<void> LineName::longPress() {
    QPointer<LineName> self(this);
    // Its prices' dialog, once the last purchase is read.
    std::optional<PopupAhead> ahead;
    if (onLongPressed) ahead.emplace();
    co_await lookUp();
    if (!self) co_return;
    showNotice(self, self->tooltip());
    // Copied out of the widget because the action is a coroutine lambda with captures, and those
    // live in the function object. If the card goes while its dialog is open, this copy still
    // holds them until the action ends.
    std::function<QCoro::Task<void>()> action = self->onLongPressed;
    if (action) co_await action();
}

// The read starts at once while the tooltip waits its 400 ms, so the figures are often there when
// it appears.
void LineName::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    startDetached(lookUp());
    hint_.start();
}

// Stopping the timer keeps a quick pass of the pointer from raising a tooltip. A read already
// started goes on, and its result is kept for the next hover.
void LineName::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hint_.stop();
    QToolTip::hideText();
}

void LineName::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    longPressed_ = false;
    press_.start();
}

void LineName::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Must be read before the timer is stopped, since a stopped timer looks like one that ran out.
    // An inactive timer means that the 500 ms passed or that no press began here; neither is a
    // tap.
    const bool wasLong = longPressed_ || !press_.isActive();
    press_.stop();
    // A release outside the widget does nothing, so a press can be given up by sliding off the
    // name.
    if (!wasLong && rect().contains(event->position().toPoint()) && onTap) onTap();
}

// The sheet's content, redrawn in place after each of its changes; rows are kept by product id,
// so a line's name keeps what it looked up.
class PurchaseCartSheet : public QWidget {
public:
    // Builds the fixed frame once. The line cards come only from refresh(), which is called last
    // because it writes to the labels and buttons made here.
    PurchaseCartSheet(PurchaseEditorPage& page, SheetDialog& sheet) : page_(page), sheet_(sheet) {
        setObjectName(QStringLiteral("purchaseCartContent"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 9, 12, 10);
        column->setSpacing(0);

        auto* header = new QHBoxLayout();
        header->addWidget(plainLabel(QStringLiteral("أصناف فاتورة الشراء"), QStringLiteral("font-weight: 700; font-size: 16px;")));
        header->addStretch(1);
        figures_ = plainLabel({}, QStringLiteral("font-weight: 700; color: #1E3A8A;"));
        figures_->setObjectName(QStringLiteral("sheetFigures"));
        figures_->setLayoutDirection(Qt::LeftToRight);
        header->addWidget(figures_);
        clear_ = new QPushButton(tpos::tr(QStringLiteral("تفريغ"), QStringLiteral("Clear")));
        clear_->setObjectName(QStringLiteral("clearCart"));
        clear_->setFlat(true);
        clear_->setFocusPolicy(Qt::NoFocus);
        clear_->setStyleSheet(QStringLiteral("QPushButton { color: #DC2626; font-weight: 700; border: none; padding: 4px 8px; }"
                                             "QPushButton:disabled { color: #B8BFCC; }"));
        connect(clear_, &QPushButton::clicked, this, [this] {
            page_.clearCart();
            sheet_.reject();
        });
        header->addWidget(clear_);
        column->addLayout(header);
        column->addSpacing(4);

        auto* scroll = new QScrollArea();
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* host = new QWidget();
        rows_ = new QVBoxLayout(host);
        rows_->setContentsMargins(0, 0, 0, 0);
        rows_->setSpacing(5);
        empty_ = plainLabel(QStringLiteral("لم تضف أصنافاً بعد"), QStringLiteral("color: #6B7280;"));
        empty_->setAlignment(Qt::AlignCenter);
        // The empty text and the stretch stay behind the cards: refresh() inserts card n at
        // position n, which pushes both towards the end, and the stretch keeps a few cards at the
        // top.
        rows_->addWidget(empty_, 1);
        rows_->addStretch(1);
        scroll->setWidget(host);
        column->addWidget(scroll, 1);
        column->addSpacing(4);
        column->addWidget(thinDivider());
        column->addSpacing(4);

        auto* footer = new QHBoxLayout();
        paid_ = new QLineEdit(page_.paid()->text());
        paid_->setObjectName(QStringLiteral("sheetPaid"));
        QWidget* paidBox = appField(paid_, QStringLiteral("المدفوع نقداً"), {.number = true});
        paidBox->setFixedWidth(110);
        // textEdited fires for typing only, so the text goes one way, from this field to the
        // page's. The sheet's field is filled from the page just once, when it is made.
        connect(paid_, &QLineEdit::textEdited, this, [this](const QString& text) {
            page_.paid()->setText(text);  // the page's own field: its listener writes the draft
            refresh();
        });
        footer->addWidget(paidBox);
        remaining_ = plainLabel({}, QStringLiteral("color: #DC2626; font-size: 12px; font-weight: 700;"));
        remaining_->setObjectName(QStringLiteral("sheetRemaining"));
        remaining_->setAlignment(Qt::AlignCenter);
        footer->addWidget(remaining_, 1);
        total_ = plainLabel({}, QStringLiteral("font-size: 19px; font-weight: 700; color: #1E3A8A;"));
        total_->setObjectName(QStringLiteral("sheetTotal"));
        total_->setLayoutDirection(Qt::LeftToRight);
        footer->addWidget(total_);
        column->addLayout(footer);
        saveSpace_ = new QWidget();
        saveSpace_->setFixedHeight(6);
        column->addWidget(saveSpace_);
        save_ = new QPushButton();
        save_->setObjectName(QStringLiteral("saveCart"));
        save_->setFixedHeight(46);
        save_->setFocusPolicy(Qt::NoFocus);
        theme::makePrimary(save_);
        connect(save_, &QPushButton::clicked, this, [this] {
            // Must be set before reject(), which ends the run() that showCart() is waiting on.
            saveAfterClose = true;
            sheet_.reject();
        });
        column->addWidget(save_);
        refresh();
    }

    // Stays false for every other way of closing, so only the save button leads to a save.
    bool saveAfterClose = false;

    // Works in two passes: the first makes, places and fills a card for each cart line, the second
    // drops cards whose product has left the cart. Cards are reused, so a redraw in the middle of
    // a long press or a look-up does not destroy the LineName that runs it.
    void refresh() {
        const PurchaseCart& cart = page_.cart;
        std::set<long long> present;
        int position = 0;
        for (const auto& [id, line] : cart.lines()) {
            present.insert(id);
            // For a product not drawn yet this inserts an empty entry, and its null card is what
            // asks for makeRow().
            Row& row = lines_[id];
            if (row.card == nullptr) makeRow(row, id, line);
            // A new card has index -1 and is inserted. With cards A, B, C and B gone from the
            // cart, C stands at 2 but belongs at 1, so it moves there; B slides to 2 and the
            // second pass removes it.
            if (rows_->indexOf(row.card) != position) {
                rows_->removeWidget(row.card);
                rows_->insertWidget(position, row.card);
            }
            const double quantity = number(line, "quantity");
            const double cost = number(line, "cost_price");
            row.name->setTexts(columnText(line, "name"), smartNumber(quantity));
            row.quantity->setText(smartNumber(quantity));
            row.cost->setText(smartNumber(cost));
            row.amount->setText(smartNumber(quantity * cost));
            ++position;
        }
        for (auto it = lines_.begin(); it != lines_.end();) {
            if (present.count(it->first) == 0) {
                rows_->removeWidget(it->second.card);
                // Deletion waits for the event loop, because the click being handled may come from
                // a button on this very card. Hiding it makes it vanish at once.
                it->second.card->hide();
                it->second.card->deleteLater();
                it = lines_.erase(it);
            } else {
                ++it;
            }
        }
        const bool hasLines = !cart.empty();
        empty_->setVisible(!hasLines);
        clear_->setEnabled(hasLines);
        figures_->setText(smartNumber(page_.totalQuantity()) + QStringLiteral(" • ") + money(page_.total()));
        const double left = page_.remaining();
        remaining_->setText(left > 0 ? QStringLiteral("المتبقي ") + money(left) : QString());
        total_->setText(money(page_.total()));
        // With no lines the save button and its gap disappear, so an empty invoice cannot be saved
        // from here.
        saveSpace_->setVisible(hasLines);
        save_->setVisible(hasLines);
        save_->setEnabled(!page_.saving);
        save_->setText(page_.saving ? QStringLiteral("جارٍ الحفظ...") : QStringLiteral("حفظ فاتورة الشراء"));
    }

private:
    // The widgets of one card that refresh() writes to. Inside this class the name hides the
    // namespace's Row, which is why lines are passed as Json here.
    struct Row {
        QWidget* card = nullptr;
        LineName* name = nullptr;
        QPushButton* quantity = nullptr;
        QPushButton* cost = nullptr;
        QLabel* amount = nullptr;
    };

    // The callbacks capture the product id, not the line or the map entry, because either may be
    // gone by the time of a tap. Where a dialog is awaited, the content is held by QPointer and
    // tested before it is redrawn.
    void makeRow(Row& row, long long id, const Json& line) {
        QPointer<PurchaseCartSheet> self(this);
        PurchaseEditorPage* page = &page_;
        SheetDialog* sheet = &sheet_;
        auto* card = new QFrame();
        card->setObjectName(QStringLiteral("cartLine-%1").arg(id));
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(QStringLiteral("#cartLine-%1 { background: white; border: 1px solid #E5E7EB; border-radius: 10px; }").arg(id));
        auto* layout = new QHBoxLayout(card);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(0);
        row.name = new LineName(columnText(line, "name"), id, smartNumber(number(line, "quantity")));
        // One tap adds one purchase unit: a quantity of 2 becomes 3.
        row.name->onTap = [self, page, id] {
            page->changeLineQuantity(id, 1);
            if (self) self->refresh();
        };
        row.name->onLongPressed = [self, page, id]() -> QCoro::Task<void> {
            co_await page->editLinePrices(id);
            if (self) self->refresh();
        };
        layout->addWidget(row.name, 1);
        row.quantity = figureButton(QStringLiteral("lineQuantity"), 34, QStringLiteral("text-decoration: underline;"));
        connect(row.quantity, &QPushButton::clicked, this, [self, page, sheet, id] {
            // The lambda captures nothing and takes all it needs as parameters, which a coroutine
            // copies into its own frame. Captures would stay in this local closure, which is gone
            // once the click handler returns at the first wait.
            auto ask = [](QPointer<PurchaseCartSheet> content, PurchaseEditorPage* editor, SheetDialog* over,
                          long long product) -> QCoro::Task<void> {
                // The sheet is passed as the context, so the dialog is opened from the sheet and
                // not from the page beneath it.
                co_await editor->askLineQuantity(over, product);
                if (content) content->refresh();
            };
            startDetached(ask(self, page, sheet, id));
        });
        layout->addWidget(row.quantity);
        layout->addSpacing(10);
        row.cost = figureButton(QStringLiteral("lineCost"), 56, QStringLiteral("color: #3B82F6; text-align: right;"));
        connect(row.cost, &QPushButton::clicked, this, [self, page, sheet, id] {
            auto ask = [](QPointer<PurchaseCartSheet> content, PurchaseEditorPage* editor, SheetDialog* over,
                          long long product) -> QCoro::Task<void> {
                co_await editor->askLineCost(over, product);
                if (content) content->refresh();
            };
            startDetached(ask(self, page, sheet, id));
        });
        layout->addWidget(row.cost);
        layout->addSpacing(14);
        row.amount = plainLabel({}, QStringLiteral("font-weight: 700;"));
        row.amount->setObjectName(QStringLiteral("lineAmount"));
        row.amount->setMinimumWidth(62);
        row.amount->setLayoutDirection(Qt::LeftToRight);
        row.amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(row.amount);
        // Stands in for swiping the line away, which a desktop has no gesture for.
        auto* remove = new QToolButton();
        remove->setObjectName(QStringLiteral("deleteLine"));
        remove->setIcon(appIcon(AppIcon::Bin, theme::red));
        remove->setIconSize(QSize(16, 16));
        remove->setAutoRaise(true);
        remove->setFocusPolicy(Qt::NoFocus);
        remove->setToolTip(tpos::tr(QStringLiteral("حذف"), QStringLiteral("Remove")));
        // The refresh() here removes the card this button sits on, which works because cards are
        // deleted later and not at once.
        connect(remove, &QToolButton::clicked, this, [this, id] {
            page_.removeLine(id);
            refresh();
        });
        layout->addSpacing(6);
        layout->addWidget(remove);
        row.card = card;
    }

    PurchaseEditorPage& page_;
    SheetDialog& sheet_;
    // Keyed by product id, as the cart has one line per product. The display order comes from the
    // layout, not from this map.
    std::map<long long, Row> lines_;
    QVBoxLayout* rows_;
    QLabel* empty_;
    QLabel* figures_;
    QPushButton* clear_;
    QLineEdit* paid_;
    QLabel* remaining_;
    QLabel* total_;
    QWidget* saveSpace_;
    QPushButton* save_;
};

QCoro::Task<void> PurchaseEditorPage::showCart() {
    QPointer<PurchaseEditorPage> self(this);
    auto* sheet = new SheetDialog(this);
    sheet->setObjectName(QStringLiteral("purchaseCartSheet"));
    sheet->setLayoutDirection(appTextDirection());
    sheet->setHeightShare(0.92);
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new PurchaseCartSheet(*this, *sheet);
    layout->addWidget(content);
    co_await sheet->run();
    if (!self) co_return;
    // Read first and kept in a local, since the sheet's content is not touched again once the page
    // redraws and saves.
    const bool saveNow = content->saveAfterClose;
    refresh();
    if (saveNow) co_await save();
}

}  // namespace tpos
