#include "Pellamy/MainFrame.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "Pellamy/TrayInstance.h"
#include "Pellamy/TrayMenu.h"
#include "platform/text/CharsetConvert.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/Registry.h"
#include "common/StringUtil.h"
#include "deskutil/GuidText.h"
#include "deskutil/NativeRegistry.h"
#include "deskutil/UiLanguage.h"
#include "deskutil/qt/QtTranslation.h"
#include "deskutil/UserName.h"

namespace {

constexpr std::u16string_view kCloudKey = u"Software\\Brannoch\\VelmoraCloud";
// The console of the maker's cloud service.
constexpr std::u16string_view kCloudConsoleHost = u"cloud.velmora.brannoch.com";
constexpr size_t kTooltipUnits = 127;

bool HasValue(std::u16string_view key, std::u16string_view name) {
  std::u16string ignored;
  return RegGetStringNative(HKEY_LOCAL_MACHINE, key, name, ignored, u"");
}

// A network interface other than loopback is up and has an address.
bool IsNetworkConnected() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (struct ifaddrs* entry = list; entry && !connected; entry = entry->ifa_next)
    connected = entry->ifa_addr && (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING) &&
                !(entry->ifa_flags & IFF_LOOPBACK);
  freeifaddrs(list);
  return connected;
}

std::u16string ReplaceText(std::u16string text, std::u16string_view search, const std::u16string& with) {
  ReplaceAll(text, search, with);
  return text;
}

