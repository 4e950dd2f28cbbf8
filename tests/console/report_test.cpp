// report_test.cpp -- the outcome report: one message, its closes, its frees.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "restore/context.h"
#include "restore/restore.h"
#include "tests/support/fake_platform.h"
#include "tests/support/usage_text.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// What a phase leaves held when it ends with a given outcome.
struct held {
    // The rows' initialisers are positional, so reordering these flags would silently change what
    // each named combination below means.
    bool slice_path, dest_path, transfer_buffer, slice_file, dest_file;
};

// The first three fields are the input that prepare() loads into a record; the last two are what
// report_outcome must print and close for it.
struct report_row {
    int code;
    DWORD last_error;
    held holding;
    std::string expected_output;
    // The vectors are compared element by element, so {S, D} also requires the slice to be closed
    // before the destination.
    std::vector<HANDLE> expected_closes;
};


const HANDLE S = FAKE_SLICE_HANDLE;
const HANDLE D = FAKE_DEST_HANDLE;

class ReportOutcome : public FakePlatformTest {
protected:
    // The block comes from the platform's own allocator so that the fake can account for it when
    // report_outcome releases it. The extra byte holds the terminator.
    char *copy(const char *text)
    {
        char *block = (char *)platform.allocate_zeroed(strlen(text) + 1);
        strcpy(block, text);
        return block;
    }

    // Initialises the record first and then lays the row's state over it, so a flag that is false
    // leaves the field as init_restore_context set it. Ownership of the blocks passes to the
    // record, and report_outcome is expected to release them.
    void prepare(restore_context *ctx, const report_row &row)
    {
        init_restore_context(ctx, "A:", "D:\\OUT");
        strcpy(ctx->header.file_name, "BIG.DAT");
        if (row.holding.slice_path)
            ctx->slice_path = copy("A:BIG.D03");
        if (row.holding.dest_path)
            ctx->dest_path = copy("D:\\OUT\\BIG.DAT");
        if (row.holding.transfer_buffer)
            ctx->transfer_buffer = (unsigned char *)platform.allocate_zeroed(CHUNK_SIZE);
        if (row.holding.slice_file)
            ctx->slice_file = S;
        if (row.holding.dest_file)
            ctx->dest_file = D;
        ctx->result = row.code;
        ctx->last_error = row.last_error;
    }
};

