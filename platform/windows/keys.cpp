// keys.cpp -- the codes a console key event gives, as a Windows console
// program reads them: a character, or a prefix and a second code.
#include "platform/windows/internal.h"

namespace backend {

// The codes of a key that has no character, by virtual-key code.
static bool extended_codes(WORD virtual_key, int *first, int *second)
{
    static const struct {
        WORD virtual_key;
        int prefix;
        int code;
    } keys[] = {
        {VK_HOME, KEY_CURSOR_PREFIX, 71},   {VK_UP, KEY_CURSOR_PREFIX, 72},
        {VK_PRIOR, KEY_CURSOR_PREFIX, 73},  {VK_LEFT, KEY_CURSOR_PREFIX, 75},
        {VK_RIGHT, KEY_CURSOR_PREFIX, 77},  {VK_END, KEY_CURSOR_PREFIX, 79},
        {VK_DOWN, KEY_CURSOR_PREFIX, 80},   {VK_NEXT, KEY_CURSOR_PREFIX, 81},
        {VK_INSERT, KEY_CURSOR_PREFIX, 82}, {VK_DELETE, KEY_CURSOR_PREFIX, 83},
        {VK_F1, KEY_FUNCTION_PREFIX, 59},   {VK_F2, KEY_FUNCTION_PREFIX, 60},
        {VK_F3, KEY_FUNCTION_PREFIX, 61},   {VK_F4, KEY_FUNCTION_PREFIX, 62},
        {VK_F5, KEY_FUNCTION_PREFIX, 63},   {VK_F6, KEY_FUNCTION_PREFIX, 64},
        {VK_F7, KEY_FUNCTION_PREFIX, 65},   {VK_F8, KEY_FUNCTION_PREFIX, 66},
        {VK_F9, KEY_FUNCTION_PREFIX, 67},   {VK_F10, KEY_FUNCTION_PREFIX, 68},
        {VK_F11, KEY_CURSOR_PREFIX, 133},   {VK_F12, KEY_CURSOR_PREFIX, 134},
    };
    for (const auto &key : keys) {
        if (key.virtual_key == virtual_key) {
            *first = key.prefix;
            *second = key.code;
            return true;
        }
    }
    return false;
}

bool key_codes(const INPUT_RECORD &record, int *first, int *second)
{
    if (record.EventType != KEY_EVENT)
        return false;
    const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
    if (!key.bKeyDown)
        return false;
    unsigned char character = (unsigned char)key.uChar.AsciiChar;
    if (character != 0) {
        *first = character;
        *second = -1;
        return true;
    }
    return extended_codes(key.wVirtualKeyCode, first, second);
}

}  // namespace backend
