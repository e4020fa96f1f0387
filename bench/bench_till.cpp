// The till against a catalogue of 100,000 products: adding a product by its scanned code (the
// search submission and the store of the held invoices) and a direct checkout of five lines, each
// beside the database calls it cannot do without, made directly through the database thread. The
// ratio is the till's own work on top of them (for the checkout, what the sale changed read again).
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

#include "bench_shop.h"
#include "business/business_service.h"
#include "selling/pos_state.h"

using namespace tpos;
using namespace tpos::bench;

namespace {

// A host that shows nothing and answers no dialog.
class QuietHost : public TillHost {
public:
    QString search;
    bool tillShown() const override { return true; }
    void refresh() override {}
    void showError(const QString&) override {}
    void showNotice(const QString&) override {}
    QString searchText() const override { return search; }
    void setSearchText(const QString& text) override { search = text; }
    void focusSearchBox() override {}
    void focusPriceEditor(long long) override {}
    QCoro::Task<std::optional<double>> askWeight(Row, double) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QuickProductEntry>> askQuickProduct(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<CompletionChoice>> askCompletion(CompletionRequest) override { co_return std::nullopt; }
    TillReceipts::DialogTell showSaleCompleted(const QString&, double, double) override { return {}; }
    void dataChanged() override {}
};

ShopFile& shop() {
    static ShopFile s;
    return s;
}

template <class T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// Every job queued before this one has run.
void drain() {
    auto job = [](Db&) {};
    await(AppDatabase::instance().run(std::move(job)));
}

std::string codeOf(long long id) { return std::to_string(6290000000000 + id); }

struct Till {
    QuietHost host;
    PosState state{host};
    Till() {
        await(state.load());
        drain();
    }
};

Till& till() {
    static Till t;
    return t;
}

// A scanned code: found by its code among all products, added to the active invoice, the held
// invoices stored. Every fifth scan starts a new cart, so the stored text stays small.
void BM_TillScan(benchmark::State& state) {
    Till& t = till();
    long long n = 0;
    for (auto _ : state) {
        if (n % 5 == 0) t.state.invoices().activeCart().clear();
        const QString code = QString::fromStdString(codeOf(nextProduct()));
        await(t.state.submitProductSearch(code));
        drain();  // the store reached the file
        ++n;
    }
}

// The same database call: the held invoices' text of the same size written to pos_drafts.
void BM_PlainScan(benchmark::State& state) {
    std::vector<std::string> texts;
    HeldInvoices held;
    for (int i = 0; i < 5; ++i) {
        const long long id = nextProduct();
        held.addQuantity(Json{{"id", id}, {"sale_price", 1.0}}, 1);
        texts.push_back(held.storeText());
    }
    long long n = 0;
    for (auto _ : state) {
        std::string text = texts[static_cast<size_t>(n++ % 5)];
        await(AppDatabase::instance().setSetting("pos_drafts", std::move(text)));
        drain();
    }
}

// A direct checkout of five lines: the sale posted, the invoice emptied and stored, and the
// products the sale changed read again and put in their place.
void BM_TillCheckout(benchmark::State& state) {
    Till& t = till();
    for (auto _ : state) {
        state.PauseTiming();
        t.state.invoices().activeCart().clear();
        for (int i = 0; i < 5; ++i) t.state.invoices().addQuantity(*t.state.catalogue().find(nextProduct()), 1 + i % 3);
        state.ResumeTiming();
        await(t.state.directCheckout(false));
    }
}

// What a checkout must do, made directly: saveSale with the same five lines and the emptied
// invoices stored. What the sale changed, read again by the till after it, is what the ratio shows,
// so it is not read here.
void BM_PlainCheckout(benchmark::State& state) {
    Till& t = till();
    const std::string empty = R"({"active":0,"drafts":[{"wholesale":false,"items":[]}]})";
    for (auto _ : state) {
        state.PauseTiming();
        HeldInvoices held;
        for (int i = 0; i < 5; ++i) held.addQuantity(*t.state.catalogue().find(nextProduct()), 1 + i % 3);
        SaveSaleArgs args = buildSaleArgs(held.activeCart(), false, held.total(), held.total(), std::nullopt, 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(await(BusinessService::instance().saveSale(std::move(args))));
        await(AppDatabase::instance().setSetting("pos_drafts", empty));
    }
}

void registerPairs() {
    benchmark::RegisterBenchmark("BM_TillScan/scan", BM_TillScan)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_PlainSql/scan", BM_PlainScan)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_TillCheckout/lines:5", BM_TillCheckout)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RegisterBenchmark("BM_PlainSql/lines:5", BM_PlainCheckout)->Unit(benchmark::kMillisecond)->Iterations(20);
}

}  // namespace

int main(int argc, char** argv) {
    return runPairs(
        argc, argv,
        [] {
            AppDatabase::instance().setPathForTesting(shop().folder.filePath("duvrel.db").toStdString());
            till();
        },
        registerPairs, "per s");
}
