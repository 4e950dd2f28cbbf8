// wine.cpp -- finding Wine, making and removing the tests' prefix.
#include "tests/support/wine.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/support/basics.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// Filling a new prefix with wineboot gets three minutes; the other setup commands, and stopping
// the server, get one.
const int BOOT_TIMEOUT_MS = 180000;
const int COMMAND_TIMEOUT_MS = 60000;
// Every prefix this code makes carries it, and nothing else is ever removed.
const char PREFIX_MARK[] = "knitpack-wine-";
// Lies inside the prefix and is deleted with it, so run_step copies its end into skip_reason while
// it still exists.
const char SETUP_LOG[] = "knitpack-setup.log";

std::string find_server(const std::string &loader) {
    char resolved[PATH_MAX];
    // The loader may be a symbolic link, as in a folder on PATH, while the server sits beside the
    // real file. When the path cannot be resolved, the search goes on with PATH.
    if (realpath(loader.c_str(), resolved) != nullptr) {
        std::string folder = fs::path(resolved).parent_path().string();
        for (const char *name : {"wineserver64", "wineserver"}) {
            if (is_program(folder + "/" + name)) return folder + "/" + name;
        }
    }
    std::string found = find_on_path("wineserver");
    if (!found.empty()) return found;
    // An empty result tells create_wine_prefix that there is no server at all.
    return is_program("/usr/lib/wine/wineserver64") ? "/usr/lib/wine/wineserver64" : "";
}

// Runs argv to its end in a session of its own (so Wine makes no console),
// with standard input empty and all output appended to log_path. Only the
// command itself is awaited: servers it starts may outlive it. Its exit
// status, or -1 when it could not start or did not end in time.
int run_command(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                const std::string &log_path, int timeout_ms) {
    process_options options;
    options.argv = argv;
    options.env = env;
    options.input = INPUT_NULL;
    options.output = OUTPUT_FILE;
    options.output_file = log_path;
    return run_process(options, timeout_ms).status;
}

std::string log_tail(const std::string &log_path) {
    std::string log = read_file(log_path);
    const size_t keep = 400;
    // Keeps the end, where the last messages before a failure stand; the dots show that something
    // was cut. A log of exactly 400 bytes is given whole.
    return log.size() > keep ? "..." + log.substr(log.size() - keep) : log;
}

// Runs one setup command and turns any status but 0 into a skip reason. setup->prefix and
// setup->server must be set before, since the log path and the environment are built from them.
bool run_step(wine_setup *setup, const std::vector<std::string> &argv, int timeout_ms) {
    std::string log = setup->prefix + "/" + SETUP_LOG;
    int status = run_command(argv, wine_environment(*setup), log, timeout_ms);
    if (status == 0) return true;
    std::string command;
    // Starts at 1 to leave out the program's path, so the message reads 'wineboot --init'.
    for (size_t i = 1; i < argv.size(); ++i) command += (i > 1 ? " " : "") + argv[i];
    setup->skip_reason = "Wine cannot start here: '" + command + "' ended with status " +
                         std::to_string(status) + "; its output: " + log_tail(log);
    return false;
}

