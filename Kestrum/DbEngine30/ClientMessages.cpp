// The engine's messages to the person who printed a job: the desktop client's confirmation,
// job report and notification, and the terminal-session message box.
#include "Kestrum/DbEngine30/DbEngine.h"
#include "Kestrum/jobs/UserMessages.h"
#include "platform/text/CharsetConvert.h"
#include "common/FileExists.h"
#include "common/Translation.h"
#include "platform/message/SessionMessage.h"
#include "platform/process/ProgramFolder.h"

#include <ctime>

static constexpr int32_t kSessionMessageTimeoutSeconds = 5;

void CDbEngine::SetClientMessageChannel(std::shared_ptr<ClientMessageChannel> channel) {
  std::lock_guard<std::mutex> lock(m_clientChannelMutex);
  m_clientChannel = std::move(channel);
}

std::shared_ptr<ClientMessageChannel> CDbEngine::GetClientMessageChannel() const {
  {
    std::lock_guard<std::mutex> lock(m_clientChannelMutex);
    if (m_clientChannel) return m_clientChannel;
  }
  auto channel = std::make_shared<TlsClientMessageChannel>();
  const std::string certificate = GetProgramFolder() + "/clients.cert";
  if (FileExists(Utf8ToWide(certificate)) != 0) channel->certificateFile = certificate;
  return channel;
}

bool CDbEngine::AskClientPrint(ClientSessionList& clients, std::u16string userName, std::u16string computerName,
                               const EntryRecord& entry, PaperTypeRecord paperType, std::u16string user,
                               CAmount userAmount, std::u16string computer, CAmount computerAmount,
                               std::u16string printer, CAmount printerAmount, std::u16string userGroup,
                               CAmount userGroupAmount, std::u16string computerGroup, CAmount computerGroupAmount,
                               std::u16string printerGroup, CAmount printerGroupAmount) {
  const bool printWithoutAnswer = GetServerSettings()->CancelPrintIfNoClientsPlus == 0;
  ClientSession session;
  if (!FindUserClient(clients, userName, computerName, entry.UserID, time(nullptr), session))
    return printWithoutAnswer;
  const ChargedObject objects[6] = {{user, userAmount},           {computer, computerAmount},
                                    {printer, printerAmount},     {userGroup, userGroupAmount},
                                    {computerGroup, computerGroupAmount}, {printerGroup, printerGroupAmount}};
  const std::u16string reply = GetClientMessageChannel()->Query(
      ClientHostName(session), ClientCredentials(session), "askclientprint",
      ComposeAskClientPrint(entry, paperType.Name, objects));
  bool allowed = false;
  if (!ReadAskClientPrintAnswer(reply, allowed)) return printWithoutAnswer;
  return allowed;
}

bool CDbEngine::SendClientInfoPrint(ClientSessionList& clients, std::u16string userName, std::u16string computerName,
                                    const EntryRecord& entry, PrinterRecord printer, PaperTypeRecord paperType) {
  ClientSession session;
  if (!FindUserClient(clients, userName, computerName, entry.UserID, time(nullptr), session)) return false;
  GetClientMessageChannel()->Query(ClientHostName(session), ClientCredentials(session), "clientinfoprint",
                                   ComposeClientInfoPrint(entry, printer.Name, paperType.Name));
  return true;
}

bool CDbEngine::SendClientNotify(ClientSessionList& clients, std::u16string userName, std::u16string computerName,
                                 const EntryRecord& entry, std::u16string text) {
  ClientSession session;
  if (!FindUserClient(clients, userName, computerName, entry.UserID, time(nullptr), session)) return false;
  GetClientMessageChannel()->Query(ClientHostName(session), ClientCredentials(session), "clientnotify", text);
  return true;
}

bool CDbEngine::SendSessionMessage(std::u16string computerName, std::u16string text) {
  const std::u16string title =
      Translate(*GetServerSettings(), u"Print Notification Message", u"Print Notification Message", false);
  return SendTerminalSessionMessage(computerName, title, text, kSessionMessageTimeoutSeconds);
}
