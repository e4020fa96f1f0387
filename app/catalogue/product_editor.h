#pragma once
// The product editor: the sheet in which a product is created, changed or disabled, with its
// name, barcode, prices, stock, alert level, category, three units with their factors and a
// picture. It hands one product row to the product save operation.
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <optional>

#include "common/json.h"

class QWidget;

namespace tpos {

class PictureChooser;
class StoreDefaults;

// The texts of the sheet and the row they make. No widgets: tests drive it directly.
class ProductForm {
public:
    enum Field {
        Name, Barcode, SalePrice, WholesalePrice, CostPrice, Quantity, LowStock, Category, BaseUnit, PurchaseUnit,
        SaleUnit, PurchaseFactor, SaleFactor, FieldCount
    };

    // The texts a product opens with (numbers written by smartNumber), or those of a new product.
    static ProductForm open(const std::optional<Row>& product, const StoreDefaults& defaults);

    QString text(Field field) const { return texts_[field]; }
    void setText(Field field, const QString& text) { texts_[field] = text; }
    bool isNew() const { return !product_; }
    const std::optional<Row>& product() const { return product_; }
    std::optional<long long> productId() const;

    // The picture chosen in this sheet (none: the stored one stays).
    const std::optional<QString>& picturePath() const { return picturePath_; }
    void setPicturePath(const QString& path) { picturePath_ = path; }
    // The path the picture button speaks of: the chosen one, else the stored one.
    QString shownPicturePath() const;

    // "بالوزن", "كيلوغرام" for the three units and factors of 1.
    void applyWeightPreset();

    // The first number field, in the sheet's reading order, whose text is neither blank nor a number
    // (Arabic-Indic digits and thousands separators are numbers), with the message that names it;
    // none when every one can be read. Such a field stops the save: it is not taken as 0.
    struct Refusal {
        Field field;
        QString message;
    };
    std::optional<Refusal> refusal() const;

    // The row for the save operation. A number field whose text is still the one it opened with
    // passes the stored value itself (the text shows it rounded to two decimals); an existing
    // product's untouched quantity is left out, so the stock stays as it is at that moment.
    Row productRow() const;

private:
    double number(Field field, double fallback) const;
    bool untouched(Field field) const;

    std::optional<Row> product_;
    std::array<QString, FieldCount> texts_;
    std::array<QString, FieldCount> opened_;
    std::array<std::optional<double>, FieldCount> stored_;
    std::optional<QString> picturePath_;
};

// The unit picker: the chosen unit, none for no answer or "". A name new to the list joins it
// (the one list of the sheet's three unit pickers) and is remembered in the shop's units.
QCoro::Task<std::optional<QString>> pickUnit(QWidget* context, QString title, std::shared_ptr<QStringList> units,
                                             QString current);

// Opens the editor sheet over the window of `context` on the product (none: a new product) and
// completes with true after a save or a disable, false when it was closed otherwise.
QCoro::Task<bool> showProductEditor(QWidget* context, std::optional<Row> product);
QCoro::Task<bool> showProductEditor(QWidget* context, std::optional<Row> product, PictureChooser& pictures);

}  // namespace tpos
