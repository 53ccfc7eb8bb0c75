#include "version/languagenames.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "version/winapi.h"

namespace version {

namespace {

struct Language {
    std::uint16_t id;
    std::u16string_view name;
};

// The usual identifiers, sorted by id for the binary search below.
constexpr std::array kLanguages = std::to_array<Language>({
    {0x0000, u"Language Neutral"},
    {0x0401, u"Arabic (Saudi Arabia)"},
    {0x0402, u"Bulgarian (Bulgaria)"},
    {0x0403, u"Catalan (Catalan)"},
    {0x0404, u"Chinese (Traditional, Taiwan)"},
    {0x0405, u"Czech (Czech Republic)"},
    {0x0406, u"Danish (Denmark)"},
    {0x0407, u"German (Germany)"},
    {0x0408, u"Greek (Greece)"},
    {0x0409, u"English (United States)"},
    {0x040A, u"Spanish (Spain, Traditional Sort)"},
    {0x040B, u"Finnish (Finland)"},
    {0x040C, u"French (France)"},
    {0x040D, u"Hebrew (Israel)"},
    {0x040E, u"Hungarian (Hungary)"},
    {0x040F, u"Icelandic (Iceland)"},
    {0x0410, u"Italian (Italy)"},
    {0x0411, u"Japanese (Japan)"},
    {0x0412, u"Korean (Korea)"},
    {0x0413, u"Dutch (Netherlands)"},
    {0x0414, u"Norwegian, Bokm\u00e5l (Norway)"},
    {0x0415, u"Polish (Poland)"},
    {0x0416, u"Portuguese (Brazil)"},
    {0x0417, u"Romansh (Switzerland)"},
    {0x0418, u"Romanian (Romania)"},
    {0x0419, u"Russian (Russia)"},
    {0x041A, u"Croatian (Croatia)"},
    {0x041B, u"Slovak (Slovakia)"},
    {0x041C, u"Albanian (Albania)"},
    {0x041D, u"Swedish (Sweden)"},
    {0x041E, u"Thai (Thailand)"},
    {0x041F, u"Turkish (Turkey)"},
    {0x0420, u"Urdu (Islamic Republic of Pakistan)"},
    {0x0421, u"Indonesian (Indonesia)"},
    {0x0422, u"Ukrainian (Ukraine)"},
    {0x0423, u"Belarusian (Belarus)"},
    {0x0424, u"Slovenian (Slovenia)"},
    {0x0425, u"Estonian (Estonia)"},
    {0x0426, u"Latvian (Latvia)"},
    {0x0427, u"Lithuanian (Lithuania)"},
    {0x0429, u"Persian"},
    {0x042A, u"Vietnamese (Vietnam)"},
    {0x042B, u"Armenian (Armenia)"},
    {0x042C, u"Azeri (Latin, Azerbaijan)"},
    {0x042D, u"Basque (Basque)"},
    {0x042F, u"Macedonian (Former Yugoslav Republic of Macedonia)"},
    {0x0436, u"Afrikaans (South Africa)"},
    {0x0437, u"Georgian (Georgia)"},
    {0x0438, u"Faroese (Faroe Islands)"},
    {0x0439, u"Hindi (India)"},
    {0x043E, u"Malay (Malaysia)"},
    {0x043F, u"Kazakh (Kazakhstan)"},
    {0x0440, u"Kyrgyz (Kyrgyzstan)"},
    {0x0441, u"Kiswahili (Kenya)"},
    {0x0443, u"Uzbek (Latin, Uzbekistan)"},
    {0x0444, u"Tatar (Russia)"},
    {0x0445, u"Bengali (India)"},
    {0x0446, u"Punjabi (India)"},
    {0x0447, u"Gujarati (India)"},
    {0x0449, u"Tamil (India)"},
    {0x044A, u"Telugu (India)"},
    {0x044B, u"Kannada (India)"},
    {0x044E, u"Marathi (India)"},
    {0x044F, u"Sanskrit (India)"},
    {0x0450, u"Mongolian (Cyrillic, Mongolia)"},
    {0x0456, u"Galician (Galician)"},
    {0x0457, u"Konkani (India)"},
    {0x045A, u"Syriac (Syria)"},
    {0x0465, u"Divehi (Maldives)"},
    {0x0801, u"Arabic (Iraq)"},
    {0x0804, u"Chinese (Simplified, PRC)"},
    {0x0807, u"German (Switzerland)"},
    {0x0809, u"English (United Kingdom)"},
    {0x080A, u"Spanish (Mexico)"},
    {0x080C, u"French (Belgium)"},
    {0x0810, u"Italian (Switzerland)"},
    {0x0813, u"Dutch (Belgium)"},
    {0x0814, u"Norwegian, Nynorsk (Norway)"},
    {0x0816, u"Portuguese (Portugal)"},
    {0x081A, u"Serbian (Latin, Serbia and Montenegro (Former))"},
    {0x081D, u"Swedish (Finland)"},
    {0x082C, u"Azeri (Cyrillic, Azerbaijan)"},
    {0x083E, u"Malay (Brunei Darussalam)"},
    {0x0843, u"Uzbek (Cyrillic, Uzbekistan)"},
    {0x0C01, u"Arabic (Egypt)"},
    {0x0C04, u"Chinese (Traditional, Hong Kong S.A.R.)"},
    {0x0C07, u"German (Austria)"},
    {0x0C09, u"English (Australia)"},
    {0x0C0A, u"Spanish (Spain, International Sort)"},
    {0x0C0C, u"French (Canada)"},
    {0x0C1A, u"Serbian (Cyrillic, Serbia and Montenegro (Former))"},
    {0x1001, u"Arabic (Libya)"},
    {0x1004, u"Chinese (Simplified, Singapore)"},
    {0x1007, u"German (Luxembourg)"},
    {0x1009, u"English (Canada)"},
    {0x100A, u"Spanish (Guatemala)"},
    {0x100C, u"French (Switzerland)"},
    {0x1401, u"Arabic (Algeria)"},
    {0x1404, u"Chinese (Traditional, Macao S.A.R.)"},
    {0x1407, u"German (Liechtenstein)"},
    {0x1409, u"English (New Zealand)"},
    {0x140A, u"Spanish (Costa Rica)"},
    {0x140C, u"French (Luxembourg)"},
    {0x1801, u"Arabic (Morocco)"},
    {0x1809, u"English (Ireland)"},
    {0x180A, u"Spanish (Panama)"},
    {0x180C, u"French (Principality of Monaco)"},
    {0x1C01, u"Arabic (Tunisia)"},
    {0x1C09, u"English (South Africa)"},
    {0x1C0A, u"Spanish (Dominican Republic)"},
    {0x2001, u"Arabic (Oman)"},
    {0x2009, u"English (Jamaica)"},
    {0x200A, u"Spanish (Venezuela)"},
    {0x2401, u"Arabic (Yemen)"},
    {0x2409, u"English (Caribbean)"},
    {0x240A, u"Spanish (Colombia)"},
    {0x2801, u"Arabic (Syria)"},
    {0x2809, u"English (Belize)"},
    {0x280A, u"Spanish (Peru)"},
    {0x2C01, u"Arabic (Jordan)"},
    {0x2C09, u"English (Trinidad and Tobago)"},
    {0x2C0A, u"Spanish (Argentina)"},
    {0x3001, u"Arabic (Lebanon)"},
    {0x3009, u"English (Zimbabwe)"},
    {0x300A, u"Spanish (Ecuador)"},
    {0x3401, u"Arabic (Kuwait)"},
    {0x3409, u"English (Republic of the Philippines)"},
    {0x340A, u"Spanish (Chile)"},
    {0x3801, u"Arabic (U.A.E.)"},
    {0x380A, u"Spanish (Uruguay)"},
    {0x3C01, u"Arabic (Bahrain)"},
    {0x3C0A, u"Spanish (Paraguay)"},
    {0x4001, u"Arabic (Qatar)"},
    {0x4009, u"English (India)"},
    {0x400A, u"Spanish (Bolivia)"},
    {0x4409, u"English (Malaysia)"},
    {0x440A, u"Spanish (El Salvador)"},
    {0x4809, u"English (Singapore)"},
    {0x480A, u"Spanish (Honduras)"},
    {0x4C0A, u"Spanish (Nicaragua)"},
    {0x500A, u"Spanish (Puerto Rico)"},
    {0x540A, u"Spanish (United States)"},
});

static_assert(std::is_sorted(kLanguages.begin(), kLanguages.end(),
                             [](const Language& a, const Language& b) { return a.id < b.id; }));

}  // namespace

#ifdef _WIN32

std::uint32_t languageName(std::uint32_t id, char16_t* buffer, std::uint32_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    const DWORD n = VerLanguageNameW(id, reinterpret_cast<wchar_t*>(buffer), capacity);
    // The service reports the full length when it had to cut the name.
    return n < capacity ? n : capacity - 1;
}

std::u16string languageName(std::uint32_t id) {
    std::u16string name(255, u'\0');
    name.resize(languageName(id, name.data(), static_cast<std::uint32_t>(name.size())));
    return name;
}

#else

std::u16string languageName(std::uint32_t id) {
    const auto lang = static_cast<std::uint16_t>(id & 0xFFFF);
    const auto* it = std::lower_bound(kLanguages.begin(), kLanguages.end(), lang,
                                      [](const Language& l, std::uint16_t v) { return l.id < v; });
    if (it == kLanguages.end() || it->id != lang) {
        it = kLanguages.begin();
    }
    return std::u16string(it->name);
}

std::uint32_t languageName(std::uint32_t id, char16_t* buffer, std::uint32_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    const std::u16string name = languageName(id);
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), capacity - 1));
    std::copy_n(name.begin(), n, buffer);
    buffer[n] = u'\0';
    return n;
}

#endif

}  // namespace version
