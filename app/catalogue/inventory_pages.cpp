/*
 * Runs two stock pages: the value of the goods on hand, with printing, and the log of stock
 * movements. The value page reads the products whenever it is shown and fills a totals card and a
 * list from that one read. Printing reads the products again, asks for scope and kind in two
 * dialogs and passes the answers to the print function the page was built with. The movements page
 * leaves paging to a PagedLoader, which calls readPage for rows and showLoaded to display them.
 * The value page's coroutines test a QPointer after a wait before they use the page again.
 */
#include "catalogue/inventory_pages.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "common/async.h"
#include "common/money.h"
#include "common/number_text.h"
#include "printing/print_service.h"
#include "queries/app_queries.h"
#include "queries/financial_position.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/key_routing.h"
#include "ui/page_bar.h"
#include "ui/page_parts.h"
#include "ui/paged_loader.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

const QString kAll = QStringLiteral("__all__");

// A missing key is read as a null Json instead of throwing; numberOf does the same.
QString textOf(const Row& row, const char* key) { return QString::fromStdString(jsonString(row.value(key, Json()))); }
double numberOf(const Row& row, const char* key) { return jsonDouble(row.value(key, Json())); }

// The figures at the end of the line are this product's whole stock value at purchase and at sale
// price, not its unit prices.
ListLine productLine(const Row& product) {
    const StockValue value = stockValueOf(product);
    ListLine line;
    line.title = textOf(product, "name");
    line.titleBold = true;
    line.subtitle = QStringLiteral("الكمية ") + smartNumber(numberOf(product, "quantity"));
    line.trailing = QStringLiteral("شراء ") + money(value.atPurchase);
    line.trailingBold = false;
    line.trailingLink = QStringLiteral("بيع ") + money(value.atSale);
    line.trailingLinkColor = theme::navy;
    return line;
}

ListLine movementLine(const Row& movement) {
    // quantity_in alone decides the direction. With 5 in, the line is blue and shows plus 5; with
    // 0 in and 3 out, it is red and shows minus 3.
    const bool incoming = numberOf(movement, "quantity_in") > 0;
    const QColor colour = incoming ? theme::blue : theme::red;
    ListLine line;
    line.icon = incoming ? AppIcon::ArrowIn : AppIcon::ArrowOut;
    line.iconColor = colour;
    // Not a field of the movement as queried: readPage adds it to each row.
    line.title = textOf(movement, "product_name");
    line.titleBold = true;
    line.subtitle = textOf(movement, "movement_type") + QStringLiteral(" • ") + textOf(movement, "reference_no");
    line.trailing = incoming ? QStringLiteral("+") + smartNumber(numberOf(movement, "quantity_in"))
                             : QStringLiteral("-") + smartNumber(numberOf(movement, "quantity_out"));
    line.trailingColor = colour;
    line.trailingLink = QStringLiteral("الرصيد ") + smartNumber(numberOf(movement, "balance_after"));
    line.trailingLinkColor = theme::grey;
    return line;
}

// An amount in heavy type that shrinks its font, never below 9 pixels, while it is too wide for
// its space.
class FittedLabel : public QLabel {
public:
    FittedLabel(const QString& text, int pixelSize) : QLabel(text), pixelSize_(pixelSize) {
        setTextFormat(Qt::PlainText);
        // Qt mirrors AlignRight in a right-to-left layout. Fixing the direction keeps the amount
        // at the right edge on this otherwise right-to-left page.
        setLayoutDirection(Qt::LeftToRight);
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The layout then ignores the text's own width, so a long amount cannot widen the row;
        // fit() adapts the font to the width given.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit() {
        QFont font = this->font();
        font.setWeight(QFont::Black);
        // Each call starts from the full size, so the text grows back when the label widens. From
        // 18 it tries 17, 16 and so on, and stops at 9 even if the text is still too wide. Before
        // the first layout the width may be 0, and then nothing is shrunk.
        int size = pixelSize_;
        font.setPixelSize(size);
        while (size > 9 && width() > 0 && QFontMetrics(font).horizontalAdvance(text()) > width()) font.setPixelSize(--size);
        setFont(font);
    }

    // The size fit() starts from, and so the largest the text can have.
    int pixelSize_;
};

