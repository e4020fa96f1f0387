// Resolving spoken product names against a catalogue of 100,000 products: the assistant's
// resolution over a catalogue read once (its word forms worked out once per read), beside a
// plain-SQL LIKE search of the same file for each name. Before timing, every name's answer is
// checked against the plain per-name loop that works the word forms out again for each name.
#include <benchmark/benchmark.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_shop.h"
#include "language/product_resolver.h"
#include "language/store_memory.h"

using namespace tpos;
using namespace tpos::bench;

namespace {

const char* kKinds[] = {"شاي",  "قهوة",  "حليب",  "سكر",  "رز",    "زيت",  "معكرونة", "بسكويت", "عصير", "ماء",
                        "صابون", "شامبو", "معجون", "جبنة", "لبنة",  "تونة", "سردين",   "عدس",    "حمص",  "فول",
                        "طحين", "ملح",   "بهار",  "شوكولا", "علكة", "كولا", "مناديل",  "محارم",  "منظف", "كلور"};
const char* kBrands[] = {"نيدو",  "لبنى",  "الوادي", "الريف", "النخيل", "المراعي", "السنبلة", "الذهبي", "الاصيل", "الشرق",
                         "البيت", "الجبل", "السهل",  "النجمة", "القمر", "الشمس",   "الواحة",  "البركة", "الخير",  "الامل"};
const char* kVariants[] = {"احمر", "اخضر", "كبير", "صغير", "وسط", "حار", "حلو", "خفيف", "سادة", "ابيض"};

// A distinct name for each product: kind, brand, variant and a weight.
std::string productName(long long i) {
    const long long kinds = std::size(kKinds), brands = std::size(kBrands), variants = std::size(kVariants);
    return std::string(kKinds[i % kinds]) + " " + kBrands[(i / kinds) % brands] + " " +
           kVariants[(i / (kinds * brands)) % variants] + " " +
           std::to_string(100 * (1 + i / (kinds * brands * variants))) + " غرام";
}

struct Shop : ShopFile {
    std::vector<Row> rows;  // the catalogue as the tools read it
    std::vector<Row> aliases;
    std::vector<std::string> spoken;

    Shop() {
        Transaction tx(*db);
        for (long long i = 0; i < kProducts; ++i)
            db->exec("UPDATE products SET name = ?, category = 'عام', unit = 'قطعة' WHERE id = ?",
                     {productName(i), kFirstProduct + i});
        db->exec("INSERT INTO product_aliases (product_id, alias, normalized_alias, created_at) "
                 "VALUES (?, 'ابو نجمة', 'ابو نجمة', 'x')",
                 {kFirstProduct + 7});
        tx.commit();
        rows = db->rows("SELECT * FROM products WHERE active = 1");
        aliases = StoreMemory::aliases(*db);
        // What people say: whole names, a name without its weight, a kind and brand, one letter
        // missing, a colour the catalogue pairs with everything, an alias and nothing known.
        for (long long i = 0; i < 16; ++i) {
            const long long p = (i * 7919) % kProducts;
            const std::string name = productName(p);
            spoken.push_back(name);
            spoken.push_back(name.substr(0, name.rfind(' ', name.rfind(' ') - 1)));
            spoken.push_back(std::string(kKinds[p % std::size(kKinds)]) + " " + kBrands[(p / 30) % std::size(kBrands)]);
            spoken.push_back("بسكوت " + std::string(kBrands[i % std::size(kBrands)]));
        }
        spoken.push_back("شاي احمر");
        spoken.push_back("ابو النجمة");
        spoken.push_back("بطاطا مقلية");
    }
};

Shop& shop() {
    static Shop s;
    return s;
}

ProductCatalogue& catalogue() {
    static ProductCatalogue c(shop().rows);
    return c;
}

// The prepared catalogue must answer exactly as the plain loop does.
void checkSameAnswers() {
    for (const std::string& name : shop().spoken) {
        const QString text = QString::fromStdString(name);
        const Json prepared = resolveProduct(text, catalogue(), std::nullopt, shop().aliases).toJson();
        const Json plain = resolveProduct(text, shop().rows, std::nullopt, shop().aliases).toJson();
        if (prepared != plain) {
            std::fprintf(stderr, "different answers for «%s»\n", name.c_str());
            std::exit(1);
        }
    }
}

void BM_ResolveProduct(benchmark::State& state) {
    const auto& names = shop().spoken;
    size_t n = 0;
    for (auto _ : state) {
        const QString text = QString::fromStdString(names[n++ % names.size()]);
        benchmark::DoNotOptimize(resolveProduct(text, catalogue(), std::nullopt, shop().aliases));
    }
}

void BM_PlainLikePerName(benchmark::State& state) {
    const auto& names = shop().spoken;
    Db& db = *shop().db;
    size_t n = 0;
    for (auto _ : state) {
        const std::string pattern = "%" + names[n++ % names.size()] + "%";
        benchmark::DoNotOptimize(db.rows("SELECT id, name FROM products WHERE active = 1 AND name LIKE ?", {pattern}));
    }
}

// Reading the catalogue and working out its word forms, once per tool call.
void BM_ReadCatalogue(benchmark::State& state) {
    Db& db = *shop().db;
    for (auto _ : state) {
        ProductCatalogue read(db.rows("SELECT * FROM products WHERE active = 1"));
        benchmark::DoNotOptimize(read.rows().size());
    }
}

void BM_PlainSelectAll(benchmark::State& state) {
    Db& db = *shop().db;
    for (auto _ : state) benchmark::DoNotOptimize(db.rows("SELECT * FROM products WHERE active = 1").size());
}

void registerPairs() {
    benchmark::RegisterBenchmark("BM_ResolveProduct/name", BM_ResolveProduct)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_PlainSql/name", BM_PlainLikePerName)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ReadCatalogue/read", BM_ReadCatalogue)->Unit(benchmark::kMicrosecond)->Iterations(5);
    benchmark::RegisterBenchmark("BM_PlainSql/read", BM_PlainSelectAll)->Unit(benchmark::kMicrosecond)->Iterations(5);
}

}  // namespace

int main(int argc, char** argv) {
    return runPairs(
        argc, argv,
        [] {
            catalogue();
            checkSameAnswers();
        },
        registerPairs, "per second");
}
