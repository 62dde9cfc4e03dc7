// One run worked by several zelkor-cli workers through a real redis-server: a worker killed part-way
// loses nothing, every keyword lands in the shared results exactly once, and only the keyword the
// dead worker held is asked twice. Keywords no service answered end the run incomplete and go first
// when a worker joins it again; hits come out as a run in memory counts them.

#include "fixture_service.h"
#include "engine/store/redis.h"
#include "support/child_process.h"
#include "support/proxies.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace zelkor {
namespace {

namespace fs = std::filesystem;
using test::FixtureService;
using test::RedisServer;
using test::TempDir;

constexpr int kGraph = 120;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class SharedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(redis.ok()) << redis.error();
        ASSERT_TRUE(service.ok());
        // Two services name new keywords: a deep breadth-first walk of a few seconds.
        service.useBenchGraph(kGraph, 2);
        service.setLatency(std::chrono::milliseconds(8), std::chrono::milliseconds(4));
        service.writeEndpoints(dir / "endpoints.ini");
    }

    std::vector<std::string> workerArgs(const std::string& name, const std::string& run) {
        fs::create_directories(dir / name / "save");
        return {"--home",  (dir / name).string(), "--endpoints",  (dir / "endpoints.ini").string(),
                "--sources", "0,1,2",             "--delay",      "0",
                "--limit", "0",                   "--no-main-word", "--save-dir",
                (dir / name / "save").string(),   "--store",      redis.url(2),
                "--run",   run,                   "--lease",      "2"};
    }

    test::ChildOutcome cli(const std::vector<std::string>& args, test::ChildOptions options = {}) {
        options.dropEnvironment = {"ZELKOR_ENDPOINTS=", "ZELKOR_HOME="};
        options.timeout = std::chrono::seconds(120);
        auto outcome = test::runChild(ZELKOR_CLI_PATH, args, options);
        EXPECT_TRUE(outcome.started);
        return outcome;
    }

    // The keywords of an exported run, in the order of the file.
    std::vector<std::string> exported(const std::string& run) { return exportedFrom(redis, run); }

    std::vector<std::string> exportedFrom(const RedisServer& server, const std::string& run) {
        const fs::path file = dir / (run + ".jsonl");
        const auto outcome =
            cli({"export", "--store", server.url(2), "--run", run, "--format", "jsonl", "-o", file.string()});
        EXPECT_EQ(outcome.status(), 0) << outcome.err;
        std::vector<std::string> keywords;
        const std::string text = test::readFile(file);
        const std::string key = "\"keyword\":\"";
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            const auto start = at + key.size();
            keywords.push_back(text.substr(start, text.find('"', start) - start));
        }
        return keywords;
    }

    // Requests per keyword and source.
    std::map<std::pair<std::string, int>, int> asked() {
        std::map<std::pair<std::string, int>, int> counts;
        for (const auto& request : service.requests()) ++counts[{request.keyword, request.source}];
        return counts;
    }

    // `args` with the value of `option` replaced.
    static std::vector<std::string> with(std::vector<std::string> args, const std::string& option,
                                         const std::string& value) {
        args[static_cast<std::size_t>(std::find(args.begin(), args.end(), option) - args.begin()) + 1] = value;
        return args;
    }

    // The state `runs` gives the run `name`.
    std::string stateOf(const std::string& name) {
        const auto runs = cli({"runs", "--store", redis.url(2)});
        EXPECT_EQ(runs.status(), 0) << runs.err;
        std::istringstream lines(runs.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with(name + "\t")) continue;
            std::vector<std::string> cells;
            std::istringstream row(line);
            for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
            return cells.size() > 2 ? cells[2] : std::string();
        }
        return "(not listed)";
    }

    // keyword → "hits,services" of a csv export.
    static std::map<std::string, std::string> hitsOf(const fs::path& csv) {
        std::map<std::string, std::string> out;
        std::istringstream lines(test::readFile(csv));
        std::string line;
        std::getline(lines, line);
        EXPECT_TRUE(line.ends_with(",hits,services\r")) << line;
        while (std::getline(lines, line)) {
            if (line.empty()) continue;
            std::vector<std::string> cells;
            std::istringstream row(line.substr(0, line.size() - 1));
            for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
            EXPECT_EQ(cells.size(), 9u) << line;
            if (cells.size() == 9) out.emplace(cells[0], cells[7] + "," + cells[8]);
        }
        return out;
    }

    std::map<std::string, std::string> exportedHits(const std::string& run) {
        const fs::path file = dir / (run + "-hits.csv");
        const auto outcome = cli({"export", "--store", redis.url(2), "--run", run, "--format", "csv", "-o", file.string()});
        EXPECT_EQ(outcome.status(), 0) << outcome.err;
        return hitsOf(file);
    }

    RedisServer redis;
    TempDir dir;
    FixtureService service{0, 16};
};

