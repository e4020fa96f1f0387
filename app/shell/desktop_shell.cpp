/*
 * Holds one page at a time beside a sidebar that floats over it, and routes clicks and keys to the
 * pages. Choosing a section ends in select(), where buildPage() swaps the page and marks its
 * entry. Hovering and pinning meet in updateSidebarWidth(), which animates the width while the
 * page keeps its size. A destination's index ties the table, the sidebar entries and the pages
 * together, and index 0 is the till. The till page alone is kept through a refresh, and the
 * invoicing commands that act on it bring it to the front first, except the one that clears the
 * search.
 */
#include "shell/desktop_shell.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "account/auth_service.h"
#include "common/async.h"
#include "selling/till_receipts.h"
#include "ui/access_rights.h"
#include "shell/destination_pages.h"
#include "ui/formatting.h"
#include "ui/navigation.h"
#include "ui/scan_guard.h"
#include "ui/theme.h"
#include "ui/till_controls.h"

namespace tpos {
namespace {

// An empty function means the real pages are made. buildPage() asks for it at each build, so a
// maker set after a shell was constructed takes effect from that shell's next new page on.
std::function<QWidget*(int, DesktopShell&)>& pageMakerOverride() {
    static std::function<QWidget*(int, DesktopShell&)> maker;
    return maker;
}

// The shell whose scope "shell" is registered: a new shell may be made before the old one is
// gone, and the old one must not remove the new one's scope.
DesktopShell* registeredShell = nullptr;

struct DestinationSpec {
    const char* arabic;
    const char* english;
    AppIcon icon;
    Screen screen;
};

// The row number is the destination's index, and code below relies on it: 0 as the till in
// runInPos(), buildPage() and cartCanBeSaved(), and 2 to 5 in the section shortcuts. Moving a row
// means changing those numbers too.
constexpr DestinationSpec kDestinations[DesktopShell::kDestinationCount] = {
    {"نقطة البيع", "Point of sale", AppIcon::Till, Screen::Pos},
    {"نظرة عامة", "Overview", AppIcon::Dashboard, Screen::Overview},
    {"فواتير البيع", "Sales invoices", AppIcon::Receipt, Screen::Sales},
    {"المنتجات", "Products", AppIcon::Box, Screen::Products},
    {"العملاء", "Customers", AppIcon::People, Screen::Customers},
    {"المشتريات", "Purchases", AppIcon::CartArrow, Screen::Purchases},
    {"الموردون", "Suppliers", AppIcon::Lorry, Screen::Suppliers},
    {"المصروفات", "Expenses", AppIcon::Banknotes, Screen::Expenses},
    {"التقارير", "Reports", AppIcon::BarChart, Screen::Reports},
    {"الخزينة", "Cashbox", AppIcon::Wallet, Screen::Cash},
    {"المساعد الذكي", "Smart assistant", AppIcon::Sparkles, Screen::Assistant},
    {"إدارة المتجر", "Store management", AppIcon::Grid, Screen::StoreManagement},
    {"الإعدادات", "Settings", AppIcon::Gear, Screen::Settings},
};

QString trText(const char* arabic, const char* english) {
    return tpos::tr(QString::fromUtf8(arabic), QString::fromUtf8(english));
}

// The numeric pad's key is a stroke of its own, which is why the checkout command lists Return
// twice, once with numpad set.
KeyStroke key(int code, bool ctrl = false, bool shift = false, bool numpad = false) {
    return KeyStroke{.key = {code, numpad}, .ctrl = ctrl, .shift = shift};
}

QWidget* divider(QWidget* parent, Qt::Orientation orientation, const QColor& color) {
    auto* line = new QWidget(parent);
    line->setAttribute(Qt::WA_StyledBackground);
    // HexArgb keeps the alpha in the style sheet. The plain name() drops it, and the sidebar's
    // lines, white at 30 of 255, would come out solid white.
    line->setStyleSheet(QStringLiteral("background: %1;").arg(color.name(QColor::HexArgb)));
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    return line;
}

}  // namespace

// One entry of the sidebar: an icon, and when the sidebar is expanded its label and an optional
// small text at the end. Drawn by hand so the selected entry can be a white pill.
class SidebarButton : public QAbstractButton {
public:
    SidebarButton(AppIcon icon, QString label, QWidget* parent) : QAbstractButton(parent), icon_(icon) {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedHeight(44);
        // Hover makes Qt repaint the entry as the pointer comes and goes; the faint pill in
        // paintEvent() depends on that, since underMouse() is read only while painting.
        setAttribute(Qt::WA_Hover);
        refreshTip();
    }
    void setIcon(AppIcon icon) {
        icon_ = icon;
        update();
    }
    void setTrailing(QString text) { trailing_ = std::move(text); }
    void setSelected(bool selected) {
        selected_ = selected;
        update();
    }
    bool selected() const { return selected_; }
    void setExpanded(bool expanded) {
        expanded_ = expanded;
        refreshTip();
        update();
    }
    // A compact entry carries its label as tooltip; `compactTip` replaces it where given.
    void setCompactTip(QString tip) {
        compactTip_ = std::move(tip);
        refreshTip();
    }

protected:
    // A compact entry is the centred icon alone. Expanded, the icon takes 24 to 44 from the
    // leading edge and the text starts at 56. The text rectangle is laid out for left to right and
    // then mirrored: in an entry 240 wide it spans 56 to 216, or 24 to 184 from right to left.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF pill = QRectF(rect()).adjusted(10, 2, -10, -2);
        if (selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawRoundedRect(pill, 12, 12);
        } else if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 22));
            p.drawRoundedRect(pill, 12, 12);
        }
        const QColor iconColor = selected_ ? theme::blue : theme::sidebarText;
        const QPixmap pixmap = iconPixmap(icon_, iconColor, 20);
        if (!expanded_) {
            p.drawPixmap(QPointF((width() - 20) / 2.0, (height() - 20) / 2.0), pixmap);
            return;
        }
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int iconX = rtl ? width() - 24 - 20 : 24;
        p.drawPixmap(QPointF(iconX, (height() - 20) / 2.0), pixmap);
        QFont font = this->font();
        font.setWeight(selected_ ? QFont::Bold : QFont::DemiBold);
        p.setFont(font);
        p.setPen(selected_ ? theme::navy : theme::sidebarText);
        QRect textRect(56, 0, width() - 56 - 24, height());
        textRect = QStyle::visualRect(layoutDirection(), rect(), textRect);
        p.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), text());
        if (!trailing_.isEmpty()) {
            QFont small = this->font();
            small.setPixelSize(11);
            p.setFont(small);
            p.setPen(QColor(theme::sidebarText.red(), theme::sidebarText.green(), theme::sidebarText.blue(), 170));
            // Drawn into the label's own rectangle but aligned to the opposite end, so it follows
            // the mirroring without coordinates of its own.
            p.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), trailing_);
        }
    }

