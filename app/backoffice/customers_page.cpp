/*
 * Builds the customer list screen and runs its reads and edits as coroutines. Typing, choosing a
 * sort order, and saving or archiving a customer all lead to load(true), which has the loader call
 * readPage with the current search text and order. On such a reset readPage leaves the debt total
 * in pendingDebt_; the loader's onLoaded callback then moves it to totalDebt_ and showLoaded
 * redraws the list and the footer. Code that needs the page after an await reaches it through a
 * QPointer, because the page can be destroyed while the coroutine waits.
 */
#include "backoffice/customers_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "business/business_service.h"
#include "common/async.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/page_parts.h"
#include "ui/paged_loader.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// A key the row lacks is handed on as a null Json, so jsonString's treatment of null decides the
// text shown.
QString text(const Row& row, const char* key) { return QString::fromStdString(jsonString(row.value(key, Json()))); }

// The amount is drawn without its sign, and only the colour tells which way the balance goes: -250
// shows as 250 in the colour signColor gives a negative number. A phone made up only of spaces
// leaves the subtitle unset.
ListLine customerLine(const Row& row) {
    const double balance = jsonDouble(row.value("balance", Json()));
    ListLine line;
    line.title = text(row, "name");
    line.titleBold = true;
    const QString phone = text(row, "phone");
    if (!phone.trimmed().isEmpty()) line.subtitle = phone;
    line.trailing = money(std::fabs(balance));
    line.trailingColor = signColor(balance);
    return line;
}

}  // namespace

CustomersPage::CustomersPage(QWidget* parent)
    : QWidget(parent),
      search_(searchField(QStringLiteral("بحث بالاسم أو الهاتف"))),
      searchTimer_(new QTimer(this)),
      model_(new RowListModel(customerLine, this)),
      list_(new RowListView(model_)),
      footer_(new QLabel()) {
    setObjectName(QStringLiteral("customersPage"));
    setLayoutDirection(Qt::RightToLeft);
    // Created before the rest of the constructor because showLoaded, follow and the first load all
    // dereference loader_.
    loader_ = new PagedLoader(kPageSize, 250, [this](long long offset, bool reset) { return readPage(offset, reset); }, this);
    loader_->onLoaded = [this](bool reset) {
        // The new total is taken over only here, together with the rows of the same reset, so the
        // footer does not change ahead of the list. Loading a further page keeps the old total.
        if (reset) totalDebt_ = pendingDebt_;
        showLoaded(reset);
    };

    auto* actions = new QWidget();
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    QToolButton* sortButton = partySortButton(QStringLiteral("ترتيب العملاء"), [this](QString sort) { setSort(sort); });
    QToolButton* printButton = headerButton(AppIcon::Print, QStringLiteral("طباعة أرصدة العملاء"));
    printButton->setObjectName(QStringLiteral("printButton"));
    connect(printButton, &QToolButton::clicked, this, [this] {
        // The page is passed as a parameter, not captured: parameters are copied into the
        // coroutine frame, while captures would stay in a temporary lambda that is gone once this
        // statement ends. If the page closes during printing, the QPointer turns null and the
        // failure message is skipped.
        startDetached([](QPointer<CustomersPage> page) -> QCoro::Task<void> {
            try {
                co_await PrintService::instance().printCustomers();
            } catch (const std::exception& error) {
                if (page) showMessage(page, QStringLiteral("تعذرت الطباعة: ") + failureText(error));
            }
        }(this));
    });
    // The qualification is needed because the variable being declared already hides the function
    // of the same name.
    QToolButton* addButton = tpos::addButton();
    connect(addButton, &QToolButton::clicked, this, [this] { startDetached(add()); });
    actionRow->addWidget(sortButton);
    actionRow->addWidget(printButton);
    actionRow->addWidget(addButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PageHeader(QStringLiteral("العملاء"), QString(), actions));
    auto* searchBox = new QWidget();
    auto* searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(18, 0, 18, 10);
    search_->setObjectName(QStringLiteral("searchField"));
    searchLayout->addWidget(search_);
    layout->addWidget(searchBox);

    auto* stack = new QStackedWidget();
    stack->setObjectName(QStringLiteral("listStack"));
    empty_ = new EmptyState(AppIcon::People, QStringLiteral("لا يوجد عملاء"));
    stack->addWidget(empty_);
    stack->addWidget(list_);
    list_->setObjectName(QStringLiteral("customerList"));
    layout->addWidget(stack, 1);

    footer_->setObjectName(QStringLiteral("debtFooter"));
    footer_->setAlignment(Qt::AlignCenter);
    footer_->setTextFormat(Qt::PlainText);
    footer_->setStyleSheet(QStringLiteral("background: white; border-top: 1px solid #E5E7EB; padding: 12px;"
                                          " font-weight: 700; color: #0F1E3C;"));
    layout->addWidget(footer_);
    // Draws the page once before anything is read. It has to follow the stack, empty_ and footer
    // setup, since showLoaded uses all three.
    showLoaded();

    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(300);
    // Each keystroke restarts the 300 ms single-shot timer, so changes at 0, 100 and 200 ms cause
    // one load, at about 500 ms.
    connect(search_, &QLineEdit::textChanged, searchTimer_, qOverload<>(&QTimer::start));
    connect(searchTimer_, &QTimer::timeout, this, [this] { startDetached(load(true)); });
    loader_->follow(list_->verticalScrollBar());
    connect(list_, &RowListView::lineClicked, this, [this](int row, RowListView::Part) { rowClicked(row); });
    startDetached(load(true));
}

