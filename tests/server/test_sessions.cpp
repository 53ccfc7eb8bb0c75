#include "server/service/sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <ctime>
#include <fstream>
#include <thread>
#include <tuple>

#include <set>

#include "server/service/editors.h"

namespace {

using namespace server;
using std::chrono::milliseconds;

struct ManualClock {
    std::int64_t ms = 0;
    SessionStore::Clock fn() {
        return [this] { return std::chrono::steady_clock::time_point(milliseconds(ms)); };
    }
};

TEST(SessionStore, IdsAreRandomAndSessionsExpireWhenIdle) {
    ManualClock clock;
    SessionStore store(milliseconds(1000), 100, clock.fn());
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        const Session s = store.create("ToveGranos", "");
        EXPECT_EQ(s.id.size(), 32u);
        EXPECT_EQ(s.id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        ids.insert(s.id);
    }
    EXPECT_EQ(ids.size(), 50u);
    const Session s = store.create("TovePapa", "ana");
    clock.ms = 999;
    ASSERT_TRUE(store.touch(s.id));  // renewed: idle counts from here
    clock.ms = 1998;
    const auto again = store.touch(s.id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->edition, "TovePapa");
    EXPECT_EQ(again->editor, "ana");
    clock.ms = 2998;
    EXPECT_FALSE(store.touch(s.id));
    EXPECT_FALSE(store.touch(""));
    EXPECT_FALSE(store.close(s.id));
    EXPECT_EQ(SessionStore::redact(s.id), s.id.substr(0, 4) + "...");
    EXPECT_EQ(SessionStore::redact("ab"), "...");
}

TEST(SessionStore, AFullStoreMakesRoomByEndingTheLeastRecentlyUsed) {
    ManualClock clock;
    SessionStore store(milliseconds(60000), 3, clock.fn(), 3);
    const Session a = store.create("ToveGranos", "");
    clock.ms = 1;
    const Session b = store.create("ToveGranos", "");
    clock.ms = 2;
    const Session c = store.create("ToveGranos", "");
    clock.ms = 3;
    ASSERT_TRUE(store.touch(a.id));  // a is now the most recent, b the oldest
    clock.ms = 4;
    const Session d = store.create("ToveGranos", "");
    EXPECT_EQ(store.size(), 3u);
    EXPECT_TRUE(store.touch(a.id));
    EXPECT_FALSE(store.touch(b.id));
    EXPECT_TRUE(store.touch(c.id));
    EXPECT_TRUE(store.touch(d.id));
}

TEST(SessionStore, FloodsOfSessionsUsedOnceDisplaceOnlyThemselves) {
    ManualClock clock;
    SessionStore store(milliseconds(60000), 10, clock.fn(), 4);
    const Session editor = store.create("ToveGranos", "ana", "10.0.0.1");
    const Session worker = store.create("ToveGranos", "", "10.0.0.1");
    for (int i = 0; i < SessionStore::kProbationCalls; ++i) {
        ASSERT_TRUE(store.touch(worker.id));
    }
    // One address connecting over and over ends only its own sessions, used once or not.
    std::string last;
    for (int i = 0; i < 1000; ++i) {
        last = store.create("ToveGranos", "", "10.0.0.66").id;
        store.touch(last);
    }
    EXPECT_TRUE(store.touch(last));
    // Many addresses fill the store with sessions used once: they go, the oldest first, and
    // every connect is served.
    for (int i = 0; i < 1000; ++i) {
        const Session s = store.create("ToveGranos", "", "10.1.0." + std::to_string(i));
        ASSERT_TRUE(store.touch(s.id));
    }
    EXPECT_LE(store.size(), 11u);
    EXPECT_TRUE(store.touch(editor.id));
    EXPECT_TRUE(store.touch(worker.id));
    // A store full of well-used sessions still takes a newcomer: the least recently used goes.
    std::vector<std::string> busy;
    for (int i = 0; i < 10; ++i) {
        clock.ms += 1;
        busy.push_back(store.create("ToveGranos", "", "10.2.0." + std::to_string(i)).id);
        for (int k = 0; k < SessionStore::kProbationCalls; ++k) {
            ASSERT_TRUE(store.touch(busy.back()));
        }
    }
    clock.ms += 1;
    EXPECT_NO_THROW(store.create("ToveGranos", "", "10.3.0.1"));
    EXPECT_FALSE(store.touch(worker.id));  // used longest ago
    EXPECT_TRUE(store.touch(busy.back()));
    // Editors have room of their own.
    EXPECT_NO_THROW(store.create("ToveGranos", "luis", "10.3.0.1"));
    EXPECT_TRUE(store.touch(editor.id));

    // An address's quota counts its sessions in use too: at the quota its least recently used
    // one makes room, and other addresses are not touched.
    SessionStore quota(milliseconds(60000), 100, clock.fn(), 2);
    const Session other = quota.create("ToveGranos", "", "10.5.0.2");
    std::vector<std::string> mine;
    for (int i = 0; i < 3; ++i) {
        clock.ms += 1;
        mine.push_back(quota.create("ToveGranos", "", "10.5.0.1").id);
        ASSERT_TRUE(quota.touch(mine.back()));
    }
    EXPECT_FALSE(quota.touch(mine[0]));
    EXPECT_TRUE(quota.touch(mine[1]));
    EXPECT_TRUE(quota.touch(mine[2]));
    EXPECT_TRUE(quota.touch(other.id));
    // Expired sessions are dropped by time, whichever list holds them.
    clock.ms += 60000;
    quota.create("ToveGranos", "", "10.5.0.3");
    EXPECT_EQ(quota.size(), 1u);
}

TEST(LoginGuard, FailuresMakeTheNextAttemptsWaitLongerPerAddressAndPerName) {
    ManualClock clock;
    LoginGuard guard(3, std::chrono::seconds(60), clock.fn());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(guard.waitSeconds("10.0.0.1", "ana"), 0);
        guard.failed("10.0.0.1", "ana");
    }
    EXPECT_EQ(guard.waitSeconds("10.0.0.1", "ana"), 0);
    guard.failed("10.0.0.1", "ana");
    EXPECT_EQ(guard.waitSeconds("10.0.0.1", "ana"), 1);
    EXPECT_EQ(guard.waitSeconds("10.0.0.1", "luis"), 1);  // the address waits for any name
    EXPECT_EQ(guard.waitSeconds("10.0.0.9", "ana"), 1);   // the name waits from any address
    EXPECT_EQ(guard.waitSeconds("10.0.0.9", "luis"), 0);
    clock.ms += 1000;
    EXPECT_EQ(guard.waitSeconds("10.0.0.1", "ana"), 0);
    guard.failed("10.0.0.1", "ana");
    EXPECT_EQ(guard.waitSeconds("10.0.0.1", "ana"), 2);  // doubled
    for (int i = 0; i < 20; ++i) {
        guard.failed("10.0.0.1", "ana");
    }
    EXPECT_EQ(guard.waitSeconds("10.0.0.1", "ana"), 60);  // bounded
    guard.succeeded("10.0.0.1", "ana");
    EXPECT_EQ(guard.waitSeconds("10.0.0.1", "ana"), 0);
}

