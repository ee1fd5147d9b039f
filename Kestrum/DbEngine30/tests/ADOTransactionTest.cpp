#include "Kestrum/DbEngine30/ADOTransaction.h"

#include "dataaccess/ADODatabase.h"

#include <gtest/gtest.h>

TEST(ADOTransactionTest, NullDatabaseDoesNothing) {
  int pauses = 0;
  CADOTransaction t(nullptr, true, [&](std::chrono::milliseconds) { ++pauses; });
  EXPECT_FALSE(t.IsActive());
  t.Commit();
  t.Rollback();
  EXPECT_EQ(pauses, 0);
}

TEST(ADOTransactionTest, OtherFailureLeavesTheGuardInactiveWithoutRetry) {
  CADODatabase closed;  // never opened: begin fails, not because of another transaction
  int pauses = 0;
  {
    CADOTransaction t(&closed, true, [&](std::chrono::milliseconds) { ++pauses; });
    EXPECT_FALSE(t.IsActive());
    t.Commit();
  }
  EXPECT_EQ(pauses, 0);
}
