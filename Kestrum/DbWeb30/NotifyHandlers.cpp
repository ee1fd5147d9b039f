// Notifications: the console's message queue, web push subscriptions, the test notification and
// test mail, and the dispatcher through which every notification of the server leaves.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbEngine30/AccessProfile.h"
#include "Kestrum/notifier/Smtp.h"
#include "Kestrum/notifier/WebPush.h"
#include "Kestrum/notifier/NotifyDeliveryPool.h"
#include "platform/text/CharsetConvert.h"
#include "common/DateTime.h"
#include "common/DebugTrace.h"
#include "common/Registry.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/StringUtil.h"
#include "common/TextNumber.h"
#include "platform/process/ProgramFolder.h"

namespace {

constexpr std::u16string_view kDeclaration = u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n";
constexpr std::u16string_view kEmptyNotify = u"<notify remain=\"0\"><text></text></notify>";
constexpr std::u16string_view kErrorEnvelope =
    u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><error></error></velmo30>\r\n";


bool On(int32_t value) { return value == 1; }

// The time before a console or mail line: the language's own date form and a 24-hour clock,
// or the C library's "%c" where the language names none (English).
std::u16string NotifyTimeText(time_t when, const std::u16string& dateFormat) {
  return FormatLocalTime(when, dateFormat.empty() ? std::u16string(u"%c") : dateFormat + u" %H:%M:%S");
}

}  // namespace

void CDbWeb30::SetNotifyDelivery(NotifyDelivery delivery) {
  std::lock_guard<std::mutex> lock(notifyDeliveryLock_);
  notifyDelivery_ = std::move(delivery);
}

std::u16string CDbWeb30::QueryNotify(const ApiParamMap&) {
  auto settings = Settings();
  if (!On(settings->Notify.NotifyToSite) || !On(settings->AllowNotify)) return std::u16string(kEmptyNotify);
  CGlobalMutexLock lock(u"EventNotify");
  if (WebNotifyQueue.empty()) return std::u16string(kEmptyNotify);
  std::u16string reply = Format(u"<notify remain=\"%u\" layout=\"%s\" timeout=\"%d\" ><text>",
                                static_cast<unsigned>(WebNotifyQueue.size() - 1), XmlEscape(settings->Notify.layout),
                                settings->Notify.timeout);
  reply += WebNotifyQueue.front();  // escaped when queued
  reply += u"</text></notify>";
  WebNotifyQueue.pop_front();
  return reply;
}

std::u16string CDbWeb30::PushEnable(const ApiParamMap&) {
  if (!Settings()->Loaded) DbEngine.LoadSettings();
  auto settings = Settings();
  bool on = On(settings->Notify.NotifyToPush) && On(settings->AllowNotify);
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>\r\n<Notifiers><Notify type=\"NotifyToPush\" status=\"";
  reply += on ? u"on" : u"off";
  reply += u"\" /></Notifiers>\r\n</velmo30>";
  return reply;
}

std::u16string CDbWeb30::PushGetCert(const ApiParamMap&) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(notifyDeliveryLock_);
    folder = notifyDelivery_.keyFolder;
  }
  if (folder.empty()) folder = GetProgramFolder();
  CPushKey key = CPushKey::LoadPublicPem(folder + "/vapid_pub.pem");
  std::string point = key.PublicPoint();
  if (point.empty()) return u"{}";
  return u"{\"public_key\": \"" + Utf8ToWide(Base64UrlEncode(point)) + u"\"}";
}

std::u16string CDbWeb30::PushSubscription(const ApiParamMap& params) {
  const std::string token = WideToAnsiString(ApiParam(params, u"token"));
  const bool adding = WideTextToInt(ApiParam(params, u"is_subscript")) == 1;
  const int32_t id = WideTextToInt(ApiParam(params, u"admin_id"));
  if (id <= 0) return std::u16string(kErrorEnvelope);
  // Only a subscription whose endpoint is an https URL of bounded size is kept.
  PushSubscriptionInfo info;
  PushEndpoint endpoint;
  if (adding && (!ParsePushSubscription(token, info) || !ParsePushEndpoint(info.endpoint, endpoint)))
    return std::u16string(kErrorEnvelope);
  ChangePushSubscription(static_cast<uint32_t>(id), BytesToHex(token), adding);
  return std::u16string(kErrorEnvelope);
}

