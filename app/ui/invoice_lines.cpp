/*
 * Builds what the saved-invoice lists have in common: the text and colours of an invoice's row,
 * the sheet that shows its lines, the entries of its action menu, and the page that reads,
 * searches and shows the list. Rows come in through the virtual readPage by way of the loader,
 * whose onLoaded callback hands them to the model and switches between the empty notice and the
 * list. Opening an invoice reads its lines with readItems, turns them into a sheet through
 * sheetParts and runs that sheet, whose button leads to the subclass's menu. The page may be
 * destroyed while a coroutine waits, so code that needs it after an await checks a QPointer first.
 */
#include "ui/invoice_lines.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "common/async.h"
#include "common/number_text.h"
#include "common/time_text.h"
#include "queries/document_queries.h"
#include "ui/formatting.h"
#include "ui/form_parts.h"
#include "ui/icons.h"
#include "ui/key_routing.h"
#include "ui/navigation.h"
#include "ui/paged_loader.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"
#include "database/order_clock.h"

namespace tpos {
namespace {

constexpr int kContentListHeight = 420;

double number(const Row& row, const char* key) { return jsonDouble(row.value(key, Json())); }

}  // namespace

QString todayText() { return QString::fromStdString(localTimeText(documentNow())).left(10); }

// Text order equals date order only while both texts start with the year and pad month and day.
// With today "2024-03-10", a due date "2024-03-09" is smaller and so overdue, while "2024-03-10"
// or "2024-03-10 08:00" is not. The negated test also turns away a rest that is NaN.
bool isOverdue(double rest, const Json& dueDate, const QString& today) {
    if (!(rest > 0) || !dueDate.is_string()) return false;
    return QString::fromStdString(dueDate.get<std::string>()) < today;
}

ListLine invoiceLine(const Row& invoice, const char* nameKey, double rest, const QColor& totalColor) {
    ListLine line;
    line.leading = documentNumberInText(invoice);
    line.leadingColor = theme::blue;
    line.leadingBold = true;
    line.title = QString::fromStdString(jsonString(invoice.value(nameKey, Json())));
    line.titleBold = true;
    line.subtitle = shortDate(invoice.value("created_at", Json()));
    line.subtitleColor = isOverdue(rest, invoice.value("due_date", Json()), todayText()) ? theme::red : theme::grey;
    line.trailing = money(number(invoice, "total"));
    line.trailingColor = totalColor;
    if (rest > 0) {
        // Right to left whatever the list's direction, the amount kept in the order of the total above.
        line.trailingLink = QStringLiteral("\u2067متبقي \u2066") + money(rest) + QStringLiteral("\u2069\u2069");
        line.trailingLinkColor = theme::red;
    }
    return line;
}

// Builds the sheet without running it: the caller connects the menu button and then runs the
// dialog.
InvoiceSheet invoiceSheet(QWidget* context, const InvoiceSheetParts& parts) {
    auto* sheet = new SheetDialog(context);
    sheet->setObjectName(QStringLiteral("invoiceSheet"));
    sheet->setLayoutDirection(context->layoutDirection());
    if (parts.heightShare > 0) sheet->setHeightShare(parts.heightShare);
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout();
    auto* title = new QLabel(parts.title);
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 900; color: #0F1E3C;").arg(parts.titleSize));
    auto* menuButton = new QToolButton();
    menuButton->setObjectName(QStringLiteral("invoiceMenuButton"));
    menuButton->setIcon(appIcon(AppIcon::MoreVertical, theme::navy));
    menuButton->setIconSize(QSize(22, 22));
    menuButton->setAutoRaise(true);
    menuButton->setToolTip(QStringLiteral("خيارات الفاتورة"));
    header->addWidget(title, 1);
    header->addWidget(menuButton);
    layout->addLayout(header);
    layout->addWidget(thinDivider());

    // The parts are const, so the rows are copied to be numbered. The line function below sees one
    // row and not its index, so the number travels in the row as "position".
    std::vector<Row> items = parts.items;
    for (size_t i = 0; i < items.size(); ++i) items[i]["position"] = static_cast<long long>(i + 1);
    // The model keeps the line function after this call returns, so the function captures its own
    // copies of the key and the flag, not a reference to the parts.
    const std::string priceKey = parts.priceKey;
    const bool bold = parts.boldLineTotals;
    auto* model = new RowListModel(
        [priceKey, bold](const Row& item) {
            ListLine line;
            line.leading = QString::number(jsonInt(item.value("position", Json())));
            line.leadingBadge = true;
            line.title = QString::fromStdString(jsonString(item.value("product_name", Json())));
            line.subtitle = smartNumber(number(item, "quantity")) + QStringLiteral(" × ") +
                            money(number(item, priceKey.c_str()));
            line.trailing = money(number(item, "total"));
            line.trailingBold = bold;
            return line;
        },
        sheet);
    model->showRows(items, true);
    auto* list = new RowListView(model);
    list->setObjectName(QStringLiteral("invoiceLines"));
    if (parts.heightShare > 0) {
        layout->addWidget(list, 1);
    } else {
        // Needs the model filled already, as it adds up the height of its rows. Five rows of 60
        // give a minimum height of 302; ten would give 602 and are capped at 420.
        int height = 0;
        for (int i = 0; i < model->rowCount(); ++i) height += list->sizeHintForRow(i);
        list->setMinimumHeight(std::min(height + 2, kContentListHeight));
        layout->addWidget(list);
    }
    layout->addWidget(thinDivider());

    auto* footer = new QHBoxLayout();
    auto* start = new QLabel(parts.footer);
    start->setObjectName(QStringLiteral("sheetFooter"));
    start->setTextFormat(Qt::PlainText);
    start->setStyleSheet(QStringLiteral("font-weight: 700; color: #0F1E3C;"));
    auto* total = new QLabel(money(parts.total));
    total->setObjectName(QStringLiteral("sheetTotal"));
    total->setTextFormat(Qt::PlainText);  // the currency as typed
    total->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 900; color: #2563EB;"));
    footer->addWidget(start, 1);
    footer->addWidget(total);
    layout->addLayout(footer);
    return {sheet, menuButton};
}

QMenu* invoiceMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("invoiceMenu"));
    menu->setLayoutDirection(parent->layoutDirection());
    return menu;
}

