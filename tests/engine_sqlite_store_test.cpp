#include "engine/core/control_names.h"
#include "engine/output/rich_export.h"
#include "engine/store/sqlite.h"
#include "engine/store/sqlite_run_store.h"
#include "engine/core/text_rules.h"
#include "engine/core/value_controls.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelkor {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

ResultRecord record(const std::string& keyword, const std::string& parent, int depth) {
    return {gbk(keyword), gbk("百度相关"), gbk("抖音"), gbk(parent), depth, "2026-12-10T13:45:00+08:00"};
}

std::unique_ptr<SqliteRunStore> openStore(const fs::path& file, int busyMs = 5000) {
    std::string error;
    auto store = SqliteRunStore::open(file, &error, busyMs);
    EXPECT_TRUE(store) << error;
    return store;
}

TEST(SqliteRunStore, KeepsOnlyCommittedKeywordsAcrossReopen) {
    TempDir dir;
    const fs::path file = dir / "data" / "runs.sqlite"; // the directory is made on demand
    {
        auto store = openStore(file);
        ASSERT_TRUE(store->beginRun({{"编辑框_关键词", gbk("抖音")}, {"选择列表框1", "0,3"}}));
        // The seed: two phrases, one shown.
        EXPECT_FALSE(store->seen().contains(gbk("抖音直播")));
        store->seen().insert(gbk("抖音直播"));
        EXPECT_TRUE(store->seen().contains(gbk("抖音直播"))); // pending marks count at once
        store->queue().push({gbk("抖音直播"), gbk("抖音"), 1});
        store->results().append(record("抖音直播", "抖音", 1));
        store->seen().insert(gbk("QQ空间"));
        store->queue().push({gbk("QQ空间"), gbk("抖音"), 1});
        EXPECT_EQ(store->queue().size(), 2u);
        ASSERT_TRUE(store->commitKeyword(1, 2)) << store->error();
        EXPECT_TRUE(store->seen().contains(gbk("qq空间"))); // A-Z case does not count

        // The first queued keyword: committed.
        auto front = store->queue().front();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->keyword, gbk("抖音直播"));
        store->seen().insert(gbk("抖音直播间"));
        store->queue().push({gbk("抖音直播间"), gbk("抖音"), 2});
        store->results().append(record("抖音直播间", "抖音直播", 2));
        store->queue().pop();
        EXPECT_EQ(store->queue().size(), 2u);
        // Looking ahead: kept tasks less the popped one, then the one pushed since the last commit.
        const auto names = [&] {
            std::vector<Text> all;
            for (std::size_t i = 0; const auto task = store->queue().at(i); ++i)
                all.push_back(task->keyword);
            return all;
        };
        EXPECT_EQ(names(), (std::vector<Text>{gbk("QQ空间"), gbk("抖音直播间")}));
        ASSERT_TRUE(store->commitKeyword(1, 3));
        EXPECT_EQ(names(), (std::vector<Text>{gbk("QQ空间"), gbk("抖音直播间")}));
        EXPECT_EQ(store->queue().at(1)->depth, 2);

        // The second: asked, never committed (the process dies here).
        front = store->queue().front();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->keyword, gbk("QQ空间"));
        store->seen().insert(gbk("lost"));
        store->queue().push({gbk("lost"), gbk("抖音"), 2});
        store->results().append(record("lost", "QQ空间", 2));
    }
    auto store = openStore(file);
    const auto runs = *store->listRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].seeds, gbk("抖音"));
    EXPECT_EQ(runs[0].keywordsDone, 2);
    EXPECT_EQ(runs[0].results, 2);

    const auto progress = store->resumeNewest();
    ASSERT_TRUE(progress) << store->error();
    EXPECT_EQ(progress->seedsDone, 1u);
    EXPECT_EQ(progress->accepted, 3);
    ASSERT_EQ(progress->options.size(), 2u);
    EXPECT_EQ(progress->options[1], (std::pair<std::string, Text>{"选择列表框1", "0,3"}));
    const auto results = store->results().all();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].keyword, gbk("抖音直播间"));
    EXPECT_EQ(results[1].parent, gbk("抖音直播"));
    EXPECT_EQ(results[1].depth, 2);
    EXPECT_EQ(results[1].time, "2026-12-10T13:45:00+08:00");
    EXPECT_FALSE(store->seen().contains(gbk("lost")));
    EXPECT_EQ(store->queue().size(), 2u); // QQ空间 and 抖音直播间
    const auto front = store->queue().front();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->keyword, gbk("QQ空间"));
    EXPECT_EQ(front->depth, 1);
}

