/*
 * Shows the home page in one of three forms chosen from its size, with the net assets amount and
 * the entries the user may open. The constructor builds the first form and starts loading the
 * amount; a resize that crosses a limit deletes the content and builds it again, while the amount
 * and its hidden state stay in the page. Entries come from one table, and a click either runs a
 * link action or pushes a page through open(), which reloads the amount when that page is done.
 * The page keeps the keyboard focus to itself and also receives scanned barcodes, which open the
 * till with the code.
 */
#include "shell/home_page.h"

#include <QGraphicsBlurEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/async.h"
#include "database/barcode.h"
#include "queries/app_queries.h"
#include "shell/app_actions.h"
#include "shell/lock_screen.h"
#include "shell/overview_pages.h"
#include "system/support_links.h"
#include "ui/access_rights.h"
#include "ui/entry_button.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/scan_guard.h"
#include "ui/theme.h"

namespace tpos {

// One row of the entry table, drawn as a button, a tile or a menu action. Either page or action is
// filled, and openEntry() chooses between them. Click handlers hold it through a shared pointer,
// so it lives as long as the widget's connection.
struct HomePage::Entry {
    QString id;  // the object name of its button or menu action
    AppIcon icon;
    QString label;
    std::optional<Screen> right;         // none: offered to everyone
    std::function<QWidget*()> page;      // pushed through open()
    std::function<void()> action;        // or run (links)
    QString subtitle;
    bool leftToRightSubtitle = false;  // a telephone number keeps its order

