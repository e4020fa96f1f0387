#pragma once
// A product's popup, shared by the product list and the till: print one label, or edit the product.
#include <QPoint>
#include <qcoro/qcorotask.h>

#include <functional>

#include "common/json.h"

class QMenu;
class QWidget;

namespace tpos {

// The current user holds edit_product.
bool mayEditProducts();

// The menu's entries, each with its choice as data: "barcode" (print a label), and "edit" for a
// user who may edit products.
QMenu* productMenu(QWidget* parent);

// The menu at a screen position: print one label, or (with edit_product) open the product list
// on that product; onChanged runs after that list closes.
QCoro::Task<void> showProductActions(QWidget* context, Row product, QPoint globalPosition,
                                     std::function<void()> onChanged);

}  // namespace tpos
