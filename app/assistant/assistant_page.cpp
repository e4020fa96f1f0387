/*
 * Builds the chat page from a ChatModel and keeps its widgets in step with it. Clicks and Enter
 * start model coroutines, and the model's changed signal leads back to refresh, which adds a
 * bubble for each new message and passes the current state to the bubbles already there. Bubbles
 * draw their text through PlainTextView, which measures and paints one QTextDocument. A separate
 * sheet switches the cloud assistant through a callback into the model. Coroutines that touch
 * their widget after a wait hold it in a QPointer, because it can be deleted meanwhile.
 */
#include "assistant/assistant_page.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QEasingCurve>
#include <QEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include "account/account_service.h"
#include "common/async.h"
#include "ui/busy_spinner.h"
#include "ui/form_parts.h"
#include "ui/icons.h"
#include "ui/key_routing.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// The bubble's maximum width includes its padding, so text gets at most 620 - 2 * 14 = 592 pixels.
// PlainTextView::sizeHint uses the same two values and must stay in step with the bubble's
// margins.
constexpr int kBubbleWidth = 620;
constexpr int kBubblePadding = 14;
const QColor kPaleRed{0xFE, 0xE2, 0xE2};
const QColor kDark{0x0F, 0x1E, 0x3C};

// The literals here are UTF-8 Arabic. Inside PlainTextView the member text() hides this function.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The plain format matters because a QLabel otherwise guesses, and would render content that looks
// like markup as rich text. An empty style leaves the label with the style it inherits.
QLabel* plainLabel(const QString& content, const QString& style = {}) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

// Each string is both the chip's label and the exact request sent when it is clicked, so rewording
// one changes what the assistant is asked.
const char* kSuggestions[] = {"قديش ربحت اليوم؟", "شو لازم اطلب؟", "شو المنتجات يلي قربت تخلص؟",
                              "مين اكتر زباين عليهم مصاري؟", "قديش معي بالصندوق؟"};

}  // namespace

// ---- plain text with a line height ----

