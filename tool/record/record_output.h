// kavrin1-record's output directory. The recorder may run as root in a directory
// that another user can write: that user can rename the new directory away and
// put a link in its place at any moment. So the directory is opened right after
// it is made, checked, and from then on reached only through its descriptor.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace recorder {

constexpr const char PROFILE_NAME[] = "device.profile";
constexpr const char PART_SUFFIX[] = ".part";  // the profile's name until it is complete
// Present from the directory's creation until the profile is complete, locked by
// the run that made it: a rerun that can take the lock found a run that was killed.
constexpr const char UNFINISHED_MARKER[] = ".kavrin1-record-unfinished";

// The name of a saved page beside the profile (job and page from 0): "page-<n>.pnm",
// n from 1, or "job-<j>-page-<n>.pnm" in a recording of several jobs.
std::string page_file_name(size_t job, size_t page, size_t jobs);

class OutputDir {
public:
    // Creates DIR, private to its owner. An unfinished directory that an earlier
    // run left when it was killed is removed first (`replaced` tells); anything
    // else already there is refused. On failure `why` is the whole message.
    bool create(const std::string &dir, bool &replaced, std::string &why);
    // Writes a new file in the directory, never over an existing one.
    bool write_new(const std::string &name, const void *data, size_t size, std::string &why);
    // Renames `from` to `to` and ends the directory's unfinished state, provided
    // the directory is still the one DIR names.
    bool complete(const std::string &from, const std::string &to, std::string &why);
    // Removes what this run wrote and the directory, unless complete. Any thread;
    // later writes fail.
    void discard();
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    bool in_place_locked() const;
    void close_locked();

    mutable std::mutex mu_;
    std::string dir_, base_;
    int parent_fd_ = -1, fd_ = -1, marker_fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool complete_ = false;
    std::vector<std::string> files_;
};

}  // namespace recorder
