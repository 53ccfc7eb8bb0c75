#include "server/plan/season.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "server/plan/answertext.h"
#include "server/plan/planner.h"
#include "text/utf8.h"
#include "wire/codec.h"

namespace server {

namespace {

std::size_t characters(std::string_view utf8) {
    std::size_t n = 0;
    for (const char c : utf8) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// Whether a text is all ASCII, where bytes and characters are one: eight bytes at a time.
bool isAscii(std::string_view text) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, text.data() + i, 8);
        any |= eight;
    }
    for (; i < text.size(); ++i) {
        any |= static_cast<unsigned char>(text[i]);
    }
    return (any & 0x8080808080808080ULL) == 0;
}

// The bytes of a text beyond one per character. A reason's characters are added up from its
// pieces: its literals' are counted when compiled, and its numbers and dates are ASCII.
constexpr std::size_t extraBytes(std::string_view utf8) {
    std::size_t n = 0;
    for (const char c : utf8) {
        n += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 1 : 0;
    }
    return n;
}

char* put(char* at, std::string_view text) {
    return std::copy_n(text.data(), text.size(), at);
}

// The reasons' literal pieces.
constexpr std::string_view kSowing = "Riego de siembra: con ";
constexpr std::string_view kSowingDeficit =
    " % de HA, el perfil hasta la raíz máxima tiene un déficit de ";
constexpr std::string_view kMmEnd = " mm.";
constexpr std::string_view kAhead = "El agotamiento (";
constexpr std::string_view kAheadDay = " mm el ";
constexpr std::string_view kAheadThreshold = ") pasaría hoy el umbral (";
constexpr std::string_view kAheadEnd = " mm) en más del 10 % del ADT.";
constexpr std::string_view kReached = "El agotamiento de humedad (";
constexpr std::string_view kReachedThreshold = " mm) alcanzó el umbral de riego (";
constexpr std::string_view kReachedDay = " mm) el ";
constexpr std::string_view kShortened = "Fuera del clima de calibración.";
// The longest reason: its literals, two numbers and a date at their widest.
constexpr std::size_t kMaxReason = kAhead.size() + kAheadDay.size() + kAheadThreshold.size() +
                                   kAheadEnd.size() + 2 * kMaxFixed + kMaxIsoDate;
static_assert(kMaxReason >= kSowing.size() + kSowingDeficit.size() + kMmEnd.size() + 2 * kMaxFixed);
static_assert(kMaxReason >= kReached.size() + kReachedThreshold.size() + kReachedDay.size() + 1 +
                                2 * kMaxFixed + kMaxIsoDate);

// Why a row irrigates, written at `at` (room for kMaxReason bytes): the depletion and threshold
// to a tenth of a mm, the moisture to a whole percent, as printf's "%.1f" and "%.0f" write them.
// Returns its end; `chars` is its length in characters.
char* putReason(char* at, const model::Irrigation& r, double humedad, std::size_t& chars) {
    char* const start = at;
    std::size_t extra = 0;
    if (r.atSowing) {
        at = putFixedOf<0>(put(at, kSowing), humedad);
        at = put(putFixedOf<1>(put(at, kSowingDeficit), r.depletionMm), kMmEnd);
        extra = extraBytes(kSowing) + extraBytes(kSowingDeficit) + extraBytes(kMmEnd);
    } else if (r.ahead) {
        at = putIsoDate(put(putFixedOf<1>(put(at, kAhead), r.depletionMm), kAheadDay), r.day - 1);
        at = put(putFixedOf<1>(put(at, kAheadThreshold), r.rawMm), kAheadEnd);
        extra = extraBytes(kAhead) + extraBytes(kAheadDay) + extraBytes(kAheadThreshold) +
                extraBytes(kAheadEnd);
    } else {
        at = putFixedOf<1>(put(at, kReached), r.depletionMm);
        at = putFixedOf<1>(put(at, kReachedThreshold), r.rawMm);
        at = putIsoDate(put(at, kReachedDay), r.day - 1);
        *at++ = '.';
        extra = extraBytes(kReached) + extraBytes(kReachedThreshold) + extraBytes(kReachedDay);
    }
    chars = static_cast<std::size_t>(at - start) - extra;
    return at;
}

