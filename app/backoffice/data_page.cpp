/*
 * Builds the page for backups and data files, whose tiles start coroutines that call AppDatabase
 * and show the outcome on the page. A tile click hands its task to startDetached, so no caller
 * awaits it and the action has to deal with failure itself: the awaited database calls sit in try
 * blocks and an exception becomes a message. The page can be destroyed while an action is
 * suspended, so the coroutines keep it in a QPointer and test that before using it again. Two
 * dialogs take part: the sheet of daily backups starts a restore for the tapped row, and the CSV
 * choice returns the kind that the export needs.
 */
#include "backoffice/data_page.h"

#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "backoffice/report_parts.h"
#include "backoffice/tiles.h"
#include "common/async.h"
#include "database/app_database.h"
#include "ui/form_parts.h"
#include "ui/formatting.h"
#include "ui/page_parts.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

QString pathOf(const Row& row) { return QString::fromStdString(jsonString(row.value("path", Json()))); }

// The size is read from disk while the line is being built, not stored in the row. QFileInfo
// reports 0 for a file that no longer exists, so such a row still appears, with a size of 0.
ListLine backupLine(const Row& row) {
    const QString path = pathOf(row);
    ListLine line;
    line.icon = AppIcon::Document;
    line.iconColor = theme::grey;
    line.title = dailyBackupTitle(path);
    line.subtitle = backupSizeText(QFileInfo(path).size());
    line.endIcon = AppIcon::Refresh;
    line.endIconColor = theme::blue;
    return line;
}

// Restores the tapped day after a confirmation; the sheet closes only when it worked.
QCoro::Task<void> restoreDay(QPointer<QWidget> page, QPointer<SheetDialog> sheet, QString path) {
    // The question is asked over the sheet, which stays open behind it, so a refusal leaves the
    // list of days as it was.
    auto asked = confirm(sheet, QStringLiteral("سيتم استبدال البيانات الحالية بنسخة هذا اليوم. متابعة؟"));
    const bool go = co_await std::move(asked);
    if (!go) co_return;
    try {
        auto task = AppDatabase::instance().restoreBackupFile(path.toStdString());
        co_await std::move(task);
    } catch (const std::exception& error) {
        if (page) showMessage(page, QStringLiteral("تعذرت الاستعادة: ") + failureText(error));
        co_return;
    }
    // The sheet and the page are tested separately because either can go away during the restore.
    // If only the sheet is gone, the page still gets its success message.
    if (sheet) sheet->accept();
    if (page) showMessage(page, QStringLiteral("تمت الاستعادة"));
}

}  // namespace

// lastIndexOf gives -1 for a separator that is absent, so the larger of the two results is the
// last separator of either kind, and a bare file name passes through uncut. For example
// "C:\data\tolvane-2024-05-01.json" becomes "2024-05-01".
QString dailyBackupTitle(const QString& path) {
    QString name = path;
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (cut >= 0) name = name.mid(cut + 1);
    return name.remove(QStringLiteral("tolvane-")).remove(QStringLiteral(".json"));
}

// The division is done in double and llround rounds halves away from zero: 1536 bytes are 1.5 and
// show as 2, while 500 bytes are about 0.49 and show as 0.
QString backupSizeText(long long bytes) {
    return QString::number(std::llround(static_cast<double>(bytes) / 1024.0)) + QStringLiteral(" كيلوبايت");
}

// Collects the paths first, then builds the sheet and waits until it closes. With no backups the
// sheet still opens, but holds just a note and no list.
QCoro::Task<void> showDailyBackups(QWidget* context) {
    QPointer<QWidget> page(context);
    std::vector<Row> rows;
    for (const std::string& path : AppDatabase::instance().dailyBackups()) rows.push_back(Json{{"path", path}});
    // A null context gives a null QPointer, so the coroutine ends here before a sheet is created.
    if (!page) co_return;

    auto* sheet = new SheetDialog(context);
    sheet->setObjectName(QStringLiteral("dailyBackupsSheet"));
    sheet->setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(dialogTitle(QStringLiteral("النسخ اليومية التلقائية")));
    addText(layout,
            rows.empty() ? QStringLiteral("لم تُؤخذ نسخة بعد. تُؤخذ أول واحدة بعد دقائق من فتح التطبيق.")
                         : QStringLiteral("اختر يوماً لاستعادته. ستُحفظ نسخة إنقاذ من الحالي قبل الاستبدال."),
            QStringLiteral("backupsNote"))
        ->setStyleSheet(QStringLiteral("color: #6B7280;"));
    if (!rows.empty()) {
        auto* model = new RowListModel(backupLine, sheet);
        model->showRows(rows, true);
        RowListView* list = dialogList(model, QStringLiteral("backupList"));
        layout->addWidget(list);
        QPointer<SheetDialog> shown(sheet);
        // The sheet is the context object of this connection, so Qt drops the connection when the
        // sheet is destroyed and the raw model pointer is not used after that. The path is copied
        // into restoreDay's own parameter, so the restore does not depend on the row staying in
        // the model.
        QObject::connect(list, &RowListView::lineClicked, sheet, [page, shown, model](int row, RowListView::Part) {
            if (const Row* backup = model->rowAt(row)) startDetached(restoreDay(page, shown, pathOf(*backup)));
        });
        list->setFocus();
    }
    // The result is not needed: restoreDay closes the sheet and reports on its own, and a
    // dismissal changes nothing.
    co_await sheet->run();
}

