#pragma once
// The till tests' fixture: a fresh shop file behind AppDatabase with a small catalogue (the three
// sample products archived), the owner signed in, and a host that answers the till's dialogs as
// the test says and records what it was asked to show.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "account/account_state.h"
#include "database/app_database.h"
#include "selling/pos_state.h"
#include "support/temp_app_database.h"
#include "support/temp_db.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tpos::test {

class FakeTillHost : public TillHost {
public:
    bool shown = true;
    int refreshes = 0;
    QStringList errors;
    QStringList notices;
    QStringList messages;  // errors and notices, in the order shown
    QString search;
    int searchFocus = 0;
    std::vector<long long> editorFocus;
    std::deque<std::optional<double>> weights;
    std::deque<std::optional<QuickProductEntry>> quickProducts;
    std::deque<std::optional<CompletionChoice>> completions;  // no paid text: the field as it started
    QStringList quickNames;                     // the name each quick product dialog started with
    std::vector<CompletionRequest> completionRequests;
    int weightDialogs = 0;
    // Each sale-completed dialog: number, pieces and total, and " failed" once its receipt's
    // failure showed in it; the last one stays open until the test closes it.
    QStringList completed;
    bool saleCompletedOpen = false;
    int changes = 0;

    std::function<void()> onRefresh;     // each redraw, as it happens
    std::function<void()> onCompletion;  // when the completion dialog answers

    bool tillShown() const override { return shown; }
    void refresh() override {
        ++refreshes;
        if (onRefresh) onRefresh();
    }
    void showError(const QString& text) override {
        errors << text;
        messages << text;
    }
    void showNotice(const QString& text) override {
        notices << text;
        messages << text;
    }
    QString searchText() const override { return search; }
    void setSearchText(const QString& text) override { search = text; }
    void focusSearchBox() override { ++searchFocus; }
    void focusPriceEditor(long long id) override { editorFocus.push_back(id); }
    QCoro::Task<std::optional<double>> askWeight(Row, double) override;
    QCoro::Task<std::optional<QuickProductEntry>> askQuickProduct(QString name) override;
    QCoro::Task<std::optional<CompletionChoice>> askCompletion(CompletionRequest request) override;
    TillReceipts::DialogTell showSaleCompleted(const QString& invoiceNo, double pieces, double total) override;
    void dataChanged() override { ++changes; }
};

// Every product row shown and its order, the category chips, every held invoice line, the
// customers and the held purchase flag, as text; the paid texts too when asked.
std::string tillText(PosState& till, bool paidTexts);

class TillTest : public ::testing::Test {
protected:
    // Products (ids from 4): juice 123 "مشروبات" 2.5 / wholesale 2, stock 100; apple juice 456
    // "مشروبات" 3, stock 50; banana 789 "بالوزن" 1.5 a kilo, stock 20; soap 999 "منظفات"
    // 10.004999999999999, stock 10. Customer "Ali" (balance 0).
    long long juice = 0, apple = 0, banana = 0, soap = 0, ali = 0;

    void SetUp() override;
    void TearDown() override;

    // A till over the fixture, loaded.
    std::unique_ptr<PosState> makeTill();
    // Runs a read or write on the database thread.
    template <class F>
    auto onDb(F job) {
        return wait(AppDatabase::instance().run(std::move(job)));
    }
    std::string setting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);
    long long count(const std::string& sql);
    Row sale(long long id);
    // The shop file, for a reader of its own beside the program's connection.
    std::string databasePath() const { return database_.path(); }

    FakeTillHost host;
    AccountState owner;
    // The receipts' outcomes as told (or as a waiting notice became), in the message bar of a
    // window of the fixture's own.
    QStringList told;

private:
    TempAppDatabase database_;
    std::unique_ptr<QWidget> window_;
};

}  // namespace tpos::test
