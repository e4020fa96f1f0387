// The till's catalogue held compactly: its search answers what the filter over whole rows
// answers, and products read again take their place without a reload.
#include <gtest/gtest.h>

#include "database/barcode.h"
#include "queries/packed_products.h"
#include "queries/product_queries.h"
#include "selling/pos_state.h"
#include "selling/till_catalogue.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

class TillCatalogueTest : public ::testing::Test {
protected:
    // Names in byte order: "Apple Juice", "عصير برتقال", "ماء" (two), "موز".
    void SetUp() override {
        db().exec("UPDATE products SET active = 0");
        juice = add("عصير برتقال", "مشروبات", "123");
        apple = add("Apple Juice", "Drinks", "ABC-9");
        banana = add("موز", "بالوزن", "٧٨٩");
        water = add("ماء", "مشروبات", nullptr);
        water2 = add("ماء", "عام", "7 89");  // the same code as the banana, once normalised
    }

    Db& db() { return temp_.db(); }
    long long add(const char* name, const char* category, const Json& barcode) {
        db().exec("INSERT INTO products (name, category, barcode, sale_price, quantity, created_at) "
                  "VALUES (?, ?, ?, 2, 10, '2026-01-01')",
                  {name, category, barcode});
        return db().lastInsertId();
    }
    // The catalogue read in runs of two; only the first run when `runs` is 1.
    TillCatalogue read(int runs = 100) {
        TillCatalogue catalogue;
        for (int i = 0; i < runs && !catalogue.complete(); ++i) {
            PackedProducts run = readCatalogueRun(db(), {.after = catalogue.last(), .limit = 2});
            const bool last = run.rows.size() < 2;
            catalogue.append(TillCatalogue::Run::prepare(std::move(run)));
            if (last) catalogue.setComplete();
        }
        return catalogue;
    }
    bool put(TillCatalogue& catalogue, std::vector<long long> ids) {
        return catalogue.put(TillCatalogue::Run::prepare(readCatalogueProducts(db(), 1, ids)), ids);
    }
    static std::vector<long long> idsOf(const TillCatalogue& catalogue, const std::vector<int>& positions) {
        std::vector<long long> ids;
        for (int p : positions) ids.push_back(catalogue.at(p).id);
        return ids;
    }

    long long juice = 0, apple = 0, banana = 0, water = 0, water2 = 0;

private:
    TempDatabase temp_;
};

// The filter over whole rows: name or category lower-cased containing the text, or the
// normalised barcode containing the normalised text.
std::vector<long long> filterOverRows(const std::vector<Row>& rows, const QString& typed) {
    const QString q = typed.trimmed().toLower();
    const QString c = normalizeBarcode(typed).toLower();
    std::vector<long long> ids;
    for (const Row& row : rows) {
        if (columnText(row, "name").toLower().contains(q) || columnText(row, "category").toLower().contains(q) ||
            normalizeBarcode(columnText(row, "barcode")).toLower().contains(c)) {
            ids.push_back(rowId(row));
        }
    }
    return ids;
}

TEST_F(TillCatalogueTest, SearchAnswersTheFilterOverWholeRowsWhetherItNarrowsOrNot) {
    const TillCatalogue catalogue = read();
    ASSERT_EQ(catalogue.size(), 5u);
    const std::vector<Row> rows = products(db());
    // Each text after the one before it: a text that grows narrows the earlier answer, and one
    // typed at its end goes on from where each product held the earlier one ("ر" is first found
    // in "عصير", "رت" only further on).
    const QStringList typed = {"ع",  "عص", "عصير", "مشروب", "لم" /* a name's end and a category's start */,
                               "j",  "JUICE", "juice d", "c-9", "abc-9",  "٧", "٧٨", "78", "7 8",
                               "ا",  "اء", "s", "ر", "رت", "رتقال", "رتقال م"};
    QString before;
    for (const QString& text : typed) {
        const std::vector<long long> expected = filterOverRows(rows, text);
        const QString q = text.trimmed().toLower();
        const QString c = normalizeBarcode(text).toLower();
        EXPECT_EQ(idsOf(catalogue, catalogue.matching(q, c)), expected) << text.toStdString();
        const std::vector<int> earlier =
            catalogue.matching(before.trimmed().toLower(), normalizeBarcode(before).toLower());
        const QString bq = before.trimmed().toLower();
        const QString bc = normalizeBarcode(before).toLower();
        if (q.contains(bq) && c.contains(bc)) {
            EXPECT_EQ(idsOf(catalogue, catalogue.matching(q, c, &earlier)), expected) << text.toStdString();
        }
        if (q.startsWith(bq) && c.startsWith(bc) && !bq.isEmpty()) {
            const TillCatalogue::Found extended = catalogue.extend(catalogue.find(bq, bc), q, c);
            EXPECT_EQ(idsOf(catalogue, extended.positions), expected) << text.toStdString();
            EXPECT_EQ(extended.at.size(), extended.positions.size());
        }
        before = text;
    }
    // A code that is no product's is answered by none; a shared code by the first in order.
    EXPECT_EQ(catalogue.at(*catalogue.positionOfCode("789")).id, water2);
    EXPECT_FALSE(catalogue.positionOfCode("78").has_value());
}

