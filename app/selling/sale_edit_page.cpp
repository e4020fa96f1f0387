/*
 * Builds the page on which an existing sale is changed: its customer, the amount paid and its
 * lines. The state being edited lives in editor_; the fields write into it as they change, and
 * showLines and showResults redraw from it, so a handler changes editor_ first and redraws after.
 * The constructor builds the widgets and starts load(), which reads the products, customers and
 * sale items and then sets loaded_, the flag that scans and the page's own shortcuts wait for. The
 * page can be closed during a wait, so its coroutines hold a QPointer and test it before they
 * touch a member again.
 */
#include "selling/sale_edit_page.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "account/auth_service.h"
#include "business/business_service.h"
#include "common/async.h"
#include "common/errors.h"
#include "common/number_text.h"
#include "queries/app_queries.h"
#include "queries/document_queries.h"
#include "ui/document_pages.h"
#include "ui/first_focus.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/key_hints.h"
#include "ui/navigation.h"
#include "ui/page_keys.h"
#include "ui/page_bar.h"
#include "ui/page_parts.h"
#include "ui/row_list.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// An absent name is passed on as a null Json, so jsonString decides what such a row shows.
QString nameOf(const Json& row) { return QString::fromStdString(jsonString(row.value("name", Json()))); }

// A line of the invoice: a tap on it opens its dialog.
class LineRow : public QFrame {
public:
    // The callback must not be empty: it is called without a check, and an empty std::function
    // would throw on the first tap.
    explicit LineRow(std::function<void()> tap) : tap_(std::move(tap)) {
        setObjectName(QStringLiteral("invoiceLine"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on the release, and only inside the row, so a press can be cancelled by sliding off
    // before letting go. The pencil and the bin take their own clicks, so pressing them does not
    // open the dialog through the row as well.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap_();
    }

private:
    std::function<void()> tap_;
};

// The button is made without a parent; the layout it is added to gives it one, and with it an
// owner. The object name is more than a label for styling: showLines compares it to learn which
// kind of button held the focus.
QToolButton* lineButton(AppIcon icon, const QColor& colour, const QString& tooltip, const QString& name) {
    auto* button = new QToolButton();
    button->setObjectName(name);
    button->setIcon(appIcon(icon, colour));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    // A tool button takes the focus from Tab alone by default. With StrongFocus a click gives it
    // too, which lets showLines put the focus back on the matching button after a click has
    // redrawn the lines.
    button->setFocusPolicy(Qt::StrongFocus);
    enterPresses(button);
    return button;
}

const QString kScope = QStringLiteral("sale-edit");

}  // namespace

SaleEditPage::SaleEditPage(Row sale, QWidget* parent)
    : QWidget(parent), editor_(std::move(sale)), firstFocus_(new FirstFocus(this)) {
    setObjectName(QStringLiteral("saleEditPage"));
    setLayoutDirection(appTextDirection());
    // Every button shows where the keyboard stands, the line buttons that draw no frame included.
    setStyleSheet(QStringLiteral("QToolButton:focus, QPushButton#saveButton:focus { border: 2px solid #2563EB; "
                                 "border-radius: 8px; background: #EEF3FE; }"
                                 "#searchResults:focus { border: 2px solid #2563EB; }"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    saveButton_ = new QPushButton(QStringLiteral("حفظ"));
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    saveButton_->setFlat(true);
    saveButton_->setStyleSheet(QStringLiteral("QPushButton { color: #2563EB; font-weight: 800; padding: 6px 14px; }"
                                              "QPushButton:disabled { color: #B8BFCC; }"));
    connect(saveButton_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    enterPresses(saveButton_);
    root->addWidget(pageBar(this, QStringLiteral("تعديل ") + documentNumberInText(editor_.sale()), {saveButton_}));

    // The customer and the amount paid.
    auto* top = new QWidget();
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(12, 4, 12, 0);
    topRow->setSpacing(12);
    auto* customerBox = new QWidget();
    auto* customerColumn = new QVBoxLayout(customerBox);
    customerColumn->setContentsMargins(0, 0, 0, 10);
    customerColumn->setSpacing(4);
    auto* customerLabel = new QLabel(QStringLiteral("العميل"));
    customerLabel->setStyleSheet(QStringLiteral("color: #4B5563;"));
    customers_ = new QComboBox();
    customers_->setObjectName(QStringLiteral("customerBox"));
    customerLabel->setBuddy(customers_);
    customerColumn->addWidget(customerLabel);
    customerColumn->addWidget(customers_);
    // The text is set before textChanged is connected below, so showing the stored amount does not
    // count as typing.
    paid_ = new QLineEdit(editor_.paidText);
    paid_->setObjectName(QStringLiteral("paidField"));
    topRow->addWidget(customerBox, 2);
    topRow->addWidget(appField(paid_, SaleEditor::paidLabel(), {.number = true}), 1);
    root->addWidget(top);
    // The cash customer is the one entry added without data, so its invalid QVariant becomes
    // nullopt, a sale with no customer. Every other entry carries the customer's row id.
    connect(customers_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QVariant id = customers_->itemData(index);
        editor_.customerId = id.isValid() ? std::optional<long long>(id.toLongLong()) : std::nullopt;
    });
    connect(paid_, &QLineEdit::textChanged, this, [this](const QString& text) { editor_.paidText = text; });

    // The search with its results.
    searchPanel_ = new QWidget();
    searchPanel_->setObjectName(QStringLiteral("searchPanel"));
    auto* panel = new QVBoxLayout(searchPanel_);
    panel->setContentsMargins(10, 10, 10, 0);
    panel->setSpacing(0);
    search_ = new QLineEdit();
    search_->setObjectName(QStringLiteral("productSearch"));
    // A reader's code, wherever the page has the focus, adds its product as at the till; keys
    // typed by hand into the search stay there.
    ScanGuard::takeEachKeyAtOnce(search_);
    QPointer<SaleEditPage> self(this);
    // Returning false leaves the scan unclaimed while the page is still loading or hidden. Once
    // loaded and visible the page claims each scan, even one whose code matches no product;
    // takeScan reports that case itself.
    ScanGuard::instance().addReceiver(this, [self](const BarcodeCapture& capture) {
        if (!self || !self->loaded_ || !self->isVisible()) return false;
        self->takeScan(capture.code);
        return true;
    });
    search_->setPlaceholderText(QStringLiteral("اكتب للبحث ثم اختر الصنف"));
    search_->addAction(appIcon(AppIcon::Search, theme::grey), QLineEdit::LeadingPosition);
    clearSearch_ = search_->addAction(appIcon(AppIcon::Close, theme::grey), QLineEdit::TrailingPosition);
    clearSearch_->setToolTip(QStringLiteral("مسح البحث"));
    clearSearch_->setVisible(false);
    connect(clearSearch_, &QAction::triggered, search_, &QLineEdit::clear);
    panel->addWidget(appField(search_, QStringLiteral("إضافة صنف بالاسم أو الباركود")));
    // The order matters: showResults and arrange both read editor_.query, so it has to hold the
    // new text before either runs. On a narrow page arrange also swaps the lines for the results
    // as soon as something is typed.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        editor_.query = text;
        clearSearch_->setVisible(!text.isEmpty());
        showResults();
        arrange();
    });
    connect(search_, &QLineEdit::returnPressed, this, [this] { submitProduct(search_->text()); });
    resultsModel_ = new RowListModel(
        [this](const Row& product) {
            ListLine line;
            line.title = nameOf(product);
            line.titleBold = true;
            line.subtitle = money(jsonDouble(product.value("sale_price", Json())));
            // This mark depends on the invoice and not on the product alone, which is why the
            // methods that add or remove a line call showResults as well as showLines.
            if (editor_.hasLine(rowId(product))) line.subtitle += QStringLiteral(" • موجود في الفاتورة");
            line.action = QStringLiteral("إضافة إلى الفاتورة");
            line.actionIcon = AppIcon::CartAdd;
            return line;
        },
        this);
    results_ = new RowListView(resultsModel_);
    results_->setObjectName(QStringLiteral("searchResults"));
    connect(results_, &RowListView::lineClicked, this, [this](int row, RowListView::Part) {
        // The row is copied because addProduct refills this very model while it runs; a reference
        // into the model's rows would not survive that.
        if (const Row* product = resultsModel_->rowAt(row)) addProduct(Row(*product));
    });
    resultsStack_ = new QStackedWidget();
    // The position in the stack is the meaning: showResults selects 0 for the list and 1 for the
    // no-match text, so these two must be added in this order.
    resultsStack_->addWidget(results_);
    auto* noMatch = new QLabel(QStringLiteral("لا يوجد صنف مطابق"));
    noMatch->setObjectName(QStringLiteral("noMatch"));
    noMatch->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noMatch->setStyleSheet(QStringLiteral("color: #6B7280; padding: 16px;"));
    resultsStack_->addWidget(noMatch);
    panel->addWidget(resultsStack_, 1);

    // The lines of the invoice.
    linesColumn_ = new QWidget();
    auto* column = new QVBoxLayout(linesColumn_);
    column->setContentsMargins(12, 10, 12, 0);
    column->setSpacing(8);
    linesHeading_ = new QLabel();
    linesHeading_->setObjectName(QStringLiteral("linesHeading"));
    linesHeading_->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 900; color: #0F1E3C;"));
    column->addWidget(linesHeading_);
    // Here too the order counts: showLines selects 0 for the empty state and 1 for the scrolled
    // lines.
    linesStack_ = new QStackedWidget();
    linesStack_->addWidget(new EmptyState(AppIcon::Receipt, QStringLiteral("لا توجد أصناف في الفاتورة")));
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("invoiceLines"));
    scroll->setFocusPolicy(Qt::NoFocus);  // no stop of the Tab order: its buttons are
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* linesBox = new QWidget();
    linesBox->setObjectName(QStringLiteral("linesBox"));
    linesBox->setStyleSheet(QStringLiteral("#linesBox { background: white; }"));
    linesLayout_ = new QVBoxLayout(linesBox);
    linesLayout_->setContentsMargins(0, 0, 0, 0);
    linesLayout_->setSpacing(0);
    scroll->setWidget(linesBox);
    linesStack_->addWidget(scroll);
    column->addWidget(linesStack_, 1);

