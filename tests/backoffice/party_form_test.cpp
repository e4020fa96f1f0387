// The customer and supplier forms refuse a blank name where it was typed: by keys alone, the form
// stays open with everything typed in it, and the name field takes the focus and says the name
// is needed; once named, Enter saves what was typed.
#include <QApplication>
#include <QLabel>

#include <functional>

#include "backoffice/backoffice_fixture.h"
#include "backoffice/customers_page.h"
#include "backoffice/suppliers_page.h"
#include "common/async.h"
#include "support/widget_driver.h"
#include "ui/sheet_dialog.h"

using namespace tpos;
using namespace tpos::test;

namespace {

// Runs one keyboard scenario through both forms: a blank name refused, then corrected and saved.
// The table names each form, its opener and the table it writes to. The fixture makes show public
// because the openers call it through a PartyFormTest reference, which protected access from a
// test body would not allow.
class PartyFormTest : public BackofficeTest {
public:
    using BackofficeTest::show;
};

TEST_F(PartyFormTest, ABlankNameKeepsTheFormOpenWithWhatWasTyped) {
    struct Case {
        const char* form;
        std::function<void(PartyFormTest&)> open;
        const char* table;
    };
    const Case cases[] = {
        {"customerForm", [](PartyFormTest& t) { startDetached(t.show<CustomersPage>()->add()); }, "customers"},
        {"supplierForm", [](PartyFormTest& t) { startDetached(t.show<SuppliersPage>()->edit()); }, "suppliers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string rowsOf = std::string("SELECT COUNT(*) FROM ") + c.table;
        // Later counts are compared with this one, so parties already in the fixture don't matter.
        const Json before = value(rowsOf);
        // The opener starts the form's task detached, so the test goes on and can type into the
        // form.
        c.open(*this);
        SheetDialog* form = popup(QString::fromLatin1(c.form));
        ASSERT_NE(form, nullptr);
        QLineEdit* name = field(form, "nameField");
        QLineEdit* phone = field(form, "phoneField");
        // Keys typed before the form has given the name its focus would make the Tab check below
        // unreliable.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == name; }));
        // Two spaces make the name blank without being empty, so a test for an empty string alone
        // would let it pass.
        keys(name, QStringLiteral("  "));
        QTest::keyClick(name, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), phone);
        keys(phone, QStringLiteral("03 123 456"));
        QTest::keyClick(phone, Qt::Key_Return);

        // A form that stays open gives no signal to wait for, so a short fixed pause gives a wrong
        // close time to happen.
        QTest::qWait(50);
        ASSERT_TRUE(form->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), name);
        auto* needed = form->findChild<QLabel*>(QStringLiteral("fieldError"));
        ASSERT_NE(needed, nullptr);
        EXPECT_TRUE(needed->isVisible());
        EXPECT_EQ(needed->text(), QStringLiteral("الاسم مطلوب"));
        EXPECT_EQ(phone->text(), QStringLiteral("03 123 456"));
        screenshot(QStringLiteral("%1-blank-name.png").arg(QString::fromLatin1(c.form)));
        EXPECT_EQ(value(rowsOf), before);

        keys(name, QStringLiteral("مها"));
        EXPECT_FALSE(needed->isVisible());  // typing answers it
        QTest::keyClick(name, Qt::Key_Return);
        closed(QString::fromLatin1(c.form));
        // Exactly one row must match: the name without the earlier spaces, the phone with its
        // inner spaces as typed, and no second save.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return jsonInt(value(std::string("SELECT COUNT(*) FROM ") + c.table +
                                 " WHERE name = 'مها' AND phone = '03 123 456'")) == 1;
        }));
    }
}

}  // namespace
