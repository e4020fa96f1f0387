/*
 * Turns a typed or dictated request, with an optional photo, into a draft, an answer or a cart
 * plan, and shows it in a dialog. The button handlers start coroutines on SheetModel, which change
 * its public fields and emit changed(); AssistantSheet::refresh() then redraws the widgets from
 * those fields. Sales and purchases close as soon as a plan is built from the preview, while an
 * expenses draft waits for confirm(). Each coroutine must check that the model still exists after
 * a co_await, because the sheet can close meanwhile. openAssistantSheet reads the outcome from the
 * model once the dialog has finished, so the model sets its fields before it emits a closing
 * signal.
 */
#include "assistant/assistant_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QTextOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "common/async.h"
#include "system/image_picker.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

constexpr double kSheetHeightShare = 0.85;
const QColor kOrange{0xEA, 0x88, 0x0C};
const QColor kDarkOrange{0xB4, 0x53, 0x09};

// Returns a reference, either into the given object or to one shared null, so the object must
// outlive the result. Because a non-object also gives null, lookups can be chained:
// member(member(envelope, "data"), "skipped_count") is null when "data" is missing, without a
// check in between.
const Json& member(const Json& object, const char* name) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(name);
    return it == object.end() ? none : *it;
}

// A key holding an explicit JSON null counts as absent, just like a missing key.
bool present(const Json& object, const char* name) { return !member(object, name).is_null(); }

// Strings are taken as they are, without JSON quotes; other values go through jsonText, and null
// becomes an empty string.
QString textOf(const Json& value) {
    if (value.is_null()) return {};
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : jsonText(value));
}

// A quantity as a plain number: "2", "1.5".
QString plainNumber(const Json& value) {
    // The 'g' format drops trailing zeros, so 2.0 gives "2", and 15 significant digits hide binary
    // rounding, so 0.1 + 0.2 gives "0.3". A quantity that came as a string is shown unchanged by
    // textOf.
    if (value.is_number()) return QString::number(value.get<double>(), 'g', 15);
    return textOf(value);
}

// The plain-text format matters because many of these texts come from the request or the draft:
// left to detect the format itself, QLabel could render something like "<b>" as markup. The label
// has no parent until a layout takes it.
QLabel* plainLabel(const QString& text, const QString& style = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

const QString kGrey = QStringLiteral("color: #6B7280;");
const QString kSmallGrey = QStringLiteral("color: #6B7280; font-size: 12px;");

}  // namespace

// ---- model ----

SheetModel::SheetModel(AssistantModule sheetModule, SpeechRecognizer& recognizer, QObject* parent)
    : QObject(parent), module(sheetModule), speech(recognizer) {}

SheetModel::~SheetModel() { speech.dispose(); }

// Callers get shared ownership, so a run can keep the orchestrator alive after the model has gone.
std::shared_ptr<AssistantOrchestrator> SheetModel::orchestrator() {
    if (!orchestrator_) orchestrator_ = std::make_shared<AssistantOrchestrator>();
    return orchestrator_;
}

// The first key that is not null decides the result, even if it holds an empty array or something
// other than an array; later keys are then not tried. Array elements that are not objects are
// dropped. The rows are copies, so they stay valid when preview is reset or replaced.
std::vector<Json> SheetModel::rows() const {
    std::vector<Json> out;
    if (!preview) return out;
    for (const char* name : {"expenses", "items", "lines"}) {
        const Json& value = member(*preview, name);
        if (value.is_null()) continue;
        if (value.is_array()) {
            for (const Json& row : value) {
                if (row.is_object()) out.push_back(row);
            }
        }
        break;
    }
    return out;
}

// Only a needs_user of true holds a row back; a row without the flag counts as ready. With three
// rows of which one is flagged, the result is 2.
int SheetModel::readyCount() const {
    int ready = 0;
    for (const Json& row : rows()) ready += member(row, "needs_user") == Json(true) ? 0 : 1;
    return ready;
}

QString SheetModel::title() const {
    switch (module) {
        case AssistantModule::productOnboarding: return QStringLiteral("إدخال البضاعة بالصوت");
        case AssistantModule::purchases: return QStringLiteral("فاتورة شراء بالصوت");
        case AssistantModule::sales: return QStringLiteral("فاتورة بيع بالصوت");
        case AssistantModule::expenses: return QStringLiteral("تسجيل مصروف بالصوت");
        case AssistantModule::reports: return QStringLiteral("اسأل عن أرقام محلك");
    }
    return {};
}

