/*
 * Shows two lookup lists, each with an add button, and writes changes to their entries through
 * queries. Clicks and keys start edit or remove as detached coroutines. After a successful write
 * both run load, which reads the two lists again and refills the models, so the page never patches
 * single rows. The table name travels with each action and tells the query which list to change.
 * The page may be deleted while a coroutine waits, so each one holds a QPointer and tests it
 * before using the page again.
 */
#include "catalogue/categories_units_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/async.h"
#include "queries/app_queries.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/page_bar.h"
#include "ui/page_parts.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Compared in list() and passed to the queries as the table name, so it has to match what they
// expect.
const QString kCategories = QStringLiteral("categories");

// Both models use this, so categories and units look alike. The action set here is what comes back
// from the view as Part::Action.
ListLine entryLine(const Row& entry) {
    ListLine line;
    line.title = QString::fromStdString(jsonString(entry.value("name_ar", Json())));
    line.action = QStringLiteral("حذف");
    line.actionIcon = AppIcon::Bin;
    line.actionColor = theme::red;
    return line;
}

// Every line shown, without a scroll bar of its own: the page scrolls.
void fitLines(RowListView* list) {
    // The height depends on the rows present, so this has to run again after each showRows. Three
    // rows of 40 pixels with a frame of 1 give 122.
    int height = 0;
    for (int i = 0; i < list->model()->rowCount(); ++i) height += list->sizeHintForRow(i);
    list->setFixedHeight(height + 2 * list->frameWidth());
}

}  // namespace

// The views are created without a parent and get one when section() puts them into a card's
// layout; the models belong to the page.
CategoriesUnitsPage::CategoriesUnitsPage(QWidget* parent)
    : QWidget(parent),
      categoryModel_(new RowListModel(entryLine, this)),
      unitModel_(new RowListModel(entryLine, this)),
      categoryList_(new RowListView(categoryModel_)),
      unitList_(new RowListView(unitModel_)) {
    setObjectName(QStringLiteral("categoriesUnitsPage"));
    setLayoutDirection(appTextDirection());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(pageBar(this, tpos::tr(QStringLiteral("الفئات والوحدات"), QStringLiteral("Categories & units"))));
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);
    categoryList_->setObjectName(QStringLiteral("categoriesList"));
    unitList_->setObjectName(QStringLiteral("unitsList"));
    column->addWidget(section(QStringLiteral("فئات المنتجات"), kCategories, categoryList_));
    column->addWidget(section(QStringLiteral("وحدات القياس"), QStringLiteral("units"), unitList_));
    // Takes the spare height, so that short lists stay at the top instead of spreading apart.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // Comes last because load fills the models and sizes the lists built above.
    startDetached(load());
}

QWidget* CategoriesUnitsPage::section(const QString& title, const QString& table, RowListView* list) {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 18);
    column->setSpacing(5);
    auto* heading = new QHBoxLayout();
    auto* label = new QLabel(title);
    label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 900; color: #0F1E3C;"));
    auto* add = new QPushButton(appIcon(AppIcon::Plus, theme::blue), QString());
    add->setObjectName(table + QStringLiteral("Add"));
    add->setToolTip(QStringLiteral("إضافة"));
    add->setFixedSize(40, 34);
    add->setStyleSheet(QStringLiteral("QPushButton { background: #EEF3FE; border: none; border-radius: 10px; }"
                                      "QPushButton:focus { border: 2px solid #2563EB; }"));
    // The lambda keeps its own copy of the table name, because the reference parameter ends with
    // this call.
    connect(add, &QPushButton::clicked, this, [this, table] { startDetached(edit(table)); });
    heading->addWidget(label, 1);
    heading->addWidget(add);
    column->addLayout(heading);
    auto* card = new QFrame();
    theme::makeCard(card);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(4, 4, 4, 4);
    cardLayout->addWidget(list);
    column->addWidget(card);
    // Enter or a click on a line renames it; its bin, or the Delete key, removes it.
    connect(list, &RowListView::lineClicked, this, [this, table, list](int row, RowListView::Part part) {
        const Row* entry = list->rowModel()->rowAt(row);
        if (entry == nullptr) return;
        if (part == RowListView::Part::Action) {
            // The pointer leads into the model's rows, which a reload replaces. remove and edit
            // take the entry by value, so their copy lasts through their waits.
            startDetached(remove(table, *entry));
        } else {
            startDetached(edit(table, *entry));
        }
    });
    connect(list, &RowListView::lineHeld, this, [this, table, list](int row) {
        if (const Row* entry = list->rowModel()->rowAt(row)) startDetached(remove(table, *entry));
    });
    return box;
}

// Any name other than the categories one gives the units list.
RowListView* CategoriesUnitsPage::list(const QString& table) const {
    return table == kCategories ? categoryList_ : unitList_;
}

QCoro::Task<void> CategoriesUnitsPage::load() {
    QPointer<CategoriesUnitsPage> self(this);
    loading_ = true;
    // Both reads land in locals first. If the second one fails, the page still shows its former
    // two lists and not one new and one old.
    std::vector<Row> categories;
    std::vector<Row> units;
    try {
        categories = co_await AppQueries::instance().categories();
        units = co_await AppQueries::instance().units();
    } catch (...) {
        // Without this a failed read would leave loading() true; the error itself still goes on to
        // the caller.
        if (self) loading_ = false;
        throw;
    }
    if (!self) co_return;
    categories_ = std::move(categories);
    units_ = std::move(units);
    categoryModel_->showRows(categories_, true);
    unitModel_->showRows(units_, true);
    fitLines(categoryList_);
    fitLines(unitList_);
    loading_ = false;
}

// The parameters are values because the coroutine outlives the click handler that started it. An
// entry means rename, none means add.
QCoro::Task<void> CategoriesUnitsPage::edit(QString table, std::optional<Row> entry) {
    QPointer<CategoriesUnitsPage> self(this);
    auto [dialog, layout] = backofficeDialog(this, entry ? QStringLiteral("تعديل") : QStringLiteral("إضافة"),
                                             QStringLiteral("lookupDialog"));
    QLineEdit* name = addField(layout, QStringLiteral("الاسم العربي"),
                               entry ? QString::fromStdString(jsonString(entry->value("name_ar", Json()))) : QString(),
                               QStringLiteral("nameField"));
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ")));
    name->setFocus();
    const bool saved = co_await dialog->run();
    if (!self || !saved) co_return;
    const QString typed = name->text();
    // A blank name ends the edit without a message or a write. The trim serves this test only: the
    // text is passed on as typed.
    if (typed.trimmed().isEmpty()) co_return;
    // Left empty for a new entry; for a rename it carries the id of the row to change.
    std::optional<long long> id;
    if (entry) id = jsonInt(entry->value("id", Json()));
    try {
        auto task = AppQueries::instance().saveLookup(table.toStdString(), typed.toStdString(), id);
        co_await std::move(task);
    } catch (...) {
        // A name held by another entry (a removed one too) or an entry gone: one text for all.
        if (self) showMessage(self, QStringLiteral("الاسم موجود مسبقاً"));
        // Nothing was saved, so the lists are not read again.
        co_return;
    }
    if (self) co_await self->load();
}

QCoro::Task<void> CategoriesUnitsPage::remove(QString table, Row entry) {
    QPointer<CategoriesUnitsPage> self(this);
    auto task = AppQueries::instance().archiveLookup(table.toStdString(), jsonInt(entry.value("id", Json())));
    // A failure here leaves through the task, and the reload below is then skipped.
    co_await std::move(task);
    if (self) co_await self->load();
}

}  // namespace tpos
