/*
 * Shows the active held invoice as an editable sheet inside a dialog: price mode and currency on
 * top, a card for each line, then the paid amount, what remains and the total. The sheet keeps no
 * figures of its own; its controls change the till's state, and redraw() rebuilds the cards and
 * figures from that state. Typing in the paid field takes a shorter path through redrawFigures(),
 * which leaves the cards alone. The pay button saves nothing here: it sets the checkout flag and
 * accepts the dialog.
 */
#include "selling/pos_cart_sheet.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/async.h"
#include "common/number_text.h"
#include "selling/pos_page.h"
#include "selling/pos_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

QString t(const char* arabic, const char* english) { return posText(arabic, english); }

// Kept left to right inside a right-to-left line.
QString leftToRight(const QString& text) { return QChar(0x2066) + text + QChar(0x2069); }

// A bordered figure: the text bold, centred, left to right, in a box of the given width.
QPushButton* cartFigure(const QString& text, int width, const QColor& colour, bool tappable) {
    auto* figure = new QPushButton(text);
    figure->setFixedWidth(width);
    figure->setLayoutDirection(Qt::LeftToRight);
    // A figure that cannot be tapped stays enabled as well, so it is not drawn greyed; the focus
    // policy and the mouse attribute below are what make it passive.
    figure->setEnabled(true);
    figure->setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    // Push buttons in a QDialog are auto-default, so Enter pressed in the paid field could click
    // one of them. This is switched off for the buttons made here.
    figure->setAutoDefault(false);
    figure->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #E5E7EB; border-radius: 6px; padding: 3px 2px; "
                                         "font-weight: 700; color: %1; background: white; }"
                                         "QPushButton:focus { border-color: #2563EB; }")
                              .arg(colour.name()));
    if (!tappable) figure->setAttribute(Qt::WA_TransparentForMouseEvents);
    return figure;
}

// A 30 x 30 circle with the text bold in its centre.
QPushButton* cartCount(const QString& text) {
    auto* count = new QPushButton(text);
    count->setFixedSize(30, 30);
    count->setAutoDefault(false);
    count->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #E5E7EB; border-radius: 15px; font-weight: 700; "
                                        "background: white; padding: 0; }"
                                        "QPushButton:focus { border-color: #2563EB; }"));
    return count;
}

}  // namespace

