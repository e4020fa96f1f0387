#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <optional>

#include "ui/form_parts.h"
#include "ui/scan_guard.h"
#include "support/temp_db.h"
#include "support/widget_driver.h"
#include "common/async.h"

using namespace tpos;

TEST(ShowMessage, CleansTheKindPrefixes) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Bad state: الفاتورة غير موجودة", "الفاتورة غير موجودة"},
        {"Invalid argument(s): جدول غير صالح", "جدول غير صالح"},
        {"Exception: تعذر", "تعذر"},
        {"تعذرت الطباعة: Exception: لا طابعة", "تعذرت الطباعة: لا طابعة"},
        {"نص عادي", "نص عادي"},
        {"Bad state: a Bad state: b", "a Bad state: b"},  // only the first of each
        {"Exception: Invalid argument(s): Bad state: x", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanMessage(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}

TEST(ShowMessage, OneBarPerWindowAndMessagesWaitTheirTurn) {
    QWidget window;
    window.resize(800, 600);
    auto* child = new QWidget(&window);
    window.show();
    showMessage(child, "Bad state: الأولى");
    showMessage(&window, "الثانية");
    EXPECT_EQ(visibleMessage(child), QStringLiteral("الأولى"));
    auto bars = window.findChildren<QLabel*>("messageBar");
    EXPECT_EQ(bars.size(), 1);
}

// A message that repeats the one shown restarts its time instead of waiting its turn: four refused
// scans in a row keep the bar one period after the last, not four. One that repeats a message
// still waiting is not queued twice.
TEST(ShowMessage, ARepeatedMessageRestartsTheShownOnesTime) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));  // seen: a notice's time runs
    const QString refused = ScanGuard::refusalText();
    showNotice(&window, refused);
    auto* timer = window.findChild<QTimer*>(QStringLiteral("messageTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 4000);
    for (int scan = 2; scan <= 4; ++scan) {
        timer->start(300);  // as if most of its time had passed
        showNotice(&window, refused);
        EXPECT_GT(timer->remainingTime(), 3000) << scan;
        EXPECT_EQ(visibleMessage(&window), refused) << scan;
    }
    // Its time over, nothing else waits: the bar is gone.
    timer->start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleMessage(&window).isEmpty(); }));
    EXPECT_FALSE(timer->isActive());

    showMessage(&window, "الأولى");
    showMessage(&window, "الثانية");
    showMessage(&window, "Bad state: الثانية");  // the same text once cleaned
    QStringList shown;
    for (int turn = 0; turn < 3 && !visibleMessage(&window).isEmpty(); ++turn) {
        shown << visibleMessage(&window);
        timer->start(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return visibleMessage(&window) != shown.last(); })) << turn;
    }
    EXPECT_EQ(shown, (QStringList{"الأولى", "الثانية"}));
    EXPECT_TRUE(visibleMessage(&window).isEmpty());
}

// A notice is spent only where the clerk can see it: one shown as the window is minimized, hidden
// or no longer exposed (another desktop shown, the window manager's own hiding), or a page of it
// asks a question (a dialog made on the page, not on the window), and one
// given meanwhile, each show for their whole time once the window can be seen again.
TEST(ShowMessage, NoNoticeIsSpentUnseen) {
    QWidget window;
    window.resize(800, 600);
    auto* page = new QWidget(new QWidget(&window));  // a page in the window's frame
    window.show();
    QApplication::setActiveWindow(&window);
    std::optional<QCoro::Task<bool>> asking;
    auto question = [&] {
        for (QDialog* dialog : window.findChildren<QDialog*>(QStringLiteral("confirmation"))) {
            if (dialog->isVisible()) return dialog;
        }
        return static_cast<QDialog*>(nullptr);
    };
    struct Case {
        const char* name;
        std::function<void()> hide;
        std::function<void()> show;
    } cases[] = {
        {"minimized", [&] { window.showMinimized(); }, [&] { window.showNormal(); }},
        {"hidden", [&] { window.hide(); }, [&] { window.show(); }},
        {"on another desktop", [&] { test::setExposed(&window, false); }, [&] { test::setExposed(&window, true); }},
        {"a page's question", [&] { asking.emplace(askConfirmation(page, QStringLiteral("متأكد؟"))); },
         [&] {
             question()->reject();
             EXPECT_FALSE(test::wait(std::move(*asking)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showNotice(page, QStringLiteral("الأول"));
        auto* timer = window.findChild<QTimer*>(QStringLiteral("messageTimer"));
        ASSERT_NE(timer, nullptr);
        c.hide();
        QCoreApplication::processEvents();
        showNotice(page, QStringLiteral("الثاني"));
        for (int passed = 0; passed < 3; ++passed) {  // the bar's time, and more, while unseen
            timer->start(0);
            QTest::qWait(20);
        }
        c.show();
        QTest::qWait(20);
        for (const char* notice : {"الأول", "الثاني"}) {
            EXPECT_EQ(visibleMessage(&window), QString::fromUtf8(notice));
            EXPECT_TRUE(timer->isActive());
            EXPECT_GT(timer->remainingTime(), 3000);
            timer->start(0);
            QTest::qWait(20);
        }
        EXPECT_EQ(visibleMessage(&window), "");
    }
}

// A notice given as a window first shows, before the window system has exposed it, runs its time
// once it can be seen: it is not held for good.
TEST(ShowMessage, ANoticeGivenAsTheWindowFirstShowsRunsItsTime) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    showNotice(&window, QStringLiteral("الأول"));
    auto* timer = window.findChild<QTimer*>(QStringLiteral("messageTimer"));
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);
    EXPECT_EQ(visibleMessage(&window), QStringLiteral("الأول"));
    EXPECT_TRUE(timer->isActive());
    timer->start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleMessage(&window).isEmpty(); }));
}

