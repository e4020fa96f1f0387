/*
 * Holds the database thread with a job that sets reached and then sleeps in short steps until open
 * is set.
 */
#include "support/database_gate.h"

#include <chrono>
#include <thread>

#include "common/async.h"
#include "database/app_database.h"

namespace tpos::test {

DatabaseGate::DatabaseGate() : state_(std::make_shared<State>()) {
    auto job = [state = state_](Db&) {
        state->reached = true;
        while (!state->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // The job is passed as a parameter, so the coroutine's frame owns it; a capture would die with
    // the temporary lambda.
    startDetached([](auto held) -> QCoro::Task<void> { co_await AppDatabase::instance().run(std::move(held)); }(job));
}

bool DatabaseGate::reached() const {
    for (int i = 0; i < 10000 && !state_->reached; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return state_->reached;
}

}  // namespace tpos::test
