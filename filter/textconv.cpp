// Narrow/wide text conversion through the C library's multibyte routines.
#include <clocale>
#include <cstdlib>

#include "norvik_msg.h"

namespace {
// Only Chinese switches LC_CTYPE; every other language keeps whatever locale the process last set,
// including one left behind by an earlier Chinese call.
void select_locale(int language)
{
    if (language == NORVIK_LANG_CHINESE)
        setlocale(LC_CTYPE, "zh_CN.utf8");
}
} // namespace

// Measures with a null buffer first, then converts; the unnamed int is ignored. Returns -1 when a
// wide character has no multibyte form in the current locale, and -2 when the buffer is missing or
// too small.
int w2a(char *buffer, int capacity, const wchar_t *text, int, int language, int *count)
{
    if (!text)
        return NORVIK_ERR_PARAM;
    select_locale(language);
    size_t needed = wcstombs(nullptr, text, 0);
    if (needed == static_cast<size_t>(-1))
        return -1;
    // The measured length excludes the terminator, so capacity must exceed it: text needing 5
    // bytes requires a capacity of 6 or more.
    if (!buffer || capacity <= 0 || static_cast<size_t>(capacity) <= needed)
        return -2;
    size_t converted = wcstombs(buffer, text, static_cast<size_t>(capacity));
    if (count)
        *count = static_cast<int>(converted);
    return 0;
}

// Same two passes as w2a in the other direction; capacity and *count are in wide characters.
int a2w(wchar_t *buffer, int capacity, const char *text, int, int language, int *count)
{
    if (!text)
        return NORVIK_ERR_PARAM;
    select_locale(language);
    size_t needed = mbstowcs(nullptr, text, 0);
    if (needed == static_cast<size_t>(-1))
        return -1;
    if (!buffer || capacity <= 0 || static_cast<size_t>(capacity) <= needed)
        return -2;
    size_t converted = mbstowcs(buffer, text, static_cast<size_t>(capacity));
    if (count)
        *count = static_cast<int>(converted);
    return 0;
}
