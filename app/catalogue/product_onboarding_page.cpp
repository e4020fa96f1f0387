/*
 * Turns dictated or typed text into draft lines that can be corrected on cards, and enters them
 * into the store on confirmation. The JSON objects in lines are the page's working data: analyse()
 * fills them from the assistant's preview, the cards report edits back by index through callbacks,
 * and confirm() builds a fresh draft from them. refresh() derives what the widgets show from the
 * page's fields, so a change of state is followed by a call to it, with true when the cards must
 * be rebuilt. The coroutines share the busy flag and hold a QPointer to the page, which they test
 * after a wait because the page may be closed meanwhile.
 */
#include "catalogue/product_onboarding_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "common/async.h"
#include "common/number_text.h"
#include "database/app_database.h"
#include "tools/mcp_tools.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/page_bar.h"
#include "ui/page_names.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// The texts include names that come from dictation and the assistant. Plain text format shows a
// name such as "<b>x</b>" literally instead of rendering it. The label has no parent yet; the
// layout it is added to gives it one.
QLabel* plainLabel(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// A missing key and a value that is not a string both give an empty string, so callers test
// isEmpty() and need no type check of their own.
QString textOf(const Json& line, const char* key) {
    const auto it = line.find(key);
    return it != line.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Absent, null and non-numeric quantities all mean "not stated". Zero is a stated quantity and
// comes back as 0. setQuantity() stores null to put a line back into the unstated state.
std::optional<double> quantityOf(const Json& line) {
    const auto it = line.find("quantity");
    if (it == line.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A line without a status is treated as a new product.
QString statusOf(const Json& line) {
    const QString status = textOf(line, "status");
    return status.isEmpty() ? QStringLiteral("new") : status;
}

QString count(long long n) { return QString::number(n); }

}  // namespace

// The three functions share one orchestrator through a shared_ptr, so it lives as long as any copy
// of any of them. analyse() and confirm() rely on this when they keep a copy across a wait.
OnboardingAssistant OnboardingAssistant::standard() {
    auto orchestrator = std::make_shared<AssistantOrchestrator>();
    return OnboardingAssistant{
        .prepare = [orchestrator](std::string text) { return orchestrator->run(AssistantModule::productOnboarding, std::move(text)); },
        .createDraft = [orchestrator](Json arguments) {
            return orchestrator->tools->call("create_onboarding_draft", std::move(arguments));
        },
        .confirm = [orchestrator](std::string id) {
            return orchestrator->confirm(std::move(id), AssistantModule::productOnboarding);
        }};
}

// ---- Line card ----

LineCard::LineCard(Json shown, QWidget* parent) : QFrame(parent), line(std::move(shown)) {
    // paintFrame() selects on this name, which keeps the border from being applied to the labels
    // and fields inside the card.
    setObjectName(QStringLiteral("lineCard"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    auto* top = new QHBoxLayout();
    auto* name = plainLabel(textOf(line, "name"), QStringLiteral("font-size: 15px; font-weight: 700;"));
    name->setObjectName(QStringLiteral("cardName"));
    top->addWidget(name, 1);
    // Statuses other than matched and ambiguous, unknown ones included, get the chip for a new
    // product.
    const QString status = statusOf(line);
    const bool matched = status == QStringLiteral("matched");
    const bool ambiguous = status == QStringLiteral("ambiguous");
    auto* chip = plainLabel(matched ? QStringLiteral("موجود") : ambiguous ? QStringLiteral("أي واحد؟") : QStringLiteral("جديد"),
                            QStringLiteral("border-radius: 10px; padding: 2px 10px; font-size: 12px; font-weight: 700; "
                                           "background: %1; color: %2;")
                                .arg(matched ? "#DCFCE7" : ambiguous ? "#FFEDD5" : "#DBEAFE",
                                     matched ? "#15803D" : ambiguous ? "#C2410C" : "#1D4ED8"));
    chip->setObjectName(QStringLiteral("statusChip"));
    // plainLabel() turns wrapping on; the chip has to stay on one line beside the name.
    chip->setWordWrap(false);
    top->addWidget(chip);
    auto* remove = new QToolButton();
    remove->setObjectName(QStringLiteral("removeCard"));
    remove->setIcon(appIcon(AppIcon::Close, theme::grey));
    remove->setAutoRaise(true);
    remove->setToolTip(QStringLiteral("حذف الصف"));
    // The callbacks are assigned after construction, so they are looked up at the moment of the
    // click, and a card without them simply does nothing.
    connect(remove, &QToolButton::clicked, this, [this] {
        if (onRemove) onRemove();
    });
    top->addWidget(remove);
    column->addLayout(top);

    auto* quantityRow = new QHBoxLayout();
    quantity_ = new QLineEdit();
    quantity_->setObjectName(QStringLiteral("cardQuantity"));
    // Without a stated quantity the field stays empty instead of showing 0, and the red hint below
    // it appears.
    if (const auto q = quantityOf(line)) quantity_->setText(QString::fromStdString(realText(*q)));
    QWidget* field = appField(quantity_, QStringLiteral("الكمية"),
                              {.number = true, .labelSuffix = plainLabel(textOf(line, "unit"), QStringLiteral("color: #6B7280;"))});
    field->setFixedWidth(120);
    quantityRow->addWidget(field);
    quantityRow->addStretch(1);
    column->addLayout(quantityRow);
    missing_ = plainLabel(QStringLiteral("لم تُذكر"), QStringLiteral("color: #DC2626; font-size: 11px;"));
    missing_->setObjectName(QStringLiteral("quantityMissing"));
    column->addWidget(missing_);
    // textEdited is emitted for typing but not for setText(), so filling the field above does not
    // report a change. Typing "2،5" reports 2.5, and emptying the field reports no value, which
    // makes the line unsettled again.
    connect(quantity_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (onQuantity) onQuantity(ProductOnboardingPage::readQuantity(text));
    });

    const QString conversion = textOf(line, "conversion");
    if (!conversion.isEmpty()) column->addWidget(plainLabel(conversion, QStringLiteral("color: #6B7280; font-size: 11px;")));
    // A unit the product does not have is explained together with the units it does have, joined
    // by the Arabic comma. With no usable entry in known_units the sentence ends in a full stop
    // instead of the list.
    if (line.contains("unknown_unit") && !line["unknown_unit"].is_null()) {
        QString text = QStringLiteral("وحدة «") + textOf(line, "unknown_unit") + QStringLiteral("» غير معروفة لهذا الصنف");
        QStringList known;
        if (line.contains("known_units") && line["known_units"].is_array()) {
            for (const Json& unit : line["known_units"]) {
                if (unit.is_string()) known << QString::fromStdString(unit.get<std::string>());
            }
        }
        text += known.isEmpty() ? QStringLiteral(".") : QStringLiteral(". المعروف: ") + known.join(QStringLiteral("، "));
        column->addWidget(plainLabel(text, QStringLiteral("color: #C2410C; font-size: 11px;")));
    }
    // The presence of candidates decides whether the question is shown, not the status. Entries
    // that are not objects are left out.
    if (line.contains("candidates") && line["candidates"].is_array() && !line["candidates"].empty()) {
        column->addWidget(plainLabel(QStringLiteral("أي صنف تقصد؟"), QStringLiteral("color: #374151; font-size: 12px;")));
        auto* chips = new QHBoxLayout();
        chips->setSpacing(6);
        for (const Json& candidate : line["candidates"]) {
            if (!candidate.is_object()) continue;
            const long long id = jsonInt(candidate.value("product_id", Json()));
            const QString candidateName = textOf(candidate, "name");
            auto* button = new QPushButton(candidateName);
            button->setObjectName(QStringLiteral("candidate-%1").arg(id));
            button->setCursor(Qt::PointingHandCursor);
            button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #D5DBE6; border-radius: 12px; "
                                                 "padding: 3px 12px; background: white; }"));
            // The id and name are copied into the handler because both are locals of this loop
            // turn.
            connect(button, &QPushButton::clicked, this, [this, id, candidateName] {
                if (onChoose) onChoose(id, candidateName);
            });
            chips->addWidget(button);
        }
        chips->addStretch(1);
        column->addLayout(chips);
    }
    // Comes last because it sets the visibility of missing_, which has to exist by then.
    paintFrame();
}

// Updates just the border and the missing-quantity hint. The name, chip and candidate buttons are
// built once in the constructor, so a change to those needs a new card through refresh(true).
void LineCard::showLine(const Json& next) {
    line = next;
    paintFrame();
}

// The orange border follows needs_user, which counts when it is exactly true, the same rule as in
// isReadyLine(). The hint follows the quantity alone, so an ambiguous line with a quantity has the
// orange border but no hint.
void LineCard::paintFrame() {
    const bool needsUser = line.value("needs_user", Json()) == Json(true);
    setStyleSheet(needsUser ? QStringLiteral("#lineCard { background: white; border: 1.5px solid #FDBA74; border-radius: 12px; }")
                            : QStringLiteral("#lineCard { background: white; border: 1px solid #E5E7EB; border-radius: 12px; }"));
    missing_->setVisible(!quantityOf(line));
}

// ---- Page ----

ProductOnboardingPage::ProductOnboardingPage(QWidget* parent)
    : ProductOnboardingPage(OnboardingAssistant::standard(), SpeechRecognizer::instance(), parent) {}

// Creates the widgets once. Later they are shown, hidden or relabelled by refresh(); the cards and
// the contents of the learn bar are the parts that are built anew.
ProductOnboardingPage::ProductOnboardingPage(OnboardingAssistant assistant, SpeechRecognizer& recognizer, QWidget* parent)
    : QWidget(parent), assistant_(std::move(assistant)), speech_(recognizer), memory_(std::make_shared<StoreMemory>(AppDatabase::instance())) {
    setObjectName(QStringLiteral("productOnboarding"));
    setLayoutDirection(Qt::RightToLeft);
    // A subclass of QWidget does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#productOnboarding { background: #F3F5FA; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* shop = new QToolButton();
    shop->setObjectName(QStringLiteral("shopProfileButton"));
    shop->setIcon(appIcon(AppIcon::Shop, theme::navy));
    shop->setIconSize(QSize(22, 22));
    shop->setAutoRaise(true);
    shop->setToolTip(QStringLiteral("عرّف المساعد على محلك"));
    connect(shop, &QToolButton::clicked, this, [this] {
        // The lambda is a coroutine, so the page goes in as a parameter. Parameters are copied
        // into the coroutine frame, while captures would vanish with the temporary lambda at the
        // first suspension.
        startDetached([](QWidget* context) -> QCoro::Task<void> { co_await openPage(context, pages::shopProfile); }(this));
    });
    QWidget* bar = pageBar(this, QStringLiteral("إدخال البضاعة بالصوت"), {shop});
    // Leaving tells the product list whether to reload.
    if (auto* back = bar->findChild<QToolButton*>(QStringLiteral("backButton"))) {
        // Drops whatever the button was connected to before, so that a click runs leave() alone
        // and the page is not closed a second time or without its result.
        QObject::disconnect(back, &QToolButton::clicked, nullptr, nullptr);
        connect(back, &QToolButton::clicked, this, &ProductOnboardingPage::leave);
    }
    outer->addWidget(bar);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the width of the scroll area, which lets the wrapping labels break to the
    // window instead of widening it.
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("onboardingBody"));
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(16, 16, 16, 16);
    content_->setSpacing(10);

    banner_ = plainLabel({}, QStringLiteral("background: #DCFCE7; color: #166534; border-radius: 10px; padding: 10px;"));
    banner_->setObjectName(QStringLiteral("sessionBanner"));
    content_->addWidget(banner_);

    instruction_ = new QWidget();
    auto* instructionColumn = new QVBoxLayout(instruction_);
    instructionColumn->setContentsMargins(0, 0, 0, 0);
    instructionColumn->addWidget(plainLabel(QStringLiteral("أملِ بضاعتك قسمًا بعد قسم، كما تتكلم عادةً:"),
                                            QStringLiteral("font-weight: 700;")));
    instructionColumn->addWidget(plainLabel(QStringLiteral("«قسم الدخان. عندي غولواز كروزين، سيدرز ثلاث كروز، ماستر خمس كروز…»"),
                                            QStringLiteral("color: #6B7280;")));
    content_->addWidget(instruction_);

    fieldLabel_ = plainLabel(QStringLiteral("ما أمليته"), QStringLiteral("color: #4B5563;"));
    content_->addWidget(fieldLabel_);
    auto* fieldRow = new QHBoxLayout();
    text_ = new QPlainTextEdit();
    text_->setObjectName(QStringLiteral("dictationField"));
    text_->setLayoutDirection(appTextDirection());
    text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; border: 1px solid #D5DBE6; border-radius: 10px; padding: 6px; }"));
    fieldRow->addWidget(text_, 1);
    mic_ = new QToolButton();
    mic_->setObjectName(QStringLiteral("micButton"));
    mic_->setIconSize(QSize(26, 26));
    mic_->setAutoRaise(true);
    // A click handler cannot wait, so the coroutine is started detached and reports through
    // statusText and errorMessage.
    connect(mic_, &QToolButton::clicked, this, [this] { startDetached(toggleListening()); });
    fieldRow->addWidget(mic_, 0, Qt::AlignBottom);
    content_->addLayout(fieldRow);

    status_ = new QWidget();
    auto* statusRow = new QHBoxLayout(status_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar();
    // A range of 0 to 0 makes Qt show the bar as a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setFixedSize(40, 6);
    spinner->setTextVisible(false);
    statusRow->addWidget(spinner);
    statusLabel_ = plainLabel({}, QStringLiteral("color: #6B7280;"));
    statusLabel_->setObjectName(QStringLiteral("statusText"));
    statusRow->addWidget(statusLabel_, 1);
    content_->addWidget(status_);

    error_ = plainLabel({}, QStringLiteral("background: #FEE2E2; color: #991B1B; border-radius: 10px; padding: 10px;"));
    error_->setObjectName(QStringLiteral("errorBox"));
    content_->addWidget(error_);

    prepare_ = new QPushButton(appIcon(AppIcon::Sparkles, Qt::white), QString());
    prepare_->setObjectName(QStringLiteral("prepareButton"));
    prepare_->setFixedHeight(44);
    theme::makePrimary(prepare_);
    connect(prepare_, &QPushButton::clicked, this, [this] { startDetached(analyse()); });
    content_->addWidget(prepare_);

    heading_ = new QLabel();
    heading_->setObjectName(QStringLiteral("linesHeading"));
    heading_->setTextFormat(Qt::RichText);  // two colours; the texts are escaped
    heading_->setWordWrap(true);
    content_->addWidget(heading_);
    // The cards have a host widget of their own so that the whole group can be hidden at once and
    // rebuilt without disturbing the buttons around it.
    cardsHost_ = new QWidget();
    cards_ = new QVBoxLayout(cardsHost_);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(8);
    content_->addWidget(cardsHost_);
    confirm_ = new QPushButton(appIcon(AppIcon::CheckCircle, Qt::white), QString());
    confirm_->setObjectName(QStringLiteral("confirmButton"));
    confirm_->setFixedHeight(44);
    theme::makePrimary(confirm_);
    connect(confirm_, &QPushButton::clicked, this, [this] { startDetached(confirm()); });
    content_->addWidget(confirm_);
    content_->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // The bar is added to the outer layout, outside the scroll area, so it stays at the bottom
    // edge while the cards scroll.
    learnBar_ = new QFrame();
    learnBar_->setObjectName(QStringLiteral("learnBar"));
    learnBar_->setAttribute(Qt::WA_StyledBackground);
    learnBar_->setStyleSheet(QStringLiteral("#learnBar { background: #1F2A44; } QLabel { color: white; }"));
    learnBar_->hide();
    outer->addWidget(learnBar_);
    // Sets the texts, icons and visibility of the empty page, which are not given above.
    refresh(true);
}

// Runs before the members and child widgets are destroyed, so the text field used for dictation
// still exists at this point.
ProductOnboardingPage::~ProductOnboardingPage() { speech_.dispose(); }

// An empty, unreadable or negative entry gives no value, and zero is accepted. No value is not an
// error here: setQuantity() turns it into a line that needs the user.
std::optional<double> ProductOnboardingPage::readQuantity(const QString& text) {
    QString typed = text.trimmed();
    // The Arabic comma is taken as the decimal mark, not as a thousands separator: "1،500" becomes
    // "1.500" and is read as 1.5.
    typed.replace(QChar(0x060C), QChar(u'.'));
    const std::optional<double> value = plainDecimal(typed);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

// Readiness is read from the flag alone. A line without needs_user, or with null in it, counts as
// ready.
bool ProductOnboardingPage::isReadyLine(const Json& line) { return line.value("needs_user", Json()) != Json(true); }

int ProductOnboardingPage::readyCount() const {
    // Counted afresh on each call, so no separate counter has to be kept in step with edits and
    // removals.
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), isReadyLine));
}

