#pragma once
// Where the owner creates the shop account or a member signs in (Arabic only).
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;

namespace tpos {

class AccountService;
class BusySpinner;

// The text the page shows for a failed sign-in or registration, by the failure's kind.
QString welcomeFailureText(std::exception_ptr failure);

// A field whose text is laid out left to right as a whole, whatever it holds. Arabic-Indic digits
// are numbers of the right-to-left kind: "٠٣ ١٢٣ ٤٥٦" would otherwise show its groups in reverse
// order. The field keeps one invisible left-to-right override in front of a non-empty text;
// value() is the text without it.
class LeftToRightField : public QLineEdit {
    Q_OBJECT
public:
    explicit LeftToRightField(QWidget* parent = nullptr);
    QString value() const;

private:
    void keepOverride();
};

class WelcomePage : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePage(AccountService& account, QWidget* parent = nullptr);

    LeftToRightField* phone() const { return phone_; }
    QLineEdit* password() const { return password_; }
    QLineEdit* name() const { return name_; }
    QLineEdit* storeName() const { return storeName_; }
    QLineEdit* memberName() const { return memberName_; }
    QCheckBox* employeeBox() const { return employeeBox_; }
    QPushButton* submitButton() const { return submit_; }

    bool registering() const { return registering_; }
    bool asEmployee() const { return asEmployee_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }

    void setRegistering(bool registering);
    // Sends the form: sign in or register. Ignored while a submission runs.
    void submit();

Q_SIGNALS:
    void busyChanged(bool busy);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AccountService& account_;
    LeftToRightField* phone_;
    QLineEdit* password_;
    QLineEdit* name_;
    QLineEdit* storeName_;
    QLineEdit* memberName_;
    bool registering_ = false;
    bool asEmployee_ = false;
    bool busy_ = false;
    bool focusGiven_ = false;
    std::optional<QString> error_;

    QLabel* subtitle_;
    QPushButton* signInSegment_;
    QPushButton* registerSegment_;
    QWidget* nameRow_;
    QWidget* storeRow_;
    QLabel* phoneLabel_;
    QWidget* memberRow_;
    QWidget* employeeRow_;
    QCheckBox* employeeBox_;
    QLabel* errorLabel_;
    QPushButton* submit_;
    BusySpinner* spinner_;
};

}  // namespace tpos
