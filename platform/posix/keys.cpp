// keys.cpp -- the bytes a terminal sends for a key, decoded into the codes a
// Windows console program reads: a character, or a prefix and a second code.
// Pure: the bytes come from a source, so a table of sequences can drive it.
#include "platform/posix/internal.h"

#include <string.h>

namespace backend {

namespace {

// A decode in progress: where its bytes come from, and where a byte looked
// at but not used goes back to.
struct reader {
    key_decoder *decoder;
    const key_byte_source *source;
};

}  // namespace

static int next_byte(reader &r, int timeout_ms)
{
    key_decoder *decoder = r.decoder;
    if (decoder->unread_count > 0) {
        int byte = decoder->unread[0];
        --decoder->unread_count;
        memmove(decoder->unread, decoder->unread + 1, (size_t)decoder->unread_count);
        return byte;
    }
    return r.source->next_byte(r.source->context, timeout_ms);
}

// The next byte of a sequence begun, if it follows soon enough.
static int next_in_sequence(reader &r)
{
    return next_byte(r, KEY_SEQUENCE_GAP_MS);
}

static void unread_byte(reader &r, int byte)
{
    key_decoder *decoder = r.decoder;
    if (decoder->unread_count == (int)sizeof decoder->unread)
        return;
    memmove(decoder->unread + 1, decoder->unread, (size_t)decoder->unread_count);
    decoder->unread[0] = (unsigned char)byte;
    ++decoder->unread_count;
}

static decoded_key plain_key(int code)
{
    return decoded_key{code, -1};
}

static decoded_key extended_key(int prefix, int code)
{
    return decoded_key{prefix, code};
}

// A sequence that is no key we know: an extended key no program acts on.
static decoded_key unknown_key()
{
    return extended_key(KEY_CURSOR_PREFIX, 0);
}

static decoded_key cursor_key_for_letter(int final_byte)
{
    switch (final_byte) {
    case 'A':
        return extended_key(KEY_CURSOR_PREFIX, 72);
    case 'B':
        return extended_key(KEY_CURSOR_PREFIX, 80);
    case 'C':
        return extended_key(KEY_CURSOR_PREFIX, 77);
    case 'D':
        return extended_key(KEY_CURSOR_PREFIX, 75);
    case 'H':
        return extended_key(KEY_CURSOR_PREFIX, 71);
    case 'F':
        return extended_key(KEY_CURSOR_PREFIX, 79);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return extended_key(KEY_FUNCTION_PREFIX, 59 + (final_byte - 'P'));
    default:
        return unknown_key();
    }
}

static decoded_key key_for_number(int number)
{
    switch (number) {
    case 1:
    case 7:
        return extended_key(KEY_CURSOR_PREFIX, 71);
    case 2:
        return extended_key(KEY_CURSOR_PREFIX, 82);
    case 3:
        return extended_key(KEY_CURSOR_PREFIX, 83);
    case 4:
    case 8:
        return extended_key(KEY_CURSOR_PREFIX, 79);
    case 5:
        return extended_key(KEY_CURSOR_PREFIX, 73);
    case 6:
        return extended_key(KEY_CURSOR_PREFIX, 81);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return extended_key(KEY_FUNCTION_PREFIX, 59 + (number - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return extended_key(KEY_FUNCTION_PREFIX, 64 + (number - 17));
    case 23:
        return extended_key(KEY_CURSOR_PREFIX, 133);
    case 24:
        return extended_key(KEY_CURSOR_PREFIX, 134);
    default:
        return unknown_key();
    }
}

// After ESC '['. Modifiers ("1;5") follow the key's number and change nothing.
static decoded_key decode_csi(reader &r)
{
    int byte = next_in_sequence(r);
    if (byte < 0)
        return plain_key('[');  // ESC then '[' alone: Alt+[
    if (byte == '[') {
        // The Linux console's F1..F5: ESC [ [ A..E.
        int letter = next_in_sequence(r);
        if (letter >= 'A' && letter <= 'E')
            return extended_key(KEY_FUNCTION_PREFIX, 59 + (letter - 'A'));
        if (letter >= 0)
            unread_byte(r, letter);
        return unknown_key();
    }
    int number = 0;
    bool number_done = false;
    bool plain_number = true;  // only digits before the first ';'
    int length = 0;
    while (byte >= 0x20 && byte <= 0x3F) {
        if (!number_done) {
            if (byte >= '0' && byte <= '9' && number < 1000) {
                number = number * 10 + (byte - '0');
            } else if (byte == ';') {
                number_done = true;
            } else {
                plain_number = false;
            }
        }
        ++length;
        byte = next_in_sequence(r);
    }
    if (byte < 0x40 || byte > 0x7E) {
        if (byte >= 0)
            unread_byte(r, byte);
        return unknown_key();
    }
    if (!plain_number)
        return unknown_key();
    if (byte == '~')
        return key_for_number(number);
    // A letter key carries no number or 1; anything else is a report, not a key.
    if (length > 0 && number != 1)
        return unknown_key();
    return cursor_key_for_letter(byte);
}

// After ESC 'O'.
static decoded_key decode_ss3(reader &r)
{
    int byte = next_in_sequence(r);
    if (byte < 0)
        return plain_key('O');  // Alt+O
    for (int i = 0; i < 8 && ((byte >= '0' && byte <= '9') || byte == ';'); ++i) {
        byte = next_in_sequence(r);
    }
    if (byte < 0x40 || byte > 0x7E) {
        if (byte >= 0)
            unread_byte(r, byte);
        return unknown_key();
    }
    return cursor_key_for_letter(byte);
}

// A UTF-8 sequence becomes its code point when that fits a byte, else '?';
// a broken one is read as Latin-1, one byte a key.
static decoded_key decode_utf8(reader &r, int lead)
{
    int needed;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code = (uint32_t)lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        code = (uint32_t)lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        code = (uint32_t)lead & 0x07;
    } else {
        return plain_key(lead);
    }
    int got[3];
    int count = 0;
    while (count < needed) {
        int byte = next_in_sequence(r);
        if (byte < 0)
            break;
        if ((byte & 0xC0) != 0x80) {
            unread_byte(r, byte);
            break;
        }
        got[count++] = byte;
        code = (code << 6) | ((uint32_t)byte & 0x3F);
    }
    bool valid = count == needed && !(needed == 2 && code < 0x800) &&
                 !(needed == 3 && code < 0x10000) && !(code >= 0xD800 && code <= 0xDFFF) &&
                 code <= 0x10FFFF;
    if (!valid) {
        for (int i = count - 1; i >= 0; --i)
            unread_byte(r, got[i]);
        return plain_key(lead);
    }
    return plain_key(code <= 0xFF ? (int)code : '?');
}

static decoded_key decode_plain(reader &r, int byte)
{
    if (byte == 127)
        return plain_key(8);  // the Backspace key sends DEL
    if (byte >= 0x80)
        return decode_utf8(r, byte);
    return plain_key(byte);
}

static decoded_key decode_escape(reader &r)
{
    int byte = next_in_sequence(r);
    if (byte < 0 || byte == 0)
        return plain_key(27);
    if (byte == '[')
        return decode_csi(r);
    if (byte == 'O')
        return decode_ss3(r);
    if (byte == 27) {
        unread_byte(r, byte);
        return plain_key(27);
    }
    return decode_plain(r, byte);  // Alt+key: the key itself
}

decoded_key decode_key(key_decoder *decoder, const key_byte_source &source)
{
    reader r = {decoder, &source};
    for (;;) {
        int byte = next_byte(r, -1);
        if (byte == KEY_BYTE_ENDED)
            return plain_key(KEY_INPUT_ENDED);
        if (byte < 0)
            continue;
        if (byte == 0)
            continue;  // NUL is not a character
        if (byte == 27)
            return decode_escape(r);
        return decode_plain(r, byte);
    }
}

}  // namespace backend
