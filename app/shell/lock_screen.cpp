#include "shell/lock_screen.h"

#include <QPushButton>
#include <QRandomGenerator>
#include <QValidator>
#include <QVBoxLayout>

#include <array>

#include "common/json.h"
#include "database/app_database.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Lets only the ASCII digits in: anything else typed or pasted is dropped, the digits of a paste
// are kept.
class AsciiDigitsOnly : public QValidator {
public:
    using QValidator::QValidator;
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

LockService& LockService::instance() {
    static LockService* service = new LockService();  // never released
    return *service;
}

std::string LockService::digest(const std::string& code, const std::string& salt) {
    return sha256Hex(salt + "|" + code);
}

std::string LockService::newRecord(const std::string& code) {
    std::array<quint32, 3> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray salt =
        QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toBase64();
    return salt.toStdString() + ":" + digest(code, salt.toStdString());
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QCoro::Task<void> LockService::load() {
    codeHash_ = co_await AppDatabase::instance().setting("lock_code_hash");
    const std::string on = co_await AppDatabase::instance().setting("lock_enabled");
    enabled_ = on == "1" && !codeHash_.empty();
}

QCoro::Task<void> LockService::setCode(std::string code) {
    codeHash_ = newRecord(code);
    co_await AppDatabase::instance().setSetting("lock_code_hash", codeHash_);
}

QCoro::Task<void> LockService::setEnabled(bool on) {
    enabled_ = on && !codeHash_.empty();
    co_await AppDatabase::instance().setSetting("lock_enabled", enabled_ ? "1" : "0");
    if (!enabled_) setLocked(false);
}

void LockService::lock() {
    if (enabled_) setLocked(true);
}

bool LockService::unlock(const std::string& code) {
    const auto colon = codeHash_.find(':');
    if (colon == std::string::npos || codeHash_.find(':', colon + 1) != std::string::npos) return false;
    const std::string salt = codeHash_.substr(0, colon);
    if (!constantTimeEquals(digest(code, salt), codeHash_.substr(colon + 1))) return false;
    setLocked(false);
    return true;
}

void LockService::setLocked(bool value) {
    if (locked_ == value) return;
    locked_ = value;
    Q_EMIT lockedChanged(value);
}

void LockService::resetForTesting() {
    locked_ = false;
    enabled_ = false;
    codeHash_.clear();
}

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
    wrongCode_ = true;
    error_->show();
    codeField_->clear();
}

LockGate::LockGate(std::function<QWidget*()> makeChild, QWidget* parent)
    : QWidget(parent), makeChild_(std::move(makeChild)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&LockService::instance(), &LockService::lockedChanged, this, &LockGate::rebuild);
    rebuild();
}

void LockGate::rebuild() {
    if (current_) {
        current_->hide();
        current_->deleteLater();
    }
    current_ = LockService::instance().locked() ? new LockScreen() : makeChild_();
    layout()->addWidget(current_);
}

}  // namespace tpos
