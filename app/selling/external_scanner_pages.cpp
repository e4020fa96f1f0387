/*
 * Builds two pages for a barcode reader that types like a keyboard: one edits the stored settings,
 * the other shows what a scan yields. On the settings page a click makes a changed copy of the
 * record and passes it to save(), which redraws through show(), hands the record to the scan guard
 * and then stores it. The controls stay behind a busy indicator until load() has delivered the
 * stored record. The test page keeps its own copy of the settings and gives a ScanCapture
 * callbacks that update liveText and lastCapture and then call redraw().
 */
#include "selling/external_scanner_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/async.h"
#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/page_bar.h"
#include "ui/scan_guard.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

const QString kDash = QStringLiteral("—");

// A switch row: the title (and a grey subtitle) at the start, the switch at the end.
QCheckBox* switchRow(QVBoxLayout* column, const QString& name, const QString& title, const QString& subtitle = {}) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* heading = new QLabel(title);
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-size: 15px; color: #111827;"));
    texts->addWidget(heading);
    if (!subtitle.isEmpty()) {
        auto* note = new QLabel(subtitle);
        note->setTextFormat(Qt::PlainText);
        note->setStyleSheet(QStringLiteral("font-size: 12px; color: #6B7280;"));
        texts->addWidget(note);
    }
    layout->addLayout(texts, 1);
    auto* box = new QCheckBox();
    // control() finds the switch by this object name, so renaming it here breaks lookups by the
    // old name.
    box->setObjectName(name);
    box->setAccessibleName(title);
    box->setStyleSheet(QStringLiteral(
        "QCheckBox::indicator { width: 40px; height: 22px; border-radius: 11px; background: #D1D5DB; }"
        "QCheckBox::indicator:checked { background: #2563EB; }"
        "QCheckBox::indicator:disabled { background: #E5E7EB; }"
        "QCheckBox::indicator:checked:disabled { background: #A5B4FC; }"));
    layout->addWidget(box);
    column->addWidget(row);
    return box;
}

}  // namespace

// ---- Settings page ----

ExternalScannerSettingsPage::ExternalScannerSettingsPage(QWidget* parent) : QWidget(parent) {
    QVBoxLayout* outer =
        pageColumn(this, QStringLiteral("externalScannerSettingsPage"), QStringLiteral("قارئ الباركود الخارجي"));
    stack_ = new QStackedWidget();
    // Page 0 of the stack is the busy indicator and page 1, added further down, holds the
    // controls; show() selects them by these numbers.
    stack_->addWidget(busyIndicator());

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(2);
    enabled_ = switchRow(column, QStringLiteral("enabled"), QStringLiteral("تفعيل قارئ الباركود الخارجي"),
                         QStringLiteral("يدعم Bluetooth HID وUSB كلوحة مفاتيح"));
    auto* modeRow = new QHBoxLayout();
    auto* modeLabel = new QLabel(QStringLiteral("وضع القارئ"));
    modeLabel->setStyleSheet(QStringLiteral("font-size: 15px;"));
    modeRow->addWidget(modeLabel);
    mode_ = new QComboBox();
    mode_->setObjectName(QStringLiteral("mode"));
    // The order matters: show() selects index 1 for HID mode and index 0 otherwise. The second
    // argument is the value that gets stored, kept apart from the displayed text.
    mode_->addItem(QStringLiteral("تلقائي"), QStringLiteral("auto"));
    mode_->addItem(QStringLiteral("Bluetooth HID"), QStringLiteral("hid"));
    mode_->setMinimumWidth(180);
    modeRow->addStretch(1);
    modeRow->addWidget(mode_);
    column->addLayout(modeRow);
    enterSuffix_ = switchRow(column, QStringLiteral("enterSuffix"), QStringLiteral("ينتهي المسح بزر Enter"),
                             QStringLiteral("الإعداد الافتراضي الموصى به لقارئ Tera"));
    column->addWidget(thinDivider());
    successSound_ = switchRow(column, QStringLiteral("successSound"), QStringLiteral("صوت عند نجاح القراءة"));
    successVibration_ = switchRow(column, QStringLiteral("successVibration"), QStringLiteral("اهتزاز عند نجاح القراءة"));
    errorFeedback_ = switchRow(column, QStringLiteral("errorFeedback"), QStringLiteral("تنبيه عند باركود غير معروف"));
    autoAdd_ = switchRow(column, QStringLiteral("autoAdd"), QStringLiteral("إضافة المنتج تلقائيًا إلى الفاتورة"));
    incrementRepeated_ =
        switchRow(column, QStringLiteral("incrementRepeated"), QStringLiteral("زيادة الكمية عند تكرار المنتج"));
    column->addSpacing(12);
    test_ = new QPushButton(appIcon(AppIcon::Barcode, theme::blue), QStringLiteral("اختبار القارئ"));
    test_->setObjectName(QStringLiteral("test"));
    test_->setMinimumHeight(40);
    test_->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #2563EB; color: #2563EB; border-radius: 8px; "
                                        "background: white; font-weight: 700; padding: 0 16px; }"
                                        "QPushButton:disabled { border-color: #D5DBE6; color: #B8BFCC; }"));
    auto* testRow = new QHBoxLayout();
    testRow->addWidget(test_);
    testRow->addStretch(1);
    column->addLayout(testRow);
    column->addSpacing(10);
    auto* note = new QLabel(QStringLiteral(
        "الإقران يتم من إعدادات Bluetooth في Android. لا يحتاج القارئ إلى صلاحية أو SDK خاص داخل التطبيق."));
    note->setObjectName(QStringLiteral("pairingNote"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("font-size: 12px; color: #6B7280;"));
    column->addWidget(note);
    column->addStretch(1);
    scroll->setWidget(body);
    stack_->addWidget(scroll);
    outer->addWidget(stack_, 1);

    using Changes = ExternalScannerSettings::Changes;
    // One handler serves the seven switches: field is a pointer to the member of Changes that
    // belongs to the switch, so a click fills in that member alone.
    auto on = [this](QCheckBox* box, auto field) {
        // clicked comes from the user and not from setChecked(), so show() can set the switches
        // without starting another save. The same holds for activated on the mode list.
        connect(box, &QCheckBox::clicked, this, [this, field](bool checked) {
            Changes changes;
            changes.*field = checked;
            // settings is read at the click, not when the handler is connected. Switch off
            // enterSuffix and then successSound: the second copy starts from the record the first
            // save() already put into settings, so both stay off.
            startDetached(save(settings.copyWith(changes)));
        });
    };
    on(enabled_, &Changes::enabled);
    on(enterSuffix_, &Changes::enterSuffix);
    on(successSound_, &Changes::successSound);
    on(successVibration_, &Changes::successVibration);
    on(errorFeedback_, &Changes::errorFeedback);
    on(autoAdd_, &Changes::autoAdd);
    on(incrementRepeated_, &Changes::incrementRepeated);
    connect(mode_, &QComboBox::activated, this, [this](int index) {
        const QString value = mode_->itemData(index).toString();
        startDetached(save(settings.copyWith({.mode = value.isEmpty() ? QStringLiteral("auto") : value})));
    });
    connect(test_, &QPushButton::clicked, this, [this] { openTest(); });

    // loading is still true here, so this fills the controls but leaves the busy indicator in
    // front.
    show(settings);
    startDetached(load());
}

