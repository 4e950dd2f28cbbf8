// key_decoder_test.cpp -- the POSIX backend's key decoder, in-process: the
// bytes a terminal sends for each key, and the codes a program reads.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/internal.h"

namespace {

using backend::decode_key;
using backend::decoded_key;
using backend::key_byte_source;
using backend::key_decoder;

// Bytes as they arrive: each chunk at once, with a pause longer than a
// sequence's gap before the next. After the last chunk the input either
// ends at once (a pipe closed) or after a pause (a terminal left alone).
struct typed_input {
    std::vector<std::string> chunks;
    bool ends_at_once = false;
    size_t chunk = 0;
    size_t at = 0;
    int reads = 0;
};

int next_typed_byte(void *context, int timeout_ms) {
    typed_input *input = (typed_input *)context;
    ++input->reads;
    while (input->chunk < input->chunks.size()) {
        const std::string &bytes = input->chunks[input->chunk];
        if (input->at < bytes.size()) return (unsigned char)bytes[input->at++];
        bool last = input->chunk + 1 == input->chunks.size();
        if (last && (input->ends_at_once || timeout_ms < 0)) break;
        if (!last) {
            ++input->chunk;
            input->at = 0;
        }
        // A pause: a wait with a time limit gives up here.
        if (timeout_ms >= 0) return backend::KEY_BYTE_TIMEOUT;
        if (last) break;
    }
    input->chunk = input->chunks.size();
    return backend::KEY_BYTE_ENDED;
}

// What a program reads, key by key: "97" for a character, "224/72" for an
// extended key, until the input ends.
std::string decode_all(typed_input *input) {
    key_byte_source source = {next_typed_byte, input};
    key_decoder decoder = {};
    std::string shown;
    for (int keys = 0; keys < 64; ++keys) {
        decoded_key key = decode_key(&decoder, source);
        if (key.first == KEY_INPUT_ENDED) return shown;
        if (!shown.empty()) shown += ' ';
        shown += std::to_string(key.first);
        if (key.second >= 0) shown += "/" + std::to_string(key.second);
    }
    return shown + " (no end)";
}

struct key_case {
    const char *what;
    std::vector<std::string> typed;
    const char *codes;
};

// Each key is typed and then 'z' after a pause: a byte of the key left
// unread would show up before z's 122.
const key_case KEYS[] = {
    {"letter", {"a"}, "97"},
    {"Enter", {"\r"}, "13"},
    {"Backspace sends DEL", {"\x7f"}, "8"},
    {"Ctrl+S is a key", {"\x13"}, "19"},
    {"NUL is skipped", {std::string("\0a", 2)}, "97"},
    {"Esc alone", {"\x1b"}, "27"},
    {"Esc twice", {"\x1b\x1b"}, "27 27"},
    {"Esc, then NUL", {std::string("\x1b\0", 2)}, "27"},
    {"Alt+x", {"\x1bx"}, "120"},
    {"Alt+[", {"\x1b["}, "91"},
    {"Alt+O", {"\x1bO"}, "79"},
    {"Up", {"\x1b[A"}, "224/72"},
    {"Down", {"\x1b[B"}, "224/80"},
    {"Right", {"\x1b[C"}, "224/77"},
    {"Left", {"\x1b[D"}, "224/75"},
    {"Home", {"\x1b[H"}, "224/71"},
    {"Home, numbered", {"\x1b[1~"}, "224/71"},
    {"Home, rxvt", {"\x1b[7~"}, "224/71"},
    {"Home, SS3", {"\x1bOH"}, "224/71"},
    {"End", {"\x1b[F"}, "224/79"},
    {"End, numbered", {"\x1b[4~"}, "224/79"},
    {"End, rxvt", {"\x1b[8~"}, "224/79"},
    {"End, SS3", {"\x1bOF"}, "224/79"},
    {"Insert", {"\x1b[2~"}, "224/82"},
    {"Delete", {"\x1b[3~"}, "224/83"},
    {"PgUp", {"\x1b[5~"}, "224/73"},
    {"PgDn", {"\x1b[6~"}, "224/81"},
    {"F1, SS3", {"\x1bOP"}, "0/59"},
    {"F2, SS3", {"\x1bOQ"}, "0/60"},
    {"F4, SS3", {"\x1bOS"}, "0/62"},
    {"F1, numbered", {"\x1b[11~"}, "0/59"},
    {"F4, numbered", {"\x1b[14~"}, "0/62"},
    {"F5", {"\x1b[15~"}, "0/63"},
    {"F6", {"\x1b[17~"}, "0/64"},
    {"F8", {"\x1b[19~"}, "0/66"},
    {"F10", {"\x1b[21~"}, "0/68"},
    {"F11", {"\x1b[23~"}, "224/133"},
    {"F12", {"\x1b[24~"}, "224/134"},
    {"Shift+Down", {"\x1b[1;2B"}, "224/80"},
    {"Ctrl+Left", {"\x1b[1;5D"}, "224/75"},
    {"Ctrl+Delete", {"\x1b[3;5~"}, "224/83"},
    {"Ctrl+F1", {"\x1b[1;5P"}, "0/59"},
    {"F1 with modifiers, SS3", {"\x1bO5P"}, "0/59"},
    {"Linux console F1", {"\x1b[[A"}, "0/59"},
    {"Linux console F5", {"\x1b[[E"}, "0/63"},
    {"Linux console, unknown letter", {"\x1b[[Z"}, "224/0 90"},
    {"bracketed paste start", {"\x1b[200~"}, "224/0"},
    {"Shift+Tab", {"\x1b[Z"}, "224/0"},
    {"cursor position report", {"\x1b[12;40R"}, "224/0"},
    {"private sequence", {"\x1b[?1u"}, "224/0"},
    {"sequence broken by a control byte", {"\x1b[1\x01"}, "224/0 1"},
    {"a-grave as UTF-8, the prefix's twin", {"\xc3\xa0"}, "224"},
    {"e-acute as UTF-8", {"\xc3\xa9"}, "233"},
    {"euro sign", {"\xe2\x82\xac"}, "63"},
    {"emoji", {"\xf0\x9f\x98\x80"}, "63"},
    {"Latin-1 e-acute", {"\xe9"}, "233"},
    {"broken sequence", {"\xc3" "a"}, "195 97"},
    {"overlong sequence", {"\xe0\x80\x80"}, "224 128 128"},
    {"surrogate", {"\xed\xa0\x80"}, "237 160 128"},
    {"above U+10FFFF", {"\xf4\x90\x80\x80"}, "244 144 128 128"},
    {"lone continuation byte", {"\x80"}, "128"},
    {"Alt+e-acute", {"\x1b\xc3\xa9"}, "233"},
    // A pause inside a sequence ends it: what came so far counts alone.
    {"Esc, a pause, then [A", {"\x1b", "[A"}, "27 91 65"},
    {"Esc [, a pause, then A", {"\x1b[", "A"}, "91 65"},
    {"Esc O, a pause, then P", {"\x1bO", "P"}, "79 80"},
    {"Esc [1, a pause, then ~", {"\x1b[1", "~"}, "224/0 126"},
    {"UTF-8 lead, a pause, then its continuation", {"\xc3", "\xa9"}, "195 169"},
};

TEST(KeyDecoder, EachKeyGivesItsCodesAndLeavesNoByteBehind) {
    for (const key_case &key : KEYS) {
        SCOPED_TRACE(key.what);
        typed_input input;
        input.chunks = key.typed;
        input.chunks.push_back("z");
        EXPECT_EQ(decode_all(&input), std::string(key.codes) + " 122");
    }
}

TEST(KeyDecoder, InputThatEndsMidSequenceGivesWhatCameThenTheEnd) {
    const key_case rows[] = {
        {"Esc", {"\x1b"}, "27"},
        {"Esc [", {"\x1b["}, "91"},
        {"Esc [ 1", {"\x1b[1"}, "224/0"},
        {"Esc [ [", {"\x1b[["}, "224/0"},
        {"UTF-8 lead", {"\xe2\x82"}, "226 130"},
    };
    for (const key_case &row : rows) {
        for (bool at_once : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (at_once ? ", pipe closed" : ", left alone"));
            typed_input input;
            input.chunks = row.typed;
            input.ends_at_once = at_once;
            EXPECT_EQ(decode_all(&input), row.codes);
        }
    }
}

TEST(KeyDecoder, EmptyInputEndsAtOnceAndAWholeKeyNeverWaitsForMore) {
    typed_input empty;
    EXPECT_EQ(decode_all(&empty), "");
    // A plain character is delivered without asking for a byte after it.
    typed_input letter;
    letter.chunks = {"q"};
    key_byte_source source = {next_typed_byte, &letter};
    key_decoder decoder = {};
    decoded_key key = decode_key(&decoder, source);
    EXPECT_EQ(key.first, 'q');
    EXPECT_EQ(key.second, -1);
    EXPECT_EQ(letter.reads, 1);
}

}  // namespace
