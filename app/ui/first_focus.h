#pragma once
// The first focus of a page whose fields exist only once it has read its rows (the return pages).
// From the page's making on, the keys typed are held back, in order, and handed to its first
// field once it exists, each on from where the one before left the focus (an Enter among them
// moves on as it would have). A click meanwhile lets them go where the focus is then, and the
// field is not focused after it. Gone with its page, it lets them go where the focus is.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <vector>

#include "common/json.h"

namespace tpos {

class FirstFocus : public QObject {
    Q_OBJECT
public:
    explicit FirstFocus(QWidget* page);
    ~FirstFocus() override;

    // Focuses the field (none: leaves the focus where it is) and hands the held keys on; a page
    // not shown yet does so as it shows. Later calls do nothing.
    void give(QWidget* field);
    // Awaits the page's read of its rows; when it fails, the keys held go where the focus is and
    // the failure goes on to the caller.
    QCoro::Task<std::vector<Row>> read(QCoro::Task<std::vector<Row>> reading);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void endHold();

    int hold_ = 0;
    bool turned_ = false;        // the event loop turned since the page was made
    bool given_ = false;
    QPointer<QWidget> field_;    // the field given
    QPointer<QWidget> waiting_;  // the field given before its page showed
};

}  // namespace tpos