// Builds the fixed parts once and calls redraw() last, since that fills in widgets created
// throughout the constructor. Later changes reach the sheet through redraw(), not by building it
// again.
CartSheet::CartSheet(PosPage& till, QDialog* dialog) : till_(till), dialog_(dialog) {
    setObjectName(QStringLiteral("cartSheetContent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    const bool rtl = appTextDirection() == Qt::RightToLeft;
    retail_ = segment(t("تجزئة", "Retail"), this, !rtl);
    wholesale_ = segment(t("جملة", "Wholesale"), this, rtl);
    retail_->setObjectName(QStringLiteral("sheetRetail"));
    wholesale_->setObjectName(QStringLiteral("sheetWholesale"));
    connect(retail_, &QPushButton::clicked, this, [this] { till_.state().setWholesale(false); });
    connect(wholesale_, &QPushButton::clicked, this, [this] { till_.state().setWholesale(true); });
    top->addWidget(retail_);
    top->addWidget(wholesale_);
    top->addSpacing(10);
    usd_ = segment(QStringLiteral("USD"), this, !rtl);
    lbp_ = segment(QStringLiteral("ل.ل"), this, rtl);
    usd_->setObjectName(QStringLiteral("sheetUsd"));
    lbp_->setObjectName(QStringLiteral("sheetLbp"));
    auto currency = [this](bool inLbp) {
        // cartInLbp is a plain field, so setting it tells nobody; the refresh has to be asked for
        // here, after the new value is in place.
        till_.state().cartInLbp = inLbp;
        till_.refresh();
    };
    connect(usd_, &QPushButton::clicked, this, [currency] { currency(false); });
    connect(lbp_, &QPushButton::clicked, this, [currency] { currency(true); });
    top->addWidget(usd_);
    top->addWidget(lbp_);
    top->addStretch(1);
    auto* clear = new QPushButton(t("تفريغ", "Clear"));
    clear->setObjectName(QStringLiteral("sheetClear"));
    clear->setFlat(true);
    clear->setAutoDefault(false);
    clear->setStyleSheet(QStringLiteral("QPushButton { color: #DC2626; font-weight: 700; border: none; padding: 4px 8px; }"));
    connect(clear, &QPushButton::clicked, this, [this] {
        // The cart is emptied first and the dialog then closes as rejected, with the checkout flag
        // left untouched.
        till_.state().clearCart();
        dialog_->reject();
    });
    top->addWidget(clear);
    column->addLayout(top);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget();
    host->setObjectName(QStringLiteral("sheetLines"));
    lines_ = new QVBoxLayout(host);
    lines_->setContentsMargins(0, 0, 0, 0);
    lines_->setSpacing(5);
    // This stretch stays the last item of the layout and keeps a few cards at the top. redraw()
    // relies on it: it removes items until one is left and inserts the new cards before it.
    lines_->addStretch(1);
    scroll->setWidget(host);
    column->addWidget(scroll, 1);
    column->addWidget(thinDivider());

    auto* figures = new QHBoxLayout();
    paid_ = new QLineEdit(till_.state().invoices().activePaidText());
    paid_->setObjectName(QStringLiteral("paidField"));
    paid_->setFixedWidth(104);
    paid_->setLayoutDirection(Qt::LeftToRight);
    paid_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    paid_->setPlaceholderText(t("المدفوع", "Paid"));
    // textEdited comes from the user's typing and not from setText(), so redraw() can load another
    // paid text without writing it back. The text goes into the active invoice at once and is kept
    // with it if the sheet closes.
    connect(paid_, &QLineEdit::textEdited, this, [this](const QString& text) {
        till_.state().invoices().activePaidText() = text;
        redrawFigures();
    });
    auto* paidBox = new QVBoxLayout();
    paidBox->setSpacing(2);
    auto* paidLabel = new QLabel(t("المدفوع", "Paid"));
    paidLabel->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 11px;"));
    paidBox->addWidget(paidLabel);
    paidBox->addWidget(paid_);
    figures->addLayout(paidBox);
    remaining_ = new QLabel();
    remaining_->setTextFormat(Qt::PlainText);  // the currency as typed
    remaining_->setObjectName(QStringLiteral("remainingAmount"));
    remaining_->setAlignment(Qt::AlignCenter);
    remaining_->setStyleSheet(QStringLiteral("color: #DC2626; font-weight: 700;"));
    figures->addWidget(remaining_, 1);
    total_ = new QLabel();
    total_->setTextFormat(Qt::PlainText);  // the currency as typed
    total_->setObjectName(QStringLiteral("sheetTotal"));
    total_->setLayoutDirection(Qt::LeftToRight);
    total_->setStyleSheet(QStringLiteral("color: #2563EB; font-weight: 800; font-size: 15px;"));
    figures->addWidget(total_);
    column->addLayout(figures);

    auto* pay = new QPushButton(t("حفظ الفاتورة والدفع نقدًا", "Save invoice and pay cash"));
    pay->setObjectName(QStringLiteral("sheetCheckout"));
    pay->setFixedHeight(46);
    pay->setAutoDefault(false);
    theme::makePrimary(pay);
    // The flag is set before accept(), so it is already true when the dialog reports that it has
    // finished.
    connect(pay, &QPushButton::clicked, this, [this] {
        *checkout_ = true;
        dialog_->accept();
    });
    column->addWidget(pay);
    redraw();
}

// Builds the card of one line, with handlers that hold the product id and not the line, because
// edits replace lines in the cart. The product must have a line in the active cart, as the result
// of find() is used unchecked; redraw() passes ids taken from that cart.
QWidget* CartSheet::lineCard(long long id) {
    const Json* line = till_.state().invoices().activeCart().find(id);
    auto* card = new QFrame();
    // redraw() recognises a card by this prefix and finds the same line again by the id in it. The
    // style selector below uses the name too, which keeps the border off the buttons inside.
    card->setObjectName(QStringLiteral("sheetLine-%1").arg(id));
    card->setStyleSheet(QStringLiteral("#sheetLine-%1 { background: white; border: 1px solid #E5E7EB; border-radius: 10px; }")
                            .arg(id));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(0);
    auto* name = new QPushButton(columnText(*line, "name"));
    name->setObjectName(QStringLiteral("lineName"));
    name->setFlat(true);
    name->setAutoDefault(false);
    // With the width hint ignored, a long product name is cut short instead of pushing the figures
    // out of the card.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setStyleSheet(QStringLiteral("QPushButton { text-align: %1; font-weight: 700; border: none; padding: 2px; }"
                                       "QPushButton:focus { color: #2563EB; }")
                            .arg(layoutDirection() == Qt::RightToLeft ? QStringLiteral("right") : QStringLiteral("left")));
    const double quantity = lineQuantity(*line);
    PosState& state = till_.state();
    connect(name, &QPushButton::clicked, this, [&state, id] {
        // Each tap on the name adds one. The quantity is read from the cart at the tap, not taken
        // from the value above, and a line that has gone meanwhile is left alone.
        if (const Json* current = state.invoices().activeCart().find(id)) state.setQuantity(id, lineQuantity(*current) + 1);
    });
    row->addWidget(name, 1);
    auto* count = cartCount(smartNumber(quantity));
    count->setObjectName(QStringLiteral("lineCount"));
    connect(count, &QPushButton::clicked, this, [this, id] { startDetached(till_.askCartQuantity(dialog_, id)); });
    row->addWidget(count);
    row->addSpacing(8);
    const double price = state.itemPrice(*line);
    // Without the permission the price is drawn the same way but takes neither focus nor clicks,
    // and no handler is connected.
    const bool canPrice = tillUserCan("change_price");
    auto* unit = cartFigure(till_.cartNumber(price), 58, QColor(0x38, 0x8B, 0xF0), canPrice);
    unit->setObjectName(QStringLiteral("linePrice"));
    if (canPrice) connect(unit, &QPushButton::clicked, this, [this, id] { startDetached(till_.askCartPrice(dialog_, id)); });
    row->addWidget(unit);
    row->addSpacing(6);
    auto* total = cartFigure(till_.cartNumber(state.lineTotal(*line)), 66, QColor(0x11, 0x18, 0x27), false);
    total->setObjectName(QStringLiteral("lineTotal"));
    row->addWidget(total);
    // Stands in for swiping the card away.
    auto* remove = new QToolButton();
    remove->setObjectName(QStringLiteral("deleteLine"));
    remove->setIcon(appIcon(AppIcon::Bin, theme::red));
    remove->setToolTip(t("حذف", "Remove"));
    remove->setAutoRaise(true);
    // A quantity of 0 is the request to remove the line, the same rule as in
    // HeldInvoices::setQuantity().
    connect(remove, &QToolButton::clicked, this, [&state, id] { state.setQuantity(id, 0); });
    row->addSpacing(4);
    row->addWidget(remove);
    return card;
}

