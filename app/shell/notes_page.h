#pragma once
// The shop's notepad: one text kept in the device-local setting daily_notes, saved by itself one
// second after the last change and once more when the page is left.
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

#include "ui/one_shot_timer.h"

class QTextEdit;
class QStackedWidget;

namespace tpos {

// The sheet's rules: lines of #DCE3E8 the text's line height apart, the first one line below the
// field's top margin, fixed to the sheet while the text scrolls.
class RuledPaper : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLineHeight = 28;
    static constexpr int kFirstLine = 38;
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class NotesPage : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSaveDelay{1000};

    // The timer of the delayed save; none: a real one.
    explicit NotesPage(std::unique_ptr<OneShotTimer> saveTimer = nullptr, QWidget* parent = nullptr);
    // Leaving: the pending save is cancelled and a changed text written at once.
    ~NotesPage() override;

    QCoro::Task<void> load();
    void scheduleSave();
    void saveNow();

    bool loaded() const { return loaded_; }
    // How many writes this page has started.
    int writesStarted() const { return writesStarted_; }
    QTextEdit* editor() const { return editor_; }

private:
    QString lastSaved_;
    bool loaded_ = false;
    int writesStarted_ = 0;
    std::unique_ptr<OneShotTimer> saveTimer_;
    QStackedWidget* body_;
    QTextEdit* editor_;
    bool formatting_ = false;
};

}  // namespace tpos