// A seed with 10 children, each with 5 of its own: 61 keywords, all from service 0.
test::FixtureGraph treeGraph() {
    test::FixtureGraph graph;
    for (int i = 0; i < 10; ++i) {
        const std::string child = "a" + std::to_string(i);
        graph["s"][0].push_back(child);
        for (int j = 0; j < 5; ++j) graph[child][0].push_back(child + "-" + std::to_string(j));
    }
    return graph;
}

// The service goes away part-way: the keywords asked from then on are held in the run, which ends
// incomplete (4); a worker started again with the run's name asks them first, to the results of a
// run left alone.
TEST_F(SharedRun, KeywordsLeftUnansweredAreHeldAndAskedFirstByTheNextWorker) {
    service.useBenchGraph(0); // the tree, not the bench graph
    service.useGraph(treeGraph());
    // Slow enough for the service to be broken while the run is under way.
    service.setLatency(std::chrono::milliseconds(50));
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "throughput" : "sequential");
        const std::string tag = parallel ? "-p" : "";
        const auto args = [&](const std::string& name, const std::string& run) {
            auto out = with(workerArgs(name + tag, run + tag), "--sources", "0");
            if (parallel) out.insert(out.end(), {"--parallel", "--rate", "200"});
            return out;
        };
        service.clearRequests();
        const auto undisturbed = cli(args("alone", "whole") + std::vector<std::string>{"s"});
        ASSERT_EQ(undisturbed.status(), 0) << undisturbed.err;
        const auto expected = exported("whole" + tag);
        ASSERT_EQ(expected.size(), 60u);

        // After a few answers, before the seed's children have all been asked, every request fails.
        service.clearRequests();
        test::ChildOptions options;
        std::atomic<bool> broken{false};
        options.whileRunning = [&](pid_t, const std::string&) {
            if (!broken && service.requests().size() >= 4) {
                broken = true;
                service.setFault(0, test::FixtureFault::Garbage500);
            }
        };
        const auto partial = cli(args("first", "broken") + std::vector<std::string>{"s"}, options);
        service.setFault(0, test::FixtureFault::None);
        std::set<std::string> askedBefore;
        for (const auto& request : service.requests()) askedBefore.insert(request.keyword);
        ASSERT_TRUE(broken);
        EXPECT_EQ(partial.status(), 4) << partial.err;
        EXPECT_NE(partial.err.find("keywords got no answer; they are kept in the run: the next worker started with "
                                   "its --run asks them first (exit status 4)"),
                  std::string::npos)
            << partial.err;
        EXPECT_NE(partial.out.find("个关键词没有得到任何来源的应答，自 "), std::string::npos) << partial.out;
        EXPECT_NE(partial.out.find("，已留在运行数据中，继续运行时先查询它们"), std::string::npos) << partial.out;
        EXPECT_EQ(stateOf("broken" + tag), "incomplete");
        EXPECT_LT(exported("broken" + tag).size(), expected.size());

        service.clearRequests();
        const auto again = cli(args("second", "broken"));
        ASSERT_EQ(again.status(), 0) << again.err;
        EXPECT_NE(again.err.find("joined the run broken"), std::string::npos) << again.err;
        const auto resumed = exported("broken" + tag);
        EXPECT_EQ(std::multiset<std::string>(resumed.begin(), resumed.end()),
                  std::multiset<std::string>(expected.begin(), expected.end()));
        EXPECT_EQ(stateOf("broken" + tag), "finished");
        // The held keywords went first: the first request is one the broken run asked in vain (an
        // answered keyword is never asked again), not one it never reached.
        const auto requests = service.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_TRUE(askedBefore.contains(requests.front().keyword)) << requests.front().keyword;
    }
}

