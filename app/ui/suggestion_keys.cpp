#include "ui/suggestion_keys.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace tpos {
namespace {

class SuggestionKeys : public QObject {
public:
    SuggestionKeys(QLineEdit* field, QAbstractItemView* list, std::function<void(int)> choose)
        : QObject(field), list_(list), choose_(std::move(choose)) {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !list_ || !list_->isVisible() || list_->model() == nullptr) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        const int count = list_->model()->rowCount(list_->rootIndex());
        // Only a row these keys highlighted counts: the list may make a row current on its own.
        const int row = highlighted_.isValid() ? highlighted_.row() : -1;
        switch (key->key()) {
            case Qt::Key_Down:
                if (count == 0) return false;
                highlight(std::min(row + 1, count - 1));
                return true;
            case Qt::Key_Up:
                if (row < 0) return false;
                highlight(row - 1);  // above the first: none, back to the typed text
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Tab:  // a highlighted name is not passed by unchosen
                if (row < 0) return false;
                choose_(row);
                return true;
            default: return false;
        }
    }

private:
    void highlight(int row) {
        const QModelIndex index = row >= 0 ? list_->model()->index(row, 0, list_->rootIndex()) : QModelIndex();
        highlighted_ = index;
        list_->setCurrentIndex(index);
        if (!index.isValid()) list_->clearSelection();
        else list_->scrollTo(index);
    }

    QPointer<QAbstractItemView> list_;
    std::function<void(int)> choose_;
    QPersistentModelIndex highlighted_;  // invalid again once the list is refilled
};

}  // namespace

void chooseSuggestionsByKeys(QLineEdit* field, QAbstractItemView* list, std::function<void(int row)> choose) {
    new SuggestionKeys(field, list, std::move(choose));
}

}  // namespace tpos
