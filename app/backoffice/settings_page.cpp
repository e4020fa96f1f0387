/*
 * Builds the store settings screen and keeps its controls, the form behind them and the stored
 * values in step. The constructor lays out the controls with default values behind a progress
 * display; load() then reads the stored form and the name lists, shows them, and starts the
 * printer list on its own. Shop details, currency, language, rate, printer address, footer,
 * receipt switches and low stock wait in form_ for save(), while the other controls store their
 * value as soon as they change. The showing_ flag marks changes made by the code, so that filling
 * a switch does not store it again. Coroutines hold a QPointer to the page, because it may be
 * closed while they wait.
 */
#include "backoffice/settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/auth_service.h"
#include "backoffice/data_deletion_page.h"
#include "backoffice/report_parts.h"
#include "common/async.h"
#include "common/errors.h"
#include "database/app_database.h"
#include "database/app_preferences.h"
#include "database/store_defaults.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/lock_service.h"
#include "ui/navigation.h"
#include "ui/page_names.h"
#include "ui/page_parts.h"
#include "ui/pickers.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

constexpr const char* kNoteStyle = "color: #6B7280; font-size: 12px;";

// The label has no parent yet and gets one when it is put into a layout. Plain text is set because
// a QLabel otherwise guesses from its content whether to read it as rich text.
QLabel* note(const QString& text, const QString& objectName = {}) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QString::fromLatin1(kNoteStyle));
    return label;
}

// A switch with its caption, and a grey explanation under it when one is given.
QWidget* switchRow(QCheckBox* box, const QString& caption, const QString& explanation = {}) {
    // The check box carries no text of its own: the caption is a separate label beside it, so that
    // a long explanation can wrap under the caption while the switch stays at the row's end.
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 8);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = new QLabel(caption);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-weight: 600; color: #0F1E3C;"));
    title->setBuddy(box);
    texts->addWidget(title);
    if (!explanation.isEmpty()) texts->addWidget(note(explanation));
    layout->addLayout(texts, 1);
    // With the caption outside the check box, a screen reader needs the name set here to say what
    // the switch is for.
    box->setAccessibleName(caption);
    layout->addWidget(box, 0, Qt::AlignVCenter);
    return row;
}

// The object name is also the selector of the style, so it must be a non-empty name that a style
// sheet accepts as an id. Selecting by id keeps the border and colours from reaching other
// widgets. The colour serves text and border, and a disabled button turns grey whatever colour was
// given.
QPushButton* outlinedButton(AppIcon icon, const QColor& color, const QString& text, const QString& objectName) {
    auto* button = new QPushButton(appIcon(icon, color), text);
    button->setObjectName(objectName);
    button->setMinimumHeight(42);
    button->setStyleSheet(QStringLiteral("QPushButton#%1 { background: white; color: %2; border: 1px solid %2;"
                                         " border-radius: 12px; padding: 0 14px; font-weight: 600; }"
                                         "QPushButton#%1:focus { border-width: 2px; }"
                                         "QPushButton#%1:disabled { color: #9CA3AF; border-color: #D1D5DB; }")
                              .arg(objectName, color.name()));
    return button;
}

QComboBox* comboBox(const QString& objectName) {
    auto* box = new QComboBox();
    box->setObjectName(objectName);
    box->setMinimumHeight(38);
    return box;
}

}  // namespace

