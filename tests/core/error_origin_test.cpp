// Debug builds say where an error flag was first raised; release builds
// keep nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <vesk/vesk.h>

#include "internal/vesk_core_internal.h"

namespace {

using vesk::detail::error_origin;

constexpr int raise_line = __LINE__ + 2;
int raise_format(bool fail) {
  VESK_FAIL_IF(fail, VESK_ERR_FORMAT);
  return 0;
}
int pass_on(bool fail) {
  VESK_TRY(raise_format(fail));
  return 0;
}
int plain_return() { return VESK_ERR_FILEREAD; }
constexpr int try_line = __LINE__ + 2;
int pass_plain() {
  VESK_TRY(plain_return());
  return 0;
}

bool ends_with(const char *text, const char *suffix) {
  const std::string t = text != nullptr ? text : "";
  return t.size() >= std::strlen(suffix) && t.compare(t.size() - std::strlen(suffix), std::string::npos, suffix) == 0;
}

class ErrorOrigin : public testing::Test {
 protected:
  void SetUp() override {
    if (!VESK_ERROR_ORIGIN)
      GTEST_SKIP() << "release build: no error origins are kept";
    vesk::detail::clear_error_origin();
  }
  void TearDown() override { vesk::detail::set_alloc_countdown(-1); }
};

TEST_F(ErrorOrigin, ARaiseIsRecordedWhereItHappenedNotWhereItPassed) {
  EXPECT_EQ(pass_on(true), VESK_ERR_FORMAT);
  const auto o = error_origin();
  EXPECT_EQ(o.flags, VESK_ERR_FORMAT);
  EXPECT_TRUE(ends_with(o.file, "error_origin_test.cpp"));
  EXPECT_EQ(o.line, raise_line);
  EXPECT_STREQ(o.expression, "fail");
}

TEST_F(ErrorOrigin, APlainReturnIsTracedToTheInnermostTry) {
  EXPECT_EQ(pass_plain(), VESK_ERR_FILEREAD);
  const auto o = error_origin();
  EXPECT_EQ(o.flags, VESK_ERR_FILEREAD);
  EXPECT_STREQ(o.expression, "plain_return()");
  EXPECT_EQ(o.line, try_line);
}

TEST_F(ErrorOrigin, ANewErrorReplacesTheLastOne) {
  EXPECT_EQ(pass_on(true), VESK_ERR_FORMAT);
  EXPECT_EQ(pass_on(false), 0);
  EXPECT_EQ(error_origin().flags, VESK_ERR_FORMAT);  // success leaves it
  EXPECT_EQ(pass_plain(), VESK_ERR_FILEREAD);
  EXPECT_EQ(error_origin().flags, VESK_ERR_FILEREAD);
  vesk::detail::clear_error_origin();
  EXPECT_EQ(error_origin().flags, 0);
  EXPECT_EQ(error_origin().file, nullptr);
}

TEST_F(ErrorOrigin, AFailedAllocationInsideTheLibraryIsTracedToTheAllocator) {
  vesk_handle handle = nullptr;
  vesk::detail::set_alloc_countdown(0);
  EXPECT_EQ(vesk_make_handle(&handle), VESK_ERR_ALLOC);
  vesk::detail::set_alloc_countdown(-1);
  const auto o = error_origin();
  EXPECT_EQ(o.flags, VESK_ERR_ALLOC);
  EXPECT_TRUE(ends_with(o.file, "alloc.cpp")) << (o.file ? o.file : "(none)");
}

}  // namespace