// Pass false when the cards may stay, which keeps the focus and the half-typed text in a quantity
// field. Pass true when lines were added, removed, replaced or given another name, because a card
// is bound to its line by index.
void ProductOnboardingPage::refresh(bool cards) {
    const bool hasLines = !lines.empty();
    banner_->setVisible(sessionCount > 0);
    banner_->setText(QStringLiteral("أُدخل ") + count(sessionCount) + QStringLiteral(" صنفًا في هذه الجلسة."));
    instruction_->setVisible(!hasLines);
    const int lineHeight = QFontMetrics(text_->font()).lineSpacing();
    // Twelve text lines while there is nothing else to show, six once cards need the room, plus 16
    // pixels. With a line spacing of 20 that is 256 pixels before and 136 after.
    text_->setFixedHeight(lineHeight * (hasLines ? 6 : 12) + 16);
    // Read once, so that the icon, the tooltip and the prepare button agree with each other.
    const bool on = listening();
    mic_->setIcon(appIcon(on ? AppIcon::Close : AppIcon::Mic, on ? theme::red : theme::blue));
    mic_->setToolTip(on ? QStringLiteral("إيقاف") : QStringLiteral("إملاء"));
    mic_->setEnabled(!busy);
    status_->setVisible(!statusText.isEmpty());
    statusLabel_->setText(statusText);
    error_->setVisible(errorMessage.has_value());
    error_->setText(errorMessage.value_or(QString()));
    prepare_->setText(hasLines ? QStringLiteral("أعد التحضير") : QStringLiteral("حضّر المسودة"));
    // Not while listening either, since the dictated text may still be changing.
    prepare_->setEnabled(!busy && !on);

    const int ready = readyCount();
    const int total = static_cast<int>(lines.size());
    QString heading = category ? QStringLiteral("قسم ") + *category + QStringLiteral(" — ") + count(total) + QStringLiteral(" صنفًا")
                               : QStringLiteral("راجع ") + count(total) + QStringLiteral(" صنفًا");
    // The text is escaped before the span goes round it, because heading_ renders rich text and
    // the category name comes from the assistant.
    heading = QStringLiteral("<span style=\"font-size: 17px; font-weight: 900;\">%1</span>").arg(heading.toHtmlEscaped());
    // With 5 lines of which 3 are ready, the orange part of the heading says 2. It is left out
    // when every line is settled.
    if (ready < total) {
        heading += QStringLiteral("<span style=\"color: #EA580C;\"> %1</span>")
                       .arg((QStringLiteral("يحتاج مراجعتك: ") + count(total - ready)).toHtmlEscaped());
    }
    heading_->setText(heading);
    heading_->setVisible(hasLines);
    cardsHost_->setVisible(hasLines);
    confirm_->setVisible(hasLines);
    confirm_->setText(QStringLiteral("تأكيد وإدخال ") + count(ready) + QStringLiteral(" صنفًا"));
    // One ready line is enough. The button's number counts the ready lines, while confirm() sends
    // all lines held.
    confirm_->setEnabled(!busy && ready > 0);

    if (cards) {
        // This may run inside a click signal of one of these cards, after a removal or a choice,
        // so deletion waits for the event loop. Hiding them first takes them out of the layout's
        // space at once, before the new cards are added.
        for (LineCard* card : cardWidgets_) {
            card->hide();
            card->deleteLater();
        }
        cardWidgets_.clear();
        for (size_t i = 0; i < lines.size(); ++i) {
            auto* card = new LineCard(lines[i]);
            // The index is captured by value and is right only as long as the order of lines is
            // unchanged, which is why removing a line has to rebuild the cards. The guarded
            // pointer makes a late callback harmless after the page has gone.
            QPointer<ProductOnboardingPage> self(this);
            card->onRemove = [self, i] {
                if (self) self->removeLine(i);
            };
            card->onQuantity = [self, i](std::optional<double> quantity) {
                if (self) self->setQuantity(i, quantity);
            };
            card->onChoose = [self, i](long long productId, QString name) {
                if (self) self->chooseCandidate(i, productId, name);
            };
            cards_->addWidget(card);
            // cardWidgets_[i] always shows lines[i]; setQuantity() depends on this to reach the
            // card by the line's index.
            cardWidgets_.push_back(card);
        }
    }
}

