#include "server/service/sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

TEST(SessionStore, AConnectFloodNeverEndsASessionInUse) {
    ManualClock clock;
    SessionStore store(milliseconds(60000), 10, clock.fn(), 4);
    const Session editor = store.create("ToveGranos", "ana", "10.0.0.1");
    const Session worker = store.create("ToveGranos", "", "10.0.0.1");
    ASSERT_TRUE(store.touch(worker.id));
    // One address connecting over and over ends only its own unused sessions.
    std::string last;
    for (int i = 0; i < 1000; ++i) {
        last = store.create("ToveGranos", "", "10.0.0.66").id;
    }
    EXPECT_TRUE(store.touch(last));
    // Many addresses fill the store: unused sessions go, the oldest first.
    for (int i = 0; i < 1000; ++i) {
        store.create("ToveGranos", "", "10.1.0." + std::to_string(i));
    }
    EXPECT_TRUE(store.touch(editor.id));
    EXPECT_TRUE(store.touch(worker.id));
    EXPECT_TRUE(store.touch(last));
    // With every anonymous session in use, a newcomer is refused rather than one of them ended.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(store.touch(store.create("ToveGranos", "", "10.2.0." + std::to_string(i)).id));
    }
    EXPECT_THROW(store.create("ToveGranos", "", "10.3.0.1"), SessionsFull);
    EXPECT_TRUE(store.touch(worker.id));
    // Editors have room of their own.
    EXPECT_NO_THROW(store.create("ToveGranos", "luis", "10.3.0.1"));

    // An address holding its quota of sessions in use is refused too, while others still connect.
    SessionStore quota(milliseconds(60000), 100, clock.fn(), 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(quota.touch(quota.create("ToveGranos", "", "10.5.0.1").id));
    }
    EXPECT_THROW(quota.create("ToveGranos", "", "10.5.0.1"), SessionsFull);
    EXPECT_NO_THROW(quota.create("ToveGranos", "", "10.5.0.2"));
    // Expired sessions free their place.
    clock.ms += 60000;
    EXPECT_NO_THROW(quota.create("ToveGranos", "", "10.5.0.1"));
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

    SessionStore brief(std::chrono::milliseconds(1));
    brief.useSigningKey(key);
    const Session gone = brief.create("ToveGranos", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(brief.touch(gone.id));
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