private:
    // An expanded entry shows its label, so its tooltip is empty. This runs again from each setter
    // that changes one of its inputs after construction.
    void refreshTip() { setToolTip(expanded_ ? QString() : (compactTip_.isEmpty() ? text() : compactTip_)); }

    AppIcon icon_;
    QString trailing_;
    QString compactTip_;
    bool selected_ = false;
    bool expanded_ = false;
};

// Reads the shell's destinations and pinned state while the shell is still being constructed, so
// the destination list must be filled before the sidebar is made. The sidebar keeps no choice of
// its own: its clicks call the shell, which calls back setExpanded() and setSelected().
Sidebar::Sidebar(DesktopShell& shell) : QWidget(&shell), shell_(shell) {
    setObjectName(QStringLiteral("sidebar"));
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(6);

    pin_ = new SidebarButton(AppIcon::Menu, QString(), this);
    pin_->setObjectName(QStringLiteral("pinButton"));
    connect(pin_, &QAbstractButton::clicked, this, [this] { shell_.setPinned(!shell_.pinned()); });
    column->addWidget(pin_);

    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(16, 4, 16, 4);
    headerRow->setSpacing(10);
    auto* square = new QLabel(header_);
    square->setFixedSize(44, 44);
    square->setAlignment(Qt::AlignCenter);
    square->setPixmap(iconPixmap(AppIcon::Till, theme::blue, 24));
    square->setStyleSheet(QStringLiteral("background: white; border-radius: 12px;"));
    headerTexts_ = new QWidget(header_);
    auto* texts = new QVBoxLayout(headerTexts_);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    headerTitle_ = new QLabel(QStringLiteral("Tolvane POS"), headerTexts_);
    headerTitle_->setStyleSheet(QStringLiteral("color: white; font-weight: 700; font-size: 15px;"));
    auto* headerSub = new QLabel(QStringLiteral("إدارة المتجر"), headerTexts_);
    headerSub->setStyleSheet(QStringLiteral("color: #9FB0CC; font-size: 11px;"));
    texts->addWidget(headerTitle_);
    texts->addWidget(headerSub);
    headerRow->addWidget(square, 0, Qt::AlignVCenter);
    headerRow->addWidget(headerTexts_, 1);
    column->addWidget(header_);
    column->addWidget(divider(this, Qt::Horizontal, QColor(255, 255, 255, 30)));

    auto* list = new QWidget();
    list->setAttribute(Qt::WA_TranslucentBackground);
    auto* entries = new QVBoxLayout(list);
    entries->setContentsMargins(0, 4, 0, 4);
    entries->setSpacing(2);
    const auto& destinations = shell_.destinations();
    for (int i = 0; i < static_cast<int>(destinations.size()); ++i) {
        auto* entry = new SidebarButton(destinations[i].icon, destinations[i].label, list);
        entry->setObjectName(QStringLiteral("destination-%1").arg(i));
        // A destination that is not offered still gets its entry, hidden. That keeps the position
        // in entries_ equal to the destination's index, which setSelected() relies on.
        entry->setVisible(destinations[i].offered);
        connect(entry, &QAbstractButton::clicked, this, [this, i] { shell_.openSection(i); });
        entries->addWidget(entry);
        entries_.push_back(entry);
    }
    entries->addStretch(1);
    auto* scroll = new QScrollArea(this);
    list_ = scroll;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area, its viewport and the list are transparent so that the navy painted by the
    // sidebar itself shows between the entries.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 60); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    column->addWidget(scroll, 1);
    column->addWidget(divider(this, Qt::Horizontal, QColor(255, 255, 255, 30)));

    const QString shortcuts = tpos::tr(QStringLiteral("الاختصارات"), QStringLiteral("Shortcuts"));
    auto* help = new SidebarButton(AppIcon::Keyboard, shortcuts, this);
    help->setObjectName(QStringLiteral("shortcutsEntry"));
    help->setTrailing(QStringLiteral("F1"));
    help->setCompactTip(shortcuts + QStringLiteral(" (F1)"));
    connect(help, &QAbstractButton::clicked, this, [this] { shell_.showKeyboardHelp(); });
    auto* out = new SidebarButton(AppIcon::Logout, tpos::tr(QStringLiteral("تسجيل الخروج"), QStringLiteral("Sign out")), this);
    out->setObjectName(QStringLiteral("signOutEntry"));
    connect(out, &QAbstractButton::clicked, this, [this] { shell_.signOut(); });
    column->addWidget(help);
    column->addWidget(out);
    // Kept apart from entries_ because these two run an action and are never marked as selected;
    // they only follow the expanding.
    footer_ = {help, out};

    // Comes last because it touches the pin button, the header and the footer, which must all
    // exist by now.
    setExpanded(false);
}