// A centred dialog of choices, one line each: the index chosen, none when it was closed.
QCoro::Task<std::optional<int>> chooseOne(QWidget* context, QString objectName, QString title,
                                          std::vector<ListLine> lines) {
    // The parameters are values because the coroutine keeps them across its wait, when the
    // caller's own strings may be gone.
    auto* dialog = new SheetDialog(context, SheetDialog::Placement::Centre);
    dialog->setObjectName(objectName);
    dialog->setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    layout->addWidget(dialogTitle(title));
    std::vector<Row> rows;
    // A row carries only its index; the model's function uses it to find the finished line. That
    // way the model, which works on rows, can show lines built by the caller.
    for (size_t i = 0; i < lines.size(); ++i) rows.push_back(Row{{"index", i}});
    // The lambda holds its own copy of the lines, because the model belongs to the dialog and does
    // not depend on this coroutine's variables.
    auto* model = new RowListModel(
        [lines](const Row& row) { return lines[static_cast<size_t>(jsonInt(row.at("index")))]; }, dialog);
    model->showRows(rows, true);
    auto* list = new RowListView(model);
    list->setObjectName(QStringLiteral("choiceList"));
    int height = 0;
    for (int i = 0; i < model->rowCount(); ++i) height += list->sizeHintForRow(i);
    // Grows with the choices up to 420 pixels. Five lines of 40 ask for 202; twenty would need 802
    // and ask for 420.
    list->setMinimumHeight(std::min(height + 2, 420));
    // With the first line current and the focus set below, the keyboard works at once.
    list->setCurrentIndex(model->index(0, 0));
    layout->addWidget(list);
    // Shared between this coroutine and the click handler, so it stays valid for whichever of them
    // ends last.
    auto chosen = std::make_shared<std::optional<int>>();
    // The choice is stored before accept(), since accepting is what lets the wait below end.
    QObject::connect(list, &RowListView::lineClicked, dialog, [dialog, chosen](int row, RowListView::Part) {
        *chosen = row;
        dialog->accept();
    });
    list->setFocus();
    const bool answered = co_await dialog->run();
    co_return answered ? *chosen : std::nullopt;
}

}  // namespace

// The two sides count in different units. Purchase value is the stored quantity times cost_price;
// for the sale value the quantity is first turned into sale units. With quantity 24, cost 2, a
// sale price of 30 and 2 sale units, the values are 48 and 60.
StockValue stockValueOf(const Row& product) {
    return {numberOf(product, "quantity") * numberOf(product, "cost_price"),
            stockInSaleUnits(product) * numberOf(product, "sale_price")};
}

StockValue stockValueOf(const std::vector<Row>& products) {
    // Both totals by the arithmetic of every other inventory value, so the row order (here by
    // name) cannot move a cent.
    return {inventoryValue(products), inventoryValueAtSale(products)};
}

// Hands the other constructor a print function backed by PrintService. Any function with the same
// parameters can be passed there instead, and the rest of the page is unaffected.
InventoryValuePage::InventoryValuePage(QWidget* parent)
    : InventoryValuePage(
          [](bool priceList, std::optional<QString> category) {
              return PrintService::instance().printInventory(priceList, std::move(category));
          },
          parent) {}

InventoryValuePage::InventoryValuePage(PrintInventory print, QWidget* parent)
    : QWidget(parent),
      print_(std::move(print)),
      totalsCard_(new QWidget()),
      model_(new RowListModel(productLine, this)),
      list_(new RowListView(model_)) {
    setObjectName(QStringLiteral("inventoryValuePage"));
    setLayoutDirection(appTextDirection());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QToolButton* printButton = headerButton(AppIcon::Print, QStringLiteral("طباعة المخزون"));
    printButton->setObjectName(QStringLiteral("printButton"));
    connect(printButton, &QToolButton::clicked, this, [this] { startDetached(printInventory()); });
    outer->addWidget(pageBar(this, QStringLiteral("قيمة المخزون"), {printButton}));

    auto* body = new QVBoxLayout();
    body->setContentsMargins(14, 4, 14, 14);
    body->setSpacing(8);
    auto* cardBox = new QVBoxLayout(totalsCard_);
    cardBox->setContentsMargins(0, 0, 0, 0);
    // Stays hidden until showTotals has figures to put in it, so no empty card appears during the
    // first read.
    totalsCard_->hide();
    body->addWidget(totalsCard_);
    list_->setObjectName(QStringLiteral("productValues"));
    body->addWidget(list_, 1);
    outer->addLayout(body, 1);
    model_->showRows({}, true, true);  // the progress item until the products arrive
}