// One button both starts and stops dictation, and listening() at the time of the click decides
// which.
QCoro::Task<void> ProductOnboardingPage::toggleListening() {
    QPointer<ProductOnboardingPage> self(this);
    if (listening()) {
        co_await speech_.stop();
        if (!self) co_return;
        statusText.clear();
        refresh(false);
        co_return;
    }
    DictationField field = dictationField(text_);
    // The recogniser may report the end at any later time, so the callback holds the guarded
    // pointer instead of this. The refresh brings the microphone icon back and enables the prepare
    // button again.
    auto onFinal = [self] {
        if (!self) return;
        self->statusText.clear();
        self->refresh(false);
    };
    auto onChange = [] {};
    const std::optional<QString> refused = co_await speech_.start(std::move(field), std::move(onFinal), std::move(onChange));
    if (!self) co_return;
    // A value here is the reason why dictation did not start, and it goes to the error box as it
    // is.
    if (refused) {
        errorMessage = *refused;
    } else if (listening()) {
        // Dictation may already be over when start() returns. The listening text is set only while
        // it still runs, since onFinal, which clears that text, may have been called already.
        errorMessage.reset();
        statusText = QStringLiteral("أستمع بالعربية (") + speech_.localeId().value_or(QString()) +
                     QStringLiteral(")… تكلّم بحرية واضغط إيقاف عند الانتهاء.");
    }
    refresh(false);
}

