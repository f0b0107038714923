// The Authenticode check on copies of a stand-in program the build signs, spoils and leaves bare.
#include "hub/core/signature_win.h"

#include <gtest/gtest.h>

#include "common/localcloud_win.h"
#include "common/process_win.h"

namespace hub::core {
namespace {

TEST(Signature, OnlyAnIntactSignedFileIsTrusted) {
    // Windows trusts the build's throw-away authority only while it is in the machine's store.
    const test::TrustedAuthority authority(test::build_path(L"signed\\test_authority.der"));
    EXPECT_TRUE(signature_trusted(test::build_path(L"signed\\started_signed.exe")));
    EXPECT_FALSE(signature_trusted(test::build_path(L"signed\\started_tampered.exe")));
    EXPECT_FALSE(signature_trusted(test::build_path(L"signed\\started_unsigned.exe")));
    EXPECT_FALSE(signature_trusted(test::build_path(L"signed\\no_such_program.exe")));
    EXPECT_FALSE(signature_trusted(L""));
}

}  // namespace
}  // namespace hub::core
