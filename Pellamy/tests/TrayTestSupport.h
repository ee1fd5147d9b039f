// Stand-ins for the tray's desktop and a fake helper service on a test pipe.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Pellamy/FrameServices.h"
#include "Pellamy/MainFrame.h"
#include "common/PipeClient.h"
#include "common/Registry.h"
#include "deskutil/UserName.h"
#include "platform/pipe/MessagePipe.h"
#include "platform/tests/helper/TestFolders.h"

class FakeTray : public ITrayIcon {
 public:
  bool available = true;
  int failAdds = 0;  // this many Add calls fail first
  int adds = 0;
  bool shown = false;
  TrayState state = TrayState::Main;
  std::u16string tooltip;
  std::function<void(TrayClick)> handler;

  bool IsTrayAvailable() const override { return available; }
  bool Add(TrayState s, const std::u16string& tip) override {
    ++adds;
    if (!available || failAdds > 0) {
      if (failAdds > 0) --failAdds;
      return false;
    }
    shown = true;
    state = s;
    tooltip = tip;
    return true;
  }
  bool Modify(TrayState s, const std::u16string& tip) override {
    state = s;
    tooltip = tip;
    return shown && available;
  }
  void Remove() override { shown = false; }
  void SetClickHandler(std::function<void(TrayClick)> h) override { handler = std::move(h); }
};

struct ShownBox {
  std::u16string text;
  std::u16string caption;
  MessageIcon icon;
};

class FakeBoxes : public IMessageBoxes {
 public:
  MessageResult answer = MessageResult::Ok;
  std::vector<ShownBox> shown;
  MessageResult Show(QWidget*, const std::u16string& text, const std::u16string& caption, MessageIcon icon,
                     MessageButtons) override {
    shown.push_back({text, caption, icon});
    return answer;
  }
};

class FakeShell : public IShell {
 public:
  bool succeed = true;
  std::vector<std::u16string> urls, files, programs;
  bool OpenUrl(const std::u16string& address) override {
    urls.push_back(address);
    return succeed;
  }
  bool OpenFile(const std::u16string& path) override {
    files.push_back(path);
    return succeed;
  }
  int RunAndWait(const std::u16string& program) override {
    programs.push_back(program);
    return 0;
  }
};

class FakeDialogs : public IDialogs {
 public:
  int abouts = 0;
  bool confirm = true;
  std::u16string user, password;
  std::vector<std::u16string> offered;
  void About(const CIniFile*) override { ++abouts; }
  bool ChangePassword(const CIniFile*, const std::vector<std::u16string>& users, std::u16string& u,
                      std::u16string& p) override {
    offered = users;
    if (!confirm) return false;
    u = user;
    p = password;
    return true;
  }
};

// The helper service's stand-in: answers each request on the pipe from a table ("OK" for a
// request it does not know) and keeps what it was sent, as "command@" and nothing else.
class FakeHelper {
 public:
  using Replies = std::map<std::u16string, std::u16string>;
  explicit FakeHelper(Replies replies) : replies_(std::move(replies)) {
    if (listener_.Listen(kHelperPipeName, 0600, 8) != 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeHelper() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Listening() const { return thread_.joinable(); }
  std::vector<std::u16string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      MessagePipe client;
      if (listener_.Accept(client, 50) != 0) continue;
      std::string message;
      if (client.Receive(message) != 0) continue;
      const std::u16string request = PipeMessageText(message);
      std::u16string reply = u"OK";
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        auto found = replies_.find(request);
        if (found != replies_.end()) reply = found->second;
      }
      client.Send(PipeMessageFromText(reply));
    }
  }

  std::map<std::u16string, std::u16string> replies_;
  MessagePipeListener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::u16string> requests_;
  std::thread thread_;
};

// A frame on stand-ins, in a registry and runtime folder of its own; the program folder is the
// test folder's "program".
class FrameTest : public ::testing::Test {
 protected:
  FrameTest() {
    std::filesystem::create_directories(programFolder());
    RegistryCreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    RegSetString(HKEY_LOCAL_MACHINE, kProductKey, u"VelmoraVersion", u"4.4.2401");
  }

  std::string programFolder() const { return env_ / "program"; }

  // Makes and creates the frame (the icon goes up at once unless the tray says no).
  CMainFrame& MakeFrame(int iconAttempts = 30, int iconRetryMs = 2000, PipeSender send = SendPipeCommand) {
    FrameSettings settings;
    settings.programFolder = programFolder();
    settings.iconAttempts = iconAttempts;
    settings.iconRetryMs = iconRetryMs;
    settings.quit = [this](int code) { quitCodes.push_back(code); };
    settings.connected = [] { return true; };
    settings.autostart.userFolder = env_ / "home/.config/autostart";
    settings.autostart.systemFolders = {env_ / "etc/xdg/autostart"};
    settings.autostart.program = programFolder() + "/Pellamy";
    frame_ = std::make_unique<CMainFrame>(FrameServices{&tray, &boxes, &shell, &dialogs}, std::move(send),
                                          std::move(settings));
    frame_->Create();
    return *frame_;
  }

  // Runs the event loop until done() or the bound passes.
  template <class Done>
  bool RunUntil(Done done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TestEnvironment env_;
  FakeTray tray;
  FakeBoxes boxes;
  FakeShell shell;
  FakeDialogs dialogs;
  std::vector<int> quitCodes;
  std::unique_ptr<CMainFrame> frame_;
};
