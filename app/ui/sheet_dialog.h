#pragma once
// Popups drawn over their window: a bottom sheet docked at the bottom of the window, or a dialog
// in its middle, over the window's own picture dimmed. Escape or a click on the dimmed part
// closes one without a result. Enter in any field runs the popup's affirmative button (the one
// made default while it was built: dialogButtons makes its confirming button so), wherever that
// button stands; a popup without one takes no Enter from its fields, so Enter never falls on
// another button by chance. Every sheet and back-office dialog is built on SheetDialog:
//
//     auto* sheet = new SheetDialog(this);                       // this: any widget of the window
//     auto* layout = new QVBoxLayout(sheet->panel());
//     layout->addWidget(dialogTitle(QStringLiteral("عميل جديد")));
//     ... fields ...
//     layout->addWidget(dialogButtons(sheet, QStringLiteral("إلغاء"), QStringLiteral("حفظ")));
//     QPointer<QWidget> self(this);
//     const bool saved = co_await sheet->run();                  // read the fields now
//     if (!self || !saved) co_return;
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tpos {

class SheetDialog : public QDialog {
    Q_OBJECT
public:
    enum class Placement { Bottom, Centre };

    // Belongs to the window of `context` (not to the context itself), so it outlives a page that
    // closes under it: the caller checks its own page after the await.
    explicit SheetDialog(QWidget* context, Placement placement = Placement::Bottom);

    // Where the content is laid out.
    QWidget* panel() const { return panel_; }
    // A bottom sheet is as tall as its content up to the whole window; with this set it always
    // takes the whole height.
    void setFullHeight(bool full);
    // A bottom sheet of this share (0..1] of the window's height, whatever its content.
    void setHeightShare(double share);
    // Whether a click on the dimmed part closes it (it does unless turned off).
    void setDismissOutside(bool dismiss) { dismissOutside_ = dismiss; }

    // Opens the popup (modal for its window) and completes once it closes: true when it closed
    // with accept() (its confirming button), false otherwise, also when it went with its window
    // before the answer arrived. The dialog deletes itself when control next returns to the event
    // loop, so read its fields right after the await, and only after the answer (and the caller's
    // page) were checked: a window closing takes them with it.
    //
    // However it closes, the keys typed from the click or the key that closed it on wait until
    // the caller has run on to its next wait: a popup it opens then (a choice of a menu sheet, a
    // line of a list), also after a read or a save it marks ahead (PopupAhead), takes them, from
    // its first field on (see key_routing.h); when none opens they go to the focus of the window
    // it stood over.
    QCoro::Task<bool> run();

    // The button Enter runs, once the popup runs; none for a popup without one.
    QPushButton* affirmative() const;
    // A confirmation: it opens with the focus on this button, its default, so Enter (a reader's
    // too) answers no; the confirming button answers only a click, or Enter or Space once the
    // focus was moved to it.
    void setCancelFirst(QPushButton* cancel);

    // Asked before the popup closes with true (its confirming button, Enter): false keeps it open
    // as the check left it, with everything typed in it.
    void setAcceptCheck(std::function<bool()> check) { acceptCheck_ = std::move(check); }
    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Closing;
    void follow();
    void placePanel();

    QPointer<QWidget> host_;
    QPointer<QPushButton> affirmative_;
    QPointer<QPushButton> cancelFirst_;
    QWidget* panel_;
    Placement placement_;
    bool fullHeight_ = false;
    double heightShare_ = 0;
    bool dismissOutside_ = true;
    std::function<bool()> acceptCheck_;
    QPixmap backdrop_;
    bool following_ = false;
};

// Tests: called with every popup as it opens, so a test sees each dialog a page opens.
void setPopupWatcherForTesting(std::function<void(SheetDialog*)> watcher);

// The bold title line of a sheet or dialog.
QLabel* dialogTitle(const QString& text);
// A right-aligned row with a cancel button (closes without a result) and the filled confirming
// button (closes with true), which Enter runs. The buttons are named "cancelButton" and
// "confirmButton".
QWidget* dialogButtons(QDialog* dialog, const QString& cancel, const QString& confirm);

// The buttons of a confirmation (one that deletes, deactivates or replaces something among them):
// the row of dialogButtons, with the focus and Enter on the cancel button (see setCancelFirst).
QWidget* confirmationButtons(SheetDialog* dialog, const QString& cancel, const QString& confirm);
// The same rule on buttons of another dialog: the cancel button takes the focus and is the
// default, the other one is not.
void putCancelFirst(QPushButton* cancel, QPushButton* proceed);

// The confirm action of a dialog whose content is rebuilt while it is open: closes it with true.
void closeStatefulDialogWithTrue(QDialog* dialog);

// Keeps the popup open while the field (an appField) is blank or only spaces: the field takes the
// focus and says the message below itself until it is typed in.
void requireFilled(SheetDialog* dialog, QLineEdit* field, const QString& message);
// The same for any rule of the field's text: the popup stays open while `valid` refuses it.
void requireValid(SheetDialog* dialog, QLineEdit* field, const QString& message,
                  std::function<bool(const QString& text)> valid);

// The separator between the rows of a list or a dialog: a horizontal line one pixel high.
QFrame* thinDivider();

// A yes-or-no question over the window of `context`, named objectName: the title, the message
// unchanged, the cancel button "cancelButton" (false) and the filled "continueButton" (true).
// Escape or a click outside: false.
QCoro::Task<bool> askQuestion(QWidget* context, QString objectName, QString title, QString message, QString cancel,
                              QString proceed, Qt::LayoutDirection direction);

// The back office's yes-or-no question: "تأكيد", the message unchanged, "إلغاء" (false) and the
// filled "متابعة" (true), in Arabic whatever the language. Escape or a click outside: false.
QCoro::Task<bool> confirm(QWidget* context, QString message);

}  // namespace tpos