// Changes the look alone; the width belongs to the shell's animation. It also refreshes the pin's
// icon and tooltip, so it has to run when the pinned state changes even if the sidebar stays
// expanded under the pointer.
void Sidebar::setExpanded(bool expanded) {
    expanded_ = expanded;
    for (SidebarButton* entry : entries_) entry->setExpanded(expanded);
    for (SidebarButton* entry : footer_) entry->setExpanded(expanded);
    headerTexts_->setVisible(expanded);
    // QLabel aligns Latin text by the text's own direction; the header follows the sidebar's.
    const Qt::Alignment start = Qt::AlignAbsolute | Qt::AlignVCenter |
                                (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    for (QLabel* label : headerTexts_->findChildren<QLabel*>()) label->setAlignment(start);
    auto* row = static_cast<QHBoxLayout*>(header_->layout());
    // Item 0 is the icon square. With the texts hidden it is centred in both directions, as the
    // compact entries centre their icons; expanded, it keeps to the leading edge.
    row->setAlignment(row->itemAt(0)->widget(), expanded ? Qt::AlignVCenter : Qt::AlignCenter);
    const bool pinned = shell_.pinned();
    pin_->setIcon(pinned ? AppIcon::MenuOpen : AppIcon::Menu);
    pin_->setToolTip(pinned ? tpos::tr(QStringLiteral("إخفاء القائمة"), QStringLiteral("Hide menu"))
                            : tpos::tr(QStringLiteral("تثبيت القائمة"), QStringLiteral("Pin menu")));
}

// An index outside the list, such as -1, leaves no entry marked and does not scroll. Otherwise the
// entry is scrolled into view, which matters when a shortcut selects one that a low window has
// pushed out of sight.
void Sidebar::setSelected(int index) {
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) entries_[i]->setSelected(i == index);
    if (index >= 0 && index < static_cast<int>(entries_.size())) list_->ensureWidgetVisible(entries_[index], 0, 4);
}

