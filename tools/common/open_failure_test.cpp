/*
 * Checks the exit code of every OpenFailure and the damaged-base phrase for two formats looked up
 * by scheme.
 */
#include "tools/common/open_failure.h"

#include <gtest/gtest.h>

#include "msgbase/base_format.h"

namespace kip {
namespace {

TEST(OpenFailureTest, MapsEveryOpenFailureToItsExitCodeAndText) {
  using enum quib::OpenFailure;
  EXPECT_EQ(ExitCodeFor(kNone), 0);
  EXPECT_EQ(ExitCodeFor(kMissing), 66);
  EXPECT_EQ(ExitCodeFor(kLocked), 75);
  EXPECT_EQ(ExitCodeFor(kDamaged), 65);
  EXPECT_EQ(ExitCodeFor(kUnknownFormat), 65);
  EXPECT_EQ(ExitCodeFor(kUnreadable), 74);
  EXPECT_EQ(ExitCodeFor(kNotCreated), 73);
  // The noun comes from each format's descriptor, so each scheme gets its own phrase.
  EXPECT_EQ(FailureText(kDamaged, quib::FormatOfScheme("pkt")), "not a packet, or damaged");
  EXPECT_EQ(FailureText(kDamaged, quib::FormatOfScheme("squish")), "not a Squish base, or damaged");
}

}  // namespace
}  // namespace kip