TEST(Markup, OverTheCost) {
    struct Case {
        const char* sale;
        const char* cost;
        const char* text;  // nullptr: none shown
        bool negative;
    } cases[] = {
        {"10", "8", "+25.0%", false}, {"8", "10", "-20.0%", true}, {"", "8", "-100.0%", true},
        {"5", "5", "+0.0%", false},   {"10", "0", nullptr, false}, {"10", "abc", nullptr, false},
        {"10", "-2", nullptr, false}, {"١٢", "١٠", "+20.0%", false},
    };
    for (const Case& c : cases) {
        const auto m = markupOf(c.sale, c.cost);
        ASSERT_EQ(m.has_value(), c.text != nullptr) << c.sale << " / " << c.cost;
        if (m) {
            EXPECT_EQ(m->text, QString::fromUtf8(c.text));
            EXPECT_EQ(m->negative, c.negative);
        }
    }
}

// The price of one sale unit is set against what that unit costs: a box of 6 at 30 over 4 a piece
// is 25% up, not 650%.
TEST(Markup, OverWhatOneSaleUnitCosts) {
    struct Case {
        double costsPerSaleUnit;
        const char* text;
    } cases[] = {{6, "+25.0%"}, {3, "+150.0%"}, {0.5, "+1400.0%"}, {1, "+650.0%"}, {0, nullptr}};
    for (const Case& c : cases) {
        const auto m = markupOf("30", "4", c.costsPerSaleUnit);
        ASSERT_EQ(m.has_value(), c.text != nullptr) << c.costsPerSaleUnit;
        if (m) {
            EXPECT_EQ(m->text, QString::fromUtf8(c.text));
        }
    }
}

TEST(RetailSalePriceField, FollowsBothFields) {
    QLineEdit cost;
    auto* salePtr = new QLineEdit();  // the field takes it in
    QLineEdit& sale = *salePtr;
    std::unique_ptr<QWidget> field(retailSalePriceField(salePtr, &cost));
    auto* markup = field->findChild<QLabel*>("markup");
    ASSERT_NE(markup, nullptr);
    EXPECT_EQ(markup->text(), "");
    cost.setText("8");
    sale.setText("10");
    EXPECT_EQ(markup->text(), "+25.0%");
    cost.setText("0");
    EXPECT_EQ(markup->text(), "");
    EXPECT_EQ(field->findChild<QLabel*>("fieldLabel")->text(), QStringLiteral("سعر بيع التجزئة"));
}

// With a sale factor field the markup follows it as it reads: blank is one unit, no number above
// 0 tells no markup. A cost of a carton of 12 sets a piece's price against a twelfth of it.
TEST(RetailSalePriceField, FollowsTheSaleFactorAsItReads) {
    QLineEdit cost("4");
    QLineEdit factor("6");
    std::unique_ptr<QWidget> field(retailSalePriceField(new QLineEdit("30"), &cost, QStringLiteral("سعر التجزئة"),
                                                        {.saleFactor = &factor}));
    auto* markup = field->findChild<QLabel*>("markup");
    ASSERT_NE(markup, nullptr);
    for (const auto& [typed, shown] : {std::pair{"6", "+25.0%"}, std::pair{"3", "+150.0%"}, std::pair{"", "+650.0%"},
                                       std::pair{"0", ""}, std::pair{"x", ""}, std::pair{"١٢", "-37.5%"}}) {
        factor.setText(typed);
        EXPECT_EQ(markup->text(), shown) << typed;
    }
    QLineEdit carton("12");
    std::unique_ptr<QWidget> piece(retailSalePriceField(new QLineEdit("1.5"), &carton, QStringLiteral("سعر التجزئة"),
                                                        {.costsPerSaleUnit = 1.0 / 12}));
    EXPECT_EQ(piece->findChild<QLabel*>("markup")->text(), "+50.0%");
}

