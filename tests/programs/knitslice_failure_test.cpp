// knitslice_failure_test.cpp -- no partial set left after a failure, with each
// platform call and allocation failed in turn, once and for good, and the
// flushes and times a cut relies on.
#include "tests/programs/knitslice_in_process.h"

namespace {

// The shared modes, and once more from each call on with the removals
// spared, so that the clean-up after a failure is seen to work.
std::vector<injection_mode> knitslice_modes()
{
    std::vector<injection_mode> modes(std::begin(INJECTION_MODES), std::end(INJECTION_MODES));
    modes.push_back({"EachCallAndAllAfterButRemovals", FAULT_FAIL, true,
                     PERSISTENT_FAULTS & ~mask_of(CALL_DeleteFileA)});
    return modes;
}

bool failed_a(const fault_record &record, platform_call call)
{
    for (const call_event &event : record.events) {
        if (event.call == call && event.failed)
            return true;
    }
    return false;
}

// True when a call made to fail flushed a file the run wrote, or closed a
// slice: what it holds is then not known to be on the device. The first
// file written is the folder's journal, closed once the set stands: its
// close may fail unheeded.
bool failed_finishing_an_output(const fault_record &record)
{
    std::map<HANDLE, bool> outputs;  // open for writing: true for the journal
    bool journal_seen = false;
    for (const call_event &event : record.events) {
        if (event.call == CALL_CreateFileA && event.handle != INVALID_HANDLE_VALUE &&
            (event.access & GENERIC_WRITE) != 0) {
            outputs[event.handle] = !journal_seen;
            journal_seen = true;
        }
        auto output = outputs.find(event.handle);
        if (event.handle == nullptr || output == outputs.end())
            continue;
        if (event.failed && event.call == CALL_FlushFileBuffers)
            return true;
        if (event.call == CALL_CloseHandle) {
            if (event.failed && !output->second)
                return true;
            outputs.erase(output);
        }
    }
    return false;
}

// The same with -f and the calls failed in each mode: whatever fails, the
// file is never taken for a free place, so it is never emptied. A place that
// cannot be identified is refused, not guessed.
TEST_F(Knitslice, TheFileItselfSurvivesAnyFailedCall)
{
    std::string original = pattern_bytes(3000);
    write_file(out + "/SCAN0100", original);
    for (const injection_mode &mode : knitslice_modes()) {
        int identity_failures = 0;
        fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            install_faulty_platform(plan);
            run_result run = knitslice({"-f", "-s", "2k", out + "/SCAN0100", out});
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                return record;
            SCOPED_TRACE(std::string(mode.name) + ": call " + std::to_string(plan.failing_call) +
                         " (" + record.injected_call + ")");
            EXPECT_EQ(run.status, 2) << run.output;
            EXPECT_EQ(names_in(out), std::vector<std::string>{"SCAN0100"});
            EXPECT_TRUE(read_file(out + "/SCAN0100") == original);
            if (record.injected_call == "identify_file") {
                identity_failures++;
                EXPECT_EQ(run.output.rfind("Error identifying " + out + "/SCAN0100 = 5\n", 0), 0u)
                    << run.output;
            }
            return record;
        });
        if (mode.kind == FAULT_FAIL && !mode.persistent) {
            EXPECT_EQ(identity_failures, 2) << "the slice's place, then the file";
        }
    }
}