PlainTextView::PlainTextView(double lineHeight, QWidget* parent)
    : QWidget(parent), lineHeight_(lineHeight), color_(kDark), document_(new QTextDocument(this)) {
    // Without the document's own margin, the measured size is that of the text alone, and the
    // spacing comes from the surrounding layout.
    document_->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Equal text returns early and costs no layout. Otherwise updateGeometry makes the parent layout
// ask for the size again, and update repaints even when the new text happens to take the same
// space.
void PlainTextView::setText(const QString& content) {
    if (content == text_) return;
    text_ = content;
    layoutText();
    updateGeometry();
    update();
}

// The colour enters only at paint time, through the palette, so a repaint is enough and the
// document needs no new layout.
void PlainTextView::setColor(const QColor& color) {
    color_ = color;
    update();
}

// Rebuilds the document from text_, the font and the layout direction. It must run whenever one of
// these changes, since the measuring and painting methods use the document as it stands.
void PlainTextView::layoutText() const {
    document_->setDefaultFont(font());
    QTextOption option = document_->defaultTextOption();
    // The direction comes from the widget and is not guessed from the text, so in a right-to-left
    // page a message that starts with a Latin word still runs from the right. AlignLeading follows
    // that direction.
    option.setTextDirection(layoutDirection());
    option.setAlignment(Qt::AlignLeading);
    // A long run without spaces is broken inside the word when it doesn't fit, so it can't stick
    // out of the bubble.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_->setDefaultTextOption(option);
    document_->setPlainText(text_);
    // setPlainText replaces the blocks, so the line height has to be merged into the whole
    // document after it; set earlier, it would be lost.
    QTextCursor all(document_);
    all.select(QTextCursor::Document);
    // The line height is a multiple of the font's size, as type designers give it.
    QTextBlockFormat format;
    // A 13 pixel font with a factor of 1.5 gives lines of 19.5 pixels. QFontInfo reports a pixel
    // size even for a font that was set in points, where QFont::pixelSize would return -1.
    format.setLineHeight(QFontInfo(font()).pixelSize() * lineHeight_, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(format);
}

// Leaves the document wrapped to the width asked about, which may not be the widget's real one.
// Painting therefore can't rely on the width set here. The height is rounded up so that the last
// line isn't cut.
int PlainTextView::heightForWidth(int width) const {
    document_->setTextWidth(width);
    return qCeil(document_->size().height());
}

// A text width of -1 lifts the wrapping limit, so idealWidth is that of the longest line. Short
// text gives a narrow bubble: an ideal width of 100.2 becomes 101 + 1 = 102. Long text stops at
// 592, and the height is then measured at that width.
QSize PlainTextView::sizeHint() const {
    document_->setTextWidth(-1);
    const int width = qMin(qCeil(document_->idealWidth()) + 1, kBubbleWidth - 2 * kBubblePadding);
    return QSize(width, heightForWidth(width));
}

// A small minimum lets the layout squeeze the view well below its preferred width, where the text
// wraps onto more lines.
QSize PlainTextView::minimumSizeHint() const { return QSize(40, fontMetrics().height()); }

void PlainTextView::paintEvent(QPaintEvent*) {
    // Layouts may have asked for the height at other widths since the last paint, so the document
    // is wrapped to the actual width again before drawing.
    document_->setTextWidth(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, color_);
    document_->documentLayout()->draw(&painter, context);
}

// The font sets the line height as well as the glyphs, and the direction is stored in the text
// option, so either change needs a full new layout. The base class still gets the event.
void PlainTextView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
        layoutText();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

// ---- one bubble ----

ChatBubble::ChatBubble(const AssistantMessage& message, QWidget* parent) : QFrame(parent) {
    // The style sheets below select by this name, which keeps the border and background off the
    // child widgets.
    setObjectName(QStringLiteral("chatBubble"));
    setAttribute(Qt::WA_StyledBackground);
    setMaximumWidth(kBubbleWidth);
    // With the Maximum policy the bubble never grows past its size hint; the stretch that refresh
    // puts beside it takes the rest of the line.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // The user's side is checked first, so a message with both fromUser and failed set gets the
    // blue bubble, not the red one.
    const QString style =
        message.fromUser ? QStringLiteral("#chatBubble { background: %1; border: none; border-radius: 16px; }").arg(theme::blue.name())
        : message.failed ? QStringLiteral("#chatBubble { background: %1; border: 1px solid %2; border-radius: 16px; }")
                               .arg(kPaleRed.name(), theme::red.name())
                         : QStringLiteral("#chatBubble { background: white; border: 1px solid %1; border-radius: 16px; }")
                               .arg(theme::outline.name());
    setStyleSheet(style);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kBubblePadding, 10, kBubblePadding, 10);
    layout->setSpacing(8);

    text_ = new PlainTextView(1.45);
    text_->setObjectName(QStringLiteral("bubbleText"));
    text_->setColor(message.fromUser ? QColor(Qt::white) : kDark);
    text_->setText(message.text);
    layout->addWidget(text_);

    cloud_ = new QPushButton(appIcon(AppIcon::Cloud, theme::blue), text("جرّب مع المساعد السحابي"));
    cloud_->setObjectName(QStringLiteral("cloudRetryButton"));
    // Inside a dialog an auto-default button could be pressed by Enter, so this is switched off
    // here and on the other buttons of the bubbles.
    cloud_->setAutoDefault(false);
    cloud_->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid %1; color: %1; "
                                         "border-radius: 10px; padding: 6px 12px; }")
                              .arg(theme::blue.name()));
    // Hidden until follow decides whether a retry is offered, which can change later when the
    // cloud assistant is switched on or off.
    cloud_->hide();
    layout->addWidget(cloud_, 0, Qt::AlignLeading);
    connect(cloud_, &QPushButton::clicked, this, &ChatBubble::cloudClicked);

    // Whether the bubble has a draft block is decided here once. follow updates only the buttons,
    // so text, colours or a draft changed in the message later would not show in an existing
    // bubble.
    if (message.data) {
        draft_ = new QWidget();
        draft_->setObjectName(QStringLiteral("draftBlock"));
        auto* draftLayout = new QVBoxLayout(draft_);
        draftLayout->setContentsMargins(0, 0, 0, 0);
        draftLayout->setSpacing(8);
        auto* box = new QFrame();
        box->setObjectName(QStringLiteral("previewBox"));
        box->setAttribute(Qt::WA_StyledBackground);
        box->setStyleSheet(QStringLiteral("#previewBox { background: %1; border-radius: 12px; }").arg(theme::paleBlue.name()));
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(12, 10, 12, 10);
        auto* preview = new PlainTextView(1.5);
        preview->setObjectName(QStringLiteral("previewText"));
        QFont small = preview->font();
        small.setPixelSize(13);
        preview->setFont(small);
        const Json& draft = *message.data;
        // The data is checked to be an object with a preview key before the key is read; anything
        // else hands an empty Json to draftPreviewText.
        preview->setText(draftPreviewText(draft.is_object() && draft.contains("preview") ? draft["preview"] : Json()));
        boxLayout->addWidget(preview);
        draftLayout->addWidget(box);

        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(8);
        confirm_ = new QPushButton();
        confirm_->setObjectName(QStringLiteral("confirmDraftButton"));
        confirm_->setAutoDefault(false);
        theme::makePrimary(confirm_);
        cancel_ = new QPushButton(appIcon(AppIcon::Close, theme::blue), text("إلغاء"));
        cancel_->setObjectName(QStringLiteral("cancelDraftButton"));
        cancel_->setAutoDefault(false);
        cancel_->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid %1; color: %1; "
                                              "border-radius: 10px; padding: 7px 14px; }"
                                              "QPushButton:disabled { color: %2; border-color: %2; }")
                                   .arg(theme::blue.name(), theme::lightGrey.name()));
        buttons->addWidget(confirm_, 1);
        buttons->addWidget(cancel_, 1);
        draftLayout->addLayout(buttons);
        layout->addWidget(draft_);
        connect(confirm_, &QPushButton::clicked, this, &ChatBubble::confirmClicked);
        connect(cancel_, &QPushButton::clicked, this, &ChatBubble::cancelClicked);
        // While the draft is being posted, a small turning circle stands where the icon was.
        auto* confirmLayout = new QHBoxLayout(confirm_);
        confirmLayout->setContentsMargins(12, 0, 12, 0);
        spinner_ = new BusySpinner(confirm_, Qt::white, 16);
        confirmLayout->addWidget(spinner_, 0, Qt::AlignLeading | Qt::AlignVCenter);
        confirmLayout->addStretch(1);
        // The circle rests until follow sees the message busy. follow also removes the button's
        // icon then, as both take the same place.
        spinner_->setSpinning(false);
    }
}

