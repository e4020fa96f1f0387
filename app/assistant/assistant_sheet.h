#pragma once
// The assistant sheet: a bottom sheet through which the till, the purchase editor, the expenses
// page and the reports page hand a typed or dictated Arabic request (and for sales and purchases a
// photo) to the model tool loop. Sales and purchases close it with a cart plan; expenses show the
// prepared draft and confirm it; reports show the answer. Arabic only.
//
// SheetModel holds everything the sheet decides, so tests drive it without the widgets.
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "agent/assistant_input.h"
#include "agent/assistant_orchestrator.h"
#include "agent/cart_plan.h"
#include "common/json.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tpos {

// Opens the sheet for expenses or reports; true only when it closed itself after a draft was
// confirmed.
QCoro::Task<bool> showAssistantSheet(QWidget* context, AssistantModule module);
// Opens the sheet for sales or purchases; the plan when it closed itself with one.
QCoro::Task<std::optional<AssistantCartPlan>> showAssistantCartSheet(QWidget* context, AssistantModule module);

class SheetModel : public QObject {
    Q_OBJECT
public:
    explicit SheetModel(AssistantModule module, SpeechRecognizer& recognizer = SpeechRecognizer::instance(),
                        QObject* parent = nullptr);
    ~SheetModel() override;

    const AssistantModule module;
    AssistantSpeech speech;
    bool busy = false;
    bool done = false;  // a draft was confirmed
    std::optional<QString> errorMessage;
    QString status;
    std::optional<std::string> draftId;
    std::optional<Json> preview;
    std::optional<AssistantImage> image;
    std::optional<QString> answer;
    std::optional<AssistantCartPlan> plan;  // what the sheet closed with

    // Made on first use over a new tool set and AssistantApi::instance(); tests put their own.
    std::shared_ptr<AssistantOrchestrator> orchestrator();
    void setOrchestrator(std::shared_ptr<AssistantOrchestrator> orchestrator) { orchestrator_ = std::move(orchestrator); }

    // The preview's expenses, items or lines (the first present) as objects.
    std::vector<Json> rows() const;
    // Rows that do not need the user; 0 without rows.
    int readyCount() const;

    QString title() const;
    QString hint() const;
    QString prepareLabel() const;
    QString progressText() const;
    // "تأكيد وتنفيذ", or "تأكيد {ready} من {rows}".
    QString confirmLabel() const;
    // The photo button of sales and purchases; none for the other modules.
    std::optional<QString> photoLabel() const;
    bool canConfirm() const { return !busy && draftId.has_value() && readyCount() > 0; }

    // Runs the request; a cart module's plan ends the sheet through closeWithPlan.
    QCoro::Task<void> prepare(QString text);
    // Posts the draft; success ends the sheet through closeWithTrue with the message to show.
    QCoro::Task<void> confirm();
    QCoro::Task<void> toggleListening(DictationField field);
    QCoro::Task<void> pickImage(QWidget* context, ImagePicker* picker = nullptr);
    void removeImage();

Q_SIGNALS:
    void changed();
    void inputCleared();
    void closeWithPlan();
    void closeWithTrue(const QString& message);

private:
    std::shared_ptr<AssistantOrchestrator> orchestrator_;
};

// A full-width box in the pale shade of its colour, the text in the dark shade.
class Banner : public QFrame {
    Q_OBJECT
public:
    enum class Tone { Red, Blue };
    Banner(const QString& text, Tone tone, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* label_;
};

// A label at one end and an amount at the other.
class TotalLine : public QWidget {
    Q_OBJECT
public:
    TotalLine(const QString& label, double amount, bool heavy = false, QWidget* parent = nullptr);
};

// One row of the preview; its border is orange and thicker when the row needs the user.
class RowCard : public QFrame {
    Q_OBJECT
public:
    RowCard(AssistantModule module, const Json& row, QWidget* parent = nullptr);
    bool needsUser() const { return needsUser_; }
    // The texts it shows, top to bottom.
    QStringList texts() const;

private:
    bool needsUser_ = false;
};

class PreviewBody : public QWidget {
    Q_OBJECT
public:
    PreviewBody(AssistantModule module, const Json& preview, const std::vector<Json>& rows, QWidget* parent = nullptr);
};

// The sheet's content over its model.
class AssistantSheet : public QWidget {
    Q_OBJECT
public:
    AssistantSheet(AssistantModule module, QWidget* messageContext, QWidget* parent = nullptr);
    SheetModel* model() const { return model_; }
    QPlainTextEdit* input() const { return input_; }

Q_SIGNALS:
    void closeRequested(bool withTrue);

private:
    void refresh();

    SheetModel* model_;
    QPointer<QWidget> messageContext_;
    QPlainTextEdit* input_;
    QToolButton* dictate_;
    QWidget* photo_ = nullptr;
    QPushButton* attach_ = nullptr;
    QWidget* attached_ = nullptr;
    QLabel* attachedName_ = nullptr;
    QPushButton* change_ = nullptr;
    QToolButton* removePhoto_ = nullptr;
    QWidget* statusRow_;
    QLabel* status_;
    QVBoxLayout* errorBox_;
    QPushButton* prepare_;
    QVBoxLayout* resultBox_;
    QWidget* shownResult_ = nullptr;
    std::optional<Json> shownPreview_;
    std::optional<QString> shownAnswer_;
    std::optional<QString> shownError_;
    QPushButton* confirm_ = nullptr;
    QLabel* reviewNote_ = nullptr;
};

}  // namespace tpos
