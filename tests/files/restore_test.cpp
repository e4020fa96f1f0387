#include <gmock/gmock.h>

#include <QDir>
#include <QFileInfo>

#include <array>

#include "common/errors.h"
#include "database/backups.h"
#include "database/error_log.h"
#include "database/restore.h"
#include "database/settings_store.h"
#include "files_fixture.h"

using namespace tpos;

namespace {

// The text with the first place of what replaced by with.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

class RestoreTest : public test::FilesTest {
protected:
    Json backup() { return _dump(db()); }
    // The "tables" member of the backup text, byte for byte as a backup file holds it.
    std::string tablesText() {
        const std::string text = _dumpText(db());
        const size_t from = text.find("\"tables\":");
        return text.substr(from, text.rfind(",\"product_images\":") - from);
    }
    // Every table, index and their CREATE texts.
    std::string schema() {
        return jsonText(db().rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"));
    }
    int recoveryFiles() {
        return static_cast<int>(QDir(QString::fromStdString(folder() + "/pre-restore-backups"))
                                    .entryList(QDir::Files)
                                    .size());
    }
};

TEST_F(RestoreTest, BackupRestoreBackupGivesTheSameTablesByteForByte) {
    const std::string before = tablesText();
    const std::string schemaBefore = schema();
    const Json file = backup();
    // Changes after the backup: this computer's printer, a new sale, unsent changes and the
    // synchroniser's own state; an error logged.
    writeSetting(db(), "printer_address", "10.0.0.9");
    writeSetting(db(), "business_name", "متجر جديد");
    db().exec("DELETE FROM sale_items WHERE id = 1");
    db().exec("INSERT INTO sync_metadata (key, value, updated_at) VALUES ('sync_cursor', '42', 'now'), "
              "('catalogue_backfilled', 'yes', 'now')");
    insertErrorRow(db(), "2026-03-14T09:00:00.000", "kept", "", std::nullopt, "3.4.0+53", ErrorLog::kKeptRows);
    const long long outboxBefore = count("sync_outbox");
    ASSERT_GT(outboxBefore, 0);

    restoreBackupBytes(db(), jsonText(file));

    EXPECT_EQ(tablesText(), before);
    EXPECT_EQ(schema(), schemaBefore);
    EXPECT_EQ(db().value("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(readSetting(db(), "printer_address"), "10.0.0.9");  // this computer's value wins
    EXPECT_EQ(readSetting(db(), "business_name"), "متجري");
    EXPECT_EQ(readSetting(db(), "lock_enabled"), "1");
    // Only the position read, kept for the re-read of the stream, and the catalogue's queueing: done,
    // up to the last outbox row.
    const std::string queuedTo = std::to_string(jsonInt(db().value("SELECT MAX(id) FROM sync_outbox")));
    EXPECT_EQ(db().rows("SELECT key, value FROM sync_metadata ORDER BY key"),
              Json::parse(R"([{"key":"catalogue_backfilled","value":"yes"},{"key":"restored_cursor","value":"42"},)"
                          R"({"key":"restored_outbox","value":")" + queuedTo + R"("}])"));
    EXPECT_EQ(count("sync_failures"), 0);
    EXPECT_EQ(count("error_log"), 1);
    // Only the active catalogue is queued: 4 products, 2 customers, 2 suppliers, the categories and units.
    EXPECT_EQ(count("sync_outbox"), jsonInt(db().value(
        "SELECT (SELECT COUNT(*) FROM products WHERE active = 1) + (SELECT COUNT(*) FROM customers WHERE active = 1) + "
        "(SELECT COUNT(*) FROM suppliers WHERE active = 1) + (SELECT COUNT(*) FROM categories WHERE active = 1) + "
        "(SELECT COUNT(*) FROM units WHERE active = 1)")));
    EXPECT_EQ(jsonInt(db().value("SELECT COUNT(*) FROM sync_outbox WHERE operation_type <> 'upsert'")), 0);
    const std::string recovery = readSetting(db(), "last_pre_restore_backup");
    EXPECT_EQ(QFileInfo(QString::fromStdString(recovery)).absolutePath().toStdString(), folder() + "/pre-restore-backups");
    // The recovery file holds the data replaced: its own sale_items lack line 1.
    EXPECT_EQ(Json::parse(test::fileText(recovery))["tables"]["sale_items"].size(),
              file["tables"]["sale_items"].size() - 1);
}

TEST_F(RestoreTest, AFileRefusedWhileCheckedChangesNothingAndWritesNoRecoveryFile) {
    const Json good = backup();
    const auto edited = [&](auto change) {
        Json file = good;
        change(file);
        return jsonText(file);
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const std::string invalid = "ملف النسخة الاحتياطية غير صالح";
    std::string twiceNamed = jsonText(good);
    twiceNamed.insert(twiceNamed.find("\"units\":[{") + 10, "\"name_ar\":\"x\",");
    std::string twiceTables = jsonText(good);
    twiceTables.insert(twiceTables.size() - 1, ",\"tables\":{}");
    std::string trailingComma = jsonText(good);
    trailingComma.insert(trailingComma.size() - 1, ",");
    std::string notUtf8 = jsonText(good);
    notUtf8[notUtf8.find("متجري")] = '\xff';
    // The file with a number written in place of the text "@n" of a member.
    const auto withNumber = [&](const char* table, const char* column, const std::string& number) {
        return replaced(edited([&](Json& f) { f["tables"][table][0][column] = "@n"; }), "\"@n\"", number);
    };
    const auto withPictures = [&](const std::string& members) {
        return replaced(edited([](Json& f) { f["product_images"] = Json{{"@p", 0}}; }), "\"@p\":0", members);
    };
    std::string caseVariant = jsonText(good);
    caseVariant.insert(caseVariant.find("\"products\":[{") + 13, "\"NAME\":\"dup\",");
    const std::vector<Case> cases = {
        {"version 5", edited([](Json& f) { f["version"] = 5; }), invalid},
        // Integers are stored as 64-bit integers: one beyond that range would become another number.
        {"a price of 2^64 - 1", withNumber("products", "sale_price", "18446744073709551615"), invalid},
        {"a price of 2^63", withNumber("products", "sale_price", "9223372036854775808"), invalid},
        {"a total below -2^63", withNumber("sales", "total", "-9223372036854775809"), invalid},
        {"a total beyond 2^64", withNumber("sales", "total", "100000000000000000000"), invalid},
        {"a version beyond 2^64", replaced(jsonText(good), "\"version\":4", "\"version\":18446744073709551620"), invalid},
        // Columns are matched without regard to case: which of the two values would count?
        {"a member named twice in other letters", caseVariant, "بيانات جدول products غير صالحة"},
        {"a picture name beyond the id range", withPictures("\"" + std::string(300, '9') + "\":\"AAEC\""), invalid},
        {"a picture name of 2^63", withPictures("\"9223372036854775808\":\"AAEC\""), invalid},
        {"a picture named twice", withPictures("\"5\":\"AAEC\",\"5\":\"/w==\""), invalid},
        {"a picture named twice in other digits", withPictures("\"5\":\"AAEC\",\"005\":\"/w==\""), invalid},
        {"a member of the pictures named twice", withPictures("\"x\":1,\"x\":2"), invalid},
        {"version 0", edited([](Json& f) { f["version"] = 0; }), invalid},
        {"version null", edited([](Json& f) { f["version"] = nullptr; }), invalid},
        {"version missing", edited([](Json& f) { f.erase("version"); }), invalid},
        {"version as text", edited([](Json& f) { f["version"] = "4"; }), invalid},
        {"other format", edited([](Json& f) { f["format"] = "other"; }), invalid},
        {"tables an array", edited([](Json& f) { f["tables"] = Json::array(); }), invalid},
        {"an array", "[]", invalid},
        {"no JSON", "{\"format\":", invalid},
        {"byte-order mark", "\xEF\xBB\xBF" + jsonText(good), invalid},
        {"not UTF-8", notUtf8, invalid},
        {"sale_items missing", edited([](Json& f) { f["tables"].erase("sale_items"); }),
         "النسخة الاحتياطية ناقصة: sale_items"},
        {"sale_items an object", edited([](Json& f) { f["tables"]["sale_items"] = Json::object(); }),
         "النسخة الاحتياطية ناقصة: sale_items"},
        {"a number among expenses", edited([](Json& f) { f["tables"]["expenses"].push_back(7); }),
         "بيانات جدول expenses غير صالحة"},
        {"an object as a value", edited([](Json& f) { f["tables"]["units"][0]["name_ar"] = Json::object(); }),
         "بيانات جدول units غير صالحة"},
        {"a member named twice", twiceNamed, "بيانات جدول units غير صالحة"},
        {"tables named twice", twiceTables, invalid},
        {"an unknown column", edited([](Json& f) { f["tables"]["products"][0]["colour"] = "red"; }),
         "بيانات جدول products غير صالحة"},
        {"a picture that is no Base64", edited([](Json& f) { f["product_images"]["4"] = "iVBORw0KGgo"; }), invalid},
        {"a picture with a line break", edited([](Json& f) { f["product_images"]["4"] = "iVBO\nRw0K"; }), invalid},
        {"a lone surrogate escape", replaced(jsonText(good), "\"متجري\"", "\"\\ud800x\""), invalid},
        {"a control character in a text", replaced(jsonText(good), "\"متجري\"", "\"a\x01b\""), invalid},
        {"a number too large", replaced(jsonText(good), "\"version\":4", "\"version\":4,\"x\":1e999"), invalid},
        {"a comma before the end", trailingComma, invalid},
        {"text after the end", jsonText(good) + " x", invalid},
        {"a NUL byte after the end", jsonText(good) + std::string(1, '\0'), invalid},
        {"a lone low surrogate escape", replaced(jsonText(good), "\"متجري\"", "\"x\\udc00\""), invalid},
        {"a number that rounds past the largest double",
         replaced(jsonText(good), "\"version\":4", "\"version\":4,\"x\":2e308"), invalid},
        {"nesting deeper than 64",
         replaced(jsonText(good), "\"version\":4", "\"version\":4,\"x\":" + std::string(64, '[') + std::string(64, ']')),
         invalid},
        // A row that cannot go in (two units of one id) does not hide a fault the file shows later.
        {"a key clash before a picture that is no Base64", edited([](Json& f) {
             f["tables"]["units"].push_back(f["tables"]["units"][0]);
             f["product_images"]["4"] = "iVBORw0KGgo";
         }), invalid},
        {"a key clash before an unknown column", edited([](Json& f) {
             f["tables"]["units"].push_back(f["tables"]["units"][0]);
             f["tables"]["sales"][0]["colour"] = "red";
         }), "بيانات جدول sales غير صالحة"},
    };
    const std::string before = dump();
    const std::string path = folder() + "/refused.json";
    for (const Case& c : cases) {
        test::expectError<FormatError>([&] { restoreBackupBytes(db(), c.bytes); }, c.message);
        EXPECT_EQ(dump(), before) << c.what;
        // The same file restored from the disk is refused alike.
        test::writeFile(path, c.bytes);
        test::expectError<FormatError>([&] { restoreBackupFile(db(), path); }, c.message);
        EXPECT_EQ(dump(), before) << c.what;
    }
    EXPECT_THROW(restoreBackupFile(db(), folder() + "/no-such-file.json"), std::runtime_error);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(recoveryFiles(), 0);
}

// A file is read a piece at a time: a value longer than a piece, with Arabic letters across the
// pieces' edges, comes back whole.
TEST_F(RestoreTest, AFileOnDiskRestoresLikeItsBytes) {
    std::string longText;
    while (longText.size() < 3u << 20) longText += "عصير ";
    db().exec("UPDATE products SET sku = ? WHERE id = 4", {longText});
    const std::string before = tablesText();
    const std::string path = folder() + "/backup.json";
    writeSnapshotFile(db(), path);
    db().exec("DELETE FROM sale_items");
    db().exec("UPDATE products SET sku = 'x'");
    restoreBackupFile(db(), path);
    EXPECT_EQ(tablesText(), before);

    // A file written elsewhere may escape what a backup writes as it is.
    test::writeFile(path, replaced(test::fileText(path), "\"W-1\"", "\"W\\u002d\\ud83d\\ude00\\/\\u0639\""));
    restoreBackupFile(db(), path);
    EXPECT_EQ(db().value("SELECT sku FROM products WHERE id = 5"), "W-\xF0\x9F\x98\x80/ع");
}

// Numbers in forms a backup never writes are read to the nearest double, as the standard library
// reads them.
TEST_F(RestoreTest, NumbersWrittenElsewhereAreReadToTheNearestDouble) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"0." + std::string(366, '0') + "4210e-5", 0.0},
        {"1.00000000000000011102230246251565404236316680908203125", 1.0},  // halfway: to the even one
        {"1.00000000000000011102230246251565404236316680908203126", 1.0000000000000002},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"4.9e-324", 4.9e-324},
        {"123456789012345678901234567890.0", 1.2345678901234568e29},
    };
    const std::array<const char*, 4> columns = {"sale_price", "cost_price", "quantity", "low_stock"};
    const auto mark = [](size_t i) { return std::string("@").append(std::to_string(i)); };  // a text, then the number
    Json file = backup();
    ASSERT_GE(file["tables"]["products"].size() * columns.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) file["tables"]["products"][i / columns.size()][columns[i % columns.size()]] = mark(i);
    std::string text = jsonText(file);
    for (size_t i = 0; i < cases.size(); ++i) text = replaced(text, jsonText(Json(mark(i))), cases[i].first);
    restoreBackupBytes(db(), text);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Json id = file["tables"]["products"][i / columns.size()]["id"];
        const Json stored = db().value("SELECT " + std::string(columns[i % columns.size()]) + " FROM products WHERE id = ?", {id});
        EXPECT_EQ(stored.get<double>(), cases[i].second) << cases[i].first;
    }