// Called for each bubble on every page refresh, so it sets the complete button state each time and
// doesn't depend on the previous one.
void ChatBubble::follow(const AssistantMessage& message, bool pageBusy, bool cloudRetry) {
    cloud_->setVisible(cloudRetry);
    cloud_->setEnabled(!pageBusy);
    // A bubble without a draft has none of the widgets used below, so it stops after the cloud
    // button.
    if (confirm_ == nullptr) return;
    confirm_->setText(message.done ? text("انتهت المسودة") : text("تأكيد التنفيذ"));
    confirm_->setIcon(message.busy ? QIcon() : appIcon(message.done ? AppIcon::Check : AppIcon::CheckCircle, Qt::white));
    spinner_->setSpinning(message.busy);
    // Only the message's own flags count here; a running request elsewhere on the page disables
    // the cloud button but not these two. A superseded draft that isn't done keeps the confirm
    // wording with both buttons disabled, while a done one changes its wording and icon too.
    const bool open = !message.busy && !message.done && !message.superseded;
    confirm_->setEnabled(open);
    cancel_->setEnabled(open);
}

// ---- the cloud assistant's sheet ----

RemoteAssistantSheet::RemoteAssistantSheet(AssistantSettings initial, OnChanged onChanged, QWidget* parent)
    : QWidget(parent), settings(std::move(initial)), enabled(settings.enabled), onChanged_(std::move(onChanged)) {
    // The member settings is declared before enabled and so is initialised first, which lets
    // enabled start from it. Swapping the two declarations in the class would read settings before
    // it exists.
    setObjectName(QStringLiteral("remoteAssistantSheet"));
    setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 10, 22, 22);
    layout->setSpacing(10);
    auto* handle = new QFrame();
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(theme::lightGrey.name()));
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addWidget(dialogTitle(text("المساعد السحابي")));
    // Without a configured service no switch is created, so switch_ stays null and refresh has
    // nothing to do.
    if (this->settings.configured) {
        switch_ = new QCheckBox(text("تفعيل المساعد السحابي"));
        switch_->setObjectName(QStringLiteral("cloudSwitch"));
        layout->addWidget(switch_);
        auto* usage = plainLabel(text("الاستخدام هذا الشهر: ") + QString::number(this->settings.usedThisPeriod) +
                                     text(" من ") + QString::number(this->settings.monthlyLimit),
                                 QStringLiteral("color: %1; font-size: 12px;").arg(theme::grey.name()));
        usage->setObjectName(QStringLiteral("cloudUsage"));
        layout->addWidget(usage);
        // clicked fires for the user's action only. toggled would also fire for the setChecked in
        // refresh and start another change.
        connect(switch_, &QCheckBox::clicked, this, [this](bool value) { startDetached(change(value)); });
    } else {
        auto* missing = plainLabel(text("غير متاح حاليًا."), QStringLiteral("color: %1; font-weight: 700;").arg(theme::red.name()));
        missing->setObjectName(QStringLiteral("cloudMissing"));
        layout->addWidget(missing);
    }
    refresh();
}