TEST(SqliteRunStore, ResumesTheNewestUnfinishedRun) {
    TempDir dir;
    auto store = openStore(dir / "runs.sqlite");
    EXPECT_FALSE(store->resumeNewest());
    EXPECT_EQ(store->error(), "");

    ASSERT_TRUE(store->beginRun({{"编辑框_关键词", gbk("a")}}));
    store->runStopped();
    ASSERT_TRUE(store->beginRun({{"编辑框_关键词", gbk("b")}}));
    store->runFinished();
    auto runs = *store->listRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].state, StoredRunState::Stopped);
    EXPECT_EQ(runs[1].state, StoredRunState::Finished);

    const auto progress = store->resumeNewest();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->id, runs[0].id);
    EXPECT_EQ((*store->listRuns())[0].state, StoredRunState::Running);
    store->runFinished();
    EXPECT_FALSE(store->resumeNewest());
}

TEST(SqliteRunStore, KeepsHitsWithTheirKeywordAndResumesThem) {
    TempDir dir;
    const fs::path file = dir / "runs.sqlite";
    auto hitsOf = [](const std::vector<ResultRecord>& records) {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : records) out.emplace_back(r.hits, r.services);
        return out;
    };
    {
        auto store = openStore(file);
        ASSERT_TRUE(store->beginRun({{"编辑框_关键词", gbk("抖音")}, {std::string(ctl::kCountHits), "1"}}));
        store->results().countHits();
        store->results().append(record("抖音直播", "抖音", 1));
        store->results().append(record("抖音商城", "抖音", 1));
        store->results().hit(gbk("抖音直播"), gbk("百度下拉"));
        ASSERT_TRUE(store->commitKeyword(1, 2)) << store->error();
        store->results().hit(gbk("抖音直播"), gbk("百度相关")); // its keyword never commits
        EXPECT_EQ(hitsOf(store->results().all()), (std::vector<std::pair<int, int>>{{3, 2}, {1, 1}}));
    }
    auto store = openStore(file);
    EXPECT_EQ(hitsOf(*store->runResults("")), (std::vector<std::pair<int, int>>{{2, 2}, {1, 1}}));
    ASSERT_TRUE(store->resumeNewest());
    store->results().countHits();
    store->results().hit(gbk("抖音直播"), gbk("百度下拉"));
    store->results().hit(gbk("抖音商城"), gbk("百度相关")); // a result's own source is one service
    EXPECT_EQ(hitsOf(store->results().all()), (std::vector<std::pair<int, int>>{{3, 2}, {2, 1}}));
    ASSERT_TRUE(store->commitKeyword(1, 2)) << store->error();
    EXPECT_EQ(hitsOf(*store->runResults("")), (std::vector<std::pair<int, int>>{{3, 2}, {2, 1}}));
}