// Moving from the sidebar onto one of its own entries sends the sidebar no leave event, so the
// hovered state holds over the whole column and does not flicker between entries.
void Sidebar::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    shell_.setHovered(true);
}

void Sidebar::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    shell_.setHovered(false);
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme::navy);
}

DesktopShell::DesktopShell(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktopShell"));
    setFocusPolicy(Qt::StrongFocus);
    const AppUser* user = AuthService::instance().currentUser().get();
    for (const DestinationSpec& spec : kDestinations) {
        // The rights are read once, here. The entries and openSection() go on using this answer
        // for the life of the shell, while the purchase commands ask again through
        // currentUserMayOpen().
        destinations_.push_back({trText(spec.arabic, spec.english), spec.icon, mayOpen(user, spec.screen)});
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // An empty strip reserves the compact width in the row. The sidebar is no part of the layout,
    // so it can grow over the page without the page being laid out again.
    auto* gap = new QWidget(this);
    gap->setFixedWidth(kCompactWidth);
    row->addWidget(gap);
    row->addWidget(divider(this, Qt::Vertical, theme::outline));
    pageHolder_ = new QWidget(this);
    pageLayout_ = new QVBoxLayout(pageHolder_);
    pageLayout_->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pageHolder_, 1);

    // Must come after the destinations are filled and before buildPage(), which marks the selected
    // entry in it.
    sidebar_ = new Sidebar(*this);
    shadow_ = new QGraphicsDropShadowEffect(sidebar_);
    shadow_->setBlurRadius(24);
    shadow_->setOffset(0, 0);
    shadow_->setColor(QColor(0, 0, 0, 90));
    shadow_->setEnabled(false);
    sidebar_->setGraphicsEffect(shadow_);
    sidebar_->setFixedWidth(kCompactWidth);
    widthAnimation_ = new QVariantAnimation(this);
    widthAnimation_->setDuration(160);
    widthAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // The width is set before placing, because placeSidebar() reads it; from right to left the
    // left edge moves with each step as well.
    connect(widthAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        sidebar_->setFixedWidth(value.toInt());
        placeSidebar();
    });
    connect(widthAnimation_, &QVariantAnimation::finished, this, [this] { repaintPage(); });

    KeyboardCommands& commands = KeyboardCommands::instance();
    commands.attach();
    commands.push(QStringLiteral("shell"), shellCommands());
    ScanGuard::instance().install();
    registeredShell = this;

    buildPage();
    placeSidebar();
}

