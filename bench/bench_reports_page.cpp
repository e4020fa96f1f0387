// The reports page's load over a shop of 1,000,000 sale lines in a year: today, a month and the
// year, from the change of period to the filled tiles and lists, beside the same report read
// directly on a connection of the same file (no database thread, no page).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

#include "account/account_state.h"
#include "account/auth_service.h"
#include "backoffice/report_period.h"
#include "backoffice/reports_page.h"
#include "bench_shop.h"
#include "database/app_database.h"
#include "queries/period_report.h"
#include "ui/theme.h"
#include "year_shop.h"

using namespace tpos;
using namespace tpos::bench;

namespace {

// The last day of the shop's year, in the afternoon: the page opens on a day of sales.
const QDateTime kNow(QDate(2026, 3, 14), QTime(15, 0));

QDateTime local(TimePoint t) { return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch(t)); }

// The page of the owner (every tile and list), shown offscreen, with its first report read.
ReportsPage& page() {
    static ReportsPage* shown = [] {
        AccountState owner;
        owner.isOwner = true;
        owner.memberName = "سامي";
        AuthService::instance().adopt(&owner);
        auto* page = new ReportsPage();
        page->resize(1100, 760);
        page->show();
        while (!page->report()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return page;
    }();
    return *shown;
}

void BM_ReportsPage(benchmark::State& state, const Period* period) {
    ReportsPage& shown = page();
    for (auto _ : state) {
        shown.setRange(local(period->from), local(period->to));
        while (!shown.report()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void BM_PlainSql(benchmark::State& state, const Period* period) {
    Db& db = *yearShop().db;
    for (auto _ : state) benchmark::DoNotOptimize(report(db, period->from, period->to));
}

void registerPairs() {
    for (const Period& p : periods()) {
        benchmark::RegisterBenchmark((std::string("BM_ReportsPage") + p.shape).c_str(), BM_ReportsPage, &p)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_PlainSql") + p.shape).c_str(), BM_PlainSql, &p)
            ->Unit(benchmark::kMicrosecond);
    }
}

void buildShop() {
    const qint64 now = kNow.toMSecsSinceEpoch();
    setClockForTesting([now] { return TimePoint(std::chrono::milliseconds(now)); });
    YearShop& shop = yearShop();
    AppDatabase::instance().setPathForTesting(shop.folder.filePath("duvrel.db").toStdString());
    theme::apply(*qApp);
    page();
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return runPairs<QApplication>(argc, argv, buildShop, registerPairs, "loads/s");
}
