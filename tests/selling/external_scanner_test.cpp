// The wedge scanner's settings record and its detector, on injected times; the one rule that
// reads bursts key by key, on key events with and without the window system's stamps.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ui/external_barcode_scanner.h"
#include "selling/till_fixture.h"

using namespace tpos;
using namespace tpos::test;
using std::chrono::microseconds;

namespace {

// One key of a scan: a character (or Enter when empty) arriving `gap` after the previous key;
// idle asks the idle end at that time instead.
struct Key {
    QString character;
    long long gapMicros = 10'000;
    // run looks at this before the character, so an idle step with an empty character is not taken
    // for Enter.
    bool idle = false;
};

// One row of the buffer's table: the keys go into a fresh buffer under these settings, and an
// empty codes list means that nothing may be captured.
struct BufferCase {
    const char* name;
    ExternalScannerSettings settings;
    std::vector<Key> keys;
    std::vector<QString> codes;  // the captures, in order
};

// The gap applies to the first character too. In a fresh buffer that has no effect, but after
// earlier keys it is the pause before this text: typed("123", 5'000) following an Enter starts 5
// ms after it.
std::vector<Key> typed(const QString& text, long long gap) {
    std::vector<Key> keys;
    for (const QChar c : text) keys.push_back({QString(c), gap});
    return keys;
}

// The left side is a copy, so the right side's range stays valid while it is inserted, even if a
// list is added to itself.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Key kEnter{QString(), 10'000};

std::vector<QString> run(const BufferCase& c) {
    ExternalBarcodeBuffer buffer;
    // Time starts at zero and moves before each step, so the outcome depends on the gaps alone and
    // not on how fast the test runs.
    TimePoint t{};
    std::vector<QString> codes;
    for (const Key& key : c.keys) {
        t += microseconds(key.gapMicros);
        std::optional<BarcodeCapture> capture;
        if (key.idle) {
            capture = buffer.completeIfIdle(t, c.settings);
        } else if (key.character.isEmpty()) {
            capture = buffer.finishWithEnter(t, c.settings);
        } else {
            // Adding a character yields no capture; a code comes out only through Enter or the
            // idle end.
            buffer.addCharacter(key.character, t, c.settings);
        }
        if (capture) {
            // A capture bears the time of what ended it: "12345" at 10 ms gaps has its last key at
            // 50 ms, and with Enter the capture says 60 ms.
            EXPECT_EQ(capture->time, t) << c.name;
            EXPECT_EQ(capture->endedWithEnter, !key.idle) << c.name;
            codes.push_back(capture->code);
        }
    }
    return codes;
}

}  // namespace

