/*
 * Lets the shop owner describe the shop in their own words and remove product names the assistant
 * has learnt. The model holds the state and talks to the assistant service, the local database and
 * speech recognition; the page draws that state. Each change in the model ends in the changed
 * signal, which makes the page refresh its widgets from the model. Both share the description
 * through a pair of functions that read and write the text field. The work runs in coroutines that
 * can outlive the page, so they check that their object still exists before touching it after a
 * wait.
 */
#include "assistant/shop_profile_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

#include "account/account_errors.h"
#include "agent/assistant_api.h"
#include "common/async.h"
#include "database/app_database.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/page_bar.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

const QColor kOrange{0xEA, 0x88, 0x0C};

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Plain text is forced because some labels show learnt words and product names, and Qt would
// otherwise render anything that looks like markup.
QLabel* plainLabel(const QString& content, const QString& style = {}) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

QString smallGrey() { return QStringLiteral("color: %1; font-size: 12px;").arg(theme::grey.name()); }

// The page's dictation: words joined by a space, 10 s of silence or 3 minutes in all.
DictationSettings profileDictation() {
    return DictationSettings{QStringLiteral(" "), std::chrono::seconds(10), std::chrono::seconds(180)};
}

// A missing key or a non-object gives a shared null, so a row without a column can be read like
// one holding null. The result otherwise refers into the object passed in.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

}  // namespace

// ---- model ----

ShopProfileModel::ShopProfileModel(AssistantApi& assistantApi, SpeechRecognizer& recognizer, QObject* parent)
    : QObject(parent), api(assistantApi), memory(AppDatabase::instance()), speech(recognizer, profileDictation()) {
    // Until a page supplies its text field, the description lives in this string. Both functions
    // share ownership of it, so it lasts as long as either of them.
    auto held = std::make_shared<QString>();
    field = DictationField{[held] { return *held; }, [held](const QString& t) { *held = t; }};
}

ShopProfileModel::~ShopProfileModel() { speech.dispose(); }

QCoro::Task<void> ShopProfileModel::load() {
    // Becomes null when the model is destroyed during a wait; members may be used again only after
    // testing it.
    QPointer<ShopProfileModel> self(this);
    AssistantApi& client = api;
    // A failing database is not caught: the page stays on its progress indicator.
    const std::vector<Row> taught = co_await memory.aliasesWithProducts();
    if (!self) co_return;
    std::optional<AssistantSettings> settings;
    try {
        settings = co_await client.settings();
    } catch (...) {
        // Whatever the failure, the page still opens, with an error text and the learnt names from
        // the local database.
        settings.reset();
    }
    if (!self) co_return;
    if (settings) {
        // On the page this writes into the text edit, so its length limit and counter apply to the
        // loaded text as well.
        field.setText(QString::fromStdString(settings->shopProfile));
    } else {
        error = text("تعذّر تحميل الوصف. تحقق من الإنترنت.");
        // Makes save() ask first, since the empty field then says nothing about what is stored.
        loadFailed = true;
    }
    names = taught;
    loading = false;
    Q_EMIT changed();
}

// Returns true when the description was stored and the model still exists. False covers a save
// that is not allowed, a declined question, a failed request and a model destroyed meanwhile; of
// these, the failed request leaves an error text.
QCoro::Task<bool> ShopProfileModel::save(std::function<QCoro::Task<bool>()> askReplace) {
    if (!canSave()) co_return false;
    QPointer<ShopProfileModel> self(this);
    // After a failed load the field does not show what the platform keeps: replacing it is asked first.
    if (loadFailed) {
        const bool replace = co_await askReplace();
        if (!self || !replace) co_return false;
    }
    AssistantApi& client = api;
    // Set and announced before the request, so the page disables its save and microphone buttons
    // while it runs.
    saving = true;
    error.reset();
    Q_EMIT changed();
    // Kept in the coroutine and not in the error member, because the model may be gone by the time
    // the request fails.
    std::optional<QString> failure;
    try {
        co_await client.setShopProfile(field.text().trimmed().toStdString());
    } catch (const AccountException& e) {
        failure = text("تعذّر الحفظ (") + QString::fromStdString(e.error()) + text(").");
    } catch (...) {
        failure = text("تعذّر الاتصال بالخادم.");
    }
    if (!self) co_return false;
    saving = false;
    error = failure;
    Q_EMIT changed();
    co_return !failure;
}