    auto* middle = new QWidget();
    middle_ = new QBoxLayout(QBoxLayout::LeftToRight, middle);
    middle_->setContentsMargins(0, 0, 0, 0);
    middle_->setSpacing(0);
    divider_ = new QFrame();
    divider_->setAttribute(Qt::WA_StyledBackground);
    divider_->setStyleSheet(QStringLiteral("background: #E5E7EB;"));
    middle_->addWidget(searchPanel_);
    middle_->addWidget(divider_);
    middle_->addWidget(linesColumn_, 1);
    middle_->addStretch(0);  // takes the room of the lines while a narrow page hides them
    root->addWidget(middle, 1);

    // The total.
    auto* bottom = new QWidget();
    bottom->setAttribute(Qt::WA_StyledBackground);
    bottom->setObjectName(QStringLiteral("totalBar"));
    bottom->setStyleSheet(QStringLiteral("#totalBar { background: white; border-top: 1px solid #E5E7EB; }"));
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(12, 12, 12, 12);
    auto* totalLabel = new QLabel(QStringLiteral("الإجمالي"));
    totalLabel->setStyleSheet(QStringLiteral("font-weight: 800;"));
    total_ = new QLabel();
    total_->setTextFormat(Qt::PlainText);  // the currency as typed
    total_->setObjectName(QStringLiteral("totalLabel"));
    total_->setStyleSheet(QStringLiteral("font-size: 23px; font-weight: 900; color: #2563EB;"));
    auto* hint = new QLabel(keyHintLine({QStringLiteral("Ctrl+Enter حفظ"), QStringLiteral("Ctrl+F بحث"),
                                         QStringLiteral("Tab للتنقل"), QStringLiteral("Enter أو Space للزر")},
                                        Qt::RightToLeft));
    hint->setObjectName(QStringLiteral("keysHint"));
    hint->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 11px;"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    bottomRow->addWidget(totalLabel);
    bottomRow->addWidget(hint, 1);
    bottomRow->addWidget(total_);
    root->addWidget(bottom);

