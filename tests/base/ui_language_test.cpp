/*
 * Checks that tr() chooses between its German and English argument by a global flag read at each
 * call, so set_ui_english() takes effect at once in both directions.
 */
#include "base/ui_language.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Tr, FollowsTheFlagAtEachCall) {
  set_ui_english(false);
  EXPECT_EQ(tr("Netzwerk nicht gefunden", "Network not found"), "Netzwerk nicht gefunden");
  set_ui_english(true);
  EXPECT_TRUE(ui_english());
  EXPECT_EQ(tr("Netzwerk nicht gefunden", "Network not found"), "Network not found");
  set_ui_english(false);
  EXPECT_EQ(tr("Netzwerk nicht gefunden", "Network not found"), "Netzwerk nicht gefunden");
}

}  // namespace
}  // namespace corvane
