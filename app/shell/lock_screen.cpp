/*
 * Swaps a window's content between a code prompt and a freshly made child as the lock state
 * changes. The prompt passes the typed digits to the lock service. On success the service's
 * lockedChanged signal makes the gate rebuild itself, so the prompt never calls the gate. On
 * failure the prompt stays, shows its error and empties the field.
 */
#include "shell/lock_screen.h"

#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Lets only the ASCII digits in: anything else typed or pasted is dropped, the digits of a paste
// are kept.
class AsciiDigitsOnly : public QValidator {
public:
    using QValidator::QValidator;
    // Rewrites the text in place and moves the cursor back by the characters dropped before it:
    // "a1b2" with the cursor at 3 becomes "12" with the cursor at 1. The result is Acceptable even
    // when empty, so Enter always reaches submit().
    State validate(QString& input, int& pos) const override {
        QString digits;
        int kept = 0;
        for (int i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if (c < u'0' || c > u'9') continue;
            digits.append(c);
            if (i < pos) ++kept;
        }
        input = digits;
        pos = kept;
        return Acceptable;
    }
};

}  // namespace

LockScreen::LockScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lockScreen"));
    auto* outer = new QVBoxLayout(this);
    auto* column = new QWidget();
    column->setMaximumWidth(320);
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(0);

    auto* icon = new QLabel();
    icon->setPixmap(iconPixmap(AppIcon::Lock, theme::navy, 56));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("الشاشة مقفلة"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 900;"));

    auto* label = new QLabel(QStringLiteral("رمز القفل"));
    label->setStyleSheet(QStringLiteral("color: #4B5563;"));
    codeField_ = new QLineEdit();
    codeField_->setObjectName(QStringLiteral("codeField"));
    codeField_->setEchoMode(QLineEdit::Password);
    codeField_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    codeField_->setAlignment(Qt::AlignCenter);
    codeField_->setInputMethodHints(Qt::ImhDigitsOnly);
    codeField_->setValidator(new AsciiDigitsOnly(codeField_));
    label->setBuddy(codeField_);
    error_ = new QLabel(QStringLiteral("رمز غير صحيح"));
    error_->setObjectName(QStringLiteral("errorText"));
    error_->setStyleSheet(QStringLiteral("color: #DC2626;"));
    error_->hide();

    auto* open = new QPushButton(QStringLiteral("فتح"));
    open->setObjectName(QStringLiteral("openButton"));
    theme::makePrimary(open);

    layout->addWidget(icon);
    layout->addSpacing(14);
    layout->addWidget(title);
    layout->addSpacing(14);
    layout->addWidget(label);
    layout->addWidget(codeField_);
    layout->addWidget(error_);
    layout->addSpacing(12);
    layout->addWidget(open);

    outer->addStretch(1);
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(codeField_, &QLineEdit::returnPressed, this, &LockScreen::submit);
    connect(open, &QPushButton::clicked, this, &LockScreen::submit);
}

void LockScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    codeField_->setFocus();
}

void LockScreen::submit() {
    // A right code makes the gate replace this screen: nothing may touch it afterwards.
    if (LockService::instance().unlock(codeField_->text().toStdString())) return;
    // Nothing resets the flag or hides the message, so both last until the gate replaces this
    // screen.
    wrongCode_ = true;
    error_->show();
    codeField_->clear();
}

LockGate::LockGate(std::function<QWidget*()> makeChild, QWidget* parent)
    : QWidget(parent), makeChild_(std::move(makeChild)) {
    // The layout must exist before the first rebuild(), which adds the content to it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&LockService::instance(), &LockService::lockedChanged, this, &LockGate::rebuild);
    rebuild();
}

void LockGate::rebuild() {
    if (current_) {
        current_->hide();
        // This can run inside the old screen's own submit(), by way of unlock(), so deletion waits
        // for the event loop. Hiding it first keeps it from sharing the layout with its successor
        // meanwhile.
        current_->deleteLater();
    }
    current_ = LockService::instance().locked() ? new LockScreen() : makeChild_();
    // Adding the widget to the layout also makes the gate its parent, and so its owner.
    layout()->addWidget(current_);
}

}  // namespace tpos