TEST(SqliteRunStore, RunsResultsByIdOrNewest) {
    TempDir dir;
    auto store = openStore(dir / "runs.sqlite");
    for (const char* word : {"x", "y"}) {
        ASSERT_TRUE(store->beginRun({{"编辑框_关键词", gbk(word)}}));
        store->seen().insert(gbk(word));
        store->results().append(record(word, word, 1));
        ASSERT_TRUE(store->commitKeyword(1, 1));
        store->runFinished();
    }
    const auto runs = *store->listRuns();
    ASSERT_EQ(runs.size(), 2u);
    auto first = store->runResults(runs[0].id);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].keyword, "x");
    auto newest = store->runResults(0);
    ASSERT_TRUE(newest);
    EXPECT_EQ((*newest)[0].keyword, "y");
    const auto missing = store->runResults(runs[1].id + 5);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("no run"), std::string::npos);
}

TEST(SqliteRunStore, RefusesAFileThatIsNotADatabaseAndLeavesIt) {
    TempDir dir;
    const fs::path file = dir / "runs.sqlite";
    const std::string garbage(8192, '\x5a');
    writeFile(file, garbage);
    std::string error;
    EXPECT_FALSE(SqliteRunStore::open(file, &error));
    EXPECT_NE(error.find("not a database"), std::string::npos) << error;
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_EQ(readFile(file), garbage);
}

// A file that is not ours is refused before anything is written to it; a store this program made
// before it marked its stores is known by its tables and marked, its runs kept.
TEST(SqliteRunStore, RefusesAnotherProgramsDatabaseUntouchedAndMarksItsOwn) {
    const auto make = [](const fs::path& file, const std::vector<std::string>& sql) {
        SqliteDb db;
        ASSERT_TRUE(db.open(file, true));
        for (const std::string& statement : sql) ASSERT_TRUE(db.exec(statement.c_str())) << statement << db.error();
    };
    const auto applicationId = [](const fs::path& file) {
        SqliteDb db;
        EXPECT_TRUE(db.open(file, false));
        SqliteStatement id;
        EXPECT_TRUE(id.prepare(db, "PRAGMA application_id") && id.step());
        return id.integer(0);
    };
    struct Case {
        const char* name;
        std::vector<std::string> sql; // what makes the file; empty: no file at all
        const char* refusal;         // nullptr: opened
    } cases[] = {
        {"another program's marked database",
         {"PRAGMA application_id=1296388936", "CREATE TABLE notes(body TEXT)", "INSERT INTO notes VALUES('mine')"},
         "another program's database (application_id 1296388936)"},
        {"an unmarked database with other tables", {"CREATE TABLE notes(body TEXT)"}, "not a run store of this program"},
        {"one of our names among others", {"PRAGMA user_version=1", "CREATE TABLE runs(x)", "CREATE TABLE notes(x)"},
         "not a run store of this program"},
        {"a table called runs, no version", {"CREATE TABLE runs(x)"}, "not a run store of this program"},
        {"a foreign database in WAL mode", {"PRAGMA journal_mode=WAL", "CREATE TABLE notes(x)"},
         "not a run store of this program"},
        {"a view only", {"CREATE VIEW v AS SELECT 1"}, "not a run store of this program"},
        {"a new file", {}, nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path file = dir / "runs.sqlite";
        if (!c.sql.empty()) make(file, c.sql);
        const std::string before = c.sql.empty() ? std::string() : readFile(file);
        std::string error;
        auto store = SqliteRunStore::open(file, &error);
        if (c.refusal) {
            EXPECT_FALSE(store) << c.name;
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
            EXPECT_NE(error.find(file.string()), std::string::npos) << c.name << ": " << error;
            EXPECT_EQ(readFile(file), before) << c.name;
            std::vector<fs::path> left;
            for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
            EXPECT_EQ(left, std::vector<fs::path>{"runs.sqlite"}) << c.name;
            continue;
        }
        ASSERT_TRUE(store) << c.name << ": " << error;
        store.reset();
        EXPECT_EQ(applicationId(file), 0x5A4C4B52) << c.name;
    }

    // A store written before the mark: its runs are there after it is opened, and it is marked.
    TempDir dir;
    const fs::path file = dir / "runs.sqlite";
    {
        auto store = openStore(file);
        ASSERT_TRUE(store->beginRun({{"编辑框_关键词", gbk("老")}}));
    }
    make(file, {"PRAGMA application_id=0"});
    ASSERT_EQ(applicationId(file), 0);
    std::string error;
    auto store = SqliteRunStore::open(file, &error);
    ASSERT_TRUE(store) << error;
    const auto runs = store->listRuns();
    ASSERT_TRUE(runs) << runs.error().message;
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].seeds, gbk("老"));
    store.reset();
    EXPECT_EQ(applicationId(file), 0x5A4C4B52);
}

