// The tray on a real X display: Xvfb with trayer as the notification area. The test starts both
// and runs this test program again as the tray's process (RunTraySmokeChild), so that its
// QApplication is made for the X display rather than offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Pellamy/QtFrameServices.h"
#include "Pellamy/tests/ChildProcess.h"
#include "Pellamy/tests/TrayTestSupport.h"

namespace {

std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string candidate = list.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

template <class Done>
bool Await(Done done, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

TEST(TraySmokeTest, IconAppearsInTheTrayAndItsMenuOpens) {
  const std::string xvfb = FindProgram("Xvfb");
  const std::string trayer = FindProgram("trayer");
  if (xvfb.empty() || trayer.empty())
    GTEST_SKIP() << "needs Xvfb and trayer (Debian packages xvfb and trayer) for a display with a tray";

  TestEnvironment env;
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  ChildProcess server;
  ASSERT_TRUE(server.Start(xvfb, {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"},
                           pipeFds[1]));
  close(pipeFds[1]);
  // Xvfb writes its display number on a line of its own once it accepts clients.
  std::string display, output;
  struct timeval tv = {30, 0};
  fd_set fds;
  while (display.empty()) {
    FD_ZERO(&fds);
    FD_SET(pipeFds[0], &fds);
    if (select(pipeFds[0] + 1, &fds, nullptr, nullptr, &tv) <= 0) break;
    char buffer[256];
    ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
    size_t line = 0;
    for (size_t end; (end = output.find('\n', line)) != std::string::npos; line = end + 1) {
      std::string text = output.substr(line, end - line);
      if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) display = ":" + text;
    }
  }
  close(pipeFds[0]);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << output;

  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("PELLAMY_SMOKE_CHILD", trayer.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // The X platform plugin's D-Bus and font libraries keep caches to the end: not ours to free.
  std::ofstream(env / "lsan.supp") << "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libxcb\n";
  setenv("LSAN_OPTIONS", ("suppressions=" + (env / "lsan.supp")).c_str(), 1);
  // libxkbcommon-x11 gives strndup a reply buffer that ends at the length it passes, with no
  // NUL after it: a valid read that strict string checks report.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", ((asan && *asan ? std::string(asan) + ":" : std::string()) + "strict_string_checks=0").c_str(), 1);
  int outputPipe[2];
  ASSERT_EQ(pipe2(outputPipe, O_CLOEXEC), 0);
  ChildProcess child;
  ASSERT_TRUE(child.Start("/proc/self/exe", {"pellamy_unit_tests"}, outputPipe[1]));
  close(outputPipe[1]);
  const int code = child.Wait(std::chrono::seconds(120));
  std::string said;
  char buffer[512];
  fcntl(outputPipe[0], F_SETFL, O_NONBLOCK);
  for (ssize_t got; (got = read(outputPipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(got));
  close(outputPipe[0]);
  EXPECT_EQ(code, 0) << said;
  std::printf("%s", said.c_str());
  EXPECT_NE(said.find("menu open with 31 items"), std::string::npos) << said;
  EXPECT_NE(said.find("icon back in the new tray"), std::string::npos) << said;
}

}  // namespace

namespace {

ChildProcess StartTrayHost(const char* trayer) {
  ChildProcess host;
  host.Start(trayer, {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                      "--SetDockType", "true"});
  return host;
}

}  // namespace

// The tray's process of the smoke test, with the notification area (trayer, named by
// PELLAMY_SMOKE_CHILD) as its own child: 0 when the icon showed in the tray, a right-click on it
// opened the menu, and the icon came back after the tray host was restarted; otherwise a reason
// on standard error.
int RunTraySmokeChild() {
  const QByteArray trayer = qgetenv("PELLAMY_SMOKE_CHILD");
  ChildProcess host = StartTrayHost(trayer.constData());
  TestEnvironment env;
  RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
  QtTrayIcon tray;
  FakeBoxes boxes;
  FakeShell shell;
  FakeDialogs dialogs;
  FrameSettings settings;
  settings.programFolder = env / "program";
  settings.iconAttempts = 60;
  settings.iconRetryMs = 500;
  settings.timerMs = 200;
  settings.quit = [](int) {};
  CMainFrame frame(FrameServices{&tray, &boxes, &shell, &dialogs}, SendPipeCommand, settings);
  frame.Create();
  if (!Await([&] { return frame.IconInstalled() && !tray.Icon().geometry().isEmpty(); }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the icon did not appear in the tray (tray available: %d, installed: %d)\n",
                 QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0, frame.IconInstalled() ? 1 : 0);
    return 2;
  }
  if (tray.Icon().toolTip() != QStringLiteral("Velmora Assist")) {
    std::fprintf(stderr, "wrong tooltip\n");
    return 3;
  }
  // A right-click on the icon's own window, as the tray host passes it on.
  const QRect where = tray.Icon().geometry();
  QWidget* iconWindow = nullptr;
  // Qt's window of the icon, embedded in the tray host's window.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && QLatin1String(widget->metaObject()->className()) == QLatin1String("QSystemTrayIconSys"))
      iconWindow = widget;
  if (!iconWindow) {
    std::fprintf(stderr, "no window under the icon at %d,%d\n", where.center().x(), where.center().y());
    return 4;
  }
  const QPointF local(iconWindow->width() / 2.0, iconWindow->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, local, iconWindow->mapToGlobal(local), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QApplication::sendEvent(iconWindow, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, iconWindow->mapToGlobal(local), Qt::RightButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(iconWindow, &release);
  if (!Await([&] { return frame.OpenMenu() && frame.OpenMenu()->isVisible(); }, std::chrono::seconds(20))) {
    std::fprintf(stderr, "the menu did not open\n");
    return 5;
  }
  if (frame.OpenMenu()->actions().size() != 31) {
    std::fprintf(stderr, "the menu holds %d items\n", static_cast<int>(frame.OpenMenu()->actions().size()));
    return 6;
  }
  std::printf("icon at %d,%d %dx%d; menu open with %d items\n", where.x(), where.y(), where.width(), where.height(),
              static_cast<int>(frame.OpenMenu()->actions().size()));
  frame.OpenMenu()->hide();

  // The tray host goes and a new one comes: the icon must go up in the new one.
  host.Kill();
  if (!Await([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(20))) {
    std::fprintf(stderr, "the tray stayed after its host was ended\n");
    return 7;
  }
  ChildProcess second = StartTrayHost(trayer.constData());
  if (!Await([&] { return QSystemTrayIcon::isSystemTrayAvailable() && frame.IconInstalled() &&
                          !tray.Icon().geometry().isEmpty(); },
             std::chrono::seconds(30))) {
    std::fprintf(stderr, "the icon did not come back in the new tray\n");
    return 8;
  }
  std::printf("icon back in the new tray\n");
  std::fflush(stdout);
  return 0;
}