// Shows the new value at once, then waits for the handler. For example, if switching on fails,
// enabled returns to !true = false and the box is unticked. The switch is disabled meanwhile, so
// no second change can start and !value is still the state from before the click.
QCoro::Task<void> RemoteAssistantSheet::change(bool value) {
    QPointer<RemoteAssistantSheet> self(this);
    enabled = value;
    busy = true;
    refresh();
    // The copy lives in the coroutine's frame, so the callable survives the wait even if the sheet
    // and its onChanged_ are destroyed.
    const OnChanged handler = onChanged_;
    bool failed = false;
    try {
        co_await handler(value);
    } catch (...) {
        failed = true;  // the switch goes back, without a message
    }
    // The sheet may have been closed and deleted during the wait, and no member may be touched
    // then.
    if (!self) co_return;
    if (failed) enabled = !value;
    busy = false;
    refresh();
}

void RemoteAssistantSheet::refresh() {
    if (switch_ == nullptr) return;
    switch_->setChecked(enabled);
    switch_->setEnabled(!busy);
}

// ---- the page ----

AssistantPage::AssistantPage(QWidget* parent) : AssistantPage(AccountService::instance(), AssistantApi::instance(), parent) {}

// The model is a child of the page and exists before any widget. The widgets are built next, then
// connected, and only then does refresh run, as it uses all of them.
AssistantPage::AssistantPage(AccountService& account, AssistantApi& api, QWidget* parent)
    : QWidget(parent), model_(new ChatModel(account, api, SpeechRecognizer::instance(), this)) {
    setObjectName(QStringLiteral("assistantPage"));
    setLayoutDirection(Qt::RightToLeft);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* trailing = new QWidget();
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    mode_ = plainLabel({}, QStringLiteral("color: %1; font-size: 12px; font-weight: 600; background: %2; "
                                          "border-radius: 10px; padding: 4px 10px;")
                               .arg(theme::grey.name(), theme::paleBlue.name()));
    mode_->setObjectName(QStringLiteral("modeLabel"));
    mode_->setWordWrap(false);
    trailingRow->addWidget(mode_);
    auto* cloudButton = new QToolButton();
    cloudButton->setObjectName(QStringLiteral("cloudButton"));
    cloudButton->setIcon(appIcon(AppIcon::Cloud, theme::navy));
    cloudButton->setIconSize(QSize(24, 24));
    cloudButton->setAutoRaise(true);
    cloudButton->setToolTip(text("المساعد السحابي"));
    trailingRow->addWidget(cloudButton);
    outer->addWidget(new PageHeader(text("المساعد الذكي"), QString(), trailing));

    list_ = new QScrollArea();
    list_->setObjectName(QStringLiteral("messageList"));
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("messageContent"));
    listLayout_ = new QVBoxLayout(content);
    listLayout_->setContentsMargins(18, 8, 18, 12);
    listLayout_->setSpacing(10);
    // The stretch comes before the bubbles, which are appended after it, so a short conversation
    // sits at the bottom of the list, next to the request field.
    listLayout_->addStretch(1);
    list_->setWidget(content);
    outer->addWidget(list_, 1);
    QScrollBar* bar = list_->verticalScrollBar();
    // A bubble laid out after the scroll started (its text wrapped, its buttons added) moves the end.
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        // If the animation is heading for 800 and the range grows to 950, its end moves to 950.
        // Once it has finished and been deleted, toEnd_ is null and the bar jumps to the new end
        // directly.
        if (!followEnd_) return;
        if (toEnd_) {
            toEnd_->setEndValue(maximum);
        } else {
            list_->verticalScrollBar()->setValue(maximum);
        }
    });
    // actionTriggered reports scrolling by the user; the setValue calls of the animation and of
    // the handler above don't emit it, so they can't switch following off. It stays off until
    // goBottom runs again.
    connect(bar, &QScrollBar::actionTriggered, this, [this] {
        followEnd_ = false;
        if (toEnd_) toEnd_->stop();
    });

    busyBar_ = new QProgressBar();
    busyBar_->setObjectName(QStringLiteral("busyBar"));
    // An empty range makes the bar show endless activity instead of a percentage.
    busyBar_->setRange(0, 0);
    busyBar_->setTextVisible(false);
    busyBar_->setFixedHeight(3);
    outer->addWidget(busyBar_);

    auto* chipsArea = new QScrollArea();
    chipsArea->setObjectName(QStringLiteral("suggestions"));
    chipsArea->setFrameShape(QFrame::NoFrame);
    chipsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipsArea->setWidgetResizable(true);
    auto* chips = new QWidget();
    auto* chipsRow = new QHBoxLayout(chips);
    chipsRow->setContentsMargins(18, 6, 18, 6);
    chipsRow->setSpacing(8);
    for (const char* suggestion : kSuggestions) {
        auto* chip = new QPushButton(text(suggestion));
        chip->setObjectName(QStringLiteral("suggestionChip"));
        chip->setAutoDefault(false);
        // Clicking a chip leaves the keyboard focus where it was, so the user can go on typing in
        // the request field.
        chip->setFocusPolicy(Qt::NoFocus);
        chip->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid %1; border-radius: 14px; "
                                           "padding: 5px 12px; color: %2; }"
                                           "QPushButton:disabled { color: %3; }")
                                .arg(theme::outline.name(), kDark.name(), theme::lightGrey.name()));
        const QString chosen = text(suggestion);
        connect(chip, &QPushButton::clicked, this, [this, chosen] { startDetached(model_->sendSuggestion(chosen)); });
        chipsRow->addWidget(chip);
        chips_.push_back(chip);
    }
    chipsRow->addStretch(1);
    chipsArea->setWidget(chips);
    chipsArea->setFixedHeight(chips->sizeHint().height() + 4);
    outer->addWidget(chipsArea);

    voiceStatus_ = plainLabel({});
    voiceStatus_->setObjectName(QStringLiteral("voiceStatus"));
    voiceStatus_->setAlignment(Qt::AlignCenter);
    outer->addWidget(voiceStatus_);

    auto* inputRow = new QWidget();
    auto* row = new QHBoxLayout(inputRow);
    row->setContentsMargins(18, 6, 18, 14);
    row->setSpacing(6);
    input_ = new QLineEdit();
    input_->setObjectName(QStringLiteral("requestField"));
    input_->setPlaceholderText(text("اكتب طلبك بالعربية…"));
    input_->setMinimumHeight(40);
    row->addWidget(input_, 1);
    mic_ = new QToolButton();
    mic_->setObjectName(QStringLiteral("micButton"));
    mic_->setIconSize(QSize(24, 24));
    mic_->setAutoRaise(true);
    row->addWidget(mic_);
    send_ = new QToolButton();
    send_->setObjectName(QStringLiteral("sendButton"));
    // The paper plane flies to the left, onward in a right-to-left line.
    send_->setIcon(QPixmap::fromImage(iconPixmap(AppIcon::Send, theme::blue, 24).toImage().mirrored(true, false)));
    send_->setIconSize(QSize(24, 24));
    send_->setAutoRaise(true);
    send_->setToolTip(text("إرسال"));
    row->addWidget(send_);
    outer->addWidget(inputRow);

    // The model reads and writes the request through this object, so it is set before any
    // connection below can start send or toggleListening.
    model_->input = dictationField(input_);
    connect(input_, &QLineEdit::returnPressed, this, [this] { startDetached(model_->send()); });
    connect(send_, &QToolButton::clicked, this, [this] { startDetached(model_->send()); });
    connect(mic_, &QToolButton::clicked, this, [this] { startDetached(model_->toggleListening()); });
    connect(cloudButton, &QToolButton::clicked, this, [this] { startDetached(openRemoteSettings()); });
    connect(model_, &ChatModel::changed, this, &AssistantPage::refresh);
    connect(model_, &ChatModel::scrollToEnd, this, &AssistantPage::goBottom);
    // The model was created before its signals were connected, so this first call draws the state
    // and messages it already holds. The settings are loaded last, so that a change signalled by
    // the load reaches refresh.
    refresh();
    input_->setFocus();
    startDetached(model_->loadRemoteSettings());
}

