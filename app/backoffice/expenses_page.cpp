/*
 * Shows the expenses in a paged list and lets the user add, correct, delete or dictate them.
 * PagedLoader asks readPage for rows and reports back through onLoaded, which fills the model and
 * chooses between the list and the empty state. Each change follows one path: a dialog or sheet is
 * awaited, the business service does the write, and load(true) reads the list again, so rows are
 * not edited in place. Any of these waits can outlast the page, so the coroutines that open a
 * dialog or sheet hold a QPointer and test it before touching the page again.
 */
#include "backoffice/expenses_page.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/auth_service.h"
#include "backoffice/assistant_hook.h"
#include "backoffice/report_parts.h"
#include "business/business_service.h"
#include "common/async.h"
#include "common/time_text.h"
#include "database/order_clock.h"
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

// A key the row lacks is handed on as a JSON null.
QString text(const Row& row, const char* key) { return QString::fromStdString(jsonString(row.value(key, Json()))); }

ListLine expenseLine(const Row& expense) {
    ListLine line;
    line.icon = AppIcon::ArrowOut;
    line.iconColor = theme::red;
    line.title = text(expense, "category");
    line.titleBold = true;
    // Only the first ten characters of the stored date are shown, so "2024-05-03 14:20" gives
    // "2024-05-03".
    line.subtitle = text(expense, "note") + QStringLiteral(" • ") + dateAfterWords(text(expense, "expense_date").left(10));
    line.trailing = money(jsonDouble(expense.value("amount", Json())));
    line.trailingColor = theme::red;
    line.trailingLeftToRight = true;
    return line;
}

}  // namespace

// Members are initialised in the order the header declares them, whatever the order here; model_
// must stay declared before list_, which is built on it.
ExpensesPage::ExpensesPage(QWidget* parent)
    : QWidget(parent),
      microphone_(headerButton(AppIcon::Mic, QStringLiteral("مصروف بالصوت"))),
      plus_(addButton()),
      body_(new QStackedWidget()),
      model_(new RowListModel(expenseLine, this)),
      list_(new RowListView(model_)) {
    loader_ = new PagedLoader(kPageSize, 250, [this](long long offset, bool) { return readPage(offset); }, this);
    // Runs after a load with the rows the loader holds. The empty state needs both no rows and
    // nothing more to read: no rows with hasMore() still true keeps the list in view.
    loader_->onLoaded = [this](bool reset) {
        model_->showRows(loader_->rows(), reset, loader_->hasMore());
        body_->setCurrentIndex(loader_->rows().empty() && !loader_->hasMore() ? 0 : 1);
    };

    microphone_->setObjectName(QStringLiteral("microphoneButton"));
    // The permission is read once, when the page is built; a later change shows only on a new
    // page.
    microphone_->setEnabled(AuthService::instance().can(permission::treasury));
    connect(microphone_, &QToolButton::clicked, this, [this] { startDetached(dictate()); });
    connect(plus_, &QToolButton::clicked, this, [this] { startDetached(add()); });
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("expensesPage"), QStringLiteral("المصروفات"), {microphone_, plus_});
    body_->setObjectName(QStringLiteral("listStack"));
    // The order of addWidget fixes the indexes used elsewhere: the empty state is 0 and the list
    // is 1.
    body_->addWidget(new EmptyState(AppIcon::Banknotes, QStringLiteral("لا توجد مصروفات")));
    list_->setObjectName(QStringLiteral("expenseList"));
    body_->addWidget(list_);
    body_->setCurrentIndex(1);
    layout->addWidget(body_, 1);
    // Until the first answer the model holds no rows but is told that more will come, so the page
    // does not open on the empty state.
    model_->showRows({}, true, true);

    loader_->follow(list_->verticalScrollBar());
    // rowAt can give null, hence the test. The row is passed by value, so the coroutine keeps its
    // own copy while the model changes under it.
    connect(list_, &RowListView::lineClicked, this, [this](int row, RowListView::Part) {
        if (const Row* expense = model_->rowAt(row)) startDetached(add(*expense));
    });
    connect(list_, &RowListView::lineHeld, this, [this](int row) {
        if (const Row* expense = model_->rowAt(row)) startDetached(removeExpense(*expense));
    });
    // Started last, when onLoaded and both stack pages are in place to take the result.
    startDetached(load(true));
}

ExpensesPage::~ExpensesPage() = default;

bool ExpensesPage::showsEmptyState() const { return body_->currentIndex() == 0; }

// The rows do not come back through this task; they reach the list through onLoaded.
QCoro::Task<void> ExpensesPage::load(bool reset) {
    QCoro::Task<void> task = loader_->load(reset);
    co_await std::move(task);
}