// Hits of a shared run, worked by two workers at once or by one killed part-way and another that
// takes the run over, are those of the same walk in memory: each offer counted once.
TEST_F(SharedRun, HitsAreThoseOfARunInMemory) {
    auto memory = workerArgs("memory", "unused");
    memory.erase(std::find(memory.begin(), memory.end(), "--store"), memory.end()); // --store, --run, --lease
    const auto alone = cli(memory + std::vector<std::string>{"--hits", "--export-format", "csv", "bench-0"});
    ASSERT_EQ(alone.status(), 0) << alone.err;
    const auto expected = hitsOf(dir / "memory" / "save" / "Zelkor长尾词_bench-0.csv");
    ASSERT_GT(expected.size(), 100u);
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const auto& e) { return e.second != "1,1"; }));

    // Two workers at once.
    std::vector<test::ChildOutcome> outcomes(2);
    {
        std::vector<std::jthread> workers;
        for (const int i : {0, 1}) {
            workers.emplace_back([&, i] {
                outcomes[static_cast<std::size_t>(i)] =
                    cli(workerArgs("pair" + std::to_string(i), "pair") + std::vector<std::string>{"--hits", "bench-0"});
            });
            if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }
    EXPECT_EQ(outcomes[0].status(), 0) << outcomes[0].err;
    EXPECT_EQ(outcomes[1].status(), 0) << outcomes[1].err;
    EXPECT_EQ(exportedHits("pair"), expected);

    // One worker killed once it has shown a few phrases; what it committed keeps its hits.
    test::ChildOptions options;
    options.whileRunning = [](pid_t pid, const std::string& out) {
        if (count(out, "keyword：") >= 20) ::kill(pid, SIGKILL);
    };
    const auto killed = cli(workerArgs("killed", "taken") + std::vector<std::string>{"--hits", "bench-0"}, options);
    ASSERT_EQ(killed.status(), 128 + SIGKILL) << "the worker ended before it was killed";
    const auto before = exportedHits("taken");
    ASSERT_LT(before.size(), expected.size());
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const auto& e) { return e.second != "1,1"; }));
    const auto takenOver = cli(workerArgs("taker", "taken"));
    EXPECT_EQ(takenOver.status(), 0) << takenOver.err;
    EXPECT_EQ(exportedHits("taken"), expected);
}

