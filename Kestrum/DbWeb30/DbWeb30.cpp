// The web back end object: construction, the first load of the caches, the reload after job
// intake, and what the HTTP layer asks of it besides the API and the login check.
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/notifier/NotifyDeliveryPool.h"

#include "Kestrum/DbEngine30/JobReasons.h"

#include "Kestrum/DbEngine30/AccessProfile.h"
#include "Kestrum/auth/WindowsLogon.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/GlobalMutexLock.h"
#include "common/Registry.h"
#include "common/Translation.h"

#include <chrono>
#include <type_traits>
#include <thread>

namespace {

// The start of the whole server can be delayed, so that the database server it needs is up
// first: PauseSecOnStart under the product key, else under the connector key.
void PauseOnStart() {
  int seconds = 0;
  if (!RegGetDword(HKEY_LOCAL_MACHINE, kProductKey, u"PauseSecOnStart", seconds, 0))
    RegGetDword(HKEY_LOCAL_MACHINE, kConnectorKey, u"PauseSecOnStart", seconds, 0);
  if (seconds <= 0) return;
  WriteDebugTrace(u"Sleep...", u"", __FILE__, __func__, __LINE__);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  WriteDebugTrace(u"Wake up", u"", __FILE__, __func__, __LINE__);
}

// A host-account check that has not answered in this time fails; the login may be tried again.
constexpr std::chrono::milliseconds kPasswordCheckWait{5000};

}  // namespace

// Each push service is a lane of its own that runs a few pushes at once, so a service that
// does not answer holds only its own pushes; mails go one after the other, in order.
constexpr size_t kPushesPerService = 4;
constexpr size_t kPushDeliveryThreads = 32;
constexpr size_t kNotifyDeliveryQueue = 10000;

CDbWeb30::CDbWeb30()
    : notifyMailPool_(std::make_unique<CNotifyDeliveryPool>(1, 1, kNotifyDeliveryQueue)),
      notifyPushPool_(
          std::make_unique<CNotifyDeliveryPool>(kPushesPerService, kPushDeliveryThreads, kNotifyDeliveryQueue)) {
  WriteDebugTrace(u"CDbWeb30 Init starting...", u"", __FILE__, __func__, __LINE__);
  PauseOnStart();
  WriteDebugTrace(u"CDbWeb30 Init end", u"", __FILE__, __func__, __LINE__);
}

// The workers are stopped by the service before the back end goes; nothing runs on it here.
CDbWeb30::~CDbWeb30() {
  notifyMailPool_->Stop();
  notifyPushPool_->Stop();
  // A scan still running is told to stop and waited for: its probes use this object's lock.
  discoveryCancel_ = true;
  std::lock_guard<std::mutex> lock(discoveryMutex_);
  if (discoveryThread_.joinable()) discoveryThread_.join();
}

time_t CDbWeb30::Now() const {
  std::lock_guard<std::mutex> lock(clockMutex_);
  return clock_ ? clock_() : time(nullptr);
}

void CDbWeb30::SetClock(Clock clock) {
  std::lock_guard<std::mutex> lock(clockMutex_);
  clock_ = std::move(clock);
}

void CDbWeb30::SetWindowsLogonCheck(WindowsLogonCheck check) {
  std::lock_guard<std::mutex> lock(clockMutex_);
  windowsLogon_ = std::move(check);
}

bool CDbWeb30::WindowsLogon(std::u16string_view user, std::u16string_view password, int32_t& isAdmin, bool& busy) {
  WindowsLogonCheck check;
  {
    std::lock_guard<std::mutex> lock(clockMutex_);
    check = windowsLogon_;
  }
  isAdmin = 0;
  // The check owns copies of what it uses: a PAM call that outlives its wait goes on alone.
  CPasswordCheckPool::Check run = [check, name = std::u16string(user), secret = std::u16string(password)](int32_t& admin) {
    return check ? check(name, secret, admin) : CheckWindowsLogon(u"", name, secret, admin);
  };
  switch (passwordChecks_.Run(std::move(run), kPasswordCheckWait, isAdmin)) {
    case CPasswordCheckPool::Result::kAccepted:
      return true;
    case CPasswordCheckPool::Result::kRefused:
      return false;
    default:
      busy = true;
      return false;
  }
}

void CDbWeb30::StopPasswordChecks() { passwordChecks_.Stop(CPasswordCheckPool::kStopBound); }

void CDbWeb30::Load() {
  WriteDebugTrace(u"CDbWeb30 Load start", u"", __FILE__, __func__, __LINE__);
  CacheReloadFlags all;
  all.ReloadSettings = Settings()->Loaded ? 0 : 1;
  all.ReloadComputers = all.ReloadGroups = all.ReloadPrinters = all.ReloadPrintServers = all.ReloadUsers = 1;
  all.ReloadAccessUsers = all.ReloadAccessServers = all.ReloadQuotas = all.ReloadRestrictions = 1;
  all.ReloadPaperTypes = all.ReloadPaidCards = all.ReloadPaperCosts = all.ReloadReasonCodes = 1;
  ReloadChanged(all);

  auto settings = Settings();
  DisableLogin.store(settings->DisableLogin ? 1 : 0);
  CustomLogoUse.store(settings->CustomLogoUse == 1 ? 1 : 0);
  CustomLogoLink.Set(settings->CustomLogoLink);
  CustomLogoFileSource.Set(settings->CustomLogoFileSource);
  ApplyHttpSwitches();
  if (httpSwitches_.cookieAuth) *httpSwitches_.cookieAuth = settings->UserCookieAuth != 0;
  WriteDebugTrace(u"CDbWeb30 Load end", u"", __FILE__, __func__, __LINE__);
}

