// posix_scratch.h -- what the POSIX backend's suites share: a scratch folder
// with a clean drive mapping, and probes of files, descriptors and priority.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "tests/support/basics.h"
#include "tests/support/child_body.h"

extern char **environ;

inline const platform_table &native = platform_native;

// Any nonzero share mode opens without the exclusive lock.
const DWORD SHARE_READ = 1;

const int IOPRIO_WHO_PROCESS = 1;
const int IOPRIO_CLASS_SHIFT = 13;
const int IOPRIO_CLASS_BEST_EFFORT = 2;
const int IOPRIO_CLASS_IDLE = 3;

// Devices, pipes and sockets are no files to CreateFileA: a test hands their
// descriptors to the other calls as the backend's own handles for them.
inline HANDLE handle_of(int fd) { return backend::handle_from_fd(fd); }

inline long io_priority() { return syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0); }

inline bool set_io_priority(long value) {
    return syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, value) == 0;
}

// The content, or "<missing>" when the file cannot be read.
inline std::string content_of(const std::string &path) {
    bool found = false;
    std::string content = read_file(path, &found);
    return found ? content : "<missing>";
}

inline bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline mode_t mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (mode_t)-1;
}

// The one descriptor `open_something` added to this process: found by its
// arrival, so nothing depends on what a handle holds.
inline int descriptor_added_by(const std::function<void()> &open_something) {
    std::set<int> before = open_descriptors();
    open_something();
    int added = -1;
    for (int fd : open_descriptors()) {
        if (before.count(fd) == 0) {
            if (added >= 0) return -1;
            added = fd;
        }
    }
    return added;
}

const int CHILD_TIMEOUT_MS = 10000;

// Opens `path` through the backend, sharing for reading unless told otherwise.
inline HANDLE open_at(const std::string &path, DWORD access, DWORD disposition,
                      DWORD share = SHARE_READ) {
    return native.CreateFileA(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

// Saves the named variables and puts them back afterwards.
class env_guard {
public:
    void save(const std::string &name) {
        const char *value = getenv(name.c_str());
        saved_.push_back({name, value != nullptr ? std::string(value) : std::string()});
        present_.push_back(value != nullptr);
    }
    void restore() {
        for (size_t i = saved_.size(); i-- > 0;) {
            if (present_[i]) setenv(saved_[i].first.c_str(), saved_[i].second.c_str(), 1);
            else unsetenv(saved_[i].first.c_str());
        }
        saved_.clear();
        present_.clear();
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
    std::vector<bool> present_;
};

// A scratch folder, a clean drive mapping and the cwd put back afterwards.
class ScratchTest : public ::testing::Test {
public:
    void SetUp() override {
        dir = make_scratch_folder("platform");
        ASSERT_FALSE(dir.empty());
        char *cwd = getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        saved_cwd = cwd;
        free(cwd);
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            std::string name = std::string("KNITPACK_DRIVE_") + letter;
            env.save(name);
            env.save(name + "_TYPE");
            unsetenv(name.c_str());
            unsetenv((name + "_TYPE").c_str());
        }
    }
    void TearDown() override {
        if (!saved_cwd.empty()) {
            EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
        }
        env.restore();
        remove_scratch_folder(dir);
    }
    std::string at(const std::string &name) const { return dir + "/" + name; }
    void make_folder(const std::string &name) { ASSERT_EQ(mkdir(at(name).c_str(), 0755), 0); }
    void make_file(const std::string &name, const std::string &content, mode_t mode = 0644) {
        ASSERT_TRUE(write_file(at(name), content, mode)) << at(name) << ": " << strerror(errno);
    }
    void map_drive(char letter, const std::string &folder, const char *type = nullptr) {
        std::string name = std::string("KNITPACK_DRIVE_") + letter;
        setenv(name.c_str(), folder.c_str(), 1);
        if (type != nullptr) setenv((name + "_TYPE").c_str(), type, 1);
    }

    std::string dir;
    std::string saved_cwd;
    env_guard env;
};
