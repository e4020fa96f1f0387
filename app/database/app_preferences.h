#pragma once
// The display preferences every screen reads while it draws: currency symbol, language and the
// pound exchange rate. Kept in memory so nobody waits for the database to draw an amount.
#include <QObject>
#include <qcoro/qcorotask.h>

#include <string>

namespace tpos {

class AppPreferences : public QObject {
    Q_OBJECT
public:
    static AppPreferences& instance();

    std::string currencySymbol = "$";
    std::string language = "ar";  // "ar" or "en"
    double lbpPerUsd = 89500;

    // Reads the three settings; missing or unreadable values keep their defaults. Announces nothing.
    QCoro::Task<void> load();
    // Sets the fields, stores the three settings (each awaited) and then announces the change.
    // A failed store stops there: nothing is announced.
    QCoro::Task<void> update(std::string currencySymbol, std::string language, double lbpPerUsd);

    // Restores the initial values (tests).
    void resetForTesting();

Q_SIGNALS:
    void changed();

private:
    AppPreferences() = default;
};

// A double as the settings store keeps it: the shortest text that reads back the same value,
// a whole value with one zero after the point ("89500.0").
std::string doubleSettingText(double value);

}  // namespace tpos
