/*
 * Finds the process's inotify watches by parsing the text the kernel gives for each open
 * descriptor, then checks them against an allowed set. Watches are matched by device and inode,
 * not by path.
 */
#include "inotify_watches.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <dirent.h>
#include <sys/sysmacros.h>

namespace penwise::test {

std::vector<watched_inode> inotify_watches()
{
    std::vector<watched_inode> inodes;
    DIR* folder = ::opendir("/proc/self/fdinfo");
    if (folder == nullptr) {
        return inodes;
    }
    while (const dirent* entry = ::readdir(folder)) {
        // The "." and ".." entries yield no lines, and other descriptors' lines fail the pattern
        // below.
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        for (std::string line; std::getline(info, line);) {
            unsigned long inode = 0;
            unsigned long device = 0;
            // "inotify wd:1 ino:a7205d sdev:fe00000 mask:7c4 ...", the device
            // in the kernel's own form: the major number above 20 bits.
            if (std::sscanf(line.c_str(), "inotify wd:%*x ino:%lx sdev:%lx", &inode, &device) == 2) {
                // Rebuilds a dev_t comparable with stat's st_dev: sdev fe00000 gives major 0xfe
                // and minor 0.
                inodes.push_back({makedev(static_cast<unsigned>(device >> 20), static_cast<unsigned>(device & 0xfffff)),
                                  static_cast<ino_t>(inode)});
            }
        }
    }
    ::closedir(folder);
    return inodes;
}

bool watches_only(const std::vector<watched_inode>& allowed)
{
    const std::vector<watched_inode> watched = inotify_watches();
    // With no watches this is true, whatever is allowed.
    return std::all_of(watched.begin(), watched.end(), [&](const watched_inode& w) {
        return std::find(allowed.begin(), allowed.end(), w) != allowed.end();
    });
}

} // namespace penwise::test
