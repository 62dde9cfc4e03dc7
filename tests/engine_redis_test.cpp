#include "engine/core/control_names.h"
#include "engine/store/redis.h"
#include "engine/store/redis_run_store.h"
#include "support/redis_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zelkor {
namespace {

using test::RedisServer;

RedisConnection::Options local(int port, int timeoutMs = 2000) {
    RedisConnection::Options options;
    options.port = port;
    options.database = 3;
    options.timeout = std::chrono::milliseconds(timeoutMs);
    options.firstPause = std::chrono::milliseconds(20);
    return options;
}

TEST(RedisUrl, ParsesHostPortAndDatabase) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        int db;
    };
    const Case cases[] = {
        {"redis://127.0.0.1:6380/2", true, "127.0.0.1", 6380, 2},
        {"redis://localhost", true, "localhost", 6379, 0},
        {"redis://h:7000", true, "h", 7000, 0},
        {"redis://h/5", true, "h", 6379, 5},
        {"redis://h:0/1", false, "", 0, 0},
        {"redis://h:99999", false, "", 0, 0},
        {"redis://h:x/1", false, "", 0, 0},
        {"redis://h/-1", false, "", 0, 0},
        {"redis:///1", false, "", 0, 0},
        {"http://h:1/1", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        const auto options = parseRedisUrl(c.url);
        ASSERT_EQ(options.has_value(), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(options->host, c.host) << c.url;
        EXPECT_EQ(options->port, c.port) << c.url;
        EXPECT_EQ(options->database, c.db) << c.url;
    }
}

TEST(RedisConnection, SendsBinaryArgumentsAndRunsScripts) {
    RedisServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    RedisConnection redis;
    ASSERT_TRUE(redis.connect(local(server.port()))) << redis.error();

    const std::string binary("a\0b\xff\r\n", 6);
    EXPECT_TRUE(redis.command({"SET", "k", binary}).ok());
    const auto got = redis.command({"GET", "k"});
    EXPECT_EQ(got.kind, RedisReply::Kind::String);
    EXPECT_EQ(got.text, binary);
    EXPECT_EQ(redis.command({"GET", "missing"}).kind, RedisReply::Kind::Nil);
    EXPECT_EQ(redis.command({"INCR", "k"}).kind, RedisReply::Kind::Error);
    const auto list = redis.command({"RPUSH", "l", "x", "y"});
    EXPECT_EQ(list.integer, 2);
    const auto range = redis.command({"LRANGE", "l", "0", "-1"});
    ASSERT_EQ(range.items.size(), 2u);
    EXPECT_EQ(range.items[1].text, "y");

    const std::string body = "return redis.call('INCRBY', KEYS[1], ARGV[1])";
    EXPECT_EQ(redis.script(body, {"n"}, {"5"}).integer, 5);
    // The server forgets its scripts: loaded again.
    EXPECT_TRUE(redis.command({"SCRIPT", "FLUSH"}).ok());
    EXPECT_EQ(redis.script(body, {"n"}, {"2"}).integer, 7);

    // The database of the URL is the one used.
    RedisConnection other;
    auto zero = local(server.port());
    zero.database = 0;
    ASSERT_TRUE(other.connect(zero));
    EXPECT_EQ(other.command({"GET", "k"}).kind, RedisReply::Kind::Nil);
}

TEST(RedisConnection, ReconnectsAfterALostConnectionAndReportsWhatFails) {
    RedisServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    RedisConnection redis;
    ASSERT_TRUE(redis.connect(local(server.port(), 300))) << redis.error();
    ASSERT_TRUE(redis.command({"SET", "k", "v"}).ok());

    RedisConnection admin;
    ASSERT_TRUE(admin.connect(local(server.port())));
    EXPECT_TRUE(admin.command({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}).ok());
    const auto again = redis.command({"GET", "k"});
    EXPECT_EQ(again.text, "v");
    EXPECT_GE(redis.reconnects(), 1);

    // Every client paused past the timeout: the call gives up, in words.
    auto impatient = local(server.port(), 200);
    impatient.attempts = 2;
    RedisConnection paused;
    ASSERT_TRUE(paused.connect(impatient));
    EXPECT_TRUE(admin.command({"CLIENT", "PAUSE", "1500"}).ok());
    const auto timedOut = paused.command({"GET", "k"});
    EXPECT_EQ(timedOut.kind, RedisReply::Kind::Failed);
    EXPECT_NE(timedOut.text.find("127.0.0.1:" + std::to_string(server.port())), std::string::npos) << timedOut.text;
    EXPECT_TRUE(admin.command({"CLIENT", "UNPAUSE"}).ok());

    // Nobody listening.
    RedisConnection nobody;
    auto closed = local(1, 200);
    EXPECT_FALSE(nobody.connect(closed));
    EXPECT_NE(nobody.error().find("cannot reach Redis at 127.0.0.1:1"), std::string::npos) << nobody.error();
    EXPECT_EQ(nobody.command({"PING"}).kind, RedisReply::Kind::Failed);
}


RedisStoreTarget target(int port, const std::string& run, int leaseMs) {
    RedisStoreTarget t;
    t.server = local(port);
    t.run = run;
    t.lease = std::chrono::milliseconds(leaseMs);
    return t;
}

std::unique_ptr<RedisRunStore> openStore(int port, const std::string& run, int leaseMs = 60000) {
    std::string error;
    auto store = RedisRunStore::open(target(port, run, leaseMs), &error);
    EXPECT_TRUE(store) << error;
    return store;
}

TEST(RedisRunStore, TasksAndRecordsSurviveTheirEncoding) {
    const KeywordTask task{std::string("a:1\0\xff", 5), "", 7};
    const auto back = decodeTask(encodeTask(task));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keyword, task.keyword);
    EXPECT_EQ(back->mainWord, task.mainWord);
    EXPECT_EQ(back->depth, task.depth);
    const ResultRecord record{"k", "src", "main", "parent:2", 3, "2026-12-10T10:00:00+08:00"};
    const auto again = decodeResult(encodeResult(record));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->parent, record.parent);
    EXPECT_EQ(again->time, record.time);
    for (const char* bad : {"", "3:ab", "x:abc1:b1:1", "1:a1:b", "1:a1:b1:x", "1:a1:b1:11:z"})
        EXPECT_FALSE(decodeTask(bad)) << bad;
}