// The print server named by the helper is this machine: its name in any case, or "."
bool IsThisMachine(const std::u16string& name) {
  if (name == u".") return true;
  const std::u16string own = GetComputerNameText();
  if (name.size() != own.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t a = name[i], b = own[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

std::u16string ProgramFolderText(const std::string& folder) {
  try {
    return Utf8ToWide(folder);
  } catch (const std::exception&) {
    return AnsiStringToWide(folder);
  }
}

}  // namespace

CMainFrame::CMainFrame(const FrameServices& services, PipeSender send, FrameSettings settings)
    : services_(services), send_(std::move(send)), settings_(std::move(settings)) {
  if (!settings_.quit) settings_.quit = [](int code) { QCoreApplication::exit(code); };
  if (!settings_.connected) settings_.connected = IsNetworkConnected;
  if (settings_.autostart.userFolder.empty()) settings_.autostart = AutostartPlaces::Default();
  iconTimer_.setInterval(settings_.iconRetryMs);
  QObject::connect(&iconTimer_, &QTimer::timeout, &iconTimer_, [this] { TryAddIcon(); });
  frameTimer_.setInterval(settings_.timerMs);
  QObject::connect(&frameTimer_, &QTimer::timeout, &frameTimer_, [this] { OnTimer(); });
  services_.tray->SetClickHandler([this](TrayClick click) { OnTrayIcon(click); });
}

CMainFrame::~CMainFrame() {
  services_.tray->SetClickHandler({});
  if (iconInstalled_) services_.tray->Remove();
}

std::u16string CMainFrame::Text(const char16_t* key, const char16_t* defaultText) const {
  return GetTranslatedText(translationFile_, u"Messages", key, defaultText);
}

void CMainFrame::Create() {
  connectedState_ = true;
  const std::u16string language = GetUiLanguage();
  FindTranslationFileIn(translationFile_, settings_.programFolder, u"assist_lang_*.ini", language);
  // Qt's own buttons of the boxes and dialogs speak the same language.
  UseQtTranslation(language);
  queryOwner_.translationFile = &translationFile_;
  queryOwner_.savedUserName.clear();
  queryOwner_.savedPassword.clear();
  connectorInstalled_ = HasValue(kConnectorKey, u"VelmoraConnectorVersion");
  cloudInstalled_ = HasValue(kCloudKey, u"VelmoraCloudVersion");
  menuId_ = kMenuProduct;
  if (connectorInstalled_) menuId_ = kMenuConnector;
  if (cloudInstalled_) menuId_ = kMenuCloud;
  state_ = TrayState::Main;
  tooltip_ = Text(u"Velmora_Assist", u"Velmora Assist").substr(0, kTooltipUnits);
  // The attempts run on a timer: the GUI thread stays free while the notification area starts.
  iconAttemptsLeft_ = settings_.iconAttempts;
  TryAddIcon();
}

void CMainFrame::TryAddIcon() {
  if (iconAttemptsLeft_ <= 0) return;
  --iconAttemptsLeft_;
  iconInstalled_ = services_.tray->Add(state_, tooltip_);
  if (iconInstalled_) {
    iconTimer_.stop();
    IconReady();
    return;
  }
  if (iconAttemptsLeft_ > 0) {
    if (!iconTimer_.isActive()) iconTimer_.start();
    return;
  }
  iconTimer_.stop();
  services_.boxes->Show(nullptr, Text(u"Failed_create_icon", u"Assist - Failed to create tray icon"),
                        Text(u"Error", u"Error"), MessageIcon::Error, MessageButtons::Ok);
  settings_.quit(0);
}

void CMainFrame::IconReady() {
  {
    CGlobalMutexLock lock(u"PellamyPlusGuid");
    SetInstanceIdentifier(NewGuidText());
  }
  trayWasAvailable_ = true;
  frameTimer_.start();
}

void CMainFrame::OnTimer() {
  const bool connected = settings_.connected();
  {
    CGlobalMutexLock lock(u"PellamyPlusOnUpdate");
    if (connected != connectedState_) connectedState_ = connected;
  }
  { CGlobalMutexLock lock(u"PellamyPlusPrintInfo"); }
  // A notification area that went away (its host restarted) has forgotten the icon: once it is
  // back, the icon goes up again as it was.
  const bool available = services_.tray->IsTrayAvailable();
  if (available && (!trayWasAvailable_ || !iconInstalled_)) iconInstalled_ = services_.tray->Add(state_, tooltip_);
  trayWasAvailable_ = available;
}

void CMainFrame::SetTrayState(const std::u16string& text, TrayState state) {
  state_ = state;
  tooltip_ = ForUser(text).substr(0, kTooltipUnits);
  iconInstalled_ = services_.tray->Modify(state_, tooltip_);
}

std::unique_ptr<QMenu> CMainFrame::BuildMenu() const {
  auto menu = std::make_unique<QMenu>();
  BuildTrayMenu(*menu, menuId_, translationFile_);
  return menu;
}

void CMainFrame::OnTrayIcon(TrayClick click) {
  if (click == TrayClick::Context) {
    menu_ = BuildMenu();
    QObject::connect(menu_.get(), &QMenu::triggered, menu_.get(),
                     [this](QAction* action) { OnCommand(action->data().toInt()); });
    QPoint at = QCursor::pos();
    // A point on no screen moves sideways into the work area of the nearest screen.
    if (!QGuiApplication::screenAt(at)) {
      QScreen* nearest = nullptr;
      qint64 best = 0;
      for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qint64 dx = std::max({g.left() - at.x(), 0, at.x() - g.right()});
        const qint64 dy = std::max({g.top() - at.y(), 0, at.y() - g.bottom()});
        if (!nearest || dx * dx + dy * dy < best) {
          nearest = screen;
          best = dx * dx + dy * dy;
        }
      }
      if (nearest) {
        const QRect area = nearest->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), area.right()));
      }
    }
    menu_->popup(at);
  } else if (click == TrayClick::DoubleClick) {
    std::unique_ptr<QMenu> menu = BuildMenu();
    if (menu->actions().isEmpty()) return;
    OnCommand(menu->actions().first()->data().toInt());
  }
}

