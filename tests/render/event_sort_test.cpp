// The event list of long jobs: sorted exactly as a stable sort by (time, kind) would, and no
// more room held than the events need.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "parsed_json.h"
#include "render/job.h"

namespace er {
namespace {

bool same_record(const NoteEvent& a, const NoteEvent& b) { return a.time == b.time && a.slot == b.slot; }

// Many repeated keys, times of either sign and the int32 ends, built in append order (the
// source index is the position), so that any reordering of equals shows.
std::vector<NoteEvent> mixed_events(size_t count) {
  std::vector<NoteEvent> events(count);
  uint32_t state = 12345u;
  const int32_t times[] = {0, 1, 2, 48000, -1, INT32_MAX, INT32_MIN, 7};
  for (size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    events[i] = make_event(times[(state >> 8) % std::size(times)], NoteEventKind(static_cast<int32_t>((state >> 20) % 3)),
                           static_cast<uint32_t>(i));
  }
  return events;
}

TEST(EventSort, MatchesAStableSortRecordForRecord) {
  for (size_t count : {0u, 1u, 2u, 3u, 31u, 1000u, 20000u}) {
    SCOPED_TRACE(count);
    std::vector<NoteEvent> events = mixed_events(count);
    std::vector<NoteEvent> expected = events;
    std::stable_sort(expected.begin(), expected.end(), [](const NoteEvent& a, const NoteEvent& b) {
      return a.time != b.time ? a.time < b.time : event_kind(a) < event_kind(b);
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
  const auto text = test::parse_json(R"({"out": "x.wav", "notes": [)" + notes +
                                     R"(, 5, []], "locks": [{}, {"beat": 1}, "x"]})");
  ASSERT_TRUE(text->ok);
  Job job;
  std::string error;
  ASSERT_TRUE(read_job(text->root(), JobDefaults{}, job, error)) << error;
  EXPECT_EQ(count_job_events(text->root()), 602u);
  build_events(text->root(), job);
  EXPECT_EQ(job.events.size(), 602u);
  EXPECT_EQ(job.events.capacity(), job.events.size());
  EXPECT_EQ(job.notes.capacity(), 300u);
  EXPECT_EQ(job.locks.capacity(), 2u);
}

}  // namespace
}  // namespace er
