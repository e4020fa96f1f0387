/*
 * Offers the actions for one product in a popup menu and carries out the chosen one. productMenu
 * tags its entries with data words, and showProductActions compares the word it gets from
 * menuChoice with them, so both must change together. The editing entry depends on the user's
 * permission at the moment the menu is built.
 */
#include "ui/product_actions.h"

#include <QMenu>
#include <QPointer>

#include "account/auth_service.h"
#include "printing/print_service.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/page_names.h"
#include "ui/theme.h"

namespace tpos {

bool mayEditProducts() {
    auto user = AuthService::instance().currentUser();
    // With nobody signed in this is false, and the menu holds the label entry alone.
    return user && user->can("edit_product");
}

QMenu* productMenu(QWidget* parent) {
    auto t = [](const char* arabic, const char* english) {
        return tpos::tr(QString::fromUtf8(arabic), QString::fromUtf8(english));
    };
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("productMenu"));
    menu->setLayoutDirection(appTextDirection());
    QAction* barcode = menu->addAction(appIcon(AppIcon::Label, theme::grey), t("طباعة ملصق الباركود", "Print barcode label"));
    barcode->setData(QStringLiteral("barcode"));
    if (mayEditProducts()) {
        QAction* edit = menu->addAction(appIcon(AppIcon::Edit, theme::grey), t("تعديل المنتج", "Edit product"));
        edit->setData(QStringLiteral("edit"));
    }
    return menu;
}

QCoro::Task<void> showProductActions(QWidget* context, Row product, QPoint globalPosition,
                                     std::function<void()> onChanged) {
    // The widget may be destroyed while the menu or the printing is awaited, so it is checked
    // after each wait before it is used.
    QPointer<QWidget> guard(context);
    const QString chosen = co_await menuChoice(productMenu(context), globalPosition);
    if (!guard) co_return;
    if (chosen == QStringLiteral("barcode")) {
        try {
            BarcodeLabelArgs oneLabel;  // named: see AppDatabase::run
            co_await PrintService::instance().printProductBarcode(std::move(product), oneLabel);
        } catch (const std::exception& e) {
            if (guard) showMessage(guard, QString::fromUtf8(e.what()));
        }
    } else if (chosen == QStringLiteral("edit")) {
        // Without a navigator around the widget the choice ends here, with no page opened.
        if (Navigator::of(context) == nullptr) co_return;
        PageArguments onProduct{.values = Json{{"product_id", jsonInt(product.value("id", Json()))}}, .onChanged = onChanged};
        co_await openPage(context, pages::products, std::move(onProduct));
        // Runs once openPage has finished, saved or not, on top of the products page's own calls
        // after a save, so onChanged must bear being repeated.
        if (onChanged) onChanged();
    }
}

}  // namespace tpos