// The controls are made here without a parent and get one when they join the column. The handlers
// connected below may name controls that are created further down, such as testPrint_, because
// they run only after a later event.
SettingsPage::SettingsPage(QWidget* parent)
    : QWidget(parent),
      title_(tpos::tr(QStringLiteral("إعدادات المتجر"), QStringLiteral("Store settings"))),
      name_(new QLineEdit()),
      phone_(new QLineEdit()),
      address_(new QLineEdit()),
      opening_(new QLineEdit()),
      currency_(comboBox(QStringLiteral("currencyBox"))),
      rate_(new QLineEdit()),
      language_(comboBox(QStringLiteral("languageBox"))),
      printer_(comboBox(QStringLiteral("printerBox"))),
      escpos_(new QCheckBox()),
      paper_(new SegmentedControl({QStringLiteral("٨٠ ملم"), QStringLiteral("٥٨ ملم")})),
      tailFeed_(new QLineEdit()),
      lock_(new QCheckBox()),
      lowStock_(new QLineEdit()),
      cartLbp_(new QCheckBox()),
      footer_(new QLineEdit()) {
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("settingsPage"), title_);
    // pageColumn has already made the title label; it is looked up by name and registered so that
    // a language change reaches it too.
    translated(findChild<QLabel*>(QStringLiteral("pageTitle")), QStringLiteral("إعدادات المتجر"),
               QStringLiteral("Store settings"));
    // scrollingColumn hands back the layout inside the scroll area through this pointer, and the
    // rest of the constructor fills it from top to bottom. The scroll area becomes the content of
    // body_, which shows either that or the progress.
    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = scrollingColumn(&column);
    body_ = new ReportBody(scroll);
    layout->addWidget(body_, 1);

    // These helpers append to the column in the order they are called, so the order of the calls
    // is the order on the page. They capture locals by reference and must not be kept beyond the
    // constructor.
    auto field = [&](QLineEdit* edit, const char* objectName, const QString& arabic, const QString& english,
                     bool number = false) {
        edit->setObjectName(QLatin1String(objectName));
        QWidget* box = appField(edit, tpos::tr(arabic, english), {.number = number});
        // appField builds its own caption label; finding it by name lets retranslate() change it
        // later.
        translated(box->findChild<QLabel*>(QStringLiteral("fieldLabel")), arabic, english);
        column->addWidget(box);
    };
    auto labelled = [&](QWidget* control, const QString& arabic, const QString& english) {
        auto* caption = translated(new QLabel(), arabic, english);
        caption->setStyleSheet(QStringLiteral("color: #4B5563;"));
        caption->setBuddy(control);
        column->addWidget(caption);
        column->addWidget(control);
        column->addSpacing(10);
    };
    auto section = [&](const QString& heading) {
        column->addSpacing(6);
        column->addWidget(thinDivider());
        column->addSpacing(6);
        column->addWidget(headingLabel(heading));
    };

    // The shop.
    field(name_, "businessNameField", QStringLiteral("اسم النشاط"), QStringLiteral("Business name"));
    field(phone_, "businessPhoneField", QStringLiteral("هاتف المتجر"), QStringLiteral("Business phone"));
    field(address_, "businessAddressField", QStringLiteral("عنوان المتجر"), QStringLiteral("Business address"));
    field(opening_, "openingBalanceField", QStringLiteral("الرصيد الافتتاحي"), QStringLiteral("Opening balance"), true);
    // The label is what the user sees, and the symbol travels as item data. Reading and selecting
    // go through the data, so a label can be reworded without touching stored values.
    for (const CurrencyChoice& choice : currencyChoices()) currency_->addItem(choice.label, choice.symbol);
    labelled(currency_, QStringLiteral("العملة"), QStringLiteral("Currency"));
    field(rate_, "rateField", QStringLiteral("سعر الدولار بالليرة اللبنانية (1 USD)"), QString(), true);
    column->addWidget(note(QStringLiteral("تبقى أسعار المنتجات والحسابات محفوظة بالدولار، ويمكن عرض سلة البيع بالليرة حسب هذا "
                                          "السعر.")));
    column->addSpacing(10);
    language_->addItem(QStringLiteral("العربية"), QStringLiteral("ar"));
    language_->addItem(QStringLiteral("English"), QStringLiteral("en"));
    labelled(language_, QStringLiteral("لغة التطبيق"), QStringLiteral("App language"));
    // activated comes only from the user's choice, not from setCurrentIndex, so showForm() can
    // select an item without changing form_. The choice stays in form_ until save().
    connect(currency_, &QComboBox::activated, this, [this](int index) {
        form_.currency = index < 0 ? QStringLiteral("$") : currency_->itemData(index).toString();
    });
    connect(language_, &QComboBox::activated, this, [this](int index) {
        form_.language = index < 0 ? QStringLiteral("ar") : language_->itemData(index).toString();
    });

    // The receipt printer.
    section(QStringLiteral("طابعة Bluetooth \u200F80mm"));
    auto* printerCaption = new QLabel(QStringLiteral("الطابعة الافتراضية"));
    printerCaption->setStyleSheet(QStringLiteral("color: #4B5563;"));
    printerCaption->setBuddy(printer_);
    column->addWidget(printerCaption);
    column->addWidget(printer_);
    pairingNote_ = note(QStringLiteral("قم بإقران الطابعة من إعدادات Bluetooth في الهاتف ثم افتح هذه الصفحة مجدداً."),
                        QStringLiteral("pairingNote"));
    column->addWidget(pairingNote_);
    // The chosen address goes into form_ alone; save() or a test print stores it. Without an
    // address there is nothing to test, so the button follows the choice.
    connect(printer_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) form_.printerAddress = printer_->itemData(index).toString();
        testPrint_->setEnabled(!form_.printerAddress.value_or(QString()).isEmpty());
    });
    escpos_->setObjectName(QStringLiteral("escposSwitch"));
    column->addWidget(switchRow(escpos_, QStringLiteral("طباعة حرارية مباشرة (ESC/POS)"),
                                QStringLiteral("تطبع الفاتورة فوراً بعرض الورق الكامل دون نافذة الطباعة. أطفئها إذا كانت "
                                               "طابعتك مكتبية عادية.")));
    // toggled also fires when the code calls setChecked, so without the showing_ test filling the
    // page would write the value straight back. A change by the user is stored at once, without
    // waiting for save().
    connect(escpos_, &QCheckBox::toggled, this, [this](bool on) {
        if (showing_) return;
        form_.directPrinting = on;
        startDetached(AppDatabase::instance().setSetting("printer_escpos", on ? "1" : "0"));
    });
    auto* paperRow = new QHBoxLayout();
    auto* paperCaption = new QLabel(QStringLiteral("عرض الورق"));
    paperRow->addWidget(paperCaption, 1);
    paper_->setObjectName(QStringLiteral("paperWidth"));
    paperRow->addWidget(paper_);
    column->addLayout(paperRow);
    column->addSpacing(10);
    connect(paper_, &SegmentedControl::chosen, this, [this](int index) {
        // The segments stand in the order 80, 58, so index 0 means 80 and 1 means 58; showForm()
        // uses the reverse mapping. A changed order of the labels needs both places changed.
        form_.paperWidth = index == 0 ? 80 : 58;
        paper_->setCurrent(index);
        startDetached(AppDatabase::instance().setSetting("printer_paper_width", std::to_string(form_.paperWidth)));
    });
    field(tailFeed_, "tailFeedField", QStringLiteral("الفراغ أسفل الفاتورة (ملم)"), QString(), true);
    tailFeed_->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(note(QStringLiteral("زده إذا بقي آخر الفاتورة داخل الطابعة، وأنقصه إذا خرج ورق فارغ زائد. الافتراضي ٤٠.")));
    // textEdited fires for typing but not for setText, so no showing_ test is needed. Each
    // keystroke is stored: typing 45 stores "4" and then "45". A cleared field stores an empty
    // text, which shows as 40 at the next load.
    connect(tailFeed_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_.tailFeed = text;
        startDetached(AppDatabase::instance().setSetting("printer_tail_feed", text.trimmed().toStdString()));
    });
    testPrint_ = outlinedButton(AppIcon::Print, theme::blue, QStringLiteral("طباعة اختبار"), QStringLiteral("testPrintButton"));
    // Stays off until an address is known, from the stored form or from a choice in the list.
    testPrint_->setEnabled(false);
    column->addSpacing(6);
    column->addWidget(testPrint_);
    connect(testPrint_, &QPushButton::clicked, this, [this] { startDetached(testPrint()); });

    // The barcode reader.
    section(QStringLiteral("قارئ الباركود"));
    auto* scanner = outlinedButton(AppIcon::Barcode, theme::blue, QStringLiteral("إعداد قارئ الباركود الخارجي"),
                                   QStringLiteral("scannerButton"));
    column->addWidget(scanner);
    column->addWidget(note(QStringLiteral("لدعم قارئات Bluetooth HID مثل Tera 0012 دون لمس خانة البحث لكل مسح.")));
    connect(scanner, &QPushButton::clicked, this, [this] {
        // The coroutine lambda takes the page as a parameter and captures nothing. Parameters are
        // copied into the coroutine's frame, while captures would be gone with the temporary
        // lambda as soon as the coroutine first waits. The same form is used for the other pages
        // and dialogs opened here.
        startDetached([](QWidget* context) -> QCoro::Task<void> {
            co_await openPage(context, pages::externalScannerSettings);
        }(this));
    });

    // The screen lock.
    section(QStringLiteral("قفل الشاشة"));
    column->addWidget(note(QStringLiteral("يغطّي الشاشة برمز حتى لا يقرأ أحد حسابات المحل عندما تترك الكاشير. زر القفل يظهر بجانب "
                                          "الرصيد في الشاشة الرئيسية.")));
    lock_->setObjectName(QStringLiteral("lockSwitch"));
    column->addWidget(switchRow(lock_, QStringLiteral("تفعيل قفل الشاشة")));
    connect(lock_, &QCheckBox::toggled, this, [this](bool on) {
        // Goes through setLock() instead of storing directly, because switching on first needs a
        // code and may end with the switch turned back.
        if (!showing_) startDetached(setLock(on));
    });
    changeCode_ = outlinedButton(AppIcon::Key, theme::blue, QStringLiteral("تغيير رمز القفل"), QStringLiteral("changeCodeButton"));
    column->addWidget(changeCode_);
    connect(changeCode_, &QPushButton::clicked, this, [this] {
        // The page may be closed while the code dialog is open, so it is passed as a QPointer and
        // tested before the message. The argument true asks for a new code even though the lock
        // already has one.
        startDetached([](QPointer<SettingsPage> self) -> QCoro::Task<void> {
            const bool changed = co_await self->ensureLockCode(true);
            if (changed && self) showMessage(self, QStringLiteral("تم تغيير رمز القفل"));
        }(this));
    });

    // What every new product starts with.
    section(QStringLiteral("التعيينات الافتراضية"));
    column->addWidget(note(QStringLiteral("ما يبدأ به كل منتج جديد. محل الدخان يعدّ بالكروز ومحل الخضار بالكيلو — اضبطها مرة "
                                          "واحدة هنا بدل كتابتها مع كل صنف. تبقى قابلة للتعديل لكل منتج.")));
    column->addSpacing(6);
    // Makes one chooser for any of the four text defaults. The two member pointers name the same
    // default twice: once in StoreDefaults for reading it, once in the update for writing it, so
    // they must always be passed as a matching pair.
    auto picker = [this](const QString& label, AppIcon icon, const QString& placeholder, const QString& title,
                         bool categories, std::string StoreDefaults::*value,
                         std::optional<std::string> StoreDefaultsUpdate::*update, const char* objectName) {
        auto* chooser = new PickerField(
            label, QString(),
            [this, title, categories, value, update] {
                // The update has a value in the chosen field alone; the others stay unset. This
                // lambda is handed to pickDefault() by value and lives in that coroutine's frame,
                // so its captured pointer stays valid while the write is awaited.
                auto store = [update](QString picked) -> QCoro::Task<void> {
                    StoreDefaultsUpdate change;
                    change.*update = picked.toStdString();
                    co_await StoreDefaults::instance().update(change);
                };
                // The current value and the name list are read at the click, not when the page is
                // built, since both are filled by load() and can change with later picks.
                startDetached(pickDefault(store, QString::fromStdString(StoreDefaults::instance().*value),
                                          categories ? categories_ : units_, title));
            },
            appIcon(icon, theme::grey), placeholder);
        chooser->setObjectName(QLatin1String(objectName));
        return chooser;
    };
    category_ = picker(QStringLiteral("الفئة الافتراضية"), AppIcon::Grid, QStringLiteral("بدون"),
                       QStringLiteral("الفئة الافتراضية"), true, &StoreDefaults::category, &StoreDefaultsUpdate::category,
                       "defaultCategory");
    baseUnit_ = picker(QStringLiteral("وحدة المخزون الافتراضية"), AppIcon::Scale, QStringLiteral("بدون"),
                       QStringLiteral("وحدة المخزون الافتراضية"), false, &StoreDefaults::baseUnit,
                       &StoreDefaultsUpdate::baseUnit, "defaultBaseUnit");
    // The placeholders of the purchase and sale units say "like the stock unit", which is what the
    // page shows when either default is empty; the category and the stock unit show "none".
    purchaseUnit_ = picker(QStringLiteral("وحدة الشراء"), AppIcon::CartArrow, QStringLiteral("كالمخزون"),
                           QStringLiteral("وحدة الشراء الافتراضية"), false, &StoreDefaults::purchaseUnit,
                           &StoreDefaultsUpdate::purchaseUnit, "defaultPurchaseUnit");
    saleUnit_ = picker(QStringLiteral("وحدة البيع"), AppIcon::Till, QStringLiteral("كالمخزون"),
                       QStringLiteral("وحدة البيع الافتراضية"), false, &StoreDefaults::saleUnit,
                       &StoreDefaultsUpdate::saleUnit, "defaultSaleUnit");
    column->addWidget(category_);
    column->addWidget(baseUnit_);
    auto* unitsRow = new QHBoxLayout();
    unitsRow->setSpacing(10);
    unitsRow->addWidget(purchaseUnit_, 1);
    unitsRow->addWidget(saleUnit_, 1);
    column->addLayout(unitsRow);
    field(lowStock_, "lowStockField", QStringLiteral("حد التنبيه الافتراضي"), QString(), true);
    cartLbp_->setObjectName(QStringLiteral("cartLbpSwitch"));
    column->addWidget(switchRow(cartLbp_, QStringLiteral("افتح السلة بالليرة اللبنانية"),
                                QStringLiteral("للمحلات التي تسعّر بالدولار وتقبض بالليرة.")));
    // Stored at once, like the direct printing switch, and guarded in the same way against the
    // value set by showForm().
    connect(cartLbp_, &QCheckBox::toggled, this, [this](bool on) {
        if (!showing_) startDetached(StoreDefaults::instance().update({.cartInLbp = on}));
    });

    // The receipt.
    section(QStringLiteral("محتوى الإيصال"));
    column->addSpacing(6);
    field(footer_, "footerField", QStringLiteral("تذييل الإيصال"), QString());
    // Created without text: showPartsCount() writes it, first through showForm() below and again
    // after each visit to the sheet.
    receiptButton_ = outlinedButton(AppIcon::Receipt, theme::blue, QString(), QStringLiteral("receiptContentButton"));
    column->addWidget(receiptButton_);
    connect(receiptButton_, &QPushButton::clicked, this, [this] { startDetached(editReceiptContent()); });

    column->addSpacing(16);
    auto* save = new QPushButton(QStringLiteral("حفظ"));
    save->setObjectName(QStringLiteral("saveButton"));
    save->setMinimumHeight(46);
    save->setStyleSheet(QStringLiteral("QPushButton#saveButton { background: #2563EB; color: white; border: none;"
                                       " border-radius: 12px; font-weight: 700; font-size: 15px; }"
                                       "QPushButton#saveButton:focus { border: 2px solid #0F1E3C; }"));
    column->addWidget(save);
    // The local button named save hides the method, hence the explicit this.
    connect(save, &QPushButton::clicked, this, [this] { startDetached(this->save()); });
    column->addSpacing(10);
    auto* deletion = outlinedButton(AppIcon::Sweep, theme::red, QStringLiteral("إدارة وحذف البيانات"),
                                    QStringLiteral("dataDeletionButton"));
    column->addWidget(deletion);
    connect(deletion, &QPushButton::clicked, this, [this] {
        startDetached([](QWidget* context) -> QCoro::Task<void> {
            co_await pushPage(context, new DataDeletionPage());
        }(this));
    });
    column->addSpacing(6);
    auto* logout = outlinedButton(AppIcon::Logout, theme::red, QStringLiteral("تسجيل الخروج"), QStringLiteral("signOutButton"));
    column->addWidget(logout);
    connect(logout, &QPushButton::clicked, this, [this] { startDetached(signOut()); });
    column->addStretch(1);

    // The controls are first filled from the form's default values, so that none is left unset
    // while the stored ones are read. The progress must go up before load() starts, because load()
    // ends by showing the content and a later showProgress() would cover it again.
    showForm(form_);
    body_->showProgress();
    connect(&AppPreferences::instance(), &AppPreferences::changed, this, &SettingsPage::retranslate);
    startDetached(load());
}

