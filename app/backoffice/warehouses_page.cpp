/*
 * Lists the warehouses, marks the one in use, and lets the user switch or add one. Switching and
 * adding both write to the database first and then run load(), which reads the rows and the active
 * id again, so the list shows what was stored. The work runs in detached coroutines that watch the
 * page through a QPointer, as it may be destroyed while they wait.
 */
#include "backoffice/warehouses_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "backoffice/report_parts.h"
#include "common/async.h"
#include "database/app_database.h"
#include "queries/app_queries.h"
#include "ui/page_parts.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {

WarehousesPage::WarehousesPage(QWidget* parent)
    : QWidget(parent),
      plus_(addButton()),
      model_(new RowListModel(
          [this](const Row& warehouse) {
              // The mark is worked out from activeId_ when a line is built, not stored in the row,
              // so activeId_ must be current before the rows are shown.
              const bool inUse = jsonInt(warehouse.value("id", Json())) == activeId_;
              ListLine line;
              line.icon = AppIcon::Shop;
              line.iconColor = inUse ? theme::blue : theme::grey;
              line.title = QString::fromStdString(jsonString(warehouse.value("name", Json())));
              line.titleBold = true;
              line.subtitle = inUse ? QStringLiteral("المستودع المستخدم حالياً") : QStringLiteral("اضغط للتبديل");
              if (inUse) {
                  line.endIcon = AppIcon::CheckCircle;
                  line.endIconColor = theme::blue;
              }
              return line;
          },
          this)),
      list_(new RowListView(model_)) {
    plus_->setToolTip(QStringLiteral("مستودع جديد"));
    connect(plus_, &QToolButton::clicked, this, [this] { startDetached(add()); });
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("warehousesPage"), QStringLiteral("المستودعات"), {plus_});
    auto* note = new QLabel(QStringLiteral("اختر المستودع الذي ستتم عليه المبيعات والمشتريات والجرد وإضافة المنتجات."));
    note->setObjectName(QStringLiteral("warehousesNote"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #6B7280; padding: 0 18px 8px 18px;"));
    layout->addWidget(note);
    layout->addWidget(thinDivider());
    list_->setObjectName(QStringLiteral("warehouseList"));
    layout->addWidget(list_, 1);
    connect(list_, &RowListView::lineClicked, this, [this](int row, RowListView::Part) {
        // The id is passed by value, so the switch does not depend on this row, which the reload
        // replaces.
        if (const Row* warehouse = model_->rowAt(row)) startDetached(choose(jsonInt(warehouse->value("id", Json()))));
    });
    startDetached(load());
}

QCoro::Task<void> WarehousesPage::load() {
    QPointer<WarehousesPage> self(this);
    std::vector<Row> rows = co_await AppQueries::instance().warehouses();
    const long long active = co_await AppQueries::instance().activeWarehouseId();
    // Both reads go into locals, so one check after the last wait is enough, and rows_ and
    // activeId_ change together: new rows are not paired with an old id.
    if (!self) co_return;
    rows_ = std::move(rows);
    activeId_ = active;
    model_->showRows(rows_, true);
    ++loads_;
}

QCoro::Task<void> WarehousesPage::choose(long long id) {
    QPointer<WarehousesPage> self(this);
    // The id is stored as text, 3 as "3". activeId_ is left alone here; load() sets it once the
    // write is done.
    co_await AppDatabase::instance().setSetting("active_warehouse_id", std::to_string(id));
    if (self) co_await self->load();
}

QCoro::Task<void> WarehousesPage::add() {
    QPointer<WarehousesPage> self(this);
    auto [dialog, layout] = backofficeDialog(this, QStringLiteral("مستودع جديد"), QStringLiteral("warehouseDialog"));
    QLineEdit* name = addField(layout, QStringLiteral("اسم المستودع *"), QString(), QStringLiteral("nameField"));
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("إضافة")));
    name->setFocus();
    const bool added = co_await dialog->run();
    // Checked before the field is read: the page may have gone while the dialog was open.
    if (!self || !added) co_return;
    const QString typed = name->text();
    // A name of spaces only trims to nothing and ends here, with no save and no reload.
    if (typed.trimmed().isEmpty()) co_return;
    // A name another warehouse has is refused by the database; that failure goes to the error log.
    co_await AppQueries::instance().saveWarehouse(typed.toStdString());
    if (self) co_await self->load();
}

}  // namespace tpos