    // Asked while a form is being built, so changed rights show only once the form is built again.
    bool offered() const { return !right || currentUserMayOpen(*right); }
};

namespace {

// The narrow literals hold UTF-8 bytes, so both texts are decoded explicitly before the language
// is chosen.
QString trText(const char* arabic, const char* english) {
    return tpos::tr(QString::fromUtf8(arabic), QString::fromUtf8(english));
}

// A link action started as a task of its own: a failure to start the system's program ends in
// the error log, with nothing shown.
std::function<void()> linkAction(void (*open)()) {
    return [open] {
        // The function pointer goes in as a parameter, not a capture: a coroutine copies its
        // parameters into its frame, while captures stay in this temporary closure, which is gone
        // after the statement.
        startDetached([](void (*run)()) -> QCoro::Task<void> {
            run();
            // Makes the lambda a coroutine. Without it run() would be an ordinary call, and an
            // exception would go straight into the click handler instead of into the task.
            co_return;
        }(open));
    };
}

// Makes a flat button without a parent; the layout it is added to gives it one. It refuses focus
// so that a click leaves the keyboard with the page.
QToolButton* iconButton(AppIcon icon, const QColor& color, const QString& tooltip, const QString& name, int size = 22) {
    auto* button = new QToolButton();
    button->setObjectName(name);
    button->setIcon(appIcon(icon, color));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tooltip);
    return button;
}

// Labels inside a clickable block let the clicks through to it.
void passClicks(QWidget* block) {
    // Finds labels at any depth, but only those already placed in the block, so it has to run
    // after the last label is added. Tool buttons inside the block are not labels and keep their
    // own clicks.
    for (QLabel* label : block->findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace

HomePage::HomePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homePage"));
    setLayoutDirection(appTextDirection());
    // The page itself must accept focus, because takeScanFocus() gives it the keyboard and
    // rebuild() takes focus away from the widgets inside the form.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Must come before rebuild(), which reads form_. The size may not be final yet; the first
    // resizeEvent() corrects the form if needed.
    form_ = formFor(width(), height());
    rebuild();
    // Runs on after the constructor returns; until the query answers, the label shows the initial
    // netAssets_.
    startDetached(load());
    // The window's scan guard reads the reader here by its one rule, whatever ends the code.
    QPointer<HomePage> self(this);
    ScanGuard::instance().addReceiver(this, [self](const BarcodeCapture& capture) {
        // A page that is gone or hidden, for example under a pushed page, answers false and leaves
        // the code alone.
        if (!self || !self->isVisible()) return false;
        startDetached(self->openPosForBarcode(capture.code));
        return true;
    });
}

HomePage::~HomePage() = default;

HomePage::Form HomePage::formFor(int width, int height) {
    // Width is tested first, so a wide but low window is still Wide; height only separates the two
    // compact forms.
    if (width >= kWideFrom) return Form::Wide;
    return height < kShortBelow ? Form::CompactShort : Form::Compact;
}

QCoro::Task<void> HomePage::load() {
    // The page can be deleted while the query runs. Members may be touched after a co_await only
    // once this pointer has been checked.
    QPointer<HomePage> self(this);
    const Json position = co_await AppQueries::instance().financialPosition();
    if (!self) co_return;
    // A result without "netAssets" passes a null Json to the conversion instead of failing on the
    // missing key.
    netAssets_ = jsonDouble(position.value("netAssets", Json()));
    showAmount();
}

// Takes over the page it is given. It resumes after the push is done, then brings the amount up to
// date, since the pushed page may have changed it, and takes the keyboard back.
QCoro::Task<void> HomePage::open(QWidget* page) {
    QPointer<HomePage> self(this);
    QPointer<Navigator> navigator = Navigator::of(this);
    if (!navigator) {
        // With nowhere to push it, the page has no other owner and would leak.
        delete page;
        co_return;
    }
    co_await navigator->push(page);
    if (!self) co_return;
    co_await load();
    // Checked a second time because load() is another wait during which the page can go away.
    if (self) self->takeScanFocus();
}

// Gives other pages a callback that reloads the amount. It can be copied and kept freely, because
// it does nothing once this page is gone.
std::function<void()> HomePage::reloader() {
    QPointer<HomePage> self(this);
    return [self] {
        if (self) startDetached(self->load());
    };
}

void HomePage::openEntry(const Entry& entry) {
    // An action wins over a page. The page is made only now, at the click, so each opening starts
    // with a new one.
    if (entry.action) {
        entry.action();
    } else if (entry.page) {
        startDetached(open(entry.page()));
    }
}

void HomePage::takeScanFocus() {
    // A hidden page leaves the focus where it is, so a late return from open() cannot take the
    // keyboard from the page being shown.
    if (isVisible()) setFocus(Qt::OtherFocusReason);
}

// The text is taken by value so that the coroutine frame owns it; the scan guard's capture is only
// a reference in the receiver that starts this.
QCoro::Task<void> HomePage::openPosForBarcode(QString text) {
    const QString code = normalizeBarcode(text);
    // A scan that normalizes to nothing does not open the till.
    if (code.isEmpty()) co_return;
    QCoro::Task<void> opened = open(makePosPage(reloader(), code));
    co_await std::move(opened);
}

QCoro::Task<void> HomePage::showAppActions() {
    // The tpos:: prefix is required: inside the class the plain name finds this member, which
    // takes no argument, and the call would not compile.
    QCoro::Task<void> shown = tpos::showAppActions(this);
    co_await std::move(shown);
}

// ---- The amount ----

void HomePage::setBalanceHidden(bool hidden) {
    // The flag lives in the page and not in the effect, so the choice survives a change of form.
    balanceHidden_ = hidden;
    showAmount();
}

// Brings the current widgets in line with netAssets_ and balanceHidden_. Each pointer is tested
// because a user without the right to the financial position gets neither label nor eye.
void HomePage::showAmount() {
    if (amount_) amount_->setText(money(netAssets_));
    // Hiding only switches the blur on over the same text, so showing the amount again needs no
    // new query.
    if (blur_) blur_->setEnabled(balanceHidden_);
    if (eye_) {
        // The icon stands for what a click will do: an eye while the amount is hidden, a crossed
        // eye while it is visible. The colour is read back from the button because the two header
        // styles use different ones.
        eye_->setIcon(appIcon(balanceHidden_ ? AppIcon::Eye : AppIcon::EyeOff, eye_->property("tint").value<QColor>()));
        eye_->setToolTip(balanceHidden_ ? tpos::tr(QStringLiteral("إظهار الرصيد"), QStringLiteral("Show balance"))
                                        : tpos::tr(QStringLiteral("إخفاء الرصيد"), QStringLiteral("Hide balance")));
    }
}

// Builds the row of amount, lock button and eye button for both header styles. The amount and the
// eye depend on the user's right, the lock button only on whether locking is enabled, so a user
// without the right can still lock the screen.
QWidget* HomePage::netAssetsAmount(const QString& style, const QColor& iconColor) {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("netAssetsAmount"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const bool mayView = currentUserMayOpen(Screen::FinancialPosition);
    if (mayView) {
        auto* amount = new QLabel(money(netAssets_));
        amount->setObjectName(QStringLiteral("netAssets"));
        amount->setTextFormat(Qt::PlainText);
        // Keeps sign, digits and currency in one order when the page itself runs right to left.
        amount->setLayoutDirection(Qt::LeftToRight);
        amount->setStyleSheet(style);
        auto* blur = new QGraphicsBlurEffect(amount);
        blur->setBlurRadius(3 * kBlurSigma);  // about three sigmas of a Gaussian either way
        blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
        // The label takes ownership of the effect, so blur_ lives exactly as long as the label.
        amount->setGraphicsEffect(blur);
        amount->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(amount);
        layout->addSpacing(6);
        amount_ = amount;
        blur_ = blur;
    }
    if (LockService::instance().enabled()) {
        QToolButton* lock = iconButton(AppIcon::Lock, iconColor,
                                       tpos::tr(QStringLiteral("قفل الشاشة"), QStringLiteral("Lock the screen")),
                                       QStringLiteral("lockButton"), 18);
        connect(lock, &QToolButton::clicked, this, [] { LockService::instance().lock(); });
        layout->addWidget(lock);
    }
    if (mayView) {
        layout->addSpacing(4);
        QToolButton* eye = iconButton(AppIcon::Eye, iconColor, QString(), QStringLiteral("eyeButton"), 18);
        // Stored for showAmount(), which draws the icon anew at each toggle and does not know the
        // header's colour.
        eye->setProperty("tint", iconColor);
        connect(eye, &QToolButton::clicked, this, [this] { setBalanceHidden(!balanceHidden_); });
        layout->addWidget(eye);
        eye_ = eye;
    }
    layout->addStretch(1);
    // Gives the new widgets their text, blur, icon and tooltip at once, so a rebuilt form
    // continues in the state the old one had.
    showAmount();
    return row;
}

// ---- Forms ----

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const Form wanted = formFor(width(), height());
    // Rebuilding throws away the scroll position and any open menu, so it happens only when the
    // form changes. Resizing within one form just adjusts the tiles.
    if (wanted != form_) {
        form_ = wanted;
        rebuild();
    }
    sizeTiles();
}

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // At once, before the keys typed after what showed the page are read.
    takeScanFocus();
}

// Replaces the whole content with the form in form_. Anything to be kept across forms must be a
// member of the page, not of its widgets.
void HomePage::rebuild() {
    if (content_ != nullptr) {
        layout()->removeWidget(content_);
        delete content_;
    }
    // buildCompact() appends to this list, so old entries must go first. The wide form adds none,
    // which makes sizeTiles() return at once.
    tiles_.clear();
    content_ = form_ == Form::Wide ? buildWide() : buildCompact(form_ == Form::CompactShort);
    // Buttons accept focus by default, and a clicked one would then receive the keys meant for the
    // page. This sweep covers everything below content_, including buttons made without a policy
    // of their own.
    for (QWidget* child : content_->findChildren<QWidget*>()) {
        if (child->focusPolicy() != Qt::NoFocus) child->setFocusPolicy(Qt::NoFocus);
    }
    layout()->addWidget(content_);
    sizeTiles();
}

// Uses a push button as a container: the labels let clicks through to it, while the lock and eye
// buttons inside handle their own. Without the right it still shows the caption and perhaps the
// lock, but a click on it does nothing.
QWidget* HomePage::netPositionBlock(bool wide) {
    const bool mayView = currentUserMayOpen(Screen::FinancialPosition);
    auto* block = new QPushButton();
    block->setObjectName(QStringLiteral("netPosition"));
    block->setFlat(true);
    block->setFocusPolicy(Qt::NoFocus);
    if (mayView) {
        block->setCursor(Qt::PointingHandCursor);
        connect(block, &QPushButton::clicked, this, [this] { startDetached(open(makeFinancialPositionPage())); });
    }
    const QString caption = tpos::tr(QStringLiteral("صافي المركز المالي"), QStringLiteral("Net financial position"));
    if (!wide) {
        block->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: start; }"));
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(6, 2, 6, 2);
        column->setSpacing(0);
        auto* label = new QLabel(caption);
        label->setStyleSheet(QStringLiteral("font-size: 10px; color: #6B7280;"));
        column->addWidget(label);
        column->addWidget(netAssetsAmount(QStringLiteral("font-size: 16px; font-weight: 700; color: #2563EB;"), theme::blue));
        block->setMinimumHeight(column->sizeHint().height());  // a button alone would be one text line high
        // Comes last, when the caption and the amount are both children of the block.
        passClicks(block);
        return block;
    }
    block->setFixedWidth(270);
    block->setStyleSheet(QStringLiteral("QPushButton { background: #0F1E3C; border: none; border-radius: 16px; }"));
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto* bank = new QLabel();
    bank->setPixmap(iconPixmap(AppIcon::Bank, Qt::white, 26));
    row->addWidget(bank);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* label = new QLabel(caption);
    label->setStyleSheet(QStringLiteral("font-size: 11px; color: #C7D2E6;"));
    column->addWidget(label);
    column->addWidget(netAssetsAmount(QStringLiteral("font-size: 20px; font-weight: 800; color: white;"), Qt::white));
    row->addLayout(column, 1);
    if (mayView) {
        auto* arrow = new QLabel();
        arrow->setPixmap(iconPixmap(layoutDirection() == Qt::RightToLeft ? AppIcon::Forward : AppIcon::Back,
                                    theme::sidebarText, 18));
        row->addWidget(arrow);
    }
    block->setMinimumHeight(row->sizeHint().height());
    passClicks(block);
    return block;
}