// A successful run replaces all lines, including edits made on the cards. A failed run shows the
// message and leaves the former lines, category and draft id in place.
QCoro::Task<void> ProductOnboardingPage::analyse() {
    if (busy) co_return;
    QPointer<ProductOnboardingPage> self(this);
    busy = true;
    errorMessage.reset();
    statusText = QStringLiteral("جارٍ تحضير المسودة…");
    refresh(false);
    // The function is copied into the coroutine frame because assistant_ goes away if the page is
    // closed during the wait, and the running call still needs what the function captured.
    auto prepare = assistant_.prepare;
    const AssistantRunResult result = co_await prepare(text_->toPlainText().toStdString());
    if (!self) co_return;
    busy = false;
    statusText.clear();
    if (result.ok) {
        draftId = result.draftId;
        // A result without a preview is handled as an empty object, which ends in no lines and no
        // cards.
        const Json preview = result.preview.value_or(Json::object());
        const Json categoryValue = preview.is_object() ? preview.value("category", Json()) : Json();
        // A numeric category is taken over as its digits, so 7 becomes "7". Anything else that is
        // not a string means no category: the heading then uses its other wording and confirm()
        // leaves the key out.
        category = categoryValue.is_string() ? std::optional(QString::fromStdString(categoryValue.get<std::string>()))
                   : categoryValue.is_number() ? std::optional(QString::fromStdString(categoryValue.dump()))
                                               : std::nullopt;
        lines.clear();
        if (preview.is_object() && preview.contains("lines") && preview["lines"].is_array()) {
            for (const Json& line : preview["lines"]) {
                // Other values are dropped because the cards and the readiness test read each line
                // by key.
                if (line.is_object()) lines.push_back(line);
            }
        }
        refresh(true);
    } else {
        errorMessage = QString::fromStdString(result.message.value_or(std::string()));
        refresh(false);
    }
}

