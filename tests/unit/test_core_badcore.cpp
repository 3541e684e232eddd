// A core library that loads but gives no usable object: the wrapper reports it like
// a missing core, unloads it again, and the backend keeps working without it.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "vcsdkwrapper.h"

TEST(CoreBadCore, NoUsableObjectMeansNotLoaded) {
    const char *expect = getenv("KAVRIN1_BADCORE_MESSAGE");
    ASSERT_NE(nullptr, expect);
    for (int round = 0; round < 2; ++round) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(static_cast<int32_t>(VC_ERR_CORE_NOT_LOADED), vcsdkwrapper_Initialize(nullptr, 0));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(expect)) << err;
        EXPECT_EQ('\n', err.empty() ? 0 : err.back());
        EXPECT_EQ(nullptr, dlhandle);
        EXPECT_EQ(nullptr, pp);
        EXPECT_EQ(0, vcsdkwrapper_UnInitialize());
        EXPECT_EQ(0, vcsdkwrapper_CheckConnection());
    }
}