namespace {

// MyAccount and Users open the same page under different labels: the compact settings menu uses
// the first, the wide form the second.
enum class Key {
    Stocktake, Warehouses, Movements, Value, AuditLog, Categories, Data, Settings, MyAccount, Users, Calculator,
    Sales, Customers, Purchases, Suppliers, Products, Reports, Expenses, Cash, Assistant, Notes, Share, Contact, Website,
};

}  // namespace

// The entries by key, each with the right the user needs for it.
static HomePage::Entry* describe(HomePage::Entry& e, Key key, const std::function<void()>& reload) {
    using S = Screen;
    // The braces fill Entry in member order: id, icon, label, right, page, action, subtitle,
    // direction. An empty third-from-label value must keep its place: in Share the first {} means
    // no right is needed and the second {} leaves the page empty, so the link action runs.
    switch (key) {
        case Key::Stocktake: e = {"stocktake", AppIcon::Clipboard, trText("جرد المخزون", "Stocktake"), S::Stocktake, makeStocktakePage}; break;
        case Key::Warehouses: e = {"warehouses", AppIcon::Warehouse, trText("المستودعات", "Warehouses"), {}, makeWarehousesPage}; break;
        case Key::Movements: e = {"movements", AppIcon::Swap, trText("حركات المخزون", "Inventory movements"), S::InventoryMovements, makeInventoryMovementsPage}; break;
        case Key::Value: e = {"inventoryValue", AppIcon::BarChart, trText("قيمة المخزون", "Inventory value"), S::InventoryValue, makeInventoryValuePage}; break;
        case Key::AuditLog: e = {"auditLog", AppIcon::History, trText("سجل العمليات", "Activity log"), S::AuditLog, makeAuditLogPage}; break;
        case Key::Categories: e = {"categories", AppIcon::Grid, trText("الفئات والوحدات", "Categories and units"), S::CategoriesUnits, makeCategoriesUnitsPage}; break;
        case Key::Data: e = {"data", AppIcon::CloudUpload, trText("النسخ الاحتياطي وExcel", "Backup and Excel"), S::Data, makeDataPage}; break;
        case Key::Settings: e = {"settings", AppIcon::Gear, trText("إعدادات المتجر", "Store settings"), S::Settings, makeSettingsPage}; break;
        case Key::MyAccount: e = {"account", AppIcon::Person, trText("حسابي والموظف", "My account and employee"), S::Account, makeAccountPage}; break;
        case Key::Users: e = {"account", AppIcon::Person, trText("المستخدمون والصلاحيات", "Users and permissions"), S::Account, makeAccountPage}; break;
        case Key::Calculator: e = {"calculator", AppIcon::Calculator, trText("الآلة الحاسبة", "Calculator"), {}, makeCalculatorPage}; break;
        case Key::Sales: e = {"sales", AppIcon::Receipt, trText("فواتير البيع", "Sales invoices"), {}, makeSalesPage}; break;
        case Key::Customers: e = {"customers", AppIcon::People, trText("العملاء", "Customers"), {}, makeCustomersPage}; break;
        case Key::Purchases: e = {"purchases", AppIcon::CartArrow, trText("فواتير الشراء", "Purchase invoices"), S::Purchases, makePurchasesPage}; break;
        case Key::Suppliers: e = {"suppliers", AppIcon::Lorry, trText("الموردون", "Suppliers"), {}, makeSuppliersPage}; break;
        // Wrapped in a lambda because this maker needs the reload callback, while the table stores
        // makers that take no argument.
        case Key::Products: e = {"products", AppIcon::Box, trText("المنتجات", "Products"), {}, [reload] { return makeProductsPage(reload); }}; break;
        case Key::Reports: e = {"reports", AppIcon::BarChart, trText("التقارير", "Reports"), S::Reports, makeReportsPage}; break;
        case Key::Expenses: e = {"expenses", AppIcon::Banknotes, trText("المصروفات", "Expenses"), S::Expenses, makeExpensesPage}; break;
        case Key::Cash: e = {"cash", AppIcon::Wallet, trText("الخزينة والصندوق", "Cashbox"), S::Cash, makeCashPage}; break;
        case Key::Assistant: e = {"assistant", AppIcon::Sparkles, trText("المساعد الذكي", "Smart assistant"), {}, makeAssistantPage}; break;
        case Key::Notes: e = {"notes", AppIcon::Note, trText("ملاحظات", "Notes"), {}, makeNotesPage}; break;
        case Key::Share: e = {"share", AppIcon::Share, trText("مشاركة التطبيق", "Share application"), {}, {}, linkAction(shareApplication)}; break;
        case Key::Contact:
            e = {"contact", AppIcon::Headset, trText("التواصل مع المطوّر", "Contact developer"), {}, {}, linkAction(contactDeveloper),
                 supportNumberDisplay(), true};
            break;
        case Key::Website:
            e = {"website", AppIcon::Globe, QStringLiteral("موقع WelvaTech والتحديثات"), {}, {}, linkAction(openWelvaTechWebsite),
                 trText("التنزيلات، أحدث الإصدارات والدعم", "Downloads, latest releases and support")};
            break;
    }
    return &e;
}