bool InventoryValuePage::showsProgress() const { return model_->showsProgress(); }

QWidget* InventoryValuePage::valueRow(const QString& label, double amount, const QString& objectName) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(10);
    auto* caption = new QLabel(label);
    caption->setStyleSheet(QStringLiteral("font-weight: 700; color: #0F1E3C; border: none;"));
    // Caption and amount share the row by equal stretch, and the amount shrinks its font when its
    // half is too narrow.
    auto* value = new FittedLabel(money(amount), 18);
    value->setObjectName(objectName);
    // Sets no font property on purpose of the layout: a font in a style sheet would override the
    // one fit() chooses.
    value->setStyleSheet(QStringLiteral("color: #2563EB; border: none;"));
    layout->addWidget(caption, 1);
    layout->addWidget(value, 1);
    return row;
}

// Reading at each show picks up stock changes made elsewhere in the meantime. The former rows and
// totals stay visible until the new ones arrive.
void InventoryValuePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startDetached(read());
}

QCoro::Task<void> InventoryValuePage::read() {
    QPointer<InventoryValuePage> self(this);
    auto task = AppQueries::instance().products({.sortBy = "name"});
    std::vector<Row> products = co_await std::move(task);
    if (!self) co_return;
    // Rows and totals are taken from the same read, so the card agrees with the list below it.
    products_ = std::move(products);
    totals_ = stockValueOf(products_);
    showTotals();
    model_->showRows(products_, true);
}

