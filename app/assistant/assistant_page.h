#pragma once
// The assistant's chat page: Arabic requests typed or dictated, answered by the local rules as
// chat bubbles, drafts shown with their confirm and cancel buttons, a failed request retried
// through the cloud assistant while the shop has it switched on, and the cloud assistant's sheet.
// Arabic only.
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "agent/assistant_api.h"
#include "assistant/assistant_chat.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QTextDocument;
class QToolButton;
class QVBoxLayout;

namespace tpos {

class AccountService;
class BusySpinner;

// Plain text drawn with a given line height, wrapped to the width it gets.
class PlainTextView : public QWidget {
    Q_OBJECT
public:
    PlainTextView(double lineHeight, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(const QColor& color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void layoutText() const;

    double lineHeight_;
    QString text_;
    QColor color_;
    QTextDocument* document_;
};

// One chat bubble over its message.
class ChatBubble : public QFrame {
    Q_OBJECT
public:
    explicit ChatBubble(const AssistantMessage& message, QWidget* parent = nullptr);
    // Follows the message's and the page's state.
    void follow(const AssistantMessage& message, bool pageBusy, bool cloudRetry);

Q_SIGNALS:
    void confirmClicked();
    void cancelClicked();
    void cloudClicked();

private:
    PlainTextView* text_;
    QPushButton* cloud_;
    QWidget* draft_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
    BusySpinner* spinner_ = nullptr;
};

// The cloud assistant's sheet: its switch and the month's usage, or that it is not available.
class RemoteAssistantSheet : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<QCoro::Task<void>(bool enabled)>;
    RemoteAssistantSheet(AssistantSettings settings, OnChanged onChanged, QWidget* parent = nullptr);

    const AssistantSettings settings;
    bool enabled;
    bool busy = false;

private:
    QCoro::Task<void> change(bool value);
    void refresh();

    OnChanged onChanged_;
    QCheckBox* switch_ = nullptr;
};

class AssistantPage : public QWidget {
    Q_OBJECT
public:
    explicit AssistantPage(QWidget* parent = nullptr);
    AssistantPage(AccountService& account, AssistantApi& api, QWidget* parent = nullptr);
    ~AssistantPage() override;

    ChatModel* model() const { return model_; }
    QLineEdit* input() const { return input_; }
    std::vector<ChatBubble*> bubbles() const { return bubbles_; }

    QCoro::Task<void> openRemoteSettings();

private:
    void refresh();
    void goBottom();

    ChatModel* model_;
    QLabel* mode_;
    QScrollArea* list_;
    QVBoxLayout* listLayout_;
    QProgressBar* busyBar_;
    std::vector<QPushButton*> chips_;
    QLabel* voiceStatus_;
    QLineEdit* input_;
    QToolButton* mic_;
    QToolButton* send_;
    std::vector<ChatBubble*> bubbles_;
    // After a new message the list keeps to its end while its content grows, until the user
    // scrolls it.
    bool followEnd_ = false;
    QPointer<QPropertyAnimation> toEnd_;
};

}  // namespace tpos
