/*
 * Registers, under the names in pages::, the functions that build a page or open a sheet, so pages
 * can open one another without including each other's headers. Page makers read their options from
 * a JSON object; sheet openers get a module packed in std::any.
 */
#include "shell/page_makers.h"

#include <optional>

#include "agent/assistant_orchestrator.h"
#include "agent/cart_plan.h"
#include "assistant/assistant_sheet.h"
#include "assistant/shop_profile_page.h"
#include "catalogue/products_page.h"
#include "catalogue/purchase_editor_page.h"
#include "selling/external_scanner_pages.h"
#include "ui/navigation.h"
#include "ui/page_names.h"

namespace tpos {

namespace {

// Gives null both when the arguments are no object and when the name is absent, so makers test for
// null alone.
Json valueOf(const PageArguments& arguments, const char* name) {
    return arguments.values.is_object() ? arguments.values.value(name, Json()) : Json();
}

}  // namespace

void fillPageMakers() {
    setPageMaker(pages::products, [](const PageArguments& arguments) {
        const Json id = valueOf(arguments, "product_id");
        // A missing product_id becomes an empty optional, not product 0.
        return new ProductsPage(arguments.onChanged, id.is_null() ? std::nullopt : std::optional<long long>(jsonInt(id)));
    });
    setPageMaker(pages::purchaseEditor, [](const PageArguments& arguments) {
        const Json purchase = valueOf(arguments, "purchase");
        // With a purchase given, the editor opens on it; otherwise on a new one.
        return purchase.is_null() ? buildNewPurchaseEditor() : editShownPurchase(purchase);
    });
    setPageMaker(pages::externalScannerSettings,
                 [](const PageArguments&) -> QWidget* { return new ExternalScannerSettingsPage(); });
    setPageMaker(pages::shopProfile, [](const PageArguments&) -> QWidget* { return new ShopProfilePage(); });
    setSheetOpener(pages::assistantSheet, [](QWidget* context, std::any module) -> QCoro::Task<std::any> {
        // any_cast throws std::bad_any_cast unless the caller packed exactly an AssistantModule.
        co_return co_await showAssistantSheet(context, std::any_cast<AssistantModule>(module));
    });
    setSheetOpener(pages::assistantCartSheet, [](QWidget* context, std::any module) -> QCoro::Task<std::any> {
        co_return co_await showAssistantCartSheet(context, std::any_cast<AssistantModule>(module));
    });
}

}  // namespace tpos
