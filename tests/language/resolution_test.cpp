// Product name resolution, packaging ladders and spoken quantities.
#include <gtest/gtest.h>

#include <cmath>

#include "language/packaging_ladder.h"
#include "language/product_resolver.h"
#include "language/spoken_quantity.h"

namespace tpos {
namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

std::vector<Row> nineProducts() {
    const char* names[] = {"شاي اخضر",      "شاي احمر",      "حليب بودرة",         "حليب بودرة 400 غرام", "قلم احمر",
                           "قلم ازرق",      "بسكويت شوكولا", "بسكويت شوكولا كبير", "علبة محارم"};
    std::vector<Row> rows;
    for (int i = 0; i < 9; ++i) {
        Row row = {{"id", i + 1}, {"name", names[i]}, {"barcode", nullptr}, {"category", "عام"}};
        // Index 4 is product id 5. The blanks around its barcode make the lookup of "123" depend
        // on trimming, and the other products keep a null barcode that must not match anything.
        if (i == 4) row["barcode"] = " 123 ";
        rows.push_back(row);
    }
    return rows;
}

// "confidence: id@score id@score ..." with the resolved id first when there is one.
std::string summary(const ProductResolution& r) {
    std::string out = confidenceName(r.confidence);
    if (r.resolved) out += " =" + std::to_string(r.resolved->productId) + "/" + basisName(r.resolved->basis);
    out += ":";
    for (const auto& c : r.candidates) {
        // 32 bytes hold the longest entry: a space, up to 20 characters of a 64-bit id, "@" and a
        // score such as 0.667 come to 27, plus the terminator.
        char buf[32];
        std::snprintf(buf, sizeof buf, " %lld@%.3f", c.productId, c.score);
        out += buf;
    }
    return out;
}

TEST(ProductResolutionTest, NineProductCatalogue) {
    const auto rows = nineProducts();
    struct Case {
        const char* spoken;
        const char* barcode;
        const char* expected;
    };
    // Scores follow 2 * matched words / (spoken words + product words), so شاي against a two-word
    // name gives 2 * 1 / (1 + 2) = 0.667. Words one letter apart count as matched, which is why
    // بسكوت reaches 1.000 as an exact name and علكة finds علبة محارم. A barcode match outranks the
    // name and leaves a single candidate, while a blank barcode counts as none.
    const Case cases[] = {
        {"شاي", nullptr, "ambiguous: 1@0.667 2@0.667"},
        {"شاي اخضر", nullptr, "high =1/exactName: 1@1.000"},
        {"الشاي الأخضر", nullptr, "high =1/exactName: 1@1.000"},
        {"حليب بودرة", nullptr, "high =3/exactName: 3@1.000 4@0.667"},
        {"بودرة", nullptr, "ambiguous: 3@0.667 4@0.400"},
        {"قلم", nullptr, "ambiguous: 5@0.667 6@0.667"},
        {"بسكوت شوكولا", nullptr, "high =7/exactName: 7@1.000 8@0.800"},
        {"بسكويت شوكولا صغير", nullptr, "ambiguous: 7@0.800 8@0.667"},
        {"علكة", nullptr, "ambiguous: 9@0.667"},
        {"اي شي", "123", "high =5/barcode: 5@1.000"},
        {"شاي اخضر", "  ", "high =1/exactName: 1@1.000"},
        {"؟؟", "123", "high =5/barcode: 5@1.000"},
        {"؟؟", nullptr, "unknown:"},
        {"ال", nullptr, "unknown:"},
        {"سكر", nullptr, "unknown:"},
        {"شاي احمر كبير", nullptr, "ambiguous: 2@0.800"},  // a size the product has not
        {"شاي اخضر كبير", nullptr, "ambiguous: 1@0.800"},
    };
    for (const Case& c : cases) {
        // The table's nullptr becomes an empty optional, which keeps "no barcode given" apart from
        // the row that passes a blank string.
        const auto barcode = c.barcode ? std::optional<std::string>(c.barcode) : std::nullopt;
        EXPECT_EQ(summary(resolveProduct(u(c.spoken), rows, barcode, {})), c.expected) << c.spoken;
    }
}

TEST(ProductResolutionTest, VariantWordsAndCloseRivals) {
    // The spoken variant differs from the top's: ambiguous even for a clear leader.
    const std::vector<Row> rows = {{{"id", 1}, {"name", "قميص احمر كبير"}}, {{"id", 2}, {"name", "قميص احمر"}}};
    // Product 2 leads because its name is shorter: 2 * 2 / (3 + 2) = 0.800 against 2 * 2 / (3 + 3)
    // = 0.667.
    EXPECT_EQ(summary(resolveProduct(u("قميص احمر صغير"), rows, {}, {})), "ambiguous: 2@0.800 1@0.667");
    // Two exact names that differ in variant words one letter apart.
    const std::vector<Row> twins = {{{"id", 1}, {"name", "قميص كبير"}}, {{"id", 2}, {"name", "قميص كبيره"}}};
    // كبير and كبيره are one letter apart and so match as words, which gives both products 1.000
    // and leaves no single winner.
    EXPECT_EQ(summary(resolveProduct(u("قميص كبير"), twins, {}, {})), "ambiguous: 1@1.000 2@1.000");
    // An exact name wins against a close rival without variant words...
    const std::vector<Row> plain = {{{"id", 1}, {"name", "زيت ذرة"}}, {{"id", 2}, {"name", "زيت ذرة صافي"}}};
    EXPECT_EQ(summary(resolveProduct(u("زيت ذرة"), plain, {}, {})), "high =1/exactName: 1@1.000 2@0.800");
    // ...but not against one that differs from it in variant words.
    const std::vector<Row> sizes = {{{"id", 1}, {"name", "زيت ذرة"}}, {{"id", 2}, {"name", "زيت ذرة كبير"}},
                                    {{"id", 3}, {"name", "زيت ذرة وسط"}}};
    // The exact name stays high here: both sized products reach only 2 * 2 / (2 + 3) = 0.800, and
    // the spoken text names no size.
    EXPECT_EQ(summary(resolveProduct(u("زيت ذرة"), sizes, {}, {})), "high =1/exactName: 1@1.000 2@0.800 3@0.800");
    const std::vector<Row> rival = {{{"id", 1}, {"name", "زيت ذرة كبير"}}, {{"id", 2}, {"name", "زيت ذرة صغير"}}};
    // Without an exact name the two sizes tie at 0.800, and nothing in the spoken text decides
    // between them.
    EXPECT_EQ(summary(resolveProduct(u("زيت ذرة"), rival, {}, {})), "ambiguous: 1@0.800 2@0.800");
}

TEST(ProductResolutionTest, AliasesInOrderSkippingMissingProducts) {
    const auto rows = nineProducts();
    const std::vector<Row> aliases = {
        {{"alias", "ابو نجمة"}, {"product_id", 99}},
        {{"alias", "شي تاني"}, {"product_id", 2}},
        {{"alias", "أبو نجمة"}, {"product_id", 6}},
        {{"alias", "ابو نجمة"}, {"product_id", 7}},
        {{"alias", nullptr}, {"product_id", 8}},
        {{"alias", "ابو نجمة"}},
    };
    // The article in النجمة and the hamza in أبو do not prevent a match. The first matching alias
    // points to product 99, which is not in the catalogue, so the search goes on to product 6 and
    // stops before the later alias for 7. The null alias and the row without a product_id must not
    // disturb the search.
    EXPECT_EQ(summary(resolveProduct(u("ابو النجمة"), rows, {}, aliases)), "high =6/confirmedAlias: 6@1.000");
    // Text that normalizes to nothing must not match the row whose alias is null.
    EXPECT_EQ(summary(resolveProduct(u("؟"), rows, {}, aliases)), "unknown:");
}

TEST(ProductResolutionTest, NameScoreAndCandidateJson) {
    // Word order does not count in this score, unlike in ArabicText::similarity, which gives 0.6
    // for two swapped words.
    EXPECT_DOUBLE_EQ(productNameSimilarity(u("حليب بودرة"), u("بودرة حليب")), 1.0);
    // A product word can be matched only once, so the repeated word adds to the total but not to
    // the matches: 2 * 1 / (2 + 1).
    EXPECT_NEAR(productNameSimilarity(u("شاي شاي"), u("شاي")), 2.0 / 3, 1e-12);
    EXPECT_EQ(productNameSimilarity(u(""), u("شاي")), 0);
    // The article is cut from الشاي, but الف and ال stay whole, as cutting them would leave one
    // letter or none.
    EXPECT_EQ(nameTokens(u("الشاي الف ال")), QStringList({u("شاي"), u("الف"), u("ال")}));

    const auto rows = nineProducts();
    const Json j = resolveProduct(u("شاي"), rows, {}, {}).toJson();
    // The comparison is on text, so key order and rounding to three decimals are part of the
    // contract. An ambiguous result has no "resolved" key, and a product with a null barcode has
    // no "barcode" key.
    EXPECT_EQ(j.dump(),
              R"({"confidence":"ambiguous","candidates":[{"product_id":1,"name":"شاي اخضر","score":0.667,"basis":"similarity","category":"عام"},{"product_id":2,"name":"شاي احمر","score":0.667,"basis":"similarity","category":"عام"}]})");
    const Json high = resolveProduct(u("x"), rows, "123", {}).toJson();
    // The blanks are ignored only for matching; the result carries the barcode as the row stores
    // it.
    EXPECT_EQ(high["resolved"]["barcode"], " 123 ");
    EXPECT_EQ(high["resolved"]["basis"], "barcode");
}

TEST(ProductResolutionTest, PreparedCatalogueGivesTheSameAnswers) {
    const auto rows = nineProducts();
    // The catalogue is built once and queried repeatedly. Comparing the JSON of both overloads
    // covers confidence, order, scores and basis together.
    const ProductCatalogue catalogue(rows);
    for (const char* spoken : {"شاي", "بودرة", "حليب بودرة", "بسكويت شوكولا صغير", "علكة", "سكر"})
        EXPECT_EQ(resolveProduct(u(spoken), catalogue, {}, {}).toJson(), resolveProduct(u(spoken), rows, {}, {}).toJson());
    EXPECT_EQ(catalogue.findById(4)->at("name"), "حليب بودرة 400 غرام");
    EXPECT_EQ(catalogue.findById(40), nullptr);
}

Row boxProduct() {
    // Both factors count base units, not units of the level below: a carton is 24 pieces and a box
    // 6, so a carton holds 24 / 6 = 4 boxes.
    return {{"id", 7},           {"base_unit", "قطعة"}, {"purchase_unit", "كرتونة"}, {"purchase_factor", 24},
            {"sale_unit", "علبة"}, {"sale_factor", 6}};
}

std::string ladderText(const PackagingLadder& ladder) {
    std::string out;
    for (const auto& l : ladder.levels) {
        // Each level reads unit/unitsBelow/level, followed by "p" if it can be purchased and "s"
        // if it can be sold.
        out += l.unitName + "/" + shortNumber(l.unitsBelow) + "/" + std::to_string(l.level) +
               (l.usableForPurchase ? "p" : "") + (l.usableForSale ? "s" : "") + " ";
    }
    return out;
}

std::string conversionText(const PackagingConversion& c) {
    std::string out = confidenceName(c.confidence);
    if (c.baseQuantity) out += " " + shortNumber(*c.baseQuantity);
    if (c.explanation) out += " [" + *c.explanation + "]";
    for (const auto& unit : c.knownUnits) out += " " + unit;
    return out;
}

TEST(PackagingLadderTest, LadderFromProductColumns) {
    const auto ladder = PackagingLadder::fromProductColumns(boxProduct());
    // Levels are ordered by factor, so the sale unit with 6 comes before the purchase unit with
    // 24, and the carton's unitsBelow is 4.
    EXPECT_EQ(ladderText(ladder), "قطعة/1/0ps علبة/6/1s كرتونة/4/2p ");
    EXPECT_EQ(ladder.baseUnit(), "قطعة");
    EXPECT_EQ(ladder.toJson().dump(),
              R"({"product_id":7,"base_unit":"قطعة","levels":[{"unit":"قطعة","level":0,"units_below":1.0,"usable_for_purchase":true,"usable_for_sale":true},{"unit":"علبة","level":1,"units_below":6.0,"usable_for_purchase":false,"usable_for_sale":true},{"unit":"كرتونة","level":2,"units_below":4.0,"usable_for_purchase":true,"usable_for_sale":false}]})");

    const Row sameFactor = {{"id", 1}, {"purchase_unit", "كرتونة"}, {"purchase_factor", 12}, {"sale_unit", "شدة"},
                            {"sale_factor", 12}};
    // With equal factors the purchase unit comes first and the sale unit sits above it with 12 /
    // 12 = 1. baseUnitsPer multiplies up the ladder, so شدة is still 1 * 12 = 12 base units.
    EXPECT_EQ(ladderText(PackagingLadder::fromProductColumns(sameFactor)), "قطعة/1/0ps كرتونة/12/1p شدة/1/2s ");
    EXPECT_EQ(PackagingLadder::fromProductColumns(sameFactor).baseUnitsPer("شدة"), 12);

    const Row sameName = {{"id", 1}, {"unit", "كيلو"}, {"purchase_unit", "كيس"}, {"purchase_factor", 25},
                          {"sale_unit", "كيس"}, {"sale_factor", 5}};
    // When purchase and sale share a unit name, one level remains with the purchase factor 25, and
    // it is not marked for sale. The base unit comes from "unit" because the row has no
    // "base_unit".
    EXPECT_EQ(ladderText(PackagingLadder::fromProductColumns(sameName)), "كيلو/1/0ps كيس/25/1p ");

    const Row flat = {{"id", 1}, {"base_unit", "قطعة"}, {"purchase_unit", "قطعة"}, {"purchase_factor", 12},
                      {"sale_unit", "علبة"}, {"sale_factor", 1}};
    // A purchase unit named like the base unit adds no level even with factor 12, and neither does
    // a sale unit with factor 1.
    EXPECT_EQ(ladderText(PackagingLadder::fromProductColumns(flat)), "قطعة/1/0ps ");
    EXPECT_EQ(ladderText(PackagingLadder::fromProductColumns(Row{{"id", 3}})), "قطعة/1/0ps ");
}

TEST(PackagingLadderTest, ConversionsTable) {
    const auto ladder = PackagingLadder::fromProductColumns(boxProduct());
    struct Case {
        const char* unit;
        double quantity;
        const char* expected;
    };
    // Units match despite surrounding blanks, the article or a final ه for ة, while the
    // explanation repeats the unit as spoken, only trimmed. A missing or blank unit means the base
    // unit, which needs no explanation. An unknown unit returns the known ones to choose from; a
    // negative or NaN quantity returns not even those. Zero is valid.
    const Case cases[] = {
        {"كرتونة", 2, "high 48 [2 كرتونة × 24 = 48 قطعة] قطعة علبة كرتونة"},
        {"علبة", 1.5, "high 9 [1.5 علبة × 6 = 9 قطعة] قطعة علبة كرتونة"},
        {" العلبة ", 1, "high 6 [1 العلبة × 6 = 6 قطعة] قطعة علبة كرتونة"},
        {"كرتونه", 1, "high 24 [1 كرتونه × 24 = 24 قطعة] قطعة علبة كرتونة"},
        {"قطعة", 5, "high 5 قطعة علبة كرتونة"},
        {nullptr, 3, "high 3 قطعة علبة كرتونة"},
        {"  ", 3, "high 3 قطعة علبة كرتونة"},
        {"كيلو", 3, "unknown قطعة علبة كرتونة"},
        {"علبة", -1, "unknown"},
        {"علبة", NAN, "unknown"},
        {"علبة", 0, "high 0 [0 علبة × 6 = 0 قطعة] قطعة علبة كرتونة"},
    };
    for (const Case& c : cases) {
        const auto unit = c.unit ? std::optional<std::string>(c.unit) : std::nullopt;
        EXPECT_EQ(conversionText(convertToBaseUnits(ladder, unit, c.quantity)), c.expected) << (c.unit ? c.unit : "-");
    }
    EXPECT_EQ(convertToBaseUnits(ladder, "علبة", -1).toJson().dump(), R"({"confidence":"unknown"})");
}

TEST(PackagingLadderTest, LadderFromPackagingRows) {
    // The rows are deliberately not in level order, so the result depends on sorting by "level".
    // The قطعة row has no usable flags and must come out usable for both purchase and sale.
    const std::vector<Row> rows = {
        {{"unit_name", "كروز"}, {"abbreviation", "كرز"}, {"factor_to_below", 10}, {"level", 1},
         {"usable_for_purchase", 1}, {"usable_for_sale", 0}},
        {{"unit_name", "قطعة"}, {"factor_to_below", 1}, {"level", 0}},
    };
    const auto ladder = PackagingLadder::fromRows(12, rows);
    EXPECT_EQ(ladderText(ladder), "قطعة/1/0ps كروز/10/1p ");
    // The abbreviation finds the unit too, and fractions are allowed: 11.5 * 10 = 115. The list of
    // known units shows full names only.
    EXPECT_EQ(conversionText(convertToBaseUnits(ladder, "كرز", 11.5)), "high 115 [11.5 كرز × 10 = 115 قطعة] قطعة كروز");
    EXPECT_EQ(ladder.levels[1].toJson().dump(),
              R"({"unit":"كروز","level":1,"units_below":10.0,"abbreviation":"كرز","usable_for_purchase":true,"usable_for_sale":false})");
    EXPECT_EQ(PackagingLadder::fromRows(1, {}).baseUnit(), "");
}

TEST(SpokenQuantityTest, Table) {
    struct Case {
        const char* text;
        const char* expected;  // toString(), or "-" for none
    };
    // Reading must start with a number. Neighbouring numbers add up, so "2 3 4" is 9, while a
    // hundred or thousand multiplies the count just before it: "الف وخمس مية" is 1000 + 5 * 100 =
    // 1500. A comma is a decimal separator, so "1,000" is 1. After the unit only an attached و
    // adds a fraction: "2 كيلو ونص" is 2.5, but "و نص" leaves 2. Words such as بسعر or على are not
    // taken as the unit.
    const Case cases[] = {
        {"خمسة وعشرين كروز", "25.0 كروز"},
        {"٣ علب", "3.0 علب"},
        {"2.5 كيلو", "2.5 كيلو"},
        {"٢٫٥ كيلو", "2.5 كيلو"},
        {"2,5 كيلو", "2.5 كيلو"},
        {"تلاتة و نص كيلو", "3.5 كيلو"},
        {"ربع كيلو", "0.25 كيلو"},
        {"نص", "0.5"},
        {"ثلاث عشر علبة", "13.0 علبة"},
        {"احد عشر", "11.0"},
        {"اثنا عشر قلم", "12.0 قلم"},
        {"تلتعش", "13.0"},
        {"عشرة عشر", "20.0"},
        {"مية", "100.0"},
        {"خمس مية", "500.0"},
        {"ميتين", "200.0"},
        {"مئتان", "200.0"},
        {"الف", "1000.0"},
        {"الف وخمس مية", "1500.0"},
        {"تلات الاف", "3000.0"},
        {"تلات آلاف و ميتين علبة", "3200.0 علبة"},
        {"خمسة الاف وتلات", "5003.0"},
        {"الفين وخمسين", "2050.0"},
        {"1,000", "1.0"},
        {"2 كيلو ونص", "2.5 كيلو"},
        {"2 كيلو و نص", "2.0 كيلو"},
        {"خمسة بسعر 3", "5.0"},
        {"5 على الحساب", "5.0"},
        {"5 الى البيت", "5.0"},
        {"2 3 4 علبة", "9.0 علبة"},
        {"وخمسة", "5.0"},
        {"ثلاثة و و اربعة", "7.0"},
        {"خمسة وسط", "5.0 وسط"},
        {"تلت", "0.3333333333333333"},
        {"كروز", "-"},
        {"بدي خمسة", "-"},
        {"كيلو ونص", "-"},
        {"و", "-"},
        {"", "-"},
        {"بسعر 5", "-"},
        {"۳ علب", "-"},
    };
    for (const Case& c : cases) {
        const auto q = parseSpokenQuantity(c.text);
        EXPECT_EQ(q ? q->toString() : "-", c.expected) << c.text;
    }
}

// A dual noun is two of the unit it names when the ladder has that unit; it must come first.
TEST(SpokenQuantityTest, DualsOfTheLaddersUnits) {
    const auto boxes = PackagingLadder::fromProductColumns(boxProduct());  // قطعة، علبة، كرتونة
    const auto bags = PackagingLadder::fromProductColumns(
        Row{{"id", 1}, {"unit", "كيلو"}, {"purchase_unit", "كيس"}, {"purchase_factor", 25}});
    // The rows point to the two ladders above, which therefore have to outlive the table. Number
    // words win over the dual reading: تنين and ميتين are 2 and 200. After a digit, علبتين is kept
    // as an ordinary unit word and not doubled again.
    const struct {
        const PackagingLadder* ladder;
        const char* text;
        const char* expected;  // toString(), or "-" for none
    } cases[] = {
        {&boxes, "علبتين", "2.0 علبة"},
        {&boxes, "كرتونتين شاي", "2.0 كرتونة"},
        {&boxes, "علبتان", "2.0 علبة"},
        {&boxes, "العلبتين", "2.0 علبة"},
        {&boxes, "علبتين ونص", "2.5 علبة"},
        {&boxes, "قطعتين بسعر 3", "2.0 قطعة"},
        {&bags, "كيلوين", "2.0 كيلو"},
        {&bags, "كيسين", "2.0 كيس"},
        {&bags, "علبتين", "-"},
        {&boxes, "كيلوين", "-"},
        {nullptr, "علبتين", "-"},
        {&boxes, "2 علبتين", "2.0 علبتين"},
        {&boxes, "تنين علبة", "2.0 علبة"},
        {&boxes, "ميتين علبة", "200.0 علبة"},
        {&boxes, "بدي علبتين", "-"},
    };
    for (const auto& c : cases) {
        const auto q = parseSpokenQuantity(c.text, c.ladder);
        EXPECT_EQ(q ? q->toString() : "-", c.expected) << c.text;
    }
}

}  // namespace
}  // namespace tpos