// Sets the text for the current language and keeps both versions for retranslate(). It returns the
// label, so a new one can be registered in the expression that creates it.
QLabel* SettingsPage::translated(QLabel* label, const QString& arabic, const QString& english) {
    label->setText(tpos::tr(arabic, english));
    label->setTextFormat(Qt::PlainText);
    translated_.emplace_back(label, arabic, english);
    return label;
}

// Changes the registered labels in place, so nothing typed is lost. Texts that were set without
// translated(), such as the section headings, keep their wording.
void SettingsPage::retranslate() {
    for (const auto& [label, arabic, english] : translated_) {
        if (label) label->setText(tpos::tr(arabic, english));
    }
}

// Results are gathered in locals and moved into the page only once everything has been read and
// the page is known to exist. The user therefore sees the stored values appear together, not field
// by field.
QCoro::Task<void> SettingsPage::load() {
    QPointer<SettingsPage> self(this);
    SettingsForm form = co_await SettingsForm::read();
    QStringList categories = co_await shopCategories();
    QStringList units = co_await shopUnits();
    if (!self) co_return;
    categories_ = std::move(categories);
    units_ = std::move(units);
    form_ = std::move(form);
    // form_ is replaced before this call because showPrinters() and showPartsCount(), called from
    // it, read form_ and not the argument.
    showForm(form_);
    loading_ = false;
    body_->showContent();
    // The printers are read apart from the rest, after the content is visible, so a slow or
    // failing printer search does not hold up the other settings.
    startDetached(loadPrinters());
}

