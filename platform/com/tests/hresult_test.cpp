/*
 * Tests that HResultText names known OPC and dispatch codes and prints unknown ones in
 * hexadecimal, and that OPC_S_CLAMP counts as success and OPC_E_INVALIDPID as failure.
 */
#include <gtest/gtest.h>

#include "platform/com/hresult.h"

namespace talvern::platform {
namespace {

TEST(HResultText, names_known_results_and_shows_others_in_hexadecimal) {
  EXPECT_EQ(HResultText(OPC_E_UNKNOWNITEMID), "The item is not known to the server.");
  EXPECT_EQ(HResultText(DISP_E_TYPEMISMATCH), "Type mismatch.");
  EXPECT_EQ(HResultText(static_cast<HRESULT>(0x80041234)), "Unknown error 0x80041234.");
  EXPECT_TRUE(SUCCEEDED(OPC_S_CLAMP));
  EXPECT_TRUE(FAILED(OPC_E_INVALIDPID));
}

}  // namespace
}  // namespace talvern::platform