// A three-slice cut with its calls failed in each mode: the run either makes
// the whole set (a call whose failure does not matter) or ends with 2, a
// message naming what failed, and no slice left in the folder -- unless its
// removal failed too, and then each slice left is named.
TEST_F(Knitslice, AFailureAtAnyCallLeavesNoPartialSet)
{
    std::string original = pattern_bytes(3 * SLICE_BUFFER_SIZE + 777);
    write_file(root + "/BIG.DAT", original);
    std::vector<std::string> args = {"-s", std::to_string(SLICE_BUFFER_SIZE + 2000),
                                     root + "/BIG.DAT", out};
    for (const injection_mode &mode : knitslice_modes()) {
        int failures = 0, left_named = 0;
        fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            std::error_code ignored;
            fs::remove_all(out, ignored);
            fs::create_directories(out);
            install_faulty_platform(plan);
            run_result run = knitslice(args);
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                return record;
            SCOPED_TRACE(std::string(mode.name) + ": call " + std::to_string(plan.failing_call) +
                         " (" + record.injected_call + ")");
            for (const std::string &breach : unflushed_outputs(record, run.status == 0))
                ADD_FAILURE() << breach;
            if (failed_finishing_an_output(record)) {
                EXPECT_NE(run.status, 0) << "a failed flush or close ignored:\n" << run.output;
            }
            if (run.status == 0) {
                size_t count = 0;
                EXPECT_TRUE(join_set(out, "BIG.DAT", &count) == original);
                EXPECT_EQ(count, 3u);
                return record;
            }
            failures++;
            EXPECT_EQ(run.status, 2) << run.output;
            EXPECT_NE(run.output.find("Error "), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("is cut into"), std::string::npos) << run.output;
            EXPECT_TRUE(read_file(root + "/BIG.DAT") == original);
            std::vector<std::string> left = names_in(out);
            if (!failed_a(record, CALL_DeleteFileA)) {
                EXPECT_TRUE(left.empty()) << run.output;
                // Slices shown as written are taken back in so many words.
                EXPECT_EQ(run.output.find(" data bytes") != std::string::npos,
                          run.output.find(out + " is left as it was.\n") != std::string::npos)
                    << run.output;
                return record;
            }
            for (const std::string &name : left) {
                // The journal also stays when the run cannot be taken back
                // whole, for the next run to finish from.
                bool named = run.output.find("Error removing " + out + "/" + name + " = ") !=
                                 std::string::npos ||
                             (name == "~KSCUT.TMP" &&
                              run.output.find(out + "/" + name + " is left for the next run") !=
                                  std::string::npos);
                EXPECT_TRUE(named) << name << " is left unnamed:\n" << run.output;
                left_named++;
            }
            return record;
        });
        EXPECT_GT(failures, mode.kind == FAULT_SHORT ? 3 : 20) << mode.name;
        if (mode.persistent && (mode.mask & mask_of(CALL_DeleteFileA)) != 0) {
            EXPECT_GT(left_named, 0) << "no failed removal was ever seen";
        }
    }
}

// A forced cut over an old set with its calls failed in each mode: it ends
// with 0 and the new set alone in the folder, or with 2 and the folder byte
// for byte as it was -- but for each file a failed call left otherwise,
// which the output names.
TEST_F(Knitslice, AForcedCutOverAnOldSetLeavesOneSetWholeWhateverFails)
{
    std::string old_original = pattern_bytes(5000);
    write_file(root + "/NEW.DAT", old_original);
    ASSERT_EQ(knitslice({"-s", "2309", root + "/NEW.DAT", out}).status, 0);
    std::map<std::string, std::string> before = folder_contents(out);
    ASSERT_EQ(before.size(), 3u);
    std::string original(5000, 'n');
    write_file(root + "/NEW.DAT", original);
    for (const injection_mode &mode : knitslice_modes()) {
        int failures = 0;
        fail_each_call_in_turn(mode, [&](const fault_plan &plan) {
            std::error_code ignored;
            fs::remove_all(out, ignored);
            fs::create_directories(out);
            for (const auto &entry : before)
                write_file(out + "/" + entry.first, entry.second);
            install_faulty_platform(plan);
            run_result run = knitslice({"-f", "-s", "2309", root + "/NEW.DAT", out});
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                return record;
            SCOPED_TRACE(std::string(mode.name) + ": call " + std::to_string(plan.failing_call) +
                         " (" + record.injected_call + ")");
            std::map<std::string, std::string> after = folder_contents(out);
            if (run.status == 0) {
                size_t count = 0;
                EXPECT_TRUE(join_set(out, "NEW.DAT", &count) == original);
                // An old slice that could not be removed is left under its
                // temporary name, and named.
                for (const auto &entry : after) {
                    if (entry.first.rfind("NEW.D0", 0) != 0) {
                        EXPECT_NE(run.output.find("Error removing " + out + "/" + entry.first),
                                  std::string::npos)
                            << entry.first << " is left unnamed:\n"
                            << run.output;
                    }
                }
                return record;
            }
            failures++;
            EXPECT_EQ(run.status, 2) << run.output;
            std::set<std::string> names;
            for (const auto &entry : before)
                names.insert(entry.first);
            for (const auto &entry : after)
                names.insert(entry.first);
            for (const std::string &name : names) {
                auto was = before.find(name), is = after.find(name);
                bool same = was != before.end() && is != after.end() && was->second == is->second;
                if (!same) {
                    EXPECT_NE(run.output.find(out + "/" + name), std::string::npos)
                        << name << " is not as it was, and not named:\n"
                        << run.output;
                }
            }
            return record;
        });
        EXPECT_GT(failures, mode.kind == FAULT_SHORT ? 3 : 20) << mode.name;
    }
}