// Two workers of one run: a phrase one has taken is not the other's, a lease that runs out gives its
// task (and its phrases) back, and the run is over for both once nothing is queued or held.
TEST(RedisRunStore, LeasesClaimsAndTheEndOfARun) {
    RedisServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto a = openStore(server.port(), "r1");
    auto b = openStore(server.port(), "r1", 300);
    ASSERT_TRUE(a && b);

    const RunOptionValues options = {{"编辑框_关键词", "s1\r\ns2"}, {"编辑框_挖掘数量", "0"}};
    RunOptionValues stored;
    EXPECT_EQ(a->enter(options, {{"s1", "s1"}, {"s2", "s2"}}, &stored), RedisRunStore::Entry::Created);
    EXPECT_EQ(b->enter({{"编辑框_关键词", "other"}}, {{"other", "other"}}, &stored), RedisRunStore::Entry::Joined);
    EXPECT_EQ(stored, options);

    const auto first = a->queue().front();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->keyword, "s1");
    EXPECT_EQ(first->depth, 0);
    EXPECT_EQ(a->queue().front()->keyword, "s1"); // the same lease, not a second task
    const auto second = b->queue().front();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->keyword, "s2");

    // A phrase is new to one worker only, in any case.
    EXPECT_FALSE(a->seen().contains("Phone"));
    EXPECT_TRUE(a->seen().contains("phone"));
    EXPECT_TRUE(b->seen().contains("PHONE"));
    EXPECT_FALSE(b->seen().contains("tablet"));
    ASSERT_TRUE(a->seen().insert("Phone"));
    a->queue().push({"Phone", "s1", 1});
    a->results().append({"Phone", "src", "s1", "s1", 1, "t"});
    a->queue().pop();
    ASSERT_TRUE(a->commitKeyword(0, 1)) << a->error();
    EXPECT_EQ(a->results().size(), 1u);

    // b dies holding s2 and a claim on "tablet": its lease runs out, both come back.
    RedisConnection admin;
    ASSERT_TRUE(admin.connect(local(server.port())));
    ASSERT_EQ(admin.command({"DEL", "zelkor:run:r1:alive:" + admin.command({"HKEYS", "zelkor:run:r1:leases"}).items.at(0).text}).integer, 1);
    const auto back = a->queue().front();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keyword, "s2");
    EXPECT_FALSE(a->seen().contains("tablet"));
    b->queue().pop();
    EXPECT_FALSE(b->commitKeyword(0, 0)); // its work is a's now
    EXPECT_NE(b->error().find("lease"), std::string::npos) << b->error();
    a->queue().pop();
    ASSERT_TRUE(a->commitKeyword(0, 1)) << a->error();

    // "Phone" queued by a: leased, done; then nothing is left for anyone.
    EXPECT_EQ(a->queue().size(), 1u);
    EXPECT_EQ(a->queue().front()->keyword, "Phone");
    a->queue().pop();
    ASSERT_TRUE(a->commitKeyword(0, 1));
    EXPECT_EQ(a->queue().size(), 0u);
    EXPECT_FALSE(a->queue().front());
    a->runFinished();

    const auto runs = *a->listRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].name, "r1");
    EXPECT_EQ(runs[0].state, StoredRunState::Finished);
    EXPECT_EQ(runs[0].keywordsDone, 3);
    EXPECT_EQ(runs[0].results, 1);
    const auto results = a->runResults("r1");
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ(results->at(0).keyword, "Phone");
    EXPECT_FALSE(a->runResults("nope"));

    // A finished run takes nobody in.
    auto late = openStore(server.port(), "r1");
    EXPECT_FALSE(late->enter(options, {}, &stored));
    EXPECT_NE(late->error().find("is finished"), std::string::npos);
}

