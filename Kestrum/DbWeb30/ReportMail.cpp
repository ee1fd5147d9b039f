// The report mail: the printing report sent as an HTML mail with the report-mail settings, by
// the scheduled worker or at once through "/querysendmailreport".
#include "Kestrum/DbWeb30/DbWeb30.h"
#include "Kestrum/notifier/ReportPeriods.h"
#include "Kestrum/notifier/Smtp.h"
#include "platform/text/CharsetConvert.h"
#include "common/StringUtil.h"

int32_t CDbWeb30::MailPrintingReport(int32_t frequency, time_t first, time_t last, bool scheduled,
                                     std::u16string& result) {
  // One snapshot of the settings for the whole mail.
  auto settings = Settings();
  const ServerSettings& s = *settings;
  std::string caFile;
  {
    std::lock_guard<std::mutex> lock(notifyDeliveryLock_);
    caFile = notifyDelivery_.mailCaFile;
  }
  try {
    CSmtp smtp;
    smtp.SetCaFile(caFile);
    smtp.SetServer(WideToUtf8NoThrow(s.ReportMailSMTPServer), static_cast<uint16_t>(s.ReportMailSMTPServerPort), true);
    smtp.SetSecurity(s.ReportMailSecurityType);
    smtp.SetUser(WideToUtf8NoThrow(s.ReportMailLogin));
    smtp.SetUserPassword(WideToUtf8NoThrow(s.ReportMailPassword));
    smtp.SetFromName(scheduled ? "Print Service" : "Velmora - Brannoch Service");
    smtp.SetFromAddress(WideToUtf8NoThrow(s.ReportMailSenderMail));
    smtp.SetReplyAddress(WideToUtf8NoThrow(s.ReportMailSenderMail));
    smtp.SetMailSubject(WideToUtf8NoThrow(s.ReportMailSubject));
    smtp.AddToRecipient(WideToUtf8NoThrow(s.ReportMailAddRecipient));
    smtp.SetPriority(s.ReportMailXPriority);
    smtp.SetMailerName(scheduled ? "Print 4.4 Mailer" : "Velmora - Brannoch 4.4 Mailer");
    smtp.htmlBody = true;
    smtp.AppendBodyLine(WideToUtf8NoThrow(BuildPrintingReport(frequency, first, last)));
    smtp.SendMail();
  } catch (const ECSmtp& e) {
    result = Utf8ToWide(e.GetErrorText());
    return 1;
  }
  result = Translate(u"Mail was Sent Successfully", u"Mail was Sent Successfully", false);
  return 0;
}

int32_t CDbWeb30::SendReportMail(std::u16string& result) {
  const time_t now = Now();
  const int32_t frequency = Settings()->ReportMailFreq;
  time_t first = DayStart(now);  // daily, and any unknown frequency: today
  if (frequency == 1) first = ThisWeekStart(now);
  if (frequency == 2) first = ThisMonthStart(now);
  return MailPrintingReport(frequency, first, now, false, result);
}

std::u16string CDbWeb30::QuerySendMailReport(const ApiParamMap&) {
  std::u16string result;
  SendReportMail(result);
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30>\r\n\t<result>\r\n" + XmlEscape(result) +
         u"\t</result>\r\n</velmo30>";
}