    // The order of the Tab key as the eye reads the page: the bar, the customer and the amount paid,
    // the search and what it found, then the lines (showLines).
    if (auto* back = findChild<QWidget*>(QStringLiteral("backButton"))) setTabOrder(back, saveButton_);
    setTabOrder(saveButton_, customers_);
    setTabOrder(customers_, paid_);
    setTabOrder(paid_, search_);
    setTabOrder(search_, results_);

    arrange();
    showLines();
    pushPageCommands(this, kScope, keyCommands());
    // Started last: a coroutine may run at once up to its first wait, so the widgets and the
    // editor it works on have to exist already.
    startDetached(load());
}

std::vector<KeyCommand> SaleEditPage::keyCommands() {
    QPointer<SaleEditPage> self(this);
    const QString group = QStringLiteral("تعديل فاتورة البيع");
    // Tested when a command is about to run, not when it is built, so the shortcuts come alive
    // once load() has set loaded_ and the QPointer keeps them harmless after the page is gone.
    auto active = [self] { return self && self->loaded_ && pageTakesKeys(self); };
    auto command = [&](const char* id, std::vector<KeyStroke> strokes, QString label, std::function<void()> action) {
        // The label is copied rather than moved because the hidden field reads it again further
        // down. An empty label marks the command as hidden, as with the Tab command below.
        return KeyCommand{.id = QString::fromLatin1(id),
                          .strokes = std::move(strokes),
                          .label = label,
                          .group = group,
                          .action = std::move(action),
                          .allowInTextField = true,
                          .hidden = label.isEmpty(),
                          .enabled = active,
                          .takesKey = true};
    };
    std::vector<KeyCommand> commands{
        command("sale-edit-save",
                {KeyStroke{.key = {Qt::Key_Return, false}, .ctrl = true}, KeyStroke{.key = {Qt::Key_Enter, true}, .ctrl = true}},
                QStringLiteral("حفظ الفاتورة"),
                [self] {
                    if (self) startDetached(self->save());
                }),
        command("sale-edit-search", {KeyStroke{.key = {Qt::Key_F, false}, .ctrl = true}},
                QStringLiteral("الانتقال إلى البحث"),
                [self] {
                    if (!self) return;
                    self->search_->setFocus(Qt::ShortcutFocusReason);
                    self->search_->selectAll();
                }),
    };
    // Tab only moves the focus here: the shell's Tab would post the till's held sale.
    KeyCommand tab = command("sale-edit-tab", {KeyStroke{.key = {Qt::Key_Tab, false}}}, {}, {});
    // The command has no action of its own, and with takesKey off the key press goes on to Qt,
    // which moves the focus.
    tab.takesKey = false;
    commands.push_back(std::move(tab));
    // The window's other commands (the till's, the sections) ask before an unsaved edit is left.
    for (KeyCommand& guard : askBeforeLeaving(this, [self] { return self && self->editor_.changed(); }))
        commands.push_back(std::move(guard));
    return commands;
}