void CDbWeb30::ChangePushSubscription(uint32_t id, const std::string& stored, bool adding) {
  // Read, change and store under one lock, so two changes of one account never overwrite
  // each other.
  CGlobalMutexLock lock(u"AccessUsers");
  auto profiles = AccessProfileCache.Get();
  auto accounts = AccessUserCache.Get();
  auto profileIt = profiles->find(id);
  auto accountIt = accounts->find(id);
  if (profileIt == profiles->end() || accountIt == accounts->end()) return;
  AccessProfile profile = profileIt->second;
  AccessAccountRecord account = accountIt->second;
  auto found = std::find(profile.pushes.begin(), profile.pushes.end(), stored);
  if (adding && found == profile.pushes.end()) profile.pushes.push_back(stored);
  if (!adding && found != profile.pushes.end()) profile.pushes.erase(found);
  account.Info = AccessProfileToXml(profile);
  if (DbEngine.ChangeAccessUsers(id, account.Pass, account.Enabled, account.Level, account.LastLog, account.Info)) {
    AccessUserCache.Update([&](AccessAccountMap& map) { map[id] = account; });
    AccessProfileCache.Update([&](AccessProfileMap& map) { map[id] = profile; });
  }
}

void CDbWeb30::DropPushSubscription(uint32_t id, const std::string& stored) {
  {
    auto profiles = AccessProfileCache.Get();
    auto it = profiles->find(id);
    if (it == profiles->end() ||
        std::find(it->second.pushes.begin(), it->second.pushes.end(), stored) == it->second.pushes.end())
      return;
  }
  ChangePushSubscription(id, stored, false);
}

std::u16string CDbWeb30::SendTestNotify(const ApiParamMap&) {
  DbEngine.AppendToEvent(u"99", Translate(u"Test message", u"Test message", true) + u" ");
  auto settings = Settings();
  DispatchNotify(settings->Notify, time(nullptr), u"Test message");
  return std::u16string(kErrorEnvelope);
}

std::u16string CDbWeb30::QuerySendMailTestNotify(const ApiParamMap&) {
  std::u16string result;
  SendNotifyMail(u"Velmora Test Notify Message", result);
  std::u16string reply(kDeclaration);
  reply += u"<velmo30>\r\n\t<result>\r\n" + XmlEscape(result) + u"\t</result>\r\n</velmo30>";
  return reply;
}

int32_t CDbWeb30::SendNotifyMail(const std::u16string& text, std::u16string& error, const std::atomic<bool>* cancel) {
  // The current settings as one snapshot: a settings update during the mail changes nothing.
  auto settings = Settings();
  const NotifyParams& p = settings->Notify;
  const std::string caFile = CurrentNotifyDelivery().mailCaFile;
  try {
    CSmtp smtp;
    smtp.SetCaFile(caFile);
    smtp.SetCancel(cancel);
    smtp.SetServer(WideToUtf8NoThrow(p.SMTPServer), static_cast<uint16_t>(p.SMTPServerPort), true);
    smtp.SetSecurity(p.securityType);
    smtp.SetUser(WideToUtf8NoThrow(p.mailLogin));
    smtp.SetUserPassword(WideToUtf8NoThrow(p.mailPassword));
    smtp.SetFromName("Print Notify Service");
    smtp.SetFromAddress(WideToUtf8NoThrow(p.mailSenderMail));
    smtp.SetReplyAddress(WideToUtf8NoThrow(p.mailSenderMail));
    smtp.SetMailSubject(WideToUtf8NoThrow(p.mailSubject));
    smtp.AddToRecipient(WideToUtf8NoThrow(p.mailAddRecipient));
    smtp.SetPriority(p.mailXPriority);
    smtp.SetMailerName("Print 4.4 Notify Mailer");
    smtp.AppendBodyLine(WideToUtf8NoThrow(text));
    smtp.SendMail();
  } catch (const ECSmtp& e) {
    error = Utf8ToWide(e.GetErrorText());
    return 1;
  }
  error = Translate(u"Mail was Sent Successfully", u"Mail was Sent Successfully", false);
  return 0;
}

