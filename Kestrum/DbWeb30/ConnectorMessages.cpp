// Commands to the connectors: the queue of settings messages, its sender's step with the retry
// of connectors that could not be reached, and the one TLS request that carries a command.
#include <algorithm>
#include <filesystem>

#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/DbWeb30/SettingsUpdate.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/ErrorText.h"
#include "common/GlobalMutexLock.h"
#include "common/TCPQuery.h"
#include "platform/process/ProgramFolder.h"

namespace {

constexpr std::u16string_view kSettingsCommand = u"updateconnectorsettings";
// A connector's reply is read whole, up to this size.
constexpr size_t kConnectorReplyLimit = 1 << 20;

// A host name that can name a file: letters, digits, "-", "_" and dots inside.
bool IsFileSafeHost(const std::string& host) {
  if (host.empty() || host.size() > 253 || host.front() == '.') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Whether the command reached a connector: it answered with an HTTP status line (a refusal
// included). The client's own error documents mean nobody answered.
bool ConnectorAnswered(const std::u16string& reply) {
  return reply.compare(0, 5, u"HTTP/") == 0 ||
         reply.find(u"<error id=\"" + IntToText(static_cast<int32_t>(kWsaUnauthorized)) + u"\"") != std::u16string::npos;
}

}  // namespace

void CDbWeb30::SetConnectorEndpoint(ConnectorEndpoint endpoint) {
  std::lock_guard<std::mutex> lock(connectorEndpointMutex_);
  connectorEndpoint_ = std::move(endpoint);
}

// The query to the connector of the host: its port and time-out, and how its certificate is trusted.
static void AimConnectorQuery(const CDbWeb30::ConnectorEndpoint& endpoint, const std::u16string& host, CTCPQuery& query) {
  const std::string folder = endpoint.certificateFolder.empty() ? GetProgramFolder() : endpoint.certificateFolder;
  query.hostName = WideToAnsiString(host);
  query.port = endpoint.port;
  query.receiveTimeoutMs = endpoint.timeoutMs;
  query.readWholeReply = true;
  query.replyLimit = kConnectorReplyLimit;
  // The connector is trusted by its own certificate when one is kept for its host, else by
  // the CAs kept for the connectors, else by the system's; a pinned certificate need not name
  // the host, a CA's certificate must.
  std::string lower = query.hostName;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  const std::string pinned = folder + "/connectors/" + lower + ".cert";
  if (IsFileSafeHost(lower) && IsFile(pinned)) {
    query.certificateFile = pinned;
    query.verifyHostName = false;
  } else if (IsFile(folder + "/connectors.cert")) {
    query.certificateFile = folder + "/connectors.cert";
  }
}

std::u16string CDbWeb30::SendToConnector(const std::u16string& host, const std::string& command,
                                         const std::u16string& message, const std::u16string& credentials) {
  ConnectorEndpoint endpoint;
  {
    std::lock_guard<std::mutex> lock(connectorEndpointMutex_);
    endpoint = connectorEndpoint_;
  }
  CTCPQuery query;
  AimConnectorQuery(endpoint, host, query);
  return query.Query(message, WideToAnsiString(credentials), command);
}

std::u16string CDbWeb30::SendPiecesToConnector(const std::u16string& host, const std::string& command, uint64_t units,
                                               const CTCPQuery::MessagePieces& next,
                                               const std::u16string& credentials) {
  ConnectorEndpoint endpoint;
  {
    std::lock_guard<std::mutex> lock(connectorEndpointMutex_);
    endpoint = connectorEndpoint_;
  }
  CTCPQuery query;
  AimConnectorQuery(endpoint, host, query);
  return query.QueryPieces(units, next, WideToAnsiString(credentials), command);
}

int32_t CDbWeb30::PostConnectorMessage(int32_t computerId, const std::u16string& command, const std::u16string& message) {
  CGlobalMutexLock lock(u"MessageConnectors");
  if (command == kSettingsCommand) {
    // The newest settings are all a connector needs: one waiting message per connector.
    auto waiting = std::find_if(ConnectorQueue.begin(), ConnectorQueue.end(), [&](const ConnectorMessage& m) {
      return m.ServerID == computerId && m.Command == command;
    });
    if (waiting != ConnectorQueue.end()) {
      waiting->Message = message;
      waiting->Attempts = 0;
      waiting->NotBefore = {};
      return 1;
    }
  }
  ConnectorMessage entry;
  entry.ServerID = computerId;
  entry.Command = command;
  entry.Message = message;
  ConnectorQueue.push_back(std::move(entry));
  return 1;
}

bool CDbWeb30::SendNextConnectorMessage() {
  const auto now = Elapsed();
  ConnectorMessage message;
  {
    CGlobalMutexLock lock(u"MessageConnectors");
    auto due = std::find_if(ConnectorQueue.begin(), ConnectorQueue.end(),
                            [&](const ConnectorMessage& m) { return m.NotBefore <= now; });
    if (due == ConnectorQueue.end()) return false;
    message = std::move(*due);
    ConnectorQueue.erase(due);
  }
  if (message.ServerID == -1) return true;
  const AccessAccountRecord* account = nullptr;
  auto accounts = AccessServerCache.Get();
  auto foundAccount = accounts->find(static_cast<uint32_t>(message.ServerID));
  if (foundAccount != accounts->end()) account = &foundAccount->second;
  auto computers = ComputerCache.Get();
  auto computer = computers->find(static_cast<uint32_t>(message.ServerID));
  // A print server without its account or computer has nobody to tell.
  if (!account || computer == computers->end()) return true;

  std::u16string host = computer->second.Name;
  host.erase(std::remove(host.begin(), host.end(), u'\\'), host.end());
  // Settings go out as they are now, also when the message waited through retries.
  if (message.Command == kSettingsCommand) message.Message = UpdateConnectorSettingsMessage(*Settings());
  message.Reply = SendToConnector(host, WideToAnsiString(message.Command), message.Message, account->Pass);
  if (ConnectorAnswered(message.Reply)) return true;

  // Nobody answered: the message waits, each time twice as long up to the longest pause, and is
  // given up after the last attempt; the connector's next login brings its settings then.
  ++message.Attempts;
  CGlobalMutexLock lock(u"MessageConnectors");
  if (message.Attempts >= kConnectorMessageAttempts) {
    if (message.Command == kSettingsCommand) connectorsOwedSettings_.insert(message.ServerID);
    return true;
  }
  const bool replaced = std::any_of(ConnectorQueue.begin(), ConnectorQueue.end(), [&](const ConnectorMessage& m) {
    return m.ServerID == message.ServerID && m.Command == message.Command && message.Command == kSettingsCommand;
  });
  if (replaced) return true;
  auto pause = kConnectorRetryFirst;
  for (int32_t i = 1; i < message.Attempts && pause < kConnectorRetryLongest; ++i) pause *= 2;
  message.NotBefore = now + std::min(pause, kConnectorRetryLongest);
  ConnectorQueue.push_back(std::move(message));
  return true;
}

void CDbWeb30::ConnectorCameBack(int32_t serverId) {
  bool owed = false;
  {
    CGlobalMutexLock lock(u"MessageConnectors");
    for (ConnectorMessage& m : ConnectorQueue)
      if (m.ServerID == serverId) m.NotBefore = {};
    owed = connectorsOwedSettings_.erase(serverId) > 0;
  }
  if (owed) PostConnectorMessage(serverId, std::u16string(kSettingsCommand), UpdateConnectorSettingsMessage(*Settings()));
}