void CMainFrame::OnCommand(int command) {
  switch (command) {
    case ID_RESTART_SERVICES:
      PrintServerCommand(u"Services_restarting", u"Services restarting...", u"RestartVelmoraServices",
                         u"Services_started", u"Services started");
      break;
    case ID_START_SERVICES:
      PrintServerCommand(u"Services_starting", u"Services starting...", u"StartVelmoraServices", u"Services_started",
                         u"Services started");
      break;
    case ID_STOP_SERVICES:
      PrintServerCommand(u"Services_stopping", u"Services stopping...", u"StopVelmoraServices", u"Services_stopped",
                         u"Services stopped");
      break;
    case ID_RESTART_GRAPHIC_SERVICE:
      PrintServerCommand(nullptr, nullptr, u"RestartGraphicService", u"Services_started", u"Services started");
      break;
    case ID_START_GRAPHIC_SERVICE:
      PrintServerCommand(u"Services_starting", u"Services starting...", u"StartGraphicService", u"Services_started",
                         u"Services started");
      break;
    case ID_STOP_GRAPHIC_SERVICE:
      PrintServerCommand(u"Services_stopping", u"Services stopping...", u"StopGraphicService", u"Services_stopped",
                         u"Services stopped");
      break;
    case ID_ENABLE_LOGGING:
      SwitchThenRestart(u"EnableLogging");
      break;
    case ID_DISABLE_LOGGING:
      SwitchThenRestart(u"DisableLogging");
      break;
    case ID_ENABLE_LOGIN_PROTECTION:
      ConfirmProtection(true);
      break;
    case ID_DISABLE_LOGIN_PROTECTION:
      ConfirmProtection(false);
      break;
    case ID_RUN_ON_STARTUP:
      StartupSwitch(true);
      break;
    case ID_DISABLE_RUN_ON_STARTUP:
      StartupSwitch(false);
      break;
    case ID_CHECK_SERVICES_RUNNING:
      LocalSwitch(u"EnableStartServices");
      break;
    case ID_UNCHECK_SERVICES_RUNNING:
      LocalSwitch(u"DisableStartServices");
      break;
    case ID_RESET_LANGUAGE:
      LocalSwitch(u"ResetLanguage");
      break;
    case ID_CHECK_HEALTH:
      CheckHealth();
      break;
    case ID_CHANGE_PASSWORD:
      ChangePassword();
      break;
    case ID_OPEN_WEB_PANEL:
      OpenConsole(false);
      break;
    case ID_OPEN_SECURE_WEB_PANEL:
      OpenConsole(true);
      break;
    case ID_VIEW_LOG_FILE:
      ViewLogFile();
      break;
    case ID_LAUNCH_CONNECTOR_SETUP:
      LaunchConnectorSetup();
      break;
    case ID_APP_ABOUT:
      services_.dialogs->About(&translationFile_);
      break;
    case ID_APP_EXIT:
      Exit();
      break;
    default:
      break;
  }
}

std::u16string CMainFrame::Send(const std::u16string& command, const std::u16string& host) {
  return send_(command, host);
}

std::u16string CMainFrame::ForUser(const std::u16string& reply) const {
  if (reply == Format(u"Could not open pipe. GLE=%d", ENOENT))
    return Text(u"Helper_not_running", u"The helper service Ondreth is not running on this computer");
  if (reply == Format(u"Could not open pipe. GLE=%d", EACCES)) {
    // Refused for want of rights: say who has them.
    std::u16string group;
    RegGetString(HKEY_LOCAL_MACHINE, kProductKey, u"WindowsAdminGroup", group, u"");
    group = TrimWhitespace(group);
    if (group.empty()) group = u"velmora-admins";
    return Text(u"Helper_access_denied", u"The helper service does not serve this user") + u"\n" +
           ReplaceText(Text(u"Pipe_access_denied", u"Members of the group %s may use the helper service"), u"%s",
                       group);
  }
  return reply;
}