TEST_F(ReportOutcome, EachRowPrintsItsMessageClosesItsHandlesAndFreesEachBufferOnce)
{
    // The values follow the field order of held: slice path, destination path, transfer buffer,
    // slice file, destination file.
    const held none = {false, false, false, false, false};
    const held path = {true, false, false, false, false};
    const held path_file = {true, false, false, true, false};
    const held paths = {true, true, false, false, false};
    const held paths_dest = {true, true, false, false, true};
    const held buffer_dest = {true, true, true, false, true};
    const held buffer_both = {true, true, true, true, true};
    const held buffer_only = {true, true, true, false, false};

    // Outcomes 249 and 253 also appear with last_error 0, where no message is expected although
    // the buffers must still be freed. Some messages, such as those for 247 and 248, carry no
    // error number even when last_error is set.
    const report_row rows[] = {
        {RESTORE_OK, 0, buffer_only, "BIG.DAT Successfully restored to D:\\OUT\n", {}},
        // The total reached without a slice marked last leaves the file open.
        {RESTORE_OK, 0, buffer_dest, "BIG.DAT Successfully restored to D:\\OUT\n", {D}},
        {243, 5, buffer_only, "Error setting attributes on D:\\OUT\\BIG.DAT = 5\n", {}},
        {244, 29, buffer_only, "Error closing D:\\OUT\\BIG.DAT = 29\n", {}},
        {245, 87, buffer_dest, "Error setting date/time on D:\\OUT\\BIG.DAT = 87\n", {D}},
        {246, 30, buffer_both, "Error reading header from A:BIG.D03 = 30\n", {S, D}},
        {247, 2, buffer_dest, "The file, A:BIG.D03, could not be opened.\n", {D}},
        {248, 1, paths_dest, "Error allocating transfer buffer\n", {D}},
        {249, 5, paths, "Error opening D:\\OUT\\BIG.DAT = 5\n", {}},
        {249, 80, paths, "Error opening D:\\OUT\\BIG.DAT = 80\n", {}},
        {249, 0, paths, "", {}},
        {250, 1, path, "Error allocating dest file path buffer\n", {}},
        {251, 6, path, "Error closing A:BIG.D03 = 6\n", {}},
        {252, 30, path_file, "Error reading header from A:BIG.D03 = 30\n", {S}},
        {253, 2, path, "Could not find the first file of a slice set in A:.\n" + USAGE_TEXT, {}},
        {253, 0, path, "", {}},
        {254, 1, none, "Error allocating source file path buffer\n", {}},
    };

    for (const report_row &row : rows) {
        SCOPED_TRACE("outcome " + std::to_string(row.code) + " with last_error " +
                     std::to_string(row.last_error));
        // The closes and releases checked below are totals, so every row has to start from a fresh
        // fake.
        install_fake_platform();
        restore_context ctx;
        prepare(&ctx, row);
        // Taken after prepare() and before the report, this is the number of blocks the record
        // owns: 3 for buffer_both, 1 for path and 0 for none.
        int allocated = fake_state().allocations;

        CaptureStdout();
        int returned = report_outcome(&ctx);
        std::string output = GetCapturedStdout();

        EXPECT_EQ(returned, row.code);
        EXPECT_EQ(output, row.expected_output);
        EXPECT_EQ(fake_state().closed, row.expected_closes);
        EXPECT_TRUE(fake_state().live_blocks.empty()) << "a buffer was not freed";
        EXPECT_EQ(fake_state().releases, allocated) << "a buffer was freed more than once";
        EXPECT_TRUE(fake_state().errors.empty());
        // The report must also clear the record, leaving no pending error and no pointer to a
        // freed block.
        EXPECT_EQ(ctx.last_error, 0u);
        EXPECT_EQ(ctx.slice_path, nullptr);
        EXPECT_EQ(ctx.dest_path, nullptr);
        EXPECT_EQ(ctx.transfer_buffer, nullptr);
    }
}

TEST_F(ReportOutcome, SuccessLineNamesTheLastHeadersFileAndTheFolderAsPassed)
{
    restore_context ctx;
    // The folder's trailing backslash must survive into the message, so the expected line ends in
    // a backslash before the newline. No slice path is set, which shows that the file name comes
    // from the header alone.
    init_restore_context(&ctx, "C:\\SETS", "C:\\OUT\\");
    strcpy(ctx.header.file_name, "LATER.NAM");
    CaptureStdout();
    EXPECT_EQ(report_outcome(&ctx), RESTORE_OK);
    EXPECT_EQ(GetCapturedStdout(), "LATER.NAM Successfully restored to C:\\OUT\\\n");
}

TEST_F(ReportOutcome, ErrorNumberPrintsInDecimalAcrossItsWholeRange)
{
    restore_context ctx;
    init_restore_context(&ctx, "A:", "D:");
    // Eight bytes are enough for the five characters of X.D00 and its terminator.
    ctx.slice_path = (char *)platform.allocate_zeroed(8);
    strcpy(ctx.slice_path, "X.D00");
    ctx.result = RESTORE_CLOSE_FIRST_SLICE_FAILED;
    // This is 2147483647, the largest signed 32-bit value, so all ten digits have to be printed.
    ctx.last_error = 0x7FFFFFFF;
    CaptureStdout();
    report_outcome(&ctx);
    EXPECT_EQ(GetCapturedStdout(), "Error closing X.D00 = 2147483647\n");
}

