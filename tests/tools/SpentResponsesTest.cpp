// The event threads hand sent answers on; the workers free them one at a time, or many at once when
// the list has grown long, and nothing is kept past a full release.
#include "tools/extension-host/SpentResponses.h"

#include <gtest/gtest.h>

#include <vector>

namespace multisoap::exthost {
namespace {

int freed = 0;

MHD_Response* countedResponse() {
  static char body[] = "answer";
  return MHD_create_response_from_buffer_with_free_callback_cls(sizeof body - 1, body, [](void*) { ++freed; },
                                                                nullptr);
}

TEST(SpentResponsesTest, FreesOneAtATimeInBatchesAndAllOnRelease) {
  freed = 0;
  {
    SpentResponses spent;
    EXPECT_FALSE(spent.releaseOne());
    spent.add(countedResponse());
    spent.add(countedResponse());
    EXPECT_TRUE(spent.releaseOne());
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(spent.releaseOne());
    EXPECT_FALSE(spent.releaseOne());
    EXPECT_EQ(freed, 2);

    for (int i = 0; i < 63; ++i) spent.add(countedResponse());
    spent.releaseSome();
    EXPECT_EQ(freed, 2) << "fewer than a batch wait";
    spent.add(countedResponse());
    spent.releaseSome();
    EXPECT_EQ(freed, 66);
    spent.add(countedResponse());
    spent.release();
    EXPECT_EQ(freed, 67);
    spent.add(countedResponse());
    spent.add(nullptr);  // a request that was never answered
  }
  EXPECT_EQ(freed, 68) << "the rest go with the list";
}

}  // namespace
}  // namespace multisoap::exthost