// Where the service commands go: this machine's helper service, whose pipe is local. On the
// central server they act on its own services; elsewhere the helper names the print server, and
// one other than this machine cannot be reached from here. False (the warning shown) when the
// local helper refused or could not be asked, or the print server is another machine.
bool CMainFrame::CommandTarget(std::u16string& host) {
  host = u".";
  if (!connectorInstalled_ && !cloudInstalled_) return true;
  std::vector<std::u16string> list;
  std::u16string error;
  if (!QueryPrintServers([this](const std::u16string& c, const std::u16string& h) { return Send(c, h); }, list,
                         error)) {
    SetTrayState(error, TrayState::Warn);
    return false;
  }
  if (list.empty() || IsThisMachine(list.front())) return true;
  SetTrayState(ReplaceText(Text(u"Print_server_unreachable", u"Print server %s is unreachable"), u"%s", list.front()),
               TrayState::Warn);
  return false;
}

void CMainFrame::PrintServerCommand(const char16_t* waitKey, const char16_t* waitText, const char16_t* word,
                                    const char16_t* finalKey, const char16_t* finalText) {
  if (waitKey) SetTrayState(Text(waitKey, waitText), TrayState::Wait);
  std::u16string host;
  if (!CommandTarget(host)) return;
  const std::u16string reply = Send(word, host);
  if (reply != u"OK") {
    SetTrayState(reply, TrayState::Warn);
    return;
  }
  SetTrayState(Text(finalKey, finalText), TrayState::Main);
}

void CMainFrame::SwitchThenRestart(const char16_t* word) {
  std::u16string host;
  if (!CommandTarget(host)) return;
  const std::u16string reply = Send(word, host);
  // A helper that cannot be reached cannot restart anything either.
  if (IsPipeFailure(reply)) {
    SetTrayState(reply, TrayState::Warn);
    return;
  }
  if (reply != u"OK") SetTrayState(reply, TrayState::Warn);
  OnCommand(ID_RESTART_SERVICES);
}

// The tray's start at logon belongs to the desktop session of the user, not to the machine: the
// user's own autostart entry is switched here, and what the desktop will do is checked.
void CMainFrame::StartupSwitch(bool run) {
  const std::u16string failure = SetAutostart(settings_.autostart, run);
  if (!failure.empty()) SetTrayState(failure, TrayState::Warn);
}

void CMainFrame::LocalSwitch(const char16_t* word) {
  // The service's answer is not looked at; a service that could not be reached is shown.
  const std::u16string reply = Send(word, GetComputerNameText());
  if (IsPipeFailure(reply)) SetTrayState(reply, TrayState::Warn);
}

void CMainFrame::ConfirmProtection(bool enable) {
  const std::u16string text = enable ? Text(u"LoginPasswordProtectionEnabled", u"Login Password Protection will be enabled")
                                     : Text(u"LoginPasswordProtectionDisabled", u"Login Password Protection will be disabled");
  if (services_.boxes->Show(nullptr, text, Text(u"Warning", u"Warning"), MessageIcon::Question,
                            MessageButtons::OkCancel) != MessageResult::Ok)
    return;
  SwitchThenRestart(enable ? u"EnableLoginPasswordProtection" : u"DisableLoginPasswordProtection");
}

void CMainFrame::CheckHealth() {
  const std::u16string host = GetComputerNameText();
  std::u16string full = Send(u"CheckHealth", host);
  std::u16string brief = Send(u"CheckHealthShort", host);
  const bool failed = IsPipeFailure(full) || IsPipeFailure(brief);
  ReplaceAll(full, u";", u"\r\n");
  ReplaceAll(brief, u";", u"\r\n");
  if (failed) {
    SetTrayState(IsPipeFailure(brief) ? brief : full, TrayState::Warn);
    services_.boxes->Show(nullptr, ForUser(full), Text(u"Error", u"Error"), MessageIcon::Error, MessageButtons::Ok);
    return;
  }
  SetTrayState(brief, TrayState::Main);
  services_.boxes->Show(nullptr, full, Text(u"Info", u"Info"), MessageIcon::Information, MessageButtons::Ok);
}