std::optional<QString> sharedCopyMessage(const SharedCopy& copy) {
    if (copy.shown) return std::nullopt;
    return savedFileMessage(copy.path);
}

void addInvoiceAction(QMenu* menu, AppIcon icon, const QColor& colour, const QString& text, const QString& value) {
    QAction* action = menu->addAction(appIcon(icon, colour), text);
    action->setData(value);
}

// A row without has_returns counts as 0, so its invoice stays open to change.
bool hasReturns(const Row& invoice) { return jsonInt(invoice.value("has_returns", Json(0))) != 0; }

QString withReturnsText(const QString& action) { return action + QStringLiteral(" — لها مرتجعات"); }

void addChangeAction(QMenu* menu, AppIcon icon, const QColor& colour, const QString& text, const QString& value,
                     bool returned) {
    addInvoiceAction(menu, icon, colour, returned ? withReturnsText(text) : text, value);
    // The entry just added is the last of the menu's actions, so nothing may be added between
    // these two lines.
    menu->actions().back()->setEnabled(!returned);
}

// The frame must bring a search field, since it is used without a null check. No read may start in
// this constructor: readPage is pure virtual here and the subclass is not built yet, so the
// subclass starts the first one.
InvoiceListPage::InvoiceListPage(const Frame& frame, std::function<ListLine(const Row&)> line, QWidget* parent)
    : QWidget(parent),
      search_(frame.search),
      searchTimer_(new QTimer(this)),
      model_(new RowListModel(std::move(line), this)),
      list_(new RowListView(model_)),
      stack_(new QStackedWidget()) {
    loader_ = new PagedLoader(kPageSize, kNextPageDistance, [this](long long offset, bool) { return readPage(offset); }, this);
    loader_->onLoaded = [this](bool reset) { showLoaded(reset); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PageHeader(frame.title, QString(), frame.headerAction));
    auto* searchBox = new QWidget();
    auto* searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(18, 0, 18, 10);
    search_->setObjectName(QStringLiteral("searchField"));
    searchLayout->addWidget(search_);
    layout->addWidget(searchBox);

    stack_->setObjectName(QStringLiteral("listStack"));
    // The notice must be added first and the list second: showLoaded picks them by the indexes 0
    // and 1.
    stack_->addWidget(new EmptyState(frame.emptyIcon, frame.emptyText));
    list_->setObjectName(frame.listName);
    stack_->addWidget(list_);
    layout->addWidget(stack_, 1);

    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(frame.searchDelayMs);
    // Starting a running timer begins its wait again, so a burst of typing ends in one read. With
    // a delay of 300 ms, changes at 0, 100 and 200 ms lead to a single read at about 500 ms.
    connect(search_, &QLineEdit::textChanged, searchTimer_, qOverload<>(&QTimer::start));
    connect(searchTimer_, &QTimer::timeout, this, [this] { startDetached(load()); });
    loader_->follow(list_->verticalScrollBar());
}