QCoro::Task<void> ProductOnboardingPage::confirm() {
    // The id from analyse() serves only as a sign that a draft was prepared; the id that gets
    // confirmed comes from the draft made further down.
    if (!draftId || busy) co_return;
    QPointer<ProductOnboardingPage> self(this);
    busy = true;
    errorMessage.reset();
    statusText = QStringLiteral("جارٍ الإدخال…");
    refresh(false);
    // Ends either of the two steps below when it fails. It expects the form {"error": {"message":
    // "..."}} and uses a general text for any other answer or an empty message. The lines are left
    // alone, so the user can correct them and confirm again.
    auto fail = [self](const Json& answer) {
        if (!self) return;
        const Json error = answer.is_object() ? answer.value("error", Json()) : Json();
        const Json message = error.is_object() ? error.value("message", Json()) : Json();
        self->busy = false;
        self->statusText.clear();
        self->errorMessage = message.is_string() && !message.get<std::string>().empty()
                                 ? QString::fromStdString(message.get<std::string>())
                                 : QStringLiteral("تعذّر الإدخال.");
        self->refresh(false);
    };
    // The stored draft is made again from the cards, so that removed cards, chosen products and
    // typed quantities are what gets entered.
    Json arguments = Json::object();
    if (category) arguments["category"] = category->toStdString();
    Json rebuilt = Json::array();
    for (const Json& line : lines) {
        Json item = Json::object();
        item["name"] = textOf(line, "name").toStdString();
        // An unstated quantity is left out of the item instead of being sent as null, and so is a
        // blank unit.
        if (const auto q = quantityOf(line)) item["quantity"] = *q;
        if (const QString unit = textOf(line, "unit").trimmed(); !unit.isEmpty()) item["unit"] = unit.toStdString();
        // The id ties the item to an existing product. It comes from the preview or from
        // chooseCandidate(). Status, candidates and needs_user are not sent.
        if (line.contains("product_id") && line["product_id"].is_number()) item["product_id"] = jsonInt(line["product_id"]);
        rebuilt.push_back(std::move(item));
    }
    arguments["lines"] = std::move(rebuilt);
    auto createDraft = assistant_.createDraft;
    const Json made = co_await createDraft(std::move(arguments));
    if (!self) co_return;
    const Json madeData = made.is_object() ? made.value("data", Json()) : Json();
    // All three conditions are checked before draft_id is read as a string below. An answer that
    // says ok but carries no usable id counts as a failure.
    if (made.value("ok", Json()) != Json(true) || !madeData.is_object() || !madeData.value("draft_id", Json()).is_string()) {
        fail(made);
        co_return;
    }
    draftId = madeData["draft_id"].get<std::string>();
    // Copied for the same reason as createDraft: the call has to outlive a page that is closed
    // meanwhile.
    auto confirmDraft = assistant_.confirm;
    const Json answer = co_await confirmDraft(*draftId);
    if (!self) co_return;
    if (answer.value("ok", Json()) != Json(true)) {
        fail(answer);
        co_return;
    }
    const Json counts = answer.value("data", Json::object());
    // New products and restocked ones both count as entered: 3 created and 2 restocked add 5 to
    // the session.
    const long long entered = jsonInt(counts.value("created_count", Json())) + jsonInt(counts.value("restocked_count", Json()));
    const long long skipped = jsonInt(counts.value("skipped_count", Json()));
    busy = false;
    statusText.clear();
    // Drives the banner, and through leave() it also decides whether the product list reloads.
    sessionCount += static_cast<int>(entered);
    // The page is emptied for the next section while sessionCount stays. Without a draft id a
    // further confirm() returns at once.
    draftId.reset();
    lines.clear();
    category.reset();
    text_->clear();
    speech_.reset();
    refresh(true);
    showMessage(this, skipped != 0 ? QStringLiteral("أُضيف ") + count(entered) + QStringLiteral(" صنفًا، و") + count(skipped) +
                                         QStringLiteral(" بحاجة إلى مراجعتك.")
                                   : QStringLiteral("أُضيف ") + count(entered) + QStringLiteral(" صنفًا. أملِ القسم التالي."));
}