QCoro::Task<void> ShopProfileModel::forget(std::string alias) {
    QPointer<ShopProfileModel> self(this);
    // The copy belongs to the coroutine, so the removal and the new read do not depend on the
    // model, which may be destroyed in between. The alias is taken by value for the same reason.
    StoreMemory store = memory;
    co_await store.forgetAlias(std::move(alias));
    // The list is read again instead of dropping one row, so the page shows what the database now
    // holds.
    const std::vector<Row> taught = co_await store.aliasesWithProducts();
    if (!self) co_return;
    names = taught;
    Q_EMIT changed();
}

// One button starts and stops dictation, and the current listening state decides which.
QCoro::Task<void> ShopProfileModel::toggleListening() {
    QPointer<ShopProfileModel> self(this);
    if (speech.listening()) {
        co_await speech.stop();
        if (self) Q_EMIT self->changed();
        co_return;
    }
    // Captures the guarded pointer, because the speech side may call this after the model is
    // destroyed.
    auto follow = [self] {
        if (self) Q_EMIT self->changed();
    };
    const std::optional<QString> refused = co_await speech.start(field, follow, follow);
    if (!self) co_return;
    // An empty result means dictation started, and assigning it also clears an older error;
    // otherwise it holds the text to show.
    error = refused;
    Q_EMIT changed();
}

// ---- page ----

ShopProfilePage::ShopProfilePage(QWidget* parent) : ShopProfilePage(AssistantApi::instance(), parent) {}