// Reads the stored record and puts it on the page. The page may be closed while the read is under
// way, so after the wait no member is touched before the QPointer has been checked.
QCoro::Task<void> ExternalScannerSettingsPage::load() {
    QPointer<ExternalScannerSettingsPage> self(this);
    const ExternalScannerSettings loaded = co_await ExternalScannerSettings::load();
    if (!self) co_return;
    // Cleared before show(), which reads it to choose the stack's page; in the other order the
    // busy indicator would stay.
    self->loading = false;
    self->show(loaded);
}

// The record is taken by value so that it lives in the coroutine's frame across the wait, when the
// caller's temporary is gone. No member is used after the wait, so the page may be closed by then.
QCoro::Task<void> ExternalScannerSettingsPage::save(ExternalScannerSettings next) {
    show(next);
    ScanGuard::instance().setSettings(next);
    co_await next.save();
}

void ExternalScannerSettingsPage::show(const ExternalScannerSettings& value) {
    settings = value;
    stack_->setCurrentIndex(loading ? 0 : 1);
    enabled_->setChecked(value.enabled);
    mode_->setCurrentIndex(value.isHidMode() ? 1 : 0);
    enterSuffix_->setChecked(value.enterSuffix);
    successSound_->setChecked(value.successSound);
    successVibration_->setChecked(value.successVibration);
    errorFeedback_->setChecked(value.errorFeedback);
    autoAdd_->setChecked(value.autoAdd);
    incrementRepeated_->setChecked(value.incrementRepeated);
    // With the reader switched off these are greyed but keep their values. enabled_ is left out of
    // the list, or nothing on the page could switch the reader on again. The list's type is
    // spelled out because the pointers are of different classes.
    for (QWidget* control : std::initializer_list<QWidget*>{mode_, enterSuffix_, successSound_, successVibration_,
                                                           errorFeedback_, autoAdd_, incrementRepeated_, test_}) {
        control->setEnabled(value.enabled);
    }
}

// Searches the object names set in the constructor, at any depth; a name that no child has gives
// null.
QWidget* ExternalScannerSettingsPage::control(const QString& name) const {
    if (name == QStringLiteral("test")) return test_;
    return findChild<QWidget*>(name);
}

void ExternalScannerSettingsPage::openTest() {
    // The test page keeps the record shown now.
    startDetached([](QWidget* context, QWidget* page) -> QCoro::Task<void> {
        // The lambda captures nothing: the context and the page are parameters, which the
        // coroutine copies into its own frame. Captures would belong to the temporary lambda,
        // which is gone when this statement ends, while the wait can go on after it.
        co_await pushPage(context, page);
    }(this, new ExternalScannerTestPage(settings)));
}

