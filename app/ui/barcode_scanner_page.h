#pragma once
// The barcode entry page: a code typed, or entered by a reader that types like a keyboard.
// Single code: the page closes at once with the normalised code. Continuous: every code goes to
// the caller's callback, which tells whether it found a product (its answer may take a moment,
// while the caller's products are still being read); the page stays open, shows the outcome with
// a running count of the found codes and sends the read feedback.
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "system/scanner_feedback.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tpos {

class BarcodeScannerPage : public QWidget {
    Q_OBJECT
public:
    // Given the normalised code: true when a product was found and used.
    using OnCode = std::function<QCoro::Task<bool>(const QString& code)>;

    explicit BarcodeScannerPage(bool continuous, OnCode onCode = {},
                                ScannerFeedback& feedback = ScannerFeedback::system(), QWidget* parent = nullptr);

    // Pushes the page in single-code mode over the navigator of `context` and yields the code it
    // closed with; none when it was left by the back button.
    static QCoro::Task<std::optional<QString>> readCode(QWidget* context);

    // Handles one entered text: nothing for an empty code, else closes with it (single code) or
    // empties the field, hands the code to the callback and shows the outcome once it answers
    // (continuous).
    void submitManual(const QString& text);
    // The feedback signal of the continuous mode: sound on, vibration off; every failure ignored.
    QCoro::Task<void> playReadFeedback(bool found);

    bool continuous() const { return continuous_; }
    QLineEdit* codeField() const { return codeField_; }
    QString message() const { return message_; }
    bool lastFound() const { return lastFound_; }
    int addedCount() const { return addedCount_; }
    // The code the page closed with in single-code mode; shared so it outlives the page.
    std::shared_ptr<const std::optional<QString>> result() const { return result_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> answer(QString code);

    bool continuous_;
    OnCode onCode_;
    ScannerFeedback& feedback_;
    QLineEdit* codeField_;
    QLabel* messageLabel_;
    QString message_;
    bool lastFound_ = true;
    int addedCount_ = 0;
    std::shared_ptr<std::optional<QString>> result_;
};

}  // namespace tpos