TEST(ExternalBarcodeBuffer, TellsScansFromTyping) {
    const ExternalScannerSettings autoMode;
    const ExternalScannerSettings hid = autoMode.copyWith({.mode = QStringLiteral("hid")});
    const ExternalScannerSettings noSuffix = autoMode.copyWith({.enterSuffix = false});
    // In auto mode a scan needs three characters or more and gaps of at most 45 ms; a longer gap
    // drops what came before, so "999", a 60 ms pause and "456" give "456". HID mode asks for
    // neither, so a single "7" or keys half a second apart count. A text that cleans to nothing,
    // such as a lone direction mark, gives no capture in HID mode either.
    const BufferCase cases[] = {
        {"a burst and Enter", autoMode, typed("12345", 10'000) + std::vector<Key>{kEnter}, {"12345"}},
        {"typed by hand", autoMode, typed("12345", 150'000) + std::vector<Key>{kEnter}, {}},
        {"two characters", autoMode, typed("12", 10'000) + std::vector<Key>{kEnter}, {}},
        {"one character in HID mode", hid, typed("7", 10'000) + std::vector<Key>{kEnter}, {"7"}},
        {"slow keys in HID mode", hid, typed("123", 500'000) + std::vector<Key>{kEnter}, {"123"}},
        {"a 60 ms pause keeps what follows", autoMode,
         typed("999", 10'000) + std::vector<Key>{{"4", 60'000}} + typed("56", 10'000) + std::vector<Key>{kEnter}, {"456"}},
        // Three keys are a scan only when at least one gap is fast: 45,000 µs is, 45,001 µs is not.
        {"gaps of 45,000 µs", autoMode,
         std::vector<Key>{{"1", 0}, {"2", 45'000}, {"3", 45'000}, {QString(), 45'000}}, {"123"}},
        {"gaps of 45,001 µs", autoMode,
         std::vector<Key>{{"1", 0}, {"2", 45'001}, {"3", 45'001}, {QString(), 45'001}}, {}},
        {"idle end 110 ms after the last key", noSuffix,
         typed("12345", 10'000) + std::vector<Key>{{QString(), 109'999, true}, {QString(), 1, true}}, {"12345"}},
        {"Enter discards without the suffix", noSuffix,
         typed("12345", 10'000) + std::vector<Key>{kEnter, {QString(), 200'000, true}}, {}},
        {"idle end is not used with the suffix", autoMode,
         typed("12345", 10'000) + std::vector<Key>{{QString(), 200'000, true}}, {}},
        {"the same code 20 ms apart once", autoMode,
         typed("123", 1'000) + std::vector<Key>{{QString(), 1'000}} + typed("123", 5'000) +
             std::vector<Key>{{QString(), 5'000}},
         {"123"}},
        {"the same code 30 ms apart twice", autoMode,
         typed("123", 1'000) + std::vector<Key>{{QString(), 1'000}} + typed("123", 7'500) +
             std::vector<Key>{{QString(), 7'500}},
         {"123", "123"}},
        {"Arabic-Indic digits", autoMode, typed(QStringLiteral("١٢٣٤"), 10'000) + std::vector<Key>{kEnter}, {"1234"}},
        {"white space only", hid, std::vector<Key>{{"\u200f", 0}, kEnter}, {}},
    };
    // The two repeat cases measure from capture to capture. The first "123" ends at 4 ms; with 5
    // ms gaps the second ends at 24 ms, 20 ms later, and is swallowed, while with 7.5 ms gaps it
    // ends at 34 ms, 30 ms later, and counts. In the idle case the last key is at 50 ms, so asking
    // at 159.999 ms gives nothing and asking again at 160 ms gives the code.
    for (const BufferCase& c : cases) EXPECT_EQ(run(c), c.codes) << c.name;
}

TEST(ExternalBarcodeBuffer, KeepsTheRawTextAndCountsFastKeys) {
    ExternalBarcodeBuffer buffer;
    const ExternalScannerSettings settings;
    TimePoint t{};
    for (const QChar c : QStringLiteral("٠١ 2")) {
        t += microseconds(10'000);
        buffer.addCharacter(QString(c), t, settings);
    }
    buffer.addCharacter(QString(), t, settings);  // nothing
    EXPECT_EQ(buffer.rawValue(), QStringLiteral("٠١ 2"));
    EXPECT_EQ(buffer.length(), 4);
    // Four characters have three gaps between them, since the first key has no predecessor to be
    // fast after. The empty text added above changed neither the length nor this count.
    EXPECT_EQ(buffer.fastCount(), 3);
    const auto capture = buffer.finishWithEnter(t, settings);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->raw, QStringLiteral("٠١ 2"));
    // Arabic-Indic digits become Latin ones and the space goes, while the leading zero stays
    // because a code is text, not a number.
    EXPECT_EQ(capture->code, "012");
    // Finishing empties the buffer, so the next code starts from nothing.
    EXPECT_EQ(buffer.length(), 0);
}

// Control characters turn into an empty text, which addCharacter ignores. Arabic-Indic digits come
// through unchanged here; they are converted when the code is made, so the raw value can still
// show them.
TEST(ExternalBarcodeBuffer, KeyCharacters) {
    EXPECT_EQ(scannerCharacter("a"), "a");
    EXPECT_EQ(scannerCharacter(QStringLiteral("٣")), QStringLiteral("٣"));
    EXPECT_EQ(scannerCharacter(""), "");
    EXPECT_EQ(scannerCharacter("\t"), "");
    EXPECT_EQ(scannerCharacter("\r"), "");
    EXPECT_EQ(scannerCharacter(QString(QChar(0x0e))), "");  // Ctrl+N
}

namespace {

// One key press for a burst: its key and text, and when it comes after the previous one as
// handled (µs). The window system stamps it when it was handled unless stampMs says otherwise.
struct Press {
    // A key of 0 stands for silence: the test loop then reports a quiet spell and sends no event.
    int key;
    QString text;
    long long gapMicros = 10'000;
    long long stampMs = -1;  // -1: stamped as handled; 0: no stamp
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool repeat = false;  // marked by the window system as an automatic repeat
};

// The window system's stamp of a key pressed when it was handled.
quint64 stampOf(TimePoint handled) {
    // The million keeps a key handled at time zero from getting stamp 0, which would mean no
    // stamp. A key handled at 10 ms is stamped 1,000,010.
    return static_cast<quint64>(1'000'000 + handled.time_since_epoch() / std::chrono::milliseconds(1));
}

// The character travels in the text and the key code is left unknown, so a burst has to go by the
// text. This also covers characters without a key code of their own.
Press ch(QChar c, long long gapMicros = 10'000) { return {Qt::Key_unknown, QString(c), gapMicros}; }
std::vector<Press> chars(const QString& text, long long gapMicros = 10'000) {
    std::vector<Press> presses;
    for (const QChar c : text) presses.push_back(ch(c, gapMicros));
    return presses;
}
// As X11 reports a reader that lets each key go in the millisecond the next goes down: the second
// of two equal keys is marked as a repeat.
std::vector<Press> backToBack(const QString& text, long long gapMicros = 10'000) {
    std::vector<Press> presses = chars(text, gapMicros);
    // Starting at 1 leaves the first key unmarked and does nothing for an empty list. In "100"
    // only the last key is marked.
    for (size_t i = 1; i < presses.size(); ++i) presses[i].repeat = presses[i].text == presses[i - 1].text;
    return presses;
}
Press repeated(QChar c, long long gapMicros) {
    Press p = ch(c, gapMicros);
    p.repeat = true;
    return p;
}
std::vector<Press> operator+(std::vector<Press> a, const std::vector<Press>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const Press kEnterKey{Qt::Key_Return, QStringLiteral("\r")};
// The numeric pad's Enter has another key code and carries a modifier, and it has to end a burst
// just as the main Enter does.
const Press kPadEnter{Qt::Key_Enter, QStringLiteral("\r"), 10'000, -1, Qt::KeypadModifier};
const Press kTabKey{Qt::Key_Tab, QStringLiteral("\t")};
// Shift comes 5 ms after one character and 5 ms before the next, so the characters themselves stay
// 10 ms apart and the burst goes on across it.
const Press kShift{Qt::Key_Shift, QString(), 5'000};
// No key for this long: the idle timer's end.
const Press kQuiet{0, QString(), 110'000};

// One row of the burst table. The roles tell what each press meant as it came; scans and typed
// tell what the bursts turned out to be once they ended. A burst still open after the last press
// appears in neither.
struct BurstCase {
    const char* name;
    ExternalScannerSettings settings;
    std::vector<Press> presses;
    QString roles;                // a letter a press: P passes, O opens, J joins, C closes; . for quiet
    std::vector<QString> scans;   // the codes, in order ("" for a scan without a capture)
    int typed = 0;                // bursts that ended as typing
};

}  // namespace

TEST(ScanBurst, TellsScansFromTypingHoweverTheyEnd) {
    const ExternalScannerSettings autoMode;
    const ExternalScannerSettings noSuffix = autoMode.copyWith({.enterSuffix = false});
    const ExternalScannerSettings hid = autoMode.copyWith({.mode = QStringLiteral("hid")});
    const ExternalScannerSettings hidNoSuffix = hid.copyWith({.enterSuffix = false});
    // Spaces the stamps evenly and leaves the handling gaps alone, so the two clocks disagree: a
    // step of 150 gives 1150, 1300, 1450. The cases built with it show that the stamps decide,
    // since keys handled late but stamped 10 ms apart are a scan.
    auto stamped = [](std::vector<Press> presses, long long stepMs) {
        long long stamp = 1000;
        for (Press& p : presses) p.stampMs = stamp += stepMs;
        return presses;
    };
    // A stamp of 0 means that the window system gave none; such a key passes through and opens no
    // burst.
    auto unstamped = [](std::vector<Press> presses) {
        for (Press& p : presses) p.stampMs = 0;
        return presses;
    };
    // With the suffix on in auto mode, three characters suffice if Enter or Tab follows within the
    // gap, but a burst that ends any other way needs six; with the suffix off three do in both
    // cases. A slow key can end one burst and open the next, so its letter is O while the earlier
    // burst is reported. Five keys typed by hand therefore read OOOOO: four bursts are ended by
    // the next key and the fifth by the late Enter, which passes on, giving typed 5.
    const BurstCase cases[] = {
        {"Enter", autoMode, chars("12345") + std::vector{kEnterKey}, "OJJJJC", {"12345"}},
        {"numeric-pad Enter", autoMode, chars("123") + std::vector{kPadEnter}, "OJJC", {"123"}},
        {"Tab", autoMode, chars("12345") + std::vector{kTabKey}, "OJJJJC", {"12345"}},
        {"nothing, six characters", autoMode, chars("123456") + std::vector{kQuiet}, "OJJJJJ.", {"123456"}},
        {"Enter without the suffix", noSuffix, chars("12345") + std::vector{kEnterKey}, "OJJJJC", {"12345"}},
        {"Tab without the suffix", noSuffix, chars("12345") + std::vector{kTabKey}, "OJJJJC", {"12345"}},
        {"nothing without the suffix, three characters", noSuffix, chars("123") + std::vector{kQuiet}, "OJJ.",
         {"123"}},
        {"a Tab after the gap ends the scan and keeps its own", autoMode,
         chars("123456") + std::vector{Press{Qt::Key_Tab, QStringLiteral("\t"), 46'000}}, "OJJJJJP", {"123456"}},
        {"a slow key ends six characters as a scan", autoMode, chars("123456") + std::vector{ch('7', 150'000)},
         "OJJJJJO", {"123456"}},
        // A fast typist: a few quick keys that end any way but by their own Enter or Tab are typing.
        {"five quick keys that fall quiet", autoMode, chars("12345") + std::vector{kQuiet}, "OJJJJ.", {}, 1},
        {"three quick keys and a slow one", autoMode, chars("bar") + std::vector{ch('k', 150'000)}, "OJJO", {}, 1},
        {"an Enter after the gap", autoMode,
         chars("dar") + std::vector{Press{Qt::Key_Return, QStringLiteral("\r"), 46'000}}, "OJJP", {}, 1},
        {"typed by hand", autoMode, chars("12345", 150'000) + std::vector{kEnterKey}, "OOOOOP", {}, 5},
        {"two quick keys and Enter", autoMode, chars("12") + std::vector{kEnterKey}, "OJP", {}, 1},
        {"capitals with Shift", autoMode,
         std::vector{kShift, ch('A', 5'000), kShift, ch('B', 5'000)} + chars("-12") + std::vector{kEnterKey},
         "POPJJJJC", {"AB-12"}},
        {"an arrow ends it", autoMode, chars("123") + std::vector{Press{Qt::Key_Down, QString()}}, "OJJP", {}, 1},
        {"an arrow ends it without the suffix", noSuffix, chars("123") + std::vector{Press{Qt::Key_Down, QString()}},
         "OJJP", {"123"}},
        {"a Space ends it", autoMode, chars("123456") + std::vector{Press{Qt::Key_Space, " "}} + chars("45"),
         "OJJJJJPOJ", {"123456"}},
        {"stamped apart, handled at once", autoMode, stamped(chars("123", 0) + std::vector{kEnterKey}, 150),
         "OOOP", {}, 3},
        {"stamped close, handled apart", autoMode, stamped(chars("123", 150'000) + std::vector{kEnterKey}, 10),
         "OJJC", {"123"}},
        // A key no window system stamped is no reader's, however quickly it came.
        {"no stamps", autoMode, unstamped(chars("123") + std::vector{kEnterKey}), "PPPP", {}},
        {"a key without a stamp ends a burst", autoMode,
         std::vector{Press{Qt::Key_1, "1", 0, 5000}, Press{Qt::Key_2, "2", 10'000, 0},
                     Press{Qt::Key_3, "3", 10'000, 5020}, Press{Qt::Key_Return, "\r", 10'000, 5030}},
         "OPOP", {}, 2},
        {"HID: Enter with the suffix", hid, chars("7", 500'000) + std::vector{kEnterKey}, "OC", {"7"}},
        {"HID: Tab is no ending", hid, chars("77") + std::vector{kTabKey, kEnterKey}, "OJPC", {"77"}},
        {"HID: Enter drops without the suffix", hidNoSuffix, chars("77") + std::vector{kEnterKey}, "OJC", {}, 1},
        {"HID: quiet ends it without the suffix", hidNoSuffix, chars("77", 500'000) + std::vector{kQuiet}, "OJ.",
         {"77"}},
        {"HID: quiet waits for Enter with the suffix", hid, chars("77") + std::vector{kQuiet, kEnterKey}, "OJ.C",
         {"77"}},
        // Equal keys back to back: the window system's repeat mark says nothing of a reader's burst.
        {"equal keys marked as repeats, Enter", autoMode, backToBack("6281000000106") + std::vector{kEnterKey},
         "OJJJJJJJJJJJJC", {"6281000000106"}},
        {"equal keys marked as repeats, falling quiet", noSuffix, backToBack("100") + std::vector{kQuiet}, "OJJ.",
         {"100"}},
        {"equal keys marked as repeats, HID", hid, backToBack("1000") + std::vector{kEnterKey}, "OJJJC", {"1000"}},
        {"a slow reader's equal keys", autoMode,
         backToBack("000000", 35'000) + std::vector{Press{Qt::Key_Return, "\r", 35'000}}, "OJJJJJC", {"000000"}},
        {"a repeat opens no burst", autoMode,
         std::vector{repeated('7', 150'000), repeated('7', 10'000), repeated('7', 10'000), kQuiet}, "PPP.", {}},
        // A held key: its first repeat comes long after the gap, and the key stays typing.
        {"a held key", autoMode,
         std::vector{ch('7', 150'000), repeated('7', 500'000), repeated('7', 33'000), repeated('7', 33'000), kQuiet},
         "OPPP.", {}, 1},
    };
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each case, so no open burst or remembered code carries over.
        ScanBurst burst;
        TimePoint handled{};
        QString roles;
        std::vector<QString> scans;
        int typed = 0;
        auto count = [&](const std::optional<ScanBurst::End>& ended) {
            if (!ended) return;
            if (ended->scan) {
                // A burst can be a scan and still yield no capture; the empty string keeps it in
                // the list, so it cannot go unnoticed.
                scans.push_back(ended->capture ? ended->capture->code : QString());
            } else {
                ++typed;
            }
        };
        for (const Press& p : c.presses) {
            handled += microseconds(p.gapMicros);
            if (p.key == 0) {
                roles += '.';
                // Quiet need not end a burst: in HID mode with the suffix this returns nothing,
                // the burst stays open, and the Enter after it still closes "77".
                count(burst.fellQuiet(handled, c.settings));
                continue;
            }
            // A capital letter arrives with Shift held, so the modifier is added from the text.
            // Digits and signs have no upper case and keep the press's own modifiers.
            const Qt::KeyboardModifiers modifiers =
                p.modifiers | (p.text.size() == 1 && p.text[0].isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
            QKeyEvent event(QEvent::KeyPress, p.key, modifiers, p.text, p.repeat);
            // Minus one derives the stamp from the handling time; 0 is passed on as it is, so the
            // event stays unstamped.
            event.setTimestamp(p.stampMs < 0 ? stampOf(handled) : static_cast<quint64>(p.stampMs));
            const KeyTime time{.stamp = event.timestamp(), .handled = handled};
            // The preview has to be asked before read, because read moves the burst on. It must
            // foretell the same role and leave the burst as it was.
            const ScanBurst::Role preview = burst.roleOf(event, time, c.settings);
            const ScanBurst::Step step = burst.read(event, time, c.settings);
            EXPECT_EQ(preview, step.role);
            // The role's numeric value picks its letter, so this string has to follow the order of
            // the enumerators, as does its twin in the overflow test; reordering the roles means
            // changing both.
            roles += QString("POJCD").at(static_cast<int>(step.role));
            count(step.ended);
        }
        EXPECT_EQ(roles, c.roles);
        EXPECT_EQ(scans, c.scans);
        // Bursts left open are not counted: in the Space case "45" opens and joins after the scan,
        // yet typed stays 0.
        EXPECT_EQ(typed, c.typed);
    }
}

// A reader gone wrong: a burst longer than any code is dropped as it passes the longest, and so
// is the rest of it up to its Enter, in either mode; the next code read whole is a scan again.
TEST(ScanBurst, ABurstLongerThanAnyCodeIsDroppedToItsEnd) {
    const ExternalScannerSettings autoMode;
    // Auto mode and HID mode go through the same steps, since the length limit must hold even
    // where slow keys are accepted.
    for (const ExternalScannerSettings& settings : {autoMode, autoMode.copyWith({.mode = QStringLiteral("hid")})}) {
        SCOPED_TRACE(settings.mode.toStdString());
        ScanBurst burst;
        TimePoint handled{};
        QString roles;
        int overflows = 0;
        std::vector<QString> scans;
        auto read = [&](int key, const QString& text, long long gapMicros) {
            handled += microseconds(gapMicros);
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
            // The stamp goes in through KeyTime and the event itself is left unstamped; the burst
            // takes its times from this argument.
            const KeyTime time{.stamp = stampOf(handled), .handled = handled};
            const ScanBurst::Role preview = burst.roleOf(event, time, settings);
            const ScanBurst::Step step = burst.read(event, time, settings);
            EXPECT_EQ(preview, step.role);
            roles += QString("POJCD").at(static_cast<int>(step.role));
            overflows += step.overflowed ? 1 : 0;
            if (step.ended && step.ended->capture) scans.push_back(step.ended->capture->code);
            // Checked after every key, so the burst may not grow past its limit even for a moment.
            EXPECT_LE(burst.length(), ScanBurst::kLongest);
        };
        for (int i = 0; i < ScanBurst::kLongest + 100; ++i) read(Qt::Key_1, QStringLiteral("1"), 10'000);
        read(Qt::Key_Return, QStringLiteral("\r"), 10'000);
        // The first key opens, the next kLongest - 1 join, and the 100 left over are dropped
        // together with the Enter, which makes 101. The Enter must not pass on, or it would act on
        // the page as if someone had pressed it.
        EXPECT_EQ(roles, QString("O") + QString(ScanBurst::kLongest - 1, 'J') + QString(101, 'D'));
        // The overflow is reported once, by the key that passes the limit; the dropped keys after
        // it stay silent.
        EXPECT_EQ(overflows, 1);
        EXPECT_TRUE(scans.empty());
        // A clear pause, then a whole code: dropping must have stopped with the burst, and "12345"
        // must be the only capture.
        handled += microseconds(150'000);
        for (const QChar c : QStringLiteral("12345")) read(Qt::Key_unknown, QString(c), 10'000);
        read(Qt::Key_Return, QStringLiteral("\r"), 10'000);
        EXPECT_EQ(scans, std::vector<QString>{"12345"});
    }
}

// A space is part of a code where a burst is read with spaces (the reader's test page).
TEST(ScanBurst, ASpaceJoinsWhereAsked) {
    // The argument makes a space part of the burst. Without it a Space passes on and ends the
    // burst, as the Space case in the table above shows.
    ScanBurst burst(true);
    const ExternalScannerSettings settings;
    TimePoint handled{};
    for (const QChar c : QStringLiteral("12 34")) {
        handled += microseconds(10'000);
        QKeyEvent event(QEvent::KeyPress, c == u' ' ? Qt::Key_Space : Qt::Key_unknown, Qt::NoModifier, QString(c));
        burst.read(event, {.stamp = stampOf(handled), .handled = handled}, settings);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    handled += microseconds(10'000);
    const ScanBurst::Step step = burst.read(enter, {.stamp = stampOf(handled), .handled = handled}, settings);
    // Both optionals are checked before the lines below reach into them; ASSERT leaves the test if
    // either is empty.
    ASSERT_TRUE(step.ended && step.ended->capture);
    EXPECT_EQ(step.ended->capture->raw, "12 34");
    EXPECT_TRUE(step.ended->capture->endedWithEnter);
}

TEST(ExternalScannerSettings, ReadsWhateverIsStored) {
    const ExternalScannerSettings defaults;
    struct Case {
        const char* stored;
        ExternalScannerSettings expected;
    };
    // Loading does not fail on a bad record. Text that is no JSON object gives the defaults, and a
    // member of the wrong type, such as the string "false", the number 0 or null, falls back to
    // its own default and not to false. The mode must match exactly: "HID" and " hid" both leave
    // it on auto.
    const Case cases[] = {
        {"", defaults},
        {"not json", defaults},
        {"[false]", defaults},
        {"12", defaults},
        {"\"hid\"", defaults},
        {R"({"enabled": false})", defaults.copyWith({.enabled = false})},
        {R"({"enabled": "false", "autoAdd": 0, "successSound": null})", defaults},
        {R"({"mode": "HID"})", defaults},
        {R"({"mode": " hid"})", defaults},
        {R"({"mode": "hid", "enterSuffix": false, "incrementRepeated": false, "errorFeedback": false})",
         defaults.copyWith({.enterSuffix = false, .errorFeedback = false, .incrementRepeated = false,
                            .mode = QStringLiteral("hid")})},
    };
    for (const Case& c : cases) EXPECT_EQ(ExternalScannerSettings::fromStoredText(c.stored), c.expected) << c.stored;
    EXPECT_TRUE(defaults.copyWith({.mode = QStringLiteral("hid")}).isHidMode());
    EXPECT_FALSE(defaults.isHidMode());
}

TEST(ExternalScannerSettings, WritesTheMembersInOrder) {
    // C++ wants designated members in the order they are declared, and that is not the order in
    // which the record is written: mode comes after incrementRepeated in copyWith but before it in
    // the stored text.
    const ExternalScannerSettings settings =
        ExternalScannerSettings{}.copyWith({.mode = QStringLiteral("hid"), .successVibration = false});
    // Comparing the text and not the parsed values makes a change in the order of the members fail
    // too.
    EXPECT_EQ(jsonText(settings.toJson()),
              R"({"enabled":true,"mode":"hid","enterSuffix":true,"successSound":true,"successVibration":false,)"
              R"("errorFeedback":true,"autoAdd":true,"incrementRepeated":true})");
    EXPECT_EQ(ExternalScannerSettings::fromJson(settings.toJson()), settings);
}

using ExternalScannerStore = TillTest;

TEST_F(ExternalScannerStore, SavesAndLoadsUnderItsKey) {
    // Nothing has been saved in the new store yet, and a missing record loads as the defaults.
    EXPECT_EQ(wait(ExternalScannerSettings::load()), ExternalScannerSettings{});
    const ExternalScannerSettings changed = ExternalScannerSettings{}.copyWith({.autoAdd = false});
    // The save is waited for, so the setting and the outbox can be read directly below.
    wait(changed.save());
    EXPECT_EQ(setting("external_barcode_scanner_settings"),
              R"({"enabled":true,"mode":"auto","enterSuffix":true,"successSound":true,"successVibration":true,)"
              R"("errorFeedback":true,"autoAdd":false,"incrementRepeated":true})");
    EXPECT_EQ(wait(ExternalScannerSettings::load()), changed);
    // A computer's own key: nothing is queued for the other computers.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE payload_json LIKE '%external_barcode%'"), 0);
    // Written past save, straight into the store. The load must then give the defaults, neither
    // failing nor returning the record that was saved a moment ago.
    setSetting("external_barcode_scanner_settings", "{broken");
    EXPECT_EQ(wait(ExternalScannerSettings::load()), ExternalScannerSettings{});
}