bool make_drive_a(wine_setup *setup) {
    std::string folder = wine_drive_a(*setup);
    std::string link = setup->prefix + "/dosdevices/a:";
    // Wine takes the links in dosdevices as its drive letters. That folder comes from wineboot, so
    // this must run after it. The || stops at the first call that fails, which leaves that call's
    // errno for the message.
    if (mkdir(folder.c_str(), 0755) != 0 || symlink(folder.c_str(), link.c_str()) != 0) {
        setup->skip_reason = "cannot make Wine's drive A: as " + link + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Starts `loader --version` and waits for it: 0 when it started, else the
// errno that starting it gave.
int start_error(const std::string &loader) {
    // Spawned directly, not through run_command, whose -1 does not tell why a start failed; the
    // caller needs to know ENOEXEC from other errors.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input, output and error all go to /dev/null, so the version text does not mix with
    // the tests' output.
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::string version = "--version";
    char *argv[] = {const_cast<char *>(loader.c_str()), &version[0], nullptr};
    char *envp[] = {nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so errno is not consulted.
    int failed = posix_spawn(&pid, loader.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return failed;
    int status = 0;
    // Reaps the child so that no zombie stays, and waits again when a signal interrupts. Its exit
    // status is not looked at, as only the start matters.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

bool find_wine32_loader(std::string *loader, std::string *why_not) {
    const char *named = getenv("KNITPACK_WINE32");
    // Unset and empty differ: unset falls back to the usual path, empty turns 32-bit Wine off.
    if (named != nullptr && named[0] == '\0') {
        *why_not = "KNITPACK_WINE32 is set and empty: 32-bit Wine is not to be used";
        return false;
    }
    std::string found = named != nullptr ? named : "/usr/lib/wine/wine";
    if (!is_program(found)) {
        *why_not = named != nullptr ? "KNITPACK_WINE32 names " + found + ", which is no program"
                                    : "32-bit Wine is not installed: no " + found +
                                          " (Debian package wine32:i386, after dpkg "
                                          "--add-architecture i386)";
        return false;
    }
    // A program file can be present and still be of a kind the kernel does not run, so it is
    // started once to find out.
    int error = start_error(found);
    if (error == ENOEXEC) {
        *why_not = "this kernel cannot run 32-bit programs: starting " + found + " fails with " +
                   strerror(error);
        return false;
    }
    if (error != 0) {
        *why_not = "32-bit Wine cannot start: " + found + ": " + strerror(error);
        return false;
    }
    *loader = found;
    return true;
}

}  // namespace

bool find_wine_loader(int bits, std::string *loader, std::string *why_not) {
    // Only the 32-bit loader is started on trial. A 64-bit one that cannot run shows itself at the
    // first step of create_wine_prefix.
    if (bits == 32) return find_wine32_loader(loader, why_not);
    const char *named = getenv("KNITPACK_WINE");
    // Once the variable is set the search ends here: a wrong name is reported and not replaced by
    // some other Wine that happens to be installed.
    if (named != nullptr) {
        if (named[0] == '\0') {
            *why_not = "KNITPACK_WINE is set and empty: Wine is not to be used";
            return false;
        }
        if (!is_program(named)) {
            *why_not = std::string("KNITPACK_WINE names ") + named + ", which is no program";
            return false;
        }
        *loader = named;
        return true;
    }
    for (const char *name : {"wine64", "wine"}) {
        std::string found = find_on_path(name);
        if (!found.empty()) {
            *loader = found;
            return true;
        }
    }
    if (is_program("/usr/lib/wine/wine64")) {
        *loader = "/usr/lib/wine/wine64";
        return true;
    }
    *why_not = "Wine is not installed: no wine64 or wine on PATH and no /usr/lib/wine/wine64";
    return false;
}

// Expects setup->bits and setup->loader to be filled in. The server is looked up before the folder
// is made, so when it is missing there is nothing to clean up.
bool create_wine_prefix(wine_setup *setup) {
    setup->server = find_server(setup->loader);
    if (setup->server.empty()) {
        setup->skip_reason = "Wine's server (wineserver) is missing beside " + setup->loader;
        return false;
    }
    // mkdtemp replaces the X characters in place, so the pattern then holds the real path,
    // /tmp/knitpack-wine-win32- and six characters for 32 bits. The mark must be part of it, or
    // remove_wine_prefix would refuse the folder.
    std::string pattern = std::string("/tmp/") + PREFIX_MARK + windows_build_name(setup->bits) + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        setup->skip_reason = "cannot make a folder for the Wine prefix: " + std::string(strerror(errno));
        return false;
    }
    // Set before the first step, which needs it for its log and for WINEPREFIX. The steps below
    // are chained with &&, so the first one to fail ends the setup and its skip_reason is the one
    // that stays.
    setup->prefix = pattern;
    // Wine's services learn the drives and their types when they start, so
    // the server is let go once drive A: is there and started afresh.
    bool ready = run_step(setup, {setup->loader, "wineboot", "--init"}, BOOT_TIMEOUT_MS) &&
                 run_step(setup, {setup->loader, "reg", "add", "HKLM\\Software\\Wine\\Drives",
                                  "/v", "a:", "/t", "REG_SZ", "/d", "floppy", "/f"},
                          COMMAND_TIMEOUT_MS) &&
                 make_drive_a(setup) &&
                 run_step(setup, {setup->server, "-w"}, COMMAND_TIMEOUT_MS) &&
                 // Kept for a minute after its last client, not for ever, in
                 // case the run ends without its cleanup.
                 run_step(setup, {setup->server, "-p60"}, COMMAND_TIMEOUT_MS);
    if (!ready) {
        // Must come before the prefix is cleared, as the removal finds the folder through it. The
        // cleared prefix then stops a later call from removing anything.
        remove_wine_prefix(*setup);
        setup->prefix.clear();
    }
    return ready;
}

// The path may have come from a state file, so a folder without the mark is left alone. The
// server's folder name is read first, because the file holding it goes away with the prefix.
void remove_wine_prefix(const wine_setup &setup) {
    if (setup.prefix.empty() || setup.prefix.find(PREFIX_MARK) == std::string::npos) return;
    // Debian's Wine keeps the server's socket in a folder of its own under
    // TMPDIR, named in the prefix's file "wineserver", and leaves it behind.
    std::string server_folder = read_file(setup.prefix + "/wineserver");
    while (!server_folder.empty() && isspace((unsigned char)server_folder.back())) server_folder.pop_back();
    // The server is stopped before its files are deleted, so that it does not go on working in the
    // prefix. The output goes to /dev/null because the setup log is about to be deleted too.
    if (!setup.server.empty()) {
        run_command({setup.server, "-k"}, wine_environment(setup), "/dev/null", COMMAND_TIMEOUT_MS);
    }
    // With an error code remove_all does not throw; cleanup does what it can and reports nothing.
    std::error_code ignored;
    fs::remove_all(setup.prefix, ignored);
    // This name came from a file and is about to be deleted with all its contents, so it must
    // begin with "wine-" and hold no slash: "wine-abc" passes, "../abc" does not.
    if (server_folder.compare(0, 5, "wine-") == 0 && server_folder.find('/') == std::string::npos) {
        const char *temp = getenv("TMPDIR");
        fs::remove_all(std::string(temp != nullptr && temp[0] != '\0' ? temp : "/tmp") + "/" + server_folder,
                       ignored);
    }
}

bool write_wine_state(const std::string &path, const wine_setup &setup, std::string *error) {
    // One name=value line per field, under the names that read_wine_state looks for; empty values
    // are written as well.
    std::string state = "bits=" + std::to_string(setup.bits) + "\n" + "loader=" + setup.loader + "\n" + "server=" + setup.server + "\n" +
                        "prefix=" + setup.prefix + "\n" + "skip=" + setup.skip_reason + "\n";
    if (!write_file(path, state)) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool read_wine_state(const std::string &path, wine_setup *setup, std::string *error) {
    bool found = false;
    std::istringstream in(read_file(path, &found));
    if (!found) {
        *error = "no Wine state in " + path + " (is the wine_prefix fixture run first?)";
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may hold more of them. Lines without one and unknown
        // names are passed over, and a field that is not named keeps the value it had.
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (name == "bits") setup->bits = atoi(value.c_str());
        else if (name == "loader") setup->loader = value;
        else if (name == "server") setup->server = value;
        else if (name == "prefix") setup->prefix = value;
        else if (name == "skip") setup->skip_reason = value;
    }
    // A state must give either a prefix to use or a reason to skip. With neither, programs would
    // be run with an empty WINEPREFIX.
    if (setup->skip_reason.empty() && setup->prefix.empty()) {
        *error = "the Wine state in " + path + " names no prefix";
        return false;
    }
    return true;
}

const wine_setup &shared_wine_setup(int bits) {
    static wine_setup setups[2];
    static bool made[2] = {false, false};
    // Everything but 32 shares the second slot, just as windows_build_name calls it win64.
    int which = bits == 32 ? 0 : 1;
    wine_setup &setup = setups[which];
    if (made[which]) return setup;
    // Set before the work, so a failure is remembered and not tried again, and the handlers run at
    // exit get this setup back instead of starting a new one.
    made[which] = true;
    setup.bits = bits;
    const char *states = getenv("KNITPACK_WINE_STATE");
    std::string error;
    // A prefix named by a state file belongs to the fixture and may serve other test programs, so
    // no removal is registered for it.
    if (states != nullptr && states[0] != '\0') {
        std::string state = std::string(states) + "/" + windows_build_name(bits);
        // The error becomes the skip reason, so callers need to look in one place only.
        if (!read_wine_state(state, &setup, &error)) setup.skip_reason = error;
        return setup;
    }
    if (!find_wine_loader(bits, &setup.loader, &error)) {
        setup.skip_reason = error;
        return setup;
    }
    // Registered only on success, since create_wine_prefix removes its own folder when it fails.
    // atexit takes a plain function, which cannot capture `bits`, hence one lambda for each.
    // Registered after `setups` was constructed, they run before it is destroyed.
    if (create_wine_prefix(&setup)) {
        if (bits == 32)
            atexit([] { remove_wine_prefix(shared_wine_setup(32)); });
        else
            atexit([] { remove_wine_prefix(shared_wine_setup(64)); });
    }
    return setup;
}

// Reads the setup as it is now, so prefix and server must be set first. WINEARCH has to match the
// prefix's own kind, and WINESERVER makes the loader use the same server that the setup starts and
// stops.
std::vector<std::string> wine_environment(const wine_setup &setup) {
    return {
        "WINEPREFIX=" + setup.prefix,
        setup.bits == 32 ? "WINEARCH=win32" : "WINEARCH=win64",
        "WINESERVER=" + setup.server,
        "WINEDEBUG=-all",
        // No offer to install Mono or Gecko, no window for anything.
        "WINEDLLOVERRIDES=mscoree,mshtml=",
        "DISPLAY=",
        "WAYLAND_DISPLAY=",
    };
}

std::string windows_path(const std::string &host_path) {
    // Wine maps Z: to the host's root folder, so host_path must begin with a slash; without it the
    // result would depend on the current folder of Z:.
    std::string shown = "Z:" + host_path;
    for (char &c : shown) {
        if (c == '/') c = '\\';
    }
    return shown;
}

// Lies inside the prefix, so it is removed along with it.
std::string wine_drive_a(const wine_setup &setup) { return setup.prefix + "/drive-a"; }

std::string why_not_built(const std::string &exe, const std::string &build_test)
{
    // Being readable is enough, as Wine loads the file and the host never executes it.
    if (access(exe.c_str(), R_OK) == 0)
        return "";
    std::string folder = fs::path(exe).parent_path().string();
    bool found = false;
    std::string reason = read_file(folder + "/" + WINDOWS_BUILD_MISSING, &found);
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    // An empty note explains nothing and is treated like a missing one. Trailing newlines were
    // dropped above because the reason is put into a longer message.
    if (found && !reason.empty())
        return reason;
    return "there is no " + exe + " (the test " + build_test + " builds it)";
}

std::string windows_build_name(int bits) { return bits == 32 ? "win32" : "win64"; }

std::string windows_exe(int bits, const std::string &name) {
    return std::string(KNITPACK_WINDOWS_BUILDS) + "/" + windows_build_name(bits) + "/" + name;
}

std::string why_not_runnable(int bits, const std::string &name) {
    std::string exe = windows_exe(bits, name);
    // The build is checked first because shared_wine_setup may have to make a prefix, which can
    // take minutes and would be wasted without a program to run.
    std::string missing = why_not_built(exe, "windows_build_" + windows_build_name(bits));
    if (!missing.empty())
        return name + " for " + std::to_string(bits) + "-bit Windows is not built: " + missing;
    return shared_wine_setup(bits).skip_reason;
}