// Called for each edit of the text, so the card is updated in place and refresh(false) renews only
// the heading and buttons. Rebuilding the cards here would take the field away from under the
// cursor.
void ProductOnboardingPage::setQuantity(size_t index, std::optional<double> quantity) {
    if (index >= lines.size()) return;
    Json line = lines[index];
    line["quantity"] = quantity ? Json(*quantity) : Json(nullptr);
    // A quantity alone does not settle an ambiguous name. A new line with 3 becomes ready, an
    // ambiguous line with 3 stays flagged, and a matched line whose field was emptied is flagged
    // again. Zero counts as a quantity.
    line["needs_user"] = statusOf(line) == QStringLiteral("ambiguous") || !quantity;
    lines[index] = line;
    if (index < cardWidgets_.size()) cardWidgets_[index]->showLine(line);
    refresh(false);
}

// Settles which product is meant, so the line becomes matched, but it stays flagged while its
// quantity is missing.
void ProductOnboardingPage::chooseCandidate(size_t index, long long productId, const QString& name) {
    if (index >= lines.size()) return;
    Json line = lines[index];
    // Has to be read before the name is overwritten below, because offerToLearn() needs the words
    // as they were spoken.
    const QString spoken = textOf(line, "name").trimmed();
    line["product_id"] = productId;
    line["name"] = name.toStdString();
    line["status"] = "matched";
    line["needs_user"] = !quantityOf(line);
    lines[index] = line;
    // The name and the chip change, and those are drawn only when a card is built.
    refresh(true);
    offerToLearn(name, productId, spoken);
}

