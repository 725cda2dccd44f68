// The kept counts of views by state and of nodes against a recount of the rows, across every
// writer: local appends, changes, trash, restore, conflicts and their resolution, received
// events, erasure and the rebuild; and their distrust of a stamp the tables no longer match.
#include "projection/counts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "projection/rebuild.h"
#include "projection/tests/writers_fixture.h"

namespace vantrel::projection {
namespace {

using namespace testing;

// The kept row as stored, read without the stamp check; none when absent.
std::optional<ProjectionCounts> kept_row(Founded& f) {
    const std::optional<std::string> text = store::get_json_text(f.c(), store::Table::meta, kCountsKey);
    if (!text) return std::nullopt;
    const json::Value v = json::parse_value(*text);
    ProjectionCounts out;
    out.views.active = static_cast<int64_t>(v.find("active")->u64);
    out.views.trash = static_cast<int64_t>(v.find("trash")->u64);
    out.views.conflicts = static_cast<int64_t>(v.find("conflicts")->u64);
    out.nodes = static_cast<int64_t>(v.find("nodes")->u64);
    return out;
}

std::string describe(const ProjectionCounts& c) {
    return "active " + std::to_string(c.views.active) + ", trash " + std::to_string(c.views.trash) + ", conflicts " +
           std::to_string(c.views.conflicts) + ", nodes " + std::to_string(c.nodes);
}

TEST(ProjectionCounts, FollowEveryWriterAsARecountWould) {
    Founded f;
    Peer peer(f, '7');
    Uuid a, b, c, d;
    std::string root_c;

    struct Step {
        std::string name;
        std::function<void()> run;
        ProjectionCounts expected;
    };
    const std::vector<Step> steps = {
        {"append three",
         [&] {
             const std::vector<Uuid> ids = append_events(f.store, {qso("SP1A"), qso("SP2B"), qso("SP3C")}, {}, f.projection);
             a = ids[0], b = ids[1], c = ids[2];
         },
         {{3, 0, 0}, 3}},
        {"edit one", [&] { f.change(a, Change::put(qso("SP1AA"))); }, {{3, 0, 0}, 4}},
        {"move one to the trash", [&] { f.change(b, Change::deletion()); }, {{2, 1, 0}, 5}},
        {"restore it", [&] { f.change(b, Change::restore(qso("SP2B"))); }, {{3, 0, 0}, 6}},
        {"a batch of corrections",
         [&] {
             save_corrections(f.store, {{f.heads(a), a, Change::put(qso("SP1AAA"))}, {f.heads(b), b, Change::deletion()}}, {},
                              f.projection);
         },
         {{2, 1, 0}, 8}},
        {"a received new contact",
         [&] {
             d = Uuid::random_v4();
             peer.send(f, d, EventType::QsoCreated, Change::put(qso("SP4D")));
         },
         {{3, 1, 0}, 9}},
        {"a received concurrent change: conflict",
         [&] {
             root_c = f.heads(c).at(0);
             f.change(c, Change::put(qso("SP3CC")));
             peer.send(f, c, EventType::QsoUpdated, Change::put(qso("SP3CX")), {root_c});
         },
         {{2, 1, 1}, 11}},
        {"a received deletion of a conflict's branch",
         [&] { peer.send(f, d, EventType::QsoDeleted, Change::deletion(), {f.heads(d).at(0)}); },
         {{1, 2, 1}, 12}},
        {"the conflict resolved", [&] { f.change(c, Change::put(qso("SP3C"))); }, {{2, 2, 0}, 13}},
        {"the trash erased",
         [&] {
             f.erase({{b, f.heads(b)}, {d, f.heads(d)}});
         },
         {{2, 0, 0}, 15}},
        {"a rebuild",
         [&] {
             store::in_transaction(f.c(), store::Transaction::Begin::Immediate, [&](store::Connection& conn) {
                 rebuild_projection(conn, store::require_context(f.store), {});
             });
         },
         {{2, 0, 0}, 15}},
        {"a large append",
         [&] { append_events(f.store, std::vector<model::Qso>(40, qso("SP5E")), {}, f.projection); },
         {{42, 0, 0}, 55}},
    };
    for (const Step& step : steps) {
        step.run();
        const ProjectionCounts recount = recount_projection(f.c());
        EXPECT_EQ(describe(recount), describe(step.expected)) << step.name;
        const std::optional<ProjectionCounts> kept = kept_row(f);
        ASSERT_TRUE(kept) << step.name;
        EXPECT_EQ(describe(*kept), describe(recount)) << step.name;
        EXPECT_EQ(describe(read_counts(f.c())), describe(recount)) << step.name;
        EXPECT_EQ(count_events(f.store), kLogCapacity - static_cast<uint64_t>(recount.nodes)) << step.name;
    }
}

TEST(ProjectionCounts, AFailedWriteLeavesThemAsTheRowsAre) {
    Founded f;
    const Uuid a = f.add();
    const std::optional<ProjectionCounts> before = kept_row(f);
    // Stale heads: refused inside the write transaction, after nothing was kept.
    EXPECT_ANY_THROW(apply_qso_change(f.store, a, Change::put(qso("SP9Z")), {std::string(64, 'a')}, f.projection));
    EXPECT_EQ(describe(*kept_row(f)), describe(*before));
    EXPECT_EQ(describe(read_counts(f.c())), describe(recount_projection(f.c())));
}

TEST(ProjectionCounts, AreNotTrustedOnceTheTablesMovedWithoutThem) {
    struct Case {
        std::string name;
        std::function<void(Founded&)> tamper;
    };
    const std::vector<Case> cases = {
        // Another writer that does not keep the counts still takes a change number.
        {"a views row removed elsewhere",
         [](Founded& f) {
             f.c().exec("DELETE FROM views WHERE rowid = (SELECT MIN(rowid) FROM views)");
             next_views_changed(f.c());
         }},
        {"a new views version elsewhere",
         [](Founded& f) {
             f.c().exec("UPDATE views SET state=1 WHERE rowid = (SELECT MIN(rowid) FROM views)");
             bump_views_version(f.c());
         }},
        // A file from before the counts were kept.
        {"no kept row", [](Founded& f) { f.c().exec("DELETE FROM meta WHERE id='projection_counts'"); }},
        {"a kept row that does not read",
         [](Founded& f) {
             f.c().exec("UPDATE views SET state=2");
             f.c().exec("UPDATE meta SET json='{\"active\":-1' WHERE id='projection_counts'");
         }},
        {"a kept row with a member missing",
         [](Founded& f) {
             f.c().exec("UPDATE views SET state=2");
             f.c().exec("UPDATE meta SET json=json_remove(json, '$.nodes') WHERE id='projection_counts'");
         }},
    };
    for (const Case& c : cases) {
        Founded f;
        append_events(f.store, std::vector<model::Qso>(5, qso()), {}, f.projection);
        c.tamper(f);
        const ProjectionCounts recount = recount_projection(f.c());
        EXPECT_EQ(describe(read_counts(f.c())), describe(recount)) << c.name;
        // The next write starts from the recount and keeps them again.
        f.add();
        const ProjectionCounts after = recount_projection(f.c());
        EXPECT_EQ(after.nodes, recount.nodes + 1) << c.name;
        ASSERT_TRUE(kept_row(f)) << c.name;
        EXPECT_EQ(describe(*kept_row(f)), describe(after)) << c.name;
        EXPECT_EQ(describe(read_counts(f.c())), describe(after)) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::projection