// Brings the sheet in line with the till's state. The segments are set from the state and not from
// the last click, and setChecked() does not emit clicked, so this starts no further change.
void CartSheet::redraw() {
    PosState& state = till_.state();
    const bool wholesale = state.invoices().activeWholesale();
    retail_->setChecked(!wholesale);
    wholesale_->setChecked(wholesale);
    usd_->setChecked(!state.cartInLbp);
    lbp_->setChecked(state.cartInLbp);
    // The focused control of a card is found again on the new card of the same line.
    QWidget* focus = focusWidget();
    QString focusName;
    QString focusCard;
    if (focus != nullptr && focus->parentWidget() != nullptr && focus->parentWidget()->objectName().startsWith("sheetLine-")) {
        focusName = focus->objectName();
        focusCard = focus->parentWidget()->objectName();
    }
    // Stops at one item, the trailing stretch.
    while (lines_->count() > 1) {
        QLayoutItem* item = lines_->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // Out of the sheet at once; deleted later, as its own button may be what ran this.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, which does not own its widget, so the two are
        // released separately.
        delete item;
    }
    int position = 0;
    for (const auto& [id, line] : state.invoices().activeCart().lines()) {
        QWidget* card = lineCard(id);
        // Cards go in at 0, 1, 2 and so on, in the order of the cart's lines, which keeps the
        // stretch behind them.
        lines_->insertWidget(position++, card);
        if (card->objectName() == focusCard) {
            // Keeps the keyboard on the same button, so a name can be pressed several times in a
            // row. When the line was removed no card matches and the focus is not restored.
            if (auto* again = card->findChild<QWidget*>(focusName)) again->setFocus(Qt::OtherFocusReason);
        }
    }
    // Set only when it differs: setText() moves the cursor to the end, which would disturb someone
    // editing in the middle. After typing the two are already equal; they differ when another
    // invoice became active or the paid text was emptied.
    if (paid_->text() != state.invoices().activePaidText()) paid_->setText(state.invoices().activePaidText());
    redrawFigures();
}

void CartSheet::redrawFigures() {
    PosState& state = till_.state();
    const double total = state.total();
    const std::optional<double> paid = parseNumber(paid_->text());
    // With a total of 20 and 15 paid, 5 is shown as remaining. Paid text that gives no number, a
    // full payment or more than the total leaves the label empty, and the small margin hides
    // floating-point remainders.
    if (paid && total - *paid > 0.0001) {
        remaining_->setText(t("المتبقي ", "Remaining ") + leftToRight(till_.cartMoney(total - *paid)));
    } else {
        remaining_->clear();
    }
    // The count, the dot and the amount are isolated as one left-to-right run, so they keep this
    // order inside Arabic text.
    total_->setText(leftToRight(smartNumber(state.count()) + QStringLiteral("  •  ") + till_.cartMoney(total)));
}

}  // namespace tpos
