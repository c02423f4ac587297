#include "panel/virtualkeys.h"

#include <QKeyEvent>

namespace blinds {

namespace {

struct KeyCode
{
    int qtKey;
    int code;
};

// The keypad's keys that also exist on the main keyboard. Its minus, point
// and divide keys give the main keyboard's codes, so that no keypad key
// comes out as a lower-case letter code of the shortcut table.
constexpr KeyCode keypadKeys[] = {
    {Qt::Key_Minus, 0xBD},    {Qt::Key_Period, 0xBE}, {Qt::Key_Comma, 0xBE}, {Qt::Key_Slash, 0xBF},
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B},   {Qt::Key_Enter, 0x0D}, {Qt::Key_Clear, 0x0C},
};

constexpr KeyCode keys[] = {
    {Qt::Key_Backspace, 0x08},
    {Qt::Key_Tab, 0x09},
    {Qt::Key_Backtab, 0x09},
    {Qt::Key_Clear, 0x0C},
    {Qt::Key_Return, 0x0D},
    {Qt::Key_Enter, 0x0D},
    {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},
    {Qt::Key_Alt, 0x12},
    {Qt::Key_AltGr, 0x12},
    {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},
    {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},
    {Qt::Key_PageUp, 0x21},
    {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},
    {Qt::Key_Home, 0x24},
    {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},
    {Qt::Key_Down, 0x28},
    {Qt::Key_Print, 0x2C},
    {Qt::Key_Insert, 0x2D},
    {Qt::Key_Delete, 0x2E},
    {Qt::Key_Meta, 0x5B},
    {Qt::Key_Super_L, 0x5B},
    {Qt::Key_Super_R, 0x5C},
    {Qt::Key_Menu, 0x5D},
    {Qt::Key_NumLock, 0x90},
    {Qt::Key_ScrollLock, 0x91},
    // Shifted digits.
    {Qt::Key_ParenRight, 0x30},
    {Qt::Key_Exclam, 0x31},
    {Qt::Key_At, 0x32},
    {Qt::Key_NumberSign, 0x33},
    {Qt::Key_Dollar, 0x34},
    {Qt::Key_Percent, 0x35},
    {Qt::Key_AsciiCircum, 0x36},
    {Qt::Key_Ampersand, 0x37},
    {Qt::Key_Asterisk, 0x38},
    {Qt::Key_ParenLeft, 0x39},
    // Punctuation keys, plain and shifted.
    {Qt::Key_Semicolon, 0xBA},
    {Qt::Key_Colon, 0xBA},
    {Qt::Key_Equal, 0xBB},
    {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC},
    {Qt::Key_Less, 0xBC},
    {Qt::Key_Minus, 0xBD},
    {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Period, 0xBE},
    {Qt::Key_Greater, 0xBE},
    {Qt::Key_Slash, 0xBF},
    {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0},
    {Qt::Key_AsciiTilde, 0xC0},
    {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC},
    {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD},
    {Qt::Key_BraceRight, 0xDD},
    {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},
};

int lookUp(const KeyCode *begin, const KeyCode *end, int qtKey)
{
    for (const KeyCode *k = begin; k != end; ++k) {
        if (k->qtKey == qtKey)
            return k->code;
    }
    return 0;
}

} // namespace

int virtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return qtKey; // Qt reports letters as capitals already
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return qtKey;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 0x70 + (qtKey - Qt::Key_F1);
    if (modifiers & Qt::KeypadModifier) {
        if (const int code = lookUp(std::begin(keypadKeys), std::end(keypadKeys), qtKey))
            return code;
    }
    return lookUp(std::begin(keys), std::end(keys), qtKey);
}

int virtualKeyCode(const QKeyEvent &event)
{
#ifdef Q_OS_WIN
    // Windows delivers the virtual key with the key event; events made up by
    // a program (or a test) carry none.
    if (event.nativeVirtualKey() != 0)
        return foldKeypadKey(int(event.nativeVirtualKey()));
#endif
    return virtualKeyCode(event.key(), event.modifiers());
}

int foldKeypadKey(int windowsVirtualKey)
{
    constexpr int numpad0 = 0x60, numpad9 = 0x69;
    if (windowsVirtualKey >= numpad0 && windowsVirtualKey <= numpad9)
        return 0x30 + (windowsVirtualKey - numpad0);
    switch (windowsVirtualKey) {
    case 0x6D: // VK_SUBTRACT
        return 0xBD;
    case 0x6E: // VK_DECIMAL
        return 0xBE;
    case 0x6F: // VK_DIVIDE
        return 0xBF;
    default:
        return windowsVirtualKey;
    }
}

int modifierState(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ControlModifier ? 1 : 0) | (modifiers & Qt::ShiftModifier ? 2 : 0) |
           (modifiers & Qt::AltModifier ? 4 : 0);
}

} // namespace blinds