TEST(SqliteRunStore, ALockedDatabaseFailsTheCommitAndLosesNothing) {
    TempDir dir;
    const fs::path file = dir / "runs.sqlite";
    auto store = openStore(file, 200);
    ASSERT_TRUE(store->beginRun({{"编辑框_关键词", gbk("a")}}));
    store->seen().insert(gbk("one"));
    store->results().append(record("one", "a", 1));
    ASSERT_TRUE(store->commitKeyword(1, 1));

    SqliteDb other;
    ASSERT_TRUE(other.open(file, false));
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
    store->seen().insert(gbk("two"));
    store->results().append(record("two", "a", 1));
    EXPECT_FALSE(store->commitKeyword(2, 2));
    EXPECT_NE(store->error().find("locked"), std::string::npos) << store->error();
    ASSERT_TRUE(other.exec("ROLLBACK"));
    other.close();
    store.reset();

    store = openStore(file);
    const auto progress = store->resumeNewest();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->seedsDone, 1u);
    ASSERT_EQ(store->results().size(), 1u);
    EXPECT_EQ(store->results().all()[0].keyword, "one");
    EXPECT_FALSE(store->seen().contains(gbk("two")));
}

TEST(RunOptions, SurviveTheStoreAndComeBackIntoTheControls) {
    ValueControls before;
    before.setText(ctl::kSeeds, gbk("抖音\r\n快手"));
    before.setText(ctl::kDelay, "0");
    before.setChecked(ctl::kMainWordOnly, false);
    before.setChecked(ctl::kAutoSave, true);
    before.setItemChecked(ctl::kSourceList, 0, true);
    before.setItemChecked(ctl::kSourceList, 24, true);
    // The page 高级 goes with the run: the seed rounds a resume skips depend on the variants.
    before.setText(ctl::kVariants, "az,digits");
    before.setText(ctl::kExcludePattern, gbk("壳$"));
    before.setChecked(ctl::kParallel, true);

    TempDir dir;
    {
        auto store = openStore(dir / "runs.sqlite");
        ASSERT_TRUE(store->beginRun(captureRunOptions(before)));
    }
    auto store = openStore(dir / "runs.sqlite");
    const auto progress = store->resumeNewest();
    ASSERT_TRUE(progress);
    ValueControls after;
    after.setChecked(ctl::kMainWordOnly, true);
    after.setItemChecked(ctl::kSourceList, 3, true);
    const auto ticks = applyRunOptions(after, progress->options);
    EXPECT_EQ(after.text(ctl::kSeeds), gbk("抖音\r\n快手"));
    EXPECT_EQ(after.text(ctl::kDelay), "0");
    EXPECT_FALSE(after.checked(ctl::kMainWordOnly));
    EXPECT_TRUE(after.checked(ctl::kAutoSave));
    EXPECT_EQ(after.text(ctl::kVariants), "az,digits");
    EXPECT_EQ(after.text(ctl::kExcludePattern), gbk("壳$"));
    EXPECT_TRUE(after.checked(ctl::kParallel));
    for (int i = 0; i < 25; ++i) EXPECT_EQ(ticks[i], i == 0 || i == 24) << i;
    EXPECT_EQ((*store->listRuns())[0].seeds, gbk("抖音\r\n快手"));
}