CustomersPage::~CustomersPage() = default;

QCoro::Task<void> CustomersPage::load(bool reset) {
    QCoro::Task<void> task = loader_->load(reset);
    co_await std::move(task);
}

QCoro::Task<std::vector<Row>> CustomersPage::readPage(long long offset, bool reset) {
    QPointer<CustomersPage> self(this);
    // Search text and order are copied before the first await, so typing during the read does not
    // alter a query under way. With a limit of 60, offset 60 asks for the 61st to the 120th
    // customer.
    PartyListArgs args{.query = search_->text().toStdString(), .sort = sort_.toStdString(), .limit = kPageSize,
                       .offset = offset};
    std::vector<Row> rows = co_await AppQueries::instance().customers(std::move(args));
    if (reset) {
        // The total does not depend on the offset, so only a reset pays for this second query. The
        // page is checked again before the member is written, as both awaits may outlast it.
        const double debt = co_await AppQueries::instance().totalCustomerDebt();
        if (self) pendingDebt_ = debt;
    }
    co_return rows;
}

void CustomersPage::showLoaded(bool reset) {
    model_->showRows(loader_->rows(), reset, loader_->hasMore());
    // Adding list_ to the stack made the stack its parent, which is how it is found again here.
    // Wrapping the list in another widget would make this static_cast wrong.
    auto* stack = static_cast<QStackedWidget*>(list_->parentWidget());
    stack->setCurrentWidget(loader_->rows().empty() ? empty_ : static_cast<QWidget*>(list_));
    footer_->setText(QStringLiteral("مجموع الديون: ") + money(totalDebt_));
}

void CustomersPage::setSort(const QString& sort) {
    // Set before the load starts, because readPage picks the order up from sort_.
    sort_ = sort;
    startDetached(load(true));
}

void CustomersPage::rowClicked(int row) {
    // rowAt can return null, in which case the click does nothing. details takes its Row by value,
    // so the coroutine keeps its own copy even if the model's rows are replaced by a reload.
    if (const Row* customer = model_->rowAt(row)) startDetached(details(*customer));
}

// The optional row decides between the two uses: it sets the title, prefills the fields and later
// supplies the id. Being a by-value parameter, it stays valid in the coroutine frame while the
// dialog is open.
QCoro::Task<void> CustomersPage::add(std::optional<Row> customer) {
    QPointer<CustomersPage> self(this);
    auto* dialog = new SheetDialog(this, SheetDialog::Placement::Centre);
    dialog->setObjectName(QStringLiteral("customerForm"));
    dialog->setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->addWidget(dialogTitle(customer ? QStringLiteral("تعديل العميل") : QStringLiteral("عميل جديد")));
    auto* name = new QLineEdit(customer ? text(*customer, "name") : QString());
    auto* phone = new QLineEdit(customer ? text(*customer, "phone") : QString());
    auto* address = new QLineEdit(customer ? text(*customer, "address") : QString());
    name->setObjectName(QStringLiteral("nameField"));
    phone->setObjectName(QStringLiteral("phoneField"));
    address->setObjectName(QStringLiteral("addressField"));
    auto* fields = new QWidget();
    auto* fieldsLayout = new QVBoxLayout(fields);
    fieldsLayout->setContentsMargins(0, 8, 0, 0);
    fieldsLayout->addWidget(appField(name, QStringLiteral("الاسم *")));
    fieldsLayout->addWidget(appField(phone, QStringLiteral("الهاتف")));
    fieldsLayout->addWidget(appField(address, QStringLiteral("العنوان")));
    layout->addWidget(fields);
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ")));
    requireFilled(dialog, name, QStringLiteral("الاسم مطلوب"));
    name->setFocus();
    const bool saved = co_await dialog->run();
    if (!saved) co_return;
    // Spaces at the ends are dropped from all three fields before saving, so a name typed as "
    // Ali " is stored as "Ali".
    const std::string trimmedName = name->text().trimmed().toStdString();
    // Only what the form shows: notes stored by another screen stay as they are.
    Json party = {{"name", trimmedName},
                  {"phone", phone->text().trimmed().toStdString()},
                  {"address", address->text().trimmed().toStdString()}};
    // Stays empty for a new customer; an edit carries the id of the row that was opened.
    std::optional<long long> id;
    if (customer) id = jsonInt(customer->value("id", Json()));
    auto task = BusinessService::instance().saveParty(
        {.party = std::move(party), .type = "customer", .userId = currentUserId(), .id = id});
    // The save does not depend on the page still being there; only the reload after it does. If
    // the save throws, the coroutine ends at this await and the list is not reloaded.
    co_await std::move(task);
    if (!self) co_return;
    co_await self->load(true);
}

// The row is taken by value because its name is needed for the question and its id only after the
// answer, when the list may have been reloaded.
QCoro::Task<void> CustomersPage::deactivate(Row customer) {
    QPointer<CustomersPage> self(this);
    const QString question = QStringLiteral("تعطيل العميل ") + text(customer, "name") + u'؟';
    const bool sure = co_await confirm(this, question);
    if (!sure) co_return;
    auto task = BusinessService::instance().archiveParty(
        {.id = jsonInt(customer.value("id", Json())), .type = "customer", .userId = currentUserId()});
    co_await std::move(task);
    if (!self) co_return;
    co_await self->load(true);
}

}  // namespace tpos