// A worker waits while others hold leases (their answers may queue more), and a Stop ends the wait
// and gives its lease back at once.
TEST(RedisRunStore, WaitsForOthersAndStopGivesTheLeaseBack) {
    RedisServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto a = openStore(server.port(), "r2");
    auto b = openStore(server.port(), "r2");
    RunOptionValues stored;
    ASSERT_TRUE(a->enter({}, {{"s1", "s1"}}, &stored));
    ASSERT_TRUE(b->enter({}, {}, &stored));
    ASSERT_TRUE(a->queue().front());

    std::optional<KeywordTask> got;
    std::thread waiter([&] { got = b->queue().front(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    a->queue().push({"more", "s1", 1});
    a->queue().pop();
    ASSERT_TRUE(a->commitKeyword(0, 1));
    waiter.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->keyword, "more");

    // b stops holding "more": a gets it without waiting for the lease to run out.
    b->runStopped();
    std::optional<KeywordTask> taken;
    for (int i = 0; i < 50 && !taken; ++i) {
        taken = a->queue().front();
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->keyword, "more");
}

// Keywords no service answered go with their commit into the run's held list (not when the task
// goes back to the queue); the run then ends incomplete whichever worker ends it, and the first
// worker to join asks them first, before the rest of the queue, and no other worker asks them too.
TEST(RedisRunStore, UnansweredKeywordsAreHeldAndAskedFirstOnceWhenJoined) {
    RedisServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    RedisConnection admin;
    ASSERT_TRUE(admin.connect(local(server.port())));
    const auto list = [&](const char* part) {
        std::vector<std::string> out;
        for (const auto& item : admin.command({"LRANGE", std::string("zelkor:run:h:") + part, "0", "-1"}).items)
            out.push_back(decodeTask(item.text).value_or(KeywordTask{"?", "?", -1}).keyword);
        return out;
    };
    auto a = openStore(server.port(), "h");
    auto b = openStore(server.port(), "h");
    RunOptionValues stored;
    ASSERT_EQ(a->enter({{"编辑框_关键词", "s1\r\ns2\r\ns3"}}, {{"s1", "s1"}, {"s2", "s2"}, {"s3", "s3"}}, &stored),
              RedisRunStore::Entry::Created);
    ASSERT_EQ(b->enter({}, {}, &stored), RedisRunStore::Entry::Joined);

    // s1 unanswered but not done (the count limit came): it goes back to the queue, not held.
    ASSERT_EQ(a->queue().front()->keyword, "s1");
    EXPECT_TRUE(a->holdUnanswered({"s1", "s1", 0}));
    ASSERT_TRUE(a->commitKeyword(0, 0)) << a->error();
    EXPECT_EQ(list("queue"), (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_TRUE(list("held").empty());

    // Now each worker leaves one unanswered, and a answers s3 with a phrase queued behind them.
    ASSERT_EQ(a->queue().front()->keyword, "s1");
    ASSERT_EQ(b->queue().front()->keyword, "s2");
    a->queue().pop();
    EXPECT_TRUE(a->holdUnanswered({"s1", "s1", 0}));
    ASSERT_TRUE(a->commitKeyword(0, 0)) << a->error();
    b->queue().pop();
    EXPECT_TRUE(b->holdUnanswered({"s2", "s2", 0}));
    ASSERT_TRUE(b->commitKeyword(0, 0)) << b->error();
    EXPECT_EQ(list("held"), (std::vector<std::string>{"s1", "s2"}));
    ASSERT_EQ(a->queue().front()->keyword, "s3");
    ASSERT_TRUE(a->seen().insert("p"));
    a->queue().push({"p", "s3", 1});
    a->queue().pop();
    ASSERT_TRUE(a->commitKeyword(0, 1)) << a->error();
    ASSERT_EQ(b->queue().front()->keyword, "p");
    b->queue().pop();
    ASSERT_TRUE(b->commitKeyword(0, 1)) << b->error();
    EXPECT_FALSE(a->queue().front());
    // Each ends as its own answers say; the run is incomplete for both.
    a->runFinished();
    b->runIncomplete();
    const auto runs = *a->listRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].state, StoredRunState::Incomplete);
    EXPECT_EQ(runs[0].keywordsDone, 4);

    // Two workers join: the first takes the held keywords to the head of the queue, the second
    // finds them there, not twice.
    auto c = openStore(server.port(), "h");
    auto d = openStore(server.port(), "h");
    ASSERT_EQ(c->enter({}, {}, &stored), RedisRunStore::Entry::Joined);
    ASSERT_EQ(d->enter({}, {}, &stored), RedisRunStore::Entry::Joined);
    EXPECT_EQ(list("queue"), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_TRUE(list("held").empty());
    EXPECT_EQ((*c->listRuns())[0].state, StoredRunState::Running);
    for (auto* worker : {c.get(), d.get()}) {
        ASSERT_TRUE(worker->queue().front());
        worker->queue().pop();
        ASSERT_TRUE(worker->commitKeyword(0, 0)) << worker->error();
    }
    EXPECT_FALSE(c->queue().front());
    c->runFinished();
    d->runFinished();
    EXPECT_EQ((*c->listRuns())[0].state, StoredRunState::Finished);
    EXPECT_EQ((*c->listRuns())[0].keywordsDone, 6);
}

// Hits go with their keyword's commit: one that never commits (its worker dies) counts for
// nothing, and a worker that joins later adds its own. The history gives every result its hits
// (one for being found, one per later offer) and services (its own source and every other).
TEST(RedisRunStore, KeepsHitsWithTheirKeywordAcrossWorkers) {
    RedisServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto hitsOf = [](const std::vector<ResultRecord>& records) {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : records) out.emplace_back(r.hits, r.services);
        return out;
    };
    const RunOptionValues options = {{"编辑框_关键词", "s"}, {std::string(ctl::kCountHits), "1"}};
    RunOptionValues stored;
    {
        auto store = openStore(server.port(), "hits");
        ASSERT_EQ(store->enter(options, {{"s", "s"}, {"t", "t"}}, &stored), RedisRunStore::Entry::Created);
        store->results().countHits();
        ASSERT_TRUE(store->queue().front());
        store->results().append({"live", "百度下拉", "s", "s", 1, "t"});
        store->results().append({"shop", "百度下拉", "s", "s", 1, "t"});
        store->results().hit("live", "百度相关");
        store->queue().pop();
        ASSERT_TRUE(store->commitKeyword(0, 2)) << store->error();
        ASSERT_TRUE(store->queue().front());
        store->results().hit("live", "360下拉"); // its keyword never commits
        EXPECT_EQ(hitsOf(store->results().all()), (std::vector<std::pair<int, int>>{{3, 3}, {1, 1}}));
    }
    auto history = openStore(server.port(), "hits");
    EXPECT_EQ(hitsOf(*history->runResults("hits")), (std::vector<std::pair<int, int>>{{2, 2}, {1, 1}}));

    auto joined = openStore(server.port(), "hits");
    ASSERT_EQ(joined->enter({}, {}, &stored), RedisRunStore::Entry::Joined);
    joined->results().countHits();
    ASSERT_EQ(joined->queue().front()->keyword, "t");
    joined->results().hit("live", "百度相关");
    joined->results().hit("shop", "百度下拉"); // a result's own source is one service
    joined->results().hit("shop", "百度下拉");
    joined->results().hit("Shop", "360下拉"); // another phrase, as the memory store counts it
    joined->queue().pop();
    ASSERT_TRUE(joined->commitKeyword(0, 2)) << joined->error();
    EXPECT_EQ(hitsOf(*history->runResults("hits")), (std::vector<std::pair<int, int>>{{3, 2}, {3, 1}}));

    // Entries someone planted that cannot be read add nothing.
    RedisConnection admin;
    ASSERT_TRUE(admin.connect(local(server.port())));
    ASSERT_TRUE(admin.command({"HSET", "zelkor:run:hits:hits", "garbage", "5", encodeHit("shop", "x"), "many",
                               encodeHit("live", "y"), "-3"})
                    .ok());
    EXPECT_EQ(hitsOf(*history->runResults("hits")), (std::vector<std::pair<int, int>>{{3, 2}, {3, 1}}));

    // A run that did not count hits has none, whatever else it holds.
    auto plain = openStore(server.port(), "plain");
    ASSERT_EQ(plain->enter({{"编辑框_关键词", "s"}}, {{"s", "s"}}, &stored), RedisRunStore::Entry::Created);
    ASSERT_TRUE(plain->queue().front());
    plain->results().append({"live", "百度下拉", "s", "s", 1, "t"});
    plain->queue().pop();
    ASSERT_TRUE(plain->commitKeyword(0, 1));
    ASSERT_TRUE(admin.command({"HSET", "zelkor:run:plain:hits", encodeHit("live", "y"), "2"}).ok());
    EXPECT_EQ(hitsOf(*plain->runResults("plain")), (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST(RedisUrl, TakesAPasswordAndNeverShowsIt) {
    struct Case {
        const char* url;
        bool ok;
        const char* user;
        const char* password;
        const char* shown;
    } cases[] = {
        {"redis://:s3cret@10.0.0.5:6380/2", true, "", "s3cret", "redis://:***@10.0.0.5:6380/2"},
        {"redis://alice:s3cret@h/1", true, "alice", "s3cret", "redis://alice:***@h/1"},
        {"redis://s3cret@h", true, "", "s3cret", "redis://***@h"},
        {"redis://alice:p%40ss%2Fs3cret@h:1", true, "alice", "p@ss/s3cret", "redis://alice:***@h:1"},
        {"redis://alice:s3c@ret@h", true, "alice", "s3c@ret", "redis://alice:***@h"},
        {"redis://h:1/0", true, "", "", "redis://h:1/0"},
        {"redis://alice:@h", false, "", "", "redis://alice:***@h"},
        {"redis://:s3cret%zz@h", false, "", "", "redis://:***@h"},
        {"redis://:s3cret@", false, "", "", "redis://:***@"},
        {"redis://:s3cret@h:99999", false, "", "", "redis://:***@h:99999"},
    };
    for (const Case& c : cases) {
        const auto options = parseRedisUrl(c.url);
        EXPECT_EQ(options.has_value(), c.ok) << c.url;
        EXPECT_EQ(redisUrlShown(c.url), c.shown) << c.url;
        std::string error;
        EXPECT_EQ(parseStoreSpec(c.url, "/tmp", &error).has_value(), c.ok) << c.url;
        EXPECT_EQ(error.find("s3c"), std::string::npos) << error;
        if (!options) continue;
        EXPECT_EQ(options->user, c.user) << c.url;
        EXPECT_EQ(options->password, c.password) << c.url;
    }
}

// A server that asks for a password: the right one gets in, as the default user or a named one;
// a wrong or missing one is refused, and no error ever holds the password given.
TEST(RedisConnection, AuthenticatesAndNeverEchoesThePassword) {
    RedisServer server("s3cret-main", {"alice on >s3cret-alice ~* &* +@all"});
    ASSERT_TRUE(server.ok()) << server.error();
    struct Case {
        const char* user;
        const char* password;
        const char* refusal; // nullptr: in
    } cases[] = {
        {"", "s3cret-main", nullptr},
        {"alice", "s3cret-alice", nullptr},
        {"", "s3cret-wrong", "refused the password"},
        {"alice", "s3cret-main", "refused the password of alice"},
        {"", "", "NOAUTH"},
    };
    for (const Case& c : cases) {
        RedisConnection::Options options = local(server.port());
        options.user = c.user;
        options.password = c.password;
        options.attempts = 1;
        RedisConnection redis;
        const bool in = redis.connect(options);
        EXPECT_EQ(in, c.refusal == nullptr) << c.user << "/" << c.password << ": " << redis.error();
        if (in) {
            EXPECT_EQ(redis.command({"SET", "k", "v"}).kind, RedisReply::Kind::Status);
            continue;
        }
        EXPECT_NE(redis.error().find(c.refusal), std::string::npos) << redis.error();
        EXPECT_EQ(redis.error().find("s3cret"), std::string::npos) << redis.error();
    }
}

// What someone with access to the server may plant: entries no worker can read. Each is set
// aside with a notice and the run goes on; export takes what it can read; runs lists the run.
TEST(RedisRunStore, DamagedEntriesAreSetAsideAndTheRunGoesOn) {
    RedisServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    RedisConnection admin;
    ASSERT_TRUE(admin.connect(local(server.port())));
    struct Case {
        const char* name;
        std::string entry;
    } cases[] = {
        {"not an encoded task", "garbage"},
        {"a length past the end", "99:a1:b1:0"},
        {"a depth that is no number", "1:a1:b1:x"},
        {"a negative depth", "1:a1:b2:-1"},
        {"trailing bytes", "1:a1:b1:0junk"},
        {"a keyword of 10 MB", "10485760:" + std::string(10 << 20, 'k') + "1:b1:0"},
        {"a keyword just past 4 KiB", "4097:" + std::string(4097, 'k') + "1:b1:0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = "d" + std::to_string(++n);
        RedisStoreTarget t = target(server.port(), run, 60000);
        std::vector<std::string> notices;
        t.onDamaged = [&](const std::string& what) { notices.push_back(what); };
        std::string error;
        auto store = RedisRunStore::open(t, &error);
        ASSERT_TRUE(store) << error;
        ASSERT_EQ(store->enter({{"编辑框_关键词", "good"}}, {{"good", "good"}}, nullptr), RedisRunStore::Entry::Created);
        // Planted at the head, where it is leased first.
        ASSERT_TRUE(admin.command({"LPUSH", "zelkor:run:" + run + ":queue", c.entry}).ok());

        const auto task = store->queue().front();
        ASSERT_TRUE(task) << store->error();
        EXPECT_EQ(task->keyword, "good");
        EXPECT_FALSE(store->broken());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("zelkor:run:" + run + ":damaged"), std::string::npos) << notices[0];
        const RedisReply damaged = admin.command({"LRANGE", "zelkor:run:" + run + ":damaged", "0", "-1"});
        ASSERT_EQ(damaged.items.size(), 1u);
        EXPECT_EQ(damaged.items[0].text, c.entry);
        EXPECT_EQ(admin.command({"HLEN", "zelkor:run:" + run + ":leases"}).integer, 1); // good's lease only

        store->results().append({"phone", "src", "good", "good", 1, "t"});
        store->queue().pop();
        ASSERT_TRUE(store->commitKeyword(1, 1)) << store->error();
        EXPECT_FALSE(store->queue().front());
        const auto runs = store->listRuns();
        ASSERT_TRUE(runs) << runs.error().message;
        const auto listed = std::find_if(runs->begin(), runs->end(), [&](const RunSummary& r) { return r.name == run; });
        ASSERT_NE(listed, runs->end());
        EXPECT_EQ(listed->state, StoredRunState::Damaged);
    }

    // Results: the readable ones come out, the others are counted.
    auto store = openStore(server.port(), "d1");
    for (const std::string& bad : {std::string("garbage"), std::string("1:a3:src1:m1:p1:x1:t"), "5000:" + std::string(5000, 'r') + "1:s1:m1:p1:11:t"})
        ASSERT_TRUE(admin.command({"RPUSH", "zelkor:run:d1:results", bad}).ok());
    const auto results = store->runResults("d1");
    ASSERT_TRUE(results) << results.error().message;
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ(results->at(0).keyword, "phone");
    EXPECT_EQ(store->damagedResults(), 3u);

    // A run whose own keys are of the wrong kind is one damaged line; the others are listed as ever.
    ASSERT_TRUE(admin.command({"DEL", "zelkor:run:d2:meta"}).ok());
    ASSERT_TRUE(admin.command({"SET", "zelkor:run:d2:meta", "not a hash"}).ok());
    const auto runs = store->listRuns();
    ASSERT_TRUE(runs) << runs.error().message;
    EXPECT_EQ(runs->size(), std::size(cases));
    for (const RunSummary& run : *runs) EXPECT_EQ(run.state, StoredRunState::Damaged) << run.name;
}

} // namespace
} // namespace zelkor