// Each option writes its kind into a shared string and accepts the dialog, and the coroutine reads
// that string once run() returns. The kinds, such as "products" or "sales", are passed on
// unchanged by exportCsv as the database's argument, so they must stay in step with what it
// accepts.
QCoro::Task<std::optional<QString>> chooseCsvKind(QWidget* context) {
    auto [dialog, layout] = backofficeDialog(context, QStringLiteral("اختر البيانات"), QStringLiteral("csvKindDialog"));
    // Shared between the coroutine and the click handlers, so the string lives as long as either
    // still holds it.
    auto chosen = std::make_shared<QString>();
    // An ordinary pointer variable for the lambdas to capture, since C++17 does not allow a
    // structured binding to be captured.
    SheetDialog* shown = dialog;
    for (const auto& [kind, label] : {std::pair{"products", "المنتجات"}, std::pair{"customers", "العملاء"},
                                      std::pair{"suppliers", "الموردون"}, std::pair{"sales", "فواتير البيع"},
                                      std::pair{"purchases", "فواتير الشراء"}, std::pair{"inventory", "حركات المخزون"}}) {
        auto* option = new QPushButton(QString::fromUtf8(label));
        option->setObjectName(QStringLiteral("csv_") + QLatin1String(kind));
        option->setFlat(true);
        option->setStyleSheet(QStringLiteral("QPushButton { text-align: right; padding: 10px 8px; border: none; }"
                                             "QPushButton:hover, QPushButton:focus { background: #EEF3FE; }"));
        const QString value = QLatin1String(kind);
        QObject::connect(option, &QPushButton::clicked, dialog, [shown, chosen, value] {
            *chosen = value;
            shown->accept();
        });
        layout->addWidget(option);
    }
    const bool picked = co_await dialog->run();
    // A dismissed dialog returns no value rather than an empty string, so the caller can tell it
    // from a choice.
    if (!picked) co_return std::nullopt;
    co_return *chosen;
}

DataPage::DataPage(QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = pageColumn(this, QStringLiteral("dataPage"),
                                     tpos::tr(QStringLiteral("البيانات والنسخ الاحتياطي"), QStringLiteral("Data & backup")));
    QVBoxLayout* column = nullptr;
    layout->addWidget(scrollingColumn(&column), 1);

    auto* advice = new QLabel(QStringLiteral(
        "يأخذ التطبيق نسخة احتياطية تلقائية كل يوم ويحتفظ بآخر ١٤ يوماً. ومع ذلك احفظ نسخة على Drive أو على جهاز آخر "
        "بين حين وآخر — النسخة التي بجانب البيانات تضيع معها إذا احترق الجهاز."));
    advice->setObjectName(QStringLiteral("backupAdvice"));
    advice->setTextFormat(Qt::PlainText);
    advice->setWordWrap(true);
    advice->setStyleSheet(QStringLiteral("background: #EEF3FE; color: #1E3A8A; border-radius: 12px; padding: 12px;"));
    column->addWidget(advice);

    // Describes a tile as data. The action is a pointer to a DataPage member; the daily backups
    // are shown by a free function, which cannot be stored there, so nullptr stands for that one.
    struct Tool {
        const char* title;
        const char* subtitle;
        AppIcon icon;
        QCoro::Task<void> (DataPage::*action)();
    };
    const Tool tools[] = {
        {"النسخ اليومية التلقائية", "اعرضها واسترجع أي يوم", AppIcon::History, nullptr},
        {"إنشاء نسخة احتياطية", "تصدير جميع البيانات", AppIcon::CloudUpload, &DataPage::createBackup},
        {"استعادة نسخة", "استبدال البيانات الحالية", AppIcon::Refresh, &DataPage::restoreFromFile},
        {"استيراد Excel", "استيراد المنتجات والعملاء والموردين — لا تستخدم استعادة نسخة", AppIcon::Grid,
         &DataPage::importWorkbook},
        {"تصدير Excel", "المنتجات والعملاء والموردون والفواتير والمخزون والصندوق", AppIcon::ArrowIn,
         &DataPage::exportWorkbook},
        {"تصدير CSV", "اختر المنتجات أو العملاء أو الموردين أو الفواتير أو المخزون", AppIcon::Document,
         &DataPage::exportCsv},
    };
    int index = 0;
    for (const Tool& tool : tools) {
        // Copied out of the table because the lambda runs long after the constructor's local array
        // is gone; a captured reference to the entry would dangle.
        auto action = tool.action;
        auto* tile = new ToolTile(QString::fromUtf8(tool.title), QString::fromUtf8(tool.subtitle), tool.icon, [this, action] {
            startDetached(action != nullptr ? (this->*action)() : showDailyBackups(this));
        });
        // The object name carries the tile's position in the table, from tool_0 to tool_5, and
        // tile() finds it by that name. Reordering the table therefore changes which tile an index
        // means.
        tile->setObjectName(QStringLiteral("tool_%1").arg(index++));
        column->addWidget(tile);
    }

    auto* footnote = new QLabel(QStringLiteral("أعمدة Excel المقبولة: اسم المنتج، الفئة، سعر البيع، التكلفة، الكمية، حد "
                                               "الطلب، الباركود.\n\nالباركود اختياري."));
    footnote->setObjectName(QStringLiteral("columnsNote"));
    footnote->setTextFormat(Qt::PlainText);
    footnote->setWordWrap(true);
    footnote->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 12px; padding: 6px 2px;"));
    column->addWidget(footnote);
    column->addStretch(1);
}