// Reads the three lists one after another and hands them to the editor together, so the page never
// shows products without the sale's items. If a read fails the error is passed on and loaded_
// stays false, which keeps scans and the page's shortcuts off.
QCoro::Task<void> SaleEditPage::load() {
    QPointer<SaleEditPage> self(this);
    // Taken before the first wait: the page may be closed during any of them.
    const long long saleId = editor_.saleId();
    std::vector<Row> products;
    std::vector<Row> customers;
    std::vector<Row> items;
    try {
        ProductsArgs activeProducts;  // named: see AppDatabase::run
        products = co_await AppQueries::instance().products(std::move(activeProducts));
        PartyListArgs activeCustomers;
        customers = co_await AppQueries::instance().customers(std::move(activeCustomers));
        items = co_await AppQueries::instance().saleItemsWithUnits(saleId);
    } catch (...) {
        // The keys held for the search go where the focus is.
        if (self) self->firstFocus_->give(nullptr);
        throw;
    }
    if (!self) co_return;
    editor_.take(std::move(products), std::move(customers), items);
    // Set only after the editor has its products; a scan let in earlier would be looked up in a
    // list not yet filled.
    loaded_ = true;
    fillCustomers();
    showResults();
    showLines();
    // The keys typed meanwhile land in the search, which finds nothing before the products are read.
    firstFocus_->give(search_);
}

void SaleEditPage::fillCustomers() {
    // Without the blocker, adding the first entry to the empty box would select it and fire
    // currentIndexChanged. That handler would write nullopt into editor_.customerId, and the
    // sale's customer would be lost before it is looked up below.
    const QSignalBlocker quiet(customers_);
    customers_->clear();
    customers_->addItem(QStringLiteral("عميل نقدي"));
    for (const Row& customer : editor_.customers()) customers_->addItem(nameOf(customer), rowId(customer));
    int current = 0;
    // findData answers -1 for an id that is not in the list; max turns that into 0, the cash
    // entry, where -1 would leave the box blank.
    if (editor_.customerId) current = std::max(customers_->findData(*editor_.customerId), 0);
    customers_->setCurrentIndex(current);
}

void SaleEditPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Read before arrange(), which overwrites wideShown_. The number of results differs between
    // the two layouts, so the search is repeated only when a resize crosses from one to the other.
    const bool wasWide = wideShown_;
    arrange();
    if (wasWide != wideShown_) showResults();
}

// Switches between two layouts: search beside the lines on a wide page, search above them on a
// narrow one. A fixed size sets both the minimum and the maximum, so each branch must first
// release the axis the other one fixed; otherwise a panel held at 240 high while narrow would keep
// that height beside the lines. Safe to call repeatedly, since it works from the current width and
// query alone.
void SaleEditPage::arrange() {
    const bool typed = !editor_.query.trimmed().isEmpty();
    wideShown_ = wide();
    if (wideShown_) {
        // In a right-to-left page Qt mirrors this direction, so the search then stands on the
        // right.
        middle_->setDirection(QBoxLayout::LeftToRight);
        searchPanel_->setMinimumHeight(0);
        searchPanel_->setMaximumHeight(QWIDGETSIZE_MAX);
        searchPanel_->setFixedWidth(360);
        divider_->setFixedWidth(1);
        divider_->setMinimumHeight(0);
        divider_->setMaximumHeight(QWIDGETSIZE_MAX);
        linesColumn_->setVisible(true);
        middle_->setStretchFactor(linesColumn_, 1);
    } else {
        middle_->setDirection(QBoxLayout::TopToBottom);
        searchPanel_->setMinimumWidth(0);
        searchPanel_->setMaximumWidth(QWIDGETSIZE_MAX);
        // Room for the field alone (its label stands above it) while nothing is typed.
        resultsStack_->setVisible(typed);
        searchPanel_->setFixedHeight(typed ? 240 : std::max(72, searchPanel_->layout()->minimumSize().height()));
        divider_->setFixedHeight(1);
        divider_->setMinimumWidth(0);
        divider_->setMaximumWidth(QWIDGETSIZE_MAX);
        linesColumn_->setVisible(!typed);
    }
    // A wide page keeps the results visible even with an empty query, since they have a column of
    // their own there.
    resultsStack_->setVisible(wideShown_ || typed);
}

void SaleEditPage::showResults() {
    std::vector<Row> rows;
    for (const Row* product : editor_.searchResults(wideShown_ ? 40 : 8)) rows.push_back(*product);
    // An empty list counts as no match only when something was typed. With a blank query, as
    // before the products are read, the plain empty list stays.
    const bool none = rows.empty() && !editor_.query.trimmed().isEmpty();
    resultsModel_->showRows(rows, true);
    resultsStack_->setCurrentIndex(none ? 1 : 0);
}

