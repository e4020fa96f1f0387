#include "backoffice/report_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/busy_spinner.h"
#include "ui/icons.h"
#include "ui/navigation.h"
#include "ui/row_list.h"
#include "ui/sheet_dialog.h"
#include "ui/theme.h"

namespace tpos {
namespace {

// Keeps a list as tall as all its lines whenever its rows change.
void followLines(RowListView* list) {
    auto fit = [list] {
        int height = 0;
        for (int i = 0; i < list->model()->rowCount(); ++i) height += list->sizeHintForRow(i);
        list->setFixedHeight(height + 2 * list->frameWidth());
    };
    QAbstractItemModel* model = list->model();
    QObject::connect(model, &QAbstractItemModel::modelReset, list, fit);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, list, fit);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, list, fit);
    fit();
}

// Shows the back button while its page stands in the navigator's stack above the home.
class BackButton : public QToolButton {
public:
    explicit BackButton(QWidget* page) : page_(page) {
        setObjectName(QStringLiteral("backButton"));
        setIcon(appIcon(AppIcon::Back, theme::navy));
        setIconSize(QSize(22, 22));
        setAutoRaise(true);
        setToolTip(QStringLiteral("رجوع"));
        connect(this, &QToolButton::clicked, this, [this] {
            if (Navigator* navigator = pushedOn()) navigator->pop(page_);
        });
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == page_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) {
            setVisible(pushedOn() != nullptr);
        }
        return false;
    }

private:
    Navigator* pushedOn() const {
        auto* navigator = qobject_cast<Navigator*>(page_->parentWidget());
        return navigator != nullptr && navigator->home() != page_ ? navigator : nullptr;
    }
    QWidget* page_;
};

}  // namespace

QVBoxLayout* pageColumn(QWidget* page, const QString& objectName, const QString& title,
                        std::initializer_list<QWidget*> actions) {
    page->setObjectName(objectName);
    page->setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget();
    bar->setObjectName(QStringLiteral("titleBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 14, 18, 10);
    auto* back = new BackButton(page);
    back->hide();
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("pageTitle"));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 23px; font-weight: 900; color: #0F1E3C;"));
    row->addWidget(back);
    row->addSpacing(6);
    row->addWidget(label, 1);
    for (QWidget* action : actions) row->addWidget(action);
    layout->addWidget(bar);
    return layout;
}

ReportBody::ReportBody(QWidget* content, QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("reportBody"));
    auto* waiting = new QWidget();
    auto* layout = new QVBoxLayout(waiting);
    auto* spinner = new BusySpinner(waiting, theme::blue, 40);
    spinner->setObjectName(QStringLiteral("progress"));
    spinner->setSpinning(true);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    addWidget(waiting);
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

QString dateAfterWords(const QString& date) { return QChar(0x200E) + date; }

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