TEST(AppField, NumberFieldSelectsAllOnClickAndNeedsNoSpaceCharacter) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* amount = new QLineEdit("12.5");
    auto* name = new QLineEdit();
    layout->addWidget(appField(amount, "amount", {.number = true}));
    layout->addWidget(appField(name, "name"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(amount->layoutDirection(), Qt::LeftToRight);

    QTest::mouseClick(amount, Qt::LeftButton);
    QTest::keyClick(amount, Qt::Key_7);
    EXPECT_EQ(amount->text(), "7");
    EXPECT_FALSE(focusedFieldNeedsSpaceCharacter());
    name->setFocus();
    EXPECT_TRUE(focusedFieldNeedsSpaceCharacter());
    name->clearFocus();
    EXPECT_FALSE(focusedFieldNeedsSpaceCharacter());

    // Other fields with the numeric keyboard; a phone keyboard is not the numeric one.
    auto* code = new QLineEdit();
    code->setInputMethodHints(Qt::ImhDigitsOnly);
    auto* spin = new QDoubleSpinBox();
    auto* phone = new QLineEdit();
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    layout->addWidget(code);
    layout->addWidget(spin);
    layout->addWidget(phone);
    const std::pair<QWidget*, bool> cases[] = {{code, false}, {spin, false}, {phone, true}};
    for (const auto& [widget, needsSpace] : cases) {
        widget->show();
        widget->setFocus();
        EXPECT_EQ(focusedFieldNeedsSpaceCharacter(), needsSpace) << widget->metaObject()->className();
    }
}

TEST(FormArrows, ArrowsAndEnterMoveBetweenSingleLineFields) {
    QWidget window;
    auto* outer = new QVBoxLayout(&window);
    auto* before = new QPushButton("before");
    auto* form = new QWidget();
    auto* layout = new QVBoxLayout(form);
    auto* first = new QLineEdit();
    auto* notes = new QPlainTextEdit();
    auto* last = new QLineEdit();
    layout->addWidget(first);
    layout->addWidget(notes);
    layout->addWidget(last);
    auto* after = new QPushButton("after");
    outer->addWidget(before);
    outer->addWidget(new FormArrows(form));
    outer->addWidget(after);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    first->setFocus();
    QTest::keyClick(first, Qt::Key_Down);
    EXPECT_TRUE(notes->hasFocus());
    QTest::keyClick(notes, Qt::Key_Return);  // a multi-line field keeps Enter
    EXPECT_TRUE(notes->hasFocus());
    last->setFocus();
    QTest::keyClick(last, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(after->hasFocus());  // on to the next control, wherever it is
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Up);
    EXPECT_TRUE(before->hasFocus());
}

TEST(AskConfirmation, ContinueIsTrueAndEscIsFalse) {
    QWidget window;
    window.show();
    auto answer = [&](auto act) {
        auto task = askConfirmation(&window, "متأكد؟");
        QDialog* dialog = nullptr;
        for (QDialog* d : window.findChildren<QDialog*>("confirmation")) {
            if (d->isVisible()) dialog = d;
        }
        EXPECT_NE(dialog, nullptr);
        act(dialog);
        return test::wait(std::move(task));
    };
    EXPECT_TRUE(answer([](QDialog* d) { d->findChild<QPushButton*>("continueButton")->click(); }));
    EXPECT_FALSE(answer([](QDialog* d) { d->findChild<QPushButton*>("cancelButton")->click(); }));
    EXPECT_FALSE(answer([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }));
    // As in the running program, the answer comes while the event loop runs.
    EXPECT_TRUE(answer([](QDialog* d) {
        QTimer::singleShot(0, d, [d] { d->findChild<QPushButton*>("continueButton")->click(); });
    }));
}

TEST(PageParts, HeaderAndEmptyState) {
    PageHeader header("المنتجات", "");
    EXPECT_EQ(header.title(), QStringLiteral("المنتجات"));
    EmptyState empty(AppIcon::Inbox, "لا توجد عناصر");
    EXPECT_EQ(empty.message(), QStringLiteral("لا توجد عناصر"));
}