TEST(RunOptions, KeepTheRowsASourcesFileAdded) {
    // 27 rows: the 25 built in and two from a sources file; the ticks of every row go with the run.
    ValueControls before;
    for (int i = 0; i < 27; ++i) before.setItemChecked(ctl::kSourceList, i, i == 1 || i == 26);
    TempDir dir;
    {
        auto store = openStore(dir / "runs.sqlite");
        ASSERT_TRUE(store->beginRun(captureRunOptions(before)));
    }
    auto store = openStore(dir / "runs.sqlite");
    const auto progress = store->resumeNewest();
    ASSERT_TRUE(progress);
    ValueControls after;
    for (int i = 0; i < 27; ++i) after.setItemChecked(ctl::kSourceList, i, i == 0);
    const SourceTicks ticks = applyRunOptions(after, progress->options);
    ASSERT_EQ(ticks.size(), 27u);
    for (int i = 0; i < 27; ++i) EXPECT_EQ(ticks[i], i == 1 || i == 26) << i;
}

// Proxies are the machine's: their credentials never reach the store's file, and a resumed run
// keeps the proxies given to it now when the stored ones needed credentials.
TEST(RunOptions, ProxyCredentialsNeverReachTheStore) {
    struct Case {
        const char* list;     // the proxy box
        const char* kept;     // what the store holds
        bool needsCredentials;
    } cases[] = {
        {"http://alice:s3cret@127.0.0.1:8080", "http://***@127.0.0.1:8080", true},
        {"socks5h://tok3n@127.0.0.1:1080\r\nhttp://127.0.0.1:3128", "socks5h://***@127.0.0.1:1080\r\nhttp://127.0.0.1:3128",
         true},
        {"alice:s3cret@127.0.0.1:1", "***@127.0.0.1:1", true},
        {"http://a:b@c:s3cret@127.0.0.1:1\r\n", "http://***@127.0.0.1:1\r\n", true},
        {"# office\r\nhttp://127.0.0.1:3128", "# office\r\nhttp://127.0.0.1:3128", false},
        {"http://127.0.0.1:3128\r\n\r\nsocks5://127.0.0.1:1080", "http://127.0.0.1:3128\r\n\r\nsocks5://127.0.0.1:1080",
         false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        ValueControls before;
        before.setText(ctl::kSeeds, gbk("手机"));
        before.setText(ctl::kProxyList, c.list);
        before.setText(ctl::kRunStore, "redis://carol:s3cret@127.0.0.1:1/0");
        TempDir dir;
        {
            auto store = openStore(dir / "runs.sqlite");
            ASSERT_TRUE(store->beginRun(captureRunOptions(before)));
        }
        std::string files;
        for (const auto& entry : fs::directory_iterator(dir.path())) files += readFile(entry.path());
        EXPECT_EQ(files.find("s3cret"), std::string::npos) << c.list; // the store URL's password neither
        if (c.needsCredentials) {
            EXPECT_EQ(files.find("tok3n"), std::string::npos) << c.list;
            EXPECT_EQ(files.find("alice"), std::string::npos) << c.list;
        }
        auto store = openStore(dir / "runs.sqlite");
        const auto progress = store->resumeNewest();
        ASSERT_TRUE(progress);
        const auto stored = std::find_if(progress->options.begin(), progress->options.end(),
                                         [](const auto& option) { return option.first == ctl::kProxyList; });
        ASSERT_NE(stored, progress->options.end());
        EXPECT_EQ(stored->second, c.kept) << c.list;
        EXPECT_EQ(storedProxiesNeedCredentials(progress->options), c.needsCredentials) << c.list;

        // Resumed with proxies of its own, or none: stored ones without credentials come back,
        // the others leave the box as this run has it.
        ValueControls given;
        given.setText(ctl::kProxyList, "http://bob:n3w@127.0.0.1:9");
        given.setText(ctl::kRunStore, "sqlite");
        applyRunOptions(given, progress->options);
        EXPECT_EQ(given.text(ctl::kProxyList), c.needsCredentials ? "http://bob:n3w@127.0.0.1:9" : c.kept) << c.list;
        EXPECT_EQ(given.text(ctl::kRunStore), "sqlite"); // a stored URL without its password is not taken
    }
}

TEST(RichExport, WritesEachFormatWithItsMetadata) {
    const std::vector<ResultRecord> records = {
        record("抖音直播", "抖音", 1),
        {gbk("a,\"b\""), gbk("360搜索"), gbk(""), gbk("x\ny"), 3, "t"},
    };
    EXPECT_EQ(formatResults(records, ExportFormat::Txt), gbk("抖音直播") + "\r\n" + gbk("a,\"b\"") + "\r\n");
    // 360搜索 is the name of two services here: it tells neither.
    const SourceIndexes indexes = sourceIndexesOf({{0, gbk("百度相关")}, {5, gbk("360搜索")}, {9, gbk("360搜索")}});
    EXPECT_EQ(formatResults(records, ExportFormat::Csv, indexes),
              "\xEF\xBB\xBFkeyword,source,main_word,parent,depth,time,source_index\r\n"
              "抖音直播,百度相关,抖音,抖音,1,2026-12-10T13:45:00+08:00,0\r\n"
              "\"a,\"\"b\"\"\",360搜索,,\"x\ny\",3,t,\r\n");
    EXPECT_EQ(formatResults(records, ExportFormat::Jsonl, indexes),
              "{\"keyword\":\"抖音直播\",\"source\":\"百度相关\",\"main_word\":\"抖音\",\"parent\":\"抖音\","
              "\"depth\":1,\"time\":\"2026-12-10T13:45:00+08:00\",\"source_index\":0}\n"
              "{\"keyword\":\"a,\\\"b\\\"\",\"source\":\"360搜索\",\"main_word\":\"\",\"parent\":\"x\\ny\","
              "\"depth\":3,\"time\":\"t\",\"source_index\":null}\n");
    EXPECT_EQ(formatResults({}, ExportFormat::Csv),
              "\xEF\xBB\xBFkeyword,source,main_word,parent,depth,time,source_index\r\n");

    TempDir dir;
    std::string error;
    for (const auto format : {ExportFormat::Txt, ExportFormat::Csv, ExportFormat::Jsonl, ExportFormat::Xlsx}) {
        const fs::path file = dir / ("out" + std::string(exportExtension(format)));
        ASSERT_TRUE(writeResultsFile(file, records, format, &error)) << error;
        const std::string bytes = readFile(file);
        if (format == ExportFormat::Xlsx) {
            EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4)); // a zip package
        } else {
            EXPECT_EQ(bytes, formatResults(records, format));
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);

    EXPECT_FALSE(writeResultsFile(dir / "missing" / "out.csv", records, ExportFormat::Csv, &error));
    EXPECT_NE(error.find("missing/out.csv"), std::string::npos) << error;
    EXPECT_FALSE(writeResultsFile(dir / "missing" / "out.xlsx", records, ExportFormat::Xlsx, &error));
}