// The model is a child of the page and is destroyed with it. The constructor builds the widgets,
// hands the field to the model, connects the signals and then starts loading; that order matters
// for the last steps.
ShopProfilePage::ShopProfilePage(AssistantApi& api, QWidget* parent)
    : QWidget(parent), model_(new ShopProfileModel(api, SpeechRecognizer::instance(), this)) {
    QVBoxLayout* outer = pageColumn(this, QStringLiteral("shopProfilePage"), text("عرّف المساعد على محلك"));
    stack_ = new QStackedWidget();
    outer->addWidget(stack_, 1);
    // The progress indicator must be added first: refresh() picks index 0 while loading and index
    // 1 for the content.
    stack_->addWidget(busyIndicator());

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(12);
    column->addWidget(plainLabel(text("اشرح للمساعد طبيعة محلك وكيف تعدّ بضاعتك، كما تشرح لموظف جديد."),
                                 QStringLiteral("font-weight: 700;")));
    auto* example = plainLabel(
        text("مثال: «عندي محل دخان. وحدة الجرد عندي الكروز، والكروز فيه ١٠ علب. إذا قلت رقمًا بلا وحدة فهو كروز.»") +
            QStringLiteral("\n\n") +
            text("بعدها حين تقول «١١٥ علبة مالبورو» يسجّلها المساعد ١١.٥ كروز، ويكتب لك سبب الرقم حتى تراجعه."),
        QStringLiteral("background: %1; border-radius: 12px; padding: 12px;").arg(theme::paleBlue.name()));
    example->setObjectName(QStringLiteral("exampleBox"));
    column->addWidget(example);

    column->addWidget(plainLabel(text("وصف محلك"), QStringLiteral("color: %1;").arg(theme::grey.name())));
    auto* fieldRow = new QHBoxLayout();
    field_ = new QPlainTextEdit();
    field_->setObjectName(QStringLiteral("descriptionField"));
    field_->setLayoutDirection(appTextDirection());
    QTextOption writing = field_->document()->defaultTextOption();
    writing.setTextDirection(appTextDirection());
    // AlignAbsolute stops Qt from mirroring left and right in a right-to-left layout, so the side
    // chosen here is the side used.
    writing.setAlignment(appTextDirection() == Qt::RightToLeft ? Qt::AlignRight | Qt::AlignAbsolute
                                                               : Qt::AlignLeft | Qt::AlignAbsolute);
    field_->document()->setDefaultTextOption(writing);
    // Tab moves on to the next control instead of putting a tab character into the description.
    field_->setTabChangesFocus(true);
    field_->setFixedHeight(field_->fontMetrics().lineSpacing() * 9 + 18);
    fieldRow->addWidget(field_, 1);
    mic_ = new QToolButton();
    mic_->setObjectName(QStringLiteral("micButton"));
    mic_->setIconSize(QSize(24, 24));
    mic_->setAutoRaise(true);
    fieldRow->addWidget(mic_, 0, Qt::AlignBottom);
    column->addLayout(fieldRow);
    counter_ = plainLabel({}, smallGrey());
    counter_->setObjectName(QStringLiteral("characterCounter"));
    // Fixed left to right so that the count stays before the limit in a right-to-left interface.
    counter_->setLayoutDirection(Qt::LeftToRight);
    counter_->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);  // under the end of the field
    column->addWidget(counter_);

    error_ = plainLabel({}, QStringLiteral("color: %1;").arg(theme::red.name()));
    error_->setObjectName(QStringLiteral("errorText"));
    column->addWidget(error_);

    save_ = new QPushButton(appIcon(AppIcon::Save, Qt::white), text("حفظ"));
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setAutoDefault(false);
    theme::makePrimary(save_);
    column->addWidget(save_);
    column->addWidget(plainLabel(text("يمكنك تعديله في أي وقت. كلما كان وصفك أدق، قلّت أخطاء المساعد."), smallGrey()));
    column->addWidget(thinDivider());
    column->addWidget(plainLabel(text("الكلمات التي علّمتها"), QStringLiteral("font-weight: 700;")));
    namesNote_ = plainLabel({}, smallGrey());
    namesNote_->setObjectName(QStringLiteral("namesNote"));
    column->addWidget(namesNote_);
    namesBox_ = new QVBoxLayout();
    namesBox_->setSpacing(2);
    column->addLayout(namesBox_);
    column->addStretch(1);
    scroll->setWidget(content);
    stack_->addWidget(scroll);

    // Must come before load(), or the loaded description would go into the model's own string and
    // not appear in the field.
    model_->field = dictationField(field_);
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        const QString current = field_->toPlainText();
        if (current.size() > kShopProfileMaxChars) {
            // Setting the shortened text fires textChanged again, and that inner call updates the
            // counter, so this one just returns. Typing, pasting and dictation are all cut this
            // way. The cursor is put back at the end because setPlainText moves it to the start.
            field_->setPlainText(current.left(kShopProfileMaxChars));
            field_->moveCursor(QTextCursor::End);
            return;
        }
        counter_->setText(QStringLiteral("%1/%2").arg(current.size()).arg(kShopProfileMaxChars));
    });
    connect(save_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    connect(mic_, &QToolButton::clicked, this, [this] { startDetached(model_->toggleListening()); });
    connect(model_, &ShopProfileModel::changed, this, &ShopProfilePage::refresh);
    // An empty field has not fired textChanged yet, so the first count is written by hand.
    counter_->setText(QStringLiteral("0/%1").arg(kShopProfileMaxChars));
    refresh();
    // Starts after the changed signal is connected, so the end of loading reaches refresh() and
    // replaces the progress indicator.
    startDetached(model_->load());
}

QCoro::Task<void> ShopProfilePage::save() {
    QPointer<ShopProfilePage> self(this);
    // The model decides whether to ask, and calls this after a failed load; the page just supplies
    // the dialog.
    std::function<QCoro::Task<bool>()> askReplace = [this] {
        return confirm(this, text("سيُستبدل الوصف المحفوظ على الخادم. متابعة؟"));
    };
    const bool saved = co_await model_->save(std::move(askReplace));
    // When nothing was saved the page stays open with the text intact, and refresh() has already
    // shown any error.
    if (!self || !saved) co_return;
    showMessage(this, text("حُفظ وصف المحل"));
    // Closes the page with true as its result. Without a navigator around it, the page stays open
    // after the message.
    if (Navigator* navigator = Navigator::of(this)) navigator->pop(this, true);
}

