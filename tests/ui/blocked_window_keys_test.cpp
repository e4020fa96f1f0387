// Keys X11 addresses to a window that a modal popup blocks go to that popup; keys for the popup
// itself, for a list open inside it, or for a window it does not block keep their address, and
// nothing is moved while no popup stands open. A key for a window the program has deleted since
// (a sheet that closed before the keys typed into it were read) goes where a key typed now goes.
// The X11 key events are made here, as the window system's connection hands them to the program.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include "ui/blocked_window_keys.h"

using namespace tpos;

namespace {

// A key press (or release) for that window, re-addressed as the filter does; the window it went to.
xcb_window_t sentTo(xcb_window_t window, uint8_t type = XCB_KEY_PRESS) {
    xcb_key_press_event_t key{};
    key.response_type = type;
    key.detail = 10;  // the 1 of the main row
    key.event = window;
    BlockedWindowKeys filter;
    EXPECT_FALSE(filter.nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), &key, nullptr));
    return key.event;
}

xcb_window_t id(QWidget* widget) { return static_cast<xcb_window_t>(widget->windowHandle()->winId()); }

}  // namespace

TEST(BlockedWindowKeys, AKeyForAWindowTheOpenPopupBlocksGoesToThePopup) {
    QWidget window;
    window.resize(600, 400);
    QWidget other;  // a window of its own, which a popup of `window` does not block
    other.resize(200, 100);
    auto* closed = new QDialog(&window);  // a sheet just closed under the popup
    window.show();
    other.show();
    closed->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const xcb_window_t closedId = id(closed);
    closed->hide();
    auto* deleted = new QDialog(&window);  // a sheet deleted as it closed, keys typed into it unread
    deleted->show();
    const xcb_window_t goneId = id(deleted);
    delete deleted;
    // No popup open: a key keeps its address; one for a window gone goes to the focused window if
    // shown, else to the window the program shows.
    EXPECT_EQ(sentTo(id(&window)), id(&window));
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(sentTo(goneId), id(&other));
    other.hide();  // Qt leaves the focus on it till another window takes it
    EXPECT_EQ(sentTo(goneId), id(&window));
    EXPECT_EQ(sentTo(goneId, XCB_KEY_RELEASE), id(&window));

    auto* popup = new QDialog(&window);
    popup->open();  // modal for its window
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    auto* menu = new QMenu(popup);
    menu->addAction(QStringLiteral("1"));
    menu->popup(popup->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const struct {
        const char* name;
        xcb_window_t addressed;
        xcb_window_t goesTo;
    } cases[] = {
        {"the window under the popup", id(&window), id(popup)},
        {"the sheet closed under it", closedId, id(popup)},
        {"the popup", id(popup), id(popup)},
        {"a list open in the popup", id(menu), id(menu)},
        {"another window", id(&other), id(&other)},
        {"a sheet deleted since", goneId, id(popup)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sentTo(c.addressed), c.goesTo);
        EXPECT_EQ(sentTo(c.addressed, XCB_KEY_RELEASE | 0x80), c.goesTo);  // sent by another client, too
    }
    xcb_button_press_event_t click{};
    click.response_type = XCB_BUTTON_PRESS;
    click.event = id(&window);
    BlockedWindowKeys filter;
    filter.nativeEventFilter(QByteArrayLiteral("xcb_generic_event_t"), &click, nullptr);
    EXPECT_EQ(click.event, id(&window));  // only keys are moved
    menu->hide();
    popup->reject();
}