// Ports 1562 and 1561 only: the Windows-authenticated port keeps its switches until the
// settings are changed through the API.
void CDbWeb30::ApplyHttpSwitches() {
  ListenerSwitches values;
  values.noLogin = DisableLogin.load() == 1;
  values.logoUse = CustomLogoUse.load();
  values.logoLink = *CustomLogoLink.Get();
  values.logoFile = *CustomLogoFileSource.Get();
  if (httpSwitches_.tls) httpSwitches_.tls->Set(values);
  if (httpSwitches_.plain) httpSwitches_.plain->Set(values);
}

void CDbWeb30::ReloadChanged(const CacheReloadFlags& flags) {
  if (flags.ReloadSettings) DbEngine.LoadSettings();
  // Every load fills a fresh map, published whole; a failed load publishes what it left (an
  // empty map), and the engine has reported the failure.
  auto reload = [this](auto& cache, auto load) {
    typename std::remove_cvref_t<decltype(*cache.Get())> map;
    (DbEngine.*load)(map);
    cache.Set(std::move(map));
  };
  if (flags.ReloadComputers) reload(ComputerCache, &CDbEngine::LoadComputers);
  if (flags.ReloadGroups) reload(GroupCache, &CDbEngine::LoadGroups);
  if (flags.ReloadPrinters) reload(PrinterCache, &CDbEngine::LoadPrinters);
  if (flags.ReloadUsers) reload(UserCache, &CDbEngine::LoadUsers);
  if (flags.ReloadAccessUsers) {
    CGlobalMutexLock lock(u"AccessUsers");
    AccessAccountMap accounts;
    DbEngine.LoadAccessUsers(accounts);
    AccessProfileMap profiles;
    BuildAccessProfileMap(accounts, profiles);
    AccessUserCache.Set(std::move(accounts));
    AccessProfileCache.Set(std::move(profiles));
  }
  if (flags.ReloadAccessServers) reload(AccessServerCache, &CDbEngine::LoadAccessServers);
  // Print servers after printers and access servers; entries of former print servers stay.
  if (flags.ReloadPrintServers) PrintServerCache.Update([this](ComputerMap& map) { DbEngine.LoadPrintServers(map); });
  // A job that only charged changed only its charged rows; a job that also created an object
  // may have added quota rows, and any other change reloads the table.
  const bool onlyCharged = !flags.ChargedQuotas.empty() && !flags.ReloadComputers && !flags.ReloadUsers &&
                           !flags.ReloadPrinters && !flags.ReloadPrintServers;
  if (flags.ReloadQuotas && onlyCharged)
    QuotaCache.MarkChanged(flags.ChargedQuotas);
  else if (flags.ReloadQuotas)
    reload(QuotaCache, &CDbEngine::LoadQuotas);
  if (flags.ReloadRestrictions) reload(RestrictionCache, &CDbEngine::LoadRestrictions);
  if (flags.ReloadPaperTypes) reload(PaperTypeCache, &CDbEngine::LoadPaperTypes);
  if (flags.ReloadPaidCards) reload(PaidCardCache, &CDbEngine::LoadPaidCards);
  if (flags.ReloadPaperCosts) reload(PaperCostCache, &CDbEngine::LoadPaperCosts);
  if (flags.ReloadReasonCodes) ReloadReasonNames();
}

void CDbWeb30::ReloadReasonNames() {
  ReasonMap names;
  BuildReasonCodeMap(names);
  ReasonCodeMap.Set(std::move(names));
}

std::u16string CDbWeb30::GetUserNameById(int32_t id) {
  auto users = UserCache.Get();
  auto found = users->find(static_cast<uint32_t>(id));
  if (id < 0 || found == users->end()) return Translate(u"Unknown", u"Unknown", false);
  return found->second.Name;
}

void CDbWeb30::AppendToEvent(const std::u16string& code, const std::u16string& text) {
  DbEngine.AppendToEvent(code, text);
}

std::u16string CDbWeb30::Translate(const std::u16string& key, const std::u16string& defaultText, bool wrapApostrophe) {
  return ::Translate(*Settings(), key, defaultText, wrapApostrophe);
}

std::string CDbWeb30::TranslatePage(const std::string& page) { return ::TranslatePage(*Settings(), page); }

std::u16string CDbWeb30::Language() { return Settings()->Lang; }

std::u16string CDbWeb30::ProductVersion() { return DbEngine.GetProductVersion(); }

std::u16string CDbWeb30::ProductDateBuild() { return Settings()->ProductDateBuild; }