// What leaves no trace in the slices when it is left out: each slice is
// flushed once written, before it is closed and before the next slice is
// opened. Failing the calls that are made cannot show a call that is not.
TEST_F(Knitslice, EachSliceIsFlushedBeforeItIsClosed)
{
    std::string original = pattern_bytes(3 * SLICE_BUFFER_SIZE + 777);
    write_file(root + "/BIG.DAT", original);
    install_faulty_platform(fault_plan());
    run_result run =
        knitslice({"-s", std::to_string(SLICE_BUFFER_SIZE + 2000), root + "/BIG.DAT", out});
    fault_record record = remove_faulty_platform();
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::vector<platform_call>> outputs = output_calls(record);
    ASSERT_EQ(outputs.size(), 4u);
    // The folder's journal, held from before the first slice to after the
    // last rename: its start, then the commit's record, each flushed.
    EXPECT_EQ(calls_text(outputs[0]),
              "CreateFileA SetFilePointer WriteFile FlushFileBuffers SetFilePointer WriteFile "
              "FlushFileBuffers CloseHandle");
    outputs.erase(outputs.begin());
    for (const std::vector<platform_call> &calls : outputs)
        EXPECT_EQ(calls_text(calls),
                  "CreateFileA WriteFile SetFilePointer WriteFile FlushFileBuffers CloseHandle");
    for (const std::string &breach : unflushed_outputs(record, true))
        ADD_FAILURE() << breach;
}