TEST_F(SharedRun, AKilledWorkerLosesNothingAndOnlyItsKeywordIsAskedTwice) {
    // What one worker alone asks and finds.
    const auto alone = cli(workerArgs("alone", "alone") + std::vector<std::string>{"bench-0"});
    ASSERT_EQ(alone.status(), 0) << alone.err;
    const auto single = exported("alone");
    const auto singleAsked = asked();
    ASSERT_EQ(std::set<std::string>(single.begin(), single.end()).size(), single.size());
    ASSERT_GT(single.size(), 100u);
    service.clearRequests();

    // Three workers, the third killed once it has shown a few phrases of its own. It starts first, so
    // it creates the run and has work at once, whatever the machine's load.
    std::vector<test::ChildOutcome> outcomes(3);
    std::vector<std::jthread> workers;
    for (const int i : {2, 0, 1}) {
        workers.emplace_back([&, i] {
            test::ChildOptions options;
            if (i == 2) {
                options.whileRunning = [](pid_t pid, const std::string& out) {
                    if (count(out, "keyword：") >= 3) ::kill(pid, SIGKILL);
                };
            }
            outcomes[static_cast<std::size_t>(i)] =
                cli(workerArgs("w" + std::to_string(i), "shared") + std::vector<std::string>{"bench-0"}, options);
        });
        if (i == 2) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    workers.clear();
    EXPECT_EQ(outcomes[0].status(), 0) << outcomes[0].err;
    EXPECT_EQ(outcomes[1].status(), 0) << outcomes[1].err;
    ASSERT_EQ(outcomes[2].status(), 128 + SIGKILL) << "the third worker ended before it was killed";
    // Two of them joined the first one's run, and said so.
    EXPECT_EQ(count(outcomes[0].err + outcomes[1].err + outcomes[2].err, "joined the run shared"), 2u);

    // Every keyword exactly once, the same keywords one worker alone finds.
    const auto shared = exported("shared");
    EXPECT_EQ(std::multiset<std::string>(shared.begin(), shared.end()),
              std::multiset<std::string>(single.begin(), single.end()));

    // Each worker showed its own share; together, all of them (the killed one's shown phrases were
    // either committed or are shown again by whoever took its keyword back).
    std::size_t shown = 0;
    for (int i = 0; i < 2; ++i) shown += count(outcomes[static_cast<std::size_t>(i)].out, "keyword：");
    EXPECT_GT(count(outcomes[0].out, "keyword："), 0u);
    EXPECT_GT(count(outcomes[1].out, "keyword："), 0u);
    EXPECT_LE(shown, single.size());

    // Asked as often as by one worker alone, but for the keyword the killed worker held.
    std::set<std::string> twice;
    for (const auto& [what, times] : asked()) {
        const auto it = singleAsked.find(what);
        const int expected = it == singleAsked.end() ? 0 : it->second;
        if (times == expected) continue;
        EXPECT_EQ(times, expected + 1) << what.first << " from source " << what.second;
        twice.insert(what.first);
    }
    EXPECT_LE(twice.size(), 1u);
    for (const auto& [what, times] : singleAsked)
        EXPECT_TRUE(asked().contains(what)) << what.first << " was never asked";

    // The history.
    const auto runs = cli({"runs", "--store", redis.url(2)});
    ASSERT_EQ(runs.status(), 0) << runs.err;
    EXPECT_NE(runs.out.find("shared\t"), std::string::npos) << runs.out;
    EXPECT_NE(runs.out.find("\tfinished\t"), std::string::npos) << runs.out;
    EXPECT_NE(runs.out.find("\t" + std::to_string(single.size()) + "\tbench-0"), std::string::npos) << runs.out;

    // A finished run takes no more workers.
    const auto late = cli(workerArgs("late", "shared"));
    EXPECT_EQ(late.status(), 2);
    EXPECT_NE(late.err.find("is finished"), std::string::npos) << late.err;
}

TEST_F(SharedRun, RefusesBadOptionsAndStopsCleanlyWhenTheServerGoes) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--store", "redis://127.0.0.1:1/0", "bench-0"}, "needs --run"},
        {{"--store", redis.url(2), "--run", "a b", "bench-0"}, "invalid --run"},
        {{"--store", redis.url(2), "--run", "x", "--lease", "0", "bench-0"}, "--lease"},
        {{"--store", redis.url(2), "--run", "x", "--resume"}, "leave out --resume"},
        {{"--run", "x", "bench-0"}, "belong to a shared store"},
        {{"--store", "redis://:1/0", "--run", "x", "bench-0"}, "invalid --store"},
        {{"--store", "redis://127.0.0.1:1/0", "--run", "x", "bench-0"}, "cannot reach Redis at 127.0.0.1:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const auto outcome = cli(std::vector<std::string>{"--home", dir.path().string(), "--endpoints",
                                                          (dir / "endpoints.ini").string()} +
                                 c.args);
        EXPECT_EQ(outcome.status(), 2);
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    }
    EXPECT_TRUE(service.requests().empty());

    // The server goes away part-way: the worker says so and fails, it does not crash or hang.
    auto server = std::make_unique<RedisServer>();
    ASSERT_TRUE(server->ok()) << server->error();
    auto args = workerArgs("gone", "gone");
    args[std::find(args.begin(), args.end(), "--store") - args.begin() + 1] = server->url(0);
    args.insert(args.end(), {"--store-timeout", "2", "bench-0"});
    test::ChildOptions options;
    options.whileRunning = [&](pid_t, const std::string& out) {
        if (server && count(out, "keyword：") >= 3) server.reset();
    };
    const auto outcome = cli(args, options);
    EXPECT_EQ(outcome.status(), 1) << outcome.err;
    EXPECT_NE(outcome.err.find("trying again"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("shared run store failed"), std::string::npos) << outcome.err;
}