// Builds the form for wide windows: title and net position on top, then three boxed sections of
// entries, all inside one scroll area so that a low window can still reach the last section.
QWidget* HomePage::buildWide() {
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("wideForm"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget();
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(24, 22, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = new QLabel(tpos::tr(QStringLiteral("نظرة عامة"), QStringLiteral("Overview")));
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: 900; color: #0F1E3C;"));
    auto* subtitle = new QLabel(tpos::tr(QStringLiteral("الإدارة والإعدادات وأدوات المتجر"),
                                         QStringLiteral("Management, settings and store tools")));
    subtitle->setStyleSheet(QStringLiteral("color: #6B7280;"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    header->addWidget(netPositionBlock(true), 0, Qt::AlignTop);
    column->addLayout(header);

    const std::function<void()> reload = reloader();
    // Captures by reference, which holds because it is called only within this function. The click
    // handlers outlive it and therefore capture the page and the entry by value.
    auto section = [&](const QString& heading, std::initializer_list<Key> keys) {
        auto* box = new QFrame();
        box->setObjectName(QStringLiteral("section"));
        box->setStyleSheet(QStringLiteral("#section { background: white; border: 1px solid #D5DBE6; border-radius: 16px; }"));
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(8, 14, 8, 8);
        boxLayout->setSpacing(10);
        auto* heads = new QLabel(heading);
        heads->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 900; color: #0F1E3C; padding: 0 6px;"));
        boxLayout->addWidget(heads);
        auto* grid = new QGridLayout();
        grid->setSpacing(8);
        // Equal stretch on all three columns keeps the buttons one width even when a row is not
        // full.
        for (int i = 0; i < 3; ++i) grid->setColumnStretch(i, 1);
        // Counts only entries that are offered, so a skipped one leaves no gap. The fifth offered
        // entry has placed = 4 and lands in row 4 / 3 = 1, column 4 % 3 = 1.
        int placed = 0;
        for (Key key : keys) {
            auto entry = std::make_shared<Entry>();
            describe(*entry, key, reload);
            if (!entry->offered()) continue;
            const bool rtl = layoutDirection() == Qt::RightToLeft;
            QPushButton* option = entryButton(
                {.objectName = entry->id, .icon = entry->icon, .title = entry->label, .subtitle = entry->subtitle,
                 .leftToRightSubtitle = entry->leftToRightSubtitle, .endMark = rtl ? AppIcon::Forward : AppIcon::Back,
                 .endMarkColor = theme::lightGrey, .iconSize = 22,
                 .styleSheet = QStringLiteral("QPushButton { background: #F8FAFD; border: 1px solid #E5E9F0;"
                                              " border-radius: 12px; } QPushButton:hover { background: #EEF3FE; }"),
                 .margins = {12, 10, 10, 10}, .spacing = 10},
                layoutDirection());
            // Raises small buttons to 56 pixels but keeps a greater minimum, as an entry with a
            // subtitle may need.
            option->setMinimumHeight(std::max(56, option->minimumHeight()));
            connect(option, &QPushButton::clicked, this, [this, entry] { openEntry(*entry); });
            grid->addWidget(option, placed / 3, placed % 3);
            ++placed;
        }
        boxLayout->addLayout(grid);
        // Added without checking for an empty grid. Each of the three lists below has an entry
        // that needs no right (Warehouses, Calculator, Share), so no section is a bare heading; a
        // new section needs such an entry too.
        column->addWidget(box);
    };
    section(tpos::tr(QStringLiteral("الإدارة والمخزون"), QStringLiteral("Management and inventory")),
            {Key::Cash, Key::Stocktake, Key::Warehouses, Key::Movements, Key::Value, Key::AuditLog});
    section(tpos::tr(QStringLiteral("الإعدادات والبيانات"), QStringLiteral("Settings and data")),
            {Key::Settings, Key::Categories, Key::Data, Key::Users, Key::Calculator});
    section(tpos::tr(QStringLiteral("التطبيق والدعم"), QStringLiteral("Application and support")),
            {Key::Share, Key::Contact, Key::Website});
    column->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

// Builds the form for narrow windows: a fixed header with menus, and below it a scrolling column
// of buttons and tiles. The short variant has the same content with smaller margins, heights and
// gaps.
QWidget* HomePage::buildCompact(bool shortForm) {
    auto* form = new QWidget();
    form->setObjectName(QStringLiteral("compactForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(14, shortForm ? 6 : 10, 14, shortForm ? 8 : 14);
    column->setSpacing(shortForm ? 6 : 10);
    const std::function<void()> reload = reloader();

    // The header: administration menu, net position, settings menu, app and support.
    auto* header = new QWidget();
    header->setFixedHeight(shortForm ? 48 : 56);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(4);
    auto menuButton = [&](AppIcon icon, const QString& tooltip, const QString& name, std::initializer_list<Key> keys) {
        QToolButton* button = iconButton(icon, theme::navy, tooltip, name, 24);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
        // Owned by the button, so menu and actions go with the form when it is rebuilt.
        auto* menu = new QMenu(button);
        menu->setObjectName(name + QStringLiteral("Menu"));
        menu->setLayoutDirection(layoutDirection());
        menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 18px; }"));
        for (Key key : keys) {
            auto entry = std::make_shared<Entry>();
            describe(*entry, key, reload);
            if (!entry->offered()) continue;
            QAction* action = menu->addAction(appIcon(entry->icon, theme::blue), entry->label);
            action->setObjectName(entry->id);
            connect(action, &QAction::triggered, this, [this, entry] { openEntry(*entry); });
        }
        button->setMenu(menu);
        // All four settings entries need a right, so that menu can end up empty and its button is
        // hidden. The administration menu contains Warehouses, which everyone gets.
        button->setVisible(!menu->actions().isEmpty());
        return button;
    };
    headerRow->addWidget(menuButton(AppIcon::Shield, QStringLiteral("الإدارة"), QStringLiteral("adminButton"),
                                    {Key::Stocktake, Key::Warehouses, Key::Movements, Key::Value, Key::AuditLog}));
    headerRow->addWidget(netPositionBlock(false), 1);
    headerRow->addWidget(menuButton(AppIcon::Gear, QStringLiteral("الإعدادات"), QStringLiteral("settingsButton"),
                                    {Key::Categories, Key::Data, Key::Settings, Key::MyAccount}));
    QToolButton* info = iconButton(AppIcon::Info, theme::navy, QStringLiteral("التطبيق والدعم"), QStringLiteral("infoButton"), 24);
    connect(info, &QToolButton::clicked, this, [this] { startDetached(showAppActions()); });
    headerRow->addWidget(info);
    column->addWidget(header);

    // Only the part below the header scrolls, so the menus and the net position stay in reach.
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget();
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(shortForm ? 6 : 10);
    const int wideButtonHeight = shortForm ? 42 : 48;
    auto wideButton = [&](const QString& name, AppIcon icon, const QString& label, const QString& background,
                          std::function<void()> run) {
        auto* button = new QPushButton(appIcon(icon, Qt::white), label);
        button->setObjectName(name);
        button->setFixedHeight(wideButtonHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px;"
                                             " font-weight: 700; }").arg(background));
        // The page is the connection's context, so the callback cannot run after the page is
        // destroyed, and run is moved because the button is its only user.
        connect(button, &QPushButton::clicked, this, std::move(run));
        return button;
    };
    bodyColumn->addWidget(wideButton(QStringLiteral("calculator"), AppIcon::Calculator, trText("الآلة الحاسبة", "Calculator"),
                                     QStringLiteral("#0F1E3C"), [this] { startDetached(open(makeCalculatorPage())); }));

    // Width divided by height of a tile; the larger value gives the short form flatter tiles. Only
    // stored here: rebuild() applies it through sizeTiles() after this function returns.
    tileAspect_ = shortForm ? 2.05 : 1.8;
    auto* grid = new QGridLayout();
    grid->setSpacing(shortForm ? 5 : 8);
    // Same counting as in the wide form, with two columns: the fourth offered tile has placed = 3
    // and goes to row 1, column 1.
    int placed = 0;
    for (Key key : {Key::Sales, Key::Customers, Key::Purchases, Key::Suppliers, Key::Products, Key::Reports,
                    Key::Expenses, Key::Cash, Key::Assistant, Key::Notes}) {
        auto entry = std::make_shared<Entry>();
        describe(*entry, key, reload);
        if (!entry->offered()) continue;
        auto* tile = new QPushButton();
        tile->setObjectName(entry->id);
        tile->setCursor(Qt::PointingHandCursor);
        tile->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid #E5E9F0; border-radius: 14px; }"
                                           "QPushButton:hover { background: #EEF3FE; }"));
        auto* tileColumn = new QVBoxLayout(tile);
        tileColumn->setSpacing(6);
        auto* icon = new QLabel();
        icon->setPixmap(iconPixmap(entry->icon, theme::blue, 26));
        icon->setAlignment(Qt::AlignCenter);
        auto* label = new QLabel(entry->label);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("font-weight: 700; color: #0F1E3C;"));
        tileColumn->addStretch(1);
        tileColumn->addWidget(icon);
        tileColumn->addWidget(label);
        tileColumn->addStretch(1);
        // Needed because the icon and caption cover much of the tile, and a click on them should
        // count as a click on the tile.
        passClicks(tile);
        connect(tile, &QPushButton::clicked, this, [this, entry] { openEntry(*entry); });
        grid->addWidget(tile, placed / 2, placed % 2);
        tiles_.push_back(tile);
        ++placed;
    }
    bodyColumn->addLayout(grid);

    bodyColumn->addWidget(wideButton(QStringLiteral("pos"), AppIcon::Till, trText("الفوترة", "Point of sale"),
                                     QStringLiteral("#2563EB"),
                                     [this] { startDetached(open(makePosPage(reloader()))); }));
    // A new purchase needs the stock right, as the shell's Ctrl+P and the till's purchase chip do.
    if (currentUserMayOpen(Screen::Purchases)) {
        bodyColumn->addWidget(wideButton(QStringLiteral("purchase"), AppIcon::CartArrow, trText("المشتريات", "Purchase"),
                                         QStringLiteral("#0F1E3C"),
                                         [this] { startDetached(open(makePurchaseEditorPage())); }));
    }
    // Takes up the spare height in a tall window, so the buttons and tiles stay together at the
    // top.
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    return form;
}

// Derives the tile height from the page width; called after each rebuild and each resize. The
// early return for the wide form also means tileAspect_ has been set by buildCompact() before it
// is used as a divisor.
void HomePage::sizeTiles() {
    if (tiles_.empty()) return;
    // 28 is the two side margins of 14 and 8 the regular gap between the columns. A page 388 wide
    // gives (388 - 36) / 2 = 176. The lower bound of 1 covers a page narrower than the margins,
    // where the result would be negative.
    const int tileWidth = std::max(1, (width() - 28 - 8) / 2);
    // The cast drops the fraction: 176 / 1.8 gives 97 pixels, and 176 / 2.05 in the short form
    // gives 85.
    const int tileHeight = static_cast<int>(tileWidth / tileAspect_);
    for (const QPointer<QWidget>& tile : tiles_) {
        // 56 is the least height for icon and caption: a page 200 wide has tiles 82 wide, and 82 /
        // 1.8 = 45 is raised to 56.
        if (tile) tile->setFixedHeight(std::max(tileHeight, 56));
    }
}

}  // namespace tpos