DesktopShell::~DesktopShell() {
    if (registeredShell == this) {
        KeyboardCommands::instance().remove(QStringLiteral("shell"));
        registeredShell = nullptr;
    }
}

// Null while another section is shown, because buildPage() forgets the till as it leaves it, and
// also when the page made for index 0 has no TillControls. Callers have to test it.
TillControls* DesktopShell::till() const { return dynamic_cast<TillControls*>(tillPage_.data()); }

// The actions hold the shell through a guarded pointer, not through this: a shell that is no
// longer the registered one leaves the scope alone as it goes, so a command must be able to find
// its shell gone.
std::vector<KeyCommand> DesktopShell::shellCommands() {
    QPointer<DesktopShell> self(this);
    const QString invoicing = tpos::tr(QStringLiteral("الفوترة"), QStringLiteral("Invoicing"));
    const QString sections = tpos::tr(QStringLiteral("الأقسام"), QStringLiteral("Sections"));
    const QString general = tpos::tr(QStringLiteral("عام"), QStringLiteral("General"));
    // A shell command does nothing while a popup is open, so the popup keeps the key (Escape
    // closes it); one that runs takes its key: Ctrl+Shift+Enter in the search box must not also
    // add the highlighted product, nor Tab move the focus while the sale is saved.
    auto command = [](QString id, std::vector<KeyStroke> strokes, QString label, QString group,
                      std::function<void()> action, std::function<bool()> enabled = {}) {
        auto noPopup = [enabled = std::move(enabled)] {
            // The popup count is tested first, so a command's own condition is asked only when no
            // popup is open. An empty condition adds nothing.
            return routeWatcher().openPopups() == 0 && (!enabled || enabled());
        };
        return KeyCommand{.id = std::move(id), .strokes = std::move(strokes), .label = std::move(label),
                          .group = std::move(group), .action = std::move(action), .allowInTextField = true,
                          .enabled = std::move(noPopup), .takesKey = true};
    };
    auto inPos = [self](std::function<void(TillControls&)> operation) {
        return [self, operation] {
            if (self) self->runInPos(operation);
        };
    };
    auto shortcut = [self](std::function<void(DesktopShell&)> action) {
        return [self, action] {
            // The shell is checked a second time inside, since runShortcut() takes pages off the
            // navigator before the action runs.
            if (self) self->runShortcut([self, action] {
                if (self) action(*self);
            });
        };
    };
    // Governs both save commands: with another section shown or no lines in the cart, they report
    // themselves disabled.
    auto canSave = [self] { return self && self->cartCanBeSaved(); };
    auto mayPurchase = [] { return currentUserMayOpen(Screen::Purchases); };
    // The digit is the key and index the table row, and they differ for the till: Ctrl+1 opens row
    // 0, Ctrl+2 row 2. Purchases, row 5, is also disabled without the right; the other rows rely
    // on openSection() to ignore a destination that is not offered.
    auto section = [&](QString id, int digit, int index) {
        return command(std::move(id), {key(Qt::Key_0 + digit, true)}, destinations_[index].label, sections,
                       shortcut([index](DesktopShell& s) { s.openSection(index); }),
                       index == 5 ? std::function<bool()>(mayPurchase) : std::function<bool()>());
    };

    return {
        command("save-direct", {key(Qt::Key_Tab)}, trText("حفظ الفاتورة", "Save the invoice"), invoicing,
                inPos([](TillControls& t) { startDetached(t.directCheckout(false)); }), canSave),
        command("save-print", {key(Qt::Key_Tab, true)},
                trText("حفظ الفاتورة وطباعتها", "Save and print the invoice"), invoicing,
                inPos([](TillControls& t) { startDetached(t.directCheckout(true)); }), canSave),
        command("checkout", {key(Qt::Key_Return, true, true), key(Qt::Key_Return, true, true, true)},
                trText("فاتورة غير مدفوعة", "Unpaid invoice"), invoicing,
                inPos([](TillControls& t) { startDetached(t.checkout()); })),
        command("new-draft", {key(Qt::Key_N, true)}, trText("فاتورة جديدة", "New invoice"), invoicing,
                inPos([](TillControls& t) { t.newDraft(); })),
        command("next-draft", {key(Qt::Key_PageDown, true)},
                trText("الفاتورة المعلّقة التالية", "Next held invoice"), invoicing,
                inPos([](TillControls& t) { t.selectRelativeDraft(+1); })),
        command("previous-draft", {key(Qt::Key_PageUp, true)},
                trText("الفاتورة المعلّقة السابقة", "Previous held invoice"), invoicing,
                inPos([](TillControls& t) { t.selectRelativeDraft(-1); })),
        command("close-draft", {key(Qt::Key_W, true)}, trText("إغلاق الفاتورة المعلّقة", "Close held invoice"),
                invoicing, inPos([](TillControls& t) { t.closeDraft(t.activeDraft()); })),
        command("wholesale", {key(Qt::Key_J, true)},
                trText("تبديل جملة / تجزئة", "Toggle wholesale and retail"), invoicing,
                inPos([](TillControls& t) { t.toggleWholesale(); })),
        command("focus-search", {key(Qt::Key_F, true)}, trText("الانتقال إلى البحث", "Jump to the search box"),
                invoicing, inPos([](TillControls& t) { t.focusCatalog(); })),
        command("clear-search", {key(Qt::Key_Escape)}, trText("مسح البحث", "Clear the search"), invoicing,
                shortcut([](DesktopShell& s) {
                    // Goes through shortcut() and not inPos(), so Escape never switches to the
                    // till. In another section it just returns to the first page, as there is no
                    // till then.
                    if (TillControls* t = s.till()) t->clearSearch();
                })),
        command("new-purchase", {key(Qt::Key_P, true)}, trText("فاتورة شراء جديدة", "New purchase invoice"),
                sections, shortcut([](DesktopShell& s) { s.openNewPurchase(); }), mayPurchase),
        section("section-pos", 1, 0),
        section("section-sales", 2, 2),
        section("section-products", 3, 3),
        section("section-customers", 4, 4),
        section("section-purchases", 5, 5),
        command("reload", {key(Qt::Key_F5)}, trText("تحديث البيانات", "Reload the data"), general,
                inPos([](TillControls& t) { startDetached(t.load()); })),
        command("help", {key(Qt::Key_F1), key(Qt::Key_Slash, true)}, trText("عرض الاختصارات", "Show the shortcuts"),
                general, shortcut([](DesktopShell& s) { s.showKeyboardHelp(); })),
    };
}

