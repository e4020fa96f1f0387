#pragma once
// The process's time zone (TZ) for the life of the object; the zone before it comes back after.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tpos::test {

class ProcessZone {
public:
    explicit ProcessZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ProcessZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ProcessZone(const ProcessZone&) = delete;
    ProcessZone& operator=(const ProcessZone&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace tpos::test