// Sets every changing widget from the model's present state, so it can run at any time and in any
// number.
void ShopProfilePage::refresh() {
    const ShopProfileModel& m = *model_;
    stack_->setCurrentIndex(m.loading ? 0 : 1);
    error_->setVisible(m.error.has_value());
    error_->setText(m.error.value_or(QString()));
    const bool listening = m.listening();
    mic_->setIcon(listening ? appIcon(AppIcon::Stop, theme::red) : appIcon(AppIcon::Mic, theme::blue));
    mic_->setToolTip(listening ? text("إيقاف") : text("أملِ الوصف"));
    mic_->setEnabled(!m.saving);
    // Saving waits until dictation has stopped, and dictation cannot start during a save, so the
    // text is not being spoken while it is sent.
    save_->setEnabled(!m.saving && !listening);
    // The signal also fires during dictation and saving, so rows are rebuilt only when the list
    // differs. shownNames_ starts without a value, which makes even an empty list count as
    // different once and brings up its note.
    if (!m.loading && m.names != shownNames_) showNames();
}

void ShopProfilePage::showNames() {
    shownNames_ = model_->names;
    const std::vector<Row>& names = *shownNames_;
    while (QLayoutItem* item = namesBox_->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted; deleting the item alone
        // would leave the old row on the page.
        delete item->widget();
        delete item;
    }
    namesNote_->setText(names.empty()
                            ? text("لم تعلّم المساعد أي تسمية بعد. حين تختار الصنف الصحيح أثناء الإملاء، يسألك إن كنت تريد حفظ التسمية.")
                            : text("هذه التسميات يستعملها المساعد في محلك وحده. احذف أي تسمية لم تعد صحيحة."));
    for (const Row& row : names) {
        const QString alias = QString::fromStdString(jsonString(member(row, "alias")));
        const Json& product = member(row, "product_name");
        // A null product name is shown as a deleted product, while the learnt word itself stays
        // listed so that it can be removed.
        const bool missing = product.is_null();
        auto* line = new QWidget();
        line->setObjectName(QStringLiteral("taughtName"));
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 4, 0, 4);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(1);
        auto* titleLabel = plainLabel(text("«") + alias + text("» = ") +
                                      (missing ? text("صنف محذوف") : QString::fromStdString(jsonString(product))));
        titleLabel->setObjectName(QStringLiteral("taughtNameTitle"));
        texts->addWidget(titleLabel);
        // An absent flag reads as 0 and counts as inactive. An inactive product keeps its name in
        // the title and gets the warning below it.
        if (missing || jsonInt(member(row, "product_active"), 0) != 1) {
            auto* warning = plainLabel(text("الصنف لم يعد موجودًا - احذف هذه التسمية."),
                                       QStringLiteral("color: %1; font-size: 12px;").arg(kOrange.name()));
            warning->setObjectName(QStringLiteral("taughtNameWarning"));
            texts->addWidget(warning);
        }
        lineLayout->addLayout(texts, 1);
        auto* forget = new QToolButton();
        forget->setObjectName(QStringLiteral("forgetButton"));
        forget->setIcon(appIcon(AppIcon::Bin, theme::red));
        forget->setAutoRaise(true);
        forget->setToolTip(text("انسَ هذه التسمية"));
        // The button's handler keeps its own copy of the word, as the loop's variables are gone
        // when it is clicked.
        const std::string key = alias.toStdString();
        connect(forget, &QToolButton::clicked, this, [this, key] { startDetached(model_->forget(key)); });
        lineLayout->addWidget(forget);
        namesBox_->addWidget(line);
    }
}

}  // namespace tpos