TEST(BasicAuth, ParsesOnlyWellFormedCredentials) {
    const auto ok =
        parseBasicAuth("Basic YW5hOnMzY3JldG86Y29uIGRvcyBwdW50b3M=");  // ana:s3creto:con dos puntos
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, "ana");
    EXPECT_EQ(ok->second, "s3creto:con dos puntos");
    const auto empty = parseBasicAuth("Basic Og==");  // ":"
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->first, "");
    const auto lower = parseBasicAuth("basic  YW5hOng=");  // scheme in any case, blanks after it
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->first, "ana");
    EXPECT_EQ(lower->second, "x");
    for (const char* bad :
         {"", "Basic", "Basic ", "Bearer YW5hOng=", "BasicYW5hOng=", "Basic ====", "Basic =",
          "Basic YQ===", "Basic YW5h", "Basic ****", "Basic YW5hOng", "Basic YW=hOng="}) {
        EXPECT_FALSE(parseBasicAuth(bad)) << bad;
    }
}

// Servers sharing a key accept each other's sessions; anything else is refused.
TEST(SignedSessions, AnyServerWithTheKeyVerifiesThemAndNothingElseDoes) {
    const std::string key(40, 'k');
    SessionStore a, b, other;
    a.useSigningKey(key);
    b.useSigningKey(key);
    other.useSigningKey(std::string(40, 'x'));
    const Session s = a.create("TovePapa", "ana");
    const auto onB = b.touch(s.id);
    ASSERT_TRUE(onB);
    EXPECT_EQ(onB->edition, "TovePapa");
    EXPECT_EQ(onB->editor, "ana");
    EXPECT_EQ(onB->handle, s.handle);
    const auto renewed = a.touch(onB->id);  // the renewed id of the answer works as well
    ASSERT_TRUE(renewed);
    EXPECT_FALSE(other.touch(s.id));
    std::string tampered = s.id;
    tampered[1] = tampered[1] == 'A' ? 'B' : 'A';  // another edition or editor inside
    EXPECT_FALSE(b.touch(tampered));
    for (const char* junk : {"", ".", "ZZ.ZZ", "41.", "0123456789ABCDEF0123456789ABCDEF"}) {
        EXPECT_FALSE(b.touch(junk)) << junk;
    }
    // Closed: no form of it is accepted again by the server that closed it.
    EXPECT_TRUE(b.close(renewed->id));
    EXPECT_FALSE(b.touch(s.id));
    EXPECT_FALSE(b.touch(renewed->id));

    // The editor's version travels inside the token.
    const Session versioned = a.create("TovePapa", "ana", "", "0A1B");
    EXPECT_EQ(b.touch(versioned.id)->editorVersion, "0A1B");
    // Many closes: each is refused twice, and the others stay open.
    std::vector<Session> many;
    for (int i = 0; i < 2000; ++i) {
        many.push_back(a.create("ToveGranos", ""));
    }
    for (std::size_t i = 0; i < many.size(); i += 2) {
        EXPECT_TRUE(a.close(many[i].id));
        EXPECT_FALSE(a.close(many[i].id));
    }
    EXPECT_FALSE(a.touch(many[0].id));
    EXPECT_TRUE(a.touch(many[1].id));

    SessionStore brief(std::chrono::milliseconds(1));
    brief.useSigningKey(key);
    const Session gone = brief.create("ToveGranos", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(brief.touch(gone.id));
}

// Closing costs the same however many sessions were closed before: the record of closed ones is
// never walked. The CPU of the last closes is the outcome (a walk of 50,000 records each would
// take seconds), with a bound far above what a lookup costs.
TEST(SignedSessions, CloseCostsTheSameAfterManyCloses) {
    SessionStore store;
    store.useSigningKey(std::string(40, 'k'));
    for (int i = 0; i < 50000; ++i) {
        ASSERT_TRUE(store.close(store.create("ToveGranos", "").id));
    }
    std::vector<std::string> fresh;
    for (int i = 0; i < 2000; ++i) {
        fresh.push_back(store.create("ToveGranos", "").id);
    }
    const std::clock_t before = std::clock();
    for (const auto& id : fresh) {
        EXPECT_TRUE(store.close(id));
        EXPECT_FALSE(store.close(id));  // a closed token sent again
        EXPECT_FALSE(store.touch(id));
    }
    const double seconds = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    std::printf("2,000 closes, re-closes and touches after 50,000 closes: %.1f ms of CPU\n",
                seconds * 1000);
    EXPECT_LT(seconds, 1.0);
}

TEST(SignedSessions, KeyFilesMustBeLongAndPrivate) {
    const std::string dir = ::testing::TempDir();
    const std::string good = dir + "/clave-buena", open = dir + "/clave-abierta",
                      shortKey = dir + "/clave-corta";
    for (const auto& [file, text, mode] : std::vector<std::tuple<std::string, std::string, int>>{
             {good, std::string(48, 'q') + "\n", 0600},
             {open, std::string(48, 'q'), 0644},
             {shortKey, "corta", 0600}}) {
        std::ofstream(file) << text;
        ::chmod(file.c_str(), static_cast<mode_t>(mode));
    }
    EXPECT_EQ(readSigningKey(good), std::string(48, 'q'));
    EXPECT_THROW(readSigningKey(open), std::runtime_error);
    EXPECT_THROW(readSigningKey(shortKey), std::runtime_error);
    EXPECT_THROW(readSigningKey(dir + "/no-existe"), std::runtime_error);
}

}  // namespace