QString SheetModel::hint() const {
    switch (module) {
        case AssistantModule::productOnboarding: return QStringLiteral("«قسم الدخان. غولواز كروزين، سيدرز ثلاث كروز…»");
        case AssistantModule::purchases:
            return QStringLiteral("«إجاني من مورد الشمال عشر كروز سيدرز بسعر ١٨ الكروز، دفعتلو ١٠٠»");
        case AssistantModule::sales: return QStringLiteral("«علبتين سيدرز وكيس شيبس لأبو علي على الحساب»");
        case AssistantModule::expenses: return QStringLiteral("«دفعت عشرين بنزين وعشرة إنترنت»");
        case AssistantModule::reports: return QStringLiteral("«قديش بعت اليوم؟» أو «مين أكتر واحد عليه دين؟»");
    }
    return {};
}

QString SheetModel::prepareLabel() const {
    return module == AssistantModule::reports ? QStringLiteral("اسأل") : QStringLiteral("حضّر");
}

QString SheetModel::progressText() const {
    return module == AssistantModule::reports ? QStringLiteral("جارٍ قراءة الأرقام…") : QStringLiteral("جارٍ تحضير المسودة…");
}

// With three rows and one flagged, ready is 2 and total is 3, so the label names both numbers.
// Without rows both are 0 and the plain label is returned, but refresh() keeps the button disabled
// in that case.
QString SheetModel::confirmLabel() const {
    const int total = static_cast<int>(rows().size());
    const int ready = readyCount();
    if (ready == total) return QStringLiteral("تأكيد وتنفيذ");
    return QStringLiteral("تأكيد %1 من %2").arg(ready).arg(total);
}

// An empty result also decides the layout: the sheet then builds no photo widgets at all.
std::optional<QString> SheetModel::photoLabel() const {
    if (module == AssistantModule::purchases) return QStringLiteral("أرفق صورة فاتورة المورّد");
    if (module == AssistantModule::sales) return QStringLiteral("أرفق صورة الصنف");
    return std::nullopt;
}

// The text is taken by value because the coroutine frame must own it across the co_await. Nothing
// here refuses a second call during a run; that rests on refresh() disabling the buttons while
// busy is set.
QCoro::Task<void> SheetModel::prepare(QString text) {
    QPointer<SheetModel> self(this);
    // These fields are set and announced before the first suspension, so the buttons are already
    // disabled and the progress text is visible when control returns to the event loop.
    busy = true;
    errorMessage.reset();
    answer.reset();
    status = progressText();
    Q_EMIT changed();
    // Held here, so a sheet closed meanwhile leaves the run something to finish on.
    const std::shared_ptr<AssistantOrchestrator> runner = orchestrator();
    AssistantRunOptions options;
    // The photo is copied into the options and stays in the model, so a further request sends it
    // again unless it is removed or replaced.
    if (image) options.images.push_back(*image);
    const AssistantRunResult result = co_await runner->run(module, text.toStdString(), std::move(options));
    // The model may have been destroyed during the run, so no member may be touched before this
    // check. The locals live in the coroutine frame and remain valid.
    if (!self) co_return;
    busy = false;
    status.clear();
    // The same message field serves both outcomes: it becomes the answer after a successful run
    // and the error text after a failed one.
    if (result.ok) {
        draftId = result.draftId;
        preview = result.preview;
        answer = result.message ? std::optional<QString>(QString::fromStdString(*result.message)) : std::nullopt;
    } else {
        errorMessage = QString::fromStdString(result.message.value_or(""));
    }
    // The draft is announced before the plan is tried, so if the conversion below fails, the user
    // still sees the preview together with the error.
    Q_EMIT changed();
    if (result.ok && (module == AssistantModule::sales || module == AssistantModule::purchases)) {
        // The plan is built in a local first, so a conversion that throws leaves the plan field
        // untouched. The sheet then stays open with the error, since closeWithPlan is emitted only
        // when there is a plan.
        std::optional<AssistantCartPlan> built;
        try {
            built = AssistantCartPlan::fromPreview(preview);
        } catch (const std::exception& e) {
            errorMessage = QStringLiteral("تعذّر تنفيذ الطلب: ") + QString::fromStdString(e.what());
            Q_EMIT changed();
        }
        if (built) {
            // Must be stored before the signal, because closing the dialog leads
            // openAssistantSheet to read this field. This path leaves done false: a plan has been
            // made, but no draft was confirmed.
            plan = std::move(built);
            Q_EMIT closeWithPlan();
        }
    }
}

