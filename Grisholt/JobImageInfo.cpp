#include "Grisholt/JobImageInfo.h"

#include "common/Format.h"
#include "common/Guid.h"
#include "common/StringUtil.h"

static std::u16string GuidWithoutDashes() {
  std::u16string guid = NewGuidTextDashed();
  std::erase(guid, u'-');
  return guid;
}

CJobImageInfo::CJobImageInfo(std::u16string jobGuid, std::u16string spoolFileName, int32_t isEmf)
    : LockName(GuidWithoutDashes()),
      JobGUID(std::move(jobGuid)),
      SpoolFileName(std::move(spoolFileName)),
      IsEmf(isEmf),
      CreatedTime(time(nullptr)) {}

std::u16string CJobImageInfo::BuildSpoolerXml() const {
  struct tm local {};
  const time_t created = CreatedTime;
  localtime_r(&created, &local);
  std::u16string xml = u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process_spooler>\r\n";
  xml += u"\r\n<JobGUID>" + XmlEscape(JobGUID) + u"</JobGUID>\r\n";
  xml += Format(u"<Year>%d</Year>\r\n<Month>%d</Month>\r\n<Day>%d</Day>\r\n<Hour>%d</Hour>\r\n", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour);
  xml += u"<SpoolerMD5>" + SpoolerMD5 + u"</SpoolerMD5>\r\n";
  const std::string base64 = Base64Encode(SpoolerBytes);
  xml += u"<Spooler>" + std::u16string(base64.begin(), base64.end()) + u"</Spooler>\r\n";
  xml += u"</process_spooler>";
  return xml;
}