// The header carries the times the file had before it was read: they are
// taken before its first byte is, since a read may move the access time;
// and they are taken again after its last, to see that nothing changed it.
TEST_F(Knitslice, TheFilesTimesAreTakenBeforeItsFirstByteIsRead)
{
    write_file(root + "/BIG.DAT", pattern_bytes(5000));
    install_faulty_platform(fault_plan());
    run_result run = knitslice({"-s", "2309", root + "/BIG.DAT", out});
    fault_record record = remove_faulty_platform();
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<platform_call> order;
    for (const call_event &event : record.events) {
        if (event.call == CALL_describe_file || event.call == CALL_ReadFile)
            order.push_back(event.call);
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(calls_text(order), "describe_file ReadFile describe_file");
}

// A flush that fails fails the cut: the message names the slice and the
// error, and no slice of the run is left.
TEST_F(Knitslice, AFailedFlushNamesTheSliceAndLeavesNoSlice)
{
    std::string original = pattern_bytes(5000);
    write_file(root + "/BIG.DAT", original);
    // The first flush is the journal's, which names itself.
    for (int flush = 1; flush <= 4; flush++) {
        SCOPED_TRACE("flush " + std::to_string(flush));
        fault_plan plan;
        plan.mask = mask_of(CALL_FlushFileBuffers);
        plan.failing_call = flush;
        install_faulty_platform(plan);
        run_result run = knitslice({"-s", "2309", root + "/BIG.DAT", out});
        fault_record record = remove_faulty_platform();
        ASSERT_TRUE(record.injected) << "fewer than four flushes";
        EXPECT_EQ(run.status, 2);
        std::string slice =
            flush == 1 ? out + "/~KSCUT.TMP" : out + "/BIG.D0" + std::to_string(flush - 2);
        EXPECT_NE(run.output.find("Error flushing " + slice + " = 29\n"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("is cut into"), std::string::npos) << run.output;
        EXPECT_TRUE(names_in(out).empty());
        EXPECT_TRUE(read_file(root + "/BIG.DAT") == original);
    }
}

TEST_F(Knitslice, EveryAllocationFailedInTurnEndsWithTwoAndNothingWritten)
{
    write_file(root + "/BIG.DAT", pattern_bytes(1000));
    for (bool persistent : {false, true}) {
        int allocations = 0;
        for (int allocation = 1;; allocation++) {
            // The run with no failure left a whole set.
            std::error_code ignored;
            fs::remove_all(out, ignored);
            fs::create_directories(out);
            fault_plan plan;
            plan.mask = mask_of(CALL_allocate_zeroed);
            plan.failing_call = allocation;
            plan.persistent = persistent;
            install_faulty_platform(plan);
            run_result run = knitslice({"-s", "600", root + "/BIG.DAT", out});
            fault_record record = remove_faulty_platform();
            if (!record.injected)
                break;
            allocations++;
            SCOPED_TRACE(std::string(persistent ? "from allocation " : "allocation ") +
                         std::to_string(allocation));
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.output.find("Error allocating"), std::string::npos) << run.output;
            EXPECT_TRUE(names_in(out).empty());
            EXPECT_EQ(record.unreleased_blocks, 0);
        }
        EXPECT_GT(allocations, 0);
    }
}

// A forced run that cannot replace one old slice (held open by another
// program) leaves the old set exactly as it was, and nothing else.
TEST_F(Knitslice, AFailedForcedRunLeavesTheOldSetWhole)
{
    write_file(root + "/NEW.DAT", pattern_bytes(5000));
    ASSERT_EQ(knitslice({"-s", "2309", root + "/NEW.DAT", out}).status, 0);
    std::vector<std::string> names = names_in(out);
    ASSERT_EQ(names, (std::vector<std::string>{"NEW.D00", "NEW.D01", "NEW.D02"}));
    std::vector<std::string> old_bytes;
    for (const std::string &name : names)
        old_bytes.push_back(read_file(out + "/" + name));
    write_file(root + "/NEW.DAT", std::string(5000, 'n'));

    HANDLE held = platform.CreateFileA((out + "/NEW.D02").c_str(), GENERIC_READ, 0, NULL,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    run_result run = knitslice({"-f", "-s", "2309", root + "/NEW.DAT", out});
    platform.CloseHandle(held);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(out + "/NEW.D02"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" = 32\n"), std::string::npos) << run.output;
    EXPECT_EQ(names_in(out), names);
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_TRUE(read_file(out + "/" + names[i]) == old_bytes[i]) << names[i];
}

// Standard output that cannot be written (a full device) ends the run with
// 2, a message on standard error, and no slice left.
TEST_F(Knitslice, AnOutputErrorEndsWithTwoAndLeavesNoSlice)
{
    write_file(root + "/BIG.DAT", pattern_bytes(5000));
    std::string error;
    int status = run_with_stdout_full(run_knitslice,
                                      {"knitslice", "-s", "2309", root + "/BIG.DAT", out}, &error);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(error, "knitslice: standard output cannot be written; no set is made.\n");
    EXPECT_TRUE(names_in(out).empty());
}

// Standard output that takes every slice's line and fails at the last
// line, or at its last byte: the set is taken back, and the folder is as it
// was, an old set that -f would replace included, with 2. With room for
// the whole last line the set stands. A file not of the set is in the
// folder each time.
TEST_F(Knitslice, AnOutputThatFailsAtTheLastLineEndsWithTwoAndLeavesTheFolderAsItWas)
{
    std::string original = pattern_bytes(5000);
    write_file(root + "/BIG.DAT", original);
    const std::string slice_lines = out + "/BIG.D00  2000 data bytes\n" + out +
                                    "/BIG.D01  2000 data bytes\n" + out +
                                    "/BIG.D02  1000 data bytes, last\n";
    const std::string last_line = root + "/BIG.DAT is cut into 3 slices.\n";
    const std::string failed = "knitslice: standard output cannot be written; no set is made.\n";
    struct row {
        const char *label;
        size_t room;
        bool force;  // over an old set
        int status;
    } rows[] = {
        {"room for the slice lines", slice_lines.size(), false, 2},
        {"room for the slice lines, over an old set", slice_lines.size(), true, 2},
        {"room for all but the last byte", slice_lines.size() + last_line.size() - 1, false, 2},
        {"room for all but the last byte, over an old set",
         slice_lines.size() + last_line.size() - 1, true, 2},
        {"room for every line", slice_lines.size() + last_line.size(), false, 0},
        {"room for every line, over an old set", slice_lines.size() + last_line.size(), true, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        empty_out();
        write_file(out + "/OTHER.TXT", "not of the set");
        if (r.force) {
            for (const char *name : {"BIG.D00", "BIG.D01", "BIG.D02"})
                write_file(out + "/" + name, std::string("old ") + name);
        }
        std::vector<std::string> names = names_in(out);
        std::map<std::string, std::string> before = folder_contents(out);
        std::vector<std::string> args = {"knitslice", "-s", "2309", root + "/BIG.DAT", out};
        if (r.force)
            args.insert(args.begin() + 1, "-f");
        std::string written, error;
        int status = run_with_stdout_room(run_knitslice, args, r.room, &written, &error);
        ASSERT_NE(status, -1) << error;
        EXPECT_EQ(status, r.status);
        if (r.status != 0) {
            // Every slice's line, and of the last line at most the room left.
            EXPECT_EQ(written.substr(0, slice_lines.size()), slice_lines);
            EXPECT_EQ(written, (slice_lines + last_line).substr(0, written.size()));
            EXPECT_EQ(error, failed);
            EXPECT_EQ(names_in(out), names);
            EXPECT_TRUE(folder_contents(out) == before) << "a file in the folder is not as it was";
        } else {
            EXPECT_EQ(written, slice_lines + last_line);
            EXPECT_EQ(error, "");
            EXPECT_EQ(names_in(out),
                      (std::vector<std::string>{"BIG.D00", "BIG.D01", "BIG.D02", "OTHER.TXT"}));
            size_t count = 0;
            EXPECT_TRUE(join_set(out, "BIG.DAT", &count) == original);
            EXPECT_EQ(read_file(out + "/OTHER.TXT"), "not of the set");
        }
    }
}

}  // namespace
