/*
 * Lets one text be edited over ruled paper and keeps it in the app database under a single key.
 * The constructor shows a busy indicator and starts load(), which fills the editor and brings it
 * to the front. From then on a change arms the delay timer, whose end calls saveNow(); the
 * destructor calls it directly. formatting_ and loaded_ keep the page's own edits from looping or
 * being saved, and lastSaved_ skips a text already handed over for writing.
 */
#include "shell/notes_page.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "common/async.h"
#include "database/app_database.h"
#include "ui/formatting.h"
#include "ui/page_bar.h"

namespace tpos {
namespace {

const char* const kNotesKey = "daily_notes";

// Started without waiting: it holds its own copy of the text, so it outlives the page.
QCoro::Task<void> storeNote(std::string text) {
    co_await AppDatabase::instance().setSetting(kNotesKey, std::move(text));
}

// Every block of the document takes the fixed line height of the rules. (A plain-text editor
// lays its lines out by the font's own spacing, so the field is a rich-text editor that takes
// plain text only.)
void fixLineHeight(QTextEdit* editor) {
    QTextDocument* document = editor->document();
    bool fixed = true;
    for (QTextBlock block = document->begin(); block.isValid() && fixed; block = block.next()) {
        fixed = block.blockFormat().lineHeightType() == QTextBlockFormat::FixedHeight;
    }
    // Merging the format is itself a change of the document, so one that is already right is left
    // alone.
    if (fixed) return;
    QTextBlockFormat format;
    format.setLineHeight(RuledPaper::kLineHeight, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
}

}  // namespace

void RuledPaper::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(QColor(0xDC, 0xE3, 0xE8), 1));
    // The 10 px top padding in the editor's style plus one 28 px line puts the first rule at 38,
    // then 66, 94 and so on.
    for (int y = kFirstLine; y < height(); y += kLineHeight) p.drawLine(10, y, width() - 10, y);
}

NotesPage::NotesPage(std::unique_ptr<OneShotTimer> saveTimer, QWidget* parent)
    : QWidget(parent),
      saveTimer_(saveTimer ? std::move(saveTimer) : std::make_unique<QtOneShotTimer>()),
      body_(new QStackedWidget()),
      editor_(new QTextEdit()) {
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("notesPage"), QStringLiteral("ملاحظات"));

    auto* holder = new QWidget();
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(12, 12, 12, 12);
    auto* sheet = new RuledPaper();
    sheet->setObjectName(QStringLiteral("notesSheet"));
    sheet->setAttribute(Qt::WA_StyledBackground);
    sheet->setStyleSheet(QStringLiteral("#notesSheet { background: white; border-radius: 6px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(sheet);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 30));
    sheet->setGraphicsEffect(shadow);
    auto* sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    editor_->setObjectName(QStringLiteral("notesField"));
    editor_->setAcceptRichText(false);
    editor_->setPlaceholderText(QStringLiteral("اكتب هنا..."));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setStyleSheet(QStringLiteral(
        "QTextEdit { background: transparent; border: none; font-size: 16px; color: #0F1E3C;"
        " padding: 10px 14px 14px 14px; }"));
    editor_->viewport()->setAutoFillBackground(false);
    // The document's default margin would push the text off the rules, which count on the padding
    // alone.
    editor_->document()->setDocumentMargin(0);
    sheetLayout->addWidget(editor_);
    holderLayout->addWidget(sheet);

    body_->addWidget(busyIndicator());
    body_->addWidget(holder);
    layout->addWidget(body_, 1);

    connect(editor_, &QTextEdit::textChanged, this, [this] {
        // fixLineHeight() changes the document and so emits textChanged again from inside this
        // slot; the flag ends that inner call.
        if (formatting_) return;
        formatting_ = true;
        fixLineHeight(editor_);  // pasted or new lines too
        formatting_ = false;
        if (loaded_) scheduleSave();
    });
    startDetached(load());
}

NotesPage::~NotesPage() {
    // The editor is a child widget and is deleted after this class's members, so its signals must
    // stop reaching the lambda first.
    editor_->disconnect(this);
    saveTimer_->cancel();
    saveNow();
}

QCoro::Task<void> NotesPage::load() {
    QPointer<NotesPage> self(this);
    const std::string stored = co_await AppDatabase::instance().setting(kNotesKey);
    // The page may be closed while the setting is read, so no member is touched before this check.
    if (!self) co_return;
    const QString text = QString::fromStdString(stored);
    // loaded_ is still false here, so the textChanged this causes schedules no save.
    editor_->setPlainText(text);
    lastSaved_ = text;
    loaded_ = true;
    body_->setCurrentIndex(1);
    editor_->setFocus();
}

void NotesPage::scheduleSave() {
    saveTimer_->start(kSaveDelay, [this] { saveNow(); });
}

void NotesPage::saveNow() {
    // Until the stored text arrives the editor is empty, and a save would overwrite the note with
    // nothing.
    if (!loaded_) return;
    const QString text = editor_->toPlainText();
    if (text == lastSaved_) return;
    lastSaved_ = text;
    ++writesStarted_;
    startDetached(storeNote(text.toStdString()));
}

}  // namespace tpos