InvoiceListPage::~InvoiceListPage() { searchTimer_->stop(); }

QCoro::Task<void> InvoiceListPage::load(bool reset) {
    QCoro::Task<void> task = loader_->load(reset);
    co_await std::move(task);
}

void InvoiceListPage::showLoaded(bool reset) {
    model_->showRows(loader_->rows(), reset, loader_->hasMore());
    stack_->setCurrentIndex(loader_->rows().empty() ? 0 : 1);
}

// Takes the invoice by value, because a reference could dangle while the coroutine is suspended.
QCoro::Task<void> InvoiceListPage::openSheet(Row invoice) {
    QPointer<InvoiceListPage> self(this);
    const PopupAhead ahead;  // the invoice's sheet, once its lines are read
    std::vector<Row> items = co_await readItems(jsonInt(invoice.value("id", Json())));
    if (!self) co_return;
    const InvoiceSheet sheet = invoiceSheet(this, sheetParts(invoice, std::move(items)));
    QPointer<SheetDialog> guard(sheet.dialog);
    QToolButton* button = sheet.menuButton;
    // The handler holds guarded pointers and its own copy of the invoice. The menu's position is
    // the button's bottom left corner in screen coordinates.
    connect(button, &QToolButton::clicked, sheet.dialog, [self, guard, button, invoice] {
        if (self) startDetached(self->invoiceMenu(guard, button->mapToGlobal(QPoint(0, button->height())), invoice));
    });
    // Set before the sheet runs, so messages raised from its menu appear over it. The QPointer
    // turns null when the dialog is deleted, and messageContext then falls back to the page.
    openSheet_ = sheet.dialog;
    co_await sheet.dialog->run();
}

// The cast gives both branches a common type, which the conditional operator needs.
QWidget* InvoiceListPage::messageContext() { return openSheet_ ? static_cast<QWidget*>(openSheet_.data()) : this; }

QCoro::Task<void> InvoiceListPage::openAndReload(QWidget* page) {
    QPointer<InvoiceListPage> self(this);
    const bool saved = co_await pushPage(this, page);
    // The page pointer is tested first, as this list may have gone while the pushed page was open.
    if (self && saved) co_await load();
}

QCoro::Task<void> InvoiceListPage::deleteAndReload(QCoro::Task<void> deleting) {
    QPointer<InvoiceListPage> self(this);
    try {
        co_await std::move(deleting);
        // When the page closed during the deletion, there is neither a reload nor a message.
        if (!self) co_return;
        co_await load();
        if (self) showMessage(this, QStringLiteral("حُذفت الفاتورة وأُعيد المخزون"));
    } catch (const std::exception& error) {
        if (self) showMessage(this, QStringLiteral("تعذر حذف الفاتورة: ") + QString::fromStdString(error.what()));
    }
}

}  // namespace tpos
