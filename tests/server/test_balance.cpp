// GetBalance over the database: the daily rows behind the calendar, and the same refusals as
// GetPlan.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "formats/formats.h"
#include "server/base/calendar.h"
#include "server/plan/errors.h"
#include "server/plan/planner.h"
#include "storefixture.h"
#include "support.h"
#include "text/utf8.h"
#include "wire/codec.h"

namespace {

using namespace server;

class Balance : public testsupport::PlanStore {
protected:
    CivilDate today{2026, 6, 1};
};

double num(const values::Row& r, std::size_t i) {
    return std::get<double>(r.values[i]);
}

TEST_F(Balance, OneRowPerDayWhoseIrrigationsAreTheCalendar) {
    // Dry sowing in an "Año" season and a wet one in a "Promedio" season.
    for (const PlanParams& params :
         {PlanParams{maize, "76577", "2025-03-01 00:00:00.000", "0.14056", "10"},
          PlanParams{maize, "76577", "0005-06-15 00:00:00.000", "0.2", "100"}}) {
        SCOPED_TRACE(params.fechaSiembra);
        const values::Packet b = getBalance(*conn, params, "ToveGranos", today);
        const values::Packet plan = getPlan(*conn, params, "ToveGranos", today);
        const std::vector<std::string> names{"FECHA",
                                             "DDS",
                                             "GD",
                                             "DGCA",
                                             "ET0",
                                             "KC",
                                             "ETC",
                                             "LLUVIA",
                                             "LLUVIA_EFECTIVA",
                                             "RAIZ",
                                             "ADT",
                                             "AFA",
                                             "AGOTAMIENTO",
                                             "RIEGO",
                                             "ETAPA",
                                             "PERCOLACION_RIEGO"};
        ASSERT_EQ(b.fields.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(b.fields[i].name, names[i]);
        ASSERT_GT(b.rows.size(), 60u);
        ASSERT_FALSE(plan.rows.empty());

        std::size_t next = 0;  // the calendar row the next irrigation day must match
        double drained = 0;
        double g = 0;
        const double first = num(b.rows[0], 0);
        for (std::size_t i = 0; i < b.rows.size(); ++i) {
            const values::Row& r = b.rows[i];
            EXPECT_EQ(num(r, 0), first + static_cast<double>(i));
            EXPECT_EQ(std::get<std::int32_t>(r.values[1]), static_cast<int>(i));
            // The answer's numbers are rounded (mm to 0.001, Kc to 0.0001, DGCA to 0.01).
            g += num(r, 2);
            EXPECT_NEAR(num(r, 3), g, 0.005 + 0.0005 * static_cast<double>(i + 1));
            EXPECT_NEAR(num(r, 6), num(r, 4) * num(r, 5), 2e-3);  // ETc = Kc ET0
            EXPECT_LE(num(r, 8), num(r, 7));
            EXPECT_LT(num(r, 11), num(r, 10));  // RAW below TAW
            EXPECT_GE(num(r, 12), 0.0);
            EXPECT_LE(num(r, 12), num(r, 10) + 1e-9);  // never beyond TAW
            EXPECT_GE(num(r, 15), 0.0);
            if (i > 0) {
                // The day closes with the crop's use at most ETc (less when stressed), to the
                // thousandths of a millimetre the answer carries.
                const double before = num(b.rows[i - 1], 12);
                const double balance = before - num(r, 8) - num(r, 13) + num(r, 15);
                EXPECT_LE(num(r, 12), balance + num(r, 6) + 0.003) << "day " << i;
                EXPECT_GE(num(r, 12), balance - 0.003) << "day " << i;
            }
            const double riego = num(r, 13);
            if (num(r, 15) > 0.1) {  // beyond the rounding of depths to 0.1 mm
                // Only a furrow's minimum drains: 50 mm applied on a smaller deficit.
                EXPECT_NEAR(riego, 50, 1e-9) << "day " << i;
                drained += num(r, 15);
            }
            if (riego > 0) {
                ASSERT_LT(next, plan.rows.size()) << "an irrigation the calendar lacks, day " << i;
                const auto& c = plan.rows[next].values;
                EXPECT_EQ(num(r, 0), std::get<double>(c[1]));
                EXPECT_NEAR(riego, std::get<double>(c[2]) * 10.0, 1e-9);
                EXPECT_EQ(std::round(num(r, 3) * 100) / 100, std::get<double>(c[3]));
                EXPECT_EQ(std::get<std::string>(r.values[14]), std::get<std::string>(c[4]));
                ++next;
            }
        }
        EXPECT_EQ(next, plan.rows.size());
        if (params.humedad == "10") {
            EXPECT_GT(drained, 0.0);  // maize in furrows: the first roots hold less than 50 mm
        }
    }
}

// The answer is written straight into its text, not through the JSON library: it must be the
// library's encoding of the same table, value for value, for every crop type of every edition
// (their stages, long names and units), both climate methods and a scenario.
TEST_F(Balance, TheAnswerIsTheLibrarysEncodingOfTheTable) {
    std::vector<std::pair<std::string, std::string>> types;  // ID_TIPO, edition
    {
        auto s = conn->prepare(
            "SELECT T.ID_TIPO, C.EDICION FROM TIPO T JOIN CULTIVO C ON C.ID_CULTIVO = T.ID_CULTIVO "
            "ORDER BY C.EDICION, T.NOMBRE");
        while (s.step()) {
            types.emplace_back(s.text(0), s.text(1));
        }
    }
    ASSERT_GT(types.size(), 8u);
    const std::string scenario = "SSP245-2041-2060";
    std::size_t compared = 0;
    std::size_t cutMessages = 0;
    for (const auto& type : types) {
        const std::string& id = type.first;
        const std::string& edition = type.second;
        for (const char* fecha :
             {"2025-03-01 00:00:00.000", "0005-06-15 00:00:00.000", "2050-04-01 00:00:00.000"}) {
            SCOPED_TRACE(id + " " + edition + " " + fecha);
            const PlanParams p{id, "76577", fecha, "0.14056", "40"};
            const std::string* key =
                fecha[0] == '2' && fecha[1] == '0' && fecha[2] == '5' ? &scenario : nullptr;
            std::string expected;
            try {
                expected = wire::resultEnvelope(nlohmann::json::array(
                    {wire::encodeTable(getBalance(*conn, p, edition, today, key))}));
            } catch (const std::exception& e) {
                // A season the method refuses is refused by both alike.
                EXPECT_EQ(
                    testsupport::messageOf([&] { balanceAnswer(*conn, p, edition, today, key); }),
                    e.what());
                continue;
            }
            // The same JSON value: the numbers may be written with fewer digits than the
            // library's, never read back as another value.
            const std::string answer = balanceAnswer(*conn, p, edition, today, key);
            EXPECT_TRUE(nlohmann::json::parse(answer) == nlohmann::json::parse(expected))
                << answer.substr(0, 300);
            // The calendar of the same season is the library's text to the byte, its messages
            // written in place or, past their field's 256 characters, cut as the field holds them.
            const values::Packet plan = getPlan(*conn, p, edition, today, key);
            EXPECT_EQ(planAnswer(*conn, p, edition, today, key),
                      wire::resultEnvelope(nlohmann::json::array({wire::encodeTable(plan)})));
            for (const auto& row : plan.rows) {
                const auto& message = std::get<std::string>(row.values[5]);
                cutMessages += text::utf8Length(message) == 256 ? 1 : 0;
            }
            ++compared;
        }
    }
    EXPECT_GE(compared, 2 * types.size());  // most seasons are planned, not refused
    EXPECT_GT(cutMessages, 0u);             // the scenario's long notice fills the field
}

TEST_F(Balance, RefusesWhatGetPlanRefusesWithTheSameMessage) {
    const std::string f = "2025-03-01 00:00:00.000";
    const std::vector<PlanParams> cases{
        {"", "76577", f, "0.1", "50"},
        {maize, "x", f, "0.1", "50"},
        {maize, "76577", "mañana", "0.1", "50"},
        {maize, "76577", f, "0.61", "50"},
        {maize, "76577", f, "0.1", "-1"},
        {maize, "1", f, "0.1", "50"},
        {maize, "76577", "2040-11-01 00:00:00.000", "0.1", "50"},
        {maize, "76577", "0011-03-01 00:00:00.000", "0.1", "50"},
    };
    const auto outcome = [&](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const BadRequest& e) {
            return std::string("400 ") + e.what();
        } catch (const MethodError& e) {
            return std::string("500 ") + e.what();
        }
        return "accepted";
    };
    for (const PlanParams& p : cases) {
        const std::string plan = outcome([&] { getPlan(*conn, p, "ToveGranos", today); });
        EXPECT_NE(plan, "accepted");
        EXPECT_EQ(outcome([&] { getBalance(*conn, p, "ToveGranos", today); }), plan);
    }
}

}  // namespace