void InventoryValuePage::showTotals() {
    QLayout* box = totalsCard_->layout();
    // takeAt only removes the item from the layout. The widget and the item have to be deleted
    // separately, or the former card would remain as a child of the box.
    while (QLayoutItem* item = box->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* card = new QFrame();
    theme::makeCard(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    column->addWidget(valueRow(QStringLiteral("الإجمالي بسعر الشراء"), totals_.atPurchase, QStringLiteral("totalAtPurchase")));
    column->addWidget(thinDivider());
    column->addWidget(valueRow(QStringLiteral("الإجمالي بسعر البيع"), totals_.atSale, QStringLiteral("totalAtSale")));
    column->addSpacing(6);
    auto* note = new QLabel(QStringLiteral("الفرق بين القيمتين ليس ربحاً فعلياً."));
    note->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 11px; border: none;"));
    column->addWidget(note);
    box->addWidget(card);
    totalsCard_->show();
}

QCoro::Task<void> InventoryValuePage::printInventory() {
    QPointer<InventoryValuePage> self(this);
    const PopupAhead ahead;  // the choice of what to print, once the products are read
    // Reads anew and does not use products_, so the categories offered are current even if the
    // page has been open for a while.
    auto read = AppQueries::instance().products({.sortBy = "name"});
    const std::vector<Row> products = co_await std::move(read);
    if (!self) co_return;
    QStringList categories;
    for (const Row& product : products) {
        const Json category = product.value("category", Json());
        // A product whose category is not text is listed under this general name.
        const QString name = category.is_string() ? QString::fromStdString(category.get<std::string>()) : QStringLiteral("عام");
        // The list stays free of duplicates, but the comparison is exact: names differing in one
        // character are two choices.
        if (!categories.contains(name)) categories.append(name);
    }
    // Sorts by character code, not by the rules of a language.
    std::sort(categories.begin(), categories.end());

    std::vector<ListLine> scopes;
    ListLine all;
    all.icon = AppIcon::Box;
    all.iconColor = theme::navy;
    all.title = QStringLiteral("كل المنتجات");
    // Must stay first: index 0 means no category filter, and the categories follow in the order of
    // the sorted list.
    scopes.push_back(all);
    for (const QString& name : categories) {
        ListLine line;
        line.icon = AppIcon::Category;
        line.iconColor = theme::navy;
        line.title = name;
        scopes.push_back(line);
    }
    auto first = chooseOne(this, QStringLiteral("printScopeDialog"), QStringLiteral("اختر ما تريد طباعته"), scopes);
    const std::optional<int> scope = co_await std::move(first);
    // Closing this dialog or the next one ends the printing without a message.
    if (!self || !scope) co_return;
    // The leading line for all products shifts the categories by one. Choosing index 2 gives
    // categories.at(1), the second category.
    const std::optional<QString> category =
        *scope == 0 ? std::nullopt : std::optional<QString>(categories.at(*scope - 1));

    ListLine stock;
    stock.title = QStringLiteral("جرد بسعر الشراء");
    stock.subtitle = QStringLiteral("الكميات والقيمة - لك أنت");
    ListLine prices;
    prices.title = QStringLiteral("نشرة أسعار للزبون");
    prices.subtitle = QStringLiteral("الاسم والسعر فقط، بلا كميات");
    // The order of the two lines matters: index 1, the price list, is what the print call below
    // tests for.
    auto second = chooseOne(this, QStringLiteral("printKindDialog"), QStringLiteral("ماذا تطبع؟"), {stock, prices});
    const std::optional<int> kind = co_await std::move(second);
    if (!self || !kind) co_return;
    // Only the print call is covered. An error while reading the products passes to the caller of
    // this coroutine and shows no message here.
    try {
        auto task = print_(*kind == 1, category);
        co_await std::move(task);
    } catch (const std::exception& error) {
        if (self) showMessage(self, QStringLiteral("تعذرت الطباعة: ") + failureText(error));
    }
}

InventoryMovementsPage::InventoryMovementsPage(QWidget* parent)
    : QWidget(parent), stack_(new QStackedWidget()), model_(new RowListModel(movementLine, this)), list_(new RowListView(model_)) {
    setObjectName(QStringLiteral("inventoryMovementsPage"));
    setLayoutDirection(appTextDirection());
    loader_ = new PagedLoader(kPageSize, 250, [this](long long offset, bool reset) { return readPage(offset, reset); }, this);
    // Set before the first load is started, so that its result is displayed.
    loader_->onLoaded = [this](bool reset) { showLoaded(reset); };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(pageBar(this, tpos::tr(QStringLiteral("حركات المخزون"), QStringLiteral("Stock movements"))));
    list_->setObjectName(QStringLiteral("movementList"));
    auto* listBox = new QWidget();
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->setContentsMargins(10, 10, 10, 10);
    listLayout->addWidget(list_);
    stack_->addWidget(listBox);
    // Has to be the second widget of the stack: showLoaded selects the list by index 0 and this
    // notice by index 1.
    stack_->addWidget(new EmptyState(AppIcon::Swap, QStringLiteral("لا توجد حركات")));
    outer->addWidget(stack_, 1);
    loader_->follow(list_->verticalScrollBar());
    // Puts the loader's starting state on screen before the first page is requested.
    showLoaded(true);
    startDetached(load(true));
}

QCoro::Task<void> InventoryMovementsPage::load(bool reset) {
    QCoro::Task<void> task = loader_->load(reset);
    co_await std::move(task);
}

// The reset flag is left unnamed, as the offset alone determines which rows are read.
QCoro::Task<std::vector<Row>> InventoryMovementsPage::readPage(long long offset, bool) {
    auto page = AppQueries::instance().inventoryMovements(kPageSize, {.offset = offset});
    std::vector<Row> movements = co_await std::move(page);
    auto read = AppQueries::instance().products();  // named: a default argument inside co_await is freed twice
    const std::vector<Row> products = co_await std::move(read);
    // The names are joined in memory. One map over all products read makes each movement a single
    // lookup, instead of a search through the list.
    std::unordered_map<long long, std::string> names;
    for (const Row& product : products) names[jsonInt(product.value("id", Json()))] = jsonString(product.value("name", Json()));
    for (Row& movement : movements) {
        const long long id = jsonInt(movement.value("product_id", Json()));
        const auto it = names.find(id);
        // A product missing from that list still gets a title: id 17 is shown as #17.
        movement["product_name"] = it != names.end() ? it->second : "#" + std::to_string(id);
    }
    co_return movements;
}

void InventoryMovementsPage::showLoaded(bool reset) {
    model_->showRows(loader_->rows(), reset, loader_->hasMore());
    // The notice appears only when there are no rows and none are to come. With no rows but more
    // expected, the list stays in front.
    stack_->setCurrentIndex(loader_->rows().empty() && !loader_->hasMore() ? 1 : 0);
}

}  // namespace tpos
