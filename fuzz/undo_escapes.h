// SPDX-License-Identifier: MIT
// Undoes the escapes of a shown peer text, by the documented rule rather than
// the code under test, and traps on an escape that stands for something that
// needed none: a printable byte, or a character Unicode's data calls safe.
#ifndef FUZZ_UNDO_ESCAPES_H
#define FUZZ_UNDO_ESCAPES_H

#include "safe_line.h"

#include <glib.h>

#include <string>

// The value of the digits hex digits at text; traps on anything else, so
// that a malformed escape is a finding. Stops at the line's NUL.
inline gunichar hex_value(const char *text, int digits)
{
    gunichar value = 0;
    for (int i = 0; i < digits; ++i) {
        int digit = g_ascii_xdigit_value(text[i]);
        if (digit < 0)
            __builtin_trap();
        value = value * 16 + digit;
    }
    return value;
}

inline std::string undo_escapes(const char *line)
{
    std::string out;
    for (const char *at = line; *at;) {
        if (*at != '\\') {
            out += *at++;
            continue;
        }
        switch (at[1]) {
        case '\\':
            out += '\\';
            at += 2;
            break;
        case 'n':
            out += '\n';
            at += 2;
            break;
        case 't':
            out += '\t';
            at += 2;
            break;
        case 'x': {
            gunichar byte = hex_value(at + 2, 2);
            // A control or a byte of invalid UTF-8; line feed and tab have
            // escapes of their own.
            if ((byte >= 0x20 && byte < 0x7f) || byte == '\n' || byte == '\t')
                __builtin_trap();
            out += static_cast<char>(byte);
            at += 4;
            break;
        }
        case 'u': {
            gunichar c = hex_value(at + 2, 4);
            if (c < 0x80 || !is_unsafe(c))
                __builtin_trap();
            char utf8[6];
            out.append(utf8, g_unichar_to_utf8(c, utf8));
            at += 6;
            break;
        }
        default:
            __builtin_trap();
        }
    }
    return out;
}

#endif