// May finish long after the page is shown, or after it is closed. A failure is caught here, since
// the rest of the page works without the list.
QCoro::Task<void> SettingsPage::loadPrinters() {
    QPointer<SettingsPage> self(this);
    std::vector<PrinterEntry> printers;
    try {
        printers = co_await PrintService::instance().pairedPrinters();
    } catch (const std::exception&) {
        // The list stays as it was and the pairing note says what to do.
        if (self) ++self->printerLoads_;
        co_return;
    }
    if (!self) co_return;
    printers_ = std::move(printers);
    showPrinters();
    // The count rises after a failed read as well as after a good one, so it tells that a read has
    // ended, not that printers were found.
    ++printerLoads_;
}

// Puts a form on the controls without storing anything: showing_ is set for the whole call, and
// the switches' handlers return early while it is. The lock and the cart switch come from their
// services, as the form does not hold them.
void SettingsPage::showForm(const SettingsForm& form) {
    showing_ = true;
    name_->setText(form.businessName);
    phone_->setText(form.businessPhone);
    address_->setText(form.businessAddress);
    opening_->setText(form.openingBalance);
    footer_->setText(form.receiptFooter);
    rate_->setText(form.rate);
    lowStock_->setText(form.lowStock);
    tailFeed_->setText(form.tailFeed);
    escpos_->setChecked(form.directPrinting);
    paper_->setCurrent(form.paperWidth == 58 ? 1 : 0);
    // A stored symbol outside the seven is shown as an eighth item and kept.
    int currency = currency_->findData(form.currency);
    // findData gives -1 for an unlisted symbol. Added after the seven choices it makes the count
    // 8, so index 7 is selected.
    if (currency < 0) {
        currency_->addItem(form.currency, form.currency);
        currency = currency_->count() - 1;
    }
    currency_->setCurrentIndex(currency);
    // An unlisted language gives -1, which max turns into 0, the Arabic item. form_.language is
    // left as it was read until the user picks an item.
    language_->setCurrentIndex(std::max(0, language_->findData(form.language)));
    lock_->setChecked(LockService::instance().enabled());
    changeCode_->setVisible(LockService::instance().enabled());
    cartLbp_->setChecked(StoreDefaults::instance().cartInLbp);
    showDefaults();
    showPrinters();
    showPartsCount();
    showing_ = false;
}

