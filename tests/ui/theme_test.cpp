#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include "ui/icons.h"
#include "ui/theme.h"

using namespace tpos;

namespace {

// The first and last columns of the button's middle band that hold anything but its white.
std::pair<int, int> inkColumns(const QImage& image) {
    int first = image.width(), last = -1;
    for (int y = image.height() / 2 - 4; y <= image.height() / 2 + 4; ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {  // inside the outline
            if (qGray(image.pixel(x, y)) < 200) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

}  // namespace

// A wide button with an icon shows the icon and its label side by side in its middle, whatever
// the application's direction and the button's own.
TEST(Theme, AButtonsIconAndLabelStandTogetherInTheMiddle) {
    theme::apply(*qApp);
    for (const Qt::LayoutDirection application : {Qt::RightToLeft, Qt::LeftToRight}) {
        for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
            SCOPED_TRACE(testing::Message() << "application " << application << ", button " << direction);
            QGuiApplication::setLayoutDirection(application);
            QPushButton button(appIcon(AppIcon::Print, theme::navy), QStringLiteral("طباعة"));
            button.setLayoutDirection(direction);
            button.resize(420, 46);
            const QImage image = button.grab().toImage();
            const auto [first, last] = inkColumns(image);
            ASSERT_LT(first, last);
            const int group = button.fontMetrics().horizontalAdvance(button.text()) + button.iconSize().width() + 4;
            EXPECT_LE(last - first, group + 4);  // one group, not two apart
            EXPECT_NEAR((first + last) / 2.0, image.width() / 2.0, 6);
        }
    }
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

// The scale's icon is the scale alone: nothing of the blocked sign's slash is drawn over it.
TEST(Theme, TheScaleIconHoldsNoOtherIcon) {
    const QImage scale = iconPixmap(AppIcon::Scale, Qt::black, 24).toImage();
    const QImage block = iconPixmap(AppIcon::Block, Qt::black, 24).toImage();
    const qreal ratio = scale.devicePixelRatio();
    const QPoint onTheSlash = (QPointF(9, 15) * ratio).toPoint();  // inside the scale's dial, below its arc
    ASSERT_GT(qAlpha(block.pixel(onTheSlash)), 128);
    EXPECT_EQ(qAlpha(scale.pixel(onTheSlash)), 0);
}
