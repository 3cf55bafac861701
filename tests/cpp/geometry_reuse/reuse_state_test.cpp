/*
 * Tests the geometry group table and the reuse state. validate_reuse_inputs reports only its first
 * failing check, and read_reuse_state reads JSON text behind a schema version gate. The helpers
 * doc and state_of build states from views, and check turns a validation result into "ok" or the
 * error message, so each case is one string comparison. Most cases pin the order in which checks
 * run, since that order decides which message wins.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "geometry_reuse/group_set.h"
#include "geometry_reuse/reuse_planner.h"
#include "geometry_reuse/reuse_state.h"
#include "json/json_reader.h"

namespace om::geometry_reuse {
namespace {

// Keys and hashes are views: literals here, or texts the test keeps.
KnownDocument doc(std::string_view key, GroupHashViews groups, double ack = 1, double exp = 100) {
  // The defaults 1 and 100 are finite, so only cases that pass other timestamps reach the
  // timestamp checks.
  KnownDocument d;
  d.key = key;
  d.groups.entries = std::move(groups);
  d.acknowledged_at = ack;
  d.expires_at = exp;
  return d;
}

ReuseState state_of(std::vector<KnownDocument> docs, GroupHashViews last = {}) {
  ReuseState s;
  s.documents.value = std::move(docs);
  s.last_hashes.value.entries = std::move(last);
  return s;
}

std::string check(const GroupHashes& current, const ReuseState& s, double now) {
  const auto r = validate_reuse_inputs(current, s, now);
  return r.ok() ? "ok" : r.error().message();
}

TEST(GroupSet, NameOrderAndLists) {
  std::string names;
  // Mask 0x3f sets rows 0 to 5, and the callback gets them sorted by name, not in row order.
  for_each_in_name_order(0x3f, [&](std::size_t row) {
    names += GEOMETRY_GROUPS[row].name;
    names += ' ';
  });
  EXPECT_EQ(names,
            "context-geometry geometries ground-geometry ground-materials vegetation "
            "vegetation-instances ");
  EXPECT_EQ(group_list_text(0), "[]");
  // Row 0 is "geometries" and row 5 is "ground-materials", listed in name order.
  EXPECT_EQ(group_list_text(group_bit(0) | group_bit(5)), R"(["geometries", "ground-materials"])");
  EXPECT_EQ(kEligibleMask, group_bit(0) | group_bit(1) | group_bit(2) | group_bit(4));
}

// Timestamps beyond the double range never reach the state from text (the reader refuses them),
// so the document timestamps' checks are reached here.
TEST(ReuseState, ValidationOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const GroupHashViews g = {{"geometries", "h"}};
  const GroupHashes cur = {{"geometries", "h"}};
  EXPECT_EQ(check(cur, state_of({doc("a", g, inf)}), 0),
            "reuse timestamp must be finite: acknowledged_at");
  EXPECT_EQ(check(cur, state_of({doc("a", g, 1, -inf)}), 0),
            "reuse timestamp must be finite: expires_at");
  // With both timestamps NaN, acknowledged_at is reported, so it is checked before expires_at.
  EXPECT_EQ(check(cur, state_of({doc("a", g, nan, nan)}), 0),
            "reuse timestamp must be finite: acknowledged_at");
  // Empty groups come before the timestamps of the same document.
  EXPECT_EQ(check({}, state_of({doc("k", {}, nan)}), 0), "known document has no groups: k");
  // now comes first of all, ahead of unknown names anywhere.
  EXPECT_EQ(check({{"x", "h"}}, state_of({doc("a", {{"y", "h"}})}, {{"z", "h"}}), nan),
            "reuse timestamp must be finite: now");
  // The first unknown name by bytes, not by position.
  EXPECT_EQ(check({}, state_of({doc("a", {{"geometries", "h"}, {"b", "h"}, {"a", "h"}})}), 0),
            "unknown geometry group in reuse state: a");
  // Names match with case, so "Geometries" is unknown too, and "G" sorts before it as its prefix.
  EXPECT_EQ(check({}, state_of({}, {{"Geometries", "h"}, {"G", "h"}}), 0),
            "unknown geometry group in reuse state: G");
  // A document's timestamps are judged ahead of its names; an earlier document decides.
  EXPECT_EQ(check({}, state_of({doc("a", {{"q", "h"}}, inf)}), 0),
            "reuse timestamp must be finite: acknowledged_at");
  // Document a fails for its empty groups before document b's unknown name is looked at.
  EXPECT_EQ(check({}, state_of({doc("a", {}), doc("b", {{"q", "h"}})}), 0),
            "known document has no groups: a");
  // The same key: equal maps pass whatever the timestamps; any difference conflicts, and the
  // conflict is judged after the later document's own checks.
  EXPECT_EQ(check({}, state_of({doc("k", g, 1, 2), doc("k", g, 5, 9)}), 0), "ok");
  EXPECT_EQ(check({}, state_of({doc("k", g), doc("k", {{"geometries", "h2"}})}), 0),
            "conflicting group maps for known document key: k");
  // A map with one more group conflicts as well.
  EXPECT_EQ(check({}, state_of({doc("k", g), doc("k", {{"geometries", "h"}, {"vegetation", "h"}})}), 0),
            "conflicting group maps for known document key: k");
  // The later document's unknown name is reported rather than the conflict.
  EXPECT_EQ(check({}, state_of({doc("k", g), doc("k", {{"nope", "h"}})}), 0),
            "unknown geometry group in reuse state: nope");
}

// Many documents under few keys: the same-key rule is one map lookup a document.
TEST(ReuseState, ManyDocumentsSameKeys) {
  const std::string_view keys[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6"};
  const std::string_view hashes[] = {"h0", "h1", "h2", "h3", "h4", "h5", "h6"};
  std::vector<KnownDocument> docs;
  // Key and hash share the index i % 7, so each key always comes with the same map and no conflict
  // arises among the 100000 documents.
  for (int i = 0; i < 100000; ++i) docs.push_back(doc(keys[i % 7], {{"geometries", hashes[i % 7]}}));
  EXPECT_EQ(check({}, state_of(docs), 0), "ok");
  // k3 was always paired with h3, so h4 gives it a second map.
  docs.push_back(doc("k3", {{"geometries", "h4"}}));
  EXPECT_EQ(check({}, state_of(docs), 0), "conflicting group maps for known document key: k3");
}

std::string read(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  auto s = read_reuse_state(parsed.value().root());
  // read returns the error message, or the counts of documents and last hashes read.
  if (!s.ok()) return s.error().message();
  return std::to_string(s.value().docs().size()) + " documents, " +
         std::to_string(s.value().last().size()) + " last hashes";
}

TEST(ReuseState, VersionGateThenTextOrder) {
  // Anything that is not an object whose schema_version is the integer 1 reads as an empty state.
  // This includes 1.0, 1e0, a string, null and a second schema_version member, and the invalid
  // documents value 5 is never looked at.
  for (const char* gated : {"null", "[]", "{}", R"({"schema_version":2,"documents":5})",
                            R"({"schema_version":1.0,"documents":5})",
                            R"({"schema_version":1e0,"documents":5})",
                            R"({"schema_version":-1,"documents":5})",
                            R"({"schema_version":"1","documents":5})",
                            R"({"schema_version":null,"documents":5})",
                            R"({"schema_version":1,"schema_version":2,"documents":5})"}) {
    EXPECT_EQ(read(gated), "0 documents, 0 last hashes") << gated;
  }
  EXPECT_EQ(read(R"({"schema_version":1})"), "0 documents, 0 last hashes");
  // Members may come in any order, an unknown one such as "x" is skipped, and a document may be an
  // array of key, groups, acknowledged_at and expires_at.
  EXPECT_EQ(read(R"({"documents":[["k",{"geometries":"h"},1,2]],"schema_version":1,"x":[{}]})"),
            "1 documents, 0 last hashes");
  const std::string m = "malformed reuse state schema_version=1: ";
  EXPECT_EQ(read(R"({"schema_version":1,"documents":null})"),
            m + "invalid type: null, expected a sequence");
  EXPECT_EQ(read(R"({"schema_version":1,"last_hashes":{"geometries":5}})"),
            m + "invalid type: integer `5`, expected a string");
  // Text order: the member met first decides.
  EXPECT_EQ(read(R"({"documents":[{"key":"k"}],"schema_version":1,"last_hashes":[]})"),
            m + "missing field `groups`");
  EXPECT_EQ(read(R"({"last_hashes":[],"schema_version":1,"documents":[{"key":"k"}]})"),
            m + "invalid type: sequence, expected a map");
  EXPECT_EQ(read(R"({"schema_version":1,"documents":[{"key":"k","groups":{},"acknowledged_at":1}]})"),
            m + "missing field `expires_at`");
  // Three elements are too few for the four fields.
  EXPECT_EQ(read(R"({"schema_version":1,"documents":[["k",{},1]]})"),
            m + "invalid length 3, expected struct KnownDocument with 4 elements");
  EXPECT_EQ(read(R"({"schema_version":1,"documents":[["k",{},1,2,3]]})"),
            m + "invalid length 5, expected fewer elements in array");
  // Elements are read in order, so the string in the fourth place is refused before the fifth
  // element makes the array too long.
  EXPECT_EQ(read(R"({"schema_version":1,"documents":[["k",{},1,"x",3]]})"),
            m + "invalid type: string \"x\", expected f64");
  EXPECT_EQ(read(R"({"schema_version":1,"documents":[7]})"),
            m + "invalid type: integer `7`, expected struct KnownDocument");
}

}  // namespace
}  // namespace om::geometry_reuse