// The server restarts part-way, an outage longer than a few seconds: the worker waits for it, says
// when it lost it and when it got it back, and the run ends as one without an outage does, every
// keyword once.
TEST_F(SharedRun, RidesOutARestartOfTheServer) {
    RedisServer durable(RedisServer::Durable{});
    ASSERT_TRUE(durable.ok()) << durable.error();
    const auto withStore = [&](std::vector<std::string> args) {
        args[std::find(args.begin(), args.end(), "--store") - args.begin() + 1] = durable.url(2);
        return args + std::vector<std::string>{"--store-timeout", "30", "bench-0"};
    };
    const auto alone = cli(withStore(workerArgs("alone", "alone")));
    ASSERT_EQ(alone.status(), 0) << alone.err;
    const auto single = exportedFrom(durable, "alone");
    ASSERT_GT(single.size(), 100u);

    std::jthread outage;
    test::ChildOptions options;
    options.whileRunning = [&](pid_t, const std::string& out) {
        if (outage.joinable() || count(out, "keyword：") < 3) return;
        outage = std::jthread([&] {
            durable.stop();
            // Longer than a worker used to wait before it gave up.
            std::this_thread::sleep_for(std::chrono::seconds(6));
            EXPECT_TRUE(durable.start()) << durable.error();
        });
    };
    const auto worker = cli(withStore(workerArgs("restart", "restart")), options);
    outage = {};
    EXPECT_EQ(worker.status(), 0) << worker.err;
    EXPECT_NE(worker.err.find("lost the connection to Redis at 127.0.0.1:" + std::to_string(durable.port())),
              std::string::npos)
        << worker.err;
    EXPECT_NE(worker.err.find("trying again for up to 30 s"), std::string::npos) << worker.err;
    EXPECT_NE(worker.err.find("reconnected to Redis at 127.0.0.1:" + std::to_string(durable.port())),
              std::string::npos)
        << worker.err;
    const auto restarted = exportedFrom(durable, "restart");
    EXPECT_EQ(std::multiset<std::string>(restarted.begin(), restarted.end()),
              std::multiset<std::string>(single.begin(), single.end()));
}

