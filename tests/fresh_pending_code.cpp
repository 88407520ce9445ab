// Every test starts with no pending second code: a test whose key left
// one must not hand it to the next.
#include <gtest/gtest.h>

#include "key_wait.h"

namespace {

class FreshPendingCode : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { prova::pending_code() = -1; }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshPendingCode);
    return true;
}();

}  // namespace
