/*
 * Takes a barcode from the text field and either closes with it or stays open for more, as
 * continuous_ says. Enter and the button both lead to submitManual, which normalises the text. In
 * single-code mode the code goes into result_ and the page is popped, which lets the waiting
 * readCode return it. In continuous mode answer() awaits the caller's callback, then updates the
 * message, the count and the feedback.
 */
#include "ui/barcode_scanner_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/async.h"
#include "database/barcode.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/page_bar.h"
#include "ui/scan_guard.h"
#include "ui/theme.h"

namespace tpos {

BarcodeScannerPage::BarcodeScannerPage(bool continuous, OnCode onCode, ScannerFeedback& feedback, QWidget* parent)
    : QWidget(parent),
      continuous_(continuous),
      onCode_(std::move(onCode)),
      feedback_(feedback),
      codeField_(new QLineEdit()),
      messageLabel_(new QLabel()),
      result_(std::make_shared<std::optional<QString>>()) {
    setObjectName(QStringLiteral("barcodeScannerPage"));
    ScanGuard::keepScansAsTyped(this);
    setLayoutDirection(appTextDirection());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pageBar(this, QStringLiteral("إدخال الباركود")));

    auto* body = new QWidget();
    body->setMaximumWidth(480);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    auto* picture = new QLabel();
    picture->setPixmap(iconPixmap(AppIcon::Barcode, theme::navy, 64));
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    codeField_->setObjectName(QStringLiteral("codeField"));
    codeField_->setPlaceholderText(QStringLiteral("يمكنك استخدام قارئ USB مع لوحة المفاتيح"));
    codeField_->setMinimumHeight(40);
    column->addWidget(appField(codeField_, QStringLiteral("الباركود")));
    messageLabel_->setObjectName(QStringLiteral("scanMessage"));
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->hide();
    column->addWidget(messageLabel_);
    auto* submit = new QPushButton(appIcon(AppIcon::Check, Qt::white),
                                   continuous_ ? QStringLiteral("إضافة") : QStringLiteral("اعتماد"));
    submit->setObjectName(QStringLiteral("submitButton"));
    submit->setMinimumHeight(44);
    theme::makePrimary(submit);
    column->addWidget(submit);

    auto* centre = new QHBoxLayout();
    centre->addStretch(1);
    centre->addWidget(body, 4);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);

    connect(codeField_, &QLineEdit::returnPressed, this, [this] { submitManual(codeField_->text()); });
    connect(submit, &QPushButton::clicked, this, [this] {
        if (!codeField_->text().trimmed().isEmpty()) submitManual(codeField_->text());
    });
}

QCoro::Task<std::optional<QString>> BarcodeScannerPage::readCode(QWidget* context) {
    Navigator* navigator = Navigator::of(context);
    // Without a navigator the caller gets the same empty answer as when the user goes back.
    if (navigator == nullptr) co_return std::nullopt;
    auto* page = new BarcodeScannerPage(false);
    // Taken before the push because the page may be gone once the wait ends; the shared pointer
    // keeps the value alive without it.
    const std::shared_ptr<const std::optional<QString>> result = page->result();
    co_await navigator->push(page);
    co_return *result;
}

void BarcodeScannerPage::submitManual(const QString& text) {
    const QString code = normalizeBarcode(text);
    if (code.isEmpty()) return;
    // The result is stored before the pop, since the pop ends readCode's wait and the value is
    // read right after.
    if (!continuous_) {
        *result_ = code;
        if (Navigator* navigator = Navigator::of(this)) navigator->pop(this, true);
        return;
    }
    // The field is emptied before the callback answers, so the next scan does not append to this
    // code. Several answers can therefore be pending at once.
    codeField_->clear();
    startDetached(answer(code));
}

// The code is taken by value so that it lives in the coroutine's frame: submitManual returns, and
// its local string dies, while the callback may still be running.
QCoro::Task<void> BarcodeScannerPage::answer(QString code) {
    QPointer<BarcodeScannerPage> self(this);
    bool found = false;
    // Without a callback the code counts as not found.
    if (onCode_) {
        auto asked = onCode_(code);
        found = co_await std::move(asked);
    }
    if (!self) co_return;
    // Started without waiting, so a slow sound does not hold back the message below.
    startDetached(playReadFeedback(found));
    lastFound_ = found;
    // Misses leave the count alone: found, missed, found shows 1, the not-found text, then 2.
    if (found) ++addedCount_;
    message_ = found ? QStringLiteral("تمت إضافة المنتج • ") + QString::number(addedCount_)
                     : QStringLiteral("لم يتم العثور على هذا الباركود");
    messageLabel_->setText(message_);
    messageLabel_->setStyleSheet(QStringLiteral("font-weight: 800; color: %1;")
                                     .arg(found ? QStringLiteral("#16A34A") : QStringLiteral("#DC2626")));
    messageLabel_->show();
}

QCoro::Task<void> BarcodeScannerPage::playReadFeedback(bool found) {
    try {
        auto task = feedback_.barcodeFeedback({.success = found, .sound = true, .vibration = false});
        co_await std::move(task);
    } catch (...) {
        // The feedback is a nicety: no handler, or a failing one, changes nothing here.
    }
}

// A reader types into whatever has the focus, so the field takes it whenever the page is shown,
// with no click needed first.
void BarcodeScannerPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    codeField_->setFocus(Qt::OtherFocusReason);
}

}  // namespace tpos