void SettingsPage::showPrinters() {
    // showForm() calls this with the flag already set. Restoring the earlier value, rather than
    // clearing it, keeps the guard up until showForm() itself is done.
    const bool was = showing_;
    showing_ = true;
    printer_->clear();
    for (const PrinterEntry& entry : printers_) {
        printer_->addItem(entry.name + QStringLiteral(" (") + entry.address + QStringLiteral(")"), entry.address);
    }
    // A stored printer no longer installed shows no choice, yet stays the page's address.
    printer_->setCurrentIndex(form_.printerAddress ? printer_->findData(*form_.printerAddress) : -1);
    pairingNote_->setVisible(printers_.empty());
    // Follows the address and not the list, so a stored printer that is missing from the list can
    // still be tested.
    testPrint_->setEnabled(!form_.printerAddress.value_or(QString()).isEmpty());
    showing_ = was;
}

// Counts the switches in form_, so it also reflects choices that are not saved yet. With two parts
// off it reads 16 of 18.
void SettingsPage::showPartsCount() {
    receiptButton_->setText(QStringLiteral("اختر ما يظهر في الإيصال (%1 من %2)")
                                .arg(form_.partsOn())
                                .arg(static_cast<int>(receiptParts().size())));
}

// Shows what StoreDefaults holds in memory, so it has to run after an update has been awaited, as
// in pickDefault().
void SettingsPage::showDefaults() {
    const StoreDefaults& defaults = StoreDefaults::instance();
    category_->setValue(QString::fromStdString(defaults.category));
    baseUnit_->setValue(QString::fromStdString(defaults.baseUnit));
    purchaseUnit_->setValue(QString::fromStdString(defaults.purchaseUnit));
    saleUnit_->setValue(QString::fromStdString(defaults.saleUnit));
}