// A record nothing has run on holds nothing: reporting it, whatever the
// outcome, closes no handle and releases no block.
TEST_F(ReportOutcome, FreshRecordClosesAndReleasesNothingWhateverTheOutcome)
{
    for (int code : {RESTORE_OK, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254}) {
        SCOPED_TRACE("outcome " + std::to_string(code));
        install_fake_platform();
        restore_context ctx;
        init_restore_context(&ctx, "A:", "D:");
        ctx.result = code;
        CaptureStdout();
        EXPECT_EQ(report_outcome(&ctx), code);
        // Ends the capture and drops the text, since this test is about handles and blocks. A
        // capture left open would make the next CaptureStdout fail.
        GetCapturedStdout();
        EXPECT_EQ(fake_state().closed, std::vector<HANDLE>{});
        EXPECT_EQ(call_count("release_memory"), 0);
        EXPECT_TRUE(fake_state().errors.empty());
    }
}

}  // namespace

namespace {

// True when `text` holds a byte that acts on a terminal: a C0 control
// other than the line end, DEL, or a C1 control (lone or as UTF-8).
bool holds_raw_control(const std::string &text)
{
    for (size_t i = 0; i < text.size(); i++) {
        // Where char is signed, a byte such as 0x9B would be negative and miss the range checks
        // below, hence the cast.
        unsigned char c = (unsigned char)text[i];
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            return true;
        if (c == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] <= 0x9F)
            return true;
    }
    return false;
}

// Names reach messages from the file system (the source, a slice's path,
// the folder) and from headers (the file's name): every outcome's message
// shows each of them escaped.
TEST_F(ReportOutcome, EveryNameInAMessageIsShownEscaped)
{
    // The name mixes ESC, BEL, a C1 control as UTF-8, a lone C1 byte and DEL. The literal is split
    // before 2J because a hex escape takes in every hex digit that follows, so the 2 would
    // otherwise join \x9b.
    const char *hostile = "S\x1b]0;t\x07\xc2\x9b" "2J\x9b\x7f";
    // The step goes from 0 straight to 243 and then up by one, covering success and each failure
    // code.
    for (int code = RESTORE_OK; code <= RESTORE_NO_SOURCE_PATH; code = code == 0 ? 243 : code + 1) {
        SCOPED_TRACE(code);
        std::string source = std::string(hostile) + "/A";
        std::string folder = std::string(hostile) + "/OUT";
        restore_context ctx;
        init_restore_context(&ctx, source.c_str(), folder.c_str());
        strcpy(ctx.header.file_name, hostile);
        ctx.slice_path = copy((std::string(hostile) + "/BIG.D03").c_str());
        ctx.dest_path = copy((std::string(hostile) + "/OUT/BIG.DAT").c_str());
        ctx.result = code;
        // Failures get a nonzero error because 249 and 253 print nothing when it is 0, and there
        // would be no name to look for.
        ctx.last_error = code == RESTORE_OK ? 0 : 5;
        CaptureStdout();
        report_outcome(&ctx);
        std::string output = GetCapturedStdout();
        EXPECT_FALSE(holds_raw_control(output)) << output;
        // These three allocation failures have messages that name no file or folder, so only the
        // check for raw controls applies to them.
        if (code != RESTORE_NO_TRANSFER_BUFFER && code != RESTORE_NO_DEST_PATH &&
            code != RESTORE_NO_SOURCE_PATH) {
            EXPECT_NE(output.find("S\\x1B]0;t\\x07\\xC2\\x9B2J\\x9B\\x7F"), std::string::npos)
                << output;
        }
        // A block that report_outcome has released leaves a null pointer here, so the guard
        // prevents a second release.
        if (ctx.slice_path != NULL)
            platform.release_memory(ctx.slice_path);
        if (ctx.dest_path != NULL)
            platform.release_memory(ctx.dest_path);
    }
}

}  // namespace
