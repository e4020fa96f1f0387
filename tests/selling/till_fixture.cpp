/*
 * Gives the till tests a scripted clerk and a shop with known contents. A test queues dialog
 * answers in the host. The till takes them as it asks, and the host records each question, so the
 * test can check both sides afterwards. Set-up fills process-wide singletons and the shop file,
 * and teardown empties the singletons again after waiting for queued database work. Whole tills
 * are compared through one text dump.
 */
#include "selling/till_fixture.h"

#include "account/auth_service.h"
#include "business/catalogue_rows.h"
#include "database/app_database.h"
#include "database/settings_store.h"
#include "database/store_defaults.h"
#include "ui/keyboard_commands.h"

namespace tpos::test {

// Answers from the front of the queue. An empty queue gives nullopt, the same as a scripted
// nullopt, so only weightDialogs tells whether the till asked.
QCoro::Task<std::optional<double>> FakeTillHost::askWeight(Row, double) {
    ++weightDialogs;
    std::optional<double> answer;
    if (!weights.empty()) {
        answer = weights.front();
        weights.pop_front();
    }
    co_return answer;
}

QCoro::Task<std::optional<QuickProductEntry>> FakeTillHost::askQuickProduct(QString name) {
    quickNames << name;
    std::optional<QuickProductEntry> answer;
    if (!quickProducts.empty()) {
        answer = quickProducts.front();
        quickProducts.pop_front();
    }
    co_return answer;
}

QCoro::Task<std::optional<CompletionChoice>> FakeTillHost::askCompletion(CompletionRequest request) {
    completionRequests.push_back(request);
    std::optional<CompletionChoice> answer;
    if (!completions.empty()) {
        answer = completions.front();
        completions.pop_front();
    }
    // A choice scripted without a paid text leaves the paid field as it started.
    if (answer && answer->paidText.isNull()) answer->paidText = request.paidText;
    // Runs before the answer is handed back, so a test can change things while the caller still
    // waits on the dialog.
    if (onCompletion) onCompletion();
    co_return answer;
}

TillReceipts::DialogTell FakeTillHost::showSaleCompleted(const QString& invoiceNo, double pieces, double total) {
    completed << QStringLiteral("%1 %2 %3").arg(invoiceNo).arg(pieces).arg(total);
    saleCompletedOpen = true;
    const qsizetype index = completed.size() - 1;
    // The tell belongs to one dialog. It returns false once that dialog is closed or a later sale
    // has opened its own: with index 0 and two entries in completed, 0 != 1, so the first sale's
    // text stays as it is.
    return [this, index](bool printed) {
        if (!saleCompletedOpen || index != completed.size() - 1) return false;
        if (!printed) completed[index] += QStringLiteral(" failed");
        return true;
    };
}

std::string tillText(PosState& till, bool paidTexts) {
    std::string text;
    for (long long id : till.visibleIds()) text += jsonText(*till.catalogue().find(id)) + "\n";
    for (const QString& chip : till.catalogue().categoriesOrGeneral()) text += chip.toStdString() + "|";
    text += "\n";
    const HeldInvoices& held = till.invoices();
    text += held.storeText() + "\n";
    for (int i = 0; i < held.count(); ++i) {
        for (const auto& [id, line] : held.carts[static_cast<size_t>(i)].lines()) text += jsonText(line) + "\n";
        // Optional because a till in use keeps what was typed, while a freshly loaded one may not
        // show it; comparisons of the two pass false.
        if (paidTexts) text += held.paidTexts[static_cast<size_t>(i)].toStdString() + "|\n";
    }
    for (const Row& customer : till.customers()) text += jsonText(customer) + "\n";
    text += till.purchaseDraftHeld ? "purchase held\n" : "no purchase held\n";
    return text;
}

void TillTest::SetUp() {
    window_ = std::make_unique<QWidget>();
    TillReceipts::instance().tellIn(window_.get());
    TillReceipts::instance().toldForTesting = [this](const QString& text) { told << text; };
    owner.isOwner = true;
    owner.memberName = "سامي";
    AuthService::instance().adopt(&owner);
    StoreDefaults::instance().resetForTesting();
    auto product = [](Db& db, const char* name, const char* barcode, const char* category, double sale,
                      double wholesale, double quantity) {
        return saveProduct(db, {.product = Json{{"name", name},
                                                {"barcode", barcode},
                                                {"category", category},
                                                {"sale_price", sale},
                                                {"wholesale_price", wholesale},
                                                {"cost_price", 1.0},
                                                {"quantity", quantity}}});
    };
    onDb([&](Db& db) {
        // Archiving keeps the rows, so their ids stay taken and the products saved below get later
        // ones.
        db.exec("UPDATE products SET active = 0");
        juice = product(db, "عصير برتقال", "123", "مشروبات", 2.5, 2, 100);
        apple = product(db, "عصير تفاح", "456", "مشروبات", 3, 0, 50);
        banana = product(db, "موز", "789", "بالوزن", 1.5, 0, 20);
        // Just under 10.005, so plain rounding to two places gives 10.00 rather than 10.01.
        soap = product(db, "صابون", "999", "منظفات", 10.004999999999999, 0, 10);
        ali = saveParty(db, {.party = Json{{"name", "Ali"}}, .type = "customer"});
    });
}

void TillTest::TearDown() {
    // Stores nobody awaited reach this test's file before it goes.
    wait(AppDatabase::instance().run([](Db&) {}));
    // These singletons outlive the test. The adopted account and the told callback point into the
    // fixture, so they must be let go before it is destroyed.
    TillReceipts::instance().resetForTesting();
    PosState::resetOutcomesForTesting();
    AuthService::instance().adopt(nullptr);
    StoreDefaults::instance().resetForTesting();
    KeyboardCommands::instance().scopes.clear();
}

// Each call reads the same shop file afresh, so a second till serves as the full reload to compare
// with. Tills share host, so their messages land in the same lists. A test that acts during
// loading builds its own PosState instead.
std::unique_ptr<PosState> TillTest::makeTill() {
    auto till = std::make_unique<PosState>(host);
    wait(till->load());
    return till;
}

std::string TillTest::setting(const std::string& key) { return wait(AppDatabase::instance().setting(key)); }

void TillTest::setSetting(const std::string& key, const std::string& value) {
    wait(AppDatabase::instance().setSetting(key, value));
}

long long TillTest::count(const std::string& sql) {
    return onDb([sql](Db& db) { return jsonInt(db.value(sql)); });
}

// The id must be of a stored sale, since the row is dereferenced directly.
Row TillTest::sale(long long id) {
    return onDb([id](Db& db) { return *db.row("SELECT * FROM sales WHERE id = ?", {id}); });
}

}  // namespace tpos::test