    // The integers at both ends of the 64-bit range come back exactly.
    file = backup();
    file["tables"]["products"][0]["sync_version"] = "@max";
    file["tables"]["products"][1]["sync_version"] = "@min";
    text = replaced(replaced(jsonText(file), "\"@max\"", "9223372036854775807"), "\"@min\"", "-9223372036854775808");
    restoreBackupBytes(db(), text);
    EXPECT_EQ(jsonText(db().rows("SELECT sync_version FROM products ORDER BY rowid LIMIT 2")),
              R"([{"sync_version":9223372036854775807},{"sync_version":-9223372036854775808}])");
}

// Member names are checked for repeats as they come, each at once however many came before: a
// file of 100,000 names where the check belongs to them restores as any file does, and a repeat
// after them is still found.
TEST_F(RestoreTest, AHundredThousandMemberNamesAreCheckedEachOnce) {
    const std::string tables = tablesText();
    Json file = backup();
    file["product_images"] = Json{{"@", 0}};
    const std::string text = jsonText(file);
    std::string names;
    for (int i = 0; i < 100'000; ++i) names += "\"x" + std::to_string(i) + "\":0,";
    struct Place {
        const char* what;
        std::string after;   // the names go in after this text
        std::string repeat;  // and then this
        std::string message;
    };
    const std::string invalid = "ملف النسخة الاحتياطية غير صالح";
    const Place places[] = {
        {"the file's own members", "{", "\"x0\":1,", invalid},
        {"the tables", "\"tables\":{", "\"settings\":[],", "بيانات جدول settings غير صالحة"},
        {"the pictures", "\"product_images\":{", "\"x0\":1,", invalid},
    };
    for (const Place& p : places) {
        const size_t at = text.find(p.after);
        ASSERT_NE(at, std::string::npos) << p.what;
        const std::string head = text.substr(0, at + p.after.size()) + names;
        const std::string tail = text.substr(at + p.after.size());
        const std::string before = dump();
        test::expectError<FormatError>([&] { restoreBackupBytes(db(), head + p.repeat + tail); }, p.message);
        EXPECT_EQ(dump(), before) << p.what;
        restoreBackupBytes(db(), head + tail);
        EXPECT_EQ(tablesText(), tables) << p.what;
    }
    // In a row, names that name no column refuse the row's table.
    const std::string before = dump();
    const std::string row = replaced(text, "\"units\":[{", "\"units\":[{" + names);
    test::expectError<FormatError>([&] { restoreBackupBytes(db(), row); }, "بيانات جدول units غير صالحة");
    EXPECT_EQ(dump(), before);
}

TEST_F(RestoreTest, ManyRowsComeBackWhicheverMembersEachNames) {
    Json file = backup();
    Json& products = file["tables"]["products"];
    Json expected = products;
    Json model = products[0];
    model["image_path"] = nullptr;
    long long id = 0;
    for (const Json& row : products) id = std::max(id, jsonInt(row["id"]));
    for (int i = 0; i < 300; ++i) {
        Json row = model;
        row["id"] = ++id;
        row["name"] = "صنف " + std::to_string(i);
        row["barcode"] = std::to_string(600000 + i);
        row["sync_uuid"] = "uuid-" + std::to_string(i);
        row["sale_price"] = i + 0.25;
        Json stored = row;
        Json written = row;
        if (i % 70 == 69) {  // one member fewer: the column keeps no value
            written.erase("barcode");
            stored["barcode"] = nullptr;
        }
        if (i % 70 == 34) {  // the last member left out
            ASSERT_EQ(written.back(), written["deleted_at"]);
            written.erase("deleted_at");
            stored["deleted_at"] = nullptr;
        }
        if (i >= 150 && i < 155) {  // the name last
            written.erase("name");
            written["name"] = row["name"];
        }
        products.push_back(written);
        expected.push_back(stored);
    }
    restoreBackupBytes(db(), jsonText(file));
    EXPECT_EQ(backup()["tables"]["products"], expected);
}

TEST_F(RestoreTest, ARefusalInsideTheSwapLeavesEverythingWithTheRecoveryFileWritten) {
    Json file = backup();
    writeSetting(db(), "last_pre_restore_backup", "earlier.json");
    const std::string before = dump();
    const std::string schemaBefore = schema();
    // A purchase line of a purchase the file does not hold: the schema's link refuses it.
    file["tables"]["purchase_items"][0]["purchase_id"] = 999;
    test::expectError<FormatError>([&] { restoreBackupBytes(db(), jsonText(file)); },
                                   "النسخة الاحتياطية تحتوي روابط بيانات غير متوافقة");
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(recoveryFiles(), 1);
    // The links are checked row by row again after the swap, refused or not.
    EXPECT_EQ(db().value("PRAGMA foreign_keys"), 1);

    // A key clash fails the same way.
    file = backup();
    file["tables"]["units"].push_back(file["tables"]["units"][0]);
    EXPECT_THAT([&] { restoreBackupBytes(db(), jsonText(file)); },
                testing::ThrowsMessage<std::exception>(testing::HasSubstr("UNIQUE")));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(recoveryFiles(), 2);

    // So does a clash in an index made again after the inserts: two units with one sync id.
    file = backup();
    file["tables"]["units"][1]["sync_uuid"] = file["tables"]["units"][0]["sync_uuid"];
    EXPECT_THAT([&] { restoreBackupBytes(db(), jsonText(file)); },
                testing::ThrowsMessage<std::exception>(testing::HasSubstr("UNIQUE constraint failed: units.sync_uuid")));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(schema(), schemaBefore);
    EXPECT_EQ(recoveryFiles(), 3);
}

TEST_F(RestoreTest, AnOldFileWithOnlyTheFiveRequiredTablesLeavesTheOthersEmpty) {
    Json file = backup();
    Json old = Json::object();
    old["format"] = "duvrel-backup";
    old["version"] = 1.9;  // cut toward zero
    old["tables"] = Json::object();
    for (const char* table : {"settings", "products", "customers", "sales", "sale_items"}) {
        old["tables"][table] = file["tables"][table];
    }
    old["tables"]["warehouses"] = nullptr;
    db().exec("DELETE FROM settings WHERE key = 'printer_address'");
    restoreBackupBytes(db(), jsonText(old));
    for (const char* table : {"warehouses", "categories", "units", "purchases", "customer_ledger", "audit_log"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    EXPECT_EQ(count("sale_items"), static_cast<long long>(file["tables"]["sale_items"].size()));
    EXPECT_EQ(readSetting(db(), "printer_address"), "");  // the file holds none, this computer neither

    // Version 4.9 is version 4; a file's own printer row stays when this computer has none; the
    // tables may come in another order (here purchases after their lines and returns).
    file["version"] = 4.9;
    const Json purchases = file["tables"]["purchases"];
    file["tables"].erase("purchases");
    file["tables"]["purchases"] = purchases;
    file["tables"]["settings"].push_back(Json{{"key", "printer_address"}, {"value", "10.1.1.1"}});
    restoreBackupBytes(db(), jsonText(file));
    EXPECT_EQ(readSetting(db(), "printer_address"), "10.1.1.1");
    EXPECT_EQ(count("purchase_items"), static_cast<long long>(file["tables"]["purchase_items"].size()));
}

TEST_F(RestoreTest, PicturesLandInTheirFolderUnderTheProductsId) {
    Json file = backup();
    db().exec("UPDATE products SET image_path = '/old/picture.png'");
    file["product_images"] = Json::object();
    file["product_images"]["5"] = "AAEC";  // bytes 00 01 02
    file["product_images"]["77"] = "/w==";  // no product 77: the file is written all the same
    file["product_images"]["../5"] = "AAEC";
    file["product_images"]["5.5"] = "AAEC";
    file["product_images"]["x"] = 12;  // not a picture name: not even looked at
    file["product_images"]["9223372036854775807"] = "AAEC";  // the largest id: no product either
    file["product_images"]["00066"] = "AAEC";                // named by its id's own digits
    restoreBackupBytes(db(), jsonText(file));

    const std::string pictures = folder() + "/product-images";
    EXPECT_EQ(QDir(QString::fromStdString(pictures)).entryList(QDir::Files, QDir::Name),
              (QStringList{"5.jpg", "66.jpg", "77.jpg", "9223372036854775807.jpg"}));
    EXPECT_EQ(test::fileText(pictures + "/5.jpg"), std::string("\0\1\2", 3));
    EXPECT_EQ(jsonText(db().rows("SELECT id, image_path FROM products WHERE image_path IS NOT NULL")),
              jsonText(Json::array({Json{{"id", 5}, {"image_path", pictures + "/5.jpg"}}})));
}

}  // namespace
