// Page pictures and colour coverage of a job, and their upload with process_image.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Grisholt/ConnectorSettings.h"
#include "Grisholt/ConnectorUtil.h"
#include "Grisholt/JobImageInfo.h"
#include "Grisholt/JobInfo.h"
#include "Grisholt/PaperSize.h"
#include "Grisholt/Quorreth.h"
#include "Grisholt/ServerQuery.h"
#include "Grisholt/SpoolerData.h"
#include "common/Amount.h"
#include "platform/text/CharsetConvert.h"
#include "common/DebugTrace.h"
#include "common/Format.h"
#include "common/GlobalMutexLock.h"
#include "common/LogWriter.h"
#include "common/StringUtil.h"
#include "platform/emf/EmfMetafile.h"
#include "platform/image/ImageEncoder.h"

namespace {

constexpr int32_t kCoverageLongSide = 1024;

// One page played back on white; empty pixels when the page has no usable metafile.
struct PageBitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
  bool rendered = false;
};

// The page's metafile with its size; null when there is none or it has no area.
std::unique_ptr<EmfMetafile> PageMetafile(const SpoolerData& data, int32_t page) {
  std::unique_ptr<EmfMetafile> emf = EmfMetafile::FromBytes(data.GetPageEmf(static_cast<uint32_t>(page)));
  // A page without width or height cannot be scaled: it counts as a page without a metafile.
  if (!emf || emf->Width() <= 0 || emf->Height() <= 0) return nullptr;
  return emf;
}

PageBitmap RenderPage(const EmfMetafile& emf, int32_t width, int32_t height) {
  PageBitmap bitmap;
  if (width <= 0 || height <= 0) return bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.pixels.assign(static_cast<size_t>(width) * height, 0xFFFFFFFFu);
  bitmap.rendered = emf.Render(bitmap.pixels.data(), width, height, width * 4);
  return bitmap;
}

const char16_t* MimeType(int32_t imagesType) {
  return imagesType == 1 ? u"image/gif" : imagesType == 2 ? u"image/png" : u"image/jpeg";
}

std::u16string FloatText(float value) { return Format(u"%.3f", static_cast<double>(value)); }

// The numbers of a list like "1,4,9".
std::vector<std::string> SplitNumbers(const std::string& list) {
  std::vector<std::string> numbers;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) numbers.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return numbers;
}

}  // namespace

void RgbToCmyk(uint8_t red, uint8_t green, uint8_t blue, uint8_t& cyan, uint8_t& magenta, uint8_t& yellow,
               uint8_t& black) {
  const double c = 1.0 - red / 255.0, m = 1.0 - green / 255.0, y = 1.0 - blue / 255.0;
  const double k = std::min(c, std::min(m, y));
  if (k >= 1.0) {
    cyan = magenta = yellow = 0;
    black = 100;
    return;
  }
  cyan = static_cast<uint8_t>((c - k) / (1.0 - k) * 100.0 + 0.5);
  magenta = static_cast<uint8_t>((m - k) / (1.0 - k) * 100.0 + 0.5);
  yellow = static_cast<uint8_t>((y - k) / (1.0 - k) * 100.0 + 0.5);
  black = static_cast<uint8_t>(k * 100.0 + 0.5);
}

void PictureSize(int32_t w, int32_t h, int32_t longSide, int32_t& width, int32_t& height) {
  if (h > w) {
    height = longSide;
    width = static_cast<int32_t>(static_cast<float>(w) / static_cast<float>(h) * static_cast<float>(longSide));
  } else {
    width = longSide;
    height = static_cast<int32_t>(static_cast<float>(h) / static_cast<float>(w) * static_cast<float>(longSide));
  }
}

void CoverageSize(int32_t w, int32_t h, int32_t longSide, int32_t& width, int32_t& height) {
  if (h > w) {
    height = longSide;
    width = static_cast<int32_t>(static_cast<int64_t>(w) * longSide / h);
  } else {
    width = longSide;
    height = static_cast<int32_t>(static_cast<int64_t>(h) * longSide / w);
  }
}

EmfColourCount CountEmfColour(const SpoolerData& data, int32_t pageLimit) {
  EmfColourCount count;
  uint64_t cyan = 0, magenta = 0, yellow = 0;
  for (int32_t page = 0; page < data.GetPageCount() && page < pageLimit; ++page) {
    std::unique_ptr<EmfMetafile> emf = PageMetafile(data, page);
    if (!emf) continue;
    ++count.pages;
    int32_t width = 0, height = 0;
    CoverageSize(emf->Width(), emf->Height(), kCoverageLongSide, width, height);
    const PageBitmap bitmap = RenderPage(*emf, width, height);
    for (uint32_t pixel : bitmap.pixels) {
      uint8_t c, m, y, k;
      RgbToCmyk(static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8), static_cast<uint8_t>(pixel), c, m,
                y, k);
      if (c == m && m == y) continue;
      cyan += c;
      magenta += m;
      yellow += y;
    }
  }
  count.colour = cyan > 0 || magenta > 0 || yellow > 0;
  return count;
}

