// The tests run inside one QApplication, offscreen unless the environment names a platform.
#include <gtest/gtest.h>

#include <QApplication>

int RunTraySmokeChild();

int main(int argc, char** argv) {
  // The tray's own process of the smoke test on a real display (TraySmokeTest.cpp).
  if (qEnvironmentVariableIsSet("PELLAMY_SMOKE_CHILD")) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    return RunTraySmokeChild();
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
