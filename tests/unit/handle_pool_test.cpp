#include "base/handle_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shadekit {
namespace {

TEST(HandlePool, StaleHandlesNeverReachANewObject) {
  HandlePool<std::string> pool(HandleKind::Model);
  const int first = pool.Add("first");
  ASSERT_GE(first, 0);
  ASSERT_TRUE(pool.Remove(first));
  EXPECT_FALSE(pool.Remove(first)) << "released twice";
  const int second = pool.Add("second");
  ASSERT_GE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(pool.Find(first), nullptr);
  ASSERT_NE(pool.Find(second), nullptr);
  EXPECT_EQ(*pool.Find(second), "second");
}

// A slot serves one object a generation; once its generations are spent
// it is not used again, so no handle ever released names a later object.
TEST(HandlePool, NoReleasedHandleEverNamesALaterObject) {
  HandlePool<int> pool(HandleKind::Light);
  std::vector<int> released;
  for (int i = 0; i < 5000; ++i) {  // past the 2047 generations of one slot
    const int handle = pool.Add(i);
    ASSERT_GE(handle, 0);
    for (int old : released) ASSERT_NE(handle, old) << "object " << i;
    released.push_back(handle);
    ASSERT_TRUE(pool.Remove(handle));
  }
  const int live = pool.Add(-1);
  for (int old : released) EXPECT_EQ(pool.Find(old), nullptr);
  EXPECT_EQ(*pool.Find(live), -1);
  EXPECT_EQ(pool.LiveCount(), 1);
  pool.Clear();
  EXPECT_EQ(pool.LiveCount(), 0);
}

TEST(HandlePool, RefusesOtherKindsNegativesAndGarbage) {
  HandlePool<int> shaders(HandleKind::Shader);
  HandlePool<int> models(HandleKind::Model);
  const int shader = shaders.Add(1);
  const int model = models.Add(2);
  EXPECT_EQ(models.Find(shader), nullptr);
  EXPECT_EQ(shaders.Find(model), nullptr);
  EXPECT_FALSE(models.Remove(shader));
  for (int bad : {-1, -2, 0, 1, 0x7FFFFFFF, shader + 1})
    EXPECT_EQ(shaders.Find(bad), nullptr) << bad;
  EXPECT_NE(shaders.Find(shader), nullptr);
}

TEST(HandlePool, ClearMakesEveryHandleStale) {
  HandlePool<int> pool(HandleKind::Shader);
  const int a = pool.Add(1), b = pool.Add(2);
  pool.Clear();
  EXPECT_EQ(pool.LiveCount(), 0);
  EXPECT_EQ(pool.Find(a), nullptr);
  EXPECT_EQ(pool.Find(b), nullptr);
  const int c = pool.Add(3);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(*pool.Find(c), 3);
}

}  // namespace
}  // namespace shadekit