// What every row's message of a season ends with: the calibration notice (when it fits) and the
// weather's notice, as written (the plan's answer gives it escaped for JSON; the rest of the
// message is text that JSON takes as it is), with their characters as the message holds them.
struct MessageTail {
    MessageTail(std::string_view calibration, std::string_view notice, std::size_t noticeChars)
        : calibration(calibration),
          calibrationChars(characters(calibration)),
          notice(notice),
          noticeChars(noticeChars) {}
    std::string_view calibration;
    std::size_t calibrationChars;
    std::string_view notice;
    std::size_t noticeChars;
};

// A row's message, written at the end of `m`. The message holds 256 characters: the reason and the
// weather's notice (which says whether it is modelled) always fit; the calibration notice goes
// between them in full when it fits, shortened when only that fits. Returns the characters of
// the message before the notice.
std::size_t appendRowMessage(std::string& m, const model::Irrigation& r, double humedad,
                             const MessageTail& tail) {
    char reason[kMaxReason + 1];
    std::size_t chars = 0;
    char* end = putReason(reason, r, humedad, chars);
    std::string_view calibration;
    if (!tail.calibration.empty()) {
        const std::size_t room = chars + 2 + tail.noticeChars;
        if (room + tail.calibrationChars <= 256) {
            calibration = tail.calibration;
            chars += 1 + tail.calibrationChars;
        } else if (constexpr std::size_t kChars = kShortened.size() - extraBytes(kShortened);
                   room + kChars <= 256) {
            calibration = kShortened;
            chars += 1 + kChars;
        }
    }
    if (calibration.empty()) {
        *end++ = ' ';
        m.append(reason, end);
    } else {
        m.append(reason, end);
        m += ' ';
        m += calibration;
        m += ' ';
    }
    m += tail.notice;
    return chars + 1;
}

// Written into one string grown once: every row of every plan has one.
std::string rowMessage(const model::Irrigation& r, double humedad, const std::string& notice,
                       const std::string& calibration) {
    std::string m;
    m.reserve(160 + notice.size() + calibration.size());
    appendRowMessage(m, r, humedad, MessageTail(calibration, notice, characters(notice)));
    return m;
}

// What the day's rain left in the soil: net of what it drained.
double effectiveRainLeft(const model::DayState& d) {
    return d.effectiveRain - d.rainPercolation;
}

// The irrigation that drained below the roots: a system's minimum beyond the deficit.
double irrigationDrained(const model::DayState& d) {
    return d.deepPercolation - d.rainPercolation;
}

// The balance's numbers as the answer carries them: mm, m and degree-days to a thousandth, Kc to
// a ten-thousandth, the accumulated degree-days to a hundredth as the calendar rounds them. Far
// finer than any input, and a third of the text of all the digits a double has.
constexpr int kMm = 3, kKc = 4, kAccumulated = 2;

// --- The plan's answer, written as the JSON library writes it --------------------------------
// The answer is the same text as resultEnvelope(encodeTable(planPacket)) to the byte (the
// replay test holds it to that), written straight into one string sized beforehand.

// A text as a field of `size` characters holds it.
void putField(std::string& out, std::string_view utf8, std::size_t size) {
    appendJsonString(out, utf8.substr(0, text::utf8PrefixBytes(utf8, size)));
}

// The metadata of a table, after its columns: everything from "table" on, as the library writes
// it for a table of those fields with no rows; nothing when its layout is not the one written
// here (the columns by name, then "table").
std::string tableTail(const std::vector<values::FieldDef>& fields) {
    values::Packet empty;
    empty.fields = fields;
    const std::string text =
        wire::encodeTable(empty).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::map<std::string, int> names;  // the library's order of the columns
    for (const auto& f : fields) {
        names.emplace(f.name, 0);
    }
    std::string columns = "{";
    for (const auto& [name, unused] : names) {
        columns += "\"" + name + "\":[],";
    }
    return text.rfind(columns, 0) == 0 ? text.substr(columns.size()) : std::string();
}

const std::string* planTableTail() {
    static const std::string tail = tableTail(planFields());
    return tail.empty() ? nullptr : &tail;
}

const std::string* balanceTableTail() {
    static const std::string tail = tableTail(balanceFields());
    return tail.empty() ? nullptr : &tail;
}

}  // namespace

