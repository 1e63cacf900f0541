// The event list of long jobs: sorted exactly as a stable sort by (time, kind) would,
// every record moved whole, and no more room held than the events need.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "json/json_parser.h"
#include "render/job.h"

namespace er {
namespace {

bool same_record(const NoteEvent& a, const NoteEvent& b) {
  return a.time == b.time && a.kind == b.kind && a.pitch == b.pitch && a.velocity == b.velocity &&
         a.slide == b.slide && std::memcmp(a.lock_mask, b.lock_mask, sizeof a.lock_mask) == 0 &&
         std::memcmp(a.values, b.values, sizeof a.values) == 0;
}

// Many repeated keys, times of either sign and the int32 ends, and records that differ
// beyond their keys, so that any reordering of equals or any torn record shows.
std::vector<NoteEvent> mixed_events(size_t count) {
  std::vector<NoteEvent> events(count);
  uint32_t state = 12345u;
  const int32_t times[] = {0, 1, 2, 48000, -1, INT32_MAX, INT32_MIN, 7};
  for (size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    NoteEvent& ev = events[i];
    ev.time = times[(state >> 8) % std::size(times)];
    ev.kind = NoteEventKind(static_cast<int32_t>((state >> 20) % 3));
    ev.pitch = static_cast<int32_t>(i);
    ev.velocity = static_cast<int32_t>(state >> 25);
    ev.lock_mask[0] = state;
    ev.lock_mask[1] = ~state;
    for (int j = 0; j < kValueCount; ++j) ev.values[j] = static_cast<float>(i) + 0.5f * static_cast<float>(j);
  }
  return events;
}

TEST(EventSort, MatchesAStableSortRecordForRecord) {
  for (size_t count : {0u, 1u, 2u, 3u, 31u, 1000u, 20000u}) {
    SCOPED_TRACE(count);
    std::vector<NoteEvent> events = mixed_events(count);
    std::vector<NoteEvent> expected = events;
    std::stable_sort(expected.begin(), expected.end(), [](const NoteEvent& a, const NoteEvent& b) {
      return a.time != b.time ? a.time < b.time : static_cast<int32_t>(a.kind) < static_cast<int32_t>(b.kind);
    });
    sort_events(events);
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) ASSERT_TRUE(same_record(events[i], expected[i])) << i;
  }
}

TEST(EventSort, AlreadySortedAndReversedListsComeOutInOrder) {
  std::vector<NoteEvent> forward(600);
  for (size_t i = 0; i < forward.size(); ++i) forward[i].time = static_cast<int32_t>(i);
  std::vector<NoteEvent> backward(forward.rbegin(), forward.rend());
  sort_events(forward);
  sort_events(backward);
  for (size_t i = 0; i < forward.size(); ++i) {
    EXPECT_EQ(forward[i].time, static_cast<int32_t>(i));
    EXPECT_EQ(backward[i].time, static_cast<int32_t>(i));
  }
}

TEST(EventSort, BuildingHoldsNoRoomBeyondTheEvents) {
  std::string notes;
  for (int i = 0; i < 300; ++i) notes += (i ? ", " : "") + std::string(R"({"start": )") + std::to_string(i % 7) + "}";
  const std::string text = R"({"out": "x.wav", "notes": [)" + notes + R"(, 5, []], "locks": [{}, {"beat": 1}, "x"]})";
  JsonValue root;
  JsonParser parser{text};
  ASSERT_TRUE(parse_json_value(parser, root));
  Job job;
  std::string error;
  ASSERT_TRUE(read_job(root, JobDefaults{}, job, error)) << error;
  build_events(root, job);
  EXPECT_EQ(job.events.size(), 602u);
  EXPECT_EQ(job.events.capacity(), job.events.size());
}

}  // namespace
}  // namespace er
