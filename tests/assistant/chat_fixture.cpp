/*
 * Builds the shop the chat tests talk to, holds its clock still and records the tool calls an
 * assistant makes. Seeding reads the current time, so the clock has to be stopped first for the
 * expense to fall on the test's day. The recorder passes each call to the real tools and notes new
 * draft ids from the answers; it later swaps those ids for labels, so expected calls can be
 * written without knowing them.
 */
#include "chat_fixture.h"

#include <algorithm>
#include <ctime>

#include "business/cash_box.h"
#include "business/sales.h"
#include "tools/mcp_tools.h"

namespace tpos::test {

// After the seed 95 of 100 سكر are left and the cash box stands at 250 + 20 - 3 = 267, figures the
// tests expect in replies. Changing a number here changes those replies too.
void seedChatShop(Db& db) {
    db.script(R"SQL(
UPDATE products SET active = 0;
INSERT INTO products (id, name, barcode, category, sale_price, wholesale_price, cost_price, quantity, low_stock, unit,
                      base_unit, purchase_unit, purchase_factor, sale_unit, sale_factor, active, created_at)
VALUES
  (20, 'سكر', NULL, 'مواد', 4, 3.5, 2.5, 100, 5, 'كيلوغرام', 'كيلوغرام', 'كيلوغرام', 1, 'كيلوغرام', 1, 1,
   '2026-01-01T08:00:00.000'),
  (21, 'رز', NULL, 'مواد', 8, 7, 5, 40, 10, 'كيلوغرام', 'كيلوغرام', 'كيلوغرام', 1, 'كيلوغرام', 1, 1,
   '2026-01-01T08:00:00.000'),
  (22, 'شاي', NULL, 'مشروبات', 3, 2.5, 2, 4, 5, 'علبة', 'علبة', 'علبة', 1, 'علبة', 1, 1, '2026-01-01T08:00:00.000');
INSERT INTO customers (id, name, phone, created_at, active, balance) VALUES
  (1, 'سامي', NULL, '2026-01-01T08:00:00.000', 1, 40),
  (2, 'ليلى', NULL, '2026-01-01T08:00:00.000', 1, 150);
INSERT INTO suppliers (id, name, created_at, active, balance) VALUES (1, 'سامي', '2026-01-01T08:00:00.000', 1, 300);
INSERT OR REPLACE INTO settings (key, value) VALUES ('opening_balance', '250');
)SQL");
    SaveSaleArgs sale;
    sale.customerName = "عميل نقدي";
    sale.items.push_back(Json{{"product_id", kChatSugar}, {"quantity", 5}, {"price", 4}});
    sale.paid = 20;
    sale.paymentMethod = "نقدي";
    sale.priceMode = "retail";
    saveSale(db, sale);
    AddExpenseArgs expense;
    expense.amount = 3;
    expense.category = "كهرباء";
    expense.date = localTimeText(now());
    addExpense(db, expense);
}

StillClock::StillClock() : at_(std::make_shared<TimePoint>(std::chrono::sys_days{std::chrono::year(2026) / 3 / 14} + std::chrono::hours(9))) {
    // The shop's local time is the machine's: start at 09:00 local on the 14th.
    const std::time_t utc = std::chrono::system_clock::to_time_t(*at_);
    // The offset is the one in force at 09:00 UTC that day. With an offset of +3 hours, 09:00 UTC
    // becomes 06:00 UTC, which reads 09:00 on the local clock.
    std::tm local{};
    localtime_r(&utc, &local);
    *at_ -= std::chrono::seconds(local.tm_gmtoff);
    auto at = at_;
    // The function owns a share of the same time point, so advance() shows in the next reading.
    setClockForTesting([at] { return *at; });
}

StillClock::~StillClock() { setClockForTesting({}); }

struct ToolRecorder::State {
    std::shared_ptr<TolvaneMcpTools> tools = std::make_shared<TolvaneMcpTools>();
    std::vector<RecordedCall> calls;
    std::vector<std::string> drafts;
};

ToolRecorder::ToolRecorder() : state_(std::make_shared<State>()) {}

namespace {

// A free coroutine keeps its parameters in its own frame across the wait; a lambda's captures
// would go with the lambda.
QCoro::Task<Json> recorded(std::shared_ptr<TolvaneMcpTools> tools, std::string name, Json arguments,
                           std::function<void(const Json&)> seen) {
    Json envelope = co_await tools->call(std::move(name), std::move(arguments));
    seen(envelope);
    co_return envelope;
}

}  // namespace

AssistantToolCall ToolRecorder::call() {
    // Held weakly, so the callback does not prolong the recorder's life. The recorder must exist
    // when a call starts; an answer that comes after it is gone is passed on unrecorded.
    std::weak_ptr<State> weak = state_;
    return [weak](std::string name, Json arguments) {
        const std::shared_ptr<State> state = weak.lock();
        state->calls.push_back({name, arguments});
        auto seen = [weak](const Json& envelope) {
            const std::shared_ptr<State> s = weak.lock();
            if (!s || !envelope.contains("data") || !envelope["data"].is_object()) return;
            const Json id = envelope["data"].value("draft_id", Json());
            if (!id.is_string()) return;
            // A draft seen again, as after an update, keeps the place and label it got first.
            if (std::find(s->drafts.begin(), s->drafts.end(), id.get<std::string>()) == s->drafts.end())
                s->drafts.push_back(id.get<std::string>());
        };
        return recorded(state->tools, std::move(name), std::move(arguments), std::move(seen));
    };
}

std::vector<RecordedCall> ToolRecorder::take() {
    std::vector<RecordedCall> out;
    out.swap(state_->calls);
    for (RecordedCall& c : out) c.arguments = labelled(c.arguments);
    return out;
}

std::string ToolRecorder::draftId(const std::string& label) const {
    // "draft10" gives 10, then index 9; a label past the known drafts gives an empty id.
    const size_t index = std::stoul(label.substr(5)) - 1;
    return index < state_->drafts.size() ? state_->drafts[index] : std::string();
}

Json ToolRecorder::labelled(Json value) const {
    // Only a string that is a whole draft id is replaced; objects and arrays are walked to any
    // depth.
    if (value.is_string()) {
        const auto& drafts = state_->drafts;
        const auto it = std::find(drafts.begin(), drafts.end(), value.get<std::string>());
        if (it != drafts.end()) return "draft" + std::to_string(it - drafts.begin() + 1);
        return value;
    }
    if (value.is_object() || value.is_array())
        for (auto& member : value) member = labelled(member);
    return value;
}

}  // namespace tpos::test
