// The event threads hand sent answers on; the workers free them a few at a time, and nothing is kept
// past a full release.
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

TEST(SpentResponsesTest, FreesInBatchesAndAllOnRelease) {
  freed = 0;
  {
    SpentResponses spent;
    for (int i = 0; i < 15; ++i) spent.add(countedResponse());
    spent.releaseSome();
    EXPECT_EQ(freed, 0) << "fewer than a batch wait";
    spent.add(countedResponse());
    spent.releaseSome();
    EXPECT_EQ(freed, 16);
    spent.add(countedResponse());
    spent.release();
    EXPECT_EQ(freed, 17);
    spent.add(countedResponse());
    spent.add(nullptr);  // a request that was never answered
  }
  EXPECT_EQ(freed, 18) << "the rest go with the list";
}

}  // namespace
}  // namespace multisoap::exthost