TEST(RichExport, ExtraColumnsAndGroups) {
    std::vector<ResultRecord> records = {record("抖音直播", "抖音", 1), record("=抖音商城", "抖音", 1)};
    records[0].hits = 3, records[0].services = 2;
    records[1].hits = 1, records[1].services = 1;
    ExtraColumns extra = hitColumns(records);
    extra.push_back({"root", {"直播", "商城"}});
    EXPECT_EQ(formatResults(records, ExportFormat::Csv, {{gbk("百度相关"), 1}}, extra),
              "\xEF\xBB\xBFkeyword,source,main_word,parent,depth,time,source_index,hits,services,root\r\n"
              "抖音直播,百度相关,抖音,抖音,1,2026-12-10T13:45:00+08:00,1,3,2,直播\r\n"
              "'=抖音商城,百度相关,抖音,抖音,1,2026-12-10T13:45:00+08:00,1,1,1,商城\r\n");
    EXPECT_NE(formatResults(records, ExportFormat::Jsonl, {}, extra)
                  .find(",\"source_index\":null,\"hits\":3,\"services\":2,\"root\":\"直播\"}"),
              std::string::npos);
    records[0].hits = 0; // a run that did not count hits has no such columns
    EXPECT_TRUE(hitColumns(records).empty());

    TempDir dir;
    std::string error;
    const std::vector<ResultGroup> groups = {{"直播", {0}}, {"(无词根)", {1, 0}}};
    ASSERT_TRUE(writeGroupedResults(dir / "g.txt", records, groups, ExportFormat::Txt, &error)) << error;
    EXPECT_EQ(readFile(dir / "g.txt"), gbk("【直播】 1\r\n抖音直播\r\n\r\n【(无词根)】 2\r\n=抖音商城\r\n抖音直播\r\n"));
    ASSERT_TRUE(writeGroupedResults(dir / "g.csv", records, groups, ExportFormat::Csv, &error)) << error;
    const std::string csv = readFile(dir / "g.csv");
    EXPECT_NE(csv.find(",time,source_index,group\r\n抖音直播,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",(无词根)\r\n抖音直播,百度相关,抖音,抖音,1,2026-12-10T13:45:00+08:00,,(无词根)\r\n"),
              std::string::npos) << csv;
    // Sheet names a workbook would refuse are made valid and unique.
    const std::vector<ResultGroup> awkward = {{"a/b", {0}},
                                             {"[x]", {1}},
                                             {"很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字很长", {0}},
                                             {"很长的名字很长的名字很长的名字很长的名字很长的名字很长的名字很长还有", {1}},
                                             {"'", {0}},
                                             {"", {1}}};
    ASSERT_TRUE(writeGroupedResults(dir / "g.xlsx", records, awkward, ExportFormat::Xlsx, &error)) << error;
    EXPECT_EQ(readFile(dir / "g.xlsx").substr(0, 4), std::string("PK\x03\x04", 4));
}

TEST(RichExport, NamesItsFormats) {
    for (const auto format : {ExportFormat::Txt, ExportFormat::Csv, ExportFormat::Jsonl, ExportFormat::Xlsx}) {
        EXPECT_EQ(parseExportFormat(exportFormatName(format)), format);
        EXPECT_EQ("." + std::string(exportFormatName(format)), exportExtension(format));
    }
    EXPECT_FALSE(parseExportFormat("xls"));
    EXPECT_FALSE(parseExportFormat(""));
}

TEST(StoreSpec, ParsesTheStoreNames) {
    std::string error;
    EXPECT_EQ(parseStoreSpec("", "/h", &error)->kind, StoreSpec::Kind::Files);
    EXPECT_EQ(parseStoreSpec("files", "/h", &error)->kind, StoreSpec::Kind::Files);
    const auto plain = parseStoreSpec("sqlite", "/h", &error);
    EXPECT_EQ(plain->kind, StoreSpec::Kind::Sqlite);
    EXPECT_EQ(plain->path, fs::path("/h/data/runs.sqlite"));
    EXPECT_EQ(parseStoreSpec("sqlite:/tmp/r.db", "/h", &error)->path, fs::path("/tmp/r.db"));
    for (const char* bad : {"sqlite:", "mysql://x", "file"}) {
        EXPECT_FALSE(parseStoreSpec(bad, "/h", &error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos);
    }
}

TEST(IsoTime, HasTheExtendedOffset) {
    const std::string now = isoTimeNow();
    ASSERT_EQ(now.size(), 25u) << now;
    EXPECT_EQ(now[10], 'T');
    EXPECT_TRUE(now[19] == '+' || now[19] == '-') << now;
    EXPECT_EQ(now[22], ':');
}

} // namespace
} // namespace zelkor
