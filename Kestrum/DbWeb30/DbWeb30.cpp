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
#include <utility>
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
  {
    std::lock_guard<std::mutex> lock(reloadMutex_);
    reloadRetryStop_ = true;
  }
  reloadRetryWake_.notify_all();
  if (reloadRetryThread_.joinable()) reloadRetryThread_.join();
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
  {
    std::lock_guard<std::mutex> lock(reloadMutex_);
    if (reloadOwed_[kCacheSettings]) settingsApplyOwed_ = true;
  }
  // Settings not read keep the built-in switches, not the empty record's.
  if (Settings()->Loaded) ApplyLoadedSettings();
  WriteDebugTrace(u"CDbWeb30 Load end", u"", __FILE__, __func__, __LINE__);
}

void CDbWeb30::ApplyLoadedSettings() {
  auto settings = Settings();
  DisableLogin.store(settings->DisableLogin ? 1 : 0);
  CustomLogoUse.store(settings->CustomLogoUse == 1 ? 1 : 0);
  CustomLogoLink.Set(settings->CustomLogoLink);
  CustomLogoFileSource.Set(settings->CustomLogoFileSource);
  ApplyHttpSwitches();
  if (httpSwitches_.cookieAuth) *httpSwitches_.cookieAuth = settings->UserCookieAuth != 0;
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
  if (flags.ReloadSettings) ReloadCache(kCacheSettings);
  if (flags.ReloadComputers) ReloadCache(kCacheComputers);
  if (flags.ReloadGroups) ReloadCache(kCacheGroups);
  if (flags.ReloadPrinters) ReloadCache(kCachePrinters);
  if (flags.ReloadUsers) ReloadCache(kCacheUsers);
  if (flags.ReloadAccessUsers) ReloadCache(kCacheAccessUsers);
  if (flags.ReloadAccessServers) ReloadCache(kCacheAccessServers);
  // Print servers after printers and access servers; entries of former print servers stay.
  if (flags.ReloadPrintServers) ReloadCache(kCachePrintServers);
  // A job that only charged changed only its charged rows; a job that also created an object
  // may have added quota rows, and any other change reloads the table.
  const bool onlyCharged = !flags.ChargedQuotas.empty() && !flags.ReloadComputers && !flags.ReloadUsers &&
                           !flags.ReloadPrinters && !flags.ReloadPrintServers;
  if (flags.ReloadQuotas && onlyCharged)
    QuotaCache.MarkChanged(flags.ChargedQuotas);
  else if (flags.ReloadQuotas)
    ReloadCache(kCacheQuotas);
  if (flags.ReloadRestrictions) ReloadCache(kCacheRestrictions);
  if (flags.ReloadPaperTypes) ReloadCache(kCachePaperTypes);
  if (flags.ReloadPaidCards) ReloadCache(kCachePaidCards);
  if (flags.ReloadPaperCosts) ReloadCache(kCachePaperCosts);
  if (flags.ReloadReasonCodes) ReloadReasonNames();
}

bool CDbWeb30::LoadCache(CacheKind kind) {
  // Every load fills a fresh map, published whole and only when the load succeeded.
  auto reload = [this](auto& cache, auto load) {
    typename std::remove_cvref_t<decltype(*cache.Get())> map;
    if (!(DbEngine.*load)(map)) return false;
    cache.Set(std::move(map));
    return true;
  };
  switch (kind) {
    case kCacheSettings: return DbEngine.LoadSettings();
    case kCacheComputers: return reload(ComputerCache, &CDbEngine::LoadComputers);
    case kCacheGroups: return reload(GroupCache, &CDbEngine::LoadGroups);
    case kCachePrinters: return reload(PrinterCache, &CDbEngine::LoadPrinters);
    case kCacheUsers: return reload(UserCache, &CDbEngine::LoadUsers);
    case kCacheAccessUsers: {
      CGlobalMutexLock lock(u"AccessUsers");
      AccessAccountMap accounts;
      if (!DbEngine.LoadAccessUsers(accounts)) return false;
      AccessProfileMap profiles;
      BuildAccessProfileMap(accounts, profiles);
      AccessUserCache.Set(std::move(accounts));
      AccessProfileCache.Set(std::move(profiles));
      return true;
    }
    case kCacheAccessServers: return reload(AccessServerCache, &CDbEngine::LoadAccessServers);
    case kCachePrintServers: {
      // A failed load leaves the map untouched.
      bool loaded = false;
      PrintServerCache.Update([&](ComputerMap& map) { loaded = DbEngine.LoadPrintServers(map); });
      return loaded;
    }
    case kCacheQuotas: return reload(QuotaCache, &CDbEngine::LoadQuotas);
    case kCacheRestrictions: return reload(RestrictionCache, &CDbEngine::LoadRestrictions);
    case kCachePaperTypes: return reload(PaperTypeCache, &CDbEngine::LoadPaperTypes);
    case kCachePaidCards: return reload(PaidCardCache, &CDbEngine::LoadPaidCards);
    case kCachePaperCosts: return reload(PaperCostCache, &CDbEngine::LoadPaperCosts);
    case kCacheKinds: break;
  }
  return false;
}

bool CDbWeb30::ReloadCache(CacheKind kind) {
  uint64_t failuresBefore = 0;
  {
    std::lock_guard<std::mutex> lock(reloadMutex_);
    failuresBefore = reloadFailures_[kind];
  }
  const bool loaded = LoadCache(kind);
  std::unique_lock<std::mutex> lock(reloadMutex_);
  if (loaded) {
    // A load that failed while this one read may have missed what this one saw: it stays owed.
    if (reloadFailures_[kind] == failuresBefore) reloadOwed_[kind] = false;
    // The settings that start-up could not read are taken now, as start-up would have.
    const bool apply = kind == kCacheSettings && std::exchange(settingsApplyOwed_, false);
    lock.unlock();
    if (apply) ApplyLoadedSettings();
    return true;
  }
  ++reloadFailures_[kind];
  reloadOwed_[kind] = true;
  if (!reloadRetryRunning_ && !reloadRetryStop_) {
    if (reloadRetryThread_.joinable()) reloadRetryThread_.join();  // it has left its loop
    reloadRetryRunning_ = true;
    reloadRetryThread_ = std::thread([this] { RetryOwedReloads(); });
  }
  return false;
}

void CDbWeb30::RetryOwedReloads() {
  std::unique_lock<std::mutex> lock(reloadMutex_);
  while (!reloadRetryStop_) {
    reloadRetryWake_.wait_for(lock, ReloadRetryPause, [this] { return reloadRetryStop_; });
    if (reloadRetryStop_) break;
    std::vector<CacheKind> owed;
    for (int kind = 0; kind < kCacheKinds; ++kind)
      if (reloadOwed_[kind]) owed.push_back(static_cast<CacheKind>(kind));
    if (owed.empty()) break;
    lock.unlock();
    for (CacheKind kind : owed) ReloadCache(kind);
    lock.lock();
  }
  reloadRetryRunning_ = false;
}

bool CDbWeb30::ReloadOwed() {
  std::lock_guard<std::mutex> lock(reloadMutex_);
  for (bool owed : reloadOwed_)
    if (owed) return true;
  return false;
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