values::Packet planPacket(const Season& season) {
    values::Packet out;
    out.fields = planFields();
    for (const auto& r : season.plan.irrigations) {
        std::string msg = rowMessage(r, season.input.humedad, season.notice, season.calibration);
        std::string stage = season.stages[r.stage].name;
        std::string weather = season.notice;
        msg.resize(text::utf8PrefixBytes(msg, 256));
        stage.resize(text::utf8PrefixBytes(stage, 51));
        weather.resize(text::utf8PrefixBytes(weather, 256));
        out.rows.push_back(
            values::Row{{std::int32_t{r.number}, static_cast<double>(r.day), r.depthCm, r.gdd,
                         std::move(stage), std::move(msg), std::move(weather)},
                        values::RowState::Unmodified,
                        {}});
    }
    return out;
}

values::Packet balancePacket(const Season& season) {
    values::Packet out;
    out.fields = balanceFields();
    out.rows.reserve(season.plan.days.size());
    const int sowing = season.plan.days.empty() ? 0 : season.plan.days.front().day;
    const auto mm = [](double v) { return roundedTo(v, kMm); };
    for (const model::DayState& d : season.plan.days) {
        std::string stage = model::stageAt(season.stages, d.x * season.gddTotal);
        stage.resize(text::utf8PrefixBytes(stage, 51));
        out.rows.push_back(values::Row{
            {static_cast<double>(d.day), std::int32_t{d.day - sowing}, mm(d.gd),
             roundedTo(d.g, kAccumulated), mm(d.et0), roundedTo(d.kc, kKc), mm(d.etc), mm(d.rain),
             mm(effectiveRainLeft(d)), mm(d.zr), mm(d.taw), mm(d.raw), mm(d.depletion),
             mm(d.irrigation), std::move(stage), mm(irrigationDrained(d))},
            values::RowState::Unmodified,
            {}});
    }
    return out;
}

std::string planText(const Season& season) {
    const std::string* tail = planTableTail();
    if (tail == nullptr) {
        // The table's layout is no longer the one written here: the library writes it.
        return wire::resultEnvelope(nlohmann::json::array({wire::encodeTable(planPacket(season))}));
    }
    const auto& rows = season.plan.irrigations;
    // The weather's notice, escaped once: every row carries it, in its own column and at the end
    // of its message. A message longer than its field (a long scenario notice) is written
    // again, cut, as the field holds it.
    std::string notice;
    appendJsonString(notice, season.notice);
    const std::string_view escaped = std::string_view(notice).substr(1, notice.size() - 2);
    // Its characters as the field is cut and as the message counts them: one a byte in ASCII.
    const bool ascii = isAscii(season.notice);
    const std::size_t noticeLength = ascii ? season.notice.size() : text::utf8Length(season.notice);
    const MessageTail messageTail(season.calibration, escaped,
                                  ascii ? season.notice.size() : characters(season.notice));
    std::string out;
    out.reserve(64 + tail->size() +
                rows.size() * (320 + 2 * notice.size() + season.calibration.size()));
    // The table is written column by column: the column's opening, then every row's value.
    const auto column = [&](std::string_view head, const auto& value) {
        out += head;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            value(rows[i]);
        }
    };
    // A column of short values, each written at a pointer with room for `widest` bytes: room for
    // them all is made at once, and what is left over given back.
    const auto shortColumn = [&](std::string_view head, std::size_t widest, const auto& value) {
        out += head;
        const std::size_t at = out.size();
        out.resize(at + rows.size() * (widest + 1));
        char* const start = out.data() + at;
        char* p = start;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                *p++ = ',';
            }
            p = value(p, rows[i]);
        }
        out.resize(at + static_cast<std::size_t>(p - start));
    };
    using R = model::Irrigation;
    shortColumn(R"({"result":[{"DGCA":[)", kMaxJsonNumber,
                [](char* p, const R& r) { return putJsonNumber(p, r.gdd); });
    // Consecutive irrigations mostly fall in one stage (development never goes back): its text
    // is copied from the row before.
    std::size_t lastStage = season.stages.size(), lastStageAt = 0, lastStageSize = 0;
    column(R"(],"ETAPA":[)", [&](const R& r) {
        if (r.stage == lastStage) {
            out.reserve(out.size() + lastStageSize);  // so that the text copied stays where it is
            out.append(out.data() + lastStageAt, lastStageSize);
            return;
        }
        lastStage = r.stage;
        lastStageAt = out.size();
        putField(out, season.stages[r.stage].name, 51);
        lastStageSize = out.size() - lastStageAt;
    });
    shortColumn(R"(],"FECHA_RIEGO":[)", kMaxJsonMidnight,
                [](char* p, const R& r) { return putJsonMidnight(p, r.day); });
    column(R"(],"FUENTE_CLIMA":[)", [&](const R&) {
        if (noticeLength <= 256) {
            out += notice;
        } else {
            putField(out, season.notice, 256);
        }
    });
    shortColumn(R"(],"LAMINA":[)", kMaxJsonNumber,
                [](char* p, const R& r) { return putJsonNumber(p, r.depthCm); });
    column(R"(],"MENSAJE":[)", [&](const R& r) {
        const std::size_t mark = out.size();
        out += '"';
        const std::size_t chars = appendRowMessage(out, r, season.input.humedad, messageTail);
        if (chars + noticeLength <= 256) {
            out += '"';
        } else {
            out.resize(mark);
            putField(out, rowMessage(r, season.input.humedad, season.notice, season.calibration),
                     256);
        }
    });
    shortColumn(R"(],"NUMERO_RIEGO":[)", 11,
                [](char* p, const R& r) { return std::to_chars(p, p + 11, r.number).ptr; });
    out += "],";
    out += *tail;
    out += "]}";
    return out;
}

