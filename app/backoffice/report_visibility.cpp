/*
 * Decides which blocks of the period report a user gets. Two fixed tables describe the tiles and
 * the lists with the rights they need, and tileRows and sections filter them through the single
 * test in can. A tile has to pass two gates, the right of its row and its own. The user is held as
 * a plain pointer and not owned, so it must outlive the ReportVisibility object.
 */
#include "backoffice/report_visibility.h"

#include <array>
#include <optional>

#include "account/auth_service.h"

namespace tpos {
namespace {

// row counts from 0 and indexes both kRowRights and the rows built by tileRows, so it must stay
// below 5. An empty right means the tile needs nothing beyond the right of its row.
struct TileSpec {
    int row;
    std::optional<std::string_view> right;
    ReportTile tile;
};

// Rows 2 to 5 need a right of their own besides their tiles' rights.
constexpr std::array<std::optional<std::string_view>, 5> kRowRights = {
    std::nullopt, permission::reportSales, permission::reportInventory, permission::reportDebts,
    permission::reportSales};

const std::vector<TileSpec>& tileSpecs() {
    static const std::vector<TileSpec> specs = {
        {0, std::nullopt, {QStringLiteral("رصيد الصندوق"), "cash", AppIcon::Wallet, TileColour::Blue}},
        {0, permission::reportSales, {QStringLiteral("صافي المبيعات"), "sales", AppIcon::Receipt, TileColour::Blue}},
        {0, permission::reportProfit, {QStringLiteral("ربح البيع"), "grossProfit", AppIcon::BarChart, TileColour::Signed}},
        {1, std::nullopt, {QStringLiteral("المصروفات"), "expenses", AppIcon::Banknotes, TileColour::Red}},
        {1, permission::reportProfit,
         {QStringLiteral("الصافي بعد المصروفات"), "profit", AppIcon::BarChart, TileColour::Signed}},
        {1, std::nullopt, {QStringLiteral("عدد الفواتير"), "invoices", AppIcon::Receipt, TileColour::Slate, true}},
        {2, permission::reportSales, {QStringLiteral("صافي المشتريات"), "purchases", AppIcon::CartArrow, TileColour::Slate}},
        {2, std::nullopt, {QStringLiteral("قيمة المخزون"), "inventoryValue", AppIcon::Box, TileColour::Blue}},
        {3, std::nullopt, {QStringLiteral("ذمم العملاء"), "receivables", AppIcon::People, TileColour::Orange}},
        {3, std::nullopt, {QStringLiteral("ذمم الموردين"), "payables", AppIcon::Lorry, TileColour::Red}},
        {4, std::nullopt, {QStringLiteral("مرتجعات البيع"), "saleReturns", AppIcon::Receipt, TileColour::Red}},
        {4, std::nullopt, {QStringLiteral("مرتجعات الشراء"), "purchaseReturns", AppIcon::CartArrow, TileColour::Orange}},
    };
    return specs;
}

struct SectionSpec {
    std::string_view right;
    ReportSection section;
};

const std::vector<SectionSpec>& sectionSpecs() {
    static const std::vector<SectionSpec> specs = {
        {permission::reportSales, {ReportList::Best, QStringLiteral("الأكثر مبيعاً"), "best"}},
        {permission::reportProfit, {ReportList::InvoiceProfits, QStringLiteral("ربح كل فاتورة"), "invoiceProfits"}},
        {permission::reportInventory, {ReportList::Slow, QStringLiteral("الأصناف بطيئة الحركة"), "slow"}},
        {permission::reportInventory, {ReportList::Low, QStringLiteral("المخزون المنخفض"), "low"}},
    };
    return specs;
}

}  // namespace

ReportVisibility::ReportVisibility(const AppUser* user) : user_(user) {}

bool ReportVisibility::can(std::string_view name) const {
    if (user_ == nullptr) return false;
    if (user_->can(name)) return true;
    if (!user_->can(permission::reports)) return false;
    // The general right counts only while no detailed right is held. A user with "reports" alone
    // passes for profit; adding report_sales to that user takes profit away, because the detailed
    // rights then describe exactly what may be seen. The permissions are looked up directly here,
    // not through user_->can.
    for (std::string_view detailed : {permission::reportSales, permission::reportProfit, permission::reportInventory,
                                      permission::reportDebts}) {
        if (user_->permissions.contains(detailed)) return false;
    }
    return true;
}

std::vector<std::vector<ReportTile>> ReportVisibility::tileRows() const {
    std::vector<std::vector<ReportTile>> rows(kRowRights.size());
    for (const TileSpec& spec : tileSpecs()) {
        const auto& rowRight = kRowRights[static_cast<size_t>(spec.row)];
        // The row's gate comes first. A user holding just report_profit gets the cash and
        // grossProfit tiles of row 0, but not the profit tile of row 1, since that row needs
        // report_sales.
        if (rowRight && !can(*rowRight)) continue;
        if (spec.right && !can(*spec.right)) continue;
        rows[static_cast<size_t>(spec.row)].push_back(spec.tile);
    }
    // Closes the gaps, so an index in the result need not equal the row in the table. With
    // report_sales alone, table rows 0, 1 and 4 come back as 0, 1 and 2.
    std::erase_if(rows, [](const auto& row) { return row.empty(); });
    return rows;
}

std::vector<ReportSection> ReportVisibility::sections() const {
    std::vector<ReportSection> shown;
    // A list has a single gate, its own right; without a user none is returned.
    for (const SectionSpec& spec : sectionSpecs()) {
        if (can(spec.right)) shown.push_back(spec.section);
    }
    return shown;
}

}  // namespace tpos
