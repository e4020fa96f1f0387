/*
 * Builds the shop's sign-in and registration form and runs its one request at a time against the
 * account service. The mode, the employee choice, the busy flag and the last error are plain
 * members; handlers change them and then call refresh(), which puts them on the widgets. submit()
 * copies the form into a detached coroutine, which awaits the service, turns a failure into text
 * and touches the page again if it still exists. The phone field carries an invisible direction
 * character in its text, so its content is read through value().
 */
#include "account_pages/welcome_page.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "account/account_errors.h"
#include "account/account_service.h"
#include "common/async.h"
#include "ui/busy_spinner.h"
#include "ui/icons.h"
#include "ui/key_routing.h"
#include "ui/theme.h"

namespace tpos {

namespace {

constexpr QChar kLeftToRightOverride(0x202D);

// Makes a labelled field in a row widget of its own, so that hiding the row takes the label, the
// field and the 10 pixels beneath them together. The column's own spacing is 0, so a hidden row
// leaves no gap. `labelOut` may be null when the caller doesn't need to change the label later.
template <class Edit = QLineEdit>
Edit* addField(QVBoxLayout* column, QWidget** row, QLabel** labelOut, const QString& label, AppIcon icon) {
    *row = new QWidget();
    auto* layout = new QVBoxLayout(*row);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(4);
    auto* text = new QLabel(label);
    text->setStyleSheet(QStringLiteral("color: #4B5563;"));
    auto* edit = new Edit();
    edit->addAction(appIcon(icon, theme::grey), QLineEdit::LeadingPosition);
    text->setBuddy(edit);
    layout->addWidget(text);
    layout->addWidget(edit);
    column->addWidget(*row);
    if (labelOut != nullptr) *labelOut = text;
    return edit;
}

}  // namespace

LeftToRightField::LeftToRightField(QWidget* parent) : QLineEdit(parent) {
    // The leading icon and AlignLeft both follow the widget's layout direction. Setting it here
    // keeps them on the left even when the application is laid out right to left.
    setLayoutDirection(Qt::LeftToRight);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QLineEdit::textChanged, this, &LeftToRightField::keepOverride);
}

// Removes every override, not just the first, so one pasted into the middle of a number is dropped
// too. The digits stay as typed.
QString LeftToRightField::value() const { return QString(text()).remove(kLeftToRightOverride); }

// Runs after every text change and restores the form "one override, then the text". Typing "5" in
// an empty field gives cursor 1 with no override before it, so the cursor goes to 1 - 0 + 1 = 2,
// just after the digit. Deleting the last digit leaves the override alone, and the field is then
// emptied.
void LeftToRightField::keepOverride() {
    const QString shown = text();
    const QString bare = value();
    // An empty field stays empty, so that its hint shows.
    const QString wanted = bare.isEmpty() ? QString() : kLeftToRightOverride + bare;
    if (shown == wanted) return;
    // Read before setText(), which moves the cursor to the end. Overrides left of the cursor are
    // subtracted because they are removed, and 1 is added for the one put in front.
    const int cursor = cursorPosition();
    const int before = shown.left(cursor).count(kLeftToRightOverride);
    setText(wanted);  // comes back here once, with nothing left to change
    setCursorPosition(bare.isEmpty() ? 0 : cursor - before + 1);
}

// Rethrows to recover the type: an AccountException brings its own message, and anything else
// falls through to the switch on its kind. `failure` must hold an exception, since rethrowing a
// null pointer is undefined.
QString welcomeFailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AccountException& e) {
        return QString::fromStdString(accountErrorMessage(e.error()));
    } catch (...) {
    }
    switch (accountFailureKind(failure)) {
    case AccountFailureKind::TimeOut:
        return QStringLiteral("الاتصال بطيء ولم يكتمل الطلب. أعد المحاولة.");
    case AccountFailureKind::NoConnection:
        return QStringLiteral(
            "لا يوجد اتصال بالإنترنت. إنشاء الحساب وتسجيل الدخول أول مرة يحتاجان اتصالاً؛ بعدها يعمل التطبيق بدونه.");
    default:
        return QStringLiteral("تعذّر إتمام العملية. أعد المحاولة.");
    }
}