AssistantPage::~AssistantPage() = default;

void AssistantPage::refresh() {
    const ChatModel& m = *model_;
    mode_->setText(m.modeLabel());
    // Messages and bubbles are matched by index. With 3 bubbles and 5 messages, the first three
    // are only updated, then i = 3 and i = 4 each equal bubbles_.size() and append one. This
    // relies on messages being added at the end and never removed or reordered; the buttons'
    // handlers keep the index i too.
    for (size_t i = 0; i < m.messages.size(); ++i) {
        const AssistantMessage& message = m.messages[i];
        if (i == bubbles_.size()) {
            auto* bubble = new ChatBubble(message);
            auto* line = new QHBoxLayout();
            line->setContentsMargins(0, 0, 0, 0);
            // The user's own request at the end side of the line, the assistant's at the start.
            if (message.fromUser) line->addStretch(1);
            line->addWidget(bubble);
            if (!message.fromUser) line->addStretch(1);
            listLayout_->addLayout(line);
            connect(bubble, &ChatBubble::confirmClicked, this, [this, i] { startDetached(model_->confirm(i)); });
            connect(bubble, &ChatBubble::cancelClicked, this, [this, i] { startDetached(model_->cancelDraft(i)); });
            connect(bubble, &ChatBubble::cloudClicked, this, [this, i] { startDetached(model_->sendViaCloud(i)); });
            bubbles_.push_back(bubble);
        }
        bubbles_[i]->follow(message, m.busy, m.offersCloudRetry(message));
    }
    busyBar_->setVisible(m.busy);
    for (QPushButton* chip : chips_) chip->setEnabled(!m.busy);
    voiceStatus_->setVisible(!m.voiceStatus.isEmpty());
    voiceStatus_->setText(m.voiceStatus);
    voiceStatus_->setStyleSheet(QStringLiteral("font-weight: 700; padding: 6px; color: %1;")
                                    .arg(m.listening ? theme::blue.name() : kDark.name()));
    mic_->setIcon(m.listening ? appIcon(AppIcon::Stop, theme::red) : appIcon(AppIcon::Mic, theme::blue));
    mic_->setToolTip(m.listening ? text("إيقاف الاستماع") : text("أمر صوتي"));
    mic_->setEnabled(!m.busy);
    send_->setEnabled(!m.busy);
}