TEST_F(TillCatalogueTest, ProductsReadAgainTakeTheirPlaceAndLeave) {
    TillCatalogue catalogue = read();
    ASSERT_NE(catalogue.find(juice), nullptr);
    // A sale's change of stock: in place, and the whole row read afterwards is the new one.
    db().exec("UPDATE products SET quantity = 7 WHERE id = ?", {juice});
    EXPECT_FALSE(put(catalogue, {juice}));
    EXPECT_EQ(catalogue.at(*catalogue.positionOf(juice)).quantity, 7);
    EXPECT_EQ((*catalogue.find(juice))["quantity"], 7.0);
    // A new code in place: the product answers for it before those after it, and no longer for its old one.
    db().exec("UPDATE products SET barcode = '789' WHERE id = ?", {juice});
    EXPECT_TRUE(put(catalogue, {juice}));
    EXPECT_EQ(catalogue.at(*catalogue.positionOfCode("789")).id, juice);
    EXPECT_FALSE(catalogue.positionOfCode("123").has_value());
    db().exec("UPDATE products SET barcode = '123' WHERE id = ?", {juice});
    EXPECT_TRUE(put(catalogue, {juice}));
    EXPECT_EQ(catalogue.at(*catalogue.positionOfCode("789")).id, water2);

    // A new name moves the product and its keys with it.
    db().exec("UPDATE products SET name = 'يقطين' WHERE id = ?", {apple});
    EXPECT_TRUE(put(catalogue, {apple}));
    EXPECT_EQ(catalogue.positionOf(apple), 4);
    EXPECT_EQ(idsOf(catalogue, catalogue.matching("يقط", "يقط")), std::vector<long long>{apple});
    EXPECT_TRUE(catalogue.matching("apple", "apple").empty());
    EXPECT_EQ(idsOf(catalogue, catalogue.matching("ع", "ع")), (std::vector<long long>{juice, water2}));

    // An archived product leaves; its code now answers for the next product that has it.
    db().exec("UPDATE products SET active = 0 WHERE id = ?", {water2});
    EXPECT_TRUE(put(catalogue, {water2}));
    EXPECT_EQ(catalogue.size(), 4u);
    EXPECT_EQ(catalogue.find(water2), nullptr);
    EXPECT_EQ(catalogue.at(*catalogue.positionOfCode("789")).id, banana);
    EXPECT_EQ(catalogue.categoriesOrGeneral(), (std::vector<QString>{"Drinks", "بالوزن", "مشروبات"}));
    for (const QString text : {"ع", "ء", "ز", "9"}) {
        EXPECT_EQ(idsOf(catalogue, catalogue.matching(text, text)), filterOverRows(products(db()), text))
            << text.toStdString();
    }
}

TEST_F(TillCatalogueTest, AProductWhosePlaceIsStillToComeArrivesWithItsRunOnce) {
    TillCatalogue catalogue = read(1);  // "Apple Juice" and "عصير برتقال"
    ASSERT_EQ(catalogue.size(), 2u);
    const long long late = add("يانسون", "مشروبات", "555");
    db().exec("UPDATE products SET name = 'تمر' WHERE id = ?", {water});  // now among those read
    EXPECT_TRUE(put(catalogue, {late, water}));
    EXPECT_EQ(idsOf(catalogue, catalogue.matching("", "")), (std::vector<long long>{apple, water, juice}));
    EXPECT_FALSE(catalogue.positionOf(late).has_value());
    while (!catalogue.complete()) {
        PackedProducts run = readCatalogueRun(db(), {.after = catalogue.last(), .limit = 2});
        const bool last = run.rows.size() < 2;
        catalogue.append(TillCatalogue::Run::prepare(std::move(run)));
        if (last) catalogue.setComplete();
    }
    EXPECT_EQ(idsOf(catalogue, catalogue.matching("", "")),
              (std::vector<long long>{apple, water, juice, water2, banana, late}));
}

}  // namespace
}  // namespace tpos::test