// Without a draft id the call ends at once, with no signal. A success clears the id, so calling it
// again then does nothing.
QCoro::Task<void> SheetModel::confirm() {
    if (!draftId) co_return;
    QPointer<SheetModel> self(this);
    busy = true;
    errorMessage.reset();
    status = QStringLiteral("جارٍ التنفيذ…");
    Q_EMIT changed();
    const std::shared_ptr<AssistantOrchestrator> runner = orchestrator();
    const Json envelope = co_await runner->confirm(*draftId, module);
    if (!self) co_return;
    busy = false;
    status.clear();
    // Only an "ok" of true is a success. Any other reply, including one that is not an object,
    // falls through to the error text at the end.
    if (member(envelope, "ok") == Json(true)) {
        // A missing or non-numeric count reads as 0, which gives the plain success message. A
        // count of 2.0 becomes 2 and adds the sentence about two items that need review.
        const Json& skippedValue = member(member(envelope, "data"), "skipped_count");
        const long long skipped = skippedValue.is_number() ? static_cast<long long>(std::trunc(skippedValue.get<double>())) : 0;
        // All state is settled before the closing signal, which comes last. The done flag in
        // particular must be true by then, since openAssistantSheet uses it to tell a confirmed
        // draft from other ways of closing.
        done = true;
        draftId.reset();
        preview.reset();
        image.reset();
        Q_EMIT inputCleared();
        speech.reset();
        Q_EMIT changed();
        Q_EMIT closeWithTrue(skipped == 0 ? QStringLiteral("تم التنفيذ.")
                                          : QStringLiteral("تم التنفيذ، و%1 بند بحاجة لمراجعتك.").arg(skipped));
        co_return;
    }
    const Json& message = member(member(envelope, "error"), "message");
    // The draft id and the preview are kept on failure, so the user can press the confirm button
    // again. A reply without a message text gets a general one.
    errorMessage = message.is_string() ? QString::fromStdString(message.get<std::string>()) : QStringLiteral("تعذّر التنفيذ.");
    Q_EMIT changed();
}

// One button both starts and stops dictation, and the recogniser's own state decides which.
// Stopping clears the status line but leaves any error message in place.
QCoro::Task<void> SheetModel::toggleListening(DictationField field) {
    QPointer<SheetModel> self(this);
    if (speech.listening()) {
        co_await speech.stop();
        if (!self) co_return;
        status.clear();
        Q_EMIT changed();
        co_return;
    }
    // Both callbacks can arrive after this coroutine has ended and even after the model is gone,
    // so they hold the guarded pointer and test it rather than capturing this.
    auto onFinal = [self] {
        if (!self) return;
        self->status.clear();
        Q_EMIT self->changed();
    };
    auto onChange = [self] {
        if (self) Q_EMIT self->changed();
    };
    // A returned text is the reason dictation did not start; an empty result means it is running.
    // Assigning it straight to errorMessage therefore also clears an older error after a
    // successful start.
    const std::optional<QString> refused = co_await speech.start(std::move(field), std::move(onFinal), std::move(onChange));
    if (!self) co_return;
    errorMessage = refused;
    status = refused ? QString()
                     : QStringLiteral("أستمع بالعربية (") + speech.localeId().value_or(QStringLiteral("—")) +
                           QStringLiteral(")… اضغط إيقاف عند الانتهاء.");
    Q_EMIT changed();
}

// There are three outcomes. A failure shows its message and keeps the earlier photo, a picked
// photo replaces the earlier one and clears the error, and a pick that yields neither changes
// nothing and emits nothing.
QCoro::Task<void> SheetModel::pickImage(QWidget* context, ImagePicker* picker) {
    QPointer<SheetModel> self(this);
    std::optional<QString> failure;
    std::optional<AssistantImage> picked;
    try {
        picked = co_await pickAssistantImage(context, picker != nullptr ? *picker : ImagePicker::instance());
    } catch (const AssistantImageError& e) {
        // Kept in a local rather than written to errorMessage here, because the model may have
        // been destroyed while the picker was open; that is checked just below.
        failure = e.message;
    }
    if (!self) co_return;
    if (failure) {
        errorMessage = failure;
    } else if (picked) {
        image = std::move(picked);
        errorMessage.reset();
    } else {
        co_return;
    }
    Q_EMIT changed();
}