CDbWeb30::NotifyDelivery CDbWeb30::CurrentNotifyDelivery() {
  NotifyDelivery delivery;
  {
    std::lock_guard<std::mutex> lock(notifyDeliveryLock_);
    delivery = notifyDelivery_;
  }
  if (delivery.keyFolder.empty()) delivery.keyFolder = GetProgramFolder();
  auto value = [](std::u16string_view name) {
    std::u16string text;
    RegGetString(HKEY_LOCAL_MACHINE, kProductKey, name, text, u"");
    return WideToUtf8NoThrow(text);
  };
  if (delivery.mailCaFile.empty()) delivery.mailCaFile = value(u"NotifyMailCaFile");
  if (delivery.pushCaFile.empty()) delivery.pushCaFile = value(u"NotifyPushCaFile");
  if (!delivery.draftPush) delivery.draftPush = value(u"NotifyPushEncoding") == "aesgcm";
  return delivery;
}

void CDbWeb30::WaitNotifyDeliveries() {
  notifyMailPool_->WaitIdle();
  notifyPushPool_->WaitIdle();
}

void CDbWeb30::StopNotifyDeliveries() {
  notifyMailPool_->Stop();
  notifyPushPool_->Stop();
}

int32_t CDbWeb30::DispatchNotify(const NotifyParams& settings, time_t when, const std::u16string& text) {
  const bool allowed = On(Settings()->AllowNotify);
  if (!allowed) return 1;
  // The translation goes out as plain text; the console's copy is escaped for its XML.
  const std::u16string translated = Translate(text, text, false);
  const std::u16string line = NotifyTimeText(when, Translate(u"LocalDateFormat", u"", false)) + u" " + translated;
  if (On(settings.NotifyToSite)) {
    CGlobalMutexLock lock(u"EventNotify");
    WebNotifyQueue.push_back(XmlEscape(line));
    while (WebNotifyQueue.size() > kWebNotifyQueueLimit) WebNotifyQueue.pop_front();
  }
  if (On(settings.NotifyToEmail)) {
    if (!notifyMailPool_->Post("", [this, line](const std::atomic<bool>& cancel) {
          std::u16string ignored;
          SendNotifyMail(line, ignored, &cancel);
        }))
      WriteDebugTraceShort(u"Notification mail dropped: too many waiting", u"");
  }
  if (On(settings.NotifyToPush)) {
    const NotifyDelivery delivery = CurrentNotifyDelivery();
    PushOptions options;
    options.encoding = delivery.draftPush ? PushEncoding::Aesgcm : PushEncoding::Aes128gcm;
    options.caFile = delivery.pushCaFile;
    options.timeoutMs = delivery.pushTimeoutMs;
    const std::string sender = WideToUtf8NoThrow(Settings()->Notify.mailSenderMail);
    if (!sender.empty()) {
      options.subject = "mailto:" + sender;
    } else {
      char host[256] = {};
      gethostname(host, sizeof host - 1);
      options.subject = std::string("mailto:root@") + host;
    }
    const std::string payload = WideToUtf8NoThrow(translated);
    std::shared_ptr<const CPushKey> key;
    auto profiles = AccessProfileCache.Get();  // a snapshot: subscriptions changed meanwhile wait for the next call
    for (const auto& [id, profile] : *profiles) {
      for (const std::string& stored : profile.pushes) {
        // The key is read once a call, and only when there is someone to sign for.
        if (!key) {
          CPushKey loaded = CPushKey::LoadPrivatePem(delivery.keyFolder + "/vapid_priv.pem");
          if (!loaded) continue;
          key = std::make_shared<const CPushKey>(std::move(loaded));
        }
        PushSubscriptionInfo info;
        PushEndpoint endpoint;
        if (!ParsePushSubscription(HexToBytes(stored), info) || !ParsePushEndpoint(info.endpoint, endpoint)) continue;
        const uint32_t account = id;
        // One lane per push service: its host and port.
        if (!notifyPushPool_->Post(endpoint.audience, [this, info, payload, key, options, account, stored](const std::atomic<bool>& cancel) {
              PushOptions mine = options;
              mine.cancel = &cancel;
              const int status = SendWebPush(info, payload, *key, mine, time(nullptr));
              // The push service says the subscription is gone for good (RFC 8030): it is
              // withdrawn, so it is not posted to again.
              if (status == 404 || status == 410) DropPushSubscription(account, stored);
            }))
          WriteDebugTraceShort(u"Push notification dropped: too many waiting", u"");
      }
    }
  }
  return 1;
}
