#pragma once
// The shop description the cloud assistant reads (stored on the platform), typed or dictated, and
// the spoken names taught to the assistant on this computer, each of which the owner can forget.
// Arabic only.
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "agent/assistant_input.h"
#include "common/json.h"
#include "language/store_memory.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tpos {

class AssistantApi;

inline constexpr int kShopProfileMaxChars = 4000;

// What the page decides; the page draws it and tests drive it without widgets.
class ShopProfileModel : public QObject {
    Q_OBJECT
public:
    explicit ShopProfileModel(AssistantApi& api, SpeechRecognizer& recognizer = SpeechRecognizer::instance(),
                              QObject* parent = nullptr);
    // Cancels the recogniser.
    ~ShopProfileModel() override;

    AssistantApi& api;
    StoreMemory memory;
    AssistantSpeech speech;
    DictationField field;  // the description
    std::vector<Row> names;  // StoreMemory::aliasesWithProducts
    bool loading = true;
    bool saving = false;
    bool loadFailed = false;  // the field does not hold what the platform stores
    std::optional<QString> error;

    bool listening() const { return speech.listening(); }
    bool canSave() const { return !loading && !saving && !listening(); }

    // The taught names, then the stored description.
    QCoro::Task<void> load();
    // Sends the trimmed description; after a failed load only once askReplace agreed. True when saved.
    QCoro::Task<bool> save(std::function<QCoro::Task<bool>()> askReplace);
    QCoro::Task<void> forget(std::string alias);
    QCoro::Task<void> toggleListening();

Q_SIGNALS:
    void changed();
};

class ShopProfilePage : public QWidget {
    Q_OBJECT
public:
    explicit ShopProfilePage(QWidget* parent = nullptr);
    explicit ShopProfilePage(AssistantApi& api, QWidget* parent = nullptr);

    ShopProfileModel* model() const { return model_; }
    QPlainTextEdit* field() const { return field_; }

    QCoro::Task<void> save();

private:
    void refresh();
    void showNames();

    ShopProfileModel* model_;
    QStackedWidget* stack_;
    QPlainTextEdit* field_;
    QLabel* counter_;
    QToolButton* mic_;
    QLabel* error_;
    QPushButton* save_;
    QLabel* namesNote_;
    QVBoxLayout* namesBox_;
    std::optional<std::vector<Row>> shownNames_;
};

}  // namespace tpos
