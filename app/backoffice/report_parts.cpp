/*
 * Builds the widgets that report pages are put together from. A page places its content in a
 * ReportBody, usually a column made by scrollingColumn, and adds lists that grow to their full
 * height so that the outer area does the scrolling. SegmentedControl reports a press without
 * adopting it, which leaves the page in charge of what is shown as chosen. The label helpers fix
 * the text format and style, and leave ownership to the layout or parent the caller gives them.
 */
#include "backoffice/report_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Keeps a list as tall as all its lines whenever its rows change.
void followLines(RowListView* list) {
    // Adds up the height of the rows and the frame at top and bottom: three rows of 48 with a
    // frame of 1 give 146. An empty model leaves just the frame.
    auto fit = [list] {
        int height = 0;
        for (int i = 0; i < list->model()->rowCount(); ++i) height += list->sizeHintForRow(i);
        list->setFixedHeight(height + 2 * list->frameWidth());
    };
    QAbstractItemModel* model = list->model();
    // These cover rows that come and go. A row whose data changes in place does not trigger a new
    // measurement. With the list as context, the connections end when it is destroyed.
    QObject::connect(model, &QAbstractItemModel::modelReset, list, fit);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, list, fit);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, list, fit);
    // Measures the rows already in the model, for which no signal will come.
    fit();
}

}  // namespace

ReportBody::ReportBody(QWidget* content, QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("reportBody"));
    // The order matters: showProgress and showContent address these pages as 0 and 1. A stacked
    // widget shows the first page added, so the body starts with the turning circle.
    addWidget(busyIndicator());
    addWidget(content);
}

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("segmentedControl"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i]);
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const bool first = i == 0;
        const bool last = i == labels.size() - 1;
        // Rounded only on the outer ends; the first choice stands at the right of these right-to-left pages.
        button->setStyleSheet(QStringLiteral("QPushButton { border-radius: 0; %1 %2 padding: 8px 12px; }"
                                             "QPushButton:checked { background: #DBE6FD; color: #1D4FD7;"
                                             " font-weight: 700; border-color: #2563EB; }")
                                  .arg(first ? QStringLiteral("border-top-right-radius: 10px; border-bottom-right-radius: 10px;")
                                             : QString(),
                                       last ? QStringLiteral("border-top-left-radius: 10px; border-bottom-left-radius: 10px;")
                                            : QString()));
        // A checkable button has already toggled itself when clicked arrives, so the former state
        // is restored first. With choice 0 shown, pressing 2 unchecks 2 again and announces
        // chosen(2); pressing 0 checks it again and announces nothing. The listener calls
        // setCurrent if it accepts the choice.
        connect(button, &QPushButton::clicked, this, [this, i] {
            const int shown = current_;
            setCurrent(shown);
            if (i != shown) Q_EMIT chosen(i);
        });
        row->addWidget(button);
        buttons_.append(button);
    }
    setCurrent(0);
}

// Emits no chosen signal, so a page can call it while redrawing without starting another choice.
// An index outside the list leaves no button checked.
void SegmentedControl::setCurrent(int index) {
    current_ = index;
    for (int i = 0; i < buttons_.size(); ++i) buttons_[i]->setChecked(i == index);
}

QScrollArea* scrollingColumn(QVBoxLayout** column) {
    auto* area = new QScrollArea();
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget();
    inner->setObjectName(QStringLiteral("column"));
    *column = new QVBoxLayout(inner);
    (*column)->setContentsMargins(18, 4, 18, 18);
    (*column)->setSpacing(10);
    // The layout is set on inner before this call, as QScrollArea expects. The area then owns
    // inner, and the caller goes on filling it through column.
    area->setWidget(inner);
    return area;
}

RowListView* fullHeightList(RowListModel* model, const QString& objectName) {
    auto* list = new RowListView(model);
    list->setObjectName(objectName);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followLines(list);
    return list;
}

// The result has one invisible character more than the date, 11 for "2025-03-01", so it is meant
// for display and not for comparing or parsing.
QString dateAfterWords(const QString& date) { return QChar(0x200E) + date; }

// Hides neither the notice nor the list; switching between them as rows come and go is left to the
// caller.
RowListView* addListPart(QVBoxLayout* column, QLabel* emptyNotice, RowListModel* model, const QString& objectName) {
    column->addWidget(thinDivider());
    column->addWidget(emptyNotice);
    RowListView* list = fullHeightList(model, objectName);
    column->addWidget(list);
    return list;
}

QLabel* amountLabel(const QString& objectName, const QString& styleSheet) {
    auto* label = new QLabel();
    label->setObjectName(objectName);
    // Plain text, because a QLabel would otherwise guess the format and could read names or
    // amounts holding markup as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setLayoutDirection(Qt::LeftToRight);
    label->setStyleSheet(styleSheet);
    return label;
}

QLabel* headingLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 800; color: #0F1E3C;"));
    return label;
}

QLabel* noticeLabel(const QString& text, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #6B7280; padding: 18px;"));
    return label;
}

}  // namespace tpos
