/*
 * Lists the deletable sections from one static table and runs the confirmation and deletion of the
 * one chosen. The constructor gives each entry a row and a button that starts remove with the
 * entry's key. remove looks the key up in the same table, asks for the typed word, passes the key
 * to AppDatabase and reports the outcome in a message. The key therefore ties together table,
 * widget names and database call, and must match in all three.
 */
#include "backoffice/data_deletion_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "backoffice/report_parts.h"
#include "common/async.h"
#include "database/app_database.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/page_parts.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Lays out one entry as optional mark, texts and button. The button arrives already connected and
// becomes a child of the row through the layout. The texts take all spare width, which pushes the
// button to the far end.
QWidget* sectionRow(const DeletionSection& section, QToolButton* button) {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("section_") + section.key);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(12);
    // Entries without a mark get no placeholder, so their texts start at the row's edge.
    if (section.mark) {
        auto* mark = new QLabel();
        mark->setPixmap(iconPixmap(*section.mark, theme::red, 24));
        layout->addWidget(mark, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* title = new QLabel(section.title);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-weight: 700; color: #0F1E3C;"));
    auto* description = new QLabel(section.description);
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 12px;"));
    texts->addWidget(title);
    texts->addWidget(description);
    layout->addLayout(texts, 1);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace

// The table is built on the first call and the same vector is returned from then on, so references
// and iterators into it stay valid until the program exits. The keys are identifiers, not display
// text: renaming one changes what deleteSection receives and the names by which the row and its
// button are found.
const std::vector<DeletionSection>& deletionSections() {
    static const std::vector<DeletionSection> sections = {
        {QStringLiteral("fresh_start"), QStringLiteral("بدء جديد مع إبقاء المنتجات"),
         QStringLiteral("يحذف الفواتير والكميات والصندوق والمركز المالي، ويُبقي المنتجات والباركود والأسعار وأسماء العملاء "
                        "والموردين وأرصدتهم كأرصدة افتتاحية."),
         AppIcon::Refresh},
        {QStringLiteral("all_business_data"), QStringLiteral("حذف كل شيء"),
         QStringLiteral("يحذف كل البيانات دون استثناء: المنتجات والعملاء والموردين والفواتير والمخزون والصندوق والإعدادات، "
                        "ويعود التطبيق كما كان بعد تثبيته أول مرة."),
         AppIcon::Bin},
        {QStringLiteral("sales"), QStringLiteral("بيانات المبيعات"),
         QStringLiteral("يحذف الفواتير والمرتجعات وحركاتها. يبقى المخزون الحالي كما هو."), std::nullopt},
        {QStringLiteral("purchases"), QStringLiteral("بيانات المشتريات"),
         QStringLiteral("يحذف فواتير الشراء والمرتجعات وحركاتها. يبقى المخزون الحالي كما هو."), std::nullopt},
        {QStringLiteral("customers"), QStringLiteral("العملاء"), QStringLiteral("يتطلب حذف المبيعات المرتبطة أولاً."),
         std::nullopt},
        {QStringLiteral("suppliers"), QStringLiteral("الموردون"), QStringLiteral("يتطلب حذف المشتريات المرتبطة أولاً."),
         std::nullopt},
        {QStringLiteral("products"), QStringLiteral("المنتجات والمخزون"),
         QStringLiteral("يتطلب حذف فواتير البيع والشراء أولاً."), std::nullopt},
        {QStringLiteral("expenses"), QStringLiteral("المصروفات"),
         QStringLiteral("يحذف المصروفات وحركات الصندوق المرتبطة بها."), std::nullopt},
        {QStringLiteral("cash"), QStringLiteral("حركات الخزينة اليدوية"),
         QStringLiteral("يحذف الإيداع والسحب اليدوي وإغلاقات الصندوق فقط."), std::nullopt},
    };
    return sections;
}

// Spaces around the word are accepted, but an empty field, the word typed twice or any extra
// letter fails.
bool confirmsDeletion(const QString& typed) { return typed.trimmed() == QStringLiteral("حذف"); }

DataDeletionPage::DataDeletionPage(QWidget* parent) : QWidget(parent) {
    // Qualified because a plain tr inside a QObject subclass would resolve to the class's own
    // static tr, which does not take an Arabic and English pair.
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("dataDeletionPage"),
                                     tpos::tr(QStringLiteral("إدارة وحذف البيانات"), QStringLiteral("Manage data")));
    QVBoxLayout* column = nullptr;
    // scrollingColumn fills in column through the pointer, so nothing may be added to column
    // before this call.
    layout->addWidget(scrollingColumn(&column), 1);
    bool first = true;
    for (const DeletionSection& section : deletionSections()) {
        // The divider goes before every row but the first, so nine sections get eight dividers and
        // none trails at the end.
        if (!first) column->addWidget(thinDivider());
        first = false;
        auto* button = new QToolButton();
        button->setObjectName(QStringLiteral("delete_") + section.key);
        button->setIcon(appIcon(AppIcon::Bin, theme::red));
        button->setIconSize(QSize(22, 22));
        button->setAutoRaise(true);
        button->setToolTip(QStringLiteral("حذف ") + section.title);
        const QString key = section.key;
        connect(button, &QToolButton::clicked, this, [this, key] { startDetached(remove(key)); });
        column->addWidget(sectionRow(section, button));
    }
    // Takes up the height left over, keeping the rows together at the top.
    column->addStretch(1);
}

// Searches all descendants by object name, since the button sits inside its row and not directly
// under the page. Returns null when no section has that key.
QToolButton* DataDeletionPage::deleteButton(const QString& section) const {
    return findChild<QToolButton*>(QStringLiteral("delete_") + section);
}

// Runs from the lookup to the final message, with two waits during which the page may vanish: the
// dialog and the deletion. After each one, self is checked before the page is used.
QCoro::Task<void> DataDeletionPage::remove(QString section) {
    QPointer<DataDeletionPage> self(this);
    const auto& sections = deletionSections();
    const auto found = std::find_if(sections.begin(), sections.end(),
                                    [&](const DeletionSection& s) { return s.key == section; });
    // An unknown key ends here, before any dialog opens or the database is called.
    if (found == sections.end()) co_return;
    const DeletionSection shown = *found;

    auto [dialog, layout] =
        backofficeDialog(this, QStringLiteral("حذف ") + shown.title + QStringLiteral("؟"), QStringLiteral("deleteSectionDialog"));
    addText(layout, shown.description + QStringLiteral("\n\nلا يمكن التراجع. اكتب كلمة حذف للتأكيد."),
            QStringLiteral("deleteMessage"));
    QLineEdit* word = addField(layout, QStringLiteral("اكتب: حذف"), QString(), QStringLiteral("confirmWordField"));
    QWidget* buttons = dialogButtons(dialog, QStringLiteral("إلغاء"), QStringLiteral("حذف نهائي"));
    auto* remove = buttons->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    makeDangerous(remove);
    // The filled button closes the dialog either way; only the typed word makes it a yes.
    QObject::disconnect(remove, &QPushButton::clicked, nullptr, nullptr);
    SheetDialog* shownDialog = dialog;
    // The word is judged at the moment of the click, not while typing. With the dialog as context
    // object, the connection ends when the dialog is destroyed.
    connect(remove, &QPushButton::clicked, dialog, [shownDialog, word] {
        if (confirmsDeletion(word->text())) {
            shownDialog->accept();
        } else {
            shownDialog->reject();
        }
    });
    layout->addWidget(buttons);
    word->setFocus();
    const bool confirmed = co_await dialog->run();
    // A wrong word ends the same way as cancelling: nothing is deleted and no message appears.
    if (!self || !confirmed) co_return;

    try {
        // From here the deletion no longer needs the page. A failure, such as the database turning
        // the section down, arrives as an exception; its text is shown if the page still exists,
        // and the success message is skipped.
        auto task = AppDatabase::instance().deleteSection(shown.key.toStdString());
        co_await std::move(task);
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (self) showMessage(self, QStringLiteral("تم حذف ") + shown.title);
}

}  // namespace tpos
