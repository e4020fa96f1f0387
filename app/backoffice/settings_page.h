#pragma once
// The store settings: the shop's identity on receipts, opening cash, currency, rate and language,
// the receipt printer and its paper, the screen lock, what every new product starts with and what
// a receipt shows. The printer, lock and default controls store their value the moment they
// change; the rest waits for "حفظ".
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <tuple>
#include <vector>

#include "backoffice/settings_form.h"
#include "printing/print_service.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tpos {

class PickerField;
class ReportBody;
class SegmentedControl;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);

    // Reads the stored values and shows them all at once, then reads the printers.
    QCoro::Task<void> load();
    QCoro::Task<void> loadPrinters();
    // Writes what waits for "حفظ", in order, and says so.
    QCoro::Task<void> save();
    // The sheet of the 18 receipt parts; the switches it sets wait for "حفظ".
    QCoro::Task<void> editReceiptContent();
    // Runs the picker over names and stores the choice through store(); a new name is remembered.
    QCoro::Task<void> pickDefault(std::function<QCoro::Task<void>(QString)> store, QString current,
                                  QStringList names, QString title);
    // True when a lock code is stored; asks for a new one when forced or while the lock is off.
    QCoro::Task<bool> ensureLockCode(bool force = false);

    bool loading() const { return loading_; }
    // Rises by one each time the printer list has been read.
    int printerLoads() const { return printerLoads_; }
    const SettingsForm& form() const { return form_; }

private:
    void showForm(const SettingsForm& form);
    // The page's texts that follow the language.
    void retranslate();
    QLabel* translated(QLabel* label, const QString& arabic, const QString& english);
    void showPrinters();
    void showPartsCount();
    void showDefaults();
    void takeFields();
    QCoro::Task<void> testPrint();
    QCoro::Task<void> setLock(bool on);
    QCoro::Task<void> signOut();

    SettingsForm form_;
    std::vector<PrinterEntry> printers_;
    QStringList categories_;
    QStringList units_;
    bool loading_ = true;
    bool showing_ = false;  // controls being filled: their signals store nothing
    int printerLoads_ = 0;
    QString title_;
    std::vector<std::tuple<QPointer<QLabel>, QString, QString>> translated_;

    ReportBody* body_;
    QLineEdit* name_;
    QLineEdit* phone_;
    QLineEdit* address_;
    QLineEdit* opening_;
    QComboBox* currency_;
    QLineEdit* rate_;
    QComboBox* language_;
    QComboBox* printer_;
    QLabel* pairingNote_;
    QCheckBox* escpos_;
    SegmentedControl* paper_;
    QLineEdit* tailFeed_;
    QPushButton* testPrint_;
    QCheckBox* lock_;
    QPushButton* changeCode_;
    PickerField* category_;
    PickerField* baseUnit_;
    PickerField* purchaseUnit_;
    PickerField* saleUnit_;
    QLineEdit* lowStock_;
    QCheckBox* cartLbp_;
    QLineEdit* footer_;
    QPushButton* receiptButton_;
};

}  // namespace tpos
