// What the connector sends the server about a job after its verdict: the page images with the
// colour coverage (process_image) and the job's spool file (process_spooler). The job thread
// makes one object per upload on its own stack, fills it and posts its document.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "Grisholt/ThreadEvent.h"

class CJobInfo;
class SpoolerData;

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

  // The page images of the job's spool data, rendered here for EMF data and through the
  // conversion service otherwise, sent to the server with process_image. Stops at its next
  // check when StopEvent or the job's StopEvent is set (nothing is sent then). Always 0.
  int Process(CJobInfo& job);
  // Process without the upload: fills the pages, pictures and coverage. false when a stop came.
  // A job counted before its release is pictured and measured from the documents its count
  // kept (job.Counted, given up here), and reported with the count's pages, paper and colour:
  // the report corrects an entry toward what the device printed, never away from it.
  bool Render(CJobInfo& job);
  // Sets StopEvent; 1.
  int StopThread();

  // The <process_image> document. Outside texts (paper name, GUID) are escaped for XML.
  std::u16string BuildImageXml() const;
  // 1 when the reply is an error reply ("Host Error" then goes to the event log), else 0.
  static int CheckReplyError(const std::u16string& reply);

  // The <process_spooler> document: the GUID, the local year, month, day and hour of
  // CreatedTime, SpoolerMD5 and SpoolerBytes in base64.
  std::u16string BuildSpoolerXml() const;
  // The document's text before the base64 of the spool data, and after it.
  std::u16string SpoolerXmlHead() const;
  static std::u16string SpoolerXmlTail();
  // Posts process_spooler with the file SpoolFileName in base64 (in place of SpoolerBytes),
  // read, encoded and sent piece by piece: the memory it takes does not grow with the file.
  // The server's reply, or an error reply (the file cannot be read, or ends early).
  std::u16string SendSpooler(const std::string& credentials) const;

  ThreadEvent StopEvent{false};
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

 private:
  bool Stopping(CJobInfo& job);
  // false when a stop came.
  bool MakePictures(CJobInfo& job, const SpoolerData& data, int32_t count);
  bool MeasureCoverage(CJobInfo& job, const SpoolerData& data, int32_t count);
  // The pictures and coverage of the documents the count kept, one converter hand-off each,
  // numbered and weighed as the job's pages; false when a stop came.
  bool RenderCounted(CJobInfo& job);
  // Pages, paper and colour as the job's count found them, where it found them.
  void FromReleaseCount(CJobInfo& job);
  // Coverage that says colour only for a colour job: figures that disagree with the count are
  // left out, and a colour job's colour too little for three decimals is raised to 0.001.
  void KeepColour(bool colour);
  void Send();
};

// Cyan, magenta, yellow and black (0 to 100) of a pixel.
void RgbToCmyk(uint8_t red, uint8_t green, uint8_t blue, uint8_t& cyan, uint8_t& magenta, uint8_t& yellow,
               uint8_t& black);

// The size of a page w x h drawn with the long side `longSide` (the shorter side in proportion,
// truncated): in floating point for the page pictures, in integers for the coverage.
void PictureSize(int32_t w, int32_t h, int32_t longSide, int32_t& width, int32_t& height);
void CoverageSize(int32_t w, int32_t h, int32_t longSide, int32_t& width, int32_t& height);