// Looks the tile up by object name among the children; an index outside the table, such as 6,
// gives nullptr.
ToolTile* DataPage::tile(int index) const { return findChild<ToolTile*>(QStringLiteral("tool_%1").arg(index)); }

QCoro::Task<void> DataPage::createBackup() {
    QPointer<DataPage> self(this);
    try {
        co_await AppDatabase::instance().createBackup();
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (self) showMessage(self, QStringLiteral("تم إنشاء النسخة الاحتياطية"));
}

QCoro::Task<void> DataPage::restoreFromFile() {
    QPointer<DataPage> self(this);
    auto asked = confirm(this, QStringLiteral("سيتم استبدال البيانات الحالية. هل تريد المتابعة؟"));
    const bool go = co_await std::move(asked);
    // The page is tested after the question too, because it can close while the question is open.
    // Nothing has been replaced at this point.
    if (!self || !go) co_return;
    bool restored = false;
    try {
        restored = co_await AppDatabase::instance().restoreBackup();
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (!self) co_return;
    // A false result is not an error: it is reported as no file having been chosen, whereas a
    // failure arrives as an exception above.
    showMessage(self, restored ? QStringLiteral("تمت استعادة البيانات وحُفظت نسخة إنقاذ تلقائية من البيانات السابقة. "
                                                "ستُرسل إلى أجهزتك الأخرى.")
                               : QStringLiteral("لم تختر ملفاً، فلم يتغيّر شيء."));
}

QCoro::Task<void> DataPage::importWorkbook() {
    QPointer<DataPage> self(this);
    int imported = 0;
    try {
        imported = co_await AppDatabase::instance().importExcel();
    } catch (...) {
        // Whatever went wrong, the file could not be taken in.
        if (self) showMessage(self, QStringLiteral("تعذر قراءة الملف"));
        co_return;
    }
    if (!self) co_return;
    // Zero records is treated as a likely mix-up of files and answered with a hint about the right
    // tile and sheet names. A count of 12 is put into the success text instead.
    showMessage(self, imported != 0 ? QStringLiteral("تم استيراد %1 سجل بنجاح").arg(imported)
                                    : QStringLiteral("لم يُستورد أي سجل. اختر «استيراد Excel» لهذا الملف، وليس «استعادة "
                                                     "نسخة». وتأكد من وجود أوراق Products وCustomers وSuppliers."));
}

QCoro::Task<void> DataPage::exportWorkbook() {
    QPointer<DataPage> self(this);
    std::string path;
    try {
        path = co_await AppDatabase::instance().exportExcel();
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (self) showMessage(self, savedFileMessage(QString::fromStdString(path)));
}

QCoro::Task<void> DataPage::exportCsv() {
    QPointer<DataPage> self(this);
    auto choice = chooseCsvKind(this);
    const std::optional<QString> kind = co_await std::move(choice);
    // A dismissed choice ends the export silently, with no message and no database call.
    if (!self || !kind) co_return;
    std::string path;
    try {
        auto task = AppDatabase::instance().exportCsv(kind->toStdString());
        path = co_await std::move(task);
    } catch (const std::exception& error) {
        if (self) showMessage(self, failureText(error));
        co_return;
    }
    if (self) showMessage(self, savedFileMessage(QString::fromStdString(path)));
}

}  // namespace tpos