void ProductOnboardingPage::removeLine(size_t index) {
    if (index >= lines.size()) return;
    lines.erase(lines.begin() + static_cast<long>(index));
    refresh(true);
}

void ProductOnboardingPage::offerToLearn(const QString& chosenName, long long productId, const QString& spokenName) {
    // There is nothing to learn when the spoken name is empty or already equals the product's
    // name.
    if (spokenName.isEmpty() || spokenName == chosenName) return;
    showLearnBar(QStringLiteral("أسجّل أن «") + spokenName + QStringLiteral("» تعني «") + chosenName + QStringLiteral("» في محلك؟"),
                 spokenName, productId);
}

void ProductOnboardingPage::showLearnBar(const QString& text, const QString& spokenName, long long productId) {
    // One bar at a time: a new offer replaces the one shown.
    delete learnBar_->layout();
    // Deleting a layout does not delete its widgets, so the old label and buttons are removed
    // separately. Direct children are enough, since anything inside them goes with them. A new
    // layout can be set because the old one is already gone.
    for (QWidget* child : learnBar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->deleteLater();
    auto* row = new QHBoxLayout(learnBar_);
    row->setContentsMargins(16, 10, 16, 10);
    auto* label = plainLabel(text, QStringLiteral("color: white;"));
    label->setObjectName(QStringLiteral("learnText"));
    row->addWidget(label, 1);
    auto* keep = new QPushButton(QStringLiteral("احفظها"));
    keep->setObjectName(QStringLiteral("learnButton"));
    keep->setStyleSheet(QStringLiteral("QPushButton { color: #93C5FD; font-weight: 700; border: none; background: transparent; }"));
    auto* dismiss = new QToolButton();
    dismiss->setIcon(appIcon(AppIcon::Close, Qt::white));
    dismiss->setAutoRaise(true);
    row->addWidget(keep);
    row->addWidget(dismiss);
    connect(dismiss, &QToolButton::clicked, learnBar_, &QWidget::hide);
    const std::string spoken = spokenName.toStdString();
    connect(keep, &QPushButton::clicked, this, [this, spoken, productId] {
        learnBar_->hide();
        // A coroutine without captures: everything it needs is copied into its frame as
        // parameters. The shared pointer keeps the memory alive until the alias is stored even if
        // the page closes, and the notice is shown only if the page is still there.
        auto remember = [](QPointer<ProductOnboardingPage> self, std::shared_ptr<StoreMemory> memory, std::string name,
                           long long id) -> QCoro::Task<void> {
            co_await memory->rememberAlias(std::move(name), id);  // a failure reaches the error log
            if (self) showNotice(self, QStringLiteral("حُفظت. يمكنك حذفها من «عرّف المساعد على محلك»."));
        };
        startDetached(remember(this, memory_, spoken, productId));
    });
    learnBar_->show();
}

void ProductOnboardingPage::leave() {
    // The result covers the whole stay, so a failed last confirmation does not turn an earlier
    // success into false. Without a navigator around the page nothing happens.
    if (Navigator* navigator = Navigator::of(this)) navigator->pop(this, sessionCount > 0);
}

}  // namespace tpos
