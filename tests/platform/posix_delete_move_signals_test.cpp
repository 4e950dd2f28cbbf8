// posix_delete_move_signals_test.cpp -- the POSIX backend removing and
// renaming files, and removing the listed ones on an ending signal.
#include "tests/platform/posix_scratch.h"

namespace {

// ---------------------------------------------------------------- DeleteFile

class DeleteFile : public ScratchTest {};

// Each row sets up one path, deletes it through the backend, then checks three things: the return
// value, the last error where the delete was refused, and whether the name is still there. All
// rows share one folder, so each uses a name of its own.
TEST_F(DeleteFile, RemovesOnlyWhatWindowsWouldRemove) {
    // Made before the loop because a row links to it and the check after the loop needs it still
    // there.
    make_file("target_ro", "x", 0444);
    const struct {
        const char *what;
        std::function<void(DeleteFile *)> prepare;
        const char *name;
        bool deletes;
        DWORD error;
    } rows[] = {
        {"writable file", [](DeleteFile *t) { t->make_file("w", "x", 0644); }, "w", true, 0},
        {"read-only file", [](DeleteFile *t) { t->make_file("r", "x", 0444); }, "r", false,
         ERROR_ACCESS_DENIED},
        {"folder", [](DeleteFile *t) { t->make_folder("sub"); }, "sub", false, ERROR_ACCESS_DENIED},
        {"link to a read-only file", [](DeleteFile *t) {
             // The link is expected to go although its target has no write bit: the refusal of
             // read-only files must look at the name itself, not at what a link leads to.
             ASSERT_EQ(symlink(t->at("target_ro").c_str(), t->at("l").c_str()), 0);
         }, "l", true, 0},
        {"dangling link", [](DeleteFile *t) {
             // Nothing is at the link's target, so a check that followed the link would report a
             // missing file instead of removing the link.
             ASSERT_EQ(symlink(t->at("gone").c_str(), t->at("d").c_str()), 0);
         }, "d", true, 0},
        {"missing file", [](DeleteFile *) {}, "nope", false, ERROR_FILE_NOT_FOUND},
        {"missing folder", [](DeleteFile *) {}, "nodir/nope", false, ERROR_PATH_NOT_FOUND},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        row.prepare(this);
        // Taken before the call, so that one expression serves every row below: the read-only file
        // gives true && true and must remain, while a missing file gives false && true and must
        // still be absent.
        bool existed = exists(at(row.name));
        BOOL ok = native.DeleteFileA(at(row.name).c_str());
        EXPECT_EQ(ok != FALSE, row.deletes);
        // The last error counts only after a failure; the 0 in the deleting rows is a filler that
        // is not compared.
        if (!row.deletes) {
            EXPECT_EQ(native.GetLastError(), row.error);
        }
        EXPECT_EQ(exists(at(row.name)), existed && !row.deletes);
    }
    EXPECT_TRUE(exists(at("target_ro"))) << "a link's target was removed";
}

// ---------------------------------------------------------------- MoveFileExA

class MoveFile : public ScratchTest {};

// Without the flag nothing at the new name is replaced, a link included;
// with it a link is replaced, never followed; a file held without sharing
// neither moves nor is replaced.
TEST_F(MoveFile, ReplacesOnlyWhenToldAndNeverThroughALink) {
    // The rows run in order in one folder and share the names "from" and "to", which the loop
    // clears before each row is prepared.
    const struct {
        const char *what;
        std::function<void(MoveFile *)> prepare;
        DWORD flags;
        bool moves;
        DWORD error;
    } rows[] = {
        {"to a free name", [](MoveFile *) {}, 0, true, 0},
        {"onto a file", [](MoveFile *t) { t->make_file("to", "old", 0644); }, 0, false,
         ERROR_ALREADY_EXISTS},
        {"onto a dangling link", [](MoveFile *t) {
             ASSERT_EQ(symlink(t->at("gone").c_str(), t->at("to").c_str()), 0);
         }, 0, false, ERROR_ALREADY_EXISTS},
        {"onto a file, replacing", [](MoveFile *t) { t->make_file("to", "old", 0644); },
         MOVEFILE_REPLACE_EXISTING, true, 0},
        {"onto a link, replacing", [](MoveFile *t) {
             t->make_file("target", "kept", 0644);
             ASSERT_EQ(symlink(t->at("target").c_str(), t->at("to").c_str()), 0);
         }, MOVEFILE_REPLACE_EXISTING, true, 0},
        {"into a missing folder", [](MoveFile *) {}, 0, false, ERROR_PATH_NOT_FOUND},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // With an error code passed, a failing remove does not throw, so a name that the row
        // before did not leave behind needs no special case.
        std::error_code ignored;
        // This removes a link itself and not its target, so a "to" left as a link by one row is
        // cleared without touching anything else. It has to come before prepare, which may put its
        // own "to" in place.
        std::filesystem::remove(at("to"), ignored);
        std::filesystem::remove(at("from"), ignored);
        make_file("from", "new", 0644);
        row.prepare(this);
        // The destination is chosen by the row's text, so that text must stay equal to the one in
        // the table; otherwise the row would move to a free name and succeed.
        std::string to = std::string(row.what) == "into a missing folder" ? at("nodir/to") : at("to");
        BOOL moved = native.MoveFileExA(at("from").c_str(), to.c_str(), row.flags);
        EXPECT_EQ(moved != FALSE, row.moves);
        if (!row.moves) {
            EXPECT_EQ(native.GetLastError(), row.error);
            // A refused move must leave the source where it was.
            EXPECT_TRUE(exists(at("from")));
        } else {
            EXPECT_FALSE(exists(at("from")));
            // is_symlink looks at the name without following it. Together with the content check
            // it tells a replaced link from one that was written through, as both would read
            // "new".
            EXPECT_FALSE(std::filesystem::is_symlink(to));
            EXPECT_EQ(read_file(to), "new");
        }
    }
    // Only the row that replaces a link makes "target", and no later row touches it.
    EXPECT_EQ(read_file(at("target")), "kept") << "written through a link";

    make_file("held", "held", 0644);
    make_file("other", "other", 0644);
    // Share mode 0 lets no one else use the file while the handle is open. The two moves below try
    // it first as the source and then as the one to be replaced.
    HANDLE held = native.CreateFileA(at("held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(native.MoveFileExA(at("held").c_str(), at("moved").c_str(), 0));
    EXPECT_EQ(native.GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(native.MoveFileExA(at("other").c_str(), at("held").c_str(),
                                    MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(native.GetLastError(), ERROR_SHARING_VIOLATION);
    native.CloseHandle(held);
    // Both files must hold their first contents, which shows that neither refused move did part of
    // its work.
    EXPECT_EQ(read_file(at("held")), "held");
    EXPECT_EQ(read_file(at("other")), "other");
}

// ---------------------------------------------------------------- signals

// Takes the signals as the programs do, lists three files and lets one go,
// then raises args[1] while held: the marker shows it waited. Released, the
// signal ends the process unless it was ignored before the start-up.
const child_body end_by_signal("end-by-signal", [](const std::vector<std::string> &args) {
    const std::string &dir = args.at(0);
    int signal_number = atoi(args.at(1).c_str());
    // This must come before the start-up, which is to find the signal already ignored, as a
    // program begun under nohup does.
    if (args.at(2) == "ignored") signal(signal_number, SIG_IGN);
    platform_start_up();
    for (const char *name : {"a", "b", "c"}) {
        write_file(dir + "/" + name, name);
        if (!native.remove_on_signal((dir + "/" + name).c_str())) return std::vector<long>{-1};
    }
    // "c" stays on disk but leaves the list, so the parent can tell removal of listed files from
    // removal of everything.
    native.keep_on_signal((dir + "/c").c_str());
    // Holds are counted: two are taken, so the first release below must not let the signal
    // through. The marker "held" is written between the two releases, and the second one delivers
    // the signal.
    native.hold_signals(true);
    native.hold_signals(true);
    raise(signal_number);
    native.hold_signals(false);
    write_file(dir + "/held", "");
    native.hold_signals(false);
    return std::vector<long>{1};
});

class Signals : public ScratchTest {};

TEST_F(Signals, AnEndingSignalRemovesTheListedFilesOnceReleased) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal_number));
        // Clears what the round before left. An old "held" or "c" would otherwise satisfy the
        // checks below even if this round's child had made neither.
        for (const char *name : {"a", "b", "c", "held"}) unlink(at(name).c_str());
        std::string error;
        std::vector<long> report = run_child_body(
            "end-by-signal", {dir, std::to_string(signal_number), "taken"}, CHILD_TIMEOUT_MS, &error);
        // The child reports only by returning from its body, so an empty report is what a process
        // ended by the signal leaves.
        EXPECT_TRUE(report.empty()) << "lived on";
        EXPECT_TRUE(exists(at("held"))) << "not held";
        EXPECT_FALSE(exists(at("a")));
        EXPECT_FALSE(exists(at("b")));
        EXPECT_TRUE(exists(at("c"))) << "a file let go was removed";
    }
    // nohup's ignored hang-up stays ignored.
    for (const char *name : {"a", "b", "c", "held"}) unlink(at(name).c_str());
    std::string error;
    // The same body with the signal ignored runs to its end and reports 1, and the listed files
    // stay.
    std::vector<long> report = run_child_body(
        "end-by-signal", {dir, std::to_string(SIGHUP), "ignored"}, CHILD_TIMEOUT_MS, &error);
    EXPECT_EQ(report, std::vector<long>{1}) << error;
    EXPECT_TRUE(exists(at("a")));
}

// This runs in the test process itself, so it counts on an empty list at the start and must leave
// it empty. The paths need not exist, as listing a file does not look for it.
TEST(RemoveOnSignal, TheListHoldsItsMostAndNoMore) {
    std::vector<std::string> paths;
    // The <= makes one path more than the list holds; the last one is the one to be refused.
    for (int i = 0; i <= MOST_FILES_REMOVED_ON_SIGNAL; i++)
        paths.push_back("/nonexistent-knitpack/listed-" + std::to_string(i));
    for (int i = 0; i < MOST_FILES_REMOVED_ON_SIGNAL; i++)
        EXPECT_TRUE(native.remove_on_signal(paths[i].c_str())) << i;
    EXPECT_FALSE(native.remove_on_signal(paths.back().c_str()));
    EXPECT_EQ(native.GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
    // Letting one path go must free its place for the path that was just refused.
    native.keep_on_signal(paths[0].c_str());
    EXPECT_TRUE(native.remove_on_signal(paths.back().c_str()));
    // Empties the list for later tests in this process; paths[0], already let go, is passed a
    // second time.
    for (const std::string &path : paths) native.keep_on_signal(path.c_str());
}

}  // namespace
