#include "core/press_queue.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

PressRest rest_of(const char* direction) {
  PressRest rest;
  rest.direction = direction;
  return rest;
}

// What pop() hands out, as text: a key's number, or the direction of a rest.
std::string popped(PressQueue& queue) {
  std::optional<PressWork> work = queue.pop();
  if (!work) return "none";
  if (const Key* key = std::get_if<Key>(&*work)) return std::to_string(static_cast<int>(*key));
  return std::get<PressRest>(*work).direction;
}

TEST(PressQueue, TheHooksThreadStartsAPressOnlyWhenNothingIsInHandOrQueued) {
  PressQueue queue;
  ASSERT_TRUE(queue.claim_if_idle());
  EXPECT_FALSE(queue.claim_if_idle());
  queue.push(Key::left);  // came while the 1 was on its way: waits behind that press
  queue.end_claim(rest_of("NEXT"));
  EXPECT_EQ(popped(queue), "NEXT");
  EXPECT_FALSE(queue.claim_if_idle()) << "the pulse is in hand";
  EXPECT_EQ(popped(queue), std::to_string(static_cast<int>(Key::left)));
  queue.push(Key::right);
  EXPECT_FALSE(queue.claim_if_idle()) << "a press is in hand";
  EXPECT_EQ(popped(queue), std::to_string(static_cast<int>(Key::right)));

  // pop() marks the previous work done; here it would wait, so close first.
  queue.close();
  EXPECT_EQ(popped(queue), "none");
  EXPECT_FALSE(queue.claim_if_idle()) << "closed";
}

TEST(PressQueue, ClosingDropsWaitingKeysButNotAPulseWhoseOneIsOut) {
  PressQueue queue;
  ASSERT_TRUE(queue.claim_if_idle());
  queue.push(Key::right);
  queue.end_claim(rest_of("PREV"));
  queue.push(Key::left);
  queue.close();
  EXPECT_EQ(popped(queue), "PREV");
  EXPECT_EQ(popped(queue), "none");
  queue.push(Key::right);
  queue.push(rest_of("NEXT"));
  EXPECT_EQ(popped(queue), "NEXT");
  EXPECT_EQ(popped(queue), "none");
}

}  // namespace
}  // namespace quarnel