void CMainFrame::ChangePassword() {
  const std::u16string users = Send(u"GetUsers", u".");
  if (IsFailedReply(users)) {
    SetTrayState(users, TrayState::Warn);
    return;
  }
  const std::vector<IdName> kept = ParseIdNameList(users, false);
  if (kept.empty()) {
    services_.boxes->Show(nullptr, Text(u"Users_list_empty", u"Users list is empty"), Text(u"Error", u"Error"),
                          MessageIcon::Error, MessageButtons::Ok);
    return;
  }
  std::vector<std::u16string> names;
  for (const IdName& entry : kept) names.push_back(entry.name);
  std::u16string user, password;
  if (!services_.dialogs->ChangePassword(&translationFile_, names, user, password)) return;
  const IdName* chosen = nullptr;
  for (const IdName& entry : kept)
    if (entry.name == user) {
      chosen = &entry;
      break;
    }
  if (!chosen || chosen->id == -1) {
    services_.boxes->Show(nullptr, Text(u"Users_unknown", u"Users is unknown"), Text(u"Error", u"Error"),
                          MessageIcon::Error, MessageButtons::Ok);
    return;
  }
  // The name as the list wrote it ("%", "=" and ";" escaped), so that only the first "=" parts
  // name and password and a password may hold any character.
  const std::u16string command = u"ChangePassword|" + EncodeListName(user) + u"=" + password;
  SetTrayState(Text(u"Services_restarting", u"Services restarting..."), TrayState::Wait);
  const std::u16string reply = Send(command, u".");
  if (!IsFailedReply(reply)) {
    SetTrayState(Text(u"Services_started", u"Services started"), TrayState::Main);
    return;
  }
  services_.boxes->Show(nullptr, ForUser(reply), Text(u"Error", u"Error"), MessageIcon::Error, MessageButtons::Ok);
  SetTrayState(reply, TrayState::Warn);
}

void CMainFrame::OpenConsole(bool secure) {
  std::u16string address = secure ? u"https://" : u"http://";
  if (connectorInstalled_) {
    std::u16string host;
    RegGetStringNative(HKEY_LOCAL_MACHINE, kProductKey, u"ConnectorHost", host, GetComputerNameText());
    address += host;
  } else if (cloudInstalled_) {
    address += kCloudConsoleHost;
  } else {
    address += GetComputerNameText();
  }
  if (!cloudInstalled_) address += secure ? u":1562/" : u":1561/";
  if (!services_.shell->OpenUrl(address))
    services_.boxes->Show(nullptr, u"The specified path was not found.", u"Assist Error", MessageIcon::Error,
                          MessageButtons::Ok);
}

void CMainFrame::ViewLogFile() {
  std::u16string folder;
  if (!RegGetStringNative(HKEY_LOCAL_MACHINE, kConnectorKey, u"LogPrintDirectory", folder, u"") &&
      !RegGetStringNative(HKEY_LOCAL_MACHINE, kProductKey, u"LogPrintDirectory", folder, u""))
    RegGetStringNative(HKEY_LOCAL_MACHINE, kCloudKey, u"LogPrintDirectory", folder, u"");
  if (folder.empty()) folder = ProgramFolderText(settings_.programFolder);
  folder += u"/";
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  const std::u16string path =
      folder + Format(u"%04d_%02d_%02d_events.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  if (!services_.shell->OpenFile(path))
    services_.boxes->Show(nullptr, u"The specified path was not found: " + path, u"Assist Error", MessageIcon::Error,
                          MessageButtons::Ok);
}

void CMainFrame::LaunchConnectorSetup() {
  services_.shell->RunAndWait(ProgramFolderText(settings_.programFolder) + u"/Travenor");
}

void CMainFrame::Exit() {
  frameTimer_.stop();
  iconTimer_.stop();
  if (iconInstalled_) services_.tray->Remove();
  iconInstalled_ = false;
  settings_.quit(0);
}