// Copies the text fields that wait for save(). The combo boxes, the receipt switches and the tail
// feed are absent because their handlers keep form_ current.
void SettingsPage::takeFields() {
    form_.businessName = name_->text();
    form_.businessPhone = phone_->text();
    form_.businessAddress = address_->text();
    form_.openingBalance = opening_->text();
    form_.receiptFooter = footer_->text();
    form_.rate = rate_->text();
    form_.lowStock = lowStock_->text();
}

QCoro::Task<void> SettingsPage::save() {
    QPointer<SettingsPage> self(this);
    takeFields();
    // SettingsForm::save() makes the same test but throws. Testing here first turns a mistyped
    // balance into a message, with the user's entries still in the fields.
    if (!form_.openingBalanceText()) {
        showMessage(this, QString::fromUtf8(kBadOpeningBalance));
        co_return;
    }
    // A failed write stops the rest and goes to the error log.
    co_await SettingsForm::save(form_);
    // Reached only when the whole save succeeded, since a failed write leaves the coroutine by an
    // exception. The page may have been closed meanwhile, and then the message is dropped.
    if (self) showMessage(self, tpos::tr(QStringLiteral("تم حفظ الإعدادات"), QStringLiteral("Settings saved")));
}

// Shows one check box for each receipt part and waits until the sheet is closed. The boxes change
// form_ directly, so closing by the cross keeps the changes just like the done button; they reach
// the database with save().
QCoro::Task<void> SettingsPage::editReceiptContent() {
    QPointer<SettingsPage> self(this);
    auto* sheet = new SheetDialog(this);
    sheet->setObjectName(QStringLiteral("receiptContentSheet"));
    sheet->setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->setContentsMargins(24, 16, 24, 18);
    layout->setSpacing(2);
    auto* head = new QHBoxLayout();
    head->addWidget(dialogTitle(QStringLiteral("محتوى الإيصال")), 1);
    auto* close = headerButton(AppIcon::Close, QStringLiteral("إغلاق"));
    close->setObjectName(QStringLiteral("closeButton"));
    head->addWidget(close);
    layout->addLayout(head);
    QPointer<SheetDialog> shown(sheet);
    connect(close, &QAbstractButton::clicked, sheet, [shown] { if (shown) shown->reject(); });
    for (const ReceiptPart& part : receiptParts()) {
        auto* box = new QCheckBox(part.label);
        box->setObjectName(QStringLiteral("part_") + QString::fromStdString(part.key));
        // A part without a stored switch appears checked, as partOn() counts it as on.
        box->setChecked(form_.partOn(part.key));
        const std::string key = part.key;
        // The key is captured as a copy because the handler outlives this loop pass, and the page
        // as a QPointer because it is used after the loop has ended. With the sheet as context,
        // the connection ends when the sheet is destroyed.
        connect(box, &QCheckBox::toggled, sheet, [self, key](bool on) {
            if (self) self->form_.receiptSwitches[key] = on;
        });
        layout->addWidget(box);
    }
    layout->addSpacing(10);
    auto* done = new QPushButton(QStringLiteral("تم"));
    done->setObjectName(QStringLiteral("doneButton"));
    done->setMinimumHeight(42);
    done->setStyleSheet(QStringLiteral("QPushButton#doneButton { background: #2563EB; color: white; border: none;"
                                       " border-radius: 12px; font-weight: 700; }"));
    connect(done, &QPushButton::clicked, sheet, [shown] { if (shown) shown->accept(); });
    done->setDefault(true);
    layout->addWidget(done);
    // How the sheet was closed is not looked at, because the switches have already been taken
    // over.
    co_await sheet->run();
    if (self) showPartsCount();
}