// Pages pushed over the shell are taken off before the action, so its result is not hidden behind
// them. Without a navigator the action runs all the same. The popup test is repeated here for
// callers that did not come through an enabled command.
void DesktopShell::runShortcut(const std::function<void()>& action) {
    if (routeWatcher().openPopups() > 0) return;
    if (Navigator* navigator = Navigator::of(this)) navigator->popToFirst();
    action();
}

void DesktopShell::runInPos(std::function<void(TillControls&)> operation) {
    if (routeWatcher().openPopups() > 0) return;
    if (Navigator* navigator = Navigator::of(this)) navigator->popToFirst();
    if (index_ != 0) select(0);
    // The till of the selected destination exists now: what the command moves (the focus into the
    // search box) moves before the keys typed after it are read.
    if (TillControls* t = till()) operation(*t);
}

// Sidebar clicks and section shortcuts come through here; an index out of range or a destination
// not offered is ignored without a message.
void DesktopShell::openSection(int index) {
    if (index < 0 || index >= kDestinationCount || !destinations_[index].offered) return;
    select(index);
}

// Choosing the section already shown does nothing, so its page keeps its state; refreshData() is
// the way to rebuild it. The signal goes out last, when the new page is in place.
void DesktopShell::select(int index) {
    if (index_ == index && page_) return;
    index_ = index;
    buildPage();
    Q_EMIT indexChanged(index_);
}

