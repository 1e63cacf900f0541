// Memory of job reading, bounded by the file: the tree and the events of hostile job files
// hold a small multiple of the text, and a job past the event budget is refused before its
// events exist. Peak memory of whole renders is measured by bench/bench.py --memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed_json.h"
#include "render/job.h"
#include "render/job_file.h"

namespace er {
namespace {

std::string repeated(const std::string& head, const std::string& item, const std::string& tail, size_t count) {
  std::string text = head;
  text.reserve(head.size() + count * (item.size() + 1) + tail.size());
  for (size_t i = 0; i < count; ++i) text.append(i ? "," : "").append(item);
  return text + tail;
}

// What the tree and the job keep of a text: the nodes, links and copied strings in use, and
// the job's lists as allocated.
size_t bytes_kept(const JsonTree& tree, const Job& job) {
  return tree.text.size() + tree.nodes.size() * sizeof(JsonNode) + tree.links.size() * sizeof(uint32_t) +
         tree.unescaped.size() + job.notes.capacity() * sizeof(JobNote) + job.locks.capacity() * sizeof(LockRun) +
         job.locked.capacity() * sizeof(LockedValue) + job.events.capacity() * sizeof(NoteEvent);
}

std::string all_values_locked() {
  std::string values;
  for (int id = 0; id < kValueCount; ++id) {
    if (id > 0) values.push_back(',');
    values.append("\"").append(std::to_string(id)).append("\":0");
  }
  return "{\"locks\":{" + values + "}}";
}

TEST(JobMemory, HostileFilesKeepASmallMultipleOfTheirText) {
  constexpr size_t kCount = 100000;
  struct Row {
    const char* what;
    std::string text;
    size_t events;
  };
  const Row rows[] = {
      {"empty notes", repeated(R"({"out": "x.wav", "beats": 1, "notes": [)", "{}", "]}", kCount), 2 * kCount},
      {"empty locks", repeated(R"({"out": "x.wav", "beats": 1, "locks": [)", "{}", "]}", kCount), kCount},
      {"zeros under an ignored key", repeated(R"({"out": "x.wav", "beats": 1, "ignored": [)", "0", "]}", kCount), 0},
      {"members under an ignored key", repeated(R"({"out": "x.wav", "ignored": {)", "\"k\":0", "}}", kCount), 0},
      {"escaped strings", repeated(R"({"out": "x.wav", "ignored": [)", R"("\n")", "]}", kCount), 0},
      {"notes locking every value", repeated(R"({"out": "x.wav", "notes": [)", all_values_locked(), "]}", 1000), 2000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto parsed = test::parse_json(row.text);
    ASSERT_TRUE(parsed->ok);
    // A value takes at least one byte and a separator, which bounds the nodes.
    EXPECT_LE(parsed->tree.nodes.size(), row.text.size() / 2 + 2);
    Job job;
    std::string error;
    ASSERT_TRUE(prepare_job(parsed->root(), JobDefaults{}, job, error)) << error;
    EXPECT_EQ(job.events.size(), row.events);
    // Empty notes cost most: 52 bytes for the 3 of "{}," (a node, a link, a note record
    // and two events). The peak a render may reach is 32 times the file.
    EXPECT_LE(bytes_kept(parsed->tree, job), 20 * row.text.size());
  }
}

TEST(JobMemory, JobsPastTheEventBudgetAreRefusedBeforeTheirEventsExist) {
  // One empty note listed again and again, by hand: as text it would be far past the file
  // limit.
  const auto parsed = test::parse_json(R"({"out": "x.wav", "notes": [{}]})");
  ASSERT_TRUE(parsed->ok);
  JsonTree& tree = parsed->tree;
  const JsonValue notes = json_find(parsed->root(), "notes");
  const uint32_t note = json_item(notes, 0).index;
  const size_t count = kMaxJobEvents / 2 + 1;
  const auto first = static_cast<uint32_t>(tree.links.size());
  tree.links.resize(tree.links.size() + count, note);
  tree.nodes[notes.index].run = {first, static_cast<uint32_t>(count)};
  EXPECT_EQ(count_job_events(parsed->root()), kMaxJobEvents + 2);

  Job job;
  std::string error;
  EXPECT_FALSE(prepare_job(parsed->root(), JobDefaults{}, job, error));
  EXPECT_EQ(error, "job too large: x.wav");
  EXPECT_EQ(job.events.capacity(), 0u);
  EXPECT_EQ(job.notes.capacity(), 0u);
  EXPECT_FALSE(build_events(parsed->root(), job));
  EXPECT_EQ(job.events.capacity(), 0u);
}

}  // namespace
}  // namespace er
