#pragma once
// Dictated product intake ("إدخال البضاعة بالصوت"): the owner dictates or types the goods of a
// section, the assistant's product-onboarding loop prepares a draft of new and existing products,
// the page shows its lines as cards to settle quantities and ambiguous names, and on confirmation
// the tool set creates and restocks them. Arabic only. Pushed by the product list; it closes
// with true once something was entered, so that the list reloads.
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/assistant_input.h"
#include "agent/assistant_orchestrator.h"
#include "common/json.h"
#include "language/store_memory.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tpos {

// What the page asks of the assistant: prepare a draft from the text (the orchestrator's run in
// the product-onboarding module), store a draft from given lines (the tool
// create_onboarding_draft) and confirm a draft (the orchestrator's confirm). Tests put fakes.
struct OnboardingAssistant {
    std::function<QCoro::Task<AssistantRunResult>(std::string text)> prepare;
    std::function<QCoro::Task<Json>(Json arguments)> createDraft;
    std::function<QCoro::Task<Json>(std::string draftId)> confirm;

    // Over an orchestrator of its own (a new tool set, the platform's model turn).
    static OnboardingAssistant standard();
};

// The card of one draft line.
class LineCard : public QFrame {
    Q_OBJECT
public:
    explicit LineCard(Json line, QWidget* parent = nullptr);

    Json line;
    std::function<void(long long productId, QString name)> onChoose;
    std::function<void(std::optional<double> quantity)> onQuantity;
    std::function<void()> onRemove;

    // Shows a changed line without touching the quantity being typed.
    void showLine(const Json& next);
    QLineEdit* quantityField() const { return quantity_; }

private:
    void paintFrame();
    QLineEdit* quantity_;
    QLabel* missing_;
};

class ProductOnboardingPage : public QWidget {
    Q_OBJECT
public:
    explicit ProductOnboardingPage(QWidget* parent = nullptr);
    ProductOnboardingPage(OnboardingAssistant assistant, SpeechRecognizer& recognizer, QWidget* parent = nullptr);
    ~ProductOnboardingPage() override;

    // A quantity as typed on a card: trimmed, "،" read as ".", a plain decimal number of 0 or more.
    static std::optional<double> readQuantity(const QString& text);
    static bool isReadyLine(const Json& line);

    bool listening() const { return speech_.listening(); }
    bool busy = false;
    std::optional<QString> errorMessage;
    QString statusText;
    std::optional<std::string> draftId;
    std::vector<Json> lines;
    std::optional<QString> category;
    int sessionCount = 0;
    int readyCount() const;
    QString dictationPrefix() const { return speech_.baseline(); }
    QPlainTextEdit* textField() const { return text_; }

    QCoro::Task<void> toggleListening();
    QCoro::Task<void> analyse();
    QCoro::Task<void> confirm();
    void offerToLearn(const QString& chosenName, long long productId, const QString& spokenName);

    // Card edits.
    void chooseCandidate(size_t index, long long productId, const QString& name);
    void setQuantity(size_t index, std::optional<double> quantity);
    void removeLine(size_t index);

    // Leaves the page: true when something was entered in this session.
    void leave();

private:
    void refresh(bool cards);
    void showLearnBar(const QString& text, const QString& spokenName, long long productId);

    OnboardingAssistant assistant_;
    AssistantSpeech speech_;
    std::shared_ptr<StoreMemory> memory_;  // shared with an alias store still running
    QVBoxLayout* content_ = nullptr;
    QLabel* banner_ = nullptr;
    QWidget* instruction_ = nullptr;
    QLabel* fieldLabel_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QToolButton* mic_ = nullptr;
    QWidget* status_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* prepare_ = nullptr;
    QLabel* heading_ = nullptr;
    QWidget* cardsHost_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    std::vector<LineCard*> cardWidgets_;
    QPushButton* confirm_ = nullptr;
    QFrame* learnBar_ = nullptr;
};

}  // namespace tpos