void DesktopShell::openNewPurchase() {
    QPointer<DesktopShell> self(this);
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) return;
    // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
    // the coroutine's frame, while captures would die with the lambda object as soon as
    // openNewPurchase() returns, long before the pushed page closes.
    auto wait = [](QPointer<DesktopShell> shell, QPointer<Navigator> nav, QWidget* page) -> QCoro::Task<void> {
        const bool saved = co_await nav->push(page);
        // The shell may have gone while the page was open, hence the guarded pointer. A page
        // closed without saving causes no refresh.
        if (saved && shell) shell->refreshData();
    };
    startDetached(wait(self, navigator, makeNewPurchasePage(*this)));
}

// Replaces the current page with a new one, except on the till, where the same page stays and just
// its object name changes.
void DesktopShell::refreshData() {
    ++refreshGeneration_;
    buildPage();
}

// Going from the till to Products makes the new page, drops the old one and clears tillPage_, so
// coming back makes a new till. Refreshing on the till finds next equal to old, and nothing is
// removed or added.
void DesktopShell::buildPage() {
    QWidget* old = page_;
    QWidget* next;
    if (index_ == 0 && tillPage_) {
        next = tillPage_;  // the till's state survives a refresh
    } else {
        const auto& maker = pageMakerOverride();
        next = maker ? maker(index_, *this) : makeDestinationPage(index_, destinations_[index_].label, *this);
        if (index_ == 0) tillPage_ = next;
    }
    // The name tells the refresh count and the section: desktop-3-2 is section 2 after three
    // refreshes.
    next->setObjectName(QStringLiteral("desktop-%1-%2").arg(refreshGeneration_).arg(index_));
    if (old != nullptr && old != next) {
        pageLayout_->removeWidget(old);
        old->hide();
        // Deleted later and not at once, because the call can come from a signal of the old page
        // itself; hiding it takes it off the screen right away.
        old->deleteLater();
        if (old == tillPage_) tillPage_ = nullptr;
    }
    if (old != next) pageLayout_->addWidget(next);
    page_ = next;
    next->show();
    sidebar_->setSelected(index_);
}

bool DesktopShell::cartCanBeSaved() const {
    if (routeWatcher().openPopups() > 0 || index_ != 0) return false;
    TillControls* t = till();
    return t != nullptr && t->activeCartHasLines();
}

// The qualified name reaches the free function, which this member of the same name would otherwise
// hide.
void DesktopShell::showKeyboardHelp() { tpos::showKeyboardHelp(this); }

void DesktopShell::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    updateSidebarWidth();
}

// Recomputed even where the width stays the same: pinning under the pointer leaves the sidebar
// expanded, but the pin's icon and tooltip must change.
void DesktopShell::setPinned(bool pinned) {
    pinned_ = pinned;
    updateSidebarWidth();
}

void DesktopShell::signOut() { startDetached(AuthService::instance().logout()); }

void DesktopShell::setPageMakerForTesting(std::function<QWidget*(int, DesktopShell&)> maker) {
    pageMakerOverride() = std::move(maker);
}

// Expanded while either hovered or pinned, so unpinning under the pointer does not close it. The
// labels appear or vanish at once and the width follows. A change of mind midway stops the running
// animation and starts from the width reached so far, without a jump.
void DesktopShell::updateSidebarWidth() {
    const bool expanded = hovered_ || pinned_;
    const int target = expanded ? kExpandedWidth : kCompactWidth;
    sidebar_->setExpanded(expanded);
    shadow_->setEnabled(expanded);
    repaintShadowArea(sidebar_->geometry());
    widthAnimation_->stop();
    if (sidebar_->width() == target) {
        // With no animation to run there is no finished signal either, so the page is repainted
        // from here.
        repaintPage();
        return;
    }
    widthAnimation_->setStartValue(sidebar_->width());
    widthAnimation_->setEndValue(target);
    widthAnimation_->start();
}

