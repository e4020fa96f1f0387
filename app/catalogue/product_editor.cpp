/*
 * Turns a product, or the shop's defaults for a new one, into the texts of an editing sheet and
 * those texts back into one row to save. showProductEditor opens a ProductForm, reads the category
 * and unit lists, and gives them to a ProductEditor owned by the sheet. Typed text stays in the
 * widgets until collect() copies it into the form; refusal() must then pass before productRow() is
 * built, or an unreadable number would silently become a fallback. The editor's coroutines may
 * outlast the sheet, so they test a QPointer after waiting, before they touch a member.
 */
#include "catalogue/product_editor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "business/business_service.h"
#include "common/async.h"
#include "common/number_text.h"
#include "database/store_defaults.h"
#include "system/picture_chooser.h"
#include "ui/barcode_scanner_page.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/key_routing.h"
#include "ui/page_parts.h"
#include "ui/pickers.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// These texts are data as well as wording: the first two stand in for a blank category and a blank
// base unit in the saved row, and the last two are what the weight preset writes into the form.
const QString kGeneral = QStringLiteral("عام");
const QString kPiece = QStringLiteral("قطعة");
const QString kByWeight = QStringLiteral("بالوزن");
const QString kKilogram = QStringLiteral("كيلوغرام");

// An absent key, null and a member of another type all give "", so callers need one test for "no
// text"; a barcode stored as a number would open blank.
QString memberText(const Row& row, const char* key) {
    const Json value = row.value(key, Json());
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Keeps "no number stored" apart from a stored 0. ProductForm relies on the difference: an absent
// number leaves stored_ empty, and the field's text is then parsed at save.
std::optional<double> memberNumber(const Row& row, const char* key) {
    const Json value = row.value(key, Json());
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// The first of the texts that is not empty; "" when none is.
QString firstOf(std::initializer_list<QString> texts) {
    for (const QString& text : texts) {
        if (!text.isEmpty()) return text;
    }
    return QString();
}

}  // namespace

// A new product leaves stored_ empty for all number fields, so none of them can count as untouched
// and their texts are parsed at save. An existing product fills both the text and the stored
// number, which number() later chooses between.
ProductForm ProductForm::open(const std::optional<Row>& product, const StoreDefaults& defaults) {
    ProductForm form;
    form.product_ = product;
    const QString defaultCategory = defaults.category.empty() ? kGeneral : QString::fromStdString(defaults.category);
    auto unitFor = [&](const char* kind) { return QString::fromStdString(defaults.unitFor(kind)); };
    if (!product) {
        form.texts_[LowStock] = defaults.lowStock != 0 ? smartNumber(defaults.lowStock) : QString();
        form.texts_[Category] = defaultCategory;
        form.texts_[BaseUnit] = unitFor("base");
        form.texts_[PurchaseUnit] = unitFor("purchase");
        form.texts_[SaleUnit] = unitFor("sale");
        form.texts_[PurchaseFactor] = QStringLiteral("1");
        form.texts_[SaleFactor] = QStringLiteral("1");
    } else {
        const Row& row = *product;
        form.texts_[Name] = memberText(row, "name");
        form.texts_[Barcode] = memberText(row, "barcode");
        const std::pair<Field, const char*> numbers[] = {
            {SalePrice, "sale_price"},        {WholesalePrice, "wholesale_price"}, {CostPrice, "cost_price"},
            {Quantity, "quantity"},           {LowStock, "low_stock"},             {PurchaseFactor, "purchase_factor"},
            {SaleFactor, "sale_factor"},
        };
        for (const auto& [field, key] : numbers) {
            form.stored_[field] = memberNumber(row, key);
            // A missing factor opens as 1, since one unit then equals one base unit, while a
            // missing price or quantity opens as 0. stored_ stays empty in both cases, so the
            // shown figure is parsed and written if the user leaves it alone.
            const double absent = field == PurchaseFactor || field == SaleFactor ? 1 : 0;
            form.texts_[field] = smartNumber(form.stored_[field].value_or(absent));
        }
        // The default replaces a category that is absent or not a text. A stored "" is kept and
        // opens blank; productRow() then writes kGeneral for it.
        const Json category = row.value("category", Json());
        form.texts_[Category] = category.is_string() ? QString::fromStdString(category.get<std::string>()) : defaultCategory;
        const QString unit = memberText(row, "unit");
        // Unlike the category, an empty unit text is passed over. The order is the unit's own
        // member, then the general "unit", then the shop's default: a product with "unit" كيلوغرام
        // and no "sale_unit" opens with كيلوغرام as its sale unit.
        form.texts_[BaseUnit] = firstOf({memberText(row, "base_unit"), unit, unitFor("base")});
        form.texts_[PurchaseUnit] = firstOf({memberText(row, "purchase_unit"), unit, unitFor("purchase")});
        form.texts_[SaleUnit] = firstOf({memberText(row, "sale_unit"), unit, unitFor("sale")});
    }
    // Taken after all texts are set: untouched() compares against this copy, and a field filled in
    // later would look edited.
    form.opened_ = form.texts_;
    return form;
}

// None for a new product, which is how saveProduct hands over a product that has no id yet.
std::optional<long long> ProductForm::productId() const {
    if (!product_) return std::nullopt;
    return jsonInt(product_->value("id", Json()));
}

// A picture chosen in the sheet wins over the stored one, which is read from the opened row and
// stays there unchanged.
QString ProductForm::shownPicturePath() const {
    if (picturePath_) return *picturePath_;
    return product_ ? memberText(*product_, "image_path") : QString();
}

// Touches the category, the three units and the two factors; name, barcode, prices, quantity and
// alert level keep their texts.
void ProductForm::applyWeightPreset() {
    texts_[Category] = kByWeight;
    texts_[BaseUnit] = texts_[PurchaseUnit] = texts_[SaleUnit] = kKilogram;
    for (Field factor : {PurchaseFactor, SaleFactor}) {
        texts_[factor] = QStringLiteral("1");
        // Without this, a factor stored as 1.004 and opened as "1" would still match its opening
        // text after the preset, and number() would give 1.004 back.
        stored_[factor].reset();  // the preset's factor, not the stored one
    }
}

bool ProductForm::untouched(Field field) const { return stored_[field] && texts_[field] == opened_[field]; }

// An untouched 3.333 shown as 3.33 comes back as 3.333, so opening and saving a product does not
// round its prices. Text that parseNumber cannot read gives the fallback with no sign of it, which
// is why refusal() has to be asked first.
double ProductForm::number(Field field, double fallback) const {
    if (untouched(field)) return *stored_[field];
    return parseNumber(texts_[field]).value_or(fallback);
}

// The table follows the order of the fields on the sheet, not that of the enum, because the first
// failing entry is the one that gets the message and the focus.
std::optional<ProductForm::Refusal> ProductForm::refusal() const {
    static const std::pair<Field, const char*> numbers[] = {
        {CostPrice, "سعر الشراء"},       {Quantity, "الكمية"},           {SalePrice, "سعر التجزئة"},
        {WholesalePrice, "سعر الجملة"},  {LowStock, "حد التنبيه"},       {PurchaseFactor, "تعادل وحدة الشراء"},
        {SaleFactor, "تعادل وحدة البيع"},
    };
    for (const auto& [field, name] : numbers) {
        // An untouched field is not parsed, since its stored value will be used whatever its text
        // looks like. A blank one is let through and left to the fallback in productRow().
        if (untouched(field) || texts_[field].trimmed().isEmpty()) continue;
        const std::optional<double> value = parseNumber(texts_[field]);
        // A result that is infinite or not a number is refused like unreadable text; number()
        // would otherwise pass it straight into the row.
        if (!value || !std::isfinite(*value)) {
            return Refusal{field, QStringLiteral("قيمة «") + QString::fromUtf8(name) + QStringLiteral("» ليست رقماً")};
        }
    }
    return std::nullopt;
}

// Builds a fresh object from the form instead of editing the opened row, so members of that row
// not named here are not carried over. The id is not among them either: saveProduct passes it
// beside the row.
Row ProductForm::productRow() const {
    auto trimmed = [this](Field field) { return texts_[field].trimmed().toStdString(); };
    const std::string base = trimmed(BaseUnit);
    Row row = Row::object();
    row["name"] = trimmed(Name);
    row["sku"] = "";
    row["barcode"] = trimmed(Barcode);
    row["category"] = texts_[Category].trimmed().isEmpty() ? kGeneral.toStdString() : trimmed(Category);
    row["sale_price"] = number(SalePrice, 0);
    row["wholesale_price"] = number(WholesalePrice, 0);
    row["cost_price"] = number(CostPrice, 0);
    // Suppose the sheet opened at 20 and 3 were sold meanwhile: writing the untouched 20 would
    // undo that sale. A new product needs its opening stock, and an existing one without a stored
    // number is not untouched, so both write the member.
    if (isNew() || !untouched(Quantity)) row["quantity"] = number(Quantity, 0);
    // The fallback here is 5, unlike the 0 used for prices and quantity and the 1 used for
    // factors. A typed 0 can be read and stays 0.
    row["low_stock"] = number(LowStock, 5);
    // "unit" and "base_unit" receive the same text, so a change of base unit reaches both; open()
    // reads "unit" when a more specific unit is missing.
    row["unit"] = base.empty() ? kPiece.toStdString() : base;
    row["base_unit"] = row["unit"];
    row["purchase_unit"] = texts_[PurchaseUnit].trimmed().isEmpty() ? base : trimmed(PurchaseUnit);
    row["sale_unit"] = texts_[SaleUnit].trimmed().isEmpty() ? base : trimmed(SaleUnit);
    row["purchase_factor"] = number(PurchaseFactor, 1);
    row["sale_factor"] = number(SaleFactor, 1);
    // With no new choice the stored member is passed through as it is, including null; a new
    // product without a picture gets null.
    const Json stored = product_ ? product_->value("image_path", Json()) : Json();
    row["image_path"] = picturePath_ ? Json(picturePath_->toStdString()) : stored;
    return row;
}

// The title, the shared list and the current text are taken by value, so they live in the
// coroutine's frame. The list can therefore still be extended here when the editor that passed it
// is already gone.
QCoro::Task<std::optional<QString>> pickUnit(QWidget* context, QString title, std::shared_ptr<QStringList> units,
                                             QString current) {
    auto task = pickFromList(context, current, *units, title, {.newLabel = QStringLiteral("وحدة جديدة…")});
    const std::optional<QString> answer = co_await std::move(task);
    if (!answer || answer->isEmpty()) co_return std::nullopt;
    // The comparison is exact and respects case, so a name that differs in one letter's case joins
    // as a new unit.
    if (!units->contains(*answer)) {
        // Added before the wait below, so another unit picker opened in the meantime already
        // offers the name.
        units->append(*answer);
        auto remember = rememberLookup(QStringLiteral("units"), *answer);
        co_await std::move(remember);
    }
    co_return answer;
}

namespace {

// The sheet's content and its actions; lives as long as the sheet.
class ProductEditor : public QObject {
public:
    // The sheet becomes the Qt parent, so it deletes the editor along with itself and turns the
    // coroutines' QPointers null. The picture chooser is held by reference and must outlive the
    // sheet.
    ProductEditor(SheetDialog* sheet, ProductForm form, QStringList categories, QStringList units,
                  PictureChooser& pictures)
        : QObject(sheet),
          sheet_(sheet),
          form_(std::move(form)),
          categories_(std::make_shared<QStringList>(std::move(categories))),
          units_(std::make_shared<QStringList>(std::move(units))),
          pictures_(pictures) {
        build();
    }

private:
    using Field = ProductForm::Field;

    // Registers the edit under its field, which is how collect(), setText() and the tab order find
    // it. Call it once per field: a second call would replace the entry, and text typed in the
    // first edit would be lost to the form.
    QLineEdit* lineEdit(Field field, const char* objectName) {
        auto* edit = new QLineEdit(form_.text(field));
        edit->setObjectName(QString::fromLatin1(objectName));
        edit->setMinimumHeight(38);
        edits_[field] = edit;
        return edit;
    }

    QWidget* numberField(Field field, const char* objectName, const QString& label) {
        return appField(lineEdit(field, objectName), label, {.number = true});
    }

    // The counterpart of lineEdit() for fields whose value is picked. onTap starts the choosing,
    // and the answer comes back through setText().
    PickerField* picker(Field field, const char* objectName, const QString& label, AppIcon icon,
                        std::function<void()> onTap) {
        auto* picker = new PickerField(label, form_.text(field), std::move(onTap), appIcon(icon, theme::navy));
        picker->setObjectName(QString::fromLatin1(objectName));
        pickers_[field] = picker;
        return picker;
    }

    // Equal stretch shares the row's spare width evenly between the two fields. The layout has no
    // parent yet; the column takes it over when it is added.
    static QHBoxLayout* pair(QWidget* first, QWidget* second) {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        row->addWidget(first, 1);
        row->addWidget(second, 1);
        return row;
    }

    // Runs once, from the constructor. Widgets are made without a parent and get one when their
    // layout is installed or the content is placed in the scroll area, so nothing here needs
    // deleting by hand.
    void build() {
        sheet_->setObjectName(QStringLiteral("productEditor"));
        sheet_->setLayoutDirection(appTextDirection());
        sheet_->setFullHeight(true);
        auto* outer = new QVBoxLayout(sheet_->panel());
        outer->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea();
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        outer->addWidget(scroll);

        auto* content = new QWidget();
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(18, 15, 18, 18);
        column->setSpacing(4);

        auto* heading = new QHBoxLayout();
        auto* title = new QLabel(form_.isNew() ? QStringLiteral("منتج جديد") : QStringLiteral("تعديل المنتج"));
        title->setObjectName(QStringLiteral("editorTitle"));
        title->setStyleSheet(QStringLiteral("font-size: 21px; font-weight: 900; color: #0F1E3C;"));
        auto* weight = new QPushButton(tpos::tr(QStringLiteral("بيع بالوزن"), QStringLiteral("Sold by weight")));
        weight->setObjectName(QStringLiteral("weightPreset"));
        weight->setIcon(appIcon(AppIcon::Ruler, theme::blue));
        // In a dialog, an auto-default button that has the focus is pressed by Enter, which lets
        // the sheet be worked from the keyboard.
        weight->setAutoDefault(true);
        weight->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid #D5DBE6;"
                                             " border-radius: 10px; padding: 4px 10px; }"));
        connect(weight, &QPushButton::clicked, this, [this] { applyWeightPreset(); });
        auto* close = new QToolButton();
        close->setObjectName(QStringLiteral("closeButton"));
        close->setIcon(appIcon(AppIcon::Close, theme::navy));
        close->setAutoRaise(true);
        // Keeps the close button from taking the focus, so it is not a stop between the fields; it
        // is also absent from the tab order below.
        close->setFocusPolicy(Qt::NoFocus);
        connect(close, &QToolButton::clicked, sheet_, &QDialog::reject);
        heading->addWidget(title, 1);
        heading->addWidget(weight);
        heading->addWidget(close);
        column->addLayout(heading);
        auto* note = new QLabel(QStringLiteral("الباركود اختياري ويمكن تركه فارغًا"));
        note->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 11px;"));
        column->addWidget(note);
        column->addSpacing(8);

        column->addWidget(appField(lineEdit(Field::Name, "nameField"), QStringLiteral("اسم المنتج *")));
        QLineEdit* barcode = lineEdit(Field::Barcode, "barcodeField");
        ScanGuard::keepScansAsTyped(barcode);
        QAction* scan = barcode->addAction(appIcon(AppIcon::Barcode, theme::navy), QLineEdit::TrailingPosition);
        scan->setToolTip(QStringLiteral("مسح بالكاميرا"));
        // A signal handler cannot wait for a coroutine, so it starts one and returns. The user can
        // go on using the sheet, or close it, before that coroutine resumes.
        connect(scan, &QAction::triggered, this, [this] { startDetached(scanBarcode()); });
        column->addWidget(appField(barcode, QStringLiteral("الباركود")));
        column->addLayout(pair(numberField(Field::CostPrice, "costField", QStringLiteral("سعر الشراء")),
                               numberField(Field::Quantity, "quantityField", QStringLiteral("الكمية"))));
        // The retail price is that of one sale unit: its markup is over that many base units' cost,
        // as the sale factor field reads.
        QLineEdit* saleFactor = lineEdit(Field::SaleFactor, "saleFactorField");
        // The markup needs the cost and sale factor edits, so both must exist by now: the cost
        // edit comes from the row above, and the factor edit is made early and placed on the sheet
        // further down.
        QWidget* sale = retailSalePriceField(lineEdit(Field::SalePrice, "saleField"), edits_[Field::CostPrice],
                                             QStringLiteral("سعر التجزئة"), {.saleFactor = saleFactor});
        column->addLayout(pair(sale, picker(Field::Category, "categoryPicker", QStringLiteral("الفئة"), AppIcon::Category,
                                            [this] { startDetached(pickCategory()); })));
        column->addLayout(pair(numberField(Field::WholesalePrice, "wholesaleField", QStringLiteral("سعر الجملة")),
                               numberField(Field::LowStock, "lowStockField", QStringLiteral("حد التنبيه"))));
        column->addWidget(picker(Field::BaseUnit, "baseUnitPicker", QStringLiteral("وحدة المخزون الأساسية"),
                                 AppIcon::Ruler, [this] { startDetached(chooseUnit(Field::BaseUnit)); }));
        column->addLayout(pair(picker(Field::PurchaseUnit, "purchaseUnitPicker", QStringLiteral("وحدة الشراء"),
                                      AppIcon::Box, [this] { startDetached(chooseUnit(Field::PurchaseUnit)); }),
                               numberField(Field::PurchaseFactor, "purchaseFactorField",
                                           QStringLiteral("تعادل من الأساسية"))));
        column->addLayout(pair(picker(Field::SaleUnit, "saleUnitPicker", QStringLiteral("وحدة البيع"), AppIcon::Box,
                                      [this] { startDetached(chooseUnit(Field::SaleUnit)); }),
                               appField(saleFactor, QStringLiteral("تعادل من الأساسية"), {.number = true})));

        pictureButton_ = new QPushButton(appIcon(AppIcon::Picture, theme::blue), QString());
        pictureButton_->setObjectName(QStringLiteral("pictureButton"));
        pictureButton_->setAutoDefault(true);
        pictureButton_->setMinimumHeight(40);
        pictureButton_->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid #D5DBE6;"
                                                     " border-radius: 12px; }"));
        connect(pictureButton_, &QPushButton::clicked, this, [this] { startDetached(choosePicture()); });
        refreshPictureButton();
        column->addWidget(pictureButton_);
        auto* save = new QPushButton(tpos::tr(QStringLiteral("حفظ المنتج"), QStringLiteral("Save product")));
        save->setObjectName(QStringLiteral("saveButton"));
        save->setAutoDefault(true);
        save->setMinimumHeight(44);
        theme::makePrimary(save);
        connect(save, &QPushButton::clicked, this, [this] { startDetached(saveProduct()); });
        column->addSpacing(6);
        column->addWidget(save);
        // Stays null for a new product, which has no id to archive. disableProduct() dereferences
        // that id without a test and depends on this button being missing.
        QPushButton* disable = nullptr;
        if (!form_.isNew()) {
            disable = new QPushButton(appIcon(AppIcon::Box, theme::red),
                                      tpos::tr(QStringLiteral("تعطيل المنتج"), QStringLiteral("Disable product")));
            disable->setObjectName(QStringLiteral("disableButton"));
            disable->setAutoDefault(true);
            disable->setMinimumHeight(40);
            disable->setStyleSheet(QStringLiteral("QPushButton { color: #DC2626; background: white;"
                                                  " border: 1px solid #DC2626; border-radius: 12px; }"));
            connect(disable, &QPushButton::clicked, this, [this] { startDetached(disableProduct()); });
            column->addWidget(disable);
        }
        column->addStretch(1);

        // Reading order is focus order, whatever order the widgets were made in.
        QList<QWidget*> order{weight,
                              edits_[Field::Name],
                              edits_[Field::Barcode],
                              edits_[Field::CostPrice],
                              edits_[Field::Quantity],
                              edits_[Field::SalePrice],
                              pickers_[Field::Category]->box(),
                              edits_[Field::WholesalePrice],
                              edits_[Field::LowStock],
                              pickers_[Field::BaseUnit]->box(),
                              pickers_[Field::PurchaseUnit]->box(),
                              edits_[Field::PurchaseFactor],
                              pickers_[Field::SaleUnit]->box(),
                              edits_[Field::SaleFactor],
                              pictureButton_,
                              save};
        if (disable != nullptr) order.append(disable);
        // Goes before the setTabOrder calls, which need both widgets in the same window; from here
        // on the whole content belongs to the sheet.
        scroll->setWidget(new FormArrows(content));
        for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
        edits_[Field::Name]->setFocus();
    }

    // The widgets' texts into the form.
    void collect() {
        // A field has either an edit or a picker, and the other array holds null at its place.
        // Together they cover the whole enum, so a new Field without a widget would keep its
        // opening text.
        for (int f = 0; f < ProductForm::FieldCount; ++f) {
            const auto field = static_cast<Field>(f);
            if (edits_[field] != nullptr) form_.setText(field, edits_[field]->text());
            if (pickers_[field] != nullptr) form_.setText(field, pickers_[field]->value());
        }
    }

    // Writes the form and the widget together. Changing the form alone would not last, as the next
    // collect() would overwrite it with the widget's old text.
    void setText(Field field, const QString& text) {
        form_.setText(field, text);
        if (edits_[field] != nullptr) edits_[field]->setText(text);
        if (pickers_[field] != nullptr) pickers_[field]->setValue(text);
    }

    // The form applies the preset, then its six changed fields are copied back to the widgets. The
    // other fields are not written, so whatever is typed in them stays.
    void applyWeightPreset() {
        collect();
        form_.applyWeightPreset();
        for (Field field : {Field::Category, Field::BaseUnit, Field::PurchaseUnit, Field::SaleUnit,
                            Field::PurchaseFactor, Field::SaleFactor}) {
            setText(field, form_.text(field));
        }
    }

    // Must follow any change of the picture path, since the button's wording depends on whether
    // there is one.
    void refreshPictureButton() {
        pictureButton_->setText(form_.shownPicturePath().isEmpty() ? QStringLiteral("اختيار صورة المنتج")
                                                                   : QStringLiteral("تغيير صورة المنتج"));
    }

    QCoro::Task<void> pickCategory() {
        // The sheet may be closed while the list is open, which deletes this editor. The pointer
        // is tested before any member is used again, and the box is covered by the same test
        // because it lives in the same sheet.
        QPointer<ProductEditor> self(this);
        QPushButton* box = pickers_[Field::Category]->box();
        auto task = pickFromList(sheet_, pickers_[Field::Category]->value(), *categories_, QStringLiteral("الفئة"),
                                 {.newLabel = QStringLiteral("فئة جديدة…")});
        const std::optional<QString> answer = co_await std::move(task);
        if (!self || !answer || answer->isEmpty()) co_return;
        // Shown before it is remembered, so the sheet does not wait for the lookup to be written.
        setText(Field::Category, *answer);
        box->setFocus();
        if (!categories_->contains(*answer)) {
            categories_->append(*answer);
            // Nothing of the editor is used after this wait, so the pointer needs no second test.
            auto remember = rememberLookup(QStringLiteral("categories"), *answer);
            co_await std::move(remember);
        }
    }

    // Accepts the three unit fields and no others, since the title is looked up by position.
    QCoro::Task<void> chooseUnit(Field field) {
        static const QString titles[] = {QStringLiteral("وحدة المخزون الأساسية"), QStringLiteral("وحدة الشراء"),
                                         QStringLiteral("وحدة البيع")};
        // The subtraction relies on BaseUnit, PurchaseUnit and SaleUnit being neighbours in the
        // enum, in the order of the titles: SaleUnit is 10 and BaseUnit 8, which gives index 2. A
        // field inserted between them would shift the titles.
        const QString title = titles[field - Field::BaseUnit];
        QPointer<ProductEditor> self(this);
        auto task = pickUnit(sheet_, title, units_, pickers_[field]->value());
        const std::optional<QString> unit = co_await std::move(task);
        if (!self || !unit) co_return;
        setText(field, *unit);
        pickers_[field]->box()->setFocus();
    }

    QCoro::Task<void> scanBarcode() {
        QPointer<ProductEditor> self(this);
        // The page is pushed under this sheet's window: the sheet steps aside until it closes.
        sheet_->hide();
        // The scanner is given the sheet's parent, not the sheet, which is hidden at this point.
        auto task = BarcodeScannerPage::readCode(sheet_->parentWidget());
        const std::optional<QString> code = co_await std::move(task);
        if (!self) co_return;
        // The sheet comes back whether or not a code was read; without one the barcode text stays
        // as it was.
        sheet_->show();
        if (code) setText(Field::Barcode, *code);
        edits_[Field::Barcode]->setFocus();
    }

    QCoro::Task<void> choosePicture() {
        QPointer<ProductEditor> self(this);
        auto task = pictures_.choosePicture(sheet_);
        const QString path = co_await std::move(task);
        // An empty path means nothing was picked, and an earlier choice is kept. The path lives in
        // the form alone, with no widget for collect() to read it from.
        if (!self || path.isEmpty()) co_return;
        form_.setPicturePath(path);
        refreshPictureButton();
    }

    QCoro::Task<void> saveProduct() {
        // Ignores a second press while the first save is still waiting, which would otherwise send
        // the same new product twice.
        if (saving_) co_return;
        collect();
        // A name of spaces alone counts as missing: the save stops here without a message and the
        // sheet stays open.
        if (form_.text(Field::Name).trimmed().isEmpty()) co_return;
        if (const auto refusal = form_.refusal()) {
            showMessage(sheet_, refusal->message);
            // refusal() names number fields only, and those are all line edits, so the entry is
            // not null. Selecting the text lets the next keystroke replace the bad value.
            edits_[refusal->field]->setFocus();
            edits_[refusal->field]->selectAll();
            co_return;
        }
        QPointer<ProductEditor> self(this);
        saving_ = true;
        try {
            // The row and id are made before the wait, so text typed while the save runs does not
            // change what is saved.
            auto task = BusinessService::instance().saveProduct(
                {.product = form_.productRow(), .userId = currentUserId(), .productId = form_.productId()});
            co_await std::move(task);
        } catch (const std::exception& error) {
            // Releasing the flag lets the user correct the texts and save again. After a success
            // it stays set, as the sheet is closing.
            if (self) {
                saving_ = false;
                showMessage(sheet_, failureText(error));
            }
            co_return;
        }
        if (self) closeStatefulDialogWithTrue(sheet_);
    }

    // Does not call collect(): changes typed in the sheet are dropped when the product is
    // disabled.
    QCoro::Task<void> disableProduct() {
        QPointer<ProductEditor> self(this);
        auto question = confirm(sheet_, QStringLiteral("تعطيل هذا المنتج وإخفاؤه من البيع؟"));
        const bool yes = co_await std::move(question);
        if (!self || !yes) co_return;
        try {
            // The id is there because the button that leads here is made for existing products
            // only.
            auto task = BusinessService::instance().archiveProduct({.id = *form_.productId(), .userId = currentUserId()});
            co_await std::move(task);
        } catch (const std::exception& error) {
            if (self) showMessage(sheet_, failureText(error));
            co_return;
        }
        // The true set here travels through the sheet's run() to whoever called showProductEditor,
        // just as after a save.
        if (self) closeStatefulDialogWithTrue(sheet_);
    }

    SheetDialog* sheet_;
    ProductForm form_;
    std::shared_ptr<QStringList> categories_;
    // One list serves the three unit pickers, shared with pickUnit() so that a unit added in one
    // shows up in the others.
    std::shared_ptr<QStringList> units_;
    PictureChooser& pictures_;
    // Indexed by Field. The braces set the entries to null, and collect() and setText() depend on
    // that to tell which kind of widget a field has.
    std::array<QLineEdit*, ProductForm::FieldCount> edits_{};
    std::array<PickerField*, ProductForm::FieldCount> pickers_{};
    QPushButton* pictureButton_ = nullptr;
    // True from the start of a save until it fails; a refused number or a blank name returns
    // before it is set.
    bool saving_ = false;
};

}  // namespace