// ---- Test page ----

ExternalScannerTestPage::ExternalScannerTestPage(ExternalScannerSettings record, QWidget* parent)
    : QWidget(parent), settings(std::move(record)) {
    QVBoxLayout* outer =
        pageColumn(this, QStringLiteral("externalScannerTestPage"), QStringLiteral("اختبار قارئ الباركود"));
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(10);
    icon_ = new QLabel();
    icon_->setObjectName(QStringLiteral("captureIcon"));
    icon_->setAlignment(Qt::AlignCenter);
    column->addWidget(icon_);
    heading_ = new QLabel();
    heading_->setObjectName(QStringLiteral("captureHeading"));
    heading_->setAlignment(Qt::AlignCenter);
    heading_->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    column->addWidget(heading_);
    // These labels are the keys of rowValue(), and their order is that of the values in redraw(),
    // which pairs the two by index.
    for (const QString& label : {QStringLiteral("القيمة الخام"), QStringLiteral("القيمة بعد التنظيف"),
                                 QStringLiteral("عدد الأحرف"), QStringLiteral("وقت القراءة"),
                                 QStringLiteral("Enter suffix")}) {
        auto* row = new QHBoxLayout();
        auto* name = new QLabel(label);
        name->setStyleSheet(QStringLiteral("font-weight: 700;"));
        auto* value = new QLabel();
        value->setTextFormat(Qt::PlainText);
        value->setLayoutDirection(Qt::LeftToRight);  // a code or a time reads left to right
        value->setTextInteractionFlags(Qt::NoTextInteraction);
        row->addWidget(name);
        row->addStretch(1);
        row->addWidget(value);
        column->addLayout(row);
        column->addWidget(thinDivider());
        rows_.emplace_back(label, value);
    }
    column->addStretch(1);
    auto* hint = new QLabel(QStringLiteral("امسح هنا بعد إقران القارئ كلوحة مفاتيح. لا تحتاج للضغط على أي حقل."));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #6B7280;"));
    column->addWidget(hint);
    outer->addWidget(body, 1);

    // The page shows what the reader types as it comes, whatever has the focus: the window's scan
    // guard stands aside and hands it each key before the commands.
    QPointer<ExternalScannerTestPage> self(this);
    auto show = [self] {
        if (!self) return;
        self->liveText = self->capture_->burst().buffer().rawValue();
        self->redraw();
    };
    // The capturing callback answers no while the page is hidden or gone. Each callback checks the
    // QPointer, directly or through show, before it reads a member.
    capture_ = new ScanCapture(this,
                               {.capturing = [self] { return self && self->isVisible(); },
                                .settings = [self] { return self ? self->settings : ExternalScannerSettings{}; },
                                .ended = [self, show](const ScanBurst::End& ended) {
                                    // A burst can end without a capture; the earlier one then
                                    // stays on the page. The new one is stored before show(),
                                    // which redraws from it.
                                    if (self && ended.capture) self->lastCapture = *ended.capture;
                                    show();
                                },
                                .read = [show](const ScanBurst::Step&) { show(); },
                                .spaceJoins = true});  // a space is shown as part of the code
    redraw();
}

// Deleted in the destructor's body, while the members that the callbacks use, such as lastCapture
// and rows_, still exist.
ExternalScannerTestPage::~ExternalScannerTestPage() { delete capture_; }

// Draws from lastCapture once there is one, and from liveText before that. With 622 typed and no
// capture yet, the rows read 622, a dash, 3, a dash and the waiting text.
void ExternalScannerTestPage::redraw() {
    const bool captured = lastCapture.has_value();
    icon_->setPixmap(captured ? iconPixmap(AppIcon::CheckCircle, QColor(0x16, 0xA3, 0x4A), 52)
                              : iconPixmap(AppIcon::Barcode, theme::grey, 52));
    heading_->setText(captured ? QStringLiteral("Scanner detected / تم اكتشاف القارئ")
                               : QStringLiteral("Waiting / بانتظار القراءة"));
    // After a capture the raw row keeps the captured text: the keys of the next scan go to
    // liveText but show only once that scan is captured.
    const QString raw = captured ? lastCapture->raw : liveText;
    QString time = kDash;
    if (captured) time = QString::fromStdString(localTimeText(lastCapture->time)).replace(u'T', u' ');
    // One value for each label. A label added in the constructor needs a value here too, as the
    // loop below runs to the size of rows_ and not of this array.
    const QString values[] = {
        raw.isEmpty() ? kDash : raw,
        captured ? lastCapture->code : kDash,
        QString::number(raw.size()),
        time,
        captured && lastCapture->endedWithEnter ? QStringLiteral("نعم") : QStringLiteral("لا / بانتظار"),
    };
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i].second->setText(values[i]);
}

// Returns the text on screen, so a value that is not there yet comes back as the dash; an unknown
// label gives an empty string.
QString ExternalScannerTestPage::rowValue(const QString& label) const {
    for (const auto& [name, value] : rows_) {
        if (name == label) return value->text();
    }
    return {};
}

}  // namespace tpos