void SheetModel::removeImage() {
    image.reset();
    Q_EMIT changed();
}

// ---- parts ----

Banner::Banner(const QString& text, Tone tone, QWidget* parent) : QFrame(parent) {
    setObjectName(tone == Tone::Red ? QStringLiteral("errorBanner") : QStringLiteral("answerBanner"));
    const QString pale = tone == Tone::Red ? QStringLiteral("#FEE2E2") : QStringLiteral("#EFF6FF");
    const QString dark = tone == Tone::Red ? QStringLiteral("#991B1B") : QStringLiteral("#1E40AF");
    setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the rule to the frame itself. A bare declaration would cascade to the
    // label inside and draw a second rounded box there.
    setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 12px; }").arg(objectName(), pale));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    label_ = plainLabel(text, QStringLiteral("color: %1; background: transparent;").arg(dark));
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Generous line height for a paragraph of Arabic.
    label_->setText(text);
    // Leaves 6 pixels beyond a single line of text: with a line spacing of 20 the label is at
    // least 26 high.
    label_->setMinimumHeight(label_->fontMetrics().lineSpacing() + 6);
    layout->addWidget(label_);
}

QString Banner::text() const { return label_->text(); }

TotalLine::TotalLine(const QString& label, double amount, bool heavy, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("totalLine"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* name = plainLabel(label, kGrey);
    name->setObjectName(QStringLiteral("totalLabel"));
    auto* value = plainLabel(money(amount), heavy ? QStringLiteral("font-weight: 800;") : QStringLiteral("font-weight: 600;"));
    value->setObjectName(QStringLiteral("totalAmount"));
    // Wrapping is turned off so that an amount is not split over two lines; the label beside it
    // may still wrap.
    value->setWordWrap(false);
    layout->addWidget(name);
    layout->addStretch(1);
    layout->addWidget(value);
}

RowCard::RowCard(AssistantModule module, const Json& row, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("rowCard"));
    // The same test as in SheetModel::readyCount(), so the cards with the orange border are
    // exactly the rows left out of the ready count. Change both together.
    needsUser_ = member(row, "needs_user") == Json(true);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(needsUser_ ? QStringLiteral("#rowCard { background: white; border: 2px solid %1; border-radius: 12px; }")
                                   .arg(kOrange.name())
                             : QStringLiteral("#rowCard { background: white; border: 1px solid #D5DBE6; border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(3);

    auto* first = new QHBoxLayout();
    QString name = QStringLiteral("بند");
    // The first key with a value wins; a row with none of them keeps the general word set above.
    for (const char* key : {"product_name", "category", "name"}) {
        if (present(row, key)) {
            name = textOf(member(row, key));
            break;
        }
    }
    auto* nameLabel = plainLabel(name, QStringLiteral("font-weight: 700;"));
    nameLabel->setObjectName(QStringLiteral("rowName"));
    first->addWidget(nameLabel);
    if (present(row, "quantity")) {
        QString quantity = plainNumber(member(row, "quantity"));
        // The unit is shown only along with a quantity; a row that has a unit alone shows neither.
        if (present(row, "unit")) quantity += QStringLiteral(" ") + textOf(member(row, "unit"));
        auto* quantityLabel = plainLabel(quantity, kGrey);
        quantityLabel->setObjectName(QStringLiteral("rowQuantity"));
        first->addWidget(quantityLabel);
    }
    first->addStretch(1);
    // The first present key ends the search even when its value is not a number, and then no
    // amount is shown. With a null amount and a price of 18 the card shows 18; with an amount
    // given as a string it shows none, whatever the price is.
    for (const char* key : {"amount", "price", "cost_price"}) {
        if (!present(row, key)) continue;
        const Json& amount = member(row, key);
        if (amount.is_number()) {
            auto* amountLabel = plainLabel(money(amount.get<double>()), QStringLiteral("font-weight: 700;"));
            amountLabel->setObjectName(QStringLiteral("rowAmount"));
            amountLabel->setWordWrap(false);
            first->addWidget(amountLabel);
        }
        break;
    }
    layout->addLayout(first);

    if (present(row, "conversion")) {
        auto* conversion = plainLabel(textOf(member(row, "conversion")), kSmallGrey);
        conversion->setObjectName(QStringLiteral("rowConversion"));
        layout->addWidget(conversion);
    }
    const QString warningStyle = QStringLiteral("color: %1; font-size: 12px;").arg(kDarkOrange.name());
    // An unknown unit is the more exact reason, so it takes the place of the general review note
    // and is shown whether or not the row is flagged. A card has at most one warning.
    if (present(row, "unknown_unit")) {
        QString text = QStringLiteral("وحدة «") + textOf(member(row, "unknown_unit")) +
                       QStringLiteral("» غير معروفة لهذا الصنف.");
        const Json& known = member(row, "known_units");
        if (!known.is_null()) {
            QStringList units;
            if (known.is_array()) {
                for (const Json& unit : known) units << textOf(unit);
            }
            text += QStringLiteral(" المعروف: ") + units.join(QStringLiteral("، "));
        }
        auto* warning = plainLabel(text, warningStyle);
        warning->setObjectName(QStringLiteral("rowWarning"));
        layout->addWidget(warning);
    } else if (needsUser_) {
        // Only expenses name the missing amount as the reason; a flagged row of another module
        // gets the general note even when it has no amount.
        const bool noAmount = !present(row, "amount") && module == AssistantModule::expenses;
        auto* warning = plainLabel(noAmount ? QStringLiteral("لم يُذكر المبلغ.") : QStringLiteral("يحتاج مراجعتك."), warningStyle);
        warning->setObjectName(QStringLiteral("rowWarning"));
        layout->addWidget(warning);
    }
}

// The order follows the order in which the labels became children of the card, so the constructor
// has to add them from top to bottom for this to match what is seen.
QStringList RowCard::texts() const {
    QStringList out;
    for (const QLabel* label : findChildren<QLabel*>()) out << label->text();
    return out;
}

// The rows come ready from SheetModel::rows() rather than being read from the preview again, so
// the cards and the counts on the confirm button rest on the same list.
PreviewBody::PreviewBody(AssistantModule module, const Json& preview, const std::vector<Json>& rows, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("previewBody"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QString party;
    // An object without a name does not end the search: a nameless supplier still lets the
    // customer be shown.
    for (const char* key : {"supplier", "customer"}) {
        const Json& object = member(preview, key);
        if (object.is_object() && present(object, "name")) {
            party = textOf(member(object, "name"));
            break;
        }
    }
    if (!party.isEmpty()) {
        auto* partyLabel = plainLabel(party, QStringLiteral("font-weight: 700;"));
        partyLabel->setObjectName(QStringLiteral("partyLine"));
        layout->addWidget(partyLabel);
    }
    for (const Json& row : rows) layout->addWidget(new RowCard(module, row));
    // An expenses draft carries its total under another key than the other modules. The paid and
    // remaining lines depend on it: without a numeric total neither is shown.
    const Json& total = member(preview, module == AssistantModule::expenses ? "sum" : "total");
    if (total.is_number()) {
        layout->addWidget(new TotalLine(QStringLiteral("الإجمالي"), total.get<double>()));
        if (member(preview, "paid").is_number()) {
            layout->addWidget(new TotalLine(QStringLiteral("المدفوع"), member(preview, "paid").get<double>()));
        }
        if (member(preview, "remaining").is_number()) {
            layout->addWidget(new TotalLine(QStringLiteral("المتبقّي"), member(preview, "remaining").get<double>(), true));
        }
    }
}

// ---- the sheet ----

AssistantSheet::AssistantSheet(AssistantModule module, QWidget* messageContext, QWidget* parent)
    : QWidget(parent), model_(new SheetModel(module, SpeechRecognizer::instance(), this)), messageContext_(messageContext) {
    // The model is a child of this widget and dies with it, which is why its coroutines guard
    // themselves. The constructor builds the widgets first, then connects the signals, and calls
    // refresh() last, since that touches nearly all of them.
    setObjectName(QStringLiteral("assistantSheet"));
    setLayoutDirection(Qt::RightToLeft);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 12);
    outer->setSpacing(6);

    auto* header = new QHBoxLayout();
    header->addWidget(dialogTitle(model_->title()), 1);
    auto* close = new QToolButton();
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(appIcon(AppIcon::Close, theme::grey));
    close->setAutoRaise(true);
    header->addWidget(close);
    outer->addLayout(header);
    auto* hint = plainLabel(model_->hint(), kGrey);
    hint->setObjectName(QStringLiteral("hint"));
    outer->addWidget(hint);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("sheetContent"));
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(QStringLiteral("#sheetContent { background: white; }"));
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(10);

    // The request, with the dictation button at its end.
    layout->addWidget(plainLabel(QStringLiteral("ما قلته"), kGrey));
    auto* fieldRow = new QHBoxLayout();
    input_ = new QPlainTextEdit();
    input_->setObjectName(QStringLiteral("requestField"));
    input_->setLayoutDirection(appTextDirection());
    // This is a copy of the document's option, so the changes have no effect until it is set back
    // below.
    QTextOption writing = input_->document()->defaultTextOption();
    writing.setTextDirection(appTextDirection());
    // The leading side, named outright: the plain-text layout does not turn it by itself.
    writing.setAlignment(appTextDirection() == Qt::RightToLeft ? Qt::AlignRight | Qt::AlignAbsolute
                                                               : Qt::AlignLeft | Qt::AlignAbsolute);
    input_->document()->setDefaultTextOption(writing);
    // Tab moves on to the next control instead of putting a tab character into the request.
    input_->setTabChangesFocus(true);
    // Room for four lines plus 18 pixels: a line spacing of 20 gives a height of 98. Longer
    // requests scroll inside the field.
    input_->setFixedHeight(input_->fontMetrics().lineSpacing() * 4 + 18);
    fieldRow->addWidget(input_, 1);
    dictate_ = new QToolButton();
    dictate_->setObjectName(QStringLiteral("dictateButton"));
    dictate_->setIconSize(QSize(22, 22));
    dictate_->setAutoRaise(true);
    fieldRow->addWidget(dictate_, 0, Qt::AlignTop);
    layout->addLayout(fieldRow);

    // The photo pointers are set together here or stay null together, so refresh() needs to test
    // only photo_ before using the others.
    if (const std::optional<QString> label = model_->photoLabel()) {
        photo_ = new QWidget();
        photo_->setObjectName(QStringLiteral("imageAttachment"));
        auto* photoLayout = new QVBoxLayout(photo_);
        photoLayout->setContentsMargins(0, 0, 0, 0);
        attach_ = new QPushButton(appIcon(AppIcon::Photo, theme::blue), *label);
        attach_->setObjectName(QStringLiteral("attachButton"));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one of them by accident. The other push buttons of the sheet turn this off as
        // well.
        attach_->setAutoDefault(false);
        photoLayout->addWidget(attach_);
        // Takes the place of the attach button once there is a photo; refresh() shows one of the
        // two at a time.
        attached_ = new QWidget();
        auto* line = new QHBoxLayout(attached_);
        line->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel();
        icon->setPixmap(iconPixmap(AppIcon::Photo, theme::grey, 20));
        line->addWidget(icon);
        attachedName_ = plainLabel({});
        attachedName_->setObjectName(QStringLiteral("attachedName"));
        line->addWidget(attachedName_, 1);
        change_ = new QPushButton(QStringLiteral("تغيير"));
        change_->setObjectName(QStringLiteral("changeButton"));
        change_->setAutoDefault(false);
        line->addWidget(change_);
        removePhoto_ = new QToolButton();
        removePhoto_->setObjectName(QStringLiteral("removeImageButton"));
        removePhoto_->setIcon(appIcon(AppIcon::Close, theme::grey));
        removePhoto_->setToolTip(QStringLiteral("إزالة الصورة"));
        removePhoto_->setAutoRaise(true);
        line->addWidget(removePhoto_);
        photoLayout->addWidget(attached_);
        layout->addWidget(photo_);
        // A click handler cannot await, so the task is started detached. Its result comes back
        // through the model's fields and changed().
        auto pick = [this] { startDetached(model_->pickImage(this)); };
        connect(attach_, &QPushButton::clicked, this, pick);
        connect(change_, &QPushButton::clicked, this, pick);
        connect(removePhoto_, &QToolButton::clicked, model_, &SheetModel::removeImage);
    }

    statusRow_ = new QWidget();
    auto* statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar();
    // An empty range makes QProgressBar show a moving busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    statusLayout->addWidget(spinner);
    status_ = plainLabel({}, kGrey);
    status_->setObjectName(QStringLiteral("statusText"));
    statusLayout->addWidget(status_, 1);
    layout->addWidget(statusRow_);

    // Stays empty until refresh() puts a banner in; having its own layout keeps the banner's place
    // above the prepare button. resultBox_ below does the same for the result.
    errorBox_ = new QVBoxLayout();
    errorBox_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(errorBox_);

    prepare_ = new QPushButton(appIcon(AppIcon::Sparkles, Qt::white), model_->prepareLabel());
    prepare_->setObjectName(QStringLiteral("prepareButton"));
    prepare_->setAutoDefault(false);
    theme::makePrimary(prepare_);
    layout->addWidget(prepare_);

    resultBox_ = new QVBoxLayout();
    resultBox_->setContentsMargins(0, 0, 0, 0);
    resultBox_->setSpacing(8);
    layout->addLayout(resultBox_);
    // Reports only show an answer and have no draft to confirm, so confirm_ and reviewNote_ stay
    // null there and refresh() has to test for that.
    if (module != AssistantModule::reports) {
        confirm_ = new QPushButton(appIcon(AppIcon::Check, Qt::white), QString());
        confirm_->setObjectName(QStringLiteral("confirmButton"));
        confirm_->setAutoDefault(false);
        theme::makePrimary(confirm_);
        layout->addWidget(confirm_);
        reviewNote_ = plainLabel(QStringLiteral("البنود المعلّمة بحاجة إلى مراجعتك ولن تُنفّذ."), kSmallGrey);
        reviewNote_->setObjectName(QStringLiteral("reviewNote"));
        layout->addWidget(reviewNote_);
        connect(confirm_, &QPushButton::clicked, this, [this] { startDetached(model_->confirm()); });
    }
    layout->addStretch(1);

    // Passing done along means that closing by hand counts as a dismissal unless a draft has been
    // confirmed.
    connect(close, &QToolButton::clicked, this, [this] { Q_EMIT closeRequested(model_->done); });
    connect(dictate_, &QToolButton::clicked, this, [this] { startDetached(model_->toggleListening(dictationField(input_))); });
    connect(prepare_, &QPushButton::clicked, this, [this] { startDetached(model_->prepare(input_->toPlainText())); });
    connect(model_, &SheetModel::changed, this, &AssistantSheet::refresh);
    connect(model_, &SheetModel::inputCleared, input_, &QPlainTextEdit::clear);
    connect(model_, &SheetModel::closeWithPlan, this, [this] { Q_EMIT closeRequested(true); });
    connect(model_, &SheetModel::closeWithTrue, this, [this](const QString& message) {
        // The message goes to the given context while it exists, because the sheet's own window is
        // about to close; that window is only the fallback.
        QWidget* where = messageContext_ ? messageContext_.data() : window();
        showMessage(where, message);
        Q_EMIT closeRequested(true);
    });
    // The model has not emitted anything yet, so this call sets the first icons and hides the
    // parts that have nothing to show.
    refresh();
}

// Can be called at any time and any number of times, as it works only from the model's present
// fields. The error and the result are compared with what is already shown, so their widgets are
// not recreated on every signal.
void AssistantSheet::refresh() {
    SheetModel& m = *model_;
    const bool listening = m.speech.listening();
    // Stays enabled while listening because the same button stops the dictation. The prepare and
    // photo buttons are disabled during that time.
    dictate_->setEnabled(!m.busy);
    dictate_->setIcon(listening ? appIcon(AppIcon::Stop, theme::red) : appIcon(AppIcon::Mic, theme::blue));
    dictate_->setToolTip(listening ? QStringLiteral("إيقاف") : QStringLiteral("إملاء"));
    if (photo_ != nullptr) {
        const bool free = !m.busy && !listening;
        attach_->setVisible(!m.image);
        attached_->setVisible(m.image.has_value());
        attach_->setEnabled(free);
        change_->setEnabled(free);
        removePhoto_->setEnabled(free);
        if (m.image) {
            // Rounded to the nearest whole unit of 1024 bytes, with halves going up: 1536 bytes is
            // 1.5 and shows as 2, while 500 bytes shows as 0.
            const long long kib = std::llround(static_cast<double>(m.image->size) / 1024.0);
            attachedName_->setText(m.image->fileName() + QStringLiteral(" — ") + QString::number(kib) + QStringLiteral(" كيلوبايت"));
        }
    }
    statusRow_->setVisible(!m.status.isEmpty());
    status_->setText(m.status);
    if (m.errorMessage != shownError_) {
        shownError_ = m.errorMessage;
        // takeAt only removes the item from the layout, so both the banner and the layout item
        // have to be deleted here.
        while (QLayoutItem* item = errorBox_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        if (m.errorMessage) errorBox_->addWidget(new Banner(*m.errorMessage, Banner::Tone::Red));
    }
    prepare_->setEnabled(!m.busy && !listening);

    // The result is rebuilt only when it changed, so a redraw during dictation keeps it as it is.
    const bool reports = m.module == AssistantModule::reports;
    if (m.preview != shownPreview_ || m.answer != shownAnswer_) {
        shownPreview_ = m.preview;
        shownAnswer_ = m.answer;
        // Deleting the widget also takes it out of resultBox_. The pointer is cleared next because
        // the new state may have nothing to show, and a stale pointer would be deleted again on
        // the next change.
        delete shownResult_;
        shownResult_ = nullptr;
        // Each kind of module shows only its own result: reports ignore a preview, and the others
        // ignore an answer text.
        if (reports && m.answer) {
            shownResult_ = new QWidget();
            auto* box = new QVBoxLayout(shownResult_);
            box->setContentsMargins(0, 0, 0, 0);
            box->addWidget(new Banner(*m.answer, Banner::Tone::Blue));
            auto* note = plainLabel(QStringLiteral("الأرقام مقروءة من بياناتك مباشرة."), kSmallGrey);
            note->setObjectName(QStringLiteral("answerNote"));
            box->addWidget(note);
        } else if (!reports && m.preview) {
            shownResult_ = new PreviewBody(m.module, *m.preview, m.rows());
        }
        if (shownResult_ != nullptr) resultBox_->addWidget(shownResult_);
    }
    if (confirm_ != nullptr) {
        const int rows = static_cast<int>(m.rows().size());
        confirm_->setVisible(m.preview.has_value());
        confirm_->setText(m.confirmLabel());
        // One ready row is enough. With 2 of 3 ready the button is enabled and the review note is
        // visible; with 0 of 3 the note stays but the button is disabled; with 3 of 3 the note
        // disappears.
        confirm_->setEnabled(!m.busy && m.readyCount() > 0);
        reviewNote_->setVisible(m.preview.has_value() && m.readyCount() < rows);
    }
}

// ---- opening ----

namespace {

// Serves both public functions: confirmed is the answer for a draft module and plan the one for a
// cart module. They are separate because closing with a plan does not set done.
struct SheetOutcome {
    bool closedWithTrue = false;
    bool confirmed = false;
    std::optional<AssistantCartPlan> plan;
};

// The coroutine stays suspended while the dialog is open and reads the model afterwards, so the
// sheet must still exist when run() returns.
QCoro::Task<SheetOutcome> openAssistantSheet(QWidget* context, AssistantModule module) {
    auto* dialog = new SheetDialog(context);
    dialog->setObjectName(QStringLiteral("assistantSheetDialog"));
    dialog->setLayoutDirection(Qt::RightToLeft);
    dialog->setHeightShare(kSheetHeightShare);
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(0, 0, 0, 0);
    // The context is passed as the place for messages, not as the parent; adding the sheet to the
    // panel's layout gives it its parent.
    auto* sheet = new AssistantSheet(module, context);
    layout->addWidget(sheet);
    // With the dialog as the receiver, Qt drops the connection when the dialog is destroyed, so
    // the captured pointer is not used after that.
    QObject::connect(sheet, &AssistantSheet::closeRequested, dialog, [dialog](bool withTrue) {
        if (withTrue) {
            closeStatefulDialogWithTrue(dialog);
        } else {
            dialog->reject();
        }
    });
    // Puts the cursor in the request field, so the user can type without a click.
    sheet->input()->setFocus();
    const bool accepted = co_await dialog->run();
    SheetOutcome outcome;
    outcome.closedWithTrue = accepted;
    outcome.confirmed = accepted && sheet->model()->done;
    // After a dismissal the plan stays empty, even if the model holds one.
    if (accepted) outcome.plan = sheet->model()->plan;
    co_return outcome;
}

}  // namespace

// A sheet that closed only with a cart plan gives false here, since done was not set; such modules
// go through showAssistantCartSheet.
QCoro::Task<bool> showAssistantSheet(QWidget* context, AssistantModule module) {
    const SheetOutcome outcome = co_await openAssistantSheet(context, module);
    co_return outcome.confirmed;
}

// The result is empty when the user dismissed the sheet, so the caller has to test it before use.
QCoro::Task<std::optional<AssistantCartPlan>> showAssistantCartSheet(QWidget* context, AssistantModule module) {
    const SheetOutcome outcome = co_await openAssistantSheet(context, module);
    co_return outcome.plan;
}

}  // namespace tpos
