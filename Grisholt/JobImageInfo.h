// What the connector sends the server about a job after its verdict: the page images with the
// colour coverage (process_image) and the job's spool file (process_spooler). The job thread
// makes one object per upload on its own stack, fills it and posts its document.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

// One page picture: its size in pixels, MIME type and the encoded bytes in base64.
struct PageImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::u16string Type;
  std::u16string Source;
};

class CJobImageInfo {
 public:
  // For the job of that GUID, whose spool data lies in spoolFileName; isEmf 1 for EMF data.
  CJobImageInfo(std::u16string jobGuid, std::u16string spoolFileName, int32_t isEmf);
  CJobImageInfo(const CJobImageInfo&) = delete;
  CJobImageInfo& operator=(const CJobImageInfo&) = delete;

  // The <process_spooler> document: the GUID, the local year, month, day and hour of
  // CreatedTime, SpoolerMD5 and SpoolerBytes in base64.
  std::u16string BuildSpoolerXml() const;

  std::u16string LockName;       // suffix of the lock held while a document is built
  std::u16string JobGUID;
  std::u16string SpoolFileName;
  std::string SpoolerBytes;      // the spool file, for the spool upload
  std::u16string SpoolerMD5;     // its MD5, lower-case hexadecimal
  int32_t IsEmf = 0;
  time_t CreatedTime = 0;        // now, at construction
  int32_t TotalPages = -1;       // not known while below 1
  float Black = 0, Cyan = 0, Magenta = 0, Yellow = 0, Gray = 0;
  std::string EmptyPages;
  std::map<int32_t, PageImage> Images;  // by page number from 1
  std::string Paper = "Unknown";
  uint8_t ImagesEnable = 0;
  uint8_t SpoolerEnable = 0;
  int32_t WorkMode = 2;
  int32_t ImagesType = 1;
  int32_t ImagesSavePagesMaxCount = 5;
  int32_t Quality = 90;
  int32_t ImagesSaveLongPixelLength = 80;
};