// Only the offset goes to the query, so changing kPageSize alters what the loader expects but not
// this call.
QCoro::Task<std::vector<Row>> ExpensesPage::readPage(long long offset) {
    std::vector<Row> rows = co_await AppQueries::instance().expenses(offset);
    co_return rows;
}

// One form serves both cases: with a row the fields start from its values and its id is sent on
// saving, without one they start empty.
QCoro::Task<void> ExpensesPage::add(std::optional<Row> expense) {
    QPointer<ExpensesPage> self(this);
    auto [dialog, layout] = backofficeDialog(this, expense ? QStringLiteral("تعديل المصروف") : QStringLiteral("مصروف جديد"),
                                             QStringLiteral("expenseDialog"));
    QLineEdit* category =
        addField(layout, QStringLiteral("الفئة *"), expense ? text(*expense, "category") : QString(), QStringLiteral("categoryField"));
    QLineEdit* amount = addField(
        layout, QStringLiteral("المبلغ *"),
        expense ? QString::fromStdString(realText(jsonDouble(expense->value("amount", Json())))) : QString(),
        QStringLiteral("amountField"), true);
    QLineEdit* note =
        addField(layout, QStringLiteral("البيان"), expense ? text(*expense, "note") : QString(), QStringLiteral("noteField"));
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ")));
    category->setFocus();
    const bool saved = co_await dialog->run();
    if (!self || !saved) co_return;

    // The fields are copied into plain values before the next wait. Outer spaces go, so " rent "
    // is saved as "rent".
    const std::string categoryText = category->text().trimmed().toStdString();
    const double value = amountOf(amount);
    const std::string noteText = note->text().trimmed().toStdString();
    try {
        if (expense) {
            // A correction keeps the day the expense was made on.
            auto task = BusinessService::instance().editExpense({.amount = value,
                                                                 .category = categoryText,
                                                                 .date = jsonString(expense->value("expense_date", Json())),
                                                                 .id = jsonInt(expense->value("id", Json())),
                                                                 .note = noteText,
                                                                 .userId = currentUserId()});
            co_await std::move(task);
        } else {
            // A new expense has no id to send and takes its date from the document clock at the
            // moment of saving.
            auto task = BusinessService::instance().addExpense({.amount = value,
                                                                .category = categoryText,
                                                                .date = localTimeText(documentNow()),
                                                                .note = noteText,
                                                                .userId = currentUserId()});
            co_await std::move(task);
        }
    } catch (const std::exception& error) {
        // On failure the list is not read again.
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (self) co_await self->load(true);
}

// Takes its own copy of the row, since the dialog may stay open while the list reloads.
QCoro::Task<void> ExpensesPage::removeExpense(Row expense) {
    QPointer<ExpensesPage> self(this);
    auto [dialog, layout] = backofficeDialog(this, QStringLiteral("حذف المصروف"), QStringLiteral("deleteExpenseDialog"));
    addText(layout,
            text(expense, "category") + QStringLiteral(" — ") + money(jsonDouble(expense.value("amount", Json()))) +
                QStringLiteral("\nسيعود المبلغ إلى الصندوق."),
            QStringLiteral("deleteMessage"));
    QWidget* buttons = confirmationButtons(dialog, QStringLiteral("تراجع"), QStringLiteral("حذف"));
    // The button is found by the object name "confirmButton", so that name has to match the one
    // confirmationButtons gives.
    makeDangerous(buttons->findChild<QPushButton*>(QStringLiteral("confirmButton")));
    layout->addWidget(buttons);
    const bool confirmed = co_await dialog->run();
    if (!self || !confirmed) co_return;
    try {
        auto task = BusinessService::instance().deleteExpense(
            {.id = jsonInt(expense.value("id", Json())), .userId = currentUserId()});
        co_await std::move(task);
    } catch (const std::exception& error) {
        if (self) showMessage(self, QStringLiteral("تعذر الحذف: ") + failureText(error));
        co_return;
    }
    if (!self) co_return;
    co_await load(true);
    // The reload was another wait, so the page is tested again before the message.
    if (self) showMessage(self, QStringLiteral("حُذف المصروف"));
}

// The list is read again only when the sheet ends with true; a cancelled one leaves it untouched.
QCoro::Task<void> ExpensesPage::dictate() {
    QPointer<ExpensesPage> self(this);
    auto task = openAssistantSheet(this, AssistantModule::expenses);
    const bool confirmed = co_await std::move(task);
    if (self && confirmed) co_await self->load(true);
}

}  // namespace tpos