// The zero timer waits until control is back in the event loop, so a bubble added by refresh in
// the same turn is already in the layout. A hidden list is left alone, and following isn't
// switched on for it.
void AssistantPage::goBottom() {
    QPointer<AssistantPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->list_->isVisible()) return;
        self->followEnd_ = true;
        // Lays the new bubbles out now, so that the bar's values are read as late and as complete
        // as possible; growth after this point reaches the rangeChanged handler.
        self->list_->widget()->layout()->activate();
        QScrollBar* bar = self->list_->verticalScrollBar();
        // Two animations running together would both write the bar's value, so the earlier one is
        // stopped first.
        if (self->toEnd_) self->toEnd_->stop();
        auto* animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(220);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(bar->maximum());
        self->toEnd_ = animation;
        // The animation deletes itself when it stops, which clears the QPointer toEnd_; the
        // rangeChanged handler uses that to tell a running scroll from a finished one.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

QCoro::Task<void> AssistantPage::openRemoteSettings() {
    QPointer<AssistantPage> self(this);
    // Held in the coroutine's frame, so it lasts across the waits below until the action ends.
    const PopupAhead ahead;  // the settings' dialog, once read from the platform
    if (!model_->signedIn()) {
        showMessage(this, text("سجّل دخولك إلى حسابك أولًا من الإعدادات."));
        co_return;
    }
    AssistantSettings settings;
    // Settings the model already has are shown without a new request. Otherwise they are fetched
    // for the sheet alone; the model's own copy isn't filled here.
    if (model_->remoteSettings) {
        settings = *model_->remoteSettings;
    } else {
        AssistantApi& api = model_->api;
        settings = co_await api.settings();  // a failure ends the action and reaches the error log
        if (!self) co_return;
    }
    auto* dialog = new SheetDialog(this);
    dialog->setObjectName(QStringLiteral("remoteAssistantDialog"));
    dialog->setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(dialog->panel());
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<ChatModel> model(model_);
    // The lambda is not a coroutine itself: it returns the model's task, so its captured pointer
    // is not needed once the call has returned. If the model is gone, it returns a task that does
    // nothing, and the sheet takes that as success.
    RemoteAssistantSheet::OnChanged onChanged = [model](bool enabled) -> QCoro::Task<void> {
        if (!model) return []() -> QCoro::Task<void> { co_return; }();
        return model->setRemoteEnabled(enabled);
    };
    layout->addWidget(new RemoteAssistantSheet(settings, std::move(onChanged)));
    co_await dialog->run();
}

}  // namespace tpos