// Lets the user pick one default, stores it through the given function and then shows the result.
// The arguments come by value, so they live in the coroutine's frame while the picker is open and
// do not depend on the caller.
QCoro::Task<void> SettingsPage::pickDefault(std::function<QCoro::Task<void>(QString)> store, QString current,
                                            QStringList names, QString title) {
    QPointer<SettingsPage> self(this);
    const std::optional<QString> picked = co_await pickFromList(this, current, names, title, {.allowClear = true});
    // No value means the picker was cancelled and nothing changes. An empty text is a real answer:
    // the user cleared the default, and that is stored.
    if (!picked) co_return;
    co_await store(*picked);
    if (!picked->isEmpty()) {
        // Only the category chooser has this word in its title. A reworded title must keep it, and
        // a unit title must not gain it, or the name would be remembered in the wrong list.
        const bool category = title.contains(QStringLiteral("الفئة"));
        co_await rememberLookup(category ? QStringLiteral("categories") : QStringLiteral("units"), *picked);
        if (self) {
            QStringList& list = category ? self->categories_ : self->units_;
            // Adds a name typed for the first time to the page's own list, so the next picker
            // offers it without a reload; a known name is not added twice.
            if (!list.contains(*picked)) list.append(*picked);
        }
    }
    if (self) self->showDefaults();
}

