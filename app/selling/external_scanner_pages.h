#pragma once
// The wedge reader's settings page, one control per field of ExternalScannerSettings, each change
// stored at once; and its test page, which shows live what the detector makes of the reader's
// keys, whatever has the focus.
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

#include "ui/external_barcode_scanner.h"
#include "ui/scan_guard.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace tpos {

class ExternalScannerSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit ExternalScannerSettingsPage(QWidget* parent = nullptr);

    ExternalScannerSettings settings;
    bool loading = true;

    // Shows the record at once, then stores it (writes reach the database in call order).
    QCoro::Task<void> save(ExternalScannerSettings next);
    // The controls, by field name ("enabled", "mode", ..., "test").
    QWidget* control(const QString& name) const;

private:
    QCoro::Task<void> load();
    void show(const ExternalScannerSettings& value);
    void openTest();

    QStackedWidget* stack_;
    QCheckBox* enabled_;
    QComboBox* mode_;
    QCheckBox* enterSuffix_;
    QCheckBox* successSound_;
    QCheckBox* successVibration_;
    QCheckBox* errorFeedback_;
    QCheckBox* autoAdd_;
    QCheckBox* incrementRepeated_;
    QPushButton* test_;
};

class ExternalScannerTestPage : public QWidget {
    Q_OBJECT
public:
    explicit ExternalScannerTestPage(ExternalScannerSettings settings, QWidget* parent = nullptr);
    ~ExternalScannerTestPage() override;

    const ExternalScannerSettings settings;
    std::optional<BarcodeCapture> lastCapture;
    QString liveText;

    const ScanBurst& burst() const { return capture_->burst(); }
    // The value shown in the row of that label.
    QString rowValue(const QString& label) const;

private:
    void redraw();

    ScanCapture* capture_ = nullptr;
    QLabel* icon_;
    QLabel* heading_;
    std::vector<std::pair<QString, QLabel*>> rows_;
};

}  // namespace tpos