// The usual entry, with the system's picture chooser; the overload below takes another one, which
// must last until the returned task completes.
QCoro::Task<bool> showProductEditor(QWidget* context, std::optional<Row> product) {
    auto task = showProductEditor(context, std::move(product), PictureChooser::system());
    co_return co_await std::move(task);
}

QCoro::Task<bool> showProductEditor(QWidget* context, std::optional<Row> product, PictureChooser& pictures) {
    // The opening widget can be destroyed while the lists are read, so it is tracked and tested
    // before it becomes the sheet's parent. If it is gone, the answer is false, as for a sheet
    // closed without saving.
    QPointer<QWidget> opener(context);
    const PopupAhead ahead;  // the editor, once the categories and units are read
    // The texts are fixed before the two reads, so later changes to the product or the defaults do
    // not reach this sheet.
    ProductForm form = ProductForm::open(product, StoreDefaults::instance());
    QStringList categories = co_await shopCategories();
    QStringList units = co_await shopUnits();
    if (!opener) co_return false;
    auto* sheet = new SheetDialog(opener);
    // The result is not kept because the sheet, as parent, owns the editor. It must be made before
    // run(), since it fills the sheet with its content.
    new ProductEditor(sheet, std::move(form), std::move(categories), std::move(units), pictures);
    co_return co_await sheet->run();
}

}  // namespace tpos
