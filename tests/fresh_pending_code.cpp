// Every test starts with no pending codes: a test whose key left some must
// not hand them to the next.
#include <gtest/gtest.h>

#include "key_wait.h"

namespace {

class FreshPendingCode : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { prova::pending_codes().clear(); }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshPendingCode);
    return true;
}();

}  // namespace
