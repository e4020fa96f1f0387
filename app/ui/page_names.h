#pragma once
// The names by which a page asks for another page or a sheet (openPage, openSheet), with what each
// takes and answers. shell/page_makers.cpp makes them.
#include <QString>

namespace tpos::pages {

// The product list. Values: product_id, the product whose editor opens at once. Runs onChanged
// after a product was saved.
inline const QString products = QStringLiteral("products");
// The purchase editor. Values: purchase, the invoice row to correct; without it a new invoice.
// Answers true once saved.
inline const QString purchaseEditor = QStringLiteral("purchase_editor");
// The wedge barcode scanner's settings.
inline const QString externalScannerSettings = QStringLiteral("external_scanner_settings");
// The shop profile the assistant reads.
inline const QString shopProfile = QStringLiteral("shop_profile");

// Sheets. The assistant's sheet for expenses or reports: asked with an AssistantModule, answers
// true only when it closed after a confirmed draft.
inline const QString assistantSheet = QStringLiteral("assistant_sheet");
// The assistant's sheet for sales or purchases: asked with an AssistantModule, answers the
// std::optional<AssistantCartPlan> it closed with.
inline const QString assistantCartSheet = QStringLiteral("assistant_cart_sheet");

}  // namespace tpos::pages
