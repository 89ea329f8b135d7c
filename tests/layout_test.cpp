#include "model/layout.h"

#include <gtest/gtest.h>

#include "model/configuration.h"

namespace eis {
namespace {

TEST(Layout, RowsAndColumnsOfBothConfigurations) {
  const configuration n27 = n27_configuration();
  const configuration n25 = n25_configuration();
  EXPECT_EQ(column(n27, 16, 0), 432);
  EXPECT_EQ(column(n25, 16, 0), 400);
  EXPECT_EQ(boundary_row(n27, 30), 530);
  EXPECT_EQ(boundary_row(n25, 30), 490);
  EXPECT_EQ(interior_row(25, 15), 495);
  EXPECT_EQ(closure_row_real(n27), 540);
  EXPECT_EQ(terminal_column_imag(n25), 501);
}

}  // namespace
}  // namespace eis
