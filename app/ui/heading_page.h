#pragma once
#include <QString>
#include <QWidget>

namespace tpos {

// A page that shows only its name as heading: what a destination shows while its screen is not
// part of the application.
class HeadingPage : public QWidget {
    Q_OBJECT
public:
    explicit HeadingPage(const QString& title, QWidget* parent = nullptr);
    QString title() const { return title_; }

private:
    QString title_;
};

}  // namespace tpos