// What a shared store must not leak or take in: proxy credentials never reach Redis, a joining
// worker never takes the proxies someone planted in the run, a password in the URL is used and
// never printed, and what `runs` and `export` print of a damaged or hostile run stays harmless.
TEST_F(SharedRun, SecretsStayOnTheMachineAndDamageStaysContained) {
    // This machine's proxy, with credentials, and one someone else would like the workers to use.
    test::ForwardingProxy mine(test::ForwardingProxy::Kind::Http, std::pair<std::string, std::string>{"alice", "s3cret-proxy"});
    test::ForwardingProxy planted(test::ForwardingProxy::Kind::Http);
    RedisServer locked("s3cret-redis");
    ASSERT_TRUE(locked.ok()) << locked.error();
    const std::string store = "redis://:s3cret-redis@127.0.0.1:" + std::to_string(locked.port()) + "/2";
    auto args = workerArgs("first", "guarded");
    args[std::find(args.begin(), args.end(), "--store") - args.begin() + 1] = store;
    args[std::find(args.begin(), args.end(), "--limit") - args.begin() + 1] = "3"; // the run's limit, for all
    const auto first = cli(args + std::vector<std::string>{"bench-0", "--proxy", "http://alice:s3cret-proxy@127.0.0.1:" +
                                                                                      std::to_string(mine.port())});
    EXPECT_FALSE(mine.forwarded().empty());
    EXPECT_EQ(first.status(), 0) << first.err;
    EXPECT_EQ(first.err.find("s3cret"), std::string::npos) << first.err;
    EXPECT_EQ(first.out.find("s3cret"), std::string::npos);

    RedisConnection admin;
    auto options = *parseRedisUrl(store);
    ASSERT_TRUE(admin.connect(options)) << admin.error();
    std::string everything;
    for (const auto& key : admin.command({"KEYS", "*"}).items) {
        const auto type = admin.command({"TYPE", key.text}).text;
        const auto value = type == "list"   ? admin.command({"LRANGE", key.text, "0", "-1"})
                           : type == "hash" ? admin.command({"HGETALL", key.text})
                           : type == "set"  ? admin.command({"SMEMBERS", key.text})
                           : type == "zset" ? admin.command({"ZRANGE", key.text, "0", "-1"})
                                            : admin.command({"GET", key.text});
        everything += key.text + value.text;
        for (const auto& item : value.items) everything += item.text;
    }
    EXPECT_NE(everything.find("guarded"), std::string::npos);
    EXPECT_EQ(everything.find("s3cret"), std::string::npos);
    EXPECT_EQ(everything.find("alice"), std::string::npos);

    // Someone with access plants a proxy of theirs in the run's options; a joining worker goes its own way.
    const auto list = admin.command({"LRANGE", "zelkor:run:guarded:options", "0", "-1"});
    for (std::size_t i = 0; i + 1 < list.items.size(); i += 2) {
        if (list.items[i].text == "编辑框_代理列表") {
            ASSERT_TRUE(admin.command({"LSET", "zelkor:run:guarded:options", std::to_string(i + 1), planted.url()}).ok());
        }
    }
    auto joinArgs = workerArgs("joiner", "guarded");
    joinArgs[std::find(joinArgs.begin(), joinArgs.end(), "--store") - joinArgs.begin() + 1] = store;
    const auto joiner = cli(joinArgs);
    EXPECT_EQ(joiner.status(), 0) << joiner.err;
    EXPECT_TRUE(planted.forwarded().empty());
    EXPECT_GE(count(joiner.out, "keyword："), 1u) << joiner.out;

    // A wrong password is refused without being shown.
    const auto wrong = cli({"runs", "--store", "redis://:s3cret-wrong@127.0.0.1:" + std::to_string(locked.port()) + "/2"});
    EXPECT_EQ(wrong.status(), 2);
    EXPECT_NE(wrong.err.find("refused the password"), std::string::npos) << wrong.err;
    EXPECT_EQ(wrong.err.find("s3cret"), std::string::npos) << wrong.err;

    // Damage: a run name with an escape sequence, a run whose keys are of the wrong kind, results
    // that cannot be read.
    ASSERT_TRUE(admin.command({"ZADD", "zelkor:runs", "1", "evil\x1b]0;owned\x07\x9b" "2J"}).ok());
    ASSERT_TRUE(admin.command({"SET", "zelkor:run:evil\x1b]0;owned\x07\x9b" "2J:meta", "x"}).ok());
    ASSERT_TRUE(admin.command({"HSET", "zelkor:run:guarded:meta", "seeds", "a\x1b[2Jb"}).ok());
    ASSERT_TRUE(admin.command({"RPUSH", "zelkor:run:guarded:results", "garbage"}).ok());
    const auto runs = cli({"runs", "--store", store});
    EXPECT_EQ(runs.status(), 0) << runs.err;
    EXPECT_EQ(runs.out.find('\x1b'), std::string::npos) << runs.out;
    EXPECT_EQ(runs.out.find('\x07'), std::string::npos) << runs.out;
    EXPECT_NE(runs.out.find("evil\\x1b]0;owned\\x07\\x9b2J\t\tdamaged"), std::string::npos) << runs.out;
    EXPECT_NE(runs.out.find("a\\x1b[2Jb"), std::string::npos) << runs.out;
    EXPECT_NE(runs.out.find("guarded\t"), std::string::npos) << runs.out;

    const fs::path file = dir / "guarded.csv";
    const auto exported = cli({"export", "--store", store, "--run", "guarded", "--format", "csv", "-o", file.string()});
    EXPECT_EQ(exported.status(), 1) << exported.err;
    EXPECT_NE(exported.err.find("1 damaged results"), std::string::npos) << exported.err;
    const std::string csv = test::readFile(file);
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')),
              1 + count(first.out, "keyword：") + count(joiner.out, "keyword："))
        << csv;
}

} // namespace
} // namespace zelkor
