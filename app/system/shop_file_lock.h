#pragma once
// The claim one program holds on the shop file it works, so that no second program works it at the
// same time. Keyed to the file as it resolves: the symbolic links of its folders and its own
// followed (junctions too on Windows), so that a link to the file or to its folder leads to the one
// claim; a hard link is another path to the same data, beyond a path's reach. On Windows a named
// mutex of the user's session, named after the file's resolved path (letter case folded), which
// Windows lets go with the process however it ends; elsewhere a lock file beside the file it guards
// (QLockFile, the resolved file's name and ".lock") naming the process that holds it, so that one
// left by a program that was killed, or by a machine that lost its power, is taken over at once.
#include <memory>
#include <string>

namespace tpos {

class ShopFileLock {
public:
    // Claims the shop file (its folder is made when missing, never a folder a link leads to); none
    // when another program holds it. A file not there yet, or a link whose target is missing, is
    // claimed where the link leads as far as it goes. A claim the system will not let be checked (a
    // folder that cannot be written, or is missing) holds nothing and keeps no program out: the
    // start then says what is wrong with the folder.
    static std::unique_ptr<ShopFileLock> take(const std::string& shopFile);
    ~ShopFileLock();
    ShopFileLock(const ShopFileLock&) = delete;
    ShopFileLock& operator=(const ShopFileLock&) = delete;

private:
    ShopFileLock();
    struct Held;
    std::unique_ptr<Held> held_;
};

}  // namespace tpos
