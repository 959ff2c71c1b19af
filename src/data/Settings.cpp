/*
 * Converts the default font name from UTF-8 to CP932.
 */
#include "data/Settings.h"

#include "platform/CodePage.h"

std::string CSettings::DefaultFontName()
{
    return *korvid::Utf8ToCp932("ＭＳ Ｐゴシック");
}