// Answers whether a lock code is in place. Without force, an enabled lock is taken as having one
// and no dialog appears; otherwise the user is asked, and true comes back only after a code was
// set.
QCoro::Task<bool> SettingsPage::ensureLockCode(bool force) {
    if (!force && LockService::instance().enabled()) co_return true;
    auto [dialog, layout] = backofficeDialog(this, QStringLiteral("رمز القفل"), QStringLiteral("lockCodeDialog"));
    QLineEdit* code = addField(layout, QStringLiteral("أربعة أرقام أو أكثر"), QString(), QStringLiteral("codeField"), true);
    code->setEchoMode(QLineEdit::Password);
    code->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhHiddenText);
    layout->addWidget(dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حفظ")));
    code->setFocus();
    const bool saved = co_await dialog->run();
    if (!saved) co_return false;
    const QString typed = code->text().trimmed();
    // The code is trimmed before it is measured: "123" and " 123 " are refused, "1234" is
    // accepted. Cancelling and a short code give the same answer, so callers treat both as no code
    // set.
    if (typed.size() < 4) co_return false;
    co_await LockService::instance().setCode(typed.toStdString());
    co_return true;
}

// The switch has already moved when this runs. Turning on asks for a code before the lock is
// enabled, so the lock does not start without one; turning off needs no code.
QCoro::Task<void> SettingsPage::setLock(bool on) {
    QPointer<SettingsPage> self(this);
    if (on) {
        const bool coded = co_await ensureLockCode();
        if (!coded) {
            if (self) {
                // The switch goes back under showing_; otherwise its handler would call
                // setLock(false) in turn.
                showing_ = true;
                lock_->setChecked(false);
                showing_ = false;
            }
            co_return;
        }
    }
    co_await LockService::instance().setEnabled(on);
    if (!self) co_return;
    // The switch takes the state the service reports rather than the one asked for, again without
    // starting its handler. The button for changing the code is visible only with the lock on.
    showing_ = true;
    lock_->setChecked(LockService::instance().enabled());
    showing_ = false;
    changeCode_->setVisible(LockService::instance().enabled());
}

QCoro::Task<void> SettingsPage::testPrint() {
    QPointer<SettingsPage> self(this);
    try {
        // The address chosen on the page may still be in form_ alone, so it is stored before
        // printing. A test print therefore keeps the chosen printer even when save() is not
        // pressed afterwards.
        co_await AppDatabase::instance().setSetting("printer_address", form_.printerAddress.value_or(QString()).toStdString());
        co_await PrintService::instance().testPrint();
    } catch (const std::exception& error) {
        if (self) showMessage(self, QStringLiteral("تعذرت الطباعة: ") + failureText(error));
        co_return;
    }
    if (!self) co_return;
    // Printing can succeed in two ways. A value here means direct printing failed and the page
    // went through the printer's driver, so the message gives that reason; no value means the
    // plain confirmation.
    const std::optional<QString>& direct = PrintService::instance().lastDirectPrintError();
    showMessage(this, direct ? QStringLiteral("طُبعت عبر تعريف الطابعة، تعذّرت الطباعة المباشرة: ") + *direct
                             : QStringLiteral("تم إرسال صفحة الاختبار"));
}

// Asks first, and stops if the user declines or the page has gone in the meantime.
QCoro::Task<void> SettingsPage::signOut() {
    QPointer<SettingsPage> self(this);
    const bool go = co_await confirm(this, QStringLiteral("هل تريد تسجيل الخروج؟"));
    if (!go || !self) co_return;
    // The open pages are left before the logout. From here on the page itself is not used again,
    // so it does not matter if leaving removes it; the logout runs on the service. Without a
    // navigator only the logout takes place.
    if (Navigator* navigator = Navigator::of(this)) navigator->popToFirst();
    co_await AuthService::instance().logout();
}

}  // namespace tpos