WelcomePage::WelcomePage(AccountService& account, QWidget* parent) : QWidget(parent), account_(account) {
    setObjectName(QStringLiteral("welcomePage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* canvas = new QWidget();
    scroll->setWidget(canvas);
    auto* centre = new QHBoxLayout(canvas);
    auto* form = new QWidget();
    form->setMaximumWidth(420);
    form->setMinimumWidth(320);
    centre->addStretch(1);
    centre->addWidget(form, 4, Qt::AlignVCenter);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(0);

    auto* icon = new QLabel();
    icon->setPixmap(iconPixmap(AppIcon::Till, theme::blue, 56));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Tolvane POS"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 30px; font-weight: 900; color: #0F1E3C;"));
    subtitle_ = new QLabel();
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setStyleSheet(QStringLiteral("color: #6B7280;"));
    column->addWidget(icon);
    column->addSpacing(8);
    column->addWidget(title);
    column->addSpacing(4);
    column->addWidget(subtitle_);
    column->addSpacing(18);

    auto* segments = new QWidget();
    segments->setObjectName(QStringLiteral("modeSelector"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    signInSegment_ = new QPushButton(QStringLiteral("تسجيل الدخول"));
    registerSegment_ = new QPushButton(QStringLiteral("حساب جديد"));
    // The group is exclusive by default, so checking one segment unchecks the other.
    auto* group = new QButtonGroup(this);
    for (QPushButton* segment : {signInSegment_, registerSegment_}) {
        segment->setCheckable(true);
        group->addButton(segment);
        segmentRow->addWidget(segment, 1);
    }
    signInSegment_->setObjectName(QStringLiteral("signInSegment"));
    registerSegment_->setObjectName(QStringLiteral("registerSegment"));
    segments->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #D5DBE6; padding: 8px; }"
        "QPushButton:checked { background: #EEF3FE; color: #2563EB; font-weight: 700; border-color: #2563EB; }"));
    // Connected to clicked, which setChecked() doesn't emit, so refresh() can set the segments
    // without coming back here.
    connect(signInSegment_, &QPushButton::clicked, this, [this] { setRegistering(false); });
    connect(registerSegment_, &QPushButton::clicked, this, [this] { setRegistering(true); });
    column->addWidget(segments);
    column->addSpacing(16);

    name_ = addField(column, &nameRow_, nullptr, QStringLiteral("اسمك"), AppIcon::Person);
    storeName_ = addField(column, &storeRow_, nullptr, QStringLiteral("اسم المتجر (اختياري)"), AppIcon::Shop);
    QWidget* phoneRow = nullptr;
    // The label starts empty because its wording depends on the employee choice; refresh() fills
    // it in.
    phone_ = addField<LeftToRightField>(column, &phoneRow, &phoneLabel_, QString(), AppIcon::Phone);
    phoneLabel_->setObjectName(QStringLiteral("phoneLabel"));
    phone_->setPlaceholderText(QStringLiteral("03 000 000"));
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    memberName_ = addField(column, &memberRow_, nullptr, QStringLiteral("اسمك كما وضعه صاحب المحل"), AppIcon::Badge);
    QWidget* passwordRow = nullptr;
    password_ = addField(column, &passwordRow, nullptr, QStringLiteral("كلمة السر"), AppIcon::Lock);
    password_->setEchoMode(QLineEdit::Password);
    password_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    phone_->setObjectName(QStringLiteral("phone"));
    password_->setObjectName(QStringLiteral("password"));
    name_->setObjectName(QStringLiteral("name"));
    storeName_->setObjectName(QStringLiteral("storeName"));
    memberName_->setObjectName(QStringLiteral("memberName"));

    employeeRow_ = new QWidget();
    auto* employeeLayout = new QVBoxLayout(employeeRow_);
    employeeLayout->setContentsMargins(0, 0, 0, 8);
    employeeLayout->setSpacing(0);
    employeeBox_ = new QCheckBox(QStringLiteral("أنا موظف في المحل"));
    employeeBox_->setObjectName(QStringLiteral("employeeBox"));
    auto* employeeHint = new QLabel(QStringLiteral("ادخل باسمك ورقم هاتف صاحب المحل"));
    employeeHint->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 12px;"));
    employeeHint->setContentsMargins(24, 0, 24, 0);
    employeeLayout->addWidget(employeeBox_);
    employeeLayout->addWidget(employeeHint);
    column->addWidget(employeeRow_);
    connect(employeeBox_, &QCheckBox::toggled, this, [this](bool on) {
        asEmployee_ = on;
        refresh();
    });

    errorLabel_ = new QLabel();
    errorLabel_->setObjectName(QStringLiteral("errorText"));
    // Plain text shows a message literally, even if it contains characters that look like markup.
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setStyleSheet(QStringLiteral("color: #DC2626; padding: 6px 0;"));
    column->addWidget(errorLabel_);

    submit_ = new QPushButton();
    submit_->setObjectName(QStringLiteral("submitButton"));
    submit_->setMinimumHeight(44);
    theme::makePrimary(submit_);
    // The spinner lies inside the button, where refresh() blanks the caption while a request runs.
    auto* submitLayout = new QHBoxLayout(submit_);
    submitLayout->setContentsMargins(0, 0, 0, 0);
    spinner_ = new BusySpinner(submit_);
    submitLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    spinner_->setSpinning(false);
    connect(submit_, &QPushButton::clicked, this, &WelcomePage::submit);
    column->addSpacing(8);
    column->addWidget(submit_);
    column->addStretch(1);

    // The action key moves on to the next field; in the password it sends the form.
    for (QLineEdit* edit : {name_, storeName_, static_cast<QLineEdit*>(phone_), memberName_}) {
        // The focus chain is a ring, so the walk stops when it comes back to `edit`. Hidden rows
        // are passed over: when signing in without the employee box, Enter in the phone skips the
        // member name and reaches the password.
        connect(edit, &QLineEdit::returnPressed, this, [edit] {
            for (QWidget* w = edit->nextInFocusChain(); w != nullptr && w != edit; w = w->nextInFocusChain()) {
                if (qobject_cast<QLineEdit*>(w) != nullptr && w->isVisible()) {
                    w->setFocus(Qt::TabFocusReason);
                    return;
                }
            }
        });
    }
    // Enter still arrives here while the submit button is disabled, hence the check.
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (!busy_) submit();
    });

    refresh();
}

void WelcomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The focus is placed on the first show only; later shows leave it where the user had it.
    if (focusGiven_) return;
    focusGiven_ = true;
    // The keyboard user's first keystrokes land in the phone, or in the first field still empty.
    QLineEdit* target = phone_;
    // isVisibleTo(this) asks about the rows within the page, whether or not its window is on
    // screen yet. The shop name is left out because it is optional. With the phone already filled
    // in sign-in mode, the password gets the focus; with nothing empty, the phone keeps it.
    for (QLineEdit* field : {name_, static_cast<QLineEdit*>(phone_), memberName_, password_}) {
        if (field->isVisibleTo(this) && field->text().isEmpty()) {
            target = field;
            break;
        }
    }
    target->setFocus(Qt::OtherFocusReason);
}

// Drops the error of the other mode but keeps what was typed in the fields.
void WelcomePage::setRegistering(bool registering) {
    registering_ = registering;
    error_.reset();
    refresh();
}

// Derives the widgets' state from the members, so it can be called repeatedly. Code that changes
// one of those members must call it afterwards.
void WelcomePage::refresh() {
    subtitle_->setText(registering_ ? QStringLiteral("أنشئ حساب متجرك") : QStringLiteral("سجّل الدخول إلى متجرك"));
    // Unchecking the checked button of an exclusive group is ignored, but checking the other one
    // then unchecks it, so the pair ends up right in both directions.
    signInSegment_->setChecked(!registering_);
    registerSegment_->setChecked(registering_);
    nameRow_->setVisible(registering_);
    storeRow_->setVisible(registering_);
    phoneLabel_->setText(asEmployee_ ? QStringLiteral("رقم هاتف صاحب المحل") : QStringLiteral("رقم هاتفك"));
    memberRow_->setVisible(!registering_ && asEmployee_);
    employeeRow_->setVisible(!registering_);
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    submit_->setEnabled(!busy_);
    submit_->setText(busy_ ? QString() : registering_ ? QStringLiteral("أنشئ الحساب") : QStringLiteral("دخول"));
    spinner_->setSpinning(busy_);
}

void WelcomePage::submit() {
    if (busy_) return;
    // Set before the signal and the request, so a second call from either finds the page busy and
    // returns.
    busy_ = true;
    error_.reset();
    refresh();
    Q_EMIT busyChanged(true);

    // The lambda captures nothing: a coroutine's captures die with the lambda object, whereas its
    // parameters live in the coroutine's frame. The strings are therefore passed by value and the
    // page as a QPointer. The account service is held by reference and must outlive the request.
    auto send = [](QPointer<WelcomePage> page, AccountService& account, bool registering, std::string name,
                   std::string password, std::string phone, std::string storeName,
                   std::optional<std::string> memberName) -> QCoro::Task<void> {
        // The keys typed after the Enter or the click wait for the shell made once signed in.
        std::optional<PopupAhead> ahead(std::in_place);
        // Empty means success; assigned to error_ below, it also leaves no old error behind.
        std::optional<QString> failure;
        try {
            if (registering) {
                co_await account.registerAccount(name, password, phone, storeName);
            } else {
                co_await account.signIn(phone, password, memberName);
            }
        } catch (...) {
            failure = welcomeFailureText(std::current_exception());
        }
        // They go on now: to the till of the shell that replaced the page, or to the form still
        // busy, where a second Enter sends nothing again.
        ahead.reset();
        // On success the gate replaces the page; it may already be gone.
        if (!page) co_return;
        // The state is settled before the signal, so a listener sees the page ready again. Nothing
        // touches the page after it.
        page->error_ = failure;
        page->busy_ = false;
        page->refresh();
        Q_EMIT page->busyChanged(false);
    };
    // Without a value the sign-in is not an employee's. Registration doesn't pass it on, so a box
    // left ticked has no effect there.
    std::optional<std::string> member;
    if (asEmployee_) member = memberName_->text().toStdString();
    // The password goes as typed, spaces included, while the name and shop name are trimmed. The
    // phone goes through value(), so the override never reaches the service.
    startDetached(send(this, account_, registering_, name_->text().trimmed().toStdString(),
                       password_->text().toStdString(), phone_->value().toStdString(),
                       storeName_->text().trimmed().toStdString(), std::move(member)));
}

}  // namespace tpos
