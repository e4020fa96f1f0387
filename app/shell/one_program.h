#pragma once
// One program works a shop file at a time: a second start on the shop file another program works
// says so and ends, having written nothing.
#include <functional>

namespace tpos {

// Claims the shop file this program opens, for as long as the program runs; called by the
// program's entry before anything reads the file or copies an older one in. When another program
// holds it, the message that the program is open already shows in its place, and the program ends
// (`exit`, code 0) once it is closed: false.
bool claimShopFile(const std::function<void(int)>& exit);

}  // namespace tpos
