// The ways a user ends the fallback screen's wait for a key, given to a
// running demo: shared by the OpenGL and the Wine runs of the same checks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "demo_session.h"

namespace test_support {

enum class FallbackEnding { Key, KeyAfterCapsLock, MouseClick, WindowClose };

// Gives the ending; for Caps Lock, first checks that the toggle alone leaves
// the demo waiting, for `settle` each time.
inline void EndFallbackWait(DemoSession& demo, FallbackEnding ending,
                            std::chrono::milliseconds settle) {
  switch (ending) {
    case FallbackEnding::Key: ASSERT_TRUE(demo.HoldKey("a")); break;
    case FallbackEnding::KeyAfterCapsLock:
      ASSERT_TRUE(demo.HoldKey("Caps_Lock"));
      std::this_thread::sleep_for(settle);
      EXPECT_TRUE(demo.Running()) << "Caps Lock alone ended the wait";
      ASSERT_TRUE(demo.HoldKey("Caps_Lock"));  // leave the server's lock state as it was
      std::this_thread::sleep_for(settle / 2);
      EXPECT_TRUE(demo.Running());
      ASSERT_TRUE(demo.HoldKey("space"));
      break;
    case FallbackEnding::MouseClick: ASSERT_TRUE(demo.ClickMouse(320, 240)); break;
    case FallbackEnding::WindowClose: ASSERT_TRUE(demo.RequestClose()); break;
  }
}

}  // namespace test_support