void SaleEditPage::showLines() {
    // A line's button that held the focus: its line's button of that kind takes it again once
    // the lines are drawn anew; a removed line's goes to the line now in its place, else the
    // line before, else the search.
    QWidget* focused = window()->focusWidget();
    const bool lineFocused = focused != nullptr && focused->property("lineKey").isValid() &&
                             linesLayout_->parentWidget()->isAncestorOf(focused);
    const long long focusedKey = lineFocused ? focused->property("lineKey").toLongLong() : 0;
    const QString focusedButton = lineFocused ? focused->objectName() : QString();
    // shownKeys_ still lists the lines as last drawn, so this is the old position of the focused
    // line, known even if the line has since been removed.
    const int focusedAt =
        static_cast<int>(std::find(shownKeys_.begin(), shownKeys_.end(), focusedKey) - shownKeys_.begin());
    // Empties the layout completely, dividers and the closing stretch included; the stretch is an
    // item without a widget, hence the test below.
    while (QLayoutItem* item = linesLayout_->takeAt(0)) {
        // Deleted later: a row's own remove button may still be inside its click. Hidden, not
        // taken from the page: a widget without a parent would be a window of its own meanwhile.
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    const Cart& lines = editor_.lines();
    linesHeading_->setText(QStringLiteral("أصناف الفاتورة الحالية (") + QString::number(lines.size()) + u')');
    QWidget* previous = results_;
    // Filled in the order the lines are drawn. The focus code below uses a position among the
    // cart's ids as an index here, so both must follow the same order.
    std::vector<QToolButton*> buttons;  // of each line, the kind that had the focus
    for (const auto& [lineKey, line] : lines.lines()) {
        // A plain copy for the lambdas, which outlive this loop. They keep the key and not the
        // line, so a click looks the line up afresh.
        const long long key = lineKey;
        auto* row = new LineRow([this, key] { startDetached(editLine(key)); });
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 8, 10, 8);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* name = new QLabel(nameOf(line));
        name->setObjectName(QStringLiteral("lineName"));
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("font-weight: 800; color: #0F1E3C;"));
        texts->addWidget(name);
        const double price = linePrice(line).value_or(0);
        const double quantity = lineQuantity(line);
        // A unit's name, isolated, leaves the figures in their own left-to-right order.
        QString counted = quantityInUnit(quantity, line);
        if (otherLineUnit(line)) counted = QChar(0x2066) + counted + QChar(0x2069);  // LRI ... PDI
        auto* figures = new QLabel(money(price) + QStringLiteral(" × ") + counted + QStringLiteral(" = ") +
                                   money(price * quantity));
        figures->setObjectName(QStringLiteral("lineFigures"));
        figures->setTextFormat(Qt::PlainText);  // the currency as typed
        // Figures alone would follow their own left-to-right order to the left edge: keep them under the name.
        figures->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                              (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
        figures->setStyleSheet(QStringLiteral("color: #6B7280;"));
        texts->addWidget(figures);
        if (SaleEditor::unavailable(line)) {
            auto* gone = new QLabel(QStringLiteral("لم يعد متاحًا: احذفه قبل الحفظ"));
            gone->setObjectName(QStringLiteral("lineUnavailable"));
            gone->setStyleSheet(QStringLiteral("color: #DC2626; font-weight: 700;"));
            texts->addWidget(gone);
        }
        layout->addLayout(texts, 1);
        QToolButton* edit = lineButton(AppIcon::Edit, theme::blue, QStringLiteral("تعديل السعر والكمية"),
                                       QStringLiteral("editLine"));
        QToolButton* remove = lineButton(AppIcon::Bin, theme::red, QStringLiteral("حذف الصنف من الفاتورة"),
                                         QStringLiteral("removeLine"));
        edit->setProperty("lineKey", key);
        remove->setProperty("lineKey", key);
        // When no line button had the focus the name is empty and the pencil is taken, but the
        // list is then not used.
        buttons.push_back(focusedButton == remove->objectName() ? remove : edit);
        connect(edit, &QToolButton::clicked, this, [this, key] { startDetached(editLine(key)); });
        connect(remove, &QToolButton::clicked, this, [this, key] { removeLine(key); });
        layout->addWidget(edit);
        layout->addWidget(remove);
        linesLayout_->addWidget(row);
        linesLayout_->addWidget(thinDivider());
        row->show();  // now, not when the event loop turns: its button may take the focus below
        // As the eye reads the line: its pencil, then its bin, after the line above.
        setTabOrder(previous, edit);
        setTabOrder(edit, remove);
        previous = remove;
    }
    linesLayout_->addStretch(1);
    linesStack_->setCurrentIndex(lines.empty() ? 0 : 1);
    total_->setText(money(editor_.total()));
    const std::vector<long long> keys = lines.ids();
    if (lineFocused) {
        const auto same = std::find(keys.begin(), keys.end(), focusedKey);
        QWidget* next = search_;
        if (same != keys.end()) {
            next = buttons[static_cast<size_t>(same - keys.begin())];
        } else if (!buttons.empty()) {
            next = buttons[static_cast<size_t>(std::min(focusedAt, static_cast<int>(buttons.size()) - 1))];
        }
        next->setFocus(Qt::TabFocusReason);
    }
    // Replaced only at the end, because the search for focusedAt above needs the previous order.
    shownKeys_ = keys;
}

// When the editor finds no product for the text, nothing happens and the text stays in the field
// to be corrected.
void SaleEditPage::submitProduct(const QString& text) {
    if (const Row* product = editor_.submitted(text)) addProduct(Row(*product));
}

// The caller must pass a row that does not live in the results model, because clearing the search
// refills it through textChanged. The focus goes to the search before showLines runs, so showLines
// finds no line button focused and leaves it there.
void SaleEditPage::addProduct(const Row& product) {
    editor_.change(product);
    search_->clear();
    editor_.query.clear();
    search_->setFocus();
    showLines();
    // Needed even after the clear: if the search was already empty, textChanged did not fire and
    // the added product would not get its mark.
    showResults();
}