void DesktopShell::placeSidebar() {
    const QRect before = sidebar_->geometry();
    const int w = sidebar_->width();
    // The sidebar is put against the leading edge by hand: in a shell 1200 wide read from right to
    // left, a sidebar of 72 starts at 1128.
    const int x = layoutDirection() == Qt::RightToLeft ? width() - w : 0;
    sidebar_->setGeometry(x, 0, w, height());
    // Keeps the sidebar above the page holder, a sibling that it overlaps when expanded.
    sidebar_->raise();
    repaintShadowArea(before);
}

void DesktopShell::repaintShadowArea(const QRect& before) {
    // The shadow reaches past the sidebar over the page: where it fell is drawn again as the
    // sidebar narrows or loses it, or a grey band stays there until something else repaints.
    const int reach = static_cast<int>(std::ceil(shadow_->blurRadius())) + 2;
    // The blur of 24 gives a reach of 26. A sidebar going from 240 to 72 wide at the left edge
    // gives an area from -26 to 266 across, which covers both the old and the new shadow.
    const QRect area = before.united(sidebar_->geometry()).adjusted(-reach, -reach, reach, reach);
    repaintUnder(this, area);
}

void DesktopShell::repaintPage() {
    // A page scrolled while the shadow lay over it moved the shadow's pixels with its content:
    // its viewports are painted again whole, not only where the shadow last fell.
    pageHolder_->update();
    for (QAbstractScrollArea* scroll : pageHolder_->findChildren<QAbstractScrollArea*>()) {
        QWidget* viewport = scroll->viewport();
        if (viewport->isVisible()) repaintUnder(viewport, viewport->rect());
    }
}

void DesktopShell::repaintUnder(QWidget* root, const QRect& area) {
    // Qt leaves the children it counts as opaque out of their parent's update (a scroll area's
    // column fills its own background): each visible widget under the area repaints its own part.
    root->update(area);
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // A child that is a window of its own lies outside the root's surface, so its place under
        // the area means nothing here.
        if (!w->isVisible() || w->isWindow()) continue;
        const QRect at(w->mapTo(root, QPoint(0, 0)), w->size());
        const QRect part = at.intersected(area);
        // update() expects the widget's own coordinates. For a widget at 100, 50 sized 200 x 100
        // and an area 150 wide and 400 high from the origin, part is 50 x 100 at 100, 50 and
        // becomes 50 x 100 at 0, 0.
        if (!part.isEmpty()) w->update(part.translated(-at.topLeft()));
    }
}

// The layout resizes the page but does not know the sidebar, which would otherwise keep its old
// height and, from right to left, its old edge.
void DesktopShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSidebar();
}

void DesktopShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeSidebar();
    // Receipts' outcomes are told in this window's message bar, whatever page it shows; those
    // that ended while no shell was shown (locked, signed out) are told now.
    TillReceipts::instance().tellIn(this);
    // Asked once per shell, so that showing it again later does not pull the focus away from where
    // the user left it.
    if (!focusAsked_) {
        focusAsked_ = true;
        // The page shown first (the till) may have taken the focus as it showed: it keeps it.
        QWidget* focus = window()->focusWidget();
        // Focus on the shell gives key presses a receiver inside it when no child holds the focus;
        // a focus outside the shell is taken over.
        if (focus == nullptr || !isAncestorOf(focus)) setFocus();
    }
}

bool DesktopShell::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The row mirrors itself when the direction changes, but the sidebar stands outside it and has
    // to be moved to the other edge.
    if (event->type() == QEvent::LayoutDirectionChange) placeSidebar();
    return handled;
}

}  // namespace tpos