// The daily balance's answer, written as planText writes the plan's: the same JSON value as the
// library's encoding of getBalance's packet (a test holds it to that). A season has thousands of
// values: each column is written through a cursor into room made for all its values at once, and
// each stage's text is made once, not per day.
std::string balanceText(const Season& season) {
    const std::string* tail = balanceTableTail();
    if (tail == nullptr) {
        return wire::resultEnvelope(
            nlohmann::json::array({wire::encodeTable(balancePacket(season))}));
    }
    const auto& days = season.plan.days;
    // Each stage as its field holds it, and the stage of each day. A short name is padded to
    // kShortStage bytes, to be copied at a size known when compiled.
    constexpr std::size_t kShortStage = 32;
    struct StageText {
        std::string text;
        std::size_t size;
    };
    std::vector<StageText> stageText;
    std::size_t widestStage = kShortStage;
    for (const auto& st : season.stages) {
        std::string t;
        putField(t, st.name, 51);
        const std::size_t size = t.size();
        widestStage = std::max(widestStage, size);
        t.resize(std::max(size, kShortStage), ' ');
        stageText.push_back({std::move(t), size});
    }
    std::vector<std::uint32_t> stage(days.size());
    {
        std::uint32_t at = 0;  // the stage of the previous day: development never goes back
        for (std::size_t i = 0; i < days.size(); ++i) {
            const double g = days[i].x * season.gddTotal;
            while (at + 1 < season.stages.size() && g >= season.stages[at + 1].gddStart) {
                ++at;
            }
            stage[i] = at;
        }
    }
    const int sowing = days.empty() ? 0 : days.front().day;
    // Room for the widest text of every value, not filled beforehand: the answer is copied out
    // of it when written. Each thread keeps its room from one answer to the next: a season's is
    // some 200 KB, and made and freed for each answer it had the allocator hand the memory back
    // to the system and fault it in again, the answer's own string with it, every time.
    constexpr std::size_t kColumns = 16, kWidestHead = 32;
    const std::size_t room = 64 + tail->size() + kColumns * kWidestHead +
                             days.size() * (kColumns * (kMaxJsonMidnight + 1) + widestStage);
    thread_local std::vector<char> kept;
    if (kept.size() < room) {
        kept = std::vector<char>(room);
    }
    char* const buffer = kept.data();
    char* p = buffer;
    const auto put = [&p](std::string_view text) {
        std::copy_n(text.data(), text.size(), p);
        p += text.size();
    };
    // A column: its opening, then every day's value.
    const auto column = [&](std::string_view head, const auto& value) {
        put(head);
        // A cursor of its own: the captured one would be stored back after every character. The
        // days' bounds and the writer too (a copy, in registers): the characters written could be
        // any object's, to the compiler, and the vector and the writer's captures would be read
        // again after each of them.
        char* q = p;
        const model::DayState* const first = days.data();
        const std::size_t count = days.size();
        const auto write = value;
        if (count > 0) {
            q = write(q, first[0], 0);
        }
        for (std::size_t i = 1; i < count; ++i) {
            *q++ = ',';
            q = write(q, first[i], i);
        }
        p = q;
    };
    using D = model::DayState;
    // The places are a type, so that each column's numbers are written by code made for them.
    using Mm = std::integral_constant<int, kMm>;
    const auto number = [&]<class Places = Mm>(std::string_view head, double D::*member,
                                               Places = {}) {
        column(head, [member](char* p, const D& d, std::size_t) {
            return putJsonFixedOf<Places::value>(p, d.*member);
        });
    };
    // The columns in the library's order: by name.
    number(R"({"result":[{"ADT":[)", &D::taw);
    number(R"(],"AFA":[)", &D::raw);
    number(R"(],"AGOTAMIENTO":[)", &D::depletion);
    column(R"(],"DDS":[)", [sowing](char* p, const D& d, std::size_t) {
        const int dds = d.day - sowing;  // from 0 on: the days follow the sowing day
        return dds >= 0 ? answertext::putDecimal(p, static_cast<std::uint64_t>(dds))
                        : std::to_chars(p, p + 11, dds).ptr;
    });
    number(R"(],"DGCA":[)", &D::g, std::integral_constant<int, kAccumulated>{});
    number(R"(],"ET0":[)", &D::et0);
    column(R"(],"ETAPA":[)", [&](char* p, const D&, std::size_t i) {
        if (stageText.empty()) {
            std::copy_n("\"\"", 2, p);
            return p + 2;
        }
        const StageText& t = stageText[stage[i]];
        std::memcpy(p, t.text.data(), t.size <= kShortStage ? kShortStage : t.size);
        return p + t.size;
    });
    number(R"(],"ETC":[)", &D::etc);
    // Consecutive days: the date is counted on, not worked out again from each day's number. Its
    // text is the midnight template with the digits put in, two at a time: those of the year
    // and the month taken at the turn of a month, the day's counted on. (A text of the day before
    // patched in place, its bytes just written one by one, was read back slower than it was
    // made.)
    CivilDate date = civilFromSerial(sowing);
    int monthEnd = 0;
    std::array<char, 6> yearMonth{};  // "yyyyMM"
    const auto turnOfMonth = [&] {
        monthEnd = monthDays(date.year, date.month);
        const auto year = static_cast<std::uint64_t>(date.year);
        answertext::putPair(yearMonth.data(), year / 100 % 100);
        answertext::putPair(yearMonth.data() + 2, year % 100);
        answertext::putPair(yearMonth.data() + 4, static_cast<std::uint64_t>(date.month));
    };
    turnOfMonth();
    column(R"(],"FECHA":[)", [&](char* p, const D& d, std::size_t i) {
        if (i > 0) {
            if (date.day < monthEnd) {
                ++date.day;
            } else {
                date = nextDay(date);
                turnOfMonth();
            }
        }
        if (date.year < 0 || date.year > 9999) {
            return putJsonMidnight(p, d.day);
        }
        constexpr std::string_view kMidnight = "\"0000-00-00 00:00:00.000\"";
        std::memcpy(p, kMidnight.data(), kMidnight.size());
        std::memcpy(p + 1, yearMonth.data(), 4);
        std::memcpy(p + 6, yearMonth.data() + 4, 2);
        answertext::putPair(p + 9, static_cast<std::uint64_t>(date.day));
        return p + kMidnight.size();
    });
    number(R"(],"GD":[)", &D::gd);
    number(R"(],"KC":[)", &D::kc, std::integral_constant<int, kKc>{});
    number(R"(],"LLUVIA":[)", &D::rain);
    column(R"(],"LLUVIA_EFECTIVA":[)", [](char* p, const D& d, std::size_t) {
        return putJsonFixedOf<kMm>(p, effectiveRainLeft(d));
    });
    column(R"(],"PERCOLACION_RIEGO":[)", [](char* p, const D& d, std::size_t) {
        return putJsonFixedOf<kMm>(p, irrigationDrained(d));
    });
    number(R"(],"RAIZ":[)", &D::zr);
    number(R"(],"RIEGO":[)", &D::irrigation);
    put("],");
    put(*tail);
    put("]}");
    return std::string(buffer, static_cast<std::size_t>(p - buffer));
}

}  // namespace server