// Unlike addProduct this leaves the search text and the focus alone, so a scan does not disturb
// what is being typed. The reader is answered first in both cases; an unknown code then changes
// nothing on the page.
void SaleEditPage::takeScan(const QString& code) {
    const Row* product = editor_.scanned(code);
    ScanGuard::instance().answer(this, code, product != nullptr);
    if (product == nullptr) return;
    editor_.change(*product);
    showLines();
    showResults();
}

void SaleEditPage::removeLine(long long key) {
    // A key that is no longer in the invoice changes nothing, so the redraw is skipped.
    if (!editor_.remove(key)) return;
    showLines();
    showResults();
}

QCoro::Task<void> SaleEditPage::editLine(long long key) {
    // This pointer is used only until the dialog runs. The lines may change during the wait, so
    // afterwards the line is addressed by its key again.
    const Json* held = editor_.lines().find(key);
    if (held == nullptr) co_return;
    QPointer<SaleEditPage> self(this);
    // Read once and used twice: it locks the price field here and is passed to applyLineEdit, so
    // the field and the applied edit follow the same answer.
    const bool mayChangePrice = AuthService::instance().can(permission::changePrice);
    auto* dialog = new SheetDialog(this, SheetDialog::Placement::Centre);
    dialog->setObjectName(QStringLiteral("lineDialog"));
    dialog->setLayoutDirection(appTextDirection());
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->addWidget(dialogTitle(nameOf(*held)));
    auto* fields = new QWidget();
    auto* fieldsLayout = new QVBoxLayout(fields);
    fieldsLayout->setContentsMargins(0, 8, 0, 0);
    auto* quantity = new QLineEdit();
    quantity->setObjectName(QStringLiteral("quantityField"));
    setNumberValue(quantity, lineQuantity(*held));
    auto* price = new QLineEdit();
    price->setObjectName(QStringLiteral("priceField"));
    setNumberValue(price, linePrice(*held).value_or(0));
    price->setReadOnly(!mayChangePrice);
    // The quantity counts the line's own unit.
    QString quantityLabel = QStringLiteral("الكمية");
    if (const std::optional<LineUnit> unit = otherLineUnit(*held)) quantityLabel += QStringLiteral(" (") + unit->name + u')';
    fieldsLayout->addWidget(appField(quantity, quantityLabel, {.number = true}));
    fieldsLayout->addWidget(appField(price, QStringLiteral("سعر البيع بالدولار"), {.number = true}));
    layout->addWidget(fields);
    QWidget* buttons = dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("تطبيق"));
    layout->addWidget(buttons);
    quantity->setFocus();
    quantity->selectAll();
    const bool applied = co_await dialog->run();
    // A window that closed took the page and the dialog's fields with it: read them after the checks.
    if (!self || !applied) co_return;
    const SaleEditor::LineTexts typed{quantity->text(), price->text()};
    // The texts go over as typed, and the editor decides whether they can be applied; on false the
    // page is left as it was drawn.
    if (editor_.applyLineEdit(key, typed, mayChangePrice)) {
        showLines();
        showResults();
    }
}

QCoro::Task<void> SaleEditPage::save() {
    // Disabling the button does not stop Ctrl+Enter, which calls save() directly, so this flag is
    // what keeps a second save from starting while the first is waiting.
    if (saving_) co_return;
    if (editor_.lines().empty()) {
        showMessage(this, QStringLiteral("لا يمكن حفظ فاتورة فارغة"));
        co_return;
    }
    SaveSaleArgs args;
    // Building the arguments can refuse the edit; the reason is shown and the page stays open.
    // This happens before saving_ is set, so the early returns have nothing to undo.
    try {
        args = editor_.saveArgs(currentUserId());
    } catch (const InvalidArgument& refused) {
        showMessage(this, QString::fromStdString(refused.what()));
        co_return;
    }
    QPointer<SaleEditPage> self(this);
    saving_ = true;
    saveButton_->setEnabled(false);
    const bool saved = co_await postDocument(this, BusinessService::instance().saveSale(std::move(args)));
    // When the page was closed during the save, its members are gone, so nothing more may be
    // touched.
    if (!self) co_return;
    saving_ = false;
    saveButton_->setEnabled(true);
    // The page closes only after a successful save. Otherwise it stays with the edits in place and
    // the button enabled, ready for another try.
    if (saved) closeSaved(this);
}

}  // namespace tpos