bool CJobImageInfo::Stopping(CJobInfo& job) { return StopEvent.IsSet() || job.StopEvent.IsSet(); }

int CJobImageInfo::StopThread() {
  StopEvent.Set();
  return 1;
}

bool CJobImageInfo::MakePictures(CJobInfo& job, const SpoolerData& data, int32_t count) {
  const JobTransform& t = job.Instructions;
  for (int32_t page = 0; page < count && page < t.ImagesSavePagesMaxCount; ++page) {
    if (Stopping(job)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::unique_ptr<EmfMetafile> emf = PageMetafile(data, page);
    if (!emf) continue;
    WriteDebugTraceShort(u"CJobImageInfo::ThreadProc analyze EMF file get page OK - ", IntToText(page));
    int32_t width = 0, height = 0;
    PictureSize(emf->Width(), emf->Height(), t.ImagesSaveLongPixelLength, width, height);
    const PageBitmap bitmap = RenderPage(*emf, width, height);
    const char16_t* mime = MimeType(t.ImagesType);
    const std::string bytes = bitmap.pixels.empty() ? std::string()
                                                    : EncodeImage(bitmap.pixels.data(), width, height, width * 4, mime, Quality);
    if (!bytes.empty()) {
      const std::string base64 = Base64Encode(bytes);
      Images[page + 1] = PageImage{width, height, mime, std::u16string(base64.begin(), base64.end())};
    }
    if (Stopping(job)) return false;
  }
  return true;
}

bool CJobImageInfo::MeasureCoverage(CJobInfo& job, const SpoolerData& data, int32_t count) {
  float black = 0, cyan = 0, magenta = 0, yellow = 0, gray = 0;
  int32_t measured = 0;
  std::string empty;
  for (int32_t page = 0; page < count && page < kCoveragePageLimit; ++page) {
    std::unique_ptr<EmfMetafile> emf = PageMetafile(data, page);
    if (!emf) continue;
    ++measured;
    int32_t width = 0, height = 0;
    CoverageSize(emf->Width(), emf->Height(), kCoverageLongSide, width, height);
    const PageBitmap bitmap = RenderPage(*emf, width, height);
    uint64_t c = 0, m = 0, y = 0, k = 0, g = 0;
    for (uint32_t pixel : bitmap.pixels) {
      const uint8_t red = static_cast<uint8_t>(pixel >> 16), green = static_cast<uint8_t>(pixel >> 8),
                    blue = static_cast<uint8_t>(pixel);
      uint8_t pc, pm, py, pk;
      RgbToCmyk(red, green, blue, pc, pm, py, pk);
      if (pc == pm && pm == py) {
        k += pk;
      } else {
        c += pc;
        m += pm;
        y += py;
      }
      g = static_cast<uint64_t>(static_cast<double>(g) + 0.299 * (255 - red) + 0.587 * (255 - green) +
                                0.114 * (255 - blue));
    }
    const double area = static_cast<double>(width) * height;
    const float pageCyan = area > 0 ? static_cast<float>(c * 100.0 / area / 100.0) : 0;
    const float pageMagenta = area > 0 ? static_cast<float>(m * 100.0 / area / 100.0) : 0;
    const float pageYellow = area > 0 ? static_cast<float>(y * 100.0 / area / 100.0) : 0;
    const float pageBlack = area > 0 ? static_cast<float>(k * 100.0 / area / 100.0) : 0;
    const float pageGray = area > 0 ? static_cast<float>(g * 100.0 / area / 255.0) : 0;
    if (pageCyan == 0 && pageMagenta == 0 && pageYellow == 0 && pageBlack == 0) {
      if (!empty.empty()) empty += ',';
      empty += std::to_string(measured);
    }
    black += pageBlack;
    cyan += pageCyan;
    magenta += pageMagenta;
    yellow += pageYellow;
    gray += pageGray;
    if (Stopping(job)) return false;
  }
  if (measured > 0) {
    const auto n = static_cast<float>(measured);
    Black = black / n;
    Cyan = cyan / n;
    Magenta = magenta / n;
    Yellow = yellow / n;
    Gray = gray / n;
    EmptyPages = empty;
  }
  return true;
}

int CJobImageInfo::Process(CJobInfo& job) {
  if (!Render(job)) return 0;
  Send();
  return 0;
}

bool CJobImageInfo::Render(CJobInfo& job) {
  if (Stopping(job)) return false;
  WriteDebugTraceShort(u"CJobImageInfo::Process launch ", SpoolFileName);
  if (!IsEmf && !job.Counted.empty()) {
    // The documents the count laid out and counted: what the device prints, not what was sent.
    if (!RenderCounted(job)) return false;
  } else if (!SpoolFileName.empty()) {
    WriteDebugTraceShort(u"CJobImageInfo::Process file not a null ", SpoolFileName);
    if (IsEmf) {
      WriteDebugTraceShort(u"CJobImageInfo::Process analyze as EMF file ", SpoolFileName);
      SpoolerData data;
      if (data.LoadFromFile(SpoolFileName)) {
        WriteDebugTraceShort(u"CJobImageInfo::Process Load Spooler file analyze EMF file ", SpoolFileName);
        const int32_t count = data.GetPageCount();
        if (count > 0) {
          TotalPages = count;
          if (WorkMode > 0 && !MakePictures(job, data, count)) return false;
          if (WorkMode > 1 && !MeasureCoverage(job, data, count)) return false;
        }
      }
    } else {
      WriteDebugTraceShort(u"CJobImageInfo::Process launch Quorreth for ", SpoolFileName);
      Quorreth handoff(job.Instructions, SpoolFileName, &job.StopEvent, job.RecalcEnable);
      if (handoff.available) handoff.Convert(job, *this);
    }
  }
  if (Stopping(job)) return false;
  FromReleaseCount(job);
  return true;
}

bool CJobImageInfo::RenderCounted(CJobInfo& job) {
  const int32_t pictures = job.Instructions.ImagesSavePagesMaxCount;
  double black = 0, cyan = 0, magenta = 0, yellow = 0, gray = 0, measured = 0;
  std::string empty;
  int32_t offset = 0;
  for (const CountedDocuments::Document& document : job.Counted.documents()) {
    if (Stopping(job)) return false;
    // The converter takes the kind of work from the copy's name: the kept document goes to it
    // under a name of the page images' kind.
    int fd = -1;
    const std::u16string copy = MakeTempFile(u"CNV", fd);
    if (fd >= 0) close(fd);
    const bool moved = !copy.empty() && rename(WideToUtf8OrEmpty(document.path).c_str(), WideToUtf8OrEmpty(copy).c_str()) == 0;
    CJobImageInfo part(JobGUID, copy, 0);
    int converted = 0;
    if (moved) {
      WriteDebugTraceShort(u"CJobImageInfo::Process launch Quorreth for ", copy);
      Quorreth handoff(job.Instructions, copy, &job.StopEvent, job.RecalcEnable);
      // On the sheet it was counted on: pages without a size of their own are pictured as they
      // were counted, and the converter takes that count instead of making it again.
      handoff.SetQueueSheet(document.sheetWidth, document.sheetLength);
      if (handoff.available) converted = handoff.Convert(job, part);
    }
    if (!copy.empty()) unlink(WideToUtf8OrEmpty(copy).c_str());
    if (Stopping(job)) return false;
    if (converted) {
      for (const auto& [page, image] : part.Images)
        if (offset + page <= pictures) Images[offset + page] = image;
      // Each document's figures are its own pages' average: weighed by the pages measured.
      const double weight = std::clamp<int32_t>(part.TotalPages > 0 ? part.TotalPages : document.pages, 1, kCoveragePageLimit);
      black += part.Black * weight;
      cyan += part.Cyan * weight;
      magenta += part.Magenta * weight;
      yellow += part.Yellow * weight;
      gray += part.Gray * weight;
      measured += weight;
      for (const std::string& number : SplitNumbers(part.EmptyPages))
        empty += (empty.empty() ? "" : ",") + std::to_string(offset + std::atoi(number.c_str()));
      if ((Paper.empty() || Paper == "Unknown") && !part.Paper.empty()) Paper = part.Paper;
    }
    offset += document.pages;
  }
  job.Counted.Clear();
  TotalPages = offset > 0 ? offset : -1;
  if (measured > 0) {
    Black = static_cast<float>(black / measured);
    Cyan = static_cast<float>(cyan / measured);
    Magenta = static_cast<float>(magenta / measured);
    Yellow = static_cast<float>(yellow / measured);
    Gray = static_cast<float>(gray / measured);
    EmptyPages = empty;
  }
  return true;
}

void CJobImageInfo::FromReleaseCount(CJobInfo& job) {
  int32_t pages = -1, paper = -1, colour = -1;
  uint32_t documents = 0;
  bool ranged = false;
  {
    CProcessMutexLock lock(job.LockName);
    pages = job.RecountedPages;
    paper = job.RecountedPaper;
    colour = job.RecountedColor;
    documents = job.Documents;
    ranged = !job.PageRanges.empty();
  }
  if (pages >= 0) {
    TotalPages = pages > 0 ? pages : -1;
  } else if (!IsEmf && (documents > 1 || ranged)) {
    // No count, and a copy of documents end to end that knows nothing of page ranges: no pages
    // to correct the entry with (nor that copy's coverage).
    TotalPages = -1;
  }
  if (paper > 0) Paper = WideToAnsiString(PaperSizeName(static_cast<int16_t>(paper)));
  if (colour > 0) KeepColour(colour == 2);
}

void CJobImageInfo::KeepColour(bool colour) {
  const bool measured = Cyan > 0 || Magenta > 0 || Yellow > 0;
  if (measured != colour) {
    // Figures that say otherwise than the count do not go: the entry keeps its colour.
    WriteDebugTraceShort(u"Coverage left out: its colour is not the count's ", JobGUID);
    Black = Cyan = Magenta = Yellow = Gray = 0;
    EmptyPages.clear();
    return;
  }
  // Colour too little to show in the report's three decimals still shows as colour.
  constexpr float kLeast = 0.001f;
  float* largest = Cyan >= Magenta && Cyan >= Yellow ? &Cyan : Magenta >= Yellow ? &Magenta : &Yellow;
  if (colour && Cyan < kLeast / 2 && Magenta < kLeast / 2 && Yellow < kLeast / 2) *largest = kLeast;
}

void CJobImageInfo::Send() {
  bool success = ReadConnectorHostNotAvail() != 0;
  std::u16string document;
  {
    CProcessMutexLock lock(LockName);
    document = BuildImageXml();
  }
  const std::string credentials = ConnectorCredentials();
  std::u16string printServer;
  ConnectorGetString(u"ConnectorPrintServer", printServer, u"");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  WriteDebugTraceShort(u"Ask server send image ... ", printServer);
  WriteDebugTraceShort(u"Query: ", document.substr(0, 256));
  std::u16string reply = QueryServer(document, credentials, "process_image");
  const size_t xml = reply.find(u"<?xml version");
  if (!reply.empty() && xml != std::u16string::npos) reply.erase(0, xml);
  if (CheckReplyError(reply) == 0) {
    std::u16string result;
    XmlGetElementText(reply, u"result", result);
    success = result == u"ok";
  }
  WriteDebugTraceShort(success ? u"Ask server send image OK" : u"Ask server send image FALSE", printServer);
}

int CJobImageInfo::CheckReplyError(const std::u16string& reply) {
  std::u16string id, explain, details;
  if (!XmlGetAttribute(reply, u"error", u"id", id)) return 0;
  if (!XmlGetAttribute(reply, u"error", u"explain", explain)) return 0;
  XmlGetAttribute(reply, u"error", u"details", details);
  CLogWriter().WriteEventLine(u"Host Error\tCode: " + id + u"\t" + explain + u"\t" + details);
  return 1;
}

std::u16string CJobImageInfo::BuildImageXml() const {
  std::u16string xml = u"<?xml version =\"1.0\" encoding=\"utf-8\"?><process_image>\r\n";
  xml += u"\r\n<Info><JobGUID>" + XmlEscape(JobGUID) + u"</JobGUID>\r\n";
  if (TotalPages > 0) xml += u"<TotalPages>" + IntToText(TotalPages) + u"</TotalPages>\r\n";
  if (!Paper.empty()) xml += u"<Paper>" + XmlEscape(AnsiStringToWide(Paper)) + u"</Paper>\r\n";
  xml += u"<Images";
  if (TotalPages > 0 && (Black != 0 || Cyan != 0 || Magenta != 0 || Yellow != 0 || Gray != 0)) {
    xml += u" black='" + FloatText(Black) + u"' cyan='" + FloatText(Cyan) + u"' magenta='" + FloatText(Magenta) +
           u"' yellow='" + FloatText(Yellow) + u"' gray='" + FloatText(Gray) + u"' emptyPages='" +
           XmlEscape(AnsiStringToWide(EmptyPages)) + u"'";
  }
  xml += u">\r\n";
  for (const auto& [page, image] : Images) {
    xml += u"<Image page=\"" + IntToText(page) + u"\" type=\"" + XmlEscape(image.Type) + u"\" width=\"" +
           IntToText(image.Width) + u"\" height=\"" + IntToText(image.Height) + u"\" source=\"" +
           XmlEscape(image.Source) + u"\"/>\r\n";
  }
  xml += u"</Images>\r\n</Info>\r\n</process_image>";
  return xml;
}
