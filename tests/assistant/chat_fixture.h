#pragma once
// The chat assistant's shop: سكر, رز and شاي with their units, a customer and a supplier both
// named «سامي», a customer «ليلى» who owes 150, and today a cash sale of 5 سكر and an expense.
// The clock stands still at 2026-03-14 09:00 until a test moves it.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "assistant/local_assistant.h"
#include "common/json.h"
#include "common/time_text.h"
#include "database/sql.h"

namespace tpos::test {

// Products, parties, the opening cash, today's sale and expense (the products already there are
// archived).
void seedChatShop(Db& db);
inline constexpr long long kChatSugar = 20;
inline constexpr long long kChatRice = 21;
inline constexpr long long kChatTea = 22;

// A clock the test sets and moves.
class StillClock {
public:
    StillClock();
    ~StillClock();
    void advance(std::chrono::milliseconds by) { *at_ += by; }
    TimePoint at() const { return *at_; }

private:
    std::shared_ptr<TimePoint> at_;
};

// One tool call as the provider made it, draft ids written as "draft1", "draft2", ... in the order
// the tools first answered them.
struct RecordedCall {
    std::string name;
    Json arguments;
};

// The real tool set behind a recorder.
class ToolRecorder {
public:
    ToolRecorder();
    AssistantToolCall call();
    // The calls since the last take.
    std::vector<RecordedCall> take();
    // The real id of "draft1", ...
    std::string draftId(const std::string& label) const;
    // Draft ids of the text written as their labels.
    Json labelled(Json value) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tpos::test
