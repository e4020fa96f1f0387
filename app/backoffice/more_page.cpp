/*
 * Draws the menu of shop tools for whoever is signed in. A fixed table of entries is filtered by
 * mayOpen into the list for one user, and rebuild turns that list into tiles inside entries_. It
 * runs from the constructor, when AuthService announces a new revision and when the page is shown.
 * The screens drawn last are kept in shown_, so an unchanged list leaves the tiles alone. A tile
 * carries a callback that asks makePage_ for the page of its screen.
 */
#include "backoffice/more_page.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "account/auth_service.h"
#include "backoffice/report_parts.h"
#include "backoffice/tiles.h"
#include "ui/form_parts.h"

namespace tpos {

// Built once, on the first call, and handed out by reference. The order of the table is the order
// of the tiles, because the filter and rebuild both go through it from front to back.
const std::vector<MoreEntry>& moreEntries() {
    static const std::vector<MoreEntry> entries = {
        {Screen::Cash, QStringLiteral("الخزينة والصندوق"), QStringLiteral("الرصيد وسندات القبض والصرف"), AppIcon::Wallet},
        {Screen::Customers, QStringLiteral("العملاء"), QStringLiteral("بطاقات العملاء"), AppIcon::People},
        {Screen::Suppliers, QStringLiteral("الموردون"), QStringLiteral("الحسابات والمدفوعات"), AppIcon::Lorry},
        {Screen::Purchases, QStringLiteral("المشتريات"), QStringLiteral("فواتير التوريد وزيادة المخزون"), AppIcon::CartArrow},
        {Screen::Stocktake, QStringLiteral("جرد المخزون"), QStringLiteral("مقارنة الكمية الفعلية بالنظام"), AppIcon::Checklist},
        {Screen::CategoriesUnits, QStringLiteral("الفئات والوحدات"), QStringLiteral("إدارة تصنيفات ووحدات المنتجات"),
         AppIcon::Grid},
        {Screen::InventoryMovements, QStringLiteral("حركات المخزون"), QStringLiteral("مصادر الإدخال والإخراج"), AppIcon::Swap},
        {Screen::InventoryValue, QStringLiteral("قيمة المخزون"), QStringLiteral("بسعر الشراء وسعر البيع"), AppIcon::Label},
        {Screen::Expenses, QStringLiteral("المصروفات"), QStringLiteral("تسجيل ومتابعة المصروفات"), AppIcon::Banknotes},
        {Screen::FinancialPosition, QStringLiteral("المركز المالي"), QStringLiteral("الأصول والربح والخسارة"),
         AppIcon::Dashboard},
        {Screen::Reports, QStringLiteral("التقارير"), QStringLiteral("المبيعات والربح والأصناف والمخزون"), AppIcon::BarChart},
        {Screen::Sales, QStringLiteral("فواتير البيع"), QStringLiteral("تفاصيل وسجل المبيعات"), AppIcon::Receipt},
        {Screen::Data, QStringLiteral("النسخ الاحتياطي وExcel"), QStringLiteral("حماية البيانات والاستيراد"),
         AppIcon::CloudUpload},
        {Screen::Settings, QStringLiteral("إعدادات المتجر"), QStringLiteral("اسم النشاط والرصيد الافتتاحي"), AppIcon::Gear},
        {Screen::Account, QStringLiteral("حسابي والموظف"), QStringLiteral("الأجهزة وحساب الموظف والمزامنة"), AppIcon::Person},
        {Screen::AuditLog, QStringLiteral("سجل العمليات"), QStringLiteral("من فعل ماذا ومتى - والحركات التي تستحق نظرة"),
         AppIcon::History},
        {Screen::ErrorLog, QStringLiteral("سجل الأخطاء"), QStringLiteral("ما الذي تعطّل - وزر يرسله إلى الدعم"),
         AppIcon::ErrorCircle},
    };
    return entries;
}

// Returns copies, so a caller may change or keep them without touching the shared table. A null
// user is handed on to mayOpen, which decides what is open when nobody is signed in.
std::vector<MoreEntry> moreEntriesFor(const AppUser* user) {
    std::vector<MoreEntry> shown;
    for (const MoreEntry& entry : moreEntries()) {
        if (mayOpen(user, entry.screen)) shown.push_back(entry);
    }
    return shown;
}

MorePage::MorePage(ScreenPageMaker makePage, QWidget* parent)
    : QWidget(parent), makePage_(std::move(makePage)), entries_(new QWidget()) {
    setObjectName(QStringLiteral("morePage"));
    setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new PageHeader(QStringLiteral("إدارة المتجر"), QStringLiteral("أدوات أصحاب المصالح الصغيرة"));
    layout->addWidget(header);
    // Filled in by scrollingColumn through the pointer, so it is usable only after that call.
    QVBoxLayout* column = nullptr;
    layout->addWidget(scrollingColumn(&column), 1);
    auto* list = new QVBoxLayout(entries_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    column->addWidget(entries_);
    // Takes the spare height below the tiles, so a short list stays at the top.
    column->addStretch(1);
    // The entries follow the user: a sign-in, a sign-out or new rights show at once.
    connect(&AuthService::instance(), &AuthService::revisionChanged, this, &MorePage::rebuild);
    rebuild();
}

// Showing the page again costs little: rebuild stops early when the user may open the same screens
// as before.
void MorePage::showEvent(QShowEvent* event) {
    rebuild();
    QWidget::showEvent(event);
}

std::vector<MenuTile*> MorePage::tiles() const {
    std::vector<MenuTile*> tiles;
    // children() also holds the layout of entries_, which the cast leaves out.
    for (QObject* child : entries_->children()) {
        if (auto* tile = qobject_cast<MenuTile*>(child)) tiles.push_back(tile);
    }
    return tiles;
}

void MorePage::rebuild() {
    const std::vector<MoreEntry> entries = moreEntriesFor(AuthService::instance().currentUser().get());
    std::vector<Screen> screens;
    for (const MoreEntry& entry : entries) screens.push_back(entry.screen);
    // built_ lets the first call through even when the user may open nothing, where screens is
    // empty and equals the untouched shown_. Comparing screens is enough, because title, subtitle
    // and icon come from the fixed table.
    if (built_ && screens == shown_) return;
    built_ = true;
    shown_ = screens;
    // tiles() returns a vector of its own, so the loop is not disturbed while the deletions shrink
    // the children of entries_. A deleted widget also leaves its layout, so the new tiles start
    // from an empty list.
    for (MenuTile* tile : tiles()) delete tile;
    for (const MoreEntry& entry : entries) {
        // Copied for the callback, because entry refers to a local vector that is gone by the time
        // the tile is pressed.
        const Screen screen = entry.screen;
        const QString title = entry.title;
        auto* tile = new MenuTile(entry.title, entry.subtitle, entry.icon,
                                  [this, screen, title] { return makePage_(screen, title); }, entries_);
        // The name holds the numeric value of the screen, so reordering the Screen enum changes
        // these names.
        tile->setObjectName(QStringLiteral("entry_%1").arg(static_cast<int>(screen)));
        entries_->layout()->addWidget(tile);
    }
}

}  // namespace tpos
